// Virtual time of the core: every executed instruction takes one MCLK
// period. now = anchorTime + (instruction index - anchorInstruction) x
// period; the anchor moves when the period changes or time skips (idle).
// Instructions of the block being executed count once it has run (retire);
// while an access is served, the index is that of the accessing instruction.
#pragma once
#include <cstdint>

#include "sim_time.h"

namespace tavrel {

class InstructionClock {
public:
    void reset(Ticks period) {
        retired_ = 0;
        inAccess_ = false;
        rebase(0, 0, period);
    }

    std::uint64_t retired() const { return retired_; }
    std::uint64_t index() const { return retired_ + (inAccess_ ? accessIndex_ : 0); }
    Ticks now() const { return anchorTime_ + (index() - anchorInstruction_) * period_; }
    Ticks period() const { return period_; }
    bool inAccess() const { return inAccess_; }

    // Instructions that have run.
    void retire(unsigned count) { retired_ += count; }
    // Instructions counted as run without being run (the iterations of a
    // polling loop that would all read the same); time moves on with them.
    void fastForward(std::uint64_t count) { retired_ += count; }
    // Time jumps to t with no instruction executed (an idle loop skipped).
    void skipTo(Ticks t) { rebase(t, retired_, period_); }
    // MCLK changed: instructions from now on take the new period.
    void setPeriod(Ticks period) {
        if (period != period_) rebase(now(), index(), period);
    }

    // Instruction `indexInBlock` of the current block is accessing the bus.
    void beginAccess(unsigned indexInBlock) {
        accessIndex_ = indexInBlock;
        inAccess_ = true;
    }
    void endAccess() { inAccess_ = false; }

    // Instructions needed from the current index to reach t (at least one).
    std::uint64_t instructionsUntil(Ticks t) const {
        const Ticks at = now();
        return t > at ? (t - at + period_ - 1) / period_ : 1;
    }
    // Index of the first instruction that starts at or after `target`.
    // It depends only on the anchor, so `cache` keeps the last answer and
    // the division is done again only when the target or the anchor moves.
    struct IndexCache {
        Ticks target = kNever;
        Ticks anchorTime = 0;
        std::uint64_t anchorInstruction = 0;
        Ticks period = 0;
        std::uint64_t index = 0;
    };
    std::uint64_t firstInstructionFrom(Ticks target, IndexCache& cache) const {
        if (target != cache.target || anchorTime_ != cache.anchorTime || anchorInstruction_ != cache.anchorInstruction ||
            period_ != cache.period) {
            cache = {target, anchorTime_, anchorInstruction_, period_,
                     anchorInstruction_ + (target > anchorTime_ ? (target - anchorTime_ + period_ - 1) / period_ : 0)};
        }
        return cache.index;
    }

private:
    void rebase(Ticks t, std::uint64_t index, Ticks period) {
        anchorTime_ = t;
        anchorInstruction_ = index;
        period_ = period;
    }

    std::uint64_t retired_ = 0;  // instructions before the current block
    bool inAccess_ = false;
    unsigned accessIndex_ = 0;
    Ticks anchorTime_ = 0;
    std::uint64_t anchorInstruction_ = 0;
    Ticks period_ = 512;
};

}  // namespace tavrel
