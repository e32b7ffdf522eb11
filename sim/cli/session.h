// The two ways of running a console session with the board.
#pragma once
#include <unistd.h>

#include <functional>

#include "cli/options.h"
#include "core/sim_time.h"
#include "debugging/gdb_server.h"

namespace tavrel {
class Board;
enum class StopReason;
}  // namespace tavrel

namespace tavrel::cli {

class Monitor;

// Serves the console while a debugger holds the board; while the debugger
// has the target running, board time is paced as the session paces it.
// Returns false once the user asked to end the run (Ctrl-A x, a stop
// signal; Ctrl-C too while the run waits for its first client).
using ConsolePoll = std::function<bool(GdbServer::Activity)>;

struct SessionHooks {
    // Called after every stretch of board time the session runs (e.g. to
    // write out the register trace so far).
    std::function<void()> afterRun;
    // True when afterRun has work that should not wait for the next stretch
    // (a trace filling memory).
    std::function<bool()> waiting;
    // A debugger that takes board time over while a client is attached.
    // Called before the run with `atStart` (unless told not to halt, the
    // target stands at reset until a client comes) and after every stretch
    // without it (a client that is connecting is served). Returns false
    // when the run ends there (the client killed the target, or the user
    // quit).
    std::function<bool(bool atStart, const ConsolePoll& console)> debugger;
};

class ConsolePort;

// Where the interactive console is.
struct ConsoleLine {
    ConsolePort* port = nullptr;  // the console's bytes there (every key passed on); nothing: this terminal
    bool commandTerminal = true;  // this terminal in raw mode, with the Ctrl-A commands
};

// While typed input waits, the firmware is judged to have stopped taking
// input once the console has been quiet this long (board time): well above
// the 10 ms in which it takes a character, and any settle time.
inline constexpr Ticks kInputNotTakenTimeout = millis(1000);

// Console input from standard input (read as the firmware takes it, board
// time standing while the typist waits for a byte), output to standard
// output byte for byte, board time as fast as it goes; ends when the input
// is used up and the console has been quiet for the settle time.
// Returns the exit status. A run the user ended (stop signal, gdb's kill)
// exits with kExitOk, or kExitFirmwareFault with the report when the
// firmware faulted or a register access was reported on the way.
int runBatch(Board& board, const Options& options, const SessionHooks& hooks);

// The console on `line`, board time paced to real time; Ctrl-A m runs a
// command of `monitor`. Returns the exit status.
int runInteractive(Board& board, const Options& options, const SessionHooks& hooks, const ConsoleLine& line,
                   Monitor& monitor);

// How a session's run ended, said on stderr; each returns the exit status.
// The run stopped by itself (a fault, a loud report): kExitFirmwareFault.
int reportAbnormalEnd(const Board& board, StopReason reason);
// The user ended the run (a stop signal, Ctrl-A x, gdb's kill): kExitOk,
// unless the firmware faulted or a register access was reported on the way.
int endedByUser(const Board& board);
// Typed bytes the firmware lost and console line errors, if any, on stderr.
void reportLineErrors(const Board& board);

}  // namespace tavrel::cli
