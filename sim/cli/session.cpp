#include "cli/session.h"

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
#include <vector>

#include "board/board.h"
#include "board/board_description.h"
#include "board/terminal.h"
#include "cli/board_state.h"
#include "cli/console_port.h"
#include "cli/monitor.h"
#include "cli/pacing.h"
#include "cli/raw_console.h"
#include "cli/text_format.h"
#include "models/usic.h"

namespace tavrel::cli {

namespace {

constexpr Ticks kBatchSlice = millis(1);
// Between the looks of a batch session, console output is passed on (and
// a gdb client that connects is served) at least this often in host time,
constexpr auto kServiceInterval = std::chrono::milliseconds(10);
// and whenever this many console bytes wait.
constexpr std::size_t kForwardChunk = 1024;
// The host clock is read at the first look this much board time after the
// last read: well within the interval whenever the board runs faster than
// real time.
constexpr Ticks kClockReadEvery = millis(8);
constexpr unsigned kConsoleChannel = 0;
constexpr int kPollMilliseconds = 2;
constexpr char kEscapeKey = 0x01;  // Ctrl-A
constexpr char kDeleteKey = 127;
constexpr char kBackspace = 8;
constexpr char kInterruptKey = 3;  // Ctrl-C
constexpr char kCancelKey = 27;    // Escape
constexpr const char* kMonitorPrompt = "monitor> ";
constexpr std::size_t kMonitorLineMax = 200;  // a paste beyond this is cut, not kept growing
constexpr std::size_t kMonitorHistory = 50;   // command lines Up and Down walk through
// An Escape with nothing after it for this long is the Escape key itself;
// a terminal sends the rest of a key's sequence in the same write.
constexpr auto kLoneEscape = std::chrono::milliseconds(100);

// False when the output is gone (closed by its reader, say) or failed; errno says which.
bool writeAll(int fd, const char* bytes, std::size_t count) {
    if (fd == STDOUT_FILENO) noteTerminalOutput({bytes, count});
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}
bool writeAll(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }

// Standard input as the batch typist takes it: read through a bounded
// buffer when a byte is wanted, waiting for one while the input has not
// ended (a stop signal ends the wait, and the input with it).
class InputStream {
public:
    explicit InputStream(int fd) : fd_(fd), ended_(fd < 0) {}

    // Called before waiting for input: whoever writes it may wait for the
    // output so far.
    void setBeforeWait(std::function<void()> beforeWait) { beforeWait_ = std::move(beforeWait); }

    std::optional<std::uint8_t> next() {
        if (begin_ == end_ && !fill(-1)) return std::nullopt;
        return static_cast<std::uint8_t>(buffer_[begin_++]);
    }
    // True when there is nothing at all to type (waits for the first byte or the end).
    bool empty() { return read_ == 0 && !fill(-1); }
    // Reads on while more is at hand without waiting; false while the end is not in sight.
    bool drainToEnd() {
        while (!ended_ && fill(0)) begin_ = end_;
        return ended_;
    }
    bool ended() const { return ended_; }
    std::size_t bytesRead() const { return read_; }

private:
    // Waits up to `waitMs` (-1: until the input has something or ends) for
    // more; false when none came.
    bool fill(int waitMs) {
        begin_ = end_ = 0;
        while (!ended_) {
            pollfd ready{fd_, POLLIN, 0};
            int polled = ::poll(&ready, 1, 0);
            if (polled == 0 && waitMs != 0) {
                if (beforeWait_) beforeWait_();
                // The wait is cut short now and then to see a stop signal
                // that came just before it began.
                polled = ::poll(&ready, 1, waitMs < 0 ? kSignalCheckMs : waitMs);
            }
            if (StopSignals::requested()) ended_ = true;
            if (polled < 0 && errno == EINTR) continue;
            if (polled == 0) {
                if (waitMs < 0) continue;
                return false;
            }
            const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                ended_ = true;
                break;
            }
            end_ = static_cast<std::size_t>(n);
            read_ += end_;
            return true;
        }
        return false;
    }

    static constexpr int kSignalCheckMs = 100;
    const int fd_;
    bool ended_;
    std::function<void()> beforeWait_;
    char buffer_[64 * 1024];
    std::size_t begin_ = 0, end_ = 0;
    std::size_t read_ = 0;
};

}  // namespace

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
        std::fprintf(stderr, "tavrel-sim: %u of %zu typed bytes were lost: the console's receive FIFO was full\n", lost,
                     terminal.bytesSent());
    if (terminal.errors().empty()) return;
    const Terminal::LineError& first = terminal.errors().front();
    std::fprintf(stderr, "tavrel-sim: %zu console line errors; first at %.6f s: %s error, %s\n", terminal.errorCount(),
                 toSeconds(first.time), toString(first.kind), first.detail.c_str());
}

