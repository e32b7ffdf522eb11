/*
 * Runs a scenario's steps one after another against a freshly built board and turns the outcome
 * into a result with status, summary and report. Each step is dispatched to the Runner overload
 * for its type. Steps that take board time go through runFor, which also enforces the scenario's
 * time limit and notices firmware stops. Two cursors, one into the console text and one into the
 * SPI log, record what earlier steps have consumed, so the order of steps matters. The first
 * failing step ends its scenario. Several scenarios can run on parallel threads, sharing only the
 * result list and standard output, both under one mutex.
 */
#include "cli/scenario_runner.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "board/board.h"
#include "board/bridge_chip.h"
#include "board/snapshot.h"
#include "board/terminal.h"
#include "cli/board_state.h"
#include "cli/monitor.h"
#include "cli/options.h"
#include "cli/text_format.h"

namespace tavrel::cli {

namespace {

// Default limit for a write-serial step without a timeout of its own: 10 bytes get 1000 + 10 * 20
// = 1200 ms of board time.
constexpr Ticks kWriteTimeoutBase = millis(1000);
constexpr Ticks kWriteTimeoutPerByte = millis(20);
constexpr std::size_t kReportConsoleLines = 8;

std::string seconds(Ticks t) { return format("%.6f s", toSeconds(t)); }

// Uses the largest unit that is exact, so the text matches what was asked for: 2000 ms reads "2
// s", 1500 ms stays "1500 ms", and one and a half milliseconds become "1.500 ms".
std::string durationText(Ticks t) {
    if (t % kTicksPerSecond == 0) return format("%llu s", static_cast<unsigned long long>(t / kTicksPerSecond));
    if (t % kTicksPerMilli == 0) return format("%llu ms", static_cast<unsigned long long>(t / kTicksPerMilli));
    return format("%.3f ms", toSeconds(t) * 1000);
}

// Console bytes as one line of text: control characters spelled out.
std::string visible(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // The casts matter because char may be signed: a byte such as 0xC3 would otherwise be
            // negative. Bytes from 0x7F up are escaped too, so the result is plain ASCII whatever
            // the firmware sent.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                out += format("\\x%02X", unsigned(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return "\"" + out + "\"";
}

std::string byteList(const std::vector<std::uint8_t>& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) out += format("%s0x%02X", i ? ", " : "", unsigned(bytes[i]));
    return out + "]";
}

// The last lines the console showed, one per report line.
std::string lastConsoleLines(const std::string& console) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : console) {
        // Lines end at '\n' and '\r' is dropped, so "ok\r\n" and "ok\n" give the same line.
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // A last line without its newline counts too, such as a prompt the firmware is waiting at.
    if (!line.empty()) lines.push_back(line);
    if (lines.empty()) return "    (nothing printed)\n";
    std::string out;
    // With 11 lines the index starts at 11 - 8 = 3. The comparison comes first because the
    // subtraction is unsigned and would wrap for a shorter console.
    for (std::size_t i = lines.size() > kReportConsoleLines ? lines.size() - kReportConsoleLines : 0; i < lines.size();
         ++i) {
        const std::string shown = visible(lines[i]);
        // Strips the quotes visible() puts around its text; the "| " prefix marks the line here
        // instead.
        out += "    | " + shown.substr(1, shown.size() - 2) + "\n";
    }
    return out;
}

// Why a step did not pass. The status picks the outcome name and the exit status; the two texts
// are phrases that failureReport puts after "expected:" and "actual:".
struct Failure {
    int status = kExitExpectationFailed;
    std::string expected;
    std::string actual;
};

// One scenario's steps against one board.
class Runner {
public:
    // The limit is a point on the board's clock, counted from its present time, so time already on
    // the clock from a snapshot does not use up the scenario's allowance.
    Runner(Board& board, const ScenarioSettings& settings)
        : board_(board),
          terminal_(board.get<Terminal>()),
          bridge_(board.get<BridgeChip>()),
          monitor_(board),
          defaultPacing_(settings.fullRate ? Terminal::Pacing::FullRate : Terminal::Pacing::Typist),
          timeout_(settings.timeout),
          limit_(settings.timeout ? board.now() + *settings.timeout : kNever),
          // A board from a snapshot: its steps look at what comes after it.
          consoleCursor_(terminal_.received().size()),
          spiCursor_(bridge_.spiLog().size()) {}

