// Record and replay: every input from outside the firmware (bytes typed at
// the console, the console input's bytes as the typist took them, monitor
// commands, bridge injections through them, gdb's register and memory
// writes) written with the board's time
// and instruction count where it came in, so that a run can be reproduced
// byte for byte without its client.
//
// The file is JSON lines: a header
//   {"format":"tavrel-input-record","version":1,"image":CHECKSUM}
// (CHECKSUM as snapshots carry it: the record replays only on that image),
// then one line per input, in the order they came:
//   {"t":TICKS,"i":INSTRUCTIONS,"kind":KIND,...}
// KIND "type" (bytes given to the console at once, "bytes" in hex),
// "source" (the console input started: its bytes follow as the firmware
// takes them), "source-byte" (one such byte, "bytes" in hex), "monitor"
// (the command line in "command"), "fault" (the control API injected the
// bridge fault named in "fault"), "register" (gdb set register "index"
// to "value"), "memory" (gdb wrote "bytes" in hex from "address"), and
// last "end" (where the run ended).
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/session.h"
#include "core/sim_time.h"

namespace tavrel {
class Board;
}

namespace tavrel::cli {

class DebugAids;
class Monitor;

inline constexpr unsigned kInputRecordVersion = 1;

// A record that cannot be replayed here; what() is one line saying why.
struct InputRecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RecordedInput {
    enum class Kind : std::uint8_t { Type, Source, SourceByte, Monitor, Fault, Register, Memory, End };
    Kind kind = Kind::End;
    Ticks time = 0;
    std::uint64_t instructions = 0;
    std::string text;          // the bytes, or the command line
    std::uint32_t target = 0;  // Register: its gdb number; Memory: the address
    std::uint32_t value = 0;   // Register
};

// --record: writes the inputs as the board takes them, the end at finish().
class InputRecorder {
public:
    // Writes to `path`, or to no file when it is empty (a follower alone
    // takes the inputs). Throws SetupError when the file cannot be written.
    InputRecorder(Board& board, Monitor& monitor, DebugAids& aids, const std::string& path);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;
    // Writes the end line; false, with the reason on stderr, when the file
    // could not be written.
    bool finish();
    // For the control API: records a bridge fault it injects.
    void bridgeFault(std::string_view name) { write(RecordedInput::Kind::Fault, name); }
    // Told of every input as it is recorded, at its instant (for
    // --record-scenario). One follower or none.
    using Follower = std::function<void(const RecordedInput&)>;
    void setFollower(Follower follower) { follower_ = std::move(follower); }

private:
    void write(RecordedInput::Kind kind, std::string_view text, std::uint32_t target = 0, std::uint32_t value = 0);

    Board& board_;
    Monitor& monitor_;
    DebugAids& aids_;
    std::string path_;
    std::ofstream out_;
    Follower follower_;
};

// Reads a record; throws InputRecordError: not a record, another version,
// another image, a damaged line, no end line (truncated).
std::vector<RecordedInput> loadInputRecord(const Board& board, const std::string& path);

// --replay: runs the board through the recorded inputs to the recorded
// end, the console output to standard output. Returns the exit status.
int runReplay(Board& board, const std::vector<RecordedInput>& inputs, const SessionHooks& hooks, Monitor& monitor);

}  // namespace tavrel::cli
