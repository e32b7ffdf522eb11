// Board time paced to real time, for the sessions a person watches.
#pragma once
#include <chrono>

#include "core/sim_time.h"

namespace tavrel::cli {

// A run may go as far as the real time passed since the anchor allows,
// times the speed (1: real time, 10: ten times as fast). When board time has
// fallen behind by more than kMaxLag of real time (it stood in a debugger,
// the host was busy), or went back (a monitor reset put it back to 0), the
// anchor moves to now rather than let board time race to catch up.
class RealTimePacer {
public:
    explicit RealTimePacer(Ticks boardNow, unsigned speed = 1) : speed_(speed) { anchor(boardNow); }

    // The board time a run may reach now.
    Ticks allowed(Ticks boardNow) {
        // 16384 ticks per microsecond: nanoseconds x 16384 / 1000.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realStart_);
        const Ticks target = boardStart_ + static_cast<Ticks>(elapsed.count()) * kTicksPerMicro / 1000 * speed_;
        if (target > boardNow + kMaxLag * speed_ || boardNow < boardStart_) {
            anchor(boardNow);
            return boardNow;
        }
        return target;
    }

    // From now on at `speed` times real time, counted from `boardNow`
    // (also after a pause, so that the time paused is not caught up).
    void restart(Ticks boardNow, unsigned speed) {
        speed_ = speed;
        anchor(boardNow);
    }

private:
    static constexpr Ticks kMaxLag = millis(50);

    void anchor(Ticks boardNow) {
        realStart_ = std::chrono::steady_clock::now();
        boardStart_ = boardNow;
    }

    unsigned speed_;
    std::chrono::steady_clock::time_point realStart_;
    Ticks boardStart_ = 0;
};

}  // namespace tavrel::cli
