// A register trace as text: one line per bus access with its time, the
// accessing instruction's first cycle and index, the instruction, read or
// write, the address, the register's name in its model and the value, e.g.
//   "   1234.567 us  cycle 39506      instr 20117      pc 0x10001234  W    0x48000040  USIC0.CH0_CCR       0x00000002"
// The time is board time in microseconds with three decimals, the same
// whole nanoseconds as the pins' dump (vcd.h) has; the cycle and the
// instruction count the cycles spent and the instructions executed before
// the accessing one, from reset;
// the kind is R or W, with the width for 8- and 16-bit accesses (R8, W16);
// the name is MODEL.REGISTER (a narrow access names the word it falls in),
// MODEL+0xOFFSET where the model has no register, and "-" where no model
// covers the address. Given the image's code locations, the accessing
// instruction is also named by function and offset ("pc 0x10001234
// uart_print+0x1a").
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "core/bus.h"

namespace tavrel {

class CodeLocations;

std::string formatAccess(const BusAccess& access, const Bus& bus, const CodeLocations* code = nullptr);
// The comment line naming the columns.
extern const char* const kAccessLogColumns;
// A header comment line, then one line per access.
void writeAccessLog(std::ostream& out, const std::vector<BusAccess>& trace, const Bus& bus);
// Same, into a file; throws std::runtime_error when it cannot be written.
void writeAccessLogFile(const std::string& path, const std::vector<BusAccess>& trace, const Bus& bus);

}  // namespace tavrel
