// The Tavrel board as a whole: the QIR1100 core with its peripheral models
// and the devices around it, as tavrelBoard() describes them.
#pragma once
#include <memory>

#include "board/board.h"
#include "board/board_description.h"

namespace tavrel {

inline std::unique_ptr<Board> makeTavrelBoard() { return buildBoard(tavrelBoard()); }

}  // namespace tavrel
