// Value Change Dump (VCD) of the board's pins, for a waveform viewer such
// as GTKWave: the pins' levels over a window of board time, timescale 1 ns.
#pragma once
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "core/sim_time.h"
#include "models/pads.h"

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
void writeVcd(std::ostream& out, const Pads& pads, Ticks from, Ticks to, const std::vector<VcdPin>& pins = boardPins());

class VcdPinLevels;

// The same dump written as the board runs: the header and the levels at
// `from` at once, then writeUpTo() the changes up to an instant after which
// no change at or before it can still come, and finish() the rest up to the
// window's end. The bytes are those writeVcd() gives for the whole window.
class VcdWriter {
public:
    VcdWriter(std::ostream& out, const Pads& pads, Ticks from, const std::vector<VcdPin>& pins = boardPins());
    ~VcdWriter();
    void writeUpTo(Ticks t) { writeUpTo(t, false); }
    // Throws std::invalid_argument when `to` precedes what is written.
    void finish(Ticks to);
    Ticks writtenTo() const { return writtenTo_; }

private:
    struct Change {
        std::uint64_t ns;
        std::size_t pin;
        bool level;
    };
    void writeUpTo(Ticks t, bool last);

    std::ostream& out_;
    const Pads& pads_;
    const std::vector<VcdPin> pins_;
    Ticks writtenTo_;
    const std::uint64_t start_;
    std::vector<VcdPinLevels> levels_;
    std::vector<Change> ready_;
    std::vector<Edge> edges_;
    std::optional<std::uint64_t> lastWritten_;
};

// A waveform file written during the run from `from` on: the pads keep the
// pins' past only until it is in the file. A board reset starts the file
// again at time 0 (it holds the latest run). finish() throws
// std::runtime_error when the file could not be written.
class VcdFile {
public:
    VcdFile(Pads& pads, std::string path, Ticks from, std::vector<VcdPin> pins = boardPins());
    ~VcdFile();
    VcdFile(const VcdFile&) = delete;
    VcdFile& operator=(const VcdFile&) = delete;
    void finish(Ticks to);
    // Writes out what is final before `t` (the present instant) and flushes
    // the file, so that a copy of it taken now holds the waveforms up to
    // then, but for the levels of their last nanosecond.
    void flushBefore(Ticks t);
    const std::string& path() const { return path_; }

private:
    void start(Ticks from);

    Pads& pads_;
    const std::string path_;
    const std::vector<VcdPin> pins_;
    std::ofstream file_;
    std::unique_ptr<VcdWriter> writer_;
    std::size_t resets_ = 0;
    std::size_t reader_ = 0;
};

}  // namespace tavrel
