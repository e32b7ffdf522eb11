// The two ways of running a console session with the board.
#pragma once
#include <unistd.h>

#include <functional>

#include "options.h"
#include "sim_time.h"

namespace tavrel {
class Board;
}

namespace tavrel::cli {

class Monitor;

struct SessionHooks {
    // Called after every stretch of board time the session runs (e.g. to
    // write out the register trace so far).
    std::function<void()> afterRun;
    // Runs before the session proper while something else drives board
    // time (a debugger); the console is served by calling `serveConsole`
    // after each stretch. Returns false when the run ends there (status 0).
    std::function<bool(const std::function<void()>& serveConsole)> start;
};

// Where the interactive console is.
struct ConsoleLine {
    int input = STDIN_FILENO;
    int output = STDOUT_FILENO;
    bool isThisTerminal = true;  // raw mode and Ctrl-A commands; otherwise every key is passed on
};

// While typed input waits, the firmware is judged to have stopped taking
// input once the console has been quiet this long (board time): well above
// the 10 ms in which it takes a character, and any settle time.
inline constexpr Ticks kInputNotTakenTimeout = millis(1000);

// Console input from standard input (read to its end first), output to
// standard output byte for byte, board time as fast as it goes; ends when
// the input is used up and the console has been quiet for the settle time.
// Returns the exit status.
int runBatch(Board& board, const Options& options, const SessionHooks& hooks);

// The console on `line`, board time paced to real time; Ctrl-A m runs a
// command of `monitor`. Returns the exit status.
int runInteractive(Board& board, const Options& options, const SessionHooks& hooks, const ConsoleLine& line,
                   Monitor& monitor);

}  // namespace tavrel::cli
