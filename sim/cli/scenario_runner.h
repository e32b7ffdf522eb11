// Running scenarios: each file on a fresh board, its steps in board time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "cli/scenario.h"
#include "core/sim_time.h"

namespace tavrel {
class Board;
}

namespace tavrel::cli {

// A wait step notices its condition at most this much board time late.
inline constexpr Ticks kWaitSlice = micros(10);

struct ScenarioSettings {
    const BoardDescription* board = &tavrelBoard();  // what each scenario's fresh board is built from
    std::string image;
    std::optional<Ticks> timeout;  // board time a scenario may take at most (--timeout-ms)
    int timeoutExitCode = 0;       // the status of a timeout
    // The board's set-up from the command line, applied to every fresh board.
    std::optional<std::uint8_t> bridgeDiagnosis;
    std::optional<std::uint8_t> bridgeRevision;
    bool fullRate = false;
    bool fastForward = true;  // skip identical polling loop iterations (--no-fast-forward: off)
    // Observes each fresh board while its scenario runs (coverage, profiles;
    // from the scenario's thread): what it returns is dropped once the
    // scenario has ended, before the board goes.
    std::function<std::shared_ptr<void>(Board&, const std::string& name)> observe;
    std::string loadState;      // every scenario without a `from` starts from this snapshot (--load-state)
    std::string saveOnFailDir;  // a failing scenario saves its board there (--save-on-fail)
};

struct ScenarioResult {
    std::string file;
    std::string name;
    bool passed = true;
    int status = 0;                  // its exit status (options.h; a timeout's is ScenarioSettings::timeoutExitCode)
    std::string outcome = "passed";  // or "firmware fault", "expectation failed", "timeout", "simulator error"
    std::string summary;             // one line: what failed (empty when it passed)
    std::string report;              // file:line, the step, expected, actual, board time, last console lines
    std::string log;                 // what monitor steps printed
    std::string console;             // everything the firmware printed
    Ticks boardTime = 0;             // board time the scenario ran, resets included
    std::size_t stepsPassed = 0;
    std::size_t steps = 0;
};

// The result of a file that did not load: the loader's reasons, one a line.
ScenarioResult notLoaded(const std::string& file, const std::vector<std::string>& reasons);

// Runs one scenario on a fresh board. Never throws: a simulator error is a
// result with kExitSimulatorError.
ScenarioResult runScenario(const Scenario& scenario, const ScenarioSettings& settings);

// Runs every scenario, up to `jobs` at once, printing each result on
// standard output in the order given as soon as it and those before it are
// done. Returns the results in that order.
std::vector<ScenarioResult> runScenarios(const std::vector<Scenario>& scenarios, const ScenarioSettings& settings,
                                         unsigned jobs);

// The run's exit status: that of the first scenario that did not pass, or
// 0 when all passed.
int overallStatus(const std::vector<ScenarioResult>& results);

}  // namespace tavrel::cli
