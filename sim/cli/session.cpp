#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "board.h"
#include "board_state.h"
#include "raw_console.h"
#include "terminal.h"

namespace tavrel::cli {

namespace {

constexpr Ticks kBatchSlice = millis(1);
constexpr int kPollMilliseconds = 2;
constexpr char kEscapeKey = 0x01;  // Ctrl-A
constexpr char kDeleteKey = 127;
constexpr char kBackspace = 8;

void writeAll(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, count);
        if (n <= 0) return;  // output gone: nothing sensible left to do with it
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}
void writeAll(const std::string& text) { writeAll(text.data(), text.size()); }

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

void reportLineErrors(const Terminal& terminal) {
    if (terminal.errors().empty()) return;
    const Terminal::LineError& first = terminal.errors().front();
    std::fprintf(stderr, "tavrel-sim: %zu console line errors; first at %.6f s: %s error, %s\n",
                 terminal.errors().size(), toSeconds(first.time), toString(first.kind), first.detail.c_str());
}

// Copies the console output received since `written` to standard output.
void forwardOutput(const Terminal& terminal, std::size_t& written) {
    const std::string& text = terminal.received();
    if (text.size() == written) return;
    writeAll(text.data() + written, text.size() - written);
    written = text.size();
}

// What a key pressed in the interactive console asks for.
struct KeyAction {
    enum class Kind { None, Send, Quit, ShowState, ShowHelp } kind = Kind::None;
    char byte = 0;
};

struct KeyReader {
    bool rawDel = false;
    bool escaped = false;  // Ctrl-A seen, the next key is a command

    KeyAction read(char key) {
        if (escaped) {
            escaped = false;
            switch (key) {
            case 'x': case 'X': return {KeyAction::Kind::Quit};
            case 's': case 'S': return {KeyAction::Kind::ShowState};
            case 'h': case 'H': case '?': return {KeyAction::Kind::ShowHelp};
            case kEscapeKey: return {KeyAction::Kind::Send, kEscapeKey};
            default: return {};
            }
        }
        if (key == kEscapeKey) {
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
    "Ctrl-A h  this help\r\n"
    "Ctrl-A Ctrl-A  send Ctrl-A\r\n";

}  // namespace

int runBatch(Board& board, const Options& options) {
    Terminal& terminal = board.get<Terminal>();
    const std::string input = readAll(stdin);
    const Ticks settle = millis(options.settleMs);
    // Bytes typed before the firmware has set up its console would be lost
    // on a line nobody listens to yet: start with its first output.
    bool typing = input.empty();
    std::size_t written = 0;
    for (;;) {
        const RunResult run = board.runFor(kBatchSlice);
        terminal.advanceTo(board.now());
        forwardOutput(terminal, written);
        if (run.reason != StopReason::Deadline) return reportAbnormalEnd(board, run.reason);
        if (!typing && !terminal.received().empty()) {
            terminal.type(input);
            typing = true;
        }
        if (board.now() < terminal.lastActivity() + settle) continue;
        reportLineErrors(terminal);
        if (typing && !terminal.inputPending()) return kExitOk;
        std::fprintf(stderr, "tavrel-sim: the firmware took %zu of %zu input bytes, then the console stayed quiet\n",
                     terminal.bytesTaken(), input.size());
        return kExitInputNotTaken;
    }
}

namespace {

// The interactive loop proper; returns how the run ended (nothing: the user
// quit) with the raw console still active.
std::optional<StopReason> interact(Board& board, const Options& options) {
    Terminal& terminal = board.get<Terminal>();
    writeAll("tavrel-sim: Ctrl-A h for help, Ctrl-A x to quit\r\n");

    KeyReader keys{options.rawDel};
    std::string held;           // keys pressed before the firmware's first output
    std::size_t written = 0;
    std::size_t lineStart = 0;  // start of the console line on screen, to redraw it
    const auto start = std::chrono::steady_clock::now();

    auto redrawAfter = [&](const std::string& block) {
        writeAll("\r\n" + block);
        writeAll(terminal.received().substr(lineStart, written - lineStart));
    };

    for (;;) {
        if (RawConsole::stopRequested()) return std::nullopt;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, kPollMilliseconds) > 0) {
            if (input.revents & (POLLHUP | POLLERR)) return std::nullopt;
            char bytes[256];
            const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
            for (ssize_t i = 0; i < n; ++i) {
                const KeyAction action = keys.read(bytes[i]);
                switch (action.kind) {
                case KeyAction::Kind::None: break;
                case KeyAction::Kind::Send: held += action.byte; break;
                case KeyAction::Kind::Quit: return std::nullopt;
                case KeyAction::Kind::ShowState: redrawAfter(stateSummary(captureState(board))); break;
                case KeyAction::Kind::ShowHelp: redrawAfter(kInteractiveHelp); break;
                }
            }
        }
        if (!held.empty() && !terminal.received().empty()) {
            terminal.type(held);
            held.clear();
        }

        // Board time follows real time: 16384 ticks per microsecond, so
        // nanoseconds x 16384 / 1000.
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start);
        const Ticks target = static_cast<Ticks>(elapsed.count()) * (kTicksPerMicro) / 1000;
        std::optional<StopReason> ended;
        if (target > board.now()) {
            const RunResult run = board.runUntil(target);
            if (run.reason != StopReason::Deadline) ended = run.reason;
        }
        terminal.advanceTo(board.now());
        forwardOutput(terminal, written);
        if (ended) {
            writeAll("\r\n");
            return ended;
        }
        if (const auto lineEnd = terminal.received().rfind('\n'); lineEnd != std::string::npos && lineEnd >= lineStart)
            lineStart = lineEnd + 1;
    }
}

}  // namespace

int runInteractive(Board& board, const Options& options) {
    std::optional<StopReason> ended;
    {
        RawConsole console;
        ended = interact(board, options);
    }
    reportLineErrors(board.get<Terminal>());
    return ended ? reportAbnormalEnd(board, *ended) : kExitOk;
}

}  // namespace tavrel::cli
