// The microcontroller's clocks as the SCU model sets them: MCLK, the core's
// clock, and PCLK, the peripherals'.
#pragma once
#include "core/sim_time.h"

namespace tavrel {

// MCLK and PCLK as the SCU model sets them. Periods in ticks.
class ClockTree {
public:
    Ticks mclkPeriod() const { return mclkPeriod_; }
    Ticks pclkPeriod() const { return pclkDouble_ ? mclkPeriod_ / 2 : mclkPeriod_; }
    double mclkHz() const { return double(kTicksPerSecond) / double(mclkPeriod_); }
    double pclkHz() const { return double(kTicksPerSecond) / double(pclkPeriod()); }
    // CLKCR fields: IDIV 0 counts as 1 with FDIV 0 (32 MHz), from board time `at` on.
    void setDividers(unsigned idiv, unsigned fdiv, Ticks at);
    // When MCLK last changed: a model that counts MCLK cycles and was not
    // brought up to that instant rebases its count there.
    Ticks mclkSince() const { return mclkSince_; }
    void setPclkDouble(bool doubled) { pclkDouble_ = doubled; }
    bool pclkDouble() const { return pclkDouble_; }

private:
    Ticks mclkPeriod_ = 512;  // 32 MHz until the SCU model says otherwise
    Ticks mclkSince_ = 0;
    bool pclkDouble_ = false;
};

}  // namespace tavrel
