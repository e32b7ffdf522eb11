#include "tavrel_board.h"

#include "bridge_chip.h"
#include "ccu4.h"
#include "ports.h"
#include "terminal.h"
#include "usic.h"

namespace tavrel {

std::unique_ptr<Board> makeTavrelBoard() {
    // The Board itself brings the core's system control space and the SCU.
    auto board = std::make_unique<Board>();
    // The microcontroller's peripherals.
    board->add<Ports>();
    board->add<Usic>();
    board->add<Ccu4>();
    // The devices around it: the bridge driver chip on SPI select line 0 and
    // the DIS, DIR and PWM lines; the host terminal on the console lines.
    board->get<Usic>().attachSpiDevice(0, board->add<BridgeChip>());
    board->add<Terminal>();
    return board;
}

}  // namespace tavrel
