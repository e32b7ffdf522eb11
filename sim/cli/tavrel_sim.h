// tavrel-sim: runs a Tavrel firmware image on the simulated board with the
// console in this terminal (interactive) or on standard input and output
// (batch), or runs scenario files. See usageText() in options.cpp.
#pragma once
#include "cli/options.h"

namespace tavrel::cli {

// The program as a whole: its options read, then scenarios or a session;
// returns the exit status (options.h).
int tavrelSim(int argc, char** argv);

// --scenario: every file is loaded before any runs, so that a bad one
// stops the run before anything half-runs. Results go to standard output,
// the reasons of files refused to standard error.
int runScenarioFiles(const Options& options);

}  // namespace tavrel::cli
