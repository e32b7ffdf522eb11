// --trace: the register accesses of the run as text lines (access_log.h),
// written out in chunks so that the trace in memory stays small.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>

namespace tavrel {
class Bus;
}

namespace tavrel::cli {

class TraceFile {
public:
    // Starts tracing accesses to addresses in [from, to) into `path`;
    // throws std::runtime_error when the file cannot be written.
    TraceFile(Bus& bus, const std::string& path, std::uint32_t from, std::uint32_t to);
    // Appends the accesses traced so far and drops them from memory.
    void flush();
    // flush() and checks that everything reached the file.
    bool finish();

private:
    Bus& bus_;
    std::ofstream file_;
};

}  // namespace tavrel::cli
