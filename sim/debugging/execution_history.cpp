#include "debugging/execution_history.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "board/terminal.h"

namespace tavrel {

namespace {

// Checkpoints made by spacing: taking them is what history costs a run, and
// a re-run of a segment is cheap next to that.
constexpr std::size_t kMaxSpaced = 256;
// Below this many instructions to go, a re-run steps; above, it runs.
constexpr std::uint64_t kStepBelow = 64;
// A re-run's time limit for what stepping needs: a WFI sleeping this long
// without an event is where the original run waited too.
constexpr Ticks kStepTimeout = millis(3'600'000);

}  // namespace

ExecutionHistory::ExecutionHistory(Board& board, std::size_t budgetBytes) : board_(board), budget_(budgetBytes) {
    for (const auto& component : board.components())
        if (auto* terminal = dynamic_cast<Terminal*>(component.get())) terminal_ = terminal;
    if (terminal_) typedSeen_ = terminal_->bytesTyped();
    add(take(true));
}

ExecutionHistory::Checkpoint ExecutionHistory::take(bool input) const {
    nlohmann::json state;
    board_.saveState(state);
    return Checkpoint{position(), nlohmann::json::to_cbor(state), terminal_ ? terminal_->sourceBytesGiven() : 0, input};
}

void ExecutionHistory::add(Checkpoint checkpoint) {
    // A later input at the same position replaces what was kept there.
    if (!checkpoints_.empty() && checkpoints_.back().position == checkpoint.position) {
        checkpoint.input = checkpoint.input || checkpoints_.back().input;
        bytes_ -= checkpoints_.back().state.size();
        checkpoints_.pop_back();
    }
    bytes_ += checkpoint.state.size();
    checkpoints_.push_back(std::move(checkpoint));
    const auto spaced = std::ranges::count_if(checkpoints_, [](const Checkpoint& c) { return !c.input; });
    if (bytes_ > budget_ || std::size_t(spaced) > kMaxSpaced) thin();
}

// Every other checkpoint made by spacing goes (the first and the latest
// stay), and the spacing doubles; if inputs' checkpoints alone are over the
// budget, the oldest go: history begins later.
void ExecutionHistory::thin() {
    std::vector<Checkpoint> kept;
    bool drop = false;
    for (std::size_t i = 0; i < checkpoints_.size(); ++i) {
        Checkpoint& c = checkpoints_[i];
        const bool keep = i == 0 || i + 1 == checkpoints_.size() || c.input || !(drop = !drop);
        if (keep) kept.push_back(std::move(c));
    }
    checkpoints_ = std::move(kept);
    spacing_ *= 2;
    auto total = [&] {
        std::size_t sum = 0;
        for (const Checkpoint& c : checkpoints_) sum += c.state.size();
        return sum;
    };
    bytes_ = total();
    while (bytes_ > budget_ && checkpoints_.size() > 1) {
        bytes_ -= checkpoints_.front().state.size();
        checkpoints_.erase(checkpoints_.begin());
    }
}

void ExecutionHistory::recorded() {
    if (inPast()) return;
    if (board_.instructions() >= checkpoints_.back().position.instructions + spacing_) add(take(false));
}

void ExecutionHistory::inputApplied() {
    if (!inPast()) add(take(true));
}

void ExecutionHistory::frontEndRan() {
    if (!terminal_ || terminal_->bytesTyped() == typedSeen_) return;
    typedSeen_ = terminal_->bytesTyped();
    inputApplied();
}

void ExecutionHistory::load(const Checkpoint& checkpoint) {
    board_.loadState(nlohmann::json::from_cbor(checkpoint.state));
    if (terminal_) terminal_->rewindSource(checkpoint.sourceGiven);
}

void ExecutionHistory::leavePresent() {
    if (inPast()) return;
    present_ = take(true);
    add(*present_);
    board_.bus().suspendTrace(true);
}

void ExecutionHistory::returnToPresent() {
    if (!inPast()) return;
    load(*present_);
    present_.reset();
    board_.bus().suspendTrace(false);
}

std::size_t ExecutionHistory::checkpointAtOrBefore(Position target) const {
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), target,
                                        [](Position t, const Checkpoint& c) { return t < c.position; });
    return after == checkpoints_.begin() ? 0 : static_cast<std::size_t>(after - checkpoints_.begin()) - 1;
}

// Every instruction takes at least one cycle, so a run of fewer cycles than
// instructions to go cannot pass the target; the last few are stepped.
std::optional<RunResult> ExecutionHistory::runTo(std::uint64_t instructions, bool stopAtHits) {
    while (board_.instructions() < instructions) {
        const std::uint64_t togo = instructions - board_.instructions();
        const std::uint64_t before = board_.instructions();
        RunResult result;
        if (togo > kStepBelow) {
            const Ticks period = board_.clocks().mclkPeriod();
            result = board_.runUntil(board_.now() + (togo - 1) * period, {}, kNever);
            if (result.reason == StopReason::Deadline && board_.instructions() == before)
                result = board_.step(kStepTimeout);
        } else {
            result = board_.step(kStepTimeout);
        }
        switch (result.reason) {
        case StopReason::Deadline: break;
        case StopReason::Watchpoint:
            // The accessing instruction is the segment's, up to its last one.
            if (stopAtHits) return result;
            break;
        case StopReason::Address:
            // A step ends with Address too: a hit only if a breakpoint is where
            // it stopped. One at the target is the next segment's first.
            if (stopAtHits && board_.instructions() < instructions &&
                std::ranges::find(board_.breakpoints(), board_.reg(15)) != board_.breakpoints().end())
                return result;
            break;
        default: return result;  // a fault or report: where the run stopped then too
        }
    }
    return std::nullopt;
}

