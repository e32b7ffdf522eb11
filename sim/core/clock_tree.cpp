/*
 * Works out the MCLK period in ticks from the divider fields, noting when it changes.
 */
#include "core/clock_tree.h"

namespace tavrel {

void ClockTree::setDividers(unsigned idiv, unsigned fdiv, Ticks at) {
    const Ticks period = idiv == 0 ? Ticks{512} : Ticks{2} * (256u * idiv + fdiv);
    if (period == mclkPeriod_) return;
    mclkPeriod_ = period;
    mclkSince_ = at;
}

}  // namespace tavrel
