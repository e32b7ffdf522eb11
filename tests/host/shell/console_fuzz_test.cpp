// Seeded property fuzz of the console on the shipped image: 3000 random streams
// of command words with good and bad arguments, printable noise, control
// bytes, any byte value, overlong lines, backspace storms, CR/LF mixes and
// bursts at full line rate, each typed into a freshly reset board. After a
// stream the board must show no fault and no loud report, have taken every
// byte, have answered every line with its prompt, drive LED2 and LED1 as
// the last accepted dis and dir, run the PWM slice on the figures of the
// last accepted pwm, and hold in the bridge chip's control register what
// the accepted control commands wrote. A reference of the line editor, the
// tokenizer and the handlers, written from the shell's description, says
// what was accepted.
//
// A failing stream is shrunk (whole pieces, then single bytes) and printed
// with its seed; TAVREL_FUZZ_SEED=<n> replays one seed's streams.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "board/bridge_chip.h"
#include "board/terminal.h"
#include "debugging/insight/run_insights.h"
#include "models/ccu4.h"
#include "models/usic.h"
#include "support/board_fixture.h"

namespace tavrel {
namespace {

// A piece of a stream: bytes typed one by one as the firmware takes them,
// or (at most eight, the receive FIFO's size) back to back at full rate.
struct Piece {
    std::string bytes;
    bool fullRate = false;
};
using Stream = std::vector<Piece>;

constexpr std::size_t kReceiveFifoWords = 8;
constexpr unsigned kPwmSlice = 2;
constexpr Ticks kCheckEvery = millis(2);  // how often a run stops to look at its condition
constexpr std::uint32_t kModuleHz = 64000000;

// ---------------------------------------------------------------- reference

// What the shell is expected to have done after a stream.
struct Expected {
    bool dis = false, dir = false;  // the pins; LED2 follows DIS, LED1 follows DIR
    std::uint32_t duty = 0;         // hundredths of a percent
    std::uint32_t prescaler = 0, period = 63999, compare = 64000;
    std::uint8_t control = 0;  // bridge chip control bits 4..0
    std::size_t prompts = 0;   // "\r\n>" in the output
    bool helpPrinted = false;
};

// newlib's strtol in base 10 with a 32-bit long, as an unsigned 32-bit result.
std::uint32_t decimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');  // beyond the limits it saturates anyway
    if (negative) value = -value;
    value = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

unsigned hexDigit(char c) {
    if (c >= '1' && c <= '9') return unsigned(c - '0');
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    return 0;
}

class Reference {
public:
    void type(unsigned char byte) {
        if (byte == '\n' || byte == '\r') {
            ++e_.prompts;
            execute(line_.substr(0, line_.find('\0')));
            line_.clear();
        } else if (byte == '\b') {
            if (!line_.empty()) line_.pop_back();
        } else if (line_.size() < 19) {
            line_.push_back(static_cast<char>(byte));
        }
    }
    const Expected& expected() const { return e_; }

private:
    void execute(const std::string& line) {
        std::string tokens[3];
        std::size_t pos = 0;
        for (std::string& token : tokens) {
            while (pos < line.size() && line[pos] != ' ') token += line[pos++];
            if (pos < line.size()) ++pos;  // past one space
        }
        const std::string &cmd = tokens[0], &arg1 = tokens[1], &arg2 = tokens[2];
        if (cmd == "dis")
            setPin(e_.dis, arg1);
        else if (cmd == "e")
            e_.dis = false;
        else if (cmd == "d")
            e_.dis = true;
        else if (cmd == "dir")
            setPin(e_.dir, arg1);
        else if (cmd == "f")
            e_.dir = true;
        else if (cmd == "r")
            e_.dir = false;
        else if (cmd == "pwm" || cmd == "p")
            setPwm(arg1, arg2);
        else if (cmd == "spi" || cmd == "s")
            spi(arg1);
        else if (cmd == "?" || cmd == "help")
            help();
        // These answer as an unknown command does, named apart for the reader.
        // NOLINTBEGIN(bugprone-branch-clone)
        else if (cmd == "dia" || cmd == "rev" || cmd == "ctrl")
            answer();
        // NOLINTEND(bugprone-branch-clone)
        else if (cmd == "res")
            return;  // one transfer, nothing printed
        else if (cmd == "oldis")
            setControl(16, arg1);
        else if (cmd == "sin")
            setControl(8, arg1);
        else if (cmd == "sen")
            setControl(4, arg1);
        else if (cmd == "sdir")
            setControl(2, arg1);
        else if (cmd == "spwm")
            setControl(1, arg1);
        else if (!cmd.empty())
            answer();  // unknown command
    }
    void answer() { ++e_.prompts; }  // a message that ends in a new prompt
    void help() {
        answer();
        e_.helpPrinted = true;
    }
    void setPin(bool& pin, const std::string& arg) {
        if (arg == "0")
            pin = false;
        else if (arg == "1")
            pin = true;
        else
            answer();
    }
    void setPwm(const std::string& dc, const std::string& f) {
        const std::uint32_t frequency = decimal(f), duty = decimal(dc);
        if (duty <= 100) {
            e_.duty = duty * 100;
            e_.compare = (e_.period + 1) * (10000 - e_.duty) / 10000;
        }
        if (frequency <= 30000 && frequency != 0) {
            for (std::uint32_t prescaler = 0; prescaler <= 15; ++prescaler) {
                const std::uint32_t count = (kModuleHz / frequency) >> prescaler;
                if (count > 0xFFFF) continue;
                if (count == 0) return;
                e_.prescaler = prescaler;
                e_.period = count - 1;
                e_.compare = count * (10000 - e_.duty) / 10000;
                return;
            }
        }
    }
    void setControl(std::uint8_t bit, const std::string& arg) {
        if (arg == "0")
            e_.control &= static_cast<std::uint8_t>(~bit);
        else if (arg == "1")
            e_.control |= bit;
        else
            answer();
    }
    void spi(const std::string& arg) {
        answer();  // the reply or the wrong-input message
        if (arg.size() != 2) return;
        const unsigned byte = ((hexDigit(arg[0]) << 4) + hexDigit(arg[1])) & 0xFF;
        if ((byte >> 5) == 7) e_.control = byte & 0x1F;  // a raw control write
    }

