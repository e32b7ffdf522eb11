// The debugging aids asked for on the command line: gdb clients served
// (--gdb: the first before the run starts, later ones whenever they
// connect), the register trace (--trace) and the pins' waveforms (--vcd).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/session.h"
#include "cli/trace_file.h"
#include "debugging/gdb_server.h"

namespace tavrel {
class Board;
class VcdFile;
}  // namespace tavrel

namespace tavrel::cli {

class DebugAids {
public:
    // Starts the trace and listens for gdb, whose `monitor` commands go to
    // `monitor`; throws SetupError.
    DebugAids(Board& board, const Options& options, Monitor& monitor);
    ~DebugAids();

    SessionHooks hooks();
    // The port the gdb server listens on (--gdb 0 picks a free one).
    const std::optional<std::uint16_t>& gdbPort() const { return gdbPort_; }
    // Told of every write gdb makes to the board (for --record). One or none.
    using WriteListener = std::function<void(const DebuggerWrite& write)>;
    void setWriteListener(WriteListener listener) { writeListener_ = std::move(listener); }
    // After the run: writes the rest of the trace and of the VCD file; reports
    // a failure on stderr and returns false.
    bool finish();

private:
    Board& board_;
    const Options& options_;
    std::unique_ptr<TraceFile> trace_;
    std::unique_ptr<GdbServer> gdb_;
    std::unique_ptr<VcdFile> vcd_;  // --vcd, written as the board runs
    ConsolePoll console_;           // while a gdb client is served
    std::optional<std::uint16_t> gdbPort_;
    WriteListener writeListener_;
};

}  // namespace tavrel::cli
