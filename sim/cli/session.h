// The two ways of running a console session with the board.
#pragma once
#include "options.h"

namespace tavrel {
class Board;
}

namespace tavrel::cli {

// Console input from standard input (read to its end first), output to
// standard output byte for byte, board time as fast as it goes. Returns the
// exit status.
int runBatch(Board& board, const Options& options);

// The console in this terminal, board time paced to real time. Returns the
// exit status.
int runInteractive(Board& board, const Options& options);

}  // namespace tavrel::cli
