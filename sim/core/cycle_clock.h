// Virtual time of the core: every processor cycle takes one MCLK period.
// now = anchorTime + (cycle - anchorCycle) x period; the anchor moves when
// MCLK changes. The cycle count is the core's (cpu::State::cycles): it
// holds every cycle spent since reset, the skipped iterations of an idle
// loop and the sleep of a WFI included, so time and cycles never part.
#pragma once
#include <cstdint>

#include "core/sim_time.h"
#include "core/snapshot_fields.h"

namespace tavrel {

class CycleClock {
public:
    void reset(Ticks period) {
        anchorTime_ = 0;
        anchorCycle_ = 0;
        period_ = period;
    }

    Ticks period() const { return period_; }
    Ticks timeAt(std::uint64_t cycle) const { return anchorTime_ + (cycle - anchorCycle_) * period_; }
    // The first cycle that starts at or after t (the anchor's for a t before it).
    std::uint64_t firstCycleFrom(Ticks t) const {
        return t > anchorTime_ ? anchorCycle_ + (t - anchorTime_ + period_ - 1) / period_ : anchorCycle_;
    }
    // MCLK changed: cycles from `cycle` on take the new period.
    void setPeriod(std::uint64_t cycle, Ticks period) {
        if (period == period_) return;
        anchorTime_ = timeAt(cycle);
        anchorCycle_ = cycle;
        period_ = period;
    }

    void saveState(nlohmann::json& out) const {
        out = {{"anchor_time", anchorTime_}, {"anchor_cycle", anchorCycle_}, {"period", period_}};
    }
    void loadState(const nlohmann::json& in) {
        anchorTime_ = in.at("anchor_time").get<Ticks>();
        anchorCycle_ = in.at("anchor_cycle").get<std::uint64_t>();
        period_ = in.at("period").get<Ticks>();
        snapshot::require(period_ > 0, "a zero MCLK period");
    }

private:
    Ticks anchorTime_ = 0;
    std::uint64_t anchorCycle_ = 0;
    Ticks period_ = 512;
};

}  // namespace tavrel
