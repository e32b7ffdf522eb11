// Interfaces between the microcontroller's peripheral models and the
// devices on the board around it.
#pragma once
#include <cstdint>

#include "core/sim_time.h"

namespace tavrel {

// A slave on one of USIC0 channel 1's SPI select lines. The channel model
// calls it only when the select line, the shift clock and the data lines
// reach the outside through their pins.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // The select line became active (a frame begins) or inactive (it ends) at t.
    virtual void frame(Ticks t, bool active) = 0;
    // One word of `bits` bits is shifted, starting at t. `fromMaster` is the
    // word as seen on the data-out line, first bit on the wire as the most
    // significant; the result is the device's word for the data-in line, in
    // the same sense.
    virtual std::uint16_t exchange(Ticks t, std::uint16_t fromMaster, unsigned bits) = 0;
};

}  // namespace tavrel