    // The visitor picks the operator() overload for the action the step holds. An empty result
    // means the step passed.
    std::optional<Failure> run(const Step& step) {
        return std::visit([this](const auto& action) { return (*this)(action); }, step.action);
    }

    // Board time across monitor resets: a reset to zero at 3 s followed by 2 s more gives 5 s,
    // while the board's own clock shows 2 s.
    Ticks elapsed() const { return board_.now() + beforeResets_; }
    const std::string& log() const { return log_; }
    bool finish() { return monitor_.finish(); }

    // With `until`, the step names a point on the board's clock; if that has already been reached,
    // the board is not run at all.
    std::optional<Failure> operator()(const step::Delay& s) {
        if (!s.until)
            runFor(s.duration);
        else if (*s.until > board_.now())
            runFor(*s.until - board_.now());
        // Empty unless runFor met a firmware stop or the scenario's time limit, which are the only
        // ways a delay can fail.
        return ended_;
    }

    std::optional<Failure> operator()(const step::WriteSerial& s) {
        // The terminal's count covers the whole run, so the difference from here tells how many
        // bytes were taken during this step.
        const std::size_t takenBefore = terminal_.bytesTaken();
        terminal_.setPacing(s.fullRate ? Terminal::Pacing::FullRate : Terminal::Pacing::Typist);
        terminal_.type(s.bytes);
        const Ticks timeout = s.timeout.value_or(kWriteTimeoutBase + kWriteTimeoutPerByte * s.bytes.size());
        const bool sent = runFor(timeout, [this] { return !terminal_.inputPending(); });
        // Restored before any return, so the pacing asked for by this step does not carry over to
        // the next one.
        terminal_.setPacing(defaultPacing_);
        if (ended_) return ended_;
        if (sent) return std::nullopt;
        return Failure{
            kExitTimeout,
            format("the firmware to take %zu bytes within %s", s.bytes.size(), durationText(timeout).c_str()),
            format("it took %zu of them (a firmware that has not set up its console yet takes none: "
                   "wait for its banner first)",
                   terminal_.bytesTaken() - takenBefore)};
    }

    // Searches from consoleCursor_, so output printed before this step but not yet matched can
    // satisfy it at once. Only a match moves the cursor, and what follows the match is left for
    // the next wait.
    std::optional<Failure> operator()(const step::WaitSerial& s) {
        std::size_t matchEnd = 0;
        std::optional<std::size_t> searchedSize;  // nothing new printed: no new search
        const bool seen = runFor(s.timeout, [&] {
            const std::string& text = console();
            // The empty optional differs from any size, so the first look does search. After that,
            // looks with no new output cost only this comparison.
            if (searchedSize == text.size()) return false;
            searchedSize = text.size();
            if (s.regex) {
                // The unmatched output as a text of its own: ^ matches where it begins.
                const re2::StringPiece rest(text.data() + consoleCursor_, text.size() - consoleCursor_);
                re2::StringPiece match;
                if (!s.regex->Match(rest, 0, rest.size(), RE2::UNANCHORED, &match, 1)) return false;
                // Turns the match's place in `rest` back into one in the whole console: with the
                // cursor at 100, a match of 3 bytes starting 5 bytes in ends at 108.
                matchEnd = consoleCursor_ + std::size_t(match.data() - rest.data()) + match.size();
                return true;
            }
            const std::size_t at = text.find(s.text, consoleCursor_);
            if (at == std::string::npos) return false;
            matchEnd = at + s.text.size();
            return true;
        });
        if (ended_) return ended_;
        // The strings whose c_str() is passed here are temporaries that live until the whole
        // return expression is done, so they must stay inside it.
        if (!seen)
            return Failure{kExitTimeout,
                           format("%s %s within %s", s.regex ? "output matching" : "the text",
                                  s.regex ? ("/" + s.text + "/").c_str() : visible(s.text).c_str(),
                                  durationText(s.timeout).c_str()),
                           unconsumedConsole()};
        consoleCursor_ = matchEnd;
        return std::nullopt;
    }

