// The command line's coverage, profile and trace-event outputs, and the
// share of the scenario files a CI job runs (--shard).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tavrel::cli {

struct InsightOptions {
    std::string coveragePath;     // LCOV tracefile of the firmware image
    std::string profilePath;      // collapsed stacks, weighted in cycles
    std::string traceEventsPath;  // Chrome trace-event JSON
    struct Shard {
        unsigned index = 1;  // K of K/N, from 1
        unsigned count = 1;  // N
    };
    std::optional<Shard> shard;

    bool any() const { return !coveragePath.empty() || !profilePath.empty() || !traceEventsPath.empty(); }
};

// Adds --coverage, --profile, --trace-events and --shard (which needs `scenario`, the --scenario option).
void addInsightOptions(CLI::App& app, InsightOptions& options, CLI::Option* scenario);

// The scenario files of the shard: the K-th of every N, in the order given
// (the files spread evenly and every file is in exactly one shard).
std::vector<std::string> shardFiles(const std::vector<std::string>& files,
                                    const std::optional<InsightOptions::Shard>& shard);

}  // namespace tavrel::cli
