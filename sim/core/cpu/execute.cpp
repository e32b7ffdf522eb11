// The run loop: execute the decoded op at pc, count its cycles
// (cycles.h), and at each instruction boundary look at what needs
// attention (a takeable exception, a stop, sleep, a held fault) only when
// something has asked for it.
//
// While instructions run, the position (an op pointer), the counters, the
// flags and the cycle budget live in locals (registers): host memory
// stores may alias any object, so state kept in members would be reloaded
// after each of them. SYNC_OUT writes the locals to state_ before anything
// out of line runs (a slow access, a fault, an exception, a device),
// SYNC_IN reads them back.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/cpu/cpu.h"
#include "core/cpu/cycles.h"
#include "core/cpu/memory.h"
#include "core/cpu/ops.h"

namespace tavrel::cpu {

namespace {

constexpr std::uint32_t kPcRegister = 15;

// The APSR flags while the loop runs (in registers; State holds them between runs).
struct Flags {
    bool n, z, c, v;
};

inline void setNz(Flags& s, std::uint32_t result) {
    s.n = result >> 31;
    s.z = result == 0;
}

// AddWithCarry with the flags set: sub is a + ~b + 1.
inline std::uint32_t addWithCarry(Flags& s, std::uint32_t a, std::uint32_t b, bool carry) {
    const std::uint64_t wide = std::uint64_t{a} + b + carry;
    const auto result = static_cast<std::uint32_t>(wide);
    s.c = (wide >> 32) != 0;
    s.v = (((a ^ result) & (b ^ result)) >> 31) != 0;
    setNz(s, result);
    return result;
}

inline bool conditionHolds(const Flags& s, unsigned condition) {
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
inline std::uint32_t shiftLeft(Flags& s, std::uint32_t value, std::uint32_t amount) {
    if (amount == 0) return value;
    if (amount < 32) {
        s.c = (value >> (32 - amount)) & 1;
        return value << amount;
    }
    s.c = amount == 32 ? (value & 1) : false;
    return 0;
}

inline std::uint32_t shiftRight(Flags& s, std::uint32_t value, std::uint32_t amount) {
    if (amount == 0) return value;
    if (amount < 32) {
        s.c = (value >> (amount - 1)) & 1;
        return value >> amount;
    }
    s.c = amount == 32 ? (value >> 31) : false;
    return 0;
}

inline std::uint32_t shiftArithmetic(Flags& s, std::uint32_t value, std::uint32_t amount) {
    if (amount == 0) return value;
    const auto signedValue = static_cast<std::int32_t>(value);
    if (amount < 32) {
        s.c = (value >> (amount - 1)) & 1;
        return static_cast<std::uint32_t>(signedValue >> amount);
    }
    s.c = value >> 31;
    return static_cast<std::uint32_t>(signedValue >> 31);
}

inline std::uint32_t rotateRight(Flags& s, std::uint32_t value, std::uint32_t amount) {
    if (amount == 0) return value;
    const std::uint32_t result = std::rotr(value, static_cast<int>(amount & 31));
    s.c = result >> 31;
    return result;
}

}  // namespace

template <unsigned Size>
inline bool Cpu::fastLoad(std::uint32_t address, std::uint32_t& value) {
    if (Size > 1 && (address & (Size - 1))) return false;
    std::uint8_t* host = fastHost(regions_[0], address, kPageSlowLoad);
    if (!host) host = fastHost(regions_[1], address, kPageSlowLoad);
    if (!host) return false;
    value = loadLittle(host, Size);
    return true;
}

template <unsigned Size>
inline bool Cpu::fastStore(std::uint32_t address, std::uint32_t value) {
    if (Size > 1 && (address & (Size - 1))) return false;
    std::uint8_t* host = fastHost(regions_[0], address, kPageSlowStore);
    if (!host) return false;
    storeLittle(host, Size, value);
    return true;
}

Stop Cpu::run(std::uint64_t cycleLimit) { return execute(cycleLimit, false); }

Stop Cpu::step() { return execute(~std::uint64_t{0}, true); }

// The region holding pc, to run code from; nullptr (and a fault) when pc
// is in no memory that can execute.
Cpu::MemoryRegion* Cpu::codeRegionOf(std::uint32_t pc) {
    for (MemoryRegion& region : regions_) {
        if (pc - region.base < region.size && region.ops) return &region;
    }
    const bool executeNever = (pc >= 0x40000000u && pc < 0x60000000u) || pc >= 0xA0000000u;
    Fault fault;
    fault.kind = executeNever ? FaultKind::FetchExecuteNever : FaultKind::FetchUnmapped;
    fault.pc = pc;
    fault.address = pc;
    fault.size = 2;
    raise(fault, pc);
    return nullptr;
}

namespace {
// Cycles the loop may spend before the boundary needs a look: 0 when
// `limit` is reached.
inline std::int64_t budgetTo(std::uint64_t limit, std::uint64_t cycles) {
    if (limit <= cycles) return 0;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(limit - cycles, INT64_MAX));
}
}  // namespace

// The address of the instruction `op` decodes.
#define PC() (codeBase + static_cast<std::uint32_t>(op - codeOps) * 2)
#define SYNC_OUT_AT(address)                                       \
    {                                                              \
        s.r[kPcRegister] = (address);                              \
        instructionPc_ = s.r[kPcRegister];                         \
        s.cycles = budgetEnd - static_cast<std::uint64_t>(budget); \
        s.instructions = instructions;                             \
        s.n = f.n, s.z = f.z, s.c = f.c, s.v = f.v;                \
    }
#define SYNC_OUT() SYNC_OUT_AT(PC())
// Everything but pc: an access or a hook does not move it (the boundary
// and the instructions that do follow s.r[15] with JUMP_TO).
#define SYNC_IN()                                                  \
    {                                                              \
        budget = budgetTo(effectiveLimit_, s.cycles);              \
        budgetEnd = s.cycles + static_cast<std::uint64_t>(budget); \
        instructions = s.instructions;                             \
        f = Flags{s.n, s.z, s.c, s.v};                             \
    }
// Something out of line: state_ is current while it runs, and may change.
#define OUT_OF_LINE(statement) \
    {                          \
        SYNC_OUT();            \
        statement;             \
        SYNC_IN();             \
    }
// The next instruction (op), unless the boundary needs attention.
#define DISPATCH()                 \
    {                              \
        if (budget <= 0) {         \
            SYNC_OUT();            \
            continue;              \
        }                          \
        goto* kDispatch[op->code]; \
    }
// On at `address`: in the code region, or through refetch to another.
#define JUMP_TO(address)                             \
    {                                                \
        pc = (address);                              \
        const std::uint32_t offset_ = pc - codeBase; \
        if (offset_ >= codeSize) goto refetch;       \
        op = codeOps + offset_ / 2;                  \
        DISPATCH();                                  \
    }
// Observed: the instruction at op completed.
#define COUNT_EXECUTED() \
    if constexpr (kObserved) ++code->counts[op - codeOps].executed
// The instruction at op completed, its cycles `cost`.
#define COMPLETED(cost)   \
    {                     \
        budget -= (cost); \
        ++instructions;   \
        COUNT_EXECUTED(); \
    }
// The instruction at op completed; the next is `halfwords` on.
#define NEXT_AFTER(halfwords, cost) \
    {                               \
        COMPLETED(cost);            \
        op += (halfwords);          \
        DISPATCH();                 \
    }
#define NEXT(cost) NEXT_AFTER(1, cost)
// An instruction that moves pc to `target` completed: told to the
// observer, with state_ current and the instruction's cycles counted.
#define TRANSFER(cost, kind, target)                                         \
    {                                                                        \
        const std::uint32_t to_ = (target);                                  \
        COMPLETED(cost);                                                     \
        if constexpr (kObserved) {                                           \
            const std::uint32_t from_ = PC();                                \
            SYNC_OUT_AT(to_);                                                \
            observer_->onTransfer({Transfer::Kind::kind, 0, from_, to_}, s); \
            SYNC_IN();                                                       \
        }                                                                    \
        JUMP_TO(to_);                                                        \
    }
// BX or POP {pc} at `from` completed (its cycles counted, pc in s.r[15]):
// a return, or an exception return once exception `leaving` is no longer
// active.
#define TELL_RETURN(leaving, from)                                                               \
    if constexpr (kObserved) {                                                                   \
        const bool left = (leaving) != 0 && !((s.active >> (leaving)) & 1);                      \
        const Transfer transfer{left ? Transfer::Kind::ExceptionReturn : Transfer::Kind::Return, \
                                left ? (leaving) : 0u, (from), s.r[kPcRegister]};                \
        SYNC_OUT_AT(s.r[kPcRegister]);                                                           \
        observer_->onTransfer(transfer, s);                                                      \
        SYNC_IN();                                                                               \
    }
// BX or POP {pc} at `from` to `target`, its cycles `cost`: on in Thumb
// state, or out of line to ARM state (which faults at the next
// instruction) or an exception return (which costs its own cycles).
#define BX_TO(target, from, cost)                                    \
    {                                                                \
        const std::uint32_t target_ = (target), from_ = (from);      \
        const unsigned leaving_ = s.ipsr;                            \
        const bool returns_ = s.ipsr != 0 && (target_ >> 28) == 0xF; \
        if (!(target_ & 1) || returns_) {                            \
            OUT_OF_LINE(bxWritePc(target_));                         \
            COMPLETED(returns_ ? cycles::kExceptionReturn : (cost)); \
        } else {                                                     \
            s.r[kPcRegister] = target_ & ~1u;                        \
            COMPLETED(cost);                                         \
        }                                                            \
        TELL_RETURN(leaving_, from_);                                \
        JUMP_TO(s.r[kPcRegister]);                                   \
    }
#define LOAD(size, address, convert)                 \
    {                                                \
        const std::uint32_t at = (address);          \
        std::uint32_t v;                             \
        if (!fastLoad<size>(at, v)) {                \
            bool ok;                                 \
            OUT_OF_LINE(ok = loadSlow(at, size, v)); \
            if (!ok) goto aborted;                   \
        }                                            \
        s.r[op->a] = convert;                        \
        NEXT(cycles::kLoadStore);                    \
    }
#define STORE(size, address)                                   \
    {                                                          \
        const std::uint32_t at = (address);                    \
        if (!fastStore<size>(at, s.r[op->a])) {                \
            bool ok;                                           \
            OUT_OF_LINE(ok = storeSlow(at, size, s.r[op->a])); \
            if (!ok) goto aborted;                             \
        }                                                      \
        NEXT(cycles::kLoadStore);                              \
    }

Stop Cpu::execute(std::uint64_t cycleLimit, bool stepping) {
    stopRequested_ = false;
    stepping_ = stepping;
    cycleLimit_ = cycleLimit;
    resumePc_ = state_.r[kPcRegister];
    resumeInstructions_ = state_.instructions;
    if (observer_) return executeLoop<true>(state_.instructions, state_.cycles);
    return executeLoop<false>(state_.instructions, state_.cycles);
}

// kObserved: executions are counted (ExecutionCount) and transfers told to
// the observer; the other instantiation compiles none of it.
//
// While instructions run, the position in the code is `op`, a pointer into
// the code region's decoded ops (pc is computed from it when needed): the
// next instruction is op + 1, and the entry past the region's last
// halfword (kEndOfRegion) sends execution on to refetch. Time is `budget`,
// the cycles left before the boundary needs a look.
template <bool kObserved>
Stop Cpu::executeLoop(std::uint64_t startInstructions, std::uint64_t startCycles) {
    State& s = state_;
    const bool stepping = stepping_;
    // The region code runs from.
    MemoryRegion* code = &regions_[0];
    std::uint32_t codeBase = code->base;
    std::uint32_t codeSize = code->ops ? code->size : 0;
    Op* codeOps = code->ops;
    std::uint32_t pc = 0;
    std::int64_t budget = 0;
    std::uint64_t budgetEnd = 0, instructions = 0;
    Flags f{};
    Op* op = nullptr;
    static constexpr void* kDispatch[kOpCount] = {
#define TAVREL_CPU_OP_LABEL(name) &&op_##name,
        TAVREL_CPU_OPS(TAVREL_CPU_OP_LABEL)
#undef TAVREL_CPU_OP_LABEL
    };

    for (;;) {
        // --- Instruction boundary (state_ is current): what needs attention.
        if (resumedBreakpoint_) {
            // The instruction under a breakpoint ran from its decoded form;
            // decoding it again brings the breakpoint back.
            resumedBreakpoint_->code = kUndecoded;
            resumedBreakpoint_ = nullptr;
            updateAttention();
        }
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
        if (stepping && (s.instructions != startInstructions || s.cycles != startCycles)) return Stop::Stepped;
        if (s.sleeping) {
            if (!wakeable() && !s.eventRegister) return Stop::Sleep;
            s.sleeping = false;
            s.eventRegister = false;
        }
        if (takeable_ >= 0) {
            enterException(static_cast<unsigned>(takeable_), s.r[kPcRegister]);
            continue;
        }
        if (!s.thumb) {
            Fault fault;
            fault.kind = FaultKind::InvalidState;
            fault.pc = s.r[kPcRegister];
            fault.address = s.r[kPcRegister];
            raise(fault, s.r[kPcRegister]);
            continue;
        }
        if (s.cycles >= cycleLimit_) return Stop::Limit;
        updateAttention();

        // --- Instructions, while nothing needs attention: each one ends by
        // dispatching the next (an indirect jump per op, which predicts well).
        SYNC_IN();
        JUMP_TO(s.r[kPcRegister]);

    refetch : {
        // pc left the code region.
        MemoryRegion* next;
        SYNC_OUT_AT(pc);
        if (budget <= 0) continue;
        next = codeRegionOf(pc);
        if (!next) continue;
        code = next;
        codeBase = code->base;
        codeSize = code->size;
        codeOps = code->ops;
        op = codeOps + (pc - codeBase) / 2;
        goto* kDispatch[op->code];
    }

    op_kUndecoded:
        decodeAt(*code, PC());
        goto* kDispatch[op->code];
    op_kEndOfRegion:
        pc = codeBase + codeSize;
        goto refetch;
    op_kBreakpoint:
        pc = PC();
        if (!stepping && !(pc == resumePc_ && instructions == resumeInstructions_)) {
            // Stop before it; the next run starts by executing it.
            SYNC_OUT();
            return Stop::Breakpoint;
        }
        {
            // Run it from its decoded form, put in its place until the
            // next boundary, which the run goes to right after it.
            const std::uint32_t offset = pc - codeBase;
            std::uint16_t hw1, hw2 = 0;
            std::memcpy(&hw1, code->bytes + offset, 2);
            if (isWide(hw1) && offset + 4 <= code->size) std::memcpy(&hw2, code->bytes + offset + 2, 2);
            *op = decodeInstruction(hw1, hw2, pc);
            if (op->code == kBranchSelf) op->code = kBranch;
            resumedBreakpoint_ = op;
            OUT_OF_LINE(updateAttention());
        }
        goto* kDispatch[op->code];
    op_kUndefined:
        SYNC_OUT();
        raise(FaultKind::Undefined, 0, op->imm);
        goto aborted;
    op_kFetchBeyond : {
        Fault fault;
        fault.kind = FaultKind::FetchUnmapped;
        fault.pc = PC();
        fault.address = op->imm;
        fault.size = 2;
        SYNC_OUT();
        raise(fault, fault.pc);
        goto aborted;
    }

    // --- Shifts, moves, add and subtract
    op_kMovsReg : {
        const std::uint32_t value = s.r[op->b];
        s.r[op->a] = value;
        setNz(f, value);
        NEXT(cycles::kDataProcessing);
    }
    op_kLslImm : {
        const std::uint32_t value = s.r[op->b];
        f.c = (value >> (32 - op->imm)) & 1;
        const std::uint32_t result = value << op->imm;
        s.r[op->a] = result;
        setNz(f, result);
        NEXT(cycles::kDataProcessing);
    }
    op_kLsrImm : {
        const std::uint32_t value = s.r[op->b];
        f.c = (value >> (op->imm - 1)) & 1;
        const std::uint32_t result = op->imm == 32 ? 0 : value >> op->imm;
        s.r[op->a] = result;
        setNz(f, result);
        NEXT(cycles::kDataProcessing);
    }
    op_kAsrImm : {
        const std::uint32_t value = s.r[op->b];
        f.c = (value >> (op->imm - 1)) & 1;
        const auto result =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> (op->imm == 32 ? 31 : op->imm));
        s.r[op->a] = result;
        setNz(f, result);
        NEXT(cycles::kDataProcessing);
    }
    op_kAddsReg:
        s.r[op->a] = addWithCarry(f, s.r[op->b], s.r[op->c], false);
        NEXT(cycles::kDataProcessing);
    op_kSubsReg:
        s.r[op->a] = addWithCarry(f, s.r[op->b], ~s.r[op->c], true);
        NEXT(cycles::kDataProcessing);
    op_kAddsImm:
        s.r[op->a] = addWithCarry(f, s.r[op->b], op->imm, false);
        NEXT(cycles::kDataProcessing);
    op_kSubsImm:
        s.r[op->a] = addWithCarry(f, s.r[op->b], ~op->imm, true);
        NEXT(cycles::kDataProcessing);
    op_kMovsImm:
        s.r[op->a] = op->imm;
        setNz(f, op->imm);
        NEXT(cycles::kDataProcessing);
    op_kCmpImm:
        addWithCarry(f, s.r[op->a], ~op->imm, true);
        NEXT(cycles::kDataProcessing);

    // --- Data processing
    op_kAnds:
        setNz(f, s.r[op->a] &= s.r[op->b]);
        NEXT(cycles::kDataProcessing);
    op_kEors:
        setNz(f, s.r[op->a] ^= s.r[op->b]);
        NEXT(cycles::kDataProcessing);
    op_kLslReg:
        setNz(f, s.r[op->a] = shiftLeft(f, s.r[op->a], s.r[op->b] & 0xFF));
        NEXT(cycles::kDataProcessing);
    op_kLsrReg:
        setNz(f, s.r[op->a] = shiftRight(f, s.r[op->a], s.r[op->b] & 0xFF));
        NEXT(cycles::kDataProcessing);
    op_kAsrReg:
        setNz(f, s.r[op->a] = shiftArithmetic(f, s.r[op->a], s.r[op->b] & 0xFF));
        NEXT(cycles::kDataProcessing);
    op_kAdcs:
        s.r[op->a] = addWithCarry(f, s.r[op->a], s.r[op->b], f.c);
        NEXT(cycles::kDataProcessing);
    op_kSbcs:
        s.r[op->a] = addWithCarry(f, s.r[op->a], ~s.r[op->b], f.c);
        NEXT(cycles::kDataProcessing);
    op_kRors:
        setNz(f, s.r[op->a] = rotateRight(f, s.r[op->a], s.r[op->b] & 0xFF));
        NEXT(cycles::kDataProcessing);
    op_kTst:
        setNz(f, s.r[op->a] & s.r[op->b]);
        NEXT(cycles::kDataProcessing);
    op_kRsbs:
        s.r[op->a] = addWithCarry(f, 0, ~s.r[op->b], true);
        NEXT(cycles::kDataProcessing);
    op_kCmpReg : {
        // Also the high-register form: pc reads as the instruction's address + 4.
        const std::uint32_t a = op->a == kPcRegister ? PC() + 4 : s.r[op->a];
        const std::uint32_t b = op->b == kPcRegister ? PC() + 4 : s.r[op->b];
        addWithCarry(f, a, ~b, true);
        NEXT(cycles::kDataProcessing);
    }
    op_kCmn:
        addWithCarry(f, s.r[op->a], s.r[op->b], false);
        NEXT(cycles::kDataProcessing);
    op_kOrrs:
        setNz(f, s.r[op->a] |= s.r[op->b]);
        NEXT(cycles::kDataProcessing);
    op_kMuls:
        setNz(f, s.r[op->a] *= s.r[op->b]);
        NEXT(cycles::kMultiply);
    op_kBics:
        setNz(f, s.r[op->a] &= ~s.r[op->b]);
        NEXT(cycles::kDataProcessing);
    op_kMvns:
        setNz(f, s.r[op->a] = ~s.r[op->b]);
        NEXT(cycles::kDataProcessing);

    // --- High registers and branches by register
    op_kAddHigh : {
        const std::uint32_t m = op->b == kPcRegister ? PC() + 4 : s.r[op->b];
        const std::uint32_t result = s.r[op->a] + m;
        s.r[op->a] = op->a == 13 ? result & ~3u : result;
        NEXT(cycles::kDataProcessing);
    }
    op_kAddPc : {
        const std::uint32_t m = op->b == kPcRegister ? PC() + 4 : s.r[op->b];
        TRANSFER(cycles::kWritePc, Jump, (PC() + 4 + m) & ~1u);
    }
    op_kMovHigh : {
        const std::uint32_t m = op->b == kPcRegister ? PC() + 4 : s.r[op->b];
        s.r[op->a] = op->a == 13 ? m & ~3u : m;
        NEXT(cycles::kDataProcessing);
    }
    op_kMovPc : {
        const std::uint32_t m = op->b == kPcRegister ? PC() + 4 : s.r[op->b];
        TRANSFER(cycles::kWritePc, Jump, m & ~1u);
    }
    op_kBx : {
        const std::uint32_t from = PC();
        BX_TO(op->b == kPcRegister ? from + 4 : s.r[op->b], from, cycles::kBranchExchange);
    }
    op_kBlx : {
        const std::uint32_t target = s.r[op->b];
        s.r[14] = (PC() + 2) | 1u;
        if (!(target & 1)) {
            OUT_OF_LINE(s.thumb = false; updateAttention());
        }
        TRANSFER(cycles::kBranchExchange, Call, target & ~1u);
    }
    op_kSetImm:
        s.r[op->a] = op->imm;
        NEXT(cycles::kDataProcessing);

    // --- Loads and stores
    op_kLdrLiteral:
        LOAD(4, op->imm, v)
    op_kStrReg:
        STORE(4, s.r[op->b] + s.r[op->c])
    op_kStrhReg:
        STORE(2, s.r[op->b] + s.r[op->c])
    op_kStrbReg:
        STORE(1, s.r[op->b] + s.r[op->c])
    op_kLdrsbReg:
        LOAD(1, s.r[op->b] + s.r[op->c], static_cast<std::uint32_t>(static_cast<std::int8_t>(v)))
    op_kLdrReg:
        LOAD(4, s.r[op->b] + s.r[op->c], v)
    op_kLdrhReg:
        LOAD(2, s.r[op->b] + s.r[op->c], v)
    op_kLdrbReg:
        LOAD(1, s.r[op->b] + s.r[op->c], v)
    op_kLdrshReg:
        LOAD(2, s.r[op->b] + s.r[op->c], static_cast<std::uint32_t>(static_cast<std::int16_t>(v)))
    op_kStrImm:
        STORE(4, s.r[op->b] + op->imm)
    op_kLdrImm:
        LOAD(4, s.r[op->b] + op->imm, v)
    op_kStrbImm:
        STORE(1, s.r[op->b] + op->imm)
    op_kLdrbImm:
        LOAD(1, s.r[op->b] + op->imm, v)
    op_kStrhImm:
        STORE(2, s.r[op->b] + op->imm)
    op_kLdrhImm:
        LOAD(2, s.r[op->b] + op->imm, v)
    op_kAddSpImm:
        s.r[op->a] = s.r[13] + op->imm;
        NEXT(cycles::kDataProcessing);
    op_kAdjustSp:
        s.r[13] += op->imm;
        NEXT(cycles::kDataProcessing);

    // --- Extends and byte reversal
    op_kSxth:
        s.r[op->a] = static_cast<std::uint32_t>(static_cast<std::int16_t>(s.r[op->b]));
        NEXT(cycles::kDataProcessing);
    op_kSxtb:
        s.r[op->a] = static_cast<std::uint32_t>(static_cast<std::int8_t>(s.r[op->b]));
        NEXT(cycles::kDataProcessing);
    op_kUxth:
        s.r[op->a] = s.r[op->b] & 0xFFFF;
        NEXT(cycles::kDataProcessing);
    op_kUxtb:
        s.r[op->a] = s.r[op->b] & 0xFF;
        NEXT(cycles::kDataProcessing);
    op_kRev:
        s.r[op->a] = __builtin_bswap32(s.r[op->b]);
        NEXT(cycles::kDataProcessing);
    op_kRev16 : {
        const std::uint32_t value = s.r[op->b];
        s.r[op->a] = ((value & 0x00FF00FFu) << 8) | ((value >> 8) & 0x00FF00FFu);
        NEXT(cycles::kDataProcessing);
    }
    op_kRevsh : {
        const std::uint32_t value = s.r[op->b];
        s.r[op->a] =
            static_cast<std::uint32_t>(static_cast<std::int16_t>(((value & 0xFF) << 8) | ((value >> 8) & 0xFF)));
        NEXT(cycles::kDataProcessing);
    }

    // --- Multiple loads and stores. PUSH and POP of words that all take
    // the inline path run here (an exception return goes out of line);
    // everything else runs out of line (faults need state_ current).
    // Loads write registers only once every word is read, so a faulting
    // one leaves them as they were.
    op_kPush : {
        const std::uint32_t address = s.r[13] - 4 * op->c;
        std::uint8_t* host = (address & 3) ? nullptr : fastStoreWords(address, op->c);
        if (!host) goto multiple;
        for (std::uint32_t rest = op->imm; rest; rest &= rest - 1, host += 4)
            storeLittle(host, 4, s.r[std::countr_zero(rest)]);
        s.r[13] = address;
        NEXT(cycles::kMultipleBase + op->c);
    }
    op_kPop : {
        const std::uint32_t address = s.r[13];
        const std::uint8_t* host = (address & 3) ? nullptr : fastLoadWords(address, op->c);
        if (!host) goto multiple;
        s.r[13] = address + 4 * op->c;
        for (std::uint32_t rest = op->imm & 0x7FFF; rest; rest &= rest - 1, host += 4)
            s.r[std::countr_zero(rest)] = loadLittle(host, 4);
        if (!(op->imm & 0x8000)) NEXT(cycles::kMultipleBase + op->c);
        BX_TO(loadLittle(host, 4), PC(), cycles::kPopPcBase + op->c - 1);
    }
    op_kStm:
    op_kLdm:
    multiple : {
        bool completed;
        const std::uint32_t from = PC();
        const unsigned leaving = s.ipsr;
        OUT_OF_LINE(completed = executeMultiple(*op));
        if (!completed) goto aborted;
        ++instructions;
        COUNT_EXECUTED();
        if (op->code == kPop && (op->imm & 0x8000)) {
            TELL_RETURN(leaving, from);
        }
        JUMP_TO(s.r[kPcRegister]);
    }

    // --- System
    op_kCpsie:
    op_kCpsid:
        if (privileged()) {
            s.primask = op->code == kCpsid;
            OUT_OF_LINE(updateTakeable());
        }
        NEXT(cycles::kChangeState);
    op_kMsr:
        OUT_OF_LINE(executeMsr(*op));
        NEXT_AFTER(2, cycles::kSpecialRegister);
    op_kMrs:
        OUT_OF_LINE(executeMrs(*op));
        NEXT_AFTER(2, cycles::kSpecialRegister);
    op_kBarrier:
        NEXT_AFTER(2, cycles::kBarrier);
    op_kBkpt:
        SYNC_OUT();
        raise(FaultKind::Breakpoint, 0, op->imm);
        goto aborted;
    op_kNop:
        NEXT(cycles::kHint);
    op_kSev:
        s.eventRegister = true;
        NEXT(cycles::kHint);
    op_kWfe:
        if (s.eventRegister) {
            s.eventRegister = false;
        } else {
            OUT_OF_LINE(s.sleeping = true; updateAttention());
        }
        NEXT(cycles::kWait);
    op_kWfi:
        OUT_OF_LINE(if (!wakeable()) {
            s.sleeping = true;
            updateAttention();
        });
        NEXT(cycles::kWait);
    op_kSvc:
        SYNC_OUT();
        if (priorityOf(kSvcall) < executionPriority()) {
            // Taken at the boundary, returning after the SVC.
            setPending(kSvcall);
            SYNC_IN();
            NEXT(cycles::kSupervisorCall);
        } else {
            Fault fault;
            fault.kind = FaultKind::SvcUnavailable;
            fault.pc = PC();
            fault.value = op->imm;
            raise(fault, fault.pc + 2);
        }
        goto aborted;

    // --- Branches
    op_kBranchCond:
        if (conditionHolds(f, op->a)) {
            if constexpr (kObserved) ++code->counts[op - codeOps].taken;
            COMPLETED(cycles::kBranchTaken);
            JUMP_TO(op->imm);
        }
        NEXT(cycles::kBranchNotTaken);
    op_kBranchSelf:
        if (config_.stopAtIdleLoop && !stepping) {
            SYNC_OUT();
            return Stop::Idle;
        }
        COMPLETED(cycles::kBranchTaken);
        DISPATCH();
    op_kBranch:
        TRANSFER(cycles::kBranchTaken, Jump, op->imm);
    op_kBl:
        s.r[14] = (PC() + 4) | 1u;
        TRANSFER(cycles::kBranchLink, Call, op->imm);

    aborted:
        // An instruction that did not complete (a fault taken or held):
        // state_ is current.
        continue;
    }
}