    std::optional<Failure> operator()(const step::ExpectSerialQuiet& s) {
        const std::size_t before = console().size();
        const Ticks from = board_.now();
        // Stays in scope to the end of the step, because the edges since `from` are asked for only
        // after the board has run.
        const HistoryHold transmitLine(board_.pads(), from);
        // Ends early at the first new output, so the report can tell how long the quiet lasted.
        runFor(s.duration, [&] { return console().size() > before; });
        if (ended_) return ended_;
        // A byte still on its way counts too: any change on the transmit line.
        const bool printed = console().size() > before || !board_.pads().edges(kConsoleTx, from, board_.now()).empty();
        if (!printed) return std::nullopt;
        // If the console has not grown, only an edge on the transmit line gave the output away,
        // and there are no bytes to show yet.
        const std::string what = console().size() > before ? visible(console().substr(before)) : "a byte was being";
        return Failure{
            kExitExpectationFailed, "nothing printed for " + durationText(s.duration),
            format("%s printed %s after the step began", what.c_str(), durationText(board_.now() - from).c_str())};
    }

    // Looks at the level at this moment without running the board; WaitPin is the step that gives
    // the firmware time.
    std::optional<Failure> operator()(const step::ExpectPin& s) {
        const bool level = board_.pads().level(s.pin, board_.now());
        if (level == s.value) return std::nullopt;
        return Failure{kExitExpectationFailed, pinName(s.name, s.pin) + format(" at %d", s.value), pinLevel(s.pin)};
    }

    std::optional<Failure> operator()(const step::WaitPin& s) {
        // Each look reads the level at that instant, not the edges since the last look, so the pin
        // has to hold the value when it is looked at.
        const bool reached = runFor(s.timeout, [&] { return board_.pads().level(s.pin, board_.now()) == s.value; });
        if (ended_) return ended_;
        if (reached) return std::nullopt;
        return Failure{
            kExitTimeout,
            pinName(s.name, s.pin) + format(" to become %d within %s", s.value, durationText(s.timeout).c_str()),
            "still " + pinLevel(s.pin)};
    }

    std::optional<Failure> operator()(const step::ExpectPwm& s) {
        const PwmMeasurement m = bridge_.pwmInput(board_.now());
        // A line that does not switch has no measured duty, so it counts as 100 % when high and 0
        // % when low. A duty expectation of 0 or 100 can thus be met by a constant level.
        const double duty = m.constantLevel ? (m.level ? 100 : 0) : m.dutyPercent;
        bool ok = true;
        std::string expected;
        if (s.frequencyHz) {
            // For the frequency the tolerance is relative, for the duty it is in percentage
            // points: with 5, 1000 Hz accepts 950 to 1050 Hz and a duty of 50 % accepts 45 to 55
            // %.
            const double allowed = *s.frequencyHz * s.tolerancePercent / 100;
            // A constant level has no frequency and fails any frequency expectation, however wide
            // the tolerance.
            ok = ok && !m.constantLevel && std::fabs(m.frequencyHz - *s.frequencyHz) <= allowed;
            expected += format("%g Hz within %g %%", *s.frequencyHz, s.tolerancePercent);
        }
        if (s.dutyPercent) {
            ok = ok && std::fabs(duty - *s.dutyPercent) <= s.tolerancePercent;
            expected += format("%sduty %g %% within %g points", expected.empty() ? "" : ", ", *s.dutyPercent,
                               s.tolerancePercent);
        }
        if (ok) return std::nullopt;
        const std::string pin = toString(board_.description().pwmPin().pin);
        const std::string actual =
            m.constantLevel
                ? format("a constant %s level on %s (duty %g %%)", m.level ? "high" : "low", pin.c_str(), duty)
                : format("%.3f Hz, duty %.3f %% on %s", m.frequencyHz, duty, pin.c_str());
        return Failure{kExitExpectationFailed, expected + " on " + pin, actual};
    }

    std::optional<Failure> operator()(const step::ExpectSpi& s) {
        const auto& log = bridge_.spiLog();
        if (spiCursor_ > log.size()) spiCursor_ = 0;  // the board was reset
        std::vector<std::uint8_t> mosi, miso;
        for (std::size_t i = spiCursor_; i < log.size(); ++i) {
            // The log is seen from the bridge chip: what it received is MOSI, what it sent is
            // MISO. Only the low 8 bits of each word are compared.
            mosi.push_back(static_cast<std::uint8_t>(log[i].received));
            miso.push_back(static_cast<std::uint8_t>(log[i].sent));
        }
        // Moved before the comparison, so these words are consumed whatever the verdict and the
        // next expect-spi starts after them.
        spiCursor_ = log.size();
        // A direction the step does not give is not checked. One that is given must match in
        // length as well as content, so an empty list demands that no words were exchanged.
        if ((!s.mosi || *s.mosi == mosi) && (!s.miso || *s.miso == miso)) return std::nullopt;
        std::string expected;
        if (s.mosi) expected = "mosi " + byteList(*s.mosi);
        if (s.miso) expected += (expected.empty() ? "" : ", ") + ("miso " + byteList(*s.miso));
        return Failure{kExitExpectationFailed, expected + " since the last expect-spi",
                       "mosi " + byteList(mosi) + ", miso " + byteList(miso)};
    }

