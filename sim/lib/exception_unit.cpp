/*
 * Carries out exception entry, return and priority choice for the emulated Cortex-M0 by editing
 * the emulator's registers and stack memory from the host. An exception waits as a bit in
 * pendingMask_, is chosen by priority, and on entry moves to the back of active_, which holds the
 * nested handlers with the innermost last. Return pops it and may enter the next one at once. A
 * CPU fault goes straight to HardFault and is remembered in lastFault_, so that a later report can
 * name the original cause. What cannot be carried out ends in report_ instead.
 */
#include "exception_unit.h"

#include <algorithm>
#include <bit>

#include "hex_text.h"
#include "scs.h"

namespace tavrel {

namespace {

constexpr std::uint32_t kXpsrThumb = 1u << 24;
// Set only in the stacked xPSR, where it records that entry skipped one extra word to align the
// frame.
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;
// Values placed in LR on entry: this one returns to thread mode, the next to an interrupted
// handler, both on the main stack.
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9u;
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1u;
constexpr unsigned kNmi = 2;
constexpr unsigned kHardFault = 3;
constexpr int kThreadPriority = 4;  // below every configurable level (0-3)

}  // namespace

// report_ and reportCount_ are left as they are, so an earlier report outlives a reset.
void ExceptionUnit::reset() {
    pendingMask_ = 0;
    active_.clear();
    lastFault_.reset();
}

// Lower numbers are more urgent. The two fixed negative levels stay ahead of every configurable
// one.
int ExceptionUnit::priorityOf(unsigned exception) const {
    if (exception == kNmi) return -2;
    if (exception == kHardFault) return -1;
    return scs_->priority(exception);
}

int ExceptionUnit::executionPriority() const {
    int level = kThreadPriority;
    for (unsigned n : active_) level = std::min(level, priorityOf(n));
    return level;
}

// With nothing active the level to beat is 4. If 16 is pending at priority 2 and 18 at priority 1,
// 16 is picked first and 18 then replaces it. The scan goes up by number and the comparison is
// strict, so ties go to the lower number and an equal priority never preempts.
std::optional<unsigned> ExceptionUnit::takeableAmongPending() const {
    std::optional<unsigned> best;
    int bestPriority = executionPriority();
    // PRIMASK is read from the engine at most once, and only when a configurable exception would
    // win. NMI and HardFault ignore it.
    std::optional<bool> masked;
    for (std::uint64_t rest = pendingMask_; rest != 0; rest &= rest - 1) {
        const auto n = static_cast<unsigned>(std::countr_zero(rest));
        const int priority = priorityOf(n);
        if (priority >= bestPriority) continue;
        if (n > kHardFault) {
            if (!masked) masked = (emulator_.reg(UC_ARM_REG_PRIMASK) & 1) != 0;
            if (*masked) continue;
        }
        best = n;
        bestPriority = priority;
    }
    return best;
}

void ExceptionUnit::reportFault(unsigned exception, std::uint32_t pc, const std::string& cause,
                                FaultReport::Kind kind, std::optional<std::uint32_t> address) {
    report_ = FaultReport{exception, pc, cause, clock_.now(), kind, address};
    ++reportCount_;
}

// On false nothing but the report has changed: registers, stack, active_ and pendingMask_ are as
// before.
bool ExceptionUnit::enter(unsigned exception, std::uint32_t returnPc) {
    Emulator& e = emulator_;
    if (e.reg(UC_ARM_REG_CONTROL) & 2) {
        reportFault(exception, returnPc, "exception entry with the process stack selected (not modelled)");
        return false;
    }
    const std::uint32_t sp = e.reg(UC_ARM_REG_SP);
    const bool pad = (sp & 4) != 0;
    // The frame is 8 words, aligned down to 8 bytes. With sp 0x20001004, sp - 32 is 0x20000FE4 and
    // the frame starts at 0x20000FE0; pad is true, and return adds the 4 back.
    const std::uint32_t frame = (sp - 32) & ~7u;
    // Read before IPSR is rewritten below, so the frame keeps the exception number of the
    // interrupted code.
    const std::uint32_t xpsr =
        (e.reg(UC_ARM_REG_XPSR) & ~kXpsrStackAligned) | kXpsrThumb | (pad ? kXpsrStackAligned : 0);
    const std::uint32_t words[8] = {e.reg(UC_ARM_REG_R0),  e.reg(UC_ARM_REG_R1), e.reg(UC_ARM_REG_R2),
                                    e.reg(UC_ARM_REG_R3),  e.reg(UC_ARM_REG_R12), e.reg(UC_ARM_REG_LR),
                                    returnPc & ~1u, xpsr};
    // host() alone would also accept other regions; the comparison turns away frames below SRAM.
    if (!e.host(frame, 32) || frame < kSramBase) {
        // A fault whose HardFault cannot be entered: the report names the
        // fault first, then why its entry failed.
        const std::string before = exception == kHardFault && lastFault_
                                       ? std::string(toString(lastFault_->kind)) + " fault: " + lastFault_->cause + "; then "
                                       : "";
        reportFault(exception, returnPc,
                    before + "exception entry with the stack pointer at " + hex(sp) + ", outside SRAM");
        return false;
    }
    // Only a report: the frame does lie in SRAM, so entry goes on.
    if (stackBottom_ && frame < *stackBottom_)
        reportLoud_(frame,
                    "exception " + std::to_string(exception) + " entry with sp " + hex(sp) + ": its frame at " +
                        hex(frame) + " goes below the stack region (from " + hex(*stackBottom_) + ")",
                    returnPc & ~1u);
    for (int i = 0; i < 8; ++i) e.writeWord(frame + 4 * i, words[i]);
    // The frame is written through host memory, which engine memory hooks do not see, so the
    // observer is told directly.
    if (stackAccess_) stackAccess_(frame, 32, true);
    e.setReg(UC_ARM_REG_SP, frame);
    e.setReg(UC_ARM_REG_IPSR, exception);
    e.setReg(UC_ARM_REG_APSR_NZCV, e.reg(UC_ARM_REG_APSR_NZCV));
    // Must come before the push_back, as an empty active_ means that thread code was interrupted.
    e.setReg(UC_ARM_REG_LR, active_.empty() ? kExcReturnThread : kExcReturnHandler);
    e.setReg(UC_ARM_REG_PC, (kSramBase + 4 * exception) | 1u);
    active_.push_back(exception);
    pendingMask_ &= ~(std::uint64_t{1} << exception);
    return true;
}

// A first fault writes no report_ itself unless entry fails, since the firmware's HardFault
// handler may deal with it. A fault while HardFault is active is a lockup and is not entered
// again.
void ExceptionUnit::fault(std::uint32_t pc, FaultReport::Kind kind, const std::string& cause,
                          std::optional<std::uint32_t> address) {
    if (std::find(active_.begin(), active_.end(), kHardFault) != active_.end()) {
        // Lockup: the report names the fault that entered HardFault, then this one.
        if (lastFault_)
            reportFault(kHardFault, lastFault_->faultPc,
                        std::string(toString(lastFault_->kind)) + " fault: " + lastFault_->cause +
                            "; then inside HardFault at " + hex(pc) + ": " + cause,
                        FaultReport::Kind::Lockup, lastFault_->address);
        else
            reportFault(kHardFault, pc, "fault inside HardFault: " + cause, FaultReport::Kind::Lockup, address);
        return;
    }
    // Set before enter(), which quotes it if the frame cannot be stacked.
    lastFault_ = FaultReport{kHardFault, pc, cause, clock_.now(), kind, address};
    enter(kHardFault, pc);
}

bool ExceptionUnit::exceptionReturn(std::uint32_t excReturn) {
    Emulator& e = emulator_;
    if (active_.empty() || (excReturn != kExcReturnThread && excReturn != kExcReturnHandler)) {
        reportFault(active_.empty() ? 0 : active_.back(), excReturn,
                    "exception return with EXC_RETURN " + hex(excReturn) + " (not modelled)");
        return false;
    }
    const std::uint32_t sp = e.reg(UC_ARM_REG_SP);
    // All eight words are read before any register is written, so a failed read leaves the CPU
    // state untouched.
    std::uint32_t words[8];
    for (int i = 0; i < 8; ++i) {
        if (!e.readWord(sp + 4 * i, words[i])) {
            reportFault(active_.back(), excReturn,
                        "exception return with the stack pointer at " + hex(sp) + ", outside SRAM");
            return false;
        }
    }
    if (stackAccess_) stackAccess_(sp, 32, false);
    const std::uint32_t xpsr = words[7];
    e.setReg(UC_ARM_REG_R0, words[0]);
    e.setReg(UC_ARM_REG_R1, words[1]);
    e.setReg(UC_ARM_REG_R2, words[2]);
    e.setReg(UC_ARM_REG_R3, words[3]);
    e.setReg(UC_ARM_REG_R12, words[4]);
    e.setReg(UC_ARM_REG_LR, words[5]);
    e.setReg(UC_ARM_REG_XPSR, xpsr & ~kXpsrStackAligned);
    e.setReg(UC_ARM_REG_APSR_NZCV, xpsr);
    // The stacked bit decides whether 4 more bytes are dropped; the aligned frame address no
    // longer shows it.
    e.setReg(UC_ARM_REG_SP, sp + 32 + ((xpsr & kXpsrStackAligned) ? 4 : 0));
    e.setReg(UC_ARM_REG_PC, words[6] | 1u);
    // Popped before the search, so the finished handler's priority no longer holds others back.
    active_.pop_back();
    // Tail-chain: a pending exception that now wins is taken at once.
    if (auto next = takeable()) enter(*next, words[6]);
    return true;
}

void ExceptionUnit::reachedDefaultHandler() {
    const unsigned exception = active_.empty() ? 0 : active_.back();
    std::uint32_t stackedPc = 0;
    // The return address is word 6 of the frame, hence offset 24. This holds only while sp still
    // points at the frame, before the handler pushes anything; an unreadable stack leaves 0.
    if (!active_.empty()) emulator_.readWord(emulator_.reg(UC_ARM_REG_SP) + 24, stackedPc);
    if (exception == kHardFault && lastFault_)
        reportFault(exception, stackedPc, lastFault_->cause, lastFault_->kind, lastFault_->address);
    else
        reportFault(exception, stackedPc, "no handler for exception " + std::to_string(exception),
                    FaultReport::Kind::NoHandler);
}

}  // namespace tavrel
