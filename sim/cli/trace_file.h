// --trace: the register accesses of the run as text lines (access_log.h),
// each naming the accessing function, written out in chunks so that the
// trace in memory stays small. A run of identical reads (a poll of one
// register by one instruction, answering the same) is one line with its
// count and the time of its last read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/code_locations.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "core/bus.h"

namespace tavrel::cli {

class TraceFile {
public:
    // Starts tracing into `path`; throws SetupError when the file cannot be
    // written or the selection names a model the board does not have.
    TraceFile(Bus& bus, const ElfImage& image, const std::string& path, TraceSelection selection);
    // Appends the accesses traced so far and drops them from memory.
    void flush();
    // True once enough accesses wait in memory to be worth a flush.
    bool waiting() const { return bus_.trace().size() >= kFlushAt; }
    // flush() and closes the file; reports a failure on stderr and returns false.
    bool finish();

private:
    static constexpr std::size_t kFlushAt = 4096;
    bool selected(const BusAccess& access) const;
    void writeRun();

    Bus& bus_;
    CodeLocations code_;
    OutputFile file_;
    TraceSelection selection_;
    std::optional<BusAccess> run_;  // the latest access, and how often it repeated
    std::uint64_t repeats_ = 0;
    Ticks runEnd_ = 0;
};

}  // namespace tavrel::cli
