// Pin names as every input of the front end takes them (the monitor,
// scenario files, --vcd-signals), read by this one parser: a named pin of
// the board description in any case (DIS, pwm, Console_TX) or a port pin
// Pn.m (P or p, n 0 to 2, m 0 to 15, in decimal).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "board/board_description.h"
#include "debugging/vcd.h"

namespace tavrel::cli {

// The pin `name` names on `board`, with the name it is shown by: the
// board's name for a named pin ("pwm"), "Pn.m" for a port pin; none for
// anything else (a port or pin number out of range too).
std::optional<VcdPin> findNamedPin(const BoardDescription& board, std::string_view name);
std::optional<PinName> findPin(const BoardDescription& board, std::string_view name);

// The names findPin() takes, for messages.
std::string pinNamesHelp(const BoardDescription& board);

}  // namespace tavrel::cli
