#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "board.h"
#include "board_state.h"
#include "console_port.h"
#include "monitor.h"
#include "raw_console.h"
#include "text_format.h"
#include "terminal.h"
#include "usic.h"

namespace tavrel::cli {

namespace {

constexpr Ticks kBatchSlice = millis(1);
constexpr unsigned kConsoleChannel = 0;
constexpr int kPollMilliseconds = 2;
constexpr char kEscapeKey = 0x01;  // Ctrl-A
constexpr char kDeleteKey = 127;
constexpr char kBackspace = 8;
constexpr char kInterruptKey = 3;  // Ctrl-C
constexpr char kCancelKey = 27;    // Escape
constexpr const char* kMonitorPrompt = "monitor> ";
constexpr std::size_t kMonitorLineMax = 200;  // a paste beyond this is cut, not kept growing

// False when the output is gone (closed by its reader, say).
bool writeAll(int fd, const char* bytes, std::size_t count) {
    if (fd == STDOUT_FILENO) noteTerminalOutput({bytes, count});
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}
bool writeAll(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }

std::string readAll(std::FILE* file) {
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    return text;
}

// Reports why a run ended abnormally on stderr; returns the exit status.
int reportAbnormalEnd(const Board& board, StopReason reason) {
    if (board.fault()) std::fprintf(stderr, "tavrel-sim: firmware fault: %s\n", describe(*board.fault()).c_str());
    for (const LoudReport& report : board.loudReports())
        std::fprintf(stderr, "tavrel-sim: register access stopped the run: %s\n", describe(report).c_str());
    if (!board.fault() && board.loudReports().empty())
        std::fprintf(stderr, "tavrel-sim: the run stopped (%s)\n", toString(reason));
    return kExitFirmwareFault;
}

// The user ended the run (a stop signal, Ctrl-A x, gdb's kill): status 0,
// unless the firmware faulted or a register access was reported on the way.
int endedByUser(const Board& board) {
    if (const int signal = StopSignals::received())
        std::fprintf(stderr, "tavrel-sim: ended by signal %d (%s)\n", signal, strsignal(signal));
    if (board.fault() || !board.loudReports().empty()) return reportAbnormalEnd(board, StopReason::Stopped);
    return kExitOk;
}

void reportLineErrors(const Board& board) {
    const Terminal& terminal = board.get<Terminal>();
    // Typing at full line rate loses what the firmware's receive FIFO cannot
    // hold; the device does the same, but it is not to pass unnoticed.
    if (const unsigned lost = board.get<Usic>().rxOverruns(kConsoleChannel); lost > 0)
        std::fprintf(stderr, "tavrel-sim: %u of %zu typed bytes were lost: the console's receive FIFO was full\n",
                     lost, terminal.bytesSent());
    if (terminal.errors().empty()) return;
    const Terminal::LineError& first = terminal.errors().front();
    std::fprintf(stderr, "tavrel-sim: %zu console line errors; first at %.6f s: %s error, %s\n",
                 terminal.errors().size(), toSeconds(first.time), toString(first.kind), first.detail.c_str());
}

// Copies the console output received since `written` to `fd`; false when
// `fd` is gone.
bool forwardOutput(int fd, const Terminal& terminal, std::size_t& written) {
    const std::string& text = terminal.received();
    if (text.size() < written) written = 0;  // the board was reset: its console starts again
    if (text.size() == written) return true;
    const std::size_t from = written;
    written = text.size();
    return writeAll(fd, text.data() + from, text.size() - from);
}

// Said when Ctrl-A is followed by a key that is no command.
std::string noCommandText(char key) {
    const auto code = static_cast<unsigned char>(key);
    const std::string name = code < 0x20 ? "Ctrl-" + std::string(1, char(code + 0x40))
                             : code < 0x7F ? std::string(1, key)
                                           : format("0x%02X", unsigned(code));
    return "tavrel-sim: Ctrl-A " + name + " is no command (Ctrl-A h lists them)\r\n";
}

// Text with lines ending in '\n' as a terminal in raw mode needs it.
std::string onTerminalLines(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What a key pressed in the interactive console asks for.
struct KeyAction {
    enum class Kind { None, Send, Quit, ShowState, ShowHelp, OpenMonitor, NoCommand } kind = Kind::None;
    char byte = 0;
};

struct KeyReader {
    bool rawDel = false;
    bool commandKeys = true;
    bool escaped = false;  // Ctrl-A seen, the next key is a command
    bool interruptQuits = false;  // Ctrl-C ends the run (nothing runs to take it yet)

    KeyAction read(char key) {
        if (key == kInterruptKey && interruptQuits) return {KeyAction::Kind::Quit};
        if (escaped) {
            escaped = false;
            switch (key) {
            case 'x': case 'X': return {KeyAction::Kind::Quit};
            case 's': case 'S': return {KeyAction::Kind::ShowState};
            case 'h': case 'H': case '?': return {KeyAction::Kind::ShowHelp};
            case 'm': case 'M': return {KeyAction::Kind::OpenMonitor};
            case kEscapeKey: return {KeyAction::Kind::Send, kEscapeKey};
            default: return {KeyAction::Kind::NoCommand, key};
            }
        }
        if (key == kEscapeKey && commandKeys) {
            escaped = true;
            return {};
        }
        if (key == kDeleteKey && !rawDel) return {KeyAction::Kind::Send, kBackspace};
        return {KeyAction::Kind::Send, key};
    }
};

constexpr const char* kInteractiveHelp =
    "Ctrl-A x  quit\r\n"
    "Ctrl-A s  show the board's state (outputs, LEDs, PWM, bridge chip)\r\n"
    "Ctrl-A m  a monitor command for the board (monitor> help lists them)\r\n"
    "Ctrl-A h  this help\r\n"
    "Ctrl-A Ctrl-A  send Ctrl-A\r\n";

// Batch console: the input typed once the firmware has spoken, its output
// copied to standard output.
class BatchConsole {
public:
    BatchConsole(Board& board, std::string input) : terminal_(board.get<Terminal>()), input_(std::move(input)) {}

    void serve(const Board& board) {
        terminal_.advanceTo(board.now());
        // Once the reader of standard output is gone the run still goes on
        // to its end, so that the state and the other outputs are written.
        if (!outputClosedAt_ && !forwardOutput(STDOUT_FILENO, terminal_, written_)) outputClosedAt_ = written_;
        if (!typing_ && !terminal_.received().empty()) {
            terminal_.type(input_);
            typing_ = true;
        }
    }
    bool quietFor(const Board& board, Ticks settle) const { return board.now() >= terminal_.lastActivity() + settle; }
    bool inputTaken() const { return typing_ && !terminal_.inputPending(); }
    std::size_t inputSize() const { return input_.size(); }
    // How many console bytes were given to standard output before it closed.
    const std::optional<std::size_t>& outputClosedAt() const { return outputClosedAt_; }

private:
    Terminal& terminal_;
    const std::string input_;
    // Bytes typed before the firmware has set up its console would be lost
    // on a line nobody listens to yet: typing starts with its first output.
    bool typing_ = input_.empty();
    std::size_t written_ = 0;
    std::optional<std::size_t> outputClosedAt_;
};

// --expect-text, --fail-text and --timeout-ms: checks on a batch run that
// end it as soon as they decide.
class QuickChecks {
public:
    QuickChecks(const Options& options, Ticks start)
        : expect_(options.expectText),
          fail_(options.failText),
          limit_(options.timeoutMs ? start + millis(*options.timeoutMs) : kNever),
          timeoutMs_(options.timeoutMs.value_or(0)),
          timeoutExitCode_(options.timeoutExitCode) {}

    Ticks limit() const { return limit_; }

    // The run's exit status once the console output or the time decides it.
    std::optional<int> decide(const Board& board, const Terminal& terminal) {
        const std::string& text = terminal.received();
        if (text.size() < searched_) searched_ = 0;  // the board was reset
        const std::size_t failAt = find(text, fail_), expectAt = find(text, expect_);
        searched_ = text.size();
        if (failAt != std::string::npos && failAt <= expectAt) {
            std::fprintf(stderr, "tavrel-sim: the console printed the fail text \"%s\" (board time %.6f s)\n",
                         fail_.c_str(), toSeconds(board.now()));
            return kExitExpectationFailed;
        }
        if (expectAt != std::string::npos) {
            expectSeen_ = true;
            return kExitOk;
        }
        if (board.now() >= limit_) {
            std::fprintf(stderr, "tavrel-sim: timeout: %u ms of board time passed%s\n", timeoutMs_,
                         expect_.empty() ? "" : (" without \"" + expect_ + "\" on the console").c_str());
            return timeoutExitCode_;
        }
        return std::nullopt;
    }

    // The run's exit status when it ends quietly with the input used up.
    int atQuietEnd() const {
        if (expect_.empty() || expectSeen_) return kExitOk;
        std::fprintf(stderr, "tavrel-sim: the console went quiet without printing \"%s\"\n", expect_.c_str());
        return kExitExpectationFailed;
    }

private:
    // Where `wanted` first appears in the output not searched before (and
    // the few bytes before it that a match may begin in).
    std::size_t find(const std::string& text, const std::string& wanted) const {
        if (wanted.empty()) return std::string::npos;
        const std::size_t from = searched_ >= wanted.size() ? searched_ - wanted.size() + 1 : 0;
        return text.find(wanted, from);
    }

    const std::string expect_;
    const std::string fail_;
    const Ticks limit_;
    const unsigned timeoutMs_;
    const int timeoutExitCode_;
    std::size_t searched_ = 0;
    bool expectSeen_ = false;
};

// Runs the batch session to its end: the input used up and the console
// quiet for `settle`, the firmware not taking what is typed, a quick check
// deciding, or the user ending the run (`goOn` false after a slice).
int runBatchConsole(Board& board, const BatchConsole& console, QuickChecks& checks, Ticks settle,
                    const std::function<void()>& serve, const std::function<bool()>& goOn) {
    const Terminal& terminal = board.get<Terminal>();
    for (;;) {
        const RunResult run = board.runUntil(std::min(board.now() + kBatchSlice, checks.limit()), {}, kNever);
        serve();
        if (run.reason != StopReason::Deadline) return reportAbnormalEnd(board, run.reason);
        if (!goOn()) return endedByUser(board);
        if (const std::optional<int> decided = checks.decide(board, terminal)) {
            reportLineErrors(board);
            return *decided;
        }
        const bool done = console.inputTaken();
        if (!console.quietFor(board, done ? settle : std::max(settle, kInputNotTakenTimeout))) continue;
        reportLineErrors(board);
        if (done) return checks.atQuietEnd();
        std::fprintf(stderr, "tavrel-sim: the firmware took %zu of %zu input bytes, then the console stayed quiet\n",
                     terminal.bytesTaken(), console.inputSize());
        return kExitInputNotTaken;
    }
}

}  // namespace

int runBatch(Board& board, const Options& options, const SessionHooks& hooks) {
    StopSignals signals;
    Terminal& terminal = board.get<Terminal>();
    // A quick check from a terminal has no input to wait for.
    BatchConsole console(board, options.quickChecks() && ::isatty(STDIN_FILENO) ? "" : readAll(stdin));
    QuickChecks checks(options, board.now());
    auto serve = [&] {
        console.serve(board);
        if (hooks.afterRun) hooks.afterRun();
    };
    const ConsolePoll debuggerConsole = [&](GdbServer::Activity) {
        serve();
        return !StopSignals::requested();
    };
    auto goOn = [&](bool waitForClient) {
        return !StopSignals::requested() && (!hooks.debugger || hooks.debugger(waitForClient, debuggerConsole));
    };
    const int status = goOn(true) ? runBatchConsole(board, console, checks, millis(options.settleMs), serve,
                                                    [&] { return goOn(false); })
                                  : endedByUser(board);
    if (const auto& closedAt = console.outputClosedAt())
        std::fprintf(stderr, "tavrel-sim: standard output was closed after %zu of %zu console bytes\n", *closedAt,
                     terminal.received().size());
    return status;
}

namespace {

// The interactive console: keys from the line go to the firmware (or are
// commands), its output goes to the line.
class InteractiveConsole {
public:
    InteractiveConsole(Board& board, const Options& options, const ConsoleLine& line, Monitor& monitor)
        : board_(board),
          terminal_(board.get<Terminal>()),
          line_(line),
          monitor_(monitor),
          keys_{options.rawDel, line.commandTerminal},
          portKeys_{options.rawDel, false} {}

