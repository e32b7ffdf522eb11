// The run's coverage, profile and trace-event files (--coverage, --profile,
// --trace-events): opened before the run, the boards observed while they
// run, the files written at the end.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "cli/insight_options.h"
#include "cli/output_file.h"
#include "debugging/insight/run_insights.h"

namespace tavrel::cli {

class InsightFiles {
public:
    // Throws SetupError: a file that cannot be written, an image without
    // source lines for coverage.
    InsightFiles(const InsightOptions& options, const ElfImage& image);
    ~InsightFiles();

    // Observing `board` (a run called `name` in the trace) until the result is dropped;
    // nullptr when no file is wanted.
    std::unique_ptr<RunInsights::Observed> observe(Board& board, const std::string& name);
    // Writes the files; reports a failure on stderr and returns false.
    bool finish();

private:
    std::optional<OutputFile> coverage_;
    std::optional<OutputFile> profile_;
    std::optional<OutputFile> traceEvents_;
    std::optional<SourceLines> lines_;
    std::unique_ptr<TraceEventsFile> trace_;
    std::unique_ptr<RunInsights> insights_;
};

}  // namespace tavrel::cli
