/*
 * Turns the core's faults into readable reports and decides whether the core takes the resulting
 * exception or stops. The core's hooks drive it: onFault judges a fault and, when it answers Take,
 * leaves the cause in lastFault_ for later reports. entered and returned then keep active_ as the
 * nesting of exceptions, innermost last. Reports on a held core, a lockup or a default handler all
 * go through reportFault, while a frame below the stack region goes to the reportLoud_ callback
 * instead.
 */
#include "core/fault_reports.h"

#include <algorithm>
#include <cstdio>

#include "core/hex_text.h"
#include "core/snapshot_fields.h"

namespace tavrel {

namespace {

constexpr unsigned kHardFault = cpu::kHardFault;

// Both values are passed even when the format uses only one; snprintf ignores the extra argument.
// Output beyond 127 characters is cut off, so formats must stay short.
std::string text(const char* format, std::uint32_t a, std::uint32_t b = 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

}  // namespace

FaultText describeFault(const cpu::Fault& f) {
    using Kind = FaultReport::Kind;
    switch (f.kind) {
    case cpu::FaultKind::Undefined: {
        // A 32-bit encoding holds its first halfword in bits 31-16.
        const std::uint32_t first = f.value > 0xFFFFu ? f.value >> 16 : f.value;
        // A value of 0xF7F0A000 is shown as 0xf7f0, while 0xDE01 has no upper half and is shown
        // whole.
        return {Kind::Instruction, text("invalid instruction 0x%04x at 0x%08x", first, f.pc), std::nullopt};
    }
    case cpu::FaultKind::Unaligned:
        return {Kind::Memory, text("unaligned %u-bit access of 0x%08x", 8u * f.size, f.address), f.address};
    case cpu::FaultKind::InvalidState:
        return {Kind::Instruction, text("execution with the Thumb bit clear at 0x%08x", f.pc), std::nullopt};
    case cpu::FaultKind::FetchUnmapped:
        return {Kind::Memory, "instruction fetch from " + hex(f.address) + ", which is unmapped", f.address};
    case cpu::FaultKind::FetchExecuteNever:
        return {Kind::Memory, "instruction fetch from " + hex(f.address) + ", which is not executable", f.address};
    case cpu::FaultKind::ReadUnmapped:
        return {Kind::Memory, text("read from unmapped address 0x%08x", f.address), f.address};
    case cpu::FaultKind::WriteUnmapped:
        return {Kind::Memory, text("write of 0x%08x to unmapped address 0x%08x", f.value, f.address), f.address};
    case cpu::FaultKind::WriteReadOnly:
        return {Kind::Memory, text("write of 0x%08x to read-only address 0x%08x", f.value, f.address), f.address};
    case cpu::FaultKind::Breakpoint: return {Kind::Breakpoint, "breakpoint instruction at " + hex(f.pc), std::nullopt};
    case cpu::FaultKind::SvcUnavailable:
        return {Kind::Instruction, "SVC at " + hex(f.pc) + " where SVCall cannot be taken", std::nullopt};
    case cpu::FaultKind::ExceptionReturn:
        // Here f.address carries the EXC_RETURN value, not a memory location, so it appears in the
        // text but the report's address stays empty.
        return {Kind::ExceptionStack,
                "exception return with EXC_RETURN " + hex(f.address) + ", which matches no active exception",
                std::nullopt};
    }
    // Reached only by a kind without a case above, as the switch has no default.
    return {Kind::Instruction, "fault at " + hex(f.pc), std::nullopt};
}

namespace {

// An absent report is stored as JSON null, which loadReport turns back into an empty optional.
nlohmann::json saveReport(const std::optional<FaultReport>& report) {
    if (!report) return nullptr;
    return {{"exception", report->exception},
            {"fault_pc", report->faultPc},
            {"cause", report->cause},
            {"time", report->time},
            {"kind", static_cast<unsigned>(report->kind)},
            {"address", snapshot::optional(report->address)}};
}

std::optional<FaultReport> loadReport(const nlohmann::json& in) {
    if (in.is_null()) return std::nullopt;
    FaultReport report;
    report.exception = snapshot::bounded<unsigned>(in, "exception", cpu::kExceptionCount - 1);
    report.faultPc = in.at("fault_pc").get<std::uint32_t>();
    report.cause = in.at("cause").get<std::string>();
    report.time = in.at("time").get<Ticks>();
    // The number is bounded before the cast. ExceptionStack serves as the upper limit, so an
    // enumerator added after it would be refused on load until this limit is moved.
    report.kind = static_cast<FaultReport::Kind>(
        snapshot::bounded<unsigned>(in, "kind", unsigned(FaultReport::Kind::ExceptionStack)));
    report.address = snapshot::optionalAt<std::uint32_t>(in, "address");
    return report;
}

}  // namespace

// now_, stackBottom_ and reportLoud_ are not in the snapshot; an object that loads one keeps its
// own.
void FaultReports::saveState(nlohmann::json& out) const {
    out = {{"active", active_},
           {"entering_hard_fault", enteringHardFault_},
           {"last_fault", saveReport(lastFault_)},
           {"report", saveReport(report_)},
           {"report_count", reportCount_}};
}

void FaultReports::loadState(const nlohmann::json& in) {
    active_ = in.at("active").get<std::vector<unsigned>>();
    for (unsigned exception : active_)
        snapshot::require(exception < cpu::kExceptionCount, "an active exception the core does not have");
    enteringHardFault_ = in.at("entering_hard_fault").get<bool>();
    lastFault_ = loadReport(in.at("last_fault"));
    report_ = loadReport(in.at("report"));
    reportCount_ = in.at("report_count").get<std::uint64_t>();
}

// report_ and reportCount_ survive a reset, so the latest report can still be read and the count
// keeps rising.
void FaultReports::reset() {
    active_.clear();
    enteringHardFault_ = false;
    lastFault_.reset();
}

void FaultReports::reportFault(unsigned exception, std::uint32_t pc, const std::string& cause, FaultReport::Kind kind,
                               std::optional<std::uint32_t> address) {
    report_ = FaultReport{exception, pc, cause, now_(), kind, address};
    ++reportCount_;
}

cpu::FaultAction FaultReports::onFault(const cpu::Fault& fault, int takeable, std::uint32_t sp) {
    // A frame the core cannot push or pop: the exception is not taken and
    // the board stops at once where the core stands (the faulting
    // instruction, or the one the exception would have returned to),
    // instead of letting a derived fault escalate. A fault whose HardFault
    // cannot be entered is named first.
    if (fault.during == cpu::FaultDuring::ExceptionEntry) {
        // HardFault wins while its entry is pending; otherwise a takeable of 11 names exception
        // 11, and a negative one gives 0.
        const unsigned exception = enteringHardFault_ ? kHardFault : takeable >= 0 ? unsigned(takeable) : 0;
        const std::string before = enteringHardFault_ && lastFault_ ? std::string(toString(lastFault_->kind)) +
                                                                          " fault: " + lastFault_->cause + "; then "
                                                                    : "";
        // Hold means the entry never completes, so entered will not clear the flag.
        enteringHardFault_ = false;
        reportFault(exception, fault.pc,
                    before + "exception entry with the stack pointer at " + hex(sp) + ", outside SRAM",
                    FaultReport::Kind::ExceptionStack);
        return cpu::FaultAction::Hold;
    }
    // 0 stands for no active exception.
    const unsigned current = active_.empty() ? 0 : active_.back();
    // A bad EXC_RETURN also arises during a return but says nothing about the stack pointer, so it
    // is left for describeFault to word.
    if (fault.during == cpu::FaultDuring::ExceptionReturn && fault.kind != cpu::FaultKind::ExceptionReturn) {
        reportFault(current, fault.pc, "exception return with the stack pointer at " + hex(sp) + ", outside SRAM",
                    FaultReport::Kind::ExceptionStack);
        return cpu::FaultAction::Hold;
    }
    const FaultText described = describeFault(fault);
    // Only the EXC_RETURN mismatch gets this kind from describeFault. Testing it before lockup
    // keeps that kind in the report.
    if (described.kind == FaultReport::Kind::ExceptionStack) {
        reportFault(current, fault.pc, described.cause, described.kind);
        return cpu::FaultAction::Hold;
    }
    if (fault.lockup) {
        // The report names the fault that entered HardFault, then this one.
        if (lastFault_)
            reportFault(kHardFault, lastFault_->faultPc,
                        std::string(toString(lastFault_->kind)) + " fault: " + lastFault_->cause +
                            "; then inside HardFault at " + hex(fault.pc) + ": " + described.cause,
                        FaultReport::Kind::Lockup, lastFault_->address);
        else
            reportFault(kHardFault, fault.pc, "fault inside HardFault: " + described.cause, FaultReport::Kind::Lockup,
                        described.address);
        return cpu::FaultAction::Hold;
    }
    // Nothing is reported yet: the program may have its own HardFault handler. The stored cause is
    // used if the entry fails, a lockup follows or the default handler is reached.
    lastFault_ = FaultReport{kHardFault, fault.pc, described.cause, now_(), described.kind, described.address};
    enteringHardFault_ = true;
    return cpu::FaultAction::Take;
}

// Returns true only when it has raised the loud report. The exception is pushed before the stack
// check, so the nesting is right on the early return too.
bool FaultReports::entered(unsigned exception, std::uint32_t frame, std::uint32_t returnAddress, const cpu::Cpu& cpu) {
    enteringHardFault_ = false;
    active_.push_back(exception);
    // Without a known stack bottom there is no check; a frame starting exactly at the bottom still
    // fits.
    if (!stackBottom_ || frame >= *stackBottom_) return false;
    std::uint32_t stackedXpsr = 0;
    // The stacked xPSR is the last of the frame's eight words, at offset 7 x 4 = 28.
    cpu.readMemory(frame + 28, &stackedXpsr, 4);
    // Recovers sp from before the entry: the frame takes 32 bytes, plus 4 if the core padded for
    // alignment. With sp 0x20000104 the padded frame sits at 0x200000E0, and 0xE0 + 32 + 4 gives
    // 0x104 again.
    const std::uint32_t sp = frame + 32 + ((stackedXpsr & cpu::kXpsrStackAligned) ? 4 : 0);
    reportLoud_(frame,
                "exception " + std::to_string(exception) + " entry with sp " + hex(sp) + ": its frame at " +
                    hex(frame) + " goes below the stack region (from " + hex(*stackBottom_) + ")",
                returnAddress & ~1u);
    return true;
}

void FaultReports::returned(unsigned exception) {
    auto found = std::find(active_.rbegin(), active_.rend(), exception);
    // The search runs from the innermost entry, so a duplicate further out stays. erase needs a
    // forward iterator, and the base of the next reverse position points at the element found. An
    // exception not in the list changes nothing.
    if (found != active_.rend()) active_.erase(std::next(found).base());
}

void FaultReports::reachedDefaultHandler(const cpu::Cpu& cpu) {
    const cpu::State& s = cpu.state();
    const unsigned exception = s.ipsr;
    std::uint32_t stackedPc = 0;
    // The return address is the frame's seventh word, at offset 24. This holds only while sp still
    // points at the frame, before the handler pushes anything. Outside an exception there is no
    // frame and the pc is reported as 0.
    if (exception != 0) cpu.readMemory(s.r[13] + 24, &stackedPc, 4);
    // For a HardFault with a recorded fault, the original cause says more than a missing handler
    // would.
    if (exception == kHardFault && lastFault_)
        reportFault(exception, stackedPc, lastFault_->cause, lastFault_->kind, lastFault_->address);
    else
        reportFault(exception, stackedPc, "no handler for exception " + std::to_string(exception),
                    FaultReport::Kind::NoHandler);
}

}  // namespace tavrel
