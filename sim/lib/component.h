// Anything on the simulated board that lives in virtual time: peripheral
// models (on the bus) and the devices around the microcontroller.
#pragma once
#include "sim_time.h"

namespace tavrel {

class Component {
public:
    virtual ~Component() = default;
    // Brings the state up to virtual time t; t never decreases.
    virtual void advanceTo(Ticks t) { (void)t; }
    // Earliest future time at which the component must be advanced because
    // it changes something the CPU sees without polling (an exception).
    virtual Ticks nextEvent() const { return kNever; }
    // Power-on state.
    virtual void reset() {}
};

}  // namespace tavrel