    std::string line_;
    Expected e_;
};

// ---------------------------------------------------------------- streams

class StreamMaker {
public:
    explicit StreamMaker(std::uint64_t seed) : random_(seed) {}

    Stream make() {
        Stream stream;
        const unsigned pieces = pick(1, 12);
        for (unsigned i = 0; i < pieces; ++i) addPiece(stream);
        return stream;
    }

private:
    unsigned pick(unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(random_); }
    template <class T, std::size_t N>
    const T& any(const T (&items)[N]) {
        return items[pick(0, N - 1)];
    }

    std::string lineEnd() { return any({"\r", "\n", "\r\n", "\n\r", "\r\r"}); }
    std::string argument() {
        switch (pick(0, 10)) {
        case 0: return "";
        case 1: return std::to_string(pick(0, 1));
        case 2: return std::to_string(pick(0, 120));
        case 3: return std::to_string(pick(0, 40000));
        case 4: return "-" + std::to_string(pick(0, 200));
        case 5: return "99999999999";
        case 6: return std::to_string(pick(0, 100)) + any({"x", "k", "%", "\t"});
        case 7: {
            const char hex[] = "0123456789ABCDEFabcdefGg";
            std::string two;
            for (unsigned i = 0; i < pick(1, 3); ++i) two += hex[pick(0, sizeof hex - 2)];
            return two;
        }
        case 8: return any({"01", "2", " 1", "+7", "1 1"});
        case 9: {  // a byte for spi, upper or lower case
            char byte[4];
            std::snprintf(byte, sizeof byte, pick(0, 1) ? "%02X" : "%02x", pick(0, 0xFF));
            return byte;
        }
        default: return noise(pick(1, 6));
        }
    }
    std::string command() {
        const char* words[] = {"dis", "e",   "d",    "dir",   "f",   "r",   "pwm",  "p",    "spi", "s",  "dia",
                               "res", "rev", "ctrl", "oldis", "sin", "sen", "sdir", "spwm", "DIS", "pw", "help"};
        std::string word = any(words);
        if (word == "help" && pick(0, 7) != 0) word = "ctrl";  // the help table is long: keep it rare
        std::string text = word;
        for (unsigned args = pick(0, 3); args > 0; --args) text += " " + argument();
        return text;
    }
    std::string noise(unsigned length) {
        std::string text;
        for (unsigned i = 0; i < length; ++i) text += static_cast<char>(pick(0x20, 0x7E));
        return text;
    }

