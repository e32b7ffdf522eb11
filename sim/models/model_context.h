// What a microcontroller model is given to work with: the board's time,
// reports and exceptions (BoardView), the pads, the clocks, and the clock
// gate of its module.
#pragma once
#include <cstdint>

#include "core/board_view.h"
#include "core/clock_tree.h"

namespace tavrel {

class Pads;
class Scu;

struct ModelContext {
    BoardView& board;
    Pads& pads;
    ClockTree& clocks;
    const Scu* scu = nullptr;     // whose CGATSTAT0 gates the module's clock
    std::uint32_t clockGate = 0;  // the module's CGATSTAT0 bit; 0: never gated

    // False while the module's clock is gated.
    bool clockRunning() const;
};

}  // namespace tavrel