    std::optional<Failure> operator()(const step::Monitor& s) {
        // Commands run in order and the first failure skips the rest. `expect` is looked for in
        // the reply to each command, not in all replies together.
        for (const std::string& command : s.commands) {
            const Ticks before = board_.now();
            const Monitor::Reply reply = monitor_.execute(command);
            log_ += format("[%s] monitor> %s\n", seconds(before).c_str(), command.c_str());
            // Indents the reply line by line. A final newline ends the loop without adding an
            // empty line, and a last line without one is still logged.
            for (std::size_t at = 0; at < reply.text.size();) {
                const std::size_t end = reply.text.find('\n', at);
                log_ += "  " + reply.text.substr(at, end - at) + "\n";
                at = end == std::string::npos ? reply.text.size() : end + 1;
            }
            // Board time otherwise only moves forward, so a smaller value means the command reset
            // the board. This comes before the reply is judged, so that elapsed() is right on a
            // failure too.
            if (board_.now() < before) restarted(before);
            // The report adds its own line end, so the reply's last character is cut. For an empty
            // reply the size wraps around and substr still gives an empty string.
            if (!reply.ok)
                return Failure{kExitExpectationFailed, "the monitor command '" + command + "' to work",
                               reply.text.substr(0, reply.text.size() - 1)};
            if (s.expect && reply.text.find(*s.expect) == std::string::npos)
                return Failure{kExitExpectationFailed,
                               "the reply to '" + command + "' to contain " + visible(*s.expect),
                               "it replied " + visible(reply.text)};
        }
        return std::nullopt;
    }

    std::optional<Failure> operator()(const step::SaveState& s) {
        try {
            writeSnapshotFile(board_, s.path);
        } catch (const std::runtime_error& e) {
            // Being unable to write the file says nothing about the firmware, so it counts as a
            // simulator error and not as a failed expectation.
            return Failure{kExitSimulatorError, "the board's snapshot written to " + s.path, e.what()};
        }
        log_ += format("[%s] board saved to %s\n", seconds(board_.now()).c_str(), s.path.c_str());
        return std::nullopt;
    }

    std::optional<Failure> operator()(const step::ExpectState& s) {
        const nlohmann::ordered_json document = stateJson(captureState(board_));
        const nlohmann::ordered_json::json_pointer pointer(s.pointer);
        // Checked first because at() throws for a missing path, which would end the scenario as a
        // simulator error instead of a failed expectation.
        if (!document.contains(pointer))
            return Failure{kExitExpectationFailed, clipped(s.pointer) + " = " + clipped(s.text),
                           "the state has no " + clipped(s.pointer)};
        const nlohmann::ordered_json& value = document.at(pointer);
        // Stays false for objects and arrays, which match no branch below: a pointer has to lead
        // to a single value. The value's JSON type decides the comparison, so the tolerance counts
        // for numbers alone.
        bool ok = false;
        if (value.is_string())
            ok = value.get<std::string>() == s.text;
        else if (value.is_boolean())
            ok = (s.text == "true" || s.text == "false") && value.get<bool>() == (s.text == "true");
        else if (value.is_null())
            ok = s.text == "null" || s.text == "~";
        else if (value.is_number())
            ok = s.number && std::fabs(value.get<double>() - *s.number) <= s.tolerance;
        if (ok) return std::nullopt;
        std::string expected = clipped(s.pointer) + " = " + clipped(s.text);
        if (s.tolerance > 0) expected += format(" within %g", s.tolerance);
        return Failure{kExitExpectationFailed, expected, value.dump()};
    }

