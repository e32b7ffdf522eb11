/*
 * Registers the options for the insight files and for scenario sharing, and picks the files that
 * belong to one shard. The parser fills an InsightOptions as it reads the command line; the shard
 * stored there is checked on the way in, and shardFiles() relies on that check.
 */
#include "cli/insight_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "board/board_description.h"
#include "cli/path_option.h"

namespace tavrel::cli {

namespace {

CLI::Option* addPath(CLI::App& app, const std::string& name, const std::string& description, std::string& out) {
    return addPathOption(app, name, description, out, "FILE", "Outputs");
}

// The pins the trace has counters for, by the board's names: "DIS, DIR and PWM".
std::string tracedPinNames(const BoardDescription& board) {
    // A copy, so that the PWM pin can be put after the control lines for the help text.
    std::vector<NamedPin> pins = board.controlLines();
    pins.push_back(board.pwmPin());
    std::string names;
    for (std::size_t i = 0; i < pins.size(); ++i)
        names += (i == 0 ? "" : i + 1 == pins.size() ? " and " : ", ") + upperCaseName(pins[i]);
    return names;
}

}  // namespace

void addInsightOptions(CLI::App& app, InsightOptions& options, CLI::Option* scenario) {
    addPath(app, "--coverage",
            "on exit, write the firmware's coverage to FILE as an LCOV tracefile (lines, functions, branch "
            "outcomes; every scenario run adds to it); lcov --add-tracefile merges such files, genhtml renders them",
            options.coveragePath);
    addPath(app, "--profile",
            "on exit, write where the firmware spent its cycles to FILE as collapsed stacks ('frame;frame cycles' "
            "lines, for flamegraph.pl or speedscope), exceptions as frames such as [SysTick]",
            options.profilePath);
    addPath(app, "--trace-events",
            "write a Chrome trace-event JSON file for the Perfetto UI: function and exception spans with their "
            "cycles, console bytes, SPI transfers, and as counters the board's control lines and PWM pin (" +
                tracedPinNames(tavrelBoard()) + "); one process per scenario",
            options.traceEventsPath);
    app.add_option_function<std::string>(
           "--shard",
           [&options](const std::string& text) {
               unsigned index = 0, count = 0;
               char end = 0;
               // The trailing %c catches leftovers: "2/5" converts two values and passes, "2/5x"
               // converts three and is refused. The count must not be zero, as it is the step of
               // the loop in shardFiles().
               if (std::sscanf(text.c_str(), "%u/%u%c", &index, &count, &end) != 2 || count == 0 || index == 0 ||
                   index > count)
                   throw CLI::ValidationError("--shard: '" + text + "' is not K/N with 1 <= K <= N");
               options.shard = InsightOptions::Shard{index, count};
           },
           "run only the K-th of N shares of the scenario files (every N-th file from the K-th, in the order "
           "given), for one CI job per share; their JUnit and LCOV files merge with the usual tools")
        ->type_name("K/N")
        ->group("Scenarios and checks")
        ->needs(scenario);
}

std::vector<std::string> shardFiles(const std::vector<std::string>& files,
                                    const std::optional<InsightOptions::Shard>& shard) {
    // Without --shard the whole list is run.
    if (!shard) return files;
    std::vector<std::string> share;
    // The index counts from 1, the vector from 0. With 2/3 and eight files this takes positions 1,
    // 4 and 7. A shard whose index is above the number of files gets an empty list.
    for (std::size_t i = shard->index - 1; i < files.size(); i += shard->count) share.push_back(files[i]);
    return share;
}

}  // namespace tavrel::cli
