// Exceptions: priorities, which pending exception is taken, entry (the
// stacked frame, EXC_RETURN, the stack pointers), return, faults and
// lockup; and the special-register instructions that change what can be
// taken.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/cpu/cpu.h"
#include "core/cpu/cycles.h"
#include "core/cpu/memory.h"
#include "core/cpu/ops.h"

namespace tavrel::cpu {

namespace {
constexpr int kThreadPriority = 256;  // below every priority byte
constexpr std::uint32_t kStackedRegisters = 8;
}  // namespace

// Lower means more urgent. NMI and HardFault have fixed negative levels, so no priority byte can
// reach them.
int Cpu::priorityOf(unsigned exception) const {
    if (exception == kNmi) return -2;
    if (exception == kHardFault) return -1;
    return state_.priority[exception];
}

int Cpu::executionPriority() const {
    int level = kThreadPriority;
    // Each pass clears the lowest set bit, so the loop visits just the active exceptions.
    for (std::uint64_t rest = state_.active; rest; rest &= rest - 1)
        level = std::min(level, priorityOf(static_cast<unsigned>(std::countr_zero(rest))));
    // PRIMASK lifts the level to 0. Preemption needs a strictly lower number, so this holds off
    // every exception with a priority byte but still lets HardFault and NMI through. The test
    // keeps a level that is already negative.
    if (state_.primask && level > 0) level = 0;
    return level;
}

// The most urgent pending exception that preempts the execution priority;
// at equal priority the lowest number.
void Cpu::updateTakeable() {
    // The answer is cached for the run loop, with -1 for none. It has to be worked out again after
    // a change to the active or pending sets, PRIMASK or a priority.
    takeable_ = -1;
    if (state_.pending) {
        int best = executionPriority();
        for (std::uint64_t rest = state_.pending; rest; rest &= rest - 1) {
            const auto n = static_cast<unsigned>(std::countr_zero(rest));
            // The strict comparison settles both ties: an exception equal to the current level
            // does not preempt, and among equals the first one scanned stays. With 16 and 20 both
            // pending at 64 in thread mode, 16 beats 256 and 20 does not beat 64.
            if (priorityOf(n) < best) {
                best = priorityOf(n);
                takeable_ = static_cast<int>(n);
            }
        }
    }
    updateAttention();
}

// WFI and WFE wake on a pending exception that would preempt with PRIMASK clear.
bool Cpu::wakeable() const {
    // This repeats executionPriority without its PRIMASK step, so a sleeping core can wake for an
    // interrupt it will not take and simply run on after the WFI.
    int level = kThreadPriority;
    for (std::uint64_t rest = state_.active; rest; rest &= rest - 1)
        level = std::min(level, priorityOf(static_cast<unsigned>(std::countr_zero(rest))));
    for (std::uint64_t rest = state_.pending; rest; rest &= rest - 1)
        if (priorityOf(static_cast<unsigned>(std::countr_zero(rest))) < level) return true;
    return false;
}

void Cpu::setModeAndControl(std::uint8_t ipsr, std::uint8_t control) {
    // r13 holds whichever stack pointer is in use, and that choice depends on ipsr and control.
    // Both values are therefore read under the old mode and written back under the new one;
    // changing the fields alone would leave r13 with the wrong stack.
    const std::uint32_t main = state_.msp(), process = state_.psp();
    state_.ipsr = ipsr;
    state_.control = control;
    state_.setMsp(main);
    state_.setPsp(process);
}

// Faults of the current instruction return to that same instruction. instructionPc_ must be
// current, which the run loop sees to by writing its locals out first.
void Cpu::raise(FaultKind kind, std::uint32_t address, std::uint32_t value, std::uint8_t size) {
    Fault fault;
    fault.kind = kind;
    fault.pc = instructionPc_;
    fault.address = address;
    fault.value = value;
    fault.size = size;
    raise(fault, instructionPc_);
}

void Cpu::raise(Fault fault, std::uint32_t returnAddress) {
    // A fault at priority -1 or above (in HardFault or NMI, or while
    // entering either) cannot escalate: the core locks up.
    fault.lockup =
        executionPriority() < 0 || entering_ == static_cast<int>(kHardFault) || entering_ == static_cast<int>(kNmi);
    lastFault_ = fault;
    // The client is asked before any register changes. On Hold the state stays as it was at the
    // fault, and the run loop returns Stop::Fault at the next boundary.
    if (client_.onFault(fault) == FaultAction::Hold) {
        faultHeld_ = true;
        updateAttention();
        return;
    }
    if (fault.lockup) {
        state_.lockedUp = true;
        state_.r[15] = kLockupPc;
        updateAttention();
        return;
    }
    // Entry can itself fault and come back to raise. By then entering_ names HardFault, so the
    // second fault locks up and the recursion ends.
    enterException(kHardFault, returnAddress);
}

// Pushes r0-r3, r12, lr, the return address and xPSR on the stack in use
// (8-byte aligned, bit 9 of the stacked xPSR telling the padding), then
// enters the handler on the main stack.
void Cpu::enterException(unsigned exception, std::uint32_t returnAddress) {
    State& s = state_;
    const bool fromPsp = s.usesPsp();
    const std::uint32_t sp = s.r[13];
    const bool padded = (sp & 4) != 0;
    // With sp at 0x20000104, 32 bytes down is 0x200000E4, which aligns to 0x200000E0. Bit 2 of sp
    // was set, so the padding is recorded and exceptionReturn can add the 4 bytes back.
    const std::uint32_t frame = (sp - 4 * kStackedRegisters) & ~7u;
    // The words are in ascending address order. xPSR is taken before the mode changes, so it holds
    // the interrupted exception's number, which a return to handler mode restores.
    const std::uint32_t words[kStackedRegisters] = {s.r[0],
                                                    s.r[1],
                                                    s.r[2],
                                                    s.r[3],
                                                    s.r[12],
                                                    s.r[14],
                                                    returnAddress & ~1u,
                                                    (s.xpsr() & ~kXpsrStackAligned) | (padded ? kXpsrStackAligned : 0)};
    // The earlier value is kept rather than cleared afterwards, because a fault during this entry
    // starts a HardFault entry inside it.
    const int outer = entering_;
    entering_ = static_cast<int>(exception);
    // The frame in one copy where no word of it needs the slow path, else
    // word by word (watchpoints, decoded code, faults see each).
    if (std::uint8_t* host = fastStoreWords(frame, kStackedRegisters)) {
        std::memcpy(host, words, sizeof words);
    } else {
        for (unsigned i = 0; i < kStackedRegisters; ++i) {
            const std::uint32_t address = frame + 4 * i;
            const Access result = write(address, 4, words[i], returnAddress);
            if (result == Access::Ok) continue;
            Fault fault;
            fault.kind = result == Access::ReadOnly ? FaultKind::WriteReadOnly : FaultKind::WriteUnmapped;
            fault.during = FaultDuring::ExceptionEntry;
            fault.pc = returnAddress;
            fault.address = address;
            fault.value = words[i];
            fault.size = 4;
            // Neither sp nor the mode has changed yet, so HardFault stacks its frame from the
            // original sp. The exception that failed to enter has not lost its pending bit and can
            // be tried again later.
            raise(fault, returnAddress);
            entering_ = outer;
            return;
        }
    }
    // Without a vector table the handler starts at this address itself, in Thumb state. With one,
    // the word stored here is the handler's address: exception 15 uses vectorBase + 0x3C.
    std::uint32_t target = config_.vectorBase + 4 * exception;
    bool thumb = true;
    if (config_.entry == ExceptionEntry::VectorTable) {
        // The read overwrites target, so the vector's address is saved for the fault report.
        const std::uint32_t vector = target;
        if (read(vector, 4, target, returnAddress) != Access::Ok) {
            Fault fault;
            fault.kind = FaultKind::ReadUnmapped;
            fault.during = FaultDuring::ExceptionEntry;
            fault.pc = returnAddress;
            fault.address = vector;
            fault.size = 4;
            raise(fault, returnAddress);
            entering_ = outer;
            return;
        }
        // A vector with bit 0 clear still completes the entry; the next boundary then raises
        // InvalidState.
        thumb = (target & 1) != 0;
    }
    entering_ = outer;
    // Nothing below can fault, so the state is committed from here on. r13 must be set before the
    // mode changes, since setModeAndControl saves it as the interrupted stack's pointer.
    s.r[13] = frame;
    // The return value describes the interrupted context, so it must be chosen before ipsr is
    // replaced.
    s.r[14] = s.handlerMode() ? kExcReturnHandler : fromPsp ? kExcReturnThreadPsp : kExcReturnThreadMsp;
    setModeAndControl(static_cast<std::uint8_t>(exception), s.control & ~kControlSpsel);
    s.thumb = thumb;
    s.r[15] = target & ~1u;
    s.active |= std::uint64_t{1} << exception;
    s.pending &= ~(std::uint64_t{1} << exception);
    s.sleeping = false;
    if (observer_) observer_->onTransfer({Transfer::Kind::ExceptionEntry, exception, returnAddress & ~1u, s.r[15]}, s);
    s.cycles += cycles::kExceptionEntry;
    updateTakeable();
    client_.onExceptionEntry(exception, frame, returnAddress & ~1u);
}

void Cpu::bxWritePc(std::uint32_t target) {
    // Only in handler mode is a target with top nibble 0xF an exception return; in thread mode it
    // is an ordinary address.
    if (state_.handlerMode() && (target >> 28) == 0xF) return exceptionReturn(target);
    state_.thumb = (target & 1) != 0;
    state_.r[15] = target & ~1u;
    if (!state_.thumb) updateAttention();
}

// Leaves the handler for what EXC_RETURN names: handler mode, or thread
// mode on the main or the process stack. The value must match the active
// exceptions: back to thread mode only from the last one.
void Cpu::exceptionReturn(std::uint32_t excReturn) {
    State& s = state_;
    const unsigned exception = s.ipsr;
    // A return to thread mode needs this set empty, and a return to handler mode needs it not
    // empty.
    const std::uint64_t others = s.active & ~(std::uint64_t{1} << exception);
    const bool toThread = excReturn == kExcReturnThreadMsp || excReturn == kExcReturnThreadPsp;
    const bool valid =
        ((s.active >> exception) & 1) && (toThread ? others == 0 : excReturn == kExcReturnHandler && others != 0);
    if (!valid) {
        Fault fault;
        fault.kind = FaultKind::ExceptionReturn;
        fault.during = FaultDuring::ExceptionReturn;
        fault.pc = instructionPc_;
        fault.address = excReturn;
        // The active set is untouched here, so a bad return while HardFault is active still counts
        // as priority -1 and locks up.
        raise(fault, instructionPc_);
        return;
    }
    const bool toPsp = excReturn == kExcReturnThreadPsp;
    const std::uint32_t sp = toPsp ? s.psp() : s.msp();
    std::uint32_t words[kStackedRegisters];
    if (const std::uint8_t* host = fastLoadWords(sp, kStackedRegisters)) {
        std::memcpy(words, host, sizeof words);
    } else {
        // The frame is read into a local array first, so a fault partway leaves registers, stack
        // pointers and the active set as they were.
        for (unsigned i = 0; i < kStackedRegisters; ++i) {
            if (read(sp + 4 * i, 4, words[i], instructionPc_) == Access::Ok) continue;
            Fault fault;
            fault.kind = FaultKind::ReadUnmapped;
            fault.during = FaultDuring::ExceptionReturn;
            fault.pc = instructionPc_;
            fault.address = sp + 4 * i;
            fault.size = 4;
            raise(fault, instructionPc_);
            return;
        }
    }
    const std::uint32_t xpsr = words[7];
    // This reverses the entry: 0x200000E0 + 32 + 4 is 0x20000104 again.
    const std::uint32_t popped = sp + 4 * kStackedRegisters + ((xpsr & kXpsrStackAligned) ? 4 : 0);
    if (toPsp)
        s.setPsp(popped);
    else
        s.setMsp(popped);
    s.active &= ~(std::uint64_t{1} << exception);
    const auto control = static_cast<std::uint8_t>(toPsp ? s.control | kControlSpsel : s.control & ~kControlSpsel);
    // Thread mode is always number 0, whatever was stacked. Otherwise the low six bits name the
    // exception to resume, which fits the 64-bit active set.
    setModeAndControl(toThread ? 0 : static_cast<std::uint8_t>(xpsr & 0x3F), control);
    s.r[0] = words[0];
    s.r[1] = words[1];
    s.r[2] = words[2];
    s.r[3] = words[3];
    s.r[12] = words[4];
    s.r[14] = words[5];
    s.r[15] = words[6] & ~1u;
    s.n = xpsr >> 31 & 1;
    s.z = xpsr >> 30 & 1;
    s.c = xpsr >> 29 & 1;
    s.v = xpsr >> 28 & 1;
    s.thumb = (xpsr & kXpsrThumb) != 0;
    // Dropping the finished exception lowers the execution priority, so one that was held back may
    // now be takeable.
    updateTakeable();
    client_.onExceptionReturn(exception, excReturn);
}

// ---------------------------------------------------------------------------
// Special registers (SYSm numbers of ARMv6-M)

namespace {
constexpr unsigned kSysmMsp = 8, kSysmPsp = 9, kSysmPrimask = 16, kSysmControl = 20;
}  // namespace

void Cpu::executeMrs(const Op& op) {
    State& s = state_;
    std::uint32_t value = 0;
    const unsigned sysm = op.b;
    // Bit 0 adds IPSR and bit 2 leaves the flags out: 0 reads flags only, 3 reads both, 5 reads
    // IPSR only and 6 reads zero.
    if (sysm < 8) {
        // APSR, IPSR and their combinations; EPSR reads as zero.
        if (sysm & 1) value |= s.ipsr;
        if (!(sysm & 4)) value |= s.xpsr() & 0xF0000000u;
    } else if (sysm == kSysmMsp) {
        value = s.msp();
    } else if (sysm == kSysmPsp) {
        value = s.psp();
    } else if (sysm == kSysmPrimask) {
        value = s.primask;
    } else if (sysm == kSysmControl) {
        value = s.control;
    }
    s.r[op.a] = value;
}

void Cpu::executeMsr(const Op& op) {
    State& s = state_;
    const std::uint32_t value = s.r[op.a];
    const unsigned sysm = op.b;
    if (sysm < 8) {
        // Flags can be written without privilege, so this comes before the check below. Writes
        // aimed at IPSR or EPSR are ignored.
        if (!(sysm & 4)) {
            s.n = value >> 31 & 1;
            s.z = value >> 30 & 1;
            s.c = value >> 29 & 1;
            s.v = value >> 28 & 1;
        }
        return;
    }
    if (!privileged()) return;
    if (sysm == kSysmMsp) {
        s.setMsp(value);
    } else if (sysm == kSysmPsp) {
        s.setPsp(value);
    } else if (sysm == kSysmPrimask) {
        s.primask = value & 1;
        // Clearing PRIMASK can release a pending exception, and setting it can withdraw one
        // already chosen.
        updateTakeable();
    } else if (sysm == kSysmControl && !s.handlerMode()) {
        const std::uint8_t npriv = config_.unprivilegedThread ? (value & kControlNpriv) : 0;
        setModeAndControl(0, static_cast<std::uint8_t>(npriv | (value & kControlSpsel)));
    }
}

}  // namespace tavrel::cpu