    void addPiece(Stream& stream) {
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3: stream.push_back({command() + lineEnd()}); break;
        case 4: stream.push_back({noise(pick(1, 18)) + lineEnd()}); break;
        case 5: {  // control bytes, and any byte value
            std::string bytes;
            for (unsigned i = pick(1, 10); i > 0; --i)
                bytes += static_cast<char>(pick(0, 1) ? pick(0, 0x1F) : pick(0, 0xFF));
            stream.push_back({bytes});
            break;
        }
        case 6:  // an overlong line
            stream.push_back({command() + " " + noise(pick(19, 40)) + lineEnd()});
            break;
        case 7: {  // a backspace storm, then a command
            std::string bytes = noise(pick(0, 19));
            bytes.append(pick(1, 30), '\b');
            stream.push_back({bytes + command() + lineEnd()});
            break;
        }
        case 8: stream.push_back({any({"\r\n", "\n\r", "\r\r\n", "\n\n", "\r"})}); break;
        default: {  // a full-rate burst
            std::string bytes = command() + lineEnd();
            bytes.resize(std::min(bytes.size(), kReceiveFifoWords));
            stream.push_back({bytes, true});
            break;
        }
        }
    }

    std::mt19937_64 random_;
};

std::string printable(const Stream& stream) {
    std::string text;
    for (const Piece& piece : stream) {
        text += piece.fullRate ? "  burst \"" : "  typed \"";
        for (unsigned char c : piece.bytes) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                text += static_cast<char>(c);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                text += escaped;
            }
        }
        text += "\"\n";
    }
    return text;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------- runs

class ConsoleFuzz : public BoardTest, public ::testing::WithParamInterface<std::uint64_t> {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tavrel-image.elf");
    }

    // Plays `stream` from reset; the first property it breaks, or nothing.
    std::optional<std::string> play(const Stream& stream) {
        Board& b = board();
        b.reset();
        Terminal& terminal = b.get<Terminal>();
        const BridgeChip& chip = b.get<BridgeChip>();
        terminal.setPacing(Terminal::Pacing::Typist);
        if (!terminal.runUntilReceived(">", millis(200))) return "no banner: " + terminal.received();
        const std::size_t bannerEnd = terminal.received().size();

        Reference reference;
        for (const Piece& piece : stream) {
            terminal.setPacing(piece.fullRate ? Terminal::Pacing::FullRate : Terminal::Pacing::Typist);
            terminal.type(piece.bytes);
            for (unsigned char c : piece.bytes) reference.type(c);
            const Ticks budget = millis(15) * piece.bytes.size() + millis(reference.expected().helpPrinted ? 400 : 100);
            const bool taken =
                b.runUntil(
                     b.now() + budget,
                     [&] { return terminal.bytesTaken() == terminal.bytesSent() && !terminal.inputPending(); },
                     kCheckEvery)
                    .reason == StopReason::Condition;
            if (auto problem = boardProblem()) return problem;
            if (!taken)
                return "the firmware stopped taking input: " + std::to_string(terminal.bytesTaken()) + " of " +
                       std::to_string(terminal.bytesSent()) + " bytes taken";
        }
        terminal.setPacing(Terminal::Pacing::Typist);
        if (!terminal.runUntilIdle(millis(30), millis(1000))) return "the console never went quiet";
        // The PWM slice takes new figures at the end of its period, which lasts up to 1 s.
        const Expected& e = reference.expected();
        auto pwmSettled = [&] {
            const Ccu4::SliceState pwm = b.get<Ccu4>().slice(kPwmSlice);
            return pwm.prescaler == e.prescaler && pwm.period == e.period && pwm.compare == e.compare;
        };
        b.runUntil(b.now() + millis(1050), pwmSettled, kCheckEvery);
        if (auto problem = boardProblem()) return problem;

        const std::string output = terminal.received().substr(bannerEnd);
        auto pin = [&](PinName p) { return b.pads().level(p, b.now()); };
        const Ccu4::SliceState pwm = b.get<Ccu4>().slice(kPwmSlice);
        std::string wrong;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok && wrong.empty()) wrong = what;
        };
        check(terminal.errors().empty(), "console line error");
        check(b.get<Usic>().rxOverruns(0) == 0, "a typed byte was lost in the receive FIFO");
        check(count(output, "\r\n>") == e.prompts,
              "prompts: " + std::to_string(count(output, "\r\n>")) + ", expected " + std::to_string(e.prompts));
        check(pin(kDis) == e.dis, "DIS is " + std::to_string(pin(kDis)));
        check(pin(kDir) == e.dir, "DIR is " + std::to_string(pin(kDir)));
        check(pin(kLed2) == pin(kDis), "LED2 does not mirror DIS");
        check(pin(kLed1) == pin(kDir), "LED1 does not mirror DIR");
        check(pwm.prescaler == e.prescaler && pwm.period == e.period && pwm.compare == e.compare,
              "PWM slice at prescaler " + std::to_string(pwm.prescaler) + ", period " + std::to_string(pwm.period) +
                  ", compare " + std::to_string(pwm.compare) + "; expected " + std::to_string(e.prescaler) + ", " +
                  std::to_string(e.period) + ", " + std::to_string(e.compare));
        check((chip.control() & 0x1F) == e.control,
              "bridge control " + std::to_string(chip.control()) + ", expected " + std::to_string(e.control));
        if (!wrong.empty()) return wrong;
        return std::nullopt;
    }

    std::optional<std::string> boardProblem() {
        if (board().fault()) return "fault: " + describe(*board().fault());
        if (!board().loudReports().empty()) return "loud report: " + describe(board().loudReports().front());
        return std::nullopt;
    }

    // The smallest stream found that still fails: pieces dropped, then bytes.
    Stream shrink(Stream stream) {
        unsigned runs = 0;
        constexpr unsigned kRunLimit = 400;
        auto fails = [&](const Stream& candidate) { return ++runs <= kRunLimit && play(candidate).has_value(); };
        for (bool smaller = true; smaller && runs < kRunLimit;) {
            smaller = false;
            for (std::size_t i = 0; i < stream.size() && runs < kRunLimit; ++i) {
                Stream candidate = stream;
                candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(i));
                if (fails(candidate)) stream = candidate, smaller = true, --i;
            }
            for (std::size_t p = 0; p < stream.size() && runs < kRunLimit; ++p)
                for (std::size_t i = 0; i < stream[p].bytes.size() && runs < kRunLimit; ++i) {
                    Stream candidate = stream;
                    candidate[p].bytes.erase(i, 1);
                    if (fails(candidate)) stream = candidate, smaller = true, --i;
                }
        }
        return stream;
    }
};

