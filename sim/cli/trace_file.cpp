#include "trace_file.h"

#include <stdexcept>

#include "access_log.h"
#include "bus.h"

namespace tavrel::cli {

TraceFile::TraceFile(Bus& bus, const std::string& path, std::uint32_t from, std::uint32_t to)
    : bus_(bus), file_(path) {
    writeAccessLog(file_, {}, bus_);  // the header line
    if (!file_) throw std::runtime_error("cannot write the trace to '" + path + "'");
    bus_.startTrace(from, to);
}

void TraceFile::flush() {
    for (const BusAccess& access : bus_.trace()) file_ << formatAccess(access, bus_) << '\n';
    bus_.clearTrace();
}

bool TraceFile::finish() {
    flush();
    file_.flush();
    return bool(file_);
}

}  // namespace tavrel::cli
