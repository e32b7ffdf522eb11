#include "tavrel_board.h"

#include "ports.h"

namespace tavrel {

std::unique_ptr<Board> makeTavrelBoard() {
    // The Board itself brings the core's system control space and the SCU.
    auto board = std::make_unique<Board>();
    // The microcontroller's peripherals.
    board->add<Ports>();
    return board;
}

}  // namespace tavrel
