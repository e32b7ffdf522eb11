/*
 * Opens the wanted outputs when constructed, lets one collector watch the boards through
 * observe(), and writes the results in finish(). Coverage and profile are kept in the collector
 * until finish() formats them, while trace events go to their file through a callback.
 */
#include "cli/insight_files.h"

#include <sstream>

namespace tavrel::cli {

InsightFiles::InsightFiles(const InsightOptions& options, const ElfImage& image) {
    if (!options.coveragePath.empty()) {
        coverage_.emplace(options.coveragePath, "the coverage");
        try {
            lines_.emplace(image.path);
        } catch (const std::runtime_error& e) {
            throw SetupError(std::string("--coverage: ") + e.what());
        }
    }
    if (!options.profilePath.empty()) profile_.emplace(options.profilePath, "the profile");
    if (!options.traceEventsPath.empty()) {
        traceEvents_.emplace(options.traceEventsPath, "the trace events");
        // The callback captures this, which holds because the class can be neither copied nor
        // moved.
        trace_ = std::make_unique<TraceEventsFile>([this](std::string_view bytes) { traceEvents_->write(bytes); });
    }
    // any() tests the same three paths as above, so finish() may use insights_ wherever one of the
    // files is open.
    if (options.any())
        insights_ = std::make_unique<RunInsights>(
            image, RunInsights::Wanted{coverage_.has_value(), profile_.has_value(), trace_.get()});
}

InsightFiles::~InsightFiles() = default;

std::unique_ptr<RunInsights::Observed> InsightFiles::observe(Board& board, const std::string& name) {
    return insights_ ? insights_->observe(board, name) : nullptr;
}

bool InsightFiles::finish() {
    bool written = true;
    if (coverage_) {
        std::ostringstream text;
        insights_->writeLcov(text, *lines_, "tavrel");
        coverage_->write(text.str());
        // close() stands before && so that the file is closed even when an earlier one failed.
        written = coverage_->close() && written;
    }
    if (profile_) {
        std::ostringstream text;
        insights_->writeProfile(text);
        profile_->write(text.str());
        written = profile_->close() && written;
    }
    if (traceEvents_) {
        trace_->finish();
        written = traceEvents_->close() && written;
    }
    return written;
}

}  // namespace tavrel::cli
