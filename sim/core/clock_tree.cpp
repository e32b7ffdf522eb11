#include "core/clock_tree.h"

namespace tavrel {

void ClockTree::setDividers(unsigned idiv, unsigned fdiv) {
    mclkPeriod_ = idiv == 0 ? Ticks{512} : Ticks{2} * (256u * idiv + fdiv);
}

}  // namespace tavrel
