/*
 * Turns the bus's traced register accesses into a text file. The constructor checks the filter's
 * model names, writes the column header and starts the bus's trace; flush() then passes each batch
 * through selected() and merges repeated reads into run_, which writeRun() prints. The open run
 * survives a flush, so a poll that spans two batches is still one line, and finish() is needed to
 * write the last one.
 */
#include "cli/trace_file.h"

#include <algorithm>

#include "board/board.h"
#include "cli/text_format.h"
#include "core/peripheral.h"
#include "debugging/access_log.h"
#include "debugging/vcd.h"

namespace tavrel::cli {

TraceFile::TraceFile(Bus& bus, const ElfImage& image, const std::string& path, TraceSelection selection)
    : bus_(bus), code_(image), file_(path, "the trace"), selection_(std::move(selection)) {
    for (const std::string& name : selection_.models) {
        const auto& models = bus_.models();
        if (std::none_of(models.begin(), models.end(), [&](const Peripheral* m) { return m->name() == name; })) {
            std::string known;
            for (const Peripheral* m : models) known += (known.empty() ? "" : ", ") + m->name();
            throw SetupError("--trace-filter: the board has no model '" + name + "' (it has " + known + ")");
        }
    }
    file_.write(std::string(kAccessLogColumns) + " [| times repeated, until]\n");
    bus_.startTrace(selection_.from, selection_.to);
}

bool TraceFile::selected(const BusAccess& access) const {
    if (!(access.write ? selection_.writes : selection_.reads)) return false;
    if (selection_.models.empty()) return true;
    // An address that no model covers gives null and is left out once models are named.
    const Peripheral* model = bus_.find(access.address);
    return model &&
           std::find(selection_.models.begin(), selection_.models.end(), model->name()) != selection_.models.end();
}

void TraceFile::writeRun() {
    if (!run_) return;
    std::string line = formatAccess(*run_, bus_, &code_);
    if (repeats_ > 1) {
        // Splits whole nanoseconds into microseconds and a three-digit rest: 12345 prints as
        // 12.345 us.
        const auto nanoseconds = static_cast<unsigned long long>(wholeNanoseconds(runEnd_));
        line += format("  x%llu until %llu.%03llu us", static_cast<unsigned long long>(repeats_), nanoseconds / 1000,
                       nanoseconds % 1000);
    }
    file_.write(line + '\n');
    run_.reset();
}

void TraceFile::flush() {
    for (const BusAccess& access : bus_.trace()) {
        if (!selected(access)) continue;
        // Writes are never merged. Accesses the filter drops are skipped before this test, so they
        // do not break a run.
        const bool repeat = run_ && !access.write && !run_->write && access.pc == run_->pc &&
                            access.address == run_->address && access.size == run_->size && access.value == run_->value;
        if (repeat) {
            ++repeats_;
            runEnd_ = access.time;
            continue;
        }
        writeRun();
        run_ = access;
        repeats_ = 1;
        runEnd_ = access.time;
    }
    bus_.clearTrace();
}

bool TraceFile::finish() {
    flush();
    writeRun();
    return file_.close();
}

}  // namespace tavrel::cli