ExecutionHistory::Move ExecutionHistory::landAt(const Landing& landing) {
    load(checkpoints_[checkpointAtOrBefore({landing.instructions, ~std::uint64_t{0}})]);
    if (auto stop = runTo(landing.instructions, false)) return {Outcome::Stopped, *stop, std::nullopt};
    if (landing.pc && board_.reg(15) != *landing.pc) board_.runToAddress(*landing.pc, kStepTimeout);
    return {Outcome::Stopped, landing.result, landing.watch};
}

ExecutionHistory::Move ExecutionHistory::stepBack() {
    const Position now = position();
    leavePresent();
    const Checkpoint& first = checkpoints_.front();
    if (now <= first.position || now.instructions == 0 || now.instructions - 1 < first.position.instructions) {
        load(first);
        return {Outcome::HistoryStart, {StopReason::Address, board_.now()}, std::nullopt};
    }
    return landAt({now.instructions - 1, std::nullopt, {StopReason::Address, 0}, std::nullopt});
}

ExecutionHistory::Move ExecutionHistory::continueBack() {
    const Position now = position();
    leavePresent();
    for (std::size_t j = checkpointAtOrBefore(now) + 1; j-- > 0;) {
        if (checkpoints_[j].position >= now) continue;
        const Position end = j + 1 < checkpoints_.size() ? std::min(now, checkpoints_[j + 1].position) : now;
        load(checkpoints_[j]);
        std::optional<Landing> last;
        const auto& breakpoints = board_.breakpoints();
        if (std::ranges::find(breakpoints, board_.reg(15)) != breakpoints.end())
            last = Landing{board_.instructions(), board_.reg(15), {StopReason::Address, board_.now()}, std::nullopt};
        while (auto stop = runTo(end.instructions, true)) {
            if (stop->reason == StopReason::Watchpoint) {
                // Right after the instruction that made the access, where a
                // forward run stops too; gdb steps back over it itself.
                last = Landing{board_.instructions(), std::nullopt, *stop, board_.watchpointHit()};
            } else if (stop->reason == StopReason::Address) {
                if (position() < now) last = Landing{board_.instructions(), board_.reg(15), *stop, std::nullopt};
            } else {
                break;
            }
        }
        if (last) {
            Move move = landAt(*last);
            move.result.time = board_.now();
            return move;
        }
    }
    load(checkpoints_.front());
    return {Outcome::HistoryStart, {StopReason::Address, board_.now()}, std::nullopt};
}

ExecutionHistory::Move ExecutionHistory::stepForward() {
    const Position target{position().instructions + 1, 0};
    // Checkpoints up to the target are loaded as they are reached: an input was applied there.
    for (std::size_t next = checkpointAtOrBefore(position()) + 1;
         next < checkpoints_.size() && checkpoints_[next].position.instructions < target.instructions; ++next) {
        if (auto stop = runTo(checkpoints_[next].position.instructions, false))
            return {Outcome::Stopped, *stop, std::nullopt};
        load(checkpoints_[next]);
    }
    RunResult result = board_.step(kStepTimeout);
    std::optional<WatchHit> watch = board_.watchpointHit();
    if (present_ && position() >= present_->position) returnToPresent();
    return {Outcome::Stopped, result, watch};
}

ExecutionHistory::Move ExecutionHistory::continueForward(bool& reachedPresent) {
    reachedPresent = false;
    const auto& breakpoints = board_.breakpoints();
    bool first = true;
    for (std::size_t next = checkpointAtOrBefore(position()) + 1; next < checkpoints_.size(); ++next) {
        // A breakpoint where the run starts is passed, as a forward run does.
        if (!first && std::ranges::find(breakpoints, board_.reg(15)) != breakpoints.end())
            return {Outcome::Stopped, {StopReason::Address, board_.now()}, std::nullopt};
        first = false;
        if (auto stop = runTo(checkpoints_[next].position.instructions, true))
            return {Outcome::Stopped, *stop, board_.watchpointHit()};
        load(checkpoints_[next]);
    }
    returnToPresent();
    // A breakpoint at the present is a hit: a live run would pass it.
    if (std::ranges::find(breakpoints, board_.reg(15)) != breakpoints.end())
        return {Outcome::Stopped, {StopReason::Address, board_.now()}, std::nullopt};
    reachedPresent = true;
    return {Outcome::Stopped, {StopReason::Deadline, board_.now()}, std::nullopt};
}

}  // namespace tavrel