constexpr unsigned kStreamsPerSeed = 375;

// TAVREL_FUZZ_COVERAGE=<dir> (make coverage): the firmware's coverage of
// each seed's streams goes to <dir>/fuzz-seed<n>.info.
class FuzzCoverage {
public:
    FuzzCoverage(Board& board, std::uint64_t seed) {
        const char* dir = std::getenv("TAVREL_FUZZ_COVERAGE");
        if (!dir) return;
        path_ = std::string(dir) + "/fuzz-seed" + std::to_string(seed) + ".info";
        insights_ = std::make_unique<RunInsights>(board.image(), RunInsights::Wanted{.coverage = true});
        observed_ = insights_->observe(board, "fuzz");
    }
    ~FuzzCoverage() {
        if (!insights_) return;
        observed_.reset();
        std::ofstream out(path_);
        insights_->writeLcov(out, SourceLines(insights_->image().path), "fuzz");
        EXPECT_TRUE(out.good()) << path_;
    }

private:
    std::string path_;
    std::unique_ptr<RunInsights> insights_;
    std::unique_ptr<RunInsights::Observed> observed_;
};

TEST_P(ConsoleFuzz, EveryStreamKeepsTheShellsProperties) {
    std::uint64_t seed = GetParam();
    if (const char* forced = std::getenv("TAVREL_FUZZ_SEED")) seed = std::strtoull(forced, nullptr, 0);
    StreamMaker maker(seed);
    const FuzzCoverage coverage(board(), seed);
    for (unsigned n = 0; n < kStreamsPerSeed; ++n) {
        const Stream stream = maker.make();
        if (const auto failure = play(stream)) {
            const Stream smallest = shrink(stream);
            const auto smallestFailure = play(smallest);
            FAIL() << "seed " << seed << ", stream " << n << ": " << *failure << "\nshortest failing input ("
                   << smallestFailure.value_or("passes on replay") << "):\n"
                   << printable(smallest);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shell, ConsoleFuzz, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
}  // namespace tavrel
