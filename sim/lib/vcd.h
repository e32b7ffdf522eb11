// Value Change Dump (VCD) of the board's pins, for a waveform viewer such
// as GTKWave: the pins' levels over a window of board time, timescale 1 ns.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pads.h"
#include "sim_time.h"

namespace tavrel {

struct VcdPin {
    std::string name;  // the signal's name in the dump (a VCD identifier: no spaces)
    PinName pin;
};

// Board time in the dump's unit: whole nanoseconds, rounded down.
std::uint64_t wholeNanoseconds(Ticks t);

// The board's named pins (tavrelBoard().pins), in the description's order.
const std::vector<VcdPin>& boardPins();

// Writes the pins' levels over [from, to] of board time. Times in the dump
// are wholeNanoseconds() of board time; when a pin changes
// more than once within one nanosecond, its level at the end of it is
// written. Throws std::invalid_argument when `to` precedes `from`.
void writeVcd(std::ostream& out, const Pads& pads, Ticks from, Ticks to,
              const std::vector<VcdPin>& pins = boardPins());
// Same, into a file; throws std::runtime_error when it cannot be written.
void writeVcdFile(const std::string& path, const Pads& pads, Ticks from, Ticks to,
                  const std::vector<VcdPin>& pins = boardPins());

}  // namespace tavrel