    // Takes the keys pressed (waiting up to `waitMs` for one) and shows the
    // output so far; returns false once the user asked to quit. With
    // `interruptQuits`, Ctrl-C asks that too.
    bool serve(int waitMs, bool interruptQuits = false) {
        keys_.interruptQuits = interruptQuits;
        if (StopSignals::requested()) quit_ = true;
        if (!quit_) takeKeys(waitMs);
        if (!held_.empty() && !terminal_.received().empty()) {
            terminal_.type(held_);
            held_.clear();
        }
        terminal_.advanceTo(board_.now());
        if (monitorLine_ && !line_.port) return !quit_;  // the firmware's output waits until the prompt closes
        forwardConsole();
        if (const auto lineEnd = terminal_.received().rfind('\n');
            lineEnd != std::string::npos && lineEnd >= lineStart_)
            lineStart_ = lineEnd + 1;
        return !quit_;
    }

    // Text for the user at this terminal (the console itself, or beside it).
    void write(const std::string& text) {
        if (line_.port == nullptr || line_.commandTerminal) writeAll(STDOUT_FILENO, text);
    }

private:
    void takeKeys(int waitMs) {
        pollfd fds[2];
        nfds_t count = 0;
        if (line_.commandTerminal) fds[count++] = {STDIN_FILENO, POLLIN, 0};
        const int portFd = line_.port ? line_.port->waitFd() : -1;
        if (portFd >= 0) fds[count++] = {portFd, POLLIN, 0};
        if (::poll(fds, count, waitMs) > 0 && line_.commandTerminal && fds[0].revents) {
            char bytes[256];
            const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (n <= 0) quit_ = true;  // this terminal is gone
            for (ssize_t i = 0; i < n; ++i) press(bytes[i]);
        }
        if (line_.port)
            for (const char key : line_.port->takeInput()) typeKey(portKeys_.read(key));
    }

