// The Tavrel board as a whole: the QIR1100 core with its peripheral models
// and the devices around it (bridge driver chip on the SPI, DIS, DIR and
// PWM lines; the host terminal on the console lines).
#pragma once
#include <memory>

#include "board.h"

namespace tavrel {

std::unique_ptr<Board> makeTavrelBoard();

}  // namespace tavrel