    // Runs the board for `duration` or until `done` holds; true when it
    // holds (without `done`: when the time has passed). On a firmware fault
    // or at the scenario's time limit, false with ended_ set.
    bool runFor(Ticks duration, const std::function<bool()>& done = {}) {
        const Ticks deadline = board_.now() + duration;
        const Ticks stop = std::min(deadline, limit_);
        // Without a condition there is nothing to look at in between, so the board runs through to
        // `stop` in one go instead of in slices.
        const RunResult run = board_.runUntil(stop, done, done ? kWaitSlice : kNever);
        switch (run.reason) {
        case StopReason::Condition: return true;
        case StopReason::Deadline:
            // With a limit at 10 s, a 3 s step begun at 8 s has its deadline at 11 s and is cut
            // off here. A 2 s step ends exactly at the limit and still counts as complete.
            if (board_.now() >= limit_ && limit_ < deadline) {
                ended_ =
                    Failure{kExitTimeout,
                            "the scenario to end within " + durationText(*timeout_) + " of board time (--timeout-ms)",
                            "it was still running this step"};
                return false;
            }
            // The time has passed: that is success for a plain delay, but a condition that never
            // held makes it false, with ended_ left empty so the step words its own timeout.
            return !done;
        default: ended_ = Failure{kExitFirmwareFault, "the firmware to run on", firmwareStop(run.reason)}; return false;
        }
    }

private:
    const std::string& console() {
        const std::string& text = terminal_.received();
        // A cursor beyond the text means the console has begun again. Without this, substr in
        // unconsumedConsole() would throw, so steps get the text through here before they use the
        // cursor.
        if (consoleCursor_ > text.size()) consoleCursor_ = 0;
        return text;
    }

    std::string unconsumedConsole() {
        const std::string rest = console().substr(consoleCursor_);
        if (rest.empty()) return "nothing printed since the previous wait-serial";
        constexpr std::size_t kShown = 300;
        // Keeps the end, where the newest output is. The 300 are counted before escaping, so the
        // shown text can be longer.
        return "printed since the previous wait-serial: " +
               (rest.size() > kShown ? "..." + visible(rest.substr(rest.size() - kShown)) : visible(rest));
    }

    std::string firmwareStop(StopReason reason) const {
        // From the most specific cause to the least: a fault, then the latest loud register
        // report, then the bare stop reason.
        if (board_.fault()) return "firmware fault: " + describe(*board_.fault());
        if (!board_.loudReports().empty())
            return "register access stopped the run: " + describe(board_.loudReports().back());
        return std::string("the run stopped (") + toString(reason) + ")";
    }

    // Shows the pin once if the scenario used its own name, otherwise the written name with the
    // pin in parentheses.
    static std::string pinName(const std::string& written, PinName pin) {
        const std::string name = toString(pin);
        return written == name ? name : written + " (" + name + ")";
    }

    std::string pinLevel(PinName pin) const {
        const Ticks now = board_.now();
        return format("%d (%s)", board_.pads().level(pin, now), describePinDriver(board_, pin, now).c_str());
    }

    // A monitor reset put board time back from `before`: the console, the
    // SPI log and the time limit start again with it.
    void restarted(Ticks before) {
        const Ticks lost = before - board_.now();
        beforeResets_ += lost;
        // Keeps the total allowance across the reset: with a limit at 10 s and a reset from 3 s to
        // 0, the limit becomes 7 s on the new clock. kNever is left alone, as subtracting would
        // make it a real limit.
        if (limit_ != kNever) limit_ -= lost;
        consoleCursor_ = 0;
        spiCursor_ = 0;
    }

    // Members are initialized in this order, and the cursors are read from terminal_ and bridge_,
    // so those must stay above them.
    Board& board_;
    Terminal& terminal_;
    BridgeChip& bridge_;
    Monitor monitor_;
    const Terminal::Pacing defaultPacing_;
    const std::optional<Ticks> timeout_;
    Ticks limit_;                    // the scenario's time limit on the board's clock
    Ticks beforeResets_ = 0;         // board time run before monitor resets
    std::size_t consoleCursor_ = 0;  // console output before it was matched by a wait-serial
    std::size_t spiCursor_ = 0;      // SPI words before it were checked by an expect-spi
    // Set by runFor alone. Steps check it before their own verdict, so a fault during a wait is
    // reported as a fault and not as a timeout.
    std::optional<Failure> ended_;
    std::string log_;
};

