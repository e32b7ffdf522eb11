// Anything on the simulated board that lives in virtual time: peripheral
// models (on the bus) and the devices around the microcontroller.
#pragma once
#include <nlohmann/json_fwd.hpp>

#include "core/sim_time.h"

namespace tavrel {

// What a component's quiet time and next event are worked out from besides
// its own state, and what a register write to a model can change of that
// for the others (Components::written).
using Influences = unsigned;
namespace influence {
constexpr Influences kNone = 0;
constexpr Influences kClocks = 1u << 0;  // MCLK, PCLK and the SCU's clock gates
constexpr Influences kPins = 1u << 1;    // pad levels, modes and what drives them
constexpr Influences kAll = ~0u;
}  // namespace influence

class Component {
public:
    virtual ~Component() = default;
    // Brings the state up to virtual time t; t never decreases.
    virtual void advanceTo(Ticks t) { (void)t; }
    // Earliest future time at which the component must be advanced because
    // it changes something the CPU sees without polling (an exception).
    virtual Ticks nextEvent() const { return kNever; }
    // The earliest time at which advanceTo changes anything another
    // component, a pin or the core can see, as long as nothing accesses
    // the component or changes what it looks at (Components, components.h).
    // Before it an advance may be left out: what it would do, a later one
    // does the same; nor does such an advance change quietUntil or
    // nextEvent. The default, 0, has it advanced at every access.
    virtual Ticks quietUntil() const { return 0; }
    // What quietUntil and nextEvent depend on besides the component's own
    // state, and what a register write to it can change of that for the
    // others. The defaults (everything) are always safe.
    virtual Influences timesDependOn() const { return influence::kAll; }
    virtual Influences writesChange() const { return influence::kAll; }
    // Power-on state.
    virtual void reset() {}
    // True for a component that only watches the board (nothing the CPU or
    // a model reads depends on its state): it is brought up to date at the
    // end of every slice of a run, and by whoever reads it, rather than
    // before every register access.
    virtual bool watchesOnly() const { return false; }

    // The component's part of a board snapshot (snapshot.h), and back:
    // everything a later advanceTo, access or reader of it depends on, so
    // that a board loaded from the snapshot runs on exactly as the saved
    // one would. Settings the session makes (pacing, what to keep) are not
    // state. loadState throws on anything that cannot be this state
    // (snapshot_fields.h); the board it runs on was built the same way.
    virtual void saveState(nlohmann::json& out) const = 0;
    virtual void loadState(const nlohmann::json& in) = 0;
};

}  // namespace tavrel
