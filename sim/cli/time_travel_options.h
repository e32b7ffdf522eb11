// The command line of time travel: board snapshots to start from and to
// save, and the board time a batch run ends at.
#pragma once
#include <optional>
#include <string>

#include "core/sim_time.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tavrel::cli {

struct TimeTravelOptions {
    std::string loadState;        // start the run (or every scenario) from this snapshot instead of reset
    std::string saveState;        // at the end of the run, the board's snapshot
    std::string saveOnFailDir;    // a scenario that fails saves the board there, at its failing step
    std::optional<Ticks> stopAt;  // a batch run ends at this board time, not before
    std::string record;           // every input from outside, with its board time, to this file
    std::string replay;           // the run again from such a file, without its client
    std::string recordScenario;   // the session written as a scenario file (--scenario runs it)
};

// The options added before the time-travel options that these exclude or need.
struct EarlierOptions {
    CLI::Option* scenario;
    CLI::Option* console;
    CLI::Option* pty;
    CLI::Option* web;
    CLI::Option* control;
    CLI::Option* gdb;
};

// Adds the options to `app` (after the others: some exclude them).
void addTimeTravelOptions(CLI::App& app, TimeTravelOptions& options, const EarlierOptions& earlier);

}  // namespace tavrel::cli
