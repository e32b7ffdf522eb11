// A JUnit XML report of a scenario run, as CI dashboards read them: one test
// case per scenario file, its time the board time it ran.
#pragma once
#include <ostream>
#include <vector>

#include "cli/scenario_runner.h"

namespace tavrel::cli {

void writeJunitReport(std::ostream& out, const std::vector<ScenarioResult>& results);

}  // namespace tavrel::cli
