// Keeps the pins' past bounded on long runs: at the end of a slice, now and
// then, the pads drop what every reader of the past is beyond.
#pragma once
#include "board/board.h"
#include "core/component.h"
#include "core/snapshot_fields.h"

namespace tavrel {

class PinHistory : public Component {
public:
    // Board time between two rounds: long enough that asking the readers
    // costs nothing measurable, short enough that a console session or a
    // stream of SPI words leaves little behind.
    static constexpr Ticks kEvery = millis(50);

    explicit PinHistory(Board& board) : board_(board) {}

    // Rounds fall on a fixed grid of board time, not where a run's
    // stretches happen to end, so that the state is the same however the
    // run was cut (a replay cuts it elsewhere than the session did).
    void advanceTo(Ticks t) override {
        if (t < last_ + kEvery) return;
        last_ = t - t % kEvery;
        board_.pads().forgetPast(last_);
    }
    void reset() override { last_ = 0; }
    void saveState(nlohmann::json& out) const override { out["last"] = last_; }
    void loadState(const nlohmann::json& in) override { last_ = in.at("last").get<Ticks>(); }
    bool watchesOnly() const override { return true; }

private:
    Board& board_;
    Ticks last_ = 0;
};

}  // namespace tavrel