std::string failureReport(const Step& step, const Failure& failure, Ticks at, const std::string& console) {
    return format("%s:%d: %s failed at board time %s\n", step.file.c_str(), step.line, step.kind.c_str(),
                  seconds(at).c_str()) +
           "  step:     " + clipped(step.source, 200) + "\n" + "  expected: " + failure.expected + "\n" +
           "  actual:   " + failure.actual + "\n" + "  last console lines:\n" + lastConsoleLines(console);
}

// Takes the Failure's own status, before a timeout is replaced by the configured exit code; after
// that a timeout could no longer be told apart.
const char* outcomeName(int status) {
    switch (status) {
    case kExitFirmwareFault: return "firmware fault";
    case kExitTimeout: return "timeout";
    case kExitSimulatorError: return "simulator error";
    default: return "expectation failed";
    }
}

// Builds the whole text first and writes it in one call, so a result comes out as one block. The
// log is indented under the heading, the report goes out as it is.
void printResult(const ScenarioResult& r) {
    std::string text = format("%s %s (%s): %zu of %zu steps, board time %s\n", r.passed ? "PASS" : "FAIL",
                              r.name.c_str(), r.file.c_str(), r.stepsPassed, r.steps, seconds(r.boardTime).c_str());
    for (std::size_t at = 0; at < r.log.size();) {
        const std::size_t end = r.log.find('\n', at);
        text += "  " + r.log.substr(at, end - at) + "\n";
        at = end == std::string::npos ? r.log.size() : end + 1;
    }
    text += r.report;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

namespace {

// The failing board as a CI artefact: DIR/NAME.snapshot (DIR made if
// missing), NAME the file's name without its extension. Returns the
// report's line about it.
std::string saveOnFail(const Board& board, const Scenario& scenario, const std::string& dir) {
    std::error_code ignored;  // a directory that cannot be made fails the write below
    std::filesystem::create_directories(dir, ignored);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    std::string name = scenario.file.substr(scenario.file.find_last_of('/') + 1);
    // Cuts only the last extension, so "boot.slow.yaml" becomes "boot.slow". A name whose only dot
    // comes first is kept whole, as it would otherwise be empty.
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    const std::string path = dir + "/" + name + ".snapshot";
    try {
        writeSnapshotFile(board, path);
    } catch (const std::runtime_error& e) {
        // A failed save only adds a line to the report; the scenario keeps the status of the step
        // that failed.
        return std::string("  board not saved: ") + e.what() + "\n";
    }
    return "  board saved at the failing step to " + path + " (--load-state starts from it)\n";
}

}  // namespace

ScenarioResult notLoaded(const std::string& file, const std::vector<std::string>& reasons) {
    ScenarioResult result;
    result.file = result.name = file;
    result.passed = false;
    result.status = kExitBadScenario;
    result.outcome = "bad scenario file";
    // The summary stays one line: three reasons give the first one followed by " (and 2 more)",
    // while the report lists them all.
    result.summary = reasons.empty() ? file + ": does not load" : reasons.front();
    if (reasons.size() > 1) result.summary += format(" (and %zu more)", reasons.size() - 1);
    for (const std::string& reason : reasons) result.report += reason + "\n";
    return result;
}

ScenarioResult runScenario(const Scenario& scenario, const ScenarioSettings& settings) {
    ScenarioResult result;
    result.file = scenario.file;
    result.name = scenario.name;
    result.steps = scenario.steps.size();
    try {
        const std::unique_ptr<Board> board = buildBoard(*settings.board);
        board->load(settings.image);
        // The snapshot first: the command line's board settings apply to the board it holds.
        if (const std::string& from = scenario.from.empty() ? settings.loadState : scenario.from; !from.empty()) {
            try {
                loadSnapshotFile(*board, from);
            } catch (const SnapshotError& e) {
                result.passed = false;
                result.outcome = "snapshot refused";
                result.status = kExitUsage;
                result.summary = scenario.file + ": " + e.what();
                result.report = result.summary + "\n";
                return result;
            }
        }
        board->setFastForward(settings.fastForward);
        BridgeChip& bridge = board->get<BridgeChip>();
        if (settings.bridgeDiagnosis) bridge.setFixedDiagnosis(settings.bridgeDiagnosis);
        // The steps look back over the console and the SPI since the previous
        // look, and the report holds all the console printed: nothing is dropped.
        bridge.setKeepAll(true);
        board->get<Terminal>().setKeepAll(true);
        if (settings.bridgeRevision) bridge.setRevision(*settings.bridgeRevision);
        board->get<Terminal>().setPacing(settings.fullRate ? Terminal::Pacing::FullRate : Terminal::Pacing::Typist);
        // Declared after the board and before the runner. Destruction goes in reverse, so the
        // observer's object is dropped while the board still exists, also when an exception leaves
        // this block.
        const std::shared_ptr<void> observed = settings.observe ? settings.observe(*board, scenario.name) : nullptr;

        Runner runner(*board, settings);
        for (const Step& step : scenario.steps) {
            if (const std::optional<Failure> failure = runner.run(step)) {
                result.passed = false;
                result.outcome = outcomeName(failure->status);
                // Only the exit status is replaced for a timeout. The result still counts as
                // failed, even if the configured code is 0.
                result.status = failure->status == kExitTimeout ? settings.timeoutExitCode : failure->status;
                result.summary = format("%s:%d: %s failed (%s): expected %s", step.file.c_str(), step.line,
                                        step.kind.c_str(), result.outcome.c_str(), failure->expected.c_str());
                // Uses the board's present clock, which a monitor reset sets back;
                // result.boardTime below adds the time before resets.
                result.report = failureReport(step, *failure, board->now(), board->get<Terminal>().received());
                if (!settings.saveOnFailDir.empty())
                    result.report += saveOnFail(*board, scenario, settings.saveOnFailDir);
                break;
            }
            ++result.stepsPassed;
        }
        // finish() stands first so that it is called after a failed step as well. Its own failure
        // changes the result only if the steps passed, leaving the first cause in place.
        if (!runner.finish() && result.passed) {
            result.passed = false;
            result.outcome = outcomeName(kExitExpectationFailed);
            result.status = kExitExpectationFailed;
            result.summary = result.report = scenario.file + ": the waveform recording could not be written\n";
        }
        // Filled after a failed step too. An exception skips these lines, so the log, console and
        // board time then keep their defaults.
        result.log = runner.log();
        result.boardTime = runner.elapsed();
        result.console = board->get<Terminal>().received();
    } catch (const std::exception& e) {
        result.passed = false;
        result.outcome = outcomeName(kExitSimulatorError);
        result.status = kExitSimulatorError;
        result.summary = scenario.file + ": simulator error: " + e.what();
        result.report = result.summary + "\n";
    }
    return result;
}

std::vector<ScenarioResult> runScenarios(const std::vector<Scenario>& scenarios, const ScenarioSettings& settings,
                                         unsigned jobs) {
    std::vector<ScenarioResult> results(scenarios.size());
    std::vector<bool> finished(scenarios.size(), false);
    std::mutex mutex;
    std::size_t printed = 0;
    // Hands each index to exactly one worker, so scenarios are shared out as threads become free.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < scenarios.size(); i = next++) {
            ScenarioResult result = runScenario(scenarios[i], settings);
            // Taken only after the scenario has run: the runs are parallel, while storing and
            // printing are not.
            const std::lock_guard lock(mutex);
            results[i] = std::move(result);
            // Printing waits for gaps to fill: if 2 finishes first nothing is printed, 0 prints
            // itself, and 1 then prints 1 and 2.
            finished[i] = true;
            while (printed < scenarios.size() && finished[printed]) printResult(results[printed++]);
        }
    };
    std::vector<std::thread> workers;
    // Zero jobs count as one, and there are no more threads than scenarios: 8 jobs for 3 scenarios
    // make 3.
    const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), scenarios.size());
    // Starts at 1 because the calling thread does a share of the work itself. An empty list starts
    // no threads, and work() returns at once.
    for (std::size_t n = 1; n < threads; ++n) workers.emplace_back(work);
    work();
    // Once all workers are joined, the results can be read below without the mutex.
    for (std::thread& worker : workers) worker.join();

    std::size_t passed = 0;
    for (const ScenarioResult& r : results) passed += r.passed;
    if (results.size() > 1)
        std::printf("%zu scenarios: %zu passed, %zu failed\n", results.size(), passed, results.size() - passed);
    return results;
}

int overallStatus(const std::vector<ScenarioResult>& results) {
    // Goes by the order of the list, not by which scenario finished first, so the exit status does
    // not depend on the number of jobs.
    for (const ScenarioResult& r : results)
        if (!r.passed) return r.status;
    return kExitOk;
}

}  // namespace tavrel::cli
