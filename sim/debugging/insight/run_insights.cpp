/*
 * Gathers what the observed boards counted into one set of totals for the run. An Observed
 * attaches an observer and a reset listener to its board; its finish() detaches both and adds the
 * board's results under the run's mutex. The two writers take the same mutex, so their output
 * holds finished boards only.
 */
#include "debugging/insight/run_insights.h"

namespace tavrel {

std::string collapsedStack(const CallStacks& stacks, const std::vector<FrameKey>& stack) {
    std::string out;
    for (const FrameKey& key : stack) out += (out.empty() ? "" : ";") + stacks.name(key);
    return out;
}

RunInsights::RunInsights(const ElfImage& image, Wanted wanted) : image_(image), wanted_(wanted), code_(image) {}

RunInsights::Observed::Observed(RunInsights& run, Board& board, const std::string& name) : run_(run), board_(board) {
    if (run.wanted_.profile || run.wanted_.trace) stacks_ = std::make_unique<CallStacks>(board, run.code_);
    // The trace takes its spans from the call stacks, so wanting a trace creates them even when no
    // profile is wanted.
    if (run.wanted_.trace) {
        trace_ = std::make_unique<BoardTrace>(*run.wanted_.trace, board, *stacks_, name);
        stacks_->setSpanSink(trace_.get());
    }
    board.setExecutionObserver(stacks_ ? static_cast<cpu::Observer*>(stacks_.get()) : &countOnly_);
    resetListener_ = board.addResetListener([this] {
        // Stacks first: spans they still hand to the trace belong before the reset, and
        // beforeReset() moves the offset their timestamps are built from.
        if (stacks_) stacks_->flush();
        if (trace_) trace_->beforeReset();
    });
}

RunInsights::Observed::~Observed() { finish(); }

void RunInsights::Observed::finish() {
    // The destructor calls this too; the flag keeps a board's counts from being added twice.
    if (finished_) return;
    finished_ = true;
    board_.removeResetListener(resetListener_);
    if (stacks_) stacks_->flush();
    if (trace_) trace_->finish();
    board_.setExecutionObserver(nullptr);
    std::lock_guard lock(run_.mutex_);
    if (run_.wanted_.coverage) run_.coverage_.add(board_);
    if (run_.wanted_.profile)
        for (const CallStacks::Charged& c : stacks_->charged())
            run_.profile_[collapsedStack(*stacks_, c.stack)] += c.cycles;
}

void RunInsights::writeLcov(std::ostream& out, const SourceLines& lines, const std::string& testName) const {
    std::lock_guard lock(mutex_);
    tavrel::writeLcov(out, image_, lines, coverage_, testName);
}

void RunInsights::writeProfile(std::ostream& out) const {
    std::lock_guard lock(mutex_);
    for (const auto& [stack, cycles] : profile_) out << stack << ' ' << cycles << '\n';
}

}  // namespace tavrel