    // The firmware's output since last time, to wherever the console is.
    void forwardConsole() {
        if (!line_.port) {
            forwardOutput(STDOUT_FILENO, terminal_, written_);
            return;
        }
        const std::string& text = terminal_.received();
        if (text.size() < written_) written_ = 0;  // the board was reset
        line_.port->send(std::string_view(text).substr(written_));
        written_ = text.size();
    }

    void typeKey(const KeyAction& action) {
        if (action.kind == KeyAction::Kind::Send) held_ += action.byte;
    }

    void press(char key) {
        if (monitorLine_) return editMonitorLine(key);
        const KeyAction action = keys_.read(key);
        switch (action.kind) {
        case KeyAction::Kind::None: break;
        case KeyAction::Kind::Send:
            if (!line_.port) held_ += action.byte;
            else if (!toldWhereConsoleIs_) {
                write("\r\ntavrel-sim: the console is on " + line_.port->where() +
                      "; here only Ctrl-A commands (Ctrl-A h lists them)\r\n");
                toldWhereConsoleIs_ = true;
            }
            break;
        case KeyAction::Kind::Quit: quit_ = true; break;
        case KeyAction::Kind::ShowState: redrawAfter(stateSummary(captureState(board_))); break;
        case KeyAction::Kind::ShowHelp: redrawAfter(kInteractiveHelp); break;
        case KeyAction::Kind::NoCommand: redrawAfter(noCommandText(action.byte)); break;
        case KeyAction::Kind::OpenMonitor:
            monitorLine_.emplace();
            write(std::string("\r\n") + kMonitorPrompt);
            break;
        }
    }

