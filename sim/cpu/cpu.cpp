// The core's state record and its set-up (the run loop follows).
#include "cpu/cpu.h"

#include <utility>

namespace tavrel::cpu {

// r[13] holds the stack pointer in use and otherSp the banked one, so they trade places only when
// the selection really changes. Other bits of value are dropped.
void State::setControl(std::uint8_t value) {
    const bool wasPsp = usesPsp();
    control = value & (kControlNpriv | kControlSpsel);
    if (usesPsp() != wasPsp) std::swap(r[13], otherSp);
}

std::uint32_t State::xpsr() const {
    return std::uint32_t{n} << 31 | std::uint32_t{z} << 30 | std::uint32_t{c} << 29 | std::uint32_t{v} << 28 |
           (thumb ? kXpsrThumb : 0) | ipsr;
}

void State::setXpsr(std::uint32_t value) {
    n = value >> 31 & 1;
    z = value >> 30 & 1;
    c = value >> 29 & 1;
    v = value >> 28 & 1;
    thumb = (value & kXpsrThumb) != 0;
    // Taken before ipsr changes, because the mode it encodes helps decide which stack pointer is
    // in use.
    const bool wasPsp = usesPsp();
    ipsr = value & 0x3F;
    if (usesPsp() != wasPsp) std::swap(r[13], otherSp);
}

}  // namespace tavrel::cpu
