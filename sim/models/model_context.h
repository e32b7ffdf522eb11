// What a microcontroller model is given to work with: the board's time,
// reports and exceptions (BoardView), the pads, the clocks, and the clock
// gate of its module (for its register block).
#pragma once
#include <cstdint>

#include "core/board_view.h"
#include "core/clock_tree.h"
#include "core/peripheral.h"

namespace tavrel {

class Pads;

struct ModelContext {
    BoardView& board;
    Pads& pads;
    ClockTree& clocks;
    ClockGate gate = {};  // the module's CGATSTAT0 bit; none: never gated
};

}  // namespace tavrel