    // A key typed at the monitor prompt: Enter runs the line, Ctrl-C or
    // Escape closes the prompt, Backspace erases.
    void editMonitorLine(char key) {
        std::string& line = *monitorLine_;
        switch (key) {
        case '\r':
        case '\n': {
            const std::string command = line;
            monitorLine_.reset();
            if (command.find_first_not_of(" \t") == std::string::npos) return redrawAfter("");
            return redrawAfter(onTerminalLines(monitor_.execute(command).text));
        }
        case kInterruptKey:
        case kCancelKey: monitorLine_.reset(); return redrawAfter("");
        case kBackspace:
        case kDeleteKey:
            if (!line.empty()) {
                line.pop_back();
                write("\b \b");
            }
            return;
        default:
            if (key >= 0x20 && key < 0x7F && line.size() < kMonitorLineMax) {
                line += key;
                write(std::string(1, key));
            }
        }
    }

    // Shows `block` on lines of its own, then the console line being typed again.
    void redrawAfter(const std::string& block) {
        write("\r\n" + block);
        if (line_.port) return;  // the console line is elsewhere
        if (terminal_.received().size() < written_) written_ = lineStart_ = 0;  // the board was reset
        write(terminal_.received().substr(lineStart_, written_ - lineStart_));
    }

    Board& board_;
    Terminal& terminal_;
    const ConsoleLine line_;
    Monitor& monitor_;
    KeyReader keys_;      // this terminal's
    KeyReader portKeys_;  // the console port's: no commands
    bool toldWhereConsoleIs_ = false;
    std::optional<std::string> monitorLine_;  // the monitor prompt's line while it is open
    bool quit_ = false;
    std::string held_;           // keys pressed before the firmware's first output
    std::size_t written_ = 0;
    std::size_t lineStart_ = 0;  // start of the console line on screen, to redraw it
};

// Board time paced to real time: a run may go as far as the real time
// passed since the anchor allows. When board time has fallen behind by more
// than kMaxLag (it stood in a debugger, the host was busy), or went back (a
// monitor reset put it back to 0), the anchor moves to now rather than let
// board time race to catch up.
class RealTimePacer {
public:
    explicit RealTimePacer(Ticks boardNow) { anchor(boardNow); }

