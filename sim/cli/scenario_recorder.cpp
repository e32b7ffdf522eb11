#include "cli/scenario_recorder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "board/board.h"
#include "board/bridge_chip.h"
#include "board/terminal.h"
#include "cli/output_file.h"
#include "cli/scenario.h"
#include "cli/scenario_runner.h"
#include "cli/text_format.h"
#include "core/message_text.h"

namespace tavrel::cli {

namespace {

// A byte is in the output once its frame is on the line.
constexpr Ticks kFrame = 10 * kTicksPerSecond / Terminal::kBaud;
// How late a wait-serial may end after its text came: then the input after
// it still comes at its own instant. Output later than that is checked
// after the input instead.
constexpr Ticks kWaitLateness = 2 * kWaitSlice;
// A prompt: the start of a line the firmware left waiting this long before
// the input, with nothing typed since the line began.
constexpr Ticks kPromptQuiet = millis(1);
constexpr Ticks kDefaultWait = millis(1000);
constexpr Ticks kWriteBase = millis(1000);
constexpr Ticks kWritePerByte = millis(20);

// Board time in milliseconds, to the tick: nine decimals of a millisecond
// round back to the very tick a scenario reads.
std::string exactMillis(Ticks t) {
    const Ticks whole = t / kTicksPerMilli;
    const unsigned long long nanoMicros = static_cast<unsigned long long>(
        ((unsigned __int128)(t % kTicksPerMilli) * 1'000'000'000u + kTicksPerMilli / 2) / kTicksPerMilli);
    std::string text = format("%llu", static_cast<unsigned long long>(whole));
    if (nanoMicros > 0) {
        std::string fraction = format("%09llu", nanoMicros);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + "ms";
}

// A timeout: whole milliseconds, rounded up.
std::string roundedMillis(Ticks t) {
    return format("%llums", static_cast<unsigned long long>((t + kTicksPerMilli - 1) / kTicksPerMilli));
}

// In a YAML double-quoted scalar. Bytes from 0x80 on are not written this
// way (YAML would take \xHH as a character, two bytes in UTF-8).
std::string yamlQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += format("\\x%02X", unsigned(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

// The bytes as an RE2 pattern that matches just them, from where the
// previous match ended: metacharacters escaped, bytes that are neither text
// nor the common controls as \xHH.
std::string literalRegex(std::string_view bytes) {
    auto oneOf = [](char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; };
    std::string pattern = "^";
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (oneOf(c, "\\^$.|?*+()[]{}")) {
            pattern += '\\';
            pattern += c;
        } else if ((byte < 0x20 && !oneOf(c, "\r\n\t\b")) || byte >= 0x7F) {
            pattern += format("\\x%02X", unsigned(byte));
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Console bytes for write-serial: text when YAML can carry it, else the
// list of byte values.
std::string consoleBytes(std::string_view bytes) {
    bool text = true;
    for (const char c : bytes) text = text && static_cast<unsigned char>(c) < 0x80;
    if (text) return yamlQuoted(bytes);
    std::string list = "[";
    for (const char c : bytes)
        list += format("%s0x%02X", list.size() > 1 ? ", " : "", unsigned(static_cast<unsigned char>(c)));
    return list + "]";
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

}  // namespace

ScenarioRecorder::ScenarioRecorder(Board& board, InputRecorder& inputs, const std::string& path, const Setup& setup)
    : board_(board),
      terminal_(board.get<Terminal>()),
      inputs_(inputs),
      path_(path),
      setup_(setup),
      out_(path, std::ios::binary | std::ios::trunc),
      // From a snapshot: the scenario sees the output after it, as the session did.
      taken_(terminal_.receivedCount()),
      resets_(board.pads().resets()),
      stepsEnd_(board.now()) {
    if (!out_) throw SetupError("cannot write the scenario " + path);
    out_ << "# The session recorded by tavrel-sim --record-scenario on "
         << std::filesystem::path(setup.image).filename().string() << ".\n"
         << "# tavrel-sim --scenario FILE runs it again: the inputs at the board times\n"
         << "# they came, every line the firmware printed checked in order.\n";
    if (setup.fullRate) out_ << "# Typed at full line rate, as the session was (--full-rate).\n";
    if (setup.bridgeDiagnosis)
        out_ << format("# The session ran with --bridge-diag 0x%02X: run the scenario with it too.\n",
                       unsigned(*setup.bridgeDiagnosis));
    if (!setup.loadState.empty())
        out_ << "from: " << yamlQuoted(std::filesystem::absolute(setup.loadState).lexically_normal().string()) << "\n";
    out_ << "steps:\n";
    if (setup.bridgeRevision) step(format("bridge: {revision: 0x%02X}", unsigned(*setup.bridgeRevision)));
    out_ << std::flush;
    lastUntil_ = board.now();  // where the scenario starts: an input there needs no delay
    inputs.setFollower([this](const RecordedInput& input) { onInput(input); });
}

ScenarioRecorder::~ScenarioRecorder() { inputs_.setFollower({}); }

SessionHooks ScenarioRecorder::withOutput(SessionHooks hooks) {
    hooks.afterRun = [this, inner = hooks.afterRun] {
        if (inner) inner();
        takeOutput();
    };
    return hooks;
}

void ScenarioRecorder::takeOutput() {
    if (board_.pads().resets() != resets_) {
        // A board reset: its console starts again from nothing.
        resets_ = board_.pads().resets();
        taken_ = 0;
    }
    const std::size_t count = terminal_.receivedCount();
    const std::size_t dropped = terminal_.receivedDropped();
    if (count < taken_) taken_ = 0;
    if (taken_ < dropped) {
        lostOutput_ += dropped - taken_;
        comment(format("%zu bytes of output were lost here before they could be recorded", dropped - taken_));
        // A line cut in two: what follows is no longer anchored to it.
        unchecked_.clear();
        ends_.clear();
        taken_ = dropped;
    }
    const std::vector<Terminal::ReceivedByte>& bytes = terminal_.receivedBytes();
    for (std::size_t at = taken_; at < count; ++at) {
        const Terminal::ReceivedByte& byte = bytes[at - dropped];
        unchecked_ += static_cast<char>(byte.value);
        ends_.push_back(byte.start + kFrame);
        if (byte.value == '\n') lineStart_ = outputSeen_ + 1;
        ++outputSeen_;
    }
    taken_ = count;
}

void ScenarioRecorder::onInput(const RecordedInput& input) {
    using Kind = RecordedInput::Kind;
    switch (input.kind) {
    case Kind::Type:
        // Typed while earlier bytes still wait: the terminal sends them after
        // those, as one write-serial would.
        if (write_ && terminal_.inputPending()) {
            write_->bytes += input.text;
            write_->lastAdded = input.time;
            return;
        }
        beginStepAt(input.time, false);
        write_ = OpenWrite{input.time, input.time, input.text, terminal_.bytesSent(), false};
        outputAtWrite_ = outputSeen_;
        return;
    case Kind::Source:
        beginStepAt(input.time, false);
        write_ = OpenWrite{input.time, input.time, "", terminal_.bytesSent(), true};
        outputAtWrite_ = outputSeen_;
        return;
    case Kind::SourceByte:
        if (write_ && write_->fromSource) {
            write_->bytes += input.text;
            write_->lastAdded = input.time;
        }
        return;
    case Kind::Monitor: {
        const std::vector<std::string> given = words(input.text);
        // A reset starts the console again: everything before it is checked first.
        const bool reset = given.size() == 1 && given[0] == "reset";
        beginStepAt(input.time, reset);
        monitorStep(input.text);
        if (reset) {
            // Board time starts again from 0.
            lastUntil_.reset();
            stepsEnd_ = 0;
        }
        return;
    }
    case Kind::Fault:
        beginStepAt(input.time, false);
        if (input.text == "clear")
            step("bridge: {clear-fault: true}");
        else
            step(format("bridge: {diagnosis: 0x%02X}  # %s", unsigned(board_.get<BridgeChip>().presentDiagnosis()),
                        input.text.c_str()));
        return;
    case Kind::Register:
    case Kind::Memory:
        ++gdbWrites_;
        closeWrite();
        comment(
            input.kind == Kind::Register
                ? format("gdb set register %u to 0x%08X here: a scenario does not carry it", input.target, input.value)
                : format("gdb wrote %zu bytes at 0x%08X here: a scenario does not carry it", input.text.size(),
                         input.target));
        return;
    case Kind::End: return;
    }
}

void ScenarioRecorder::beginStepAt(Ticks t, bool everything) {
    takeOutput();
    const bool late = write_ && terminal_.inputPending();
    closeWrite();
    if (late) {
        // The scenario's write-serial ends once its bytes are taken: this
        // step comes that much later than it did.
        ++lateSteps_;
        comment("the next step came while typed bytes were still being sent; here it comes once they are taken");
    }
    checkOutput(t, everything);
    runUntil(t);
}

void ScenarioRecorder::checkOutput(Ticks before, bool everything) {
    for (std::size_t lineEnd; (lineEnd = unchecked_.find('\n')) != std::string::npos;) {
        if (!everything && ends_[lineEnd] + kWaitLateness > before) return;
        waitFor(lineEnd + 1);
    }
    if (unchecked_.empty()) return;
    const bool prompt = lineStart_ >= outputAtWrite_ && ends_.back() + kPromptQuiet <= before;
    if (everything || prompt) waitFor(unchecked_.size());
}

void ScenarioRecorder::waitFor(std::size_t length) {
    const Ticks end = ends_[length - 1];
    std::string text = "wait-serial: {regex: " + yamlQuoted(literalRegex(unchecked_.substr(0, length)));
    // The default timeout leaves a second; a line that came later after the step before gets as much.
    if (const Ticks gap = end > stepsEnd_ ? end - stepsEnd_ : 0; gap > kDefaultWait / 2)
        text += ", timeout: " + roundedMillis(std::min(gap + kDefaultWait, kMaxStepDuration));
    step(text + "}");
    unchecked_.erase(0, length);
    ends_.erase(ends_.begin(), ends_.begin() + std::ptrdiff_t(length));
    stepsEnd_ = std::max(stepsEnd_, end + kWaitLateness);
}

void ScenarioRecorder::runUntil(Ticks t) {
    if (lastUntil_ && t <= *lastUntil_) return;
    step("delay: {until: " + exactMillis(t) + "}");
    lastUntil_ = t;
    stepsEnd_ = std::max(stepsEnd_, t);
}

void ScenarioRecorder::closeWrite() {
    if (!write_) return;
    OpenWrite write = std::move(*write_);
    write_.reset();
    // Bytes not yet on the line when the session ended never reached the firmware.
    const std::size_t sent = terminal_.bytesSent() - write.sentBefore;
    if (sent < write.bytes.size()) {
        comment(format("%zu typed bytes were not sent before the session ended", write.bytes.size() - sent));
        write.bytes.resize(sent);
    }
    if (write.bytes.empty()) return;
    // The default timeout leaves a second and more; bytes that joined later get that much after them.
    const Ticks defaultTimeout = kWriteBase + kWritePerByte * write.bytes.size();
    const Ticks needed = write.lastAdded - write.at + defaultTimeout;
    const bool timeout = write.lastAdded - write.at > kWriteBase / 2;
    if (!setup_.fullRate && !timeout) return step("write-serial: " + consoleBytes(write.bytes));
    std::string text = "write-serial: {text: " + consoleBytes(write.bytes);
    if (setup_.fullRate) text += ", full-rate: true";
    if (timeout) text += ", timeout: " + roundedMillis(std::min(needed, kMaxStepDuration));
    step(text + "}");
}

void ScenarioRecorder::monitorStep(const std::string& line) {
    const std::vector<std::string> given = words(line);
    if (given.size() == 3 && given[0] == "bridge" && (given[1] == "diagnosis" || given[1] == "revision"))
        return step("bridge: {" + given[1] + ": " + given[2] + "}");
    if (given.size() == 2 && given[0] == "bridge" && given[1] == "clear-fault")
        return step("bridge: {clear-fault: true}");
    step("monitor: " + yamlQuoted(line));
}

void ScenarioRecorder::step(const std::string& text) {
    out_ << "  - " << text << "\n" << std::flush;
    ++steps_;
}

void ScenarioRecorder::comment(const std::string& text) { out_ << "  # " << text << "\n" << std::flush; }

bool ScenarioRecorder::finish() {
    if (finished_) return true;
    finished_ = true;
    inputs_.setFollower({});
    takeOutput();
    closeWrite();
    checkOutput(board_.now(), true);
    if (steps_ == 0) lastUntil_.reset();  // a scenario has one step at least
    runUntil(board_.now());
    out_.close();
    const std::string name = quotedPath(path_);
    if (gdbWrites_ > 0)
        std::fprintf(stderr,
                     "tavrel-sim: %s leaves out gdb's %zu register and memory writes (a scenario does not carry "
                     "them; --record and --replay do)\n",
                     name.c_str(), gdbWrites_);
    if (setup_.bridgeDiagnosis)
        std::fprintf(stderr, "tavrel-sim: %s needs --bridge-diag 0x%02X when it runs, as this session had\n",
                     name.c_str(), unsigned(*setup_.bridgeDiagnosis));
    if (lateSteps_ > 0)
        std::fprintf(stderr,
                     "tavrel-sim: %s: %zu steps came while typed bytes were still being sent; the scenario gives "
                     "them once those are taken, later than they came\n",
                     name.c_str(), lateSteps_);
    if (lostOutput_ > 0)
        std::fprintf(stderr, "tavrel-sim: %s: %zu bytes of output were lost before they could be recorded\n",
                     name.c_str(), lostOutput_);
    if (!out_) {
        std::fprintf(stderr, "tavrel-sim: cannot write the scenario %s\n", name.c_str());
        return false;
    }
    std::error_code error;
    if (std::filesystem::file_size(path_, error) > kMaxScenarioBytes && !error)
        std::fprintf(stderr, "tavrel-sim: %s is larger than --scenario reads (%zu MiB)\n", name.c_str(),
                     kMaxScenarioBytes >> 20);
    return true;
}

}  // namespace tavrel::cli
