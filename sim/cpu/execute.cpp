// The run loop: fetch the decoded op at pc, execute it, count its cycles
// (cycles.h), and at each instruction boundary look at what needs
// attention (a takeable exception, a stop, sleep, a held fault) only when
// something has asked for it.
#include "cpu/cpu.h"
#include "cpu/cycles.h"
#include "memory.h"
#include "ops.h"

namespace tavrel::cpu {

namespace {

constexpr std::uint32_t kPcRegister = 15;

// Sets N and Z alone. C and V keep their values, which the moves, logical operations and multiply
// rely on.
inline void setNz(State& s, std::uint32_t result) {
    s.n = result >> 31;
    s.z = result == 0;
}

// AddWithCarry with the flags set: sub is a + ~b + 1.
inline std::uint32_t addWithCarry(State& s, std::uint32_t a, std::uint32_t b, bool carry) {
    // The sum is taken in 64 bits so that bit 32 is the carry. For 5 - 3 it is 5 + 0xFFFFFFFC + 1
    // = 0x100000002: result 2 and C set, meaning no borrow. For 3 - 5 it is 0xFFFFFFFE with C
    // clear.
    const std::uint64_t wide = std::uint64_t{a} + b + carry;
    const auto result = static_cast<std::uint32_t>(wide);
    s.c = (wide >> 32) != 0;
    // Signed overflow means both operands have the sign the result lacks: 0x7FFFFFFF + 1 gives
    // 0x80000000, which differs from both in bit 31, so V is set.
    s.v = (((a ^ result) & (b ^ result)) >> 31) != 0;
    setNz(s, result);
    return result;
}

// Conditions 0x8 and 0x9 compare unsigned values and 0xA to 0xD signed ones. They read C as "no
// borrow": after comparing 5 with 3, C is set and Z clear, so 0x8 holds.
inline bool conditionHolds(const State& s, unsigned condition) {
    switch (condition) {
    case 0x0: return s.z;
    case 0x1: return !s.z;
    case 0x2: return s.c;
    case 0x3: return !s.c;
    case 0x4: return s.n;
    case 0x5: return !s.n;
    case 0x6: return s.v;
    case 0x7: return !s.v;
    case 0x8: return s.c && !s.z;
    case 0x9: return !s.c || s.z;
    case 0xA: return s.n == s.v;
    case 0xB: return s.n != s.v;
    case 0xC: return !s.z && s.n == s.v;
    default: return s.z || s.n != s.v;  // 0xD
    }
}

// Shifts by register: the amount is the bottom byte; C is the last bit
// shifted out, unchanged for an amount of 0.
inline std::uint32_t shiftLeft(State& s, std::uint32_t value, std::uint32_t amount) {
    if (amount == 0) return value;
    if (amount < 32) {
        s.c = (value >> (32 - amount)) & 1;
        return value << amount;
    }
    // Amounts of 32 and more are handled apart because C++ does not define such a shift on a
    // 32-bit value. At exactly 32 the last bit out is bit 0; beyond that it is a zero.
    s.c = amount == 32 ? (value & 1) : false;
    return 0;
}

inline std::uint32_t shiftRight(State& s, std::uint32_t value, std::uint32_t amount) {
    if (amount == 0) return value;
    if (amount < 32) {
        s.c = (value >> (amount - 1)) & 1;
        return value >> amount;
    }
    // At 32 the last bit out is bit 31; from 33 on, zeros have followed it and C is clear.
    s.c = amount == 32 ? (value >> 31) : false;
    return 0;
}

inline std::uint32_t shiftArithmetic(State& s, std::uint32_t value, std::uint32_t amount) {
    if (amount == 0) return value;
    const auto signedValue = static_cast<std::int32_t>(value);
    if (amount < 32) {
        s.c = (value >> (amount - 1)) & 1;
        return static_cast<std::uint32_t>(signedValue >> amount);
    }
    // From 32 on, the result and C are copies of the sign bit, so shifting by 31 gives the right
    // value for the whole range: 0x80000000 becomes 0xFFFFFFFF with C set.
    s.c = value >> 31;
    return static_cast<std::uint32_t>(signedValue >> 31);
}

inline std::uint32_t rotateRight(State& s, std::uint32_t value, std::uint32_t amount) {
    // The test is on the whole amount, not its low five bits. An amount of 32 leaves the value
    // unchanged too, but it still sets C from bit 31.
    if (amount == 0) return value;
    const std::uint32_t result = std::rotr(value, static_cast<int>(amount & 31));
    s.c = result >> 31;
    return result;
}

}  // namespace

// Fast path for the first two regions, with loadSlow() for the rest and for pages flagged
// kPageSlowLoad. A false result means the instruction must not complete: callers leave the switch
// without writing their target registers or moving pc.
template <unsigned Size>
inline bool Cpu::load(std::uint32_t address, std::uint32_t& value) {
    if (Size > 1 && (address & (Size - 1))) return unaligned(address, Size, false, 0);
    for (unsigned i = 0; i < 2; ++i) {
        const MemoryRegion& region = regions_[i];
        // Unsigned arithmetic makes one comparison enough: an address below the base wraps to a
        // huge offset and fails the size test.
        const std::uint32_t offset = address - region.base;
        if (offset < region.size && !(region.pageFlags[offset / kPageSize] & kPageSlowLoad)) {
            value = loadLittle(region.bytes + offset, Size);
            return true;
        }
    }
    return loadSlow(address, Size, value);
}

// The counterpart of load(), with its own page flag, so a page can take the slow path for writes
// while reads stay fast, or the other way round. False again means that the instruction must not
// complete.
template <unsigned Size>
inline bool Cpu::store(std::uint32_t address, std::uint32_t value) {
    if (Size > 1 && (address & (Size - 1))) return unaligned(address, Size, true, value);
    for (unsigned i = 0; i < 2; ++i) {
        const MemoryRegion& region = regions_[i];
        const std::uint32_t offset = address - region.base;
        if (offset < region.size && !(region.pageFlags[offset / kPageSize] & kPageSlowStore)) {
            storeLittle(region.bytes + offset, Size, value);
            return true;
        }
    }
    return storeSlow(address, Size, value);
}

Stop Cpu::run(std::uint64_t cycleLimit) { return execute(cycleLimit, false); }

// Uses the largest possible cycle limit, so that the stepping test at the instruction boundary
// ends the run rather than the limit.
Stop Cpu::step() { return execute(~std::uint64_t{0}, true); }

// The region holding pc, to run code from; nullptr (and a fault) when pc
// is in no memory that can execute.
Cpu::MemoryRegion* Cpu::codeRegionOf(std::uint32_t pc) {
    for (MemoryRegion& region : regions_) {
        if (pc - region.base < region.size && region.ops) return &region;
    }
    // Execution is refused by address from 0x40000000 to 0x5FFFFFFF and from 0xA0000000 up. A pc
    // of 0x40000000 therefore reports FetchExecuteNever, while one at 0x30000000 that no region
    // with ops covers reports FetchUnmapped.
    const bool executeNever = (pc >= 0x40000000u && pc < 0x60000000u) || pc >= 0xA0000000u;
    Fault fault;
    fault.kind = executeNever ? FaultKind::FetchExecuteNever : FaultKind::FetchUnmapped;
    fault.pc = pc;
    fault.address = pc;
    fault.size = 2;
    raise(fault, pc);
    return nullptr;
}

Stop Cpu::execute(std::uint64_t cycleLimit, bool stepping) {
    // A stop request left from before this call is dropped here; one made during the run is seen
    // at the next boundary check.
    stopRequested_ = false;
    stepping_ = stepping;
    cycleLimit_ = cycleLimit;
    // Together these two mark the first instruction of the run, which may execute even if a
    // breakpoint sits on it. Without them a run resumed at a breakpoint would stop again without
    // progress.
    resumePc_ = state_.r[15];
    resumeInstructions_ = state_.instructions;
    // The observer is looked at once per run, so attaching or removing one takes effect with the
    // next run() or step().
    if (observer_) return executeLoop<true>(state_.instructions, state_.cycles);
    return executeLoop<false>(state_.instructions, state_.cycles);
}

// kObserved: executions are counted (ExecutionCount) and transfers told to
// the observer; the other instantiation compiles none of it.
template <bool kObserved>
Stop Cpu::executeLoop(std::uint64_t startInstructions, std::uint64_t startCycles) {
    State& s = state_;
    const bool stepping = stepping_;
    // The region code last ran from.
    MemoryRegion* code = &regions_[0];

    // The outer loop settles whatever needs attention, in a fixed order, and the inner loop then
    // executes instructions until its limit is reached or one of them fails to complete. Each path
    // that changes the state here uses continue or falls through to the later checks, so a new
    // condition is judged before more code runs.
    for (;;) {
        // --- Instruction boundary: what needs attention.
        if (faultHeld_) {
            faultHeld_ = false;
            return Stop::Fault;
        }
        if (s.lockedUp) return Stop::Lockup;
        if (watchStopped_) {
            watchStopped_ = false;
            updateAttention();
            return Stop::Watchpoint;
        }
        if (stopRequested_) {
            stopRequested_ = false;
            updateAttention();
            return Stop::Requested;
        }
        // Either counter having moved ends the step, so a step can also end without a completed
        // instruction.
        if (stepping && (s.instructions != startInstructions || s.cycles != startCycles)) return Stop::Stepped;
        // Returning Stop::Sleep leaves s.sleeping set, so a later run comes back to this test and
        // sleeps on unless something can wake the core. This stands before the exception check so
        // that an exception that wakes the core is entered right after.
        if (s.sleeping) {
            if (!wakeable() && !s.eventRegister) return Stop::Sleep;
            s.sleeping = false;
            s.eventRegister = false;
        }
        if (takeable_ >= 0) {
            // pc is already that of the next instruction to execute, so it is passed on as the
            // place to return to. The continue repeats all checks, since the entry may itself have
            // changed the state.
            enterException(static_cast<unsigned>(takeable_), s.r[15]);
            continue;
        }
        // Checked after exceptions, so a takeable one is entered first. The core runs Thumb code
        // only, and clearing the T bit by a branch shows up here, at the target's address.
        if (!s.thumb) {
            Fault fault;
            fault.kind = FaultKind::InvalidState;
            fault.pc = s.r[15];
            fault.address = s.r[15];
            raise(fault, s.r[15]);
            continue;
        }
        // The limit comes after exception entry, so an exception that is takeable when the limit
        // is reached is entered before the run ends.
        if (s.cycles >= cycleLimit_) return Stop::Limit;
        updateAttention();

        // --- Instructions, while nothing needs attention.
        while (s.cycles < effectiveLimit_) {
            const std::uint32_t pc = s.r[15];
            std::uint32_t offset = pc - code->base;
            // The last region is tried first, as code seldom moves between regions. The
            // subtraction wraps for a pc below the base, so this one test catches both sides.
            if (offset >= code->size || !code->ops) {
                MemoryRegion* next = codeRegionOf(pc);
                if (!next) break;
                code = next;
                offset = pc - code->base;
            }
            instructionPc_ = pc;
            // The table has one op per halfword, so a wide instruction is found under the slot of
            // its first half.
            const Op* op = &code->ops[offset / 2];
            // Declared outside the switch because op may point at it after the breakpoint case has
            // ended.
            Op original;
            std::uint32_t* r = s.r;

// An instruction completes: its cycles and the next one (a `continue`
// of the instruction loop, so not wrapped in do-while).
#define DONE(cost)                                                          \
    {                                                                       \
        s.cycles += (cost);                                                 \
        ++s.instructions;                                                   \
        if constexpr (kObserved) ++code->counts[offset / 2].executed;       \
        continue;                                                           \
    }
// An instruction that moved pc completes: told to the observer once its cycles count.
#define TRANSFER(cost, kind)                                                    \
    {                                                                           \
        s.cycles += (cost);                                                     \
        ++s.instructions;                                                       \
        if constexpr (kObserved) {                                              \
            ++code->counts[offset / 2].executed;                                \
            observer_->onTransfer({Transfer::Kind::kind, 0, pc, r[kPcRegister]}, s); \
        }                                                                       \
        continue;                                                               \
    }
// BX and POP {pc}: a return, or an exception return once it has left the handler.
#define RETURN(returns, leaving, cost)                                                              \
    {                                                                                               \
        s.cycles += (cost);                                                                         \
        ++s.instructions;                                                                           \
        if constexpr (kObserved) {                                                                  \
            ++code->counts[offset / 2].executed;                                                    \
            if (!(returns))                                                                         \
                observer_->onTransfer({Transfer::Kind::Return, 0, pc, r[kPcRegister]}, s);           \
            else if (!((s.active >> (leaving)) & 1))                                                \
                observer_->onTransfer({Transfer::Kind::ExceptionReturn, (leaving), pc, r[kPcRegister]}, s); \
        }                                                                                           \
        continue;                                                                                   \
    }
// Moves pc on by one 16-bit instruction and completes. Cases that set pc themselves, or that take
// four bytes, use DONE or another macro instead. Like those, it ends in continue, so nothing after
// it in a case runs.
#define NEXT(cost)               \
    {                            \
        r[kPcRegister] = pc + 2; \
        DONE(cost)               \
    }

        dispatch:
            switch (op->code) {
            // Ops are decoded on first use. decodeAt() must replace this slot, as the jump back
            // reads the code through the same pointer; a slot still undecoded would loop here
            // forever.
            case kUndecoded:
                decodeAt(*code, pc);
                goto dispatch;
            case kBreakpoint:
                // The instruction count is compared as well as pc, so the exemption covers the
                // first instruction alone. A loop that comes back to the same address later in the
                // run has a higher count and does stop.
                if (!stepping && !(pc == resumePc_ && s.instructions == resumeInstructions_)) {
                    // Stop before it; the next run starts by executing it.
                    return Stop::Breakpoint;
                }
                {
                    // The slot holds the breakpoint, so the real instruction is decoded again from
                    // memory into a local op, and the breakpoint stays in place. The second
                    // halfword is read only if it lies inside the region; otherwise hw2 stays 0.
                    std::uint16_t hw1, hw2 = 0;
                    std::memcpy(&hw1, code->bytes + offset, 2);
                    if (isWide(hw1) && offset + 4 <= code->size) std::memcpy(&hw2, code->bytes + offset + 2, 2);
                    original = decodeInstruction(hw1, hw2, pc);
                    // A branch to itself runs as a plain branch here, so going on from a
                    // breakpoint on an idle loop executes it once instead of returning Stop::Idle.
                    if (original.code == kBranchSelf) original.code = kBranch;
                    op = &original;
                }
                goto dispatch;
            case kUndefined:
                raise(FaultKind::Undefined, 0, op->imm);
                break;
            case kFetchBeyond: {
                Fault fault;
                fault.kind = FaultKind::FetchUnmapped;
                fault.pc = pc;
                // The address reported is the one in op->imm, while fault.pc stays at the
                // instruction that needed it.
                fault.address = op->imm;
                fault.size = 2;
                raise(fault, pc);
                break;
            }

            // --- Shifts, moves, add and subtract
            case kMovsReg: {
                // Reads the source before writing, as a and b may name the same register.
                const std::uint32_t v = r[op->b];
                r[op->a] = v;
                setNz(s, v);
                NEXT(cycles::kDataProcessing);
            }
            case kLslImm: {
                const std::uint32_t v = r[op->b];
                // Needs an amount from 1 to 31, since an amount of 0 would shift by 32. For v =
                // 0x80000001 and an amount of 1, C takes bit 31 and the result is 2.
                s.c = (v >> (32 - op->imm)) & 1;
                r[op->a] = v << op->imm;
                setNz(s, r[op->a]);
                NEXT(cycles::kDataProcessing);
            }
            case kLsrImm: {
                const std::uint32_t v = r[op->b];
                // The amount runs from 1 to 32. At 32, C takes bit 31 and the result is 0, written
                // out because C++ does not define a shift by 32.
                s.c = (v >> (op->imm - 1)) & 1;
                const std::uint32_t result = op->imm == 32 ? 0 : v >> op->imm;
                r[op->a] = result;
                setNz(s, result);
                NEXT(cycles::kDataProcessing);
            }
            case kAsrImm: {
                const std::uint32_t v = r[op->b];
                s.c = (v >> (op->imm - 1)) & 1;
                // An amount of 32 is done as 31, which already fills the word with the sign bit; C
                // was taken from bit 31 just above.
                const auto result =
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> (op->imm == 32 ? 31 : op->imm));
                r[op->a] = result;
                setNz(s, result);
                NEXT(cycles::kDataProcessing);
            }
            case kAddsReg:
                r[op->a] = addWithCarry(s, r[op->b], r[op->c], false);
                NEXT(cycles::kDataProcessing);
            case kSubsReg:
                // Subtraction and comparison go through the same adder as a + ~b + 1, so C ends up
                // set when there is no borrow.
                r[op->a] = addWithCarry(s, r[op->b], ~r[op->c], true);
                NEXT(cycles::kDataProcessing);
            case kAddsImm:
                r[op->a] = addWithCarry(s, r[op->b], op->imm, false);
                NEXT(cycles::kDataProcessing);
            case kSubsImm:
                r[op->a] = addWithCarry(s, r[op->b], ~op->imm, true);
                NEXT(cycles::kDataProcessing);
            case kMovsImm:
                r[op->a] = op->imm;
                setNz(s, op->imm);
                NEXT(cycles::kDataProcessing);
            case kCmpImm:
                addWithCarry(s, r[op->a], ~op->imm, true);
                NEXT(cycles::kDataProcessing);

            // --- Data processing
            case kAnds:
                // The logical operations touch N and Z only; C and V survive from earlier
                // instructions.
                setNz(s, r[op->a] &= r[op->b]);
                NEXT(cycles::kDataProcessing);
            case kEors:
                setNz(s, r[op->a] ^= r[op->b]);
                NEXT(cycles::kDataProcessing);
            case kLslReg:
                // The shift helper sets C and setNz() then adds N and Z from the result. Masking
                // to the bottom byte makes a register value of 0x100 a shift by 0, which leaves C
                // alone.
                setNz(s, r[op->a] = shiftLeft(s, r[op->a], r[op->b] & 0xFF));
                NEXT(cycles::kDataProcessing);
            case kLsrReg:
                setNz(s, r[op->a] = shiftRight(s, r[op->a], r[op->b] & 0xFF));
                NEXT(cycles::kDataProcessing);
            case kAsrReg:
                setNz(s, r[op->a] = shiftArithmetic(s, r[op->a], r[op->b] & 0xFF));
                NEXT(cycles::kDataProcessing);
            case kAdcs:
                // s.c is passed by value, so the old carry goes into the sum before the new one
                // overwrites it. This chains additions wider than 32 bits.
                r[op->a] = addWithCarry(s, r[op->a], r[op->b], s.c);
                NEXT(cycles::kDataProcessing);
            case kSbcs:
                // A clear C stands for a borrow from the lower word: 5 - 3 with C clear is 5 +
                // 0xFFFFFFFC + 0, which gives 1.
                r[op->a] = addWithCarry(s, r[op->a], ~r[op->b], s.c);
                NEXT(cycles::kDataProcessing);
            case kRors:
                setNz(s, r[op->a] = rotateRight(s, r[op->a], r[op->b] & 0xFF));
                NEXT(cycles::kDataProcessing);
            case kTst:
                setNz(s, r[op->a] & r[op->b]);
                NEXT(cycles::kDataProcessing);
            case kRsbs:
                // Negation as 0 - b. For b = 0 the sum is 0xFFFFFFFF + 1, so the result is 0 with
                // both Z and C set.
                r[op->a] = addWithCarry(s, 0, ~r[op->b], true);
                NEXT(cycles::kDataProcessing);
            case kCmpReg: {
                // Also the high-register form: pc reads as the instruction's address + 4.
                const std::uint32_t a = op->a == kPcRegister ? pc + 4 : r[op->a];
                const std::uint32_t b = op->b == kPcRegister ? pc + 4 : r[op->b];
                addWithCarry(s, a, ~b, true);
                NEXT(cycles::kDataProcessing);
            }
            case kCmn:
                addWithCarry(s, r[op->a], r[op->b], false);
                NEXT(cycles::kDataProcessing);
            case kOrrs:
                setNz(s, r[op->a] |= r[op->b]);
                NEXT(cycles::kDataProcessing);
            case kMuls:
                setNz(s, r[op->a] *= r[op->b]);
                NEXT(cycles::kMultiply);
            case kBics:
                setNz(s, r[op->a] &= ~r[op->b]);
                NEXT(cycles::kDataProcessing);
            case kMvns:
                setNz(s, r[op->a] = ~r[op->b]);
                NEXT(cycles::kDataProcessing);

            // --- High registers and branches by register
            case kAddHigh: {
                const std::uint32_t m = op->b == kPcRegister ? pc + 4 : r[op->b];
                const std::uint32_t result = r[op->a] + m;
                // The low two bits of the stack pointer read as zero, so they are cleared on the
                // way in. The flags stay as they are in the high-register forms.
                r[op->a] = op->a == 13 ? result & ~3u : result;
                NEXT(cycles::kDataProcessing);
            }
            case kAddPc: {
                const std::uint32_t m = op->b == kPcRegister ? pc + 4 : r[op->b];
                // Both the pc operand and the sum use pc + 4. Bit 0 is dropped and s.thumb is left
                // alone, unlike in BX and BLX, so this jump cannot change the instruction set
                // state.
                r[kPcRegister] = (pc + 4 + m) & ~1u;
                TRANSFER(cycles::kWritePc, Jump);
            }
            case kMovHigh: {
                const std::uint32_t m = op->b == kPcRegister ? pc + 4 : r[op->b];
                r[op->a] = op->a == 13 ? m & ~3u : m;
                NEXT(cycles::kDataProcessing);
            }
            case kMovPc: {
                const std::uint32_t m = op->b == kPcRegister ? pc + 4 : r[op->b];
                r[kPcRegister] = m & ~1u;
                TRANSFER(cycles::kWritePc, Jump);
            }
            case kBx: {
                const std::uint32_t target = op->b == kPcRegister ? pc + 4 : r[op->b];
                // A target with 0xF in its top four bits is an exception return only in handler
                // mode, for example 0xFFFFFFF9; in thread mode it is treated as an ordinary
                // address.
                const bool returns = s.handlerMode() && (target >> 28) == 0xF;
                // The exception number has to be saved first, because the return changes ipsr and
                // RETURN needs the old number to test whether that exception is still active.
                const unsigned leaving = s.ipsr;
                bxWritePc(target);
                RETURN(returns, leaving, returns ? cycles::kExceptionReturn : cycles::kBranchExchange);
            }
            case kBlx: {
                // The target is read before r[14] is overwritten, as the instruction may name
                // r[14] itself.
                const std::uint32_t target = r[op->b];
                // Bit 0 is set in the return address so that a later BX to it stays in Thumb
                // state.
                r[14] = (pc + 2) | 1u;
                s.thumb = (target & 1) != 0;
                r[kPcRegister] = target & ~1u;
                // Asks for attention so that the boundary check can raise InvalidState for the
                // target.
                if (!s.thumb) updateAttention();
                TRANSFER(cycles::kBranchExchange, Call);
            }
            case kSetImm:
                // op->imm is already the full result, and unlike kMovsImm this leaves the flags
                // alone.
                r[op->a] = op->imm;
                NEXT(cycles::kDataProcessing);

            // --- Loads and stores
            case kLdrLiteral: {
                // op->imm is the absolute address of the literal, so pc plays no part here.
                std::uint32_t v;
                if (!load<4>(op->imm, v)) break;
                r[op->a] = v;
                NEXT(cycles::kLoadStore);
            }
// The break leaves the switch, not just the block, so a failed load changes neither the target
// register nor pc. The value goes through a local, with convert widening it where the load is
// signed.
#define LOAD(size, address, convert)                  \
    {                                                 \
        std::uint32_t v;                              \
        if (!load<size>((address), v)) break;         \
        r[op->a] = convert;                           \
        NEXT(cycles::kLoadStore);                     \
    }
// As with LOAD, a failed store leaves by break, so pc and the counters stay at this instruction.
#define STORE(size, address)                              \
    {                                                     \
        if (!store<size>((address), r[op->a])) break;     \
        NEXT(cycles::kLoadStore);                         \
    }
            case kStrReg: STORE(4, r[op->b] + r[op->c])
            case kStrhReg: STORE(2, r[op->b] + r[op->c])
            case kStrbReg: STORE(1, r[op->b] + r[op->c])
            case kLdrsbReg: LOAD(1, r[op->b] + r[op->c], static_cast<std::uint32_t>(static_cast<std::int8_t>(v)))
            case kLdrReg: LOAD(4, r[op->b] + r[op->c], v)
            case kLdrhReg: LOAD(2, r[op->b] + r[op->c], v)
            case kLdrbReg: LOAD(1, r[op->b] + r[op->c], v)
            case kLdrshReg: LOAD(2, r[op->b] + r[op->c], static_cast<std::uint32_t>(static_cast<std::int16_t>(v)))
            case kStrImm: STORE(4, r[op->b] + op->imm)
            case kLdrImm: LOAD(4, r[op->b] + op->imm, v)
            case kStrbImm: STORE(1, r[op->b] + op->imm)
            case kLdrbImm: LOAD(1, r[op->b] + op->imm, v)
            case kStrhImm: STORE(2, r[op->b] + op->imm)
            case kLdrhImm: LOAD(2, r[op->b] + op->imm, v)
#undef LOAD
#undef STORE
            case kAddSpImm:
                r[op->a] = r[13] + op->imm;
                NEXT(cycles::kDataProcessing);
            case kAdjustSp:
                // A decrease arrives as a wrapped value: adding 0xFFFFFFF8 moves the stack pointer
                // down by 8.
                r[13] += op->imm;
                NEXT(cycles::kDataProcessing);

            // --- Extends and byte reversal
            case kSxth:
                r[op->a] = static_cast<std::uint32_t>(static_cast<std::int16_t>(r[op->b]));
                NEXT(cycles::kDataProcessing);
            case kSxtb:
                r[op->a] = static_cast<std::uint32_t>(static_cast<std::int8_t>(r[op->b]));
                NEXT(cycles::kDataProcessing);
            case kUxth:
                r[op->a] = r[op->b] & 0xFFFF;
                NEXT(cycles::kDataProcessing);
            case kUxtb:
                r[op->a] = r[op->b] & 0xFF;
                NEXT(cycles::kDataProcessing);
            case kRev:
                r[op->a] = __builtin_bswap32(r[op->b]);
                NEXT(cycles::kDataProcessing);
            case kRev16: {
                const std::uint32_t v = r[op->b];
                // Swaps the bytes inside each half: 0x11223344 becomes 0x22114433.
                r[op->a] = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
                NEXT(cycles::kDataProcessing);
            }
            case kRevsh: {
                const std::uint32_t v = r[op->b];
                // Swaps the two low bytes and extends the sign: 0x00000080 becomes 0x8000 and then
                // 0xFFFF8000.
                r[op->a] = static_cast<std::uint32_t>(static_cast<std::int16_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)));
                NEXT(cycles::kDataProcessing);
            }

            // --- Multiple loads and stores. Loads write registers only once
            // every word is read, so a faulting one leaves them as they were.
            case kPush: {
                const std::uint32_t list = op->imm;
                const unsigned count = static_cast<unsigned>(std::popcount(list));
                // The lowest register goes to the lowest address. With r4 and r14 in the list and
                // the stack pointer at 0x20001000, r4 is stored at 0x20000FF8 and r14 at
                // 0x20000FFC.
                std::uint32_t address = r[13] - 4 * count;
                if (address & 3) {
                    unaligned(address, 4, true, 0);
                    break;
                }
                bool ok = true;
                // rest &= rest - 1 removes the lowest set bit, so the registers come in ascending
                // order. A failed store ends the loop and r[13] stays as it was, though the words
                // already stored remain in memory.
                for (std::uint32_t rest = list; rest && ok; rest &= rest - 1, address += 4)
                    ok = store<4>(address, r[std::countr_zero(rest)]);
                if (!ok) break;
                r[13] -= 4 * count;
                NEXT(cycles::kMultipleBase + count);
            }
            case kStm: {
                const std::uint32_t list = op->imm;
                const unsigned count = static_cast<unsigned>(std::popcount(list));
                const unsigned base = op->b;
                std::uint32_t address = r[base];
                if (address & 3) {
                    unaligned(address, 4, true, 0);
                    break;
                }
                // The base in the list stores its value before write-back.
                const std::uint32_t end = address + 4 * count;
                bool ok = true;
                for (std::uint32_t rest = list; rest && ok; rest &= rest - 1, address += 4)
                    ok = store<4>(address, r[std::countr_zero(rest)]);
                if (!ok) break;
                // Written back after the last store, so a fault on the way leaves the base
                // unchanged.
                r[base] = end;
                NEXT(cycles::kMultipleBase + count);
            }
            case kPop:
            case kLdm: {
                const bool pop = op->code == kPop;
                const std::uint32_t list = op->imm;
                const unsigned count = static_cast<unsigned>(std::popcount(list));
                const unsigned base = pop ? 13 : op->b;
                std::uint32_t address = r[base];
                if (address & 3) {
                    unaligned(address, 4, false, 0);
                    break;
                }
                // Sixteen words cover the largest possible list, and holding them here keeps the
                // registers untouched until all loads have succeeded.
                std::uint32_t words[16];
                bool ok = true;
                unsigned i = 0;
                for (std::uint32_t rest = list; rest && ok; rest &= rest - 1, address += 4) ok = load<4>(address, words[i++]);
                if (!ok) break;
                // LDM with the base in the list loads it and does not write back.
                if (pop || !((list >> base) & 1)) r[base] = address;
                i = 0;
                // Bit 15 is left out because pc needs the branch handling below. Its word was read
                // last, so after this loop i is its index: with r4 and pc in the list, words[0]
                // goes to r4 and words[1] to pc.
                for (std::uint32_t rest = list & 0x7FFF; rest; rest &= rest - 1) r[std::countr_zero(rest)] = words[i++];
                if (list & 0x8000) {
                    const std::uint32_t target = words[i];
                    const bool returns = s.handlerMode() && (target >> 28) == 0xF;
                    const unsigned leaving = s.ipsr;
                    // The stack pointer has to be written back before this, because an exception
                    // return unstacks its frame from there.
                    bxWritePc(target);
                    RETURN(returns, leaving, returns ? cycles::kExceptionReturn : cycles::kPopPcBase + count - 1);
                }
                NEXT(cycles::kMultipleBase + count);
            }

            // --- System
            case kCpsie:
            case kCpsid:
                // Unprivileged code may execute this without effect: the mask stays, no fault is
                // raised and the instruction still counts.
                if (privileged()) {
                    s.primask = op->code == kCpsid;
                    // A pending exception may become takeable, or stop being so, with the new
                    // mask.
                    updateTakeable();
                }
                NEXT(cycles::kChangeState);
            case kMsr:
                executeMsr(*op);
                // This is a 32-bit instruction, so pc moves by 4 and DONE is used, as NEXT would
                // add 2.
                r[kPcRegister] = pc + 4;
                DONE(cycles::kSpecialRegister);
            case kMrs:
                executeMrs(*op);
                r[kPcRegister] = pc + 4;
                DONE(cycles::kSpecialRegister);
            case kBarrier:
                r[kPcRegister] = pc + 4;
                DONE(cycles::kBarrier);
            case kBkpt:
                // A BKPT in the firmware itself, which is a fault, as opposed to kBreakpoint,
                // which is set on a slot and stops the run.
                raise(FaultKind::Breakpoint, 0, op->imm);
                break;
            case kNop:
                NEXT(cycles::kHint);
            case kSev:
                s.eventRegister = true;
                NEXT(cycles::kHint);
            case kWfe:
                // An event that came earlier is used up here and the core does not sleep, so an
                // event sent just before the wait is not lost.
                if (s.eventRegister) {
                    s.eventRegister = false;
                } else {
                    s.sleeping = true;
                    updateAttention();
                }
                // pc moves past the instruction even when the core goes to sleep, so that
                // execution goes on behind it after waking.
                NEXT(cycles::kWait);
            case kWfi:
                // If something can already wake the core there is no sleep at all, and the
                // instruction just completes.
                if (!wakeable()) {
                    s.sleeping = true;
                    updateAttention();
                }
                NEXT(cycles::kWait);
            case kSvc:
                // A lower number is more urgent, so SVCall is pended only if it can preempt what
                // runs now. Code at the same or a more urgent priority gets the fault below
                // instead.
                if (priorityOf(kSvcall) < executionPriority()) {
                    // pc has to move on before the exception is entered at the boundary, since
                    // that entry takes its return address from r[15]. The counting is done by hand
                    // so that it comes before setPending().
                    r[kPcRegister] = pc + 2;
                    s.cycles += cycles::kSupervisorCall;
                    ++s.instructions;
                    if constexpr (kObserved) ++code->counts[offset / 2].executed;
                    setPending(kSvcall);
                    continue;
                } else {
                    Fault fault;
                    fault.kind = FaultKind::SvcUnavailable;
                    fault.pc = pc;
                    fault.value = op->imm;
                    raise(fault, pc + 2);
                }
                break;

            // --- Branches
            case kBranchCond:
                if (conditionHolds(s, op->a)) {
                    r[kPcRegister] = op->imm;
                    // Taken branches are counted apart from executions, so the two counts show how
                    // often each way was chosen. The observer is not called for conditional
                    // branches.
                    if constexpr (kObserved) ++code->counts[offset / 2].taken;
                    DONE(cycles::kBranchTaken);
                }
                NEXT(cycles::kBranchNotTaken);
            case kBranchSelf:
                // Returns before anything is counted, with pc still on the branch, so the next run
                // starts at it again. Otherwise it costs a taken branch and pc needs no write,
                // being its own target.
                if (config_.stopAtIdleLoop && !stepping) return Stop::Idle;
                DONE(cycles::kBranchTaken);
            case kBranch:
                r[kPcRegister] = op->imm;
                TRANSFER(cycles::kBranchTaken, Jump);
            case kBl:
                // BL is four bytes long, so the return address is pc + 4, with bit 0 set to mark
                // Thumb state.
                r[14] = (pc + 4) | 1u;
                r[kPcRegister] = op->imm;
                TRANSFER(cycles::kBranchLink, Call);
            default:
                raise(FaultKind::Undefined, 0, op->imm);
                break;
            }
#undef DONE
#undef NEXT
#undef TRANSFER
#undef RETURN
            // An instruction that did not complete (a fault taken or held).
            break;
        }
    }
}

}  // namespace tavrel::cpu