    // The board time a run may reach now.
    Ticks allowed(Ticks boardNow) {
        // 16384 ticks per microsecond: nanoseconds x 16384 / 1000.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realStart_);
        const Ticks target = boardStart_ + static_cast<Ticks>(elapsed.count()) * kTicksPerMicro / 1000;
        if (target > boardNow + kMaxLag || boardNow < boardStart_) {
            anchor(boardNow);
            return boardNow;
        }
        return target;
    }

private:
    static constexpr Ticks kMaxLag = millis(50);

    void anchor(Ticks boardNow) {
        realStart_ = std::chrono::steady_clock::now();
        boardStart_ = boardNow;
    }

    std::chrono::steady_clock::time_point realStart_;
    Ticks boardStart_ = 0;
};

// Runs the board paced to real time; returns how the run ended (nothing:
// the user quit or a debugger ended it).
std::optional<StopReason> runPaced(Board& board, InteractiveConsole& console, RealTimePacer& pacer,
                                   const SessionHooks& hooks, const ConsolePoll& debuggerConsole) {
    while (console.serve(kPollMilliseconds)) {
        if (hooks.debugger && !hooks.debugger(false, debuggerConsole)) return std::nullopt;
        const Ticks target = pacer.allowed(board.now());
        if (target <= board.now()) continue;
        const RunResult run = board.runUntil(target);
        if (hooks.afterRun) hooks.afterRun();
        if (run.reason != StopReason::Deadline) {
            console.serve(0);
            console.write("\r\n");
            return run.reason;
        }
    }
    console.write("\r\n");  // the shell's prompt after quitting starts on a line of its own
    return std::nullopt;
}

// The session with stop signals caught; returns how the run ended (nothing:
// the user quit or a debugger ended it).
std::optional<StopReason> interact(Board& board, const Options& options, const SessionHooks& hooks,
                                   const ConsoleLine& line, Monitor& monitor) {
    StopSignals signals;
    InteractiveConsole console(board, options, line, monitor);
    RealTimePacer pacer(board.now());
    if (line.commandTerminal) console.write("tavrel-sim: Ctrl-A h for help, Ctrl-A x to quit\r\n");
    // While a debugger runs the target, board time waits for real time
    // after every slice, as it does without one.
    const ConsolePoll debuggerConsole = [&](GdbServer::Activity activity) {
        if (activity == GdbServer::Activity::TargetRunning)
            while (pacer.allowed(board.now()) < board.now())
                if (!console.serve(1)) return false;
        const bool goOn = console.serve(0, activity == GdbServer::Activity::WaitingForClient);
        if (hooks.afterRun) hooks.afterRun();
        return goOn;
    };
    if (hooks.debugger && !hooks.debugger(true, debuggerConsole)) return std::nullopt;
    return runPaced(board, console, pacer, hooks, debuggerConsole);
}

}  // namespace

int runInteractive(Board& board, const Options& options, const SessionHooks& hooks, const ConsoleLine& line,
                   Monitor& monitor) {
    std::optional<StopReason> ended;
    if (line.commandTerminal) {
        RawConsole console(STDIN_FILENO);
        ended = interact(board, options, hooks, line, monitor);
    } else {
        ended = interact(board, options, hooks, line, monitor);
    }
    reportLineErrors(board);
    return ended ? reportAbnormalEnd(board, *ended) : endedByUser(board);
}

}  // namespace tavrel::cli
