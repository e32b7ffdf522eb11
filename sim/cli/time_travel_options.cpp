/*
 * Adds the time-travel options to the CLI11 parser and states which of them may be combined. Each
 * option is tied to a field of TimeTravelOptions, and the pointers returned on adding are kept
 * where a rule at the end needs them. A forbidden combination is thus refused by the parser
 * itself, before a board exists.
 */
#include "cli/time_travel_options.h"

#include <CLI/CLI.hpp>

#include "cli/duration.h"
#include "cli/path_option.h"

namespace tavrel::cli {

namespace {

// The placeholder in the help depends on an exact match of the name, so renaming --save-on-fail or
// giving it an alias here would turn its DIR into FILE.
CLI::Option* addPath(CLI::App& app, const std::string& name, const std::string& description, std::string& out) {
    return addPathOption(app, name, description, out, name == "--save-on-fail" ? "DIR" : "FILE", "Time travel");
}

}  // namespace

// The pointers in `earlier` are used directly in the rules below, so each has to name an option
// already added. The result for --load-state is dropped because no rule restricts it.
void addTimeTravelOptions(CLI::App& app, TimeTravelOptions& options, const EarlierOptions& earlier) {
    addPath(app, "--load-state",
            "start from the board snapshot FILE (--save-state, monitor save, a save-state step) instead of from "
            "reset; with --scenario, every scenario starts from it",
            options.loadState);
    CLI::Option* save = addPath(app, "--save-state",
                                "at the end of the run, write the board's snapshot to FILE (CBOR; --load-state "
                                "starts from it)",
                                options.saveState);
    CLI::Option* saveOnFail = addPath(app, "--save-on-fail",
                                      "a scenario that fails writes the board's snapshot at its failing step to "
                                      "DIR/NAME.snapshot (NAME: the scenario file's name without .yaml)",
                                      options.saveOnFailDir);
    CLI::Option* stopAt =
        app.add_option_function<std::string>(
               "--stop-at",
               [&options](const std::string& text) {
                   // Runs during parsing, through a reference to options, which must still exist
                   // then. kLatestInstant is the upper limit for the time.
                   const ParsedDuration parsed = parseDuration(text, kLatestInstant, "a run may reach");
                   // A ValidationError makes CLI11 report the text as a usage error, and stopAt
                   // stays empty. Since it is optional, an instant of zero differs from no option.
                   if (!parsed.error.empty()) throw CLI::ValidationError("--stop-at: " + parsed.error);
                   options.stopAt = parsed.ticks;
               },
               "batch: end the run at board time TIME (e.g. 120.5ms; from reset, also after --load-state), not "
               "before: neither a quiet console nor untaken input ends it earlier")
            ->type_name("TIME")
            ->group("Time travel");
    CLI::Option* record = addPath(app, "--record",
                                  "write every input from outside the firmware (console bytes, monitor commands "
                                  "and the bridge injections they make) with its board time and instruction "
                                  "count to FILE (JSON lines; --replay runs it again)",
                                  options.record);
    CLI::Option* replay = addPath(app, "--replay",
                                  "run the session recorded in FILE (--record) again byte for byte, without "
                                  "its client: the console output to standard output",
                                  options.replay);
    CLI::Option* recordScenario =
        addPath(app, "--record-scenario",
                "write the session as a scenario to FILE.yaml: the console input, monitor commands and bridge "
                "faults at the board times they came, and a wait-serial for each line the firmware printed "
                "(--scenario runs it again)",
                options.recordScenario);
    // excludes works both ways in CLI11, so one call per pair is enough, whichever option comes
    // first on the command line.
    replay->excludes(record);
    replay->excludes(recordScenario);
    replay->excludes(stopAt);
    // A replay takes its input from the record, so whatever would bring in a live client is
    // refused.
    for (CLI::Option* live : {earlier.console, earlier.pty, earlier.web, earlier.control, earlier.gdb})
        replay->excludes(live);
    // These act on a single session, while --scenario may run many boards; --load-state and
    // --save-on-fail are left out because they work with scenarios.
    for (CLI::Option* timed : {record, recordScenario, replay, save, stopAt}) timed->excludes(earlier.scenario);
    // Holds in one direction only: --scenario is accepted without --save-on-fail.
    saveOnFail->needs(earlier.scenario);
    // --gdb is not in this list, so these rules let it go together with --stop-at.
    for (CLI::Option* interactive : {earlier.console, earlier.pty, earlier.web, earlier.control})
        stopAt->excludes(interactive);
}

}  // namespace tavrel::cli