#undef PC
#undef SYNC_OUT_AT
#undef SYNC_OUT
#undef SYNC_IN
#undef OUT_OF_LINE
#undef DISPATCH
#undef JUMP_TO
#undef COUNT_EXECUTED
#undef COMPLETED
#undef NEXT_AFTER
#undef NEXT
#undef TRANSFER
#undef TELL_RETURN
#undef BX_TO
#undef LOAD
#undef STORE

// LDM, STM, PUSH and POP: with state_ current (pc at the instruction),
// word by word. False when an access faulted. Adds the instruction's cycles.
bool Cpu::executeMultiple(const Op& op) {
    State& s = state_;
    std::uint32_t* const r = s.r;
    const std::uint32_t list = op.imm;
    const unsigned count = op.c;
    const bool store = op.code == kPush || op.code == kStm;
    const unsigned base = op.code == kPush || op.code == kPop ? 13 : op.b;
    std::uint32_t address = op.code == kPush ? r[13] - 4 * count : r[base];
    if (address & 3) return unaligned(address, 4, store, 0);
    if (store) {
        // STM with the base in the list stores its value before write-back.
        const std::uint32_t end = address + 4 * count;
        for (std::uint32_t rest = list; rest; rest &= rest - 1, address += 4) {
            const std::uint32_t value = r[std::countr_zero(rest)];
            if (!fastStore<4>(address, value) && !storeSlow(address, 4, value)) return false;
        }
        r[base] = op.code == kPush ? r[13] - 4 * count : end;
        r[15] += 2;
        s.cycles += cycles::kMultipleBase + count;
        return true;
    }
    std::uint32_t words[16];
    unsigned i = 0;
    for (std::uint32_t rest = list; rest; rest &= rest - 1, address += 4)
        if (!fastLoad<4>(address, words[i]) && !loadSlow(address, 4, words[i]))
            return false;
        else
            ++i;
    // LDM with the base in the list loads it and does not write back.
    if (op.code == kPop || !((list >> base) & 1)) r[base] = address;
    i = 0;
    for (std::uint32_t rest = list & 0x7FFF; rest; rest &= rest - 1) r[std::countr_zero(rest)] = words[i++];
    if (!(list & 0x8000)) {
        r[15] += 2;
        s.cycles += cycles::kMultipleBase + count;
        return true;
    }
    const std::uint32_t target = words[i];
    const bool returns = s.handlerMode() && (target >> 28) == 0xF;
    bxWritePc(target);
    s.cycles += returns ? cycles::kExceptionReturn : cycles::kPopPcBase + count - 1;
    return true;
}

}  // namespace tavrel::cpu