namespace {

// Copies the console output received since `written` to `fd`; false when
// `fd` is gone or failed (errno).
bool forwardOutput(int fd, const Terminal& terminal, std::size_t& written) {
    if (terminal.receivedCount() < written) written = 0;  // the board was reset: its console starts again
    const std::string_view text = terminal.receivedSince(written);
    written = terminal.receivedCount();
    return writeAll(fd, text.data(), text.size());
}

// Said when Ctrl-A is followed by a key that is no command.
std::string noCommandText(char key) {
    const auto code = static_cast<unsigned char>(key);
    const std::string name = code < 0x20   ? "Ctrl-" + std::string(1, char(code + 0x40))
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
    bool escaped = false;         // Ctrl-A seen, the next key is a command
    bool interruptQuits = false;  // Ctrl-C ends the run (nothing runs to take it yet)

    KeyAction read(char key) {
        if (key == kInterruptKey && interruptQuits) return {KeyAction::Kind::Quit};
        if (escaped) {
            escaped = false;
            switch (key) {
            case 'x':
            case 'X': return {KeyAction::Kind::Quit};
            case 's':
            case 'S': return {KeyAction::Kind::ShowState};
            case 'h':
            case 'H':
            case '?': return {KeyAction::Kind::ShowHelp};
            case 'm':
            case 'M': return {KeyAction::Kind::OpenMonitor};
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
    // A board started from a snapshot has spoken already: typing starts at
    // once, and what it printed before the snapshot is not this run's output.
    BatchConsole(const Board& board, InputStream& input)
        : terminal_(board.get<Terminal>()),
          usic_(board.get<Usic>()),
          input_(input),
          written_(terminal_.receivedCount()) {
        input_.setBeforeWait([this, &board] { forward(board); });
        if (terminal_.receivedCount() > 0) startTyping();
    }

    // Brings the console's output up to the board's time.
    void catchUp(const Board& board) { terminal_.advanceTo(board.now()); }
    // True when serve() has something to do: typing to start, or enough
    // output waiting to be passed on.
    bool wantsServing() const {
        const std::size_t received = terminal_.receivedCount();
        if (!typing_ && received > 0) return true;
        return received < written_ || received - written_ >= kForwardChunk;
    }
    // The output so far to standard output. Once its reader is gone the run
    // still goes on to its end, so that the state and the other outputs are written.
    void forward(const Board& board) {
        catchUp(board);
        if (outputClosedAt_ || outputError_) return;
        const std::size_t before = written_;
        if (forwardOutput(STDOUT_FILENO, terminal_, written_)) return;
        if (errno == EPIPE)
            outputClosedAt_ = before;
        else
            outputError_ = errno;
    }
    void serve(const Board& board) {
        forward(board);
        if (!typing_ && terminal_.receivedCount() > 0) startTyping();
    }
    bool quietFor(const Board& board, Ticks settle) const { return board.now() >= terminal_.lastActivity() + settle; }
    // The earliest instant quietFor(settle) can turn true, later than now
    // (kNever if it is already), while the console sees nothing new.
    Ticks quietFrom(const Board& board, Ticks settle) const {
        const Ticks quiet = terminal_.lastActivity() + settle;
        return quiet > board.now() ? quiet : kNever;
    }
    // Until when the console shows nothing new while only time passes: a
    // byte comes only with a change of the transmit line, which the USIC
    // makes only once it is no longer quiet, and the terminal decodes
    // within a frame of the line's last change.
    Ticks outputUnchangedUntil(const Board& board) const {
        if (board.pads().lastChange(kConsoleTx) + Terminal::kFrameTime >= board.now()) return board.now();
        return usic_.quietUntil();
    }
    // Before typing starts, whether there is anything to type is known once
    // the input has its first byte or has ended.
    bool inputTaken() const { return typing_ ? !terminal_.inputPending() : input_.empty(); }
    // "N input bytes", N counted to the end if it is in sight.
    std::string inputSize() const {
        return input_.drainToEnd() ? format("%zu input bytes", input_.bytesRead())
                                   : format("at least %zu input bytes", input_.bytesRead());
    }
    // How many console bytes were given to standard output before its reader closed it.
    const std::optional<std::size_t>& outputClosedAt() const { return outputClosedAt_; }
    // Why writing to standard output failed otherwise (errno).
    const std::optional<int>& outputError() const { return outputError_; }

private:
    void startTyping() {
        terminal_.typeFrom([this] { return input_.next(); });
        typing_ = true;
    }

    Terminal& terminal_;
    const Usic& usic_;
    InputStream& input_;
    // Bytes typed before the firmware has set up its console would be lost
    // on a line nobody listens to yet: typing starts with its first output.
    bool typing_ = false;
    std::size_t written_ = 0;
    std::optional<std::size_t> outputClosedAt_;
    std::optional<int> outputError_;
};

// --expect-text, --fail-text and --timeout-ms: checks on a batch run that
// end it as soon as they decide.
class QuickChecks {
public:
    // The texts are looked for in what the console prints from `consoleFrom` on.
    QuickChecks(const Options& options, Ticks start, std::size_t consoleFrom)
        : expect_(options.expectText),
          fail_(options.failText),
          limit_(options.timeoutMs ? start + millis(*options.timeoutMs) : kNever),
          stopAt_(options.timeTravel.stopAt.value_or(kNever)),
          timeoutMs_(options.timeoutMs.value_or(0)),
          timeoutExitCode_(options.timeoutExitCode),
          searched_(consoleFrom) {}

    Ticks limit() const { return std::min(limit_, stopAt_); }
    // --stop-at: the run ends there and not before.
    bool runsToStop() const { return stopAt_ != kNever; }

    // True once decide() has the run's status: looks at the console output
    // that came since the last look.
    bool decided(const Board& board, const Terminal& terminal) {
        look(terminal);
        return failAt_ || expectAt_ || board.now() >= limit();
    }

    // The run's exit status once the console output or the time decides it.
    std::optional<int> decide(const Board& board, const Terminal& terminal) {
        look(terminal);
        if (failAt_ && (!expectAt_ || *failAt_ <= *expectAt_)) {
            std::fprintf(stderr, "tavrel-sim: the console printed the fail text \"%s\" (board time %.6f s)\n",
                         fail_.c_str(), toSeconds(board.now()));
            return kExitExpectationFailed;
        }
        if (expectAt_) return kExitOk;
        if (board.now() >= stopAt_) return kExitOk;
        if (board.now() >= limit_) {
            std::fprintf(stderr, "tavrel-sim: timeout: %u ms of board time passed%s\n", timeoutMs_,
                         expect_.empty() ? "" : (" without \"" + expect_ + "\" on the console").c_str());
            return timeoutExitCode_;
        }
        return std::nullopt;
    }

    // The run's exit status when it ends quietly with the input used up.
    int atQuietEnd() const {
        if (expect_.empty() || expectAt_) return kExitOk;
        std::fprintf(stderr, "tavrel-sim: the console went quiet without printing \"%s\"\n", expect_.c_str());
        return kExitExpectationFailed;
    }

private:
    // Searches the output not searched before (and the few bytes before it
    // that a match may begin in); the first look that finds a text decides.
    void look(const Terminal& terminal) {
        const std::size_t received = terminal.receivedCount();
        if (received < searched_) searched_ = 0;  // the board was reset
        if (received == searched_ || failAt_ || expectAt_) return;
        failAt_ = find(terminal, fail_);
        expectAt_ = find(terminal, expect_);
        searched_ = received;
    }
    // A position counted as Terminal::receivedCount() counts.
    std::optional<std::size_t> find(const Terminal& terminal, const std::string& wanted) const {
        if (wanted.empty()) return std::nullopt;
        const std::size_t from = searched_ >= wanted.size() ? searched_ - wanted.size() + 1 : 0;
        const std::size_t at = terminal.receivedSince(from).find(wanted);
        if (at == std::string_view::npos) return std::nullopt;
        return std::max(from, terminal.receivedDropped()) + at;
    }

    const std::string expect_;
    const std::string fail_;
    const Ticks limit_;
    const Ticks stopAt_;
    const unsigned timeoutMs_;
    const int timeoutExitCode_;
    std::size_t searched_ = 0;
    std::optional<std::size_t> failAt_, expectAt_;
};

// Runs the batch session to its end: the input used up and the console
// quiet for `settle`, the firmware not taking what is typed, a quick check
// deciding, or the user ending the run (`goOn` false after a stretch).
// The session looks at the board every kBatchSlice of board time, counted
// from its previous look, as it did when the board ran in slices of that
// length; a look that finds nothing to do lets the board run on, and says
// until when nothing it looks at can change while only time passes.
int runBatchConsole(Board& board, BatchConsole& console, QuickChecks& checks, Ticks settle, const SessionHooks& hooks,
                    const std::function<void()>& serve, const std::function<bool()>& goOn) {
    using Clock = std::chrono::steady_clock;
    const Terminal& terminal = board.get<Terminal>();
    // Quiet for the settle time with the input used up, or (the firmware
    // not taking it) for kInputNotTakenTimeout too.
    auto quietEnough = [&] {
        if (checks.runsToStop() || !console.quietFor(board, settle)) return false;
        return console.inputTaken() || console.quietFor(board, kInputNotTakenTimeout);
    };
    const auto quietFrom = [&] {
        if (checks.runsToStop()) return kNever;
        return std::min(console.quietFrom(board, settle), console.quietFrom(board, kInputNotTakenTimeout));
    };
    Clock::time_point nextService;
    // Reading the host clock costs more than the rest of a look: it is read
    // once kClockReadEvery has passed since the last read only.
    Ticks nextClockRead = 0;
    const auto serviceDue = [&] {
        if (board.now() < nextClockRead) return false;
        nextClockRead = board.now() + kClockReadEvery;
        return Clock::now() >= nextService;
    };
    // A stop signal and the host's service wait for the next look, which a
    // stretch of idling passed at once does not delay; a full trace buffer
    // comes only with register accesses.
    const auto due = [&] {
        console.catchUp(board);
        if (StopSignals::requested() || console.wantsServing() || checks.decided(board, terminal) || quietEnough() ||
            (hooks.waiting && hooks.waiting()) || serviceDue())
            return CheckAnswer{true, 0};
        return CheckAnswer{false, std::min({checks.limit(), quietFrom(), console.outputUnchangedUntil(board)})};
    };
    for (;;) {
        nextService = Clock::now() + kServiceInterval;
        const RunResult run = board.runChecking(checks.limit(), due, kBatchSlice);
        serve();
        if (run.reason != StopReason::Deadline && run.reason != StopReason::Condition)
            return reportAbnormalEnd(board, run.reason);
        if (!goOn()) return endedByUser(board);
        if (const std::optional<int> decided = checks.decide(board, terminal)) {
            reportLineErrors(board);
            return *decided;
        }
        if (!quietEnough()) continue;
        reportLineErrors(board);
        if (console.inputTaken()) return checks.atQuietEnd();
        std::fprintf(stderr, "tavrel-sim: the firmware took %zu of %s, then the console stayed quiet\n",
                     terminal.bytesTaken(), console.inputSize().c_str());
        return kExitInputNotTaken;
    }
}

}  // namespace

int runBatch(Board& board, const Options& options, const SessionHooks& hooks) {
    StopSignals signals;
    Terminal& terminal = board.get<Terminal>();
    // A quick check from a terminal has no input to wait for.
    InputStream input(options.quickChecks() && ::isatty(STDIN_FILENO) ? -1 : STDIN_FILENO);
    BatchConsole console(board, input);
    QuickChecks checks(options, board.now(), terminal.receivedCount());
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
    const int status = goOn(true) ? runBatchConsole(board, console, checks, millis(options.settleMs), hooks, serve,
                                                    [&] { return goOn(false); })
                                  : endedByUser(board);
    if (const auto& closedAt = console.outputClosedAt())
        std::fprintf(stderr, "tavrel-sim: standard output was closed after %zu of %zu console bytes\n", *closedAt,
                     terminal.receivedCount());
    if (const auto& error = console.outputError()) {
        std::fprintf(stderr, "tavrel-sim: cannot write the console output to standard output: %s\n",
                     std::strerror(*error));
        if (status == kExitOk) return kExitSimulatorError;
    }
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
          portKeys_{options.rawDel, false},
          written_(terminal_.receivedCount()),  // from a snapshot: what comes after it
          lineStart_(written_) {}

    // Takes the keys pressed (waiting up to `waitMs` for one) and shows the
    // output so far; returns false once the user asked to quit. With
    // `interruptQuits`, Ctrl-C asks that too.
    bool serve(int waitMs, bool interruptQuits = false) {
        keys_.interruptQuits = interruptQuits;
        if (StopSignals::requested()) quit_ = true;
        if (!quit_) takeKeys(waitMs);
        if (escape_ == Escape::Start && std::chrono::steady_clock::now() - escapeAt_ >= kLoneEscape) closeMonitor();
        if (!held_.empty() && terminal_.receivedCount() > 0) {
            terminal_.type(held_);
            held_.clear();
        }
        terminal_.advanceTo(board_.now());
        if (monitorLine_ && !line_.port) return !quit_;  // the firmware's output waits until the prompt closes
        forwardConsole();
        const std::string_view line = terminal_.receivedSince(lineStart_);
        if (const auto lineEnd = line.rfind('\n'); lineEnd != std::string_view::npos)
            lineStart_ = terminal_.receivedCount() - line.size() + lineEnd + 1;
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
        if (terminal_.receivedCount() < written_) written_ = 0;  // the board was reset
        line_.port->send(terminal_.receivedSince(written_));
        written_ = terminal_.receivedCount();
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
            if (!line_.port)
                held_ += action.byte;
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
        case KeyAction::Kind::OpenMonitor: openMonitor(); break;
        }
    }

    // A key typed at the monitor prompt: Enter runs the line, Ctrl-C or
    // Escape closes the prompt, Backspace erases. A key that sends an
    // escape sequence (an arrow: ESC [ A) is read whole and never typed:
    // Up and Down walk through the commands run before, others do nothing.
    void editMonitorLine(char key) {
        if (escape_ != Escape::None) return continueEscape(key);
        std::string& line = *monitorLine_;
        switch (key) {
        case '\r':
        case '\n': {
            const std::string command = line;
            monitorLine_.reset();
            if (command.find_first_not_of(" \t") == std::string::npos) return redrawAfter("");
            if (history_.empty() || history_.back() != command) history_.push_back(command);
            if (history_.size() > kMonitorHistory) history_.erase(history_.begin());
            return redrawAfter(onTerminalLines(monitor_.execute(command).text));
        }
        case kInterruptKey: return closeMonitor();
        case kCancelKey:
            escape_ = Escape::Start;
            escapeAt_ = std::chrono::steady_clock::now();
            return;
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

    // ESC [ (parameters) final, ESC O final, or ESC and one more key (Alt).
    void continueEscape(char key) {
        const auto byte = static_cast<unsigned char>(key);
        switch (escape_) {
        case Escape::Start: escape_ = key == '[' ? Escape::Csi : key == 'O' ? Escape::Ss3 : Escape::None; return;
        case Escape::Csi:
            if (byte >= 0x20 && byte <= 0x3F) return;  // parameters and intermediates
            escape_ = Escape::None;
            if (byte >= 0x40 && byte <= 0x7E) cursorKey(key);
            return;
        case Escape::Ss3:
            escape_ = Escape::None;
            cursorKey(key);
            return;
        case Escape::None: return;
        }
    }

    void cursorKey(char final) {
        if (final != 'A' && final != 'B') return;
        if (final == 'A' && historyAt_ > 0)
            --historyAt_;
        else if (final == 'B' && historyAt_ < history_.size())
            ++historyAt_;
        else
            return;
        std::string& line = *monitorLine_;
        std::string erase;
        for (std::size_t i = 0; i < line.size(); ++i) erase += "\b \b";
        line = historyAt_ < history_.size() ? history_[historyAt_] : "";
        write(erase + line);
    }

    void openMonitor() {
        monitorLine_.emplace();
        historyAt_ = history_.size();
        write(std::string("\r\n") + kMonitorPrompt);
    }
    void closeMonitor() {
        escape_ = Escape::None;
        monitorLine_.reset();
        redrawAfter("");
    }

    // Shows `block` on lines of its own, then the console line being typed again.
    void redrawAfter(const std::string& block) {
        write("\r\n" + block);
        if (line_.port) return;                                               // the console line is elsewhere
        if (terminal_.receivedCount() < written_) written_ = lineStart_ = 0;  // the board was reset
        const std::size_t from = std::max(lineStart_, terminal_.receivedDropped());
        if (written_ > from) write(std::string(terminal_.receivedSince(from).substr(0, written_ - from)));
    }

    Board& board_;
    Terminal& terminal_;
    const ConsoleLine line_;
    Monitor& monitor_;
    KeyReader keys_;      // this terminal's
    KeyReader portKeys_;  // the console port's: no commands
    bool toldWhereConsoleIs_ = false;
    std::optional<std::string> monitorLine_;  // the monitor prompt's line while it is open
    enum class Escape : std::uint8_t { None, Start, Csi, Ss3 };
    Escape escape_ = Escape::None;  // how far an escape sequence at the prompt has come
    std::chrono::steady_clock::time_point escapeAt_;
    std::vector<std::string> history_;  // the prompt's command lines, oldest first
    std::size_t historyAt_ = 0;         // the one shown (history_.size(): the line being typed)
    bool quit_ = false;
    std::string held_;  // keys pressed before the firmware's first output
    std::size_t written_ = 0;
    std::size_t lineStart_ = 0;  // start of the console line on screen, to redraw it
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
