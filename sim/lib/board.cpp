// The simulated board: Unicorn as a Cortex-M0, memory, the exception
// model, virtual time and run control.
//
// How time is kept: every executed instruction costs one MCLK cycle. The
// block hook sees each translation block before it runs and counts its
// instructions; the count of a block is added once the next block starts
// (or where the run stopped inside it). Unicorn reports the block's first
// address as PC inside an MMIO callback, so the accessing instruction is
// found by decoding the block's loads and stores against the registers
// (which are current at the access) and taking the first one, after the
// previous access of the block, whose address matches.
//
// A stop requested while an access is being served (a loud report,
// requestStop) takes effect at the next block: stopping inside an access
// would leave Unicorn with a half-executed block.
#include "board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>

#include "hex_text.h"
#include "peripheral.h"
#include "scs.h"
#include "scu.h"

namespace tavrel {

namespace {

constexpr std::uint32_t kTrapBase = 0x0F000000u;  // host return trap for call()
constexpr std::uint32_t kTrapSize = 0x1000u;
constexpr std::uint16_t kBranchToSelf = 0xE7FE;   // `b .`
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9u;
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1u;
constexpr unsigned kHardFault = 3;
constexpr unsigned kSvcall = 11;
constexpr int kThreadPriority = 4;  // below every configurable level (0-3)
constexpr std::uint8_t kSramPowerUp = 0xA5;
constexpr int kIntrSvc = 2;
constexpr int kIntrBkpt = 7;
constexpr int kIntrExceptionExit = 8;

// Address ranges the constructor registers as MMIO before it adds a component; mapPeripheral()
// adds pages only for models that lie outside what is already covered.
struct MmioWindow {
    std::uint32_t base;
    std::uint32_t size;
};
constexpr std::array<MmioWindow, 3> kMmioWindows{{
    {0x40000000u, 0x100000u},  // peripherals (SCU, ports, ...)
    {0x48000000u, 0x100000u},  // peripherals (USIC0, CCU40, ...)
    {0xE000E000u, 0x1000u},    // system control space
}};

constexpr unsigned kXpsrIndex = 16;
constexpr std::uint32_t kXpsrFlags = 0xF0000000u;  // N Z C V

// Unicorn's id of core register r0..r12, sp, lr, pc, xPSR (0 to 16).
int coreRegister(unsigned index) {
    static constexpr int kIds[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                     UC_ARM_REG_R5,  UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                     UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                     UC_ARM_REG_PC,  UC_ARM_REG_XPSR};
    if (index > kXpsrIndex) throw std::out_of_range("no core register " + std::to_string(index));
    return kIds[index];
}

bool isWide(std::uint16_t halfword) { return (halfword >> 11) >= 0x1D; }

// One load or store of a Thumb (ARMv6-M) instruction, evaluated with the
// current register values.
struct MemoryOp {
    bool valid = false;
    bool store = false;
    std::uint32_t address = 0;
    unsigned size = 4;   // bytes per transfer
    unsigned count = 1;  // transfers (LDM, STM, PUSH, POP)
};

MemoryOp decodeMemoryOp(std::uint16_t hw, const std::uint32_t r[8], std::uint32_t sp) {
    MemoryOp op;
    const unsigned rn = (hw >> 3) & 7;
    const unsigned imm5 = (hw >> 6) & 31;
    const bool load = (hw & 0x0800) != 0;
    switch (hw >> 12) {
    case 0x5: {
        static constexpr unsigned kSizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};  // STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        const unsigned kind = (hw >> 9) & 7;
        op = {true, kind < 3, r[rn] + r[(hw >> 6) & 7], kSizes[kind], 1};
        break;
    }
    case 0x6: op = {true, !load, r[rn] + imm5 * 4, 4, 1}; break;
    case 0x7: op = {true, !load, r[rn] + imm5, 1, 1}; break;
    case 0x8: op = {true, !load, r[rn] + imm5 * 2, 2, 1}; break;
    case 0x9: op = {true, !load, sp + (hw & 0xFFu) * 4, 4, 1}; break;
    case 0xB: {
        const unsigned n = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw & 0x1FF)));
        if ((hw & 0x0E00) == 0x0400) op = {true, true, sp - 4 * n, 4, n};  // PUSH
        if ((hw & 0x0E00) == 0x0C00) op = {true, false, sp, 4, n};         // POP
        break;
    }
    case 0xC: {
        const unsigned n = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw & 0xFF)));
        op = {true, !load, r[(hw >> 8) & 7], 4, n};
        break;
    }
    default: break;
    }
    return op;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clock tree

void ClockTree::setDividers(unsigned idiv, unsigned fdiv) {
    // With idiv 0, fdiv is ignored and the period is 512 ticks, the same as for idiv 1, fdiv 0.
    // With idiv 2 and fdiv 128 it is 2 * (512 + 128) = 1280 ticks.
    mclkPeriod_ = idiv == 0 ? Ticks{512} : Ticks{2} * (256u * idiv + fdiv);
}

// ---------------------------------------------------------------------------
// Reports

std::string describe(const LoudReport& report) {
    // Only the prefix, whose length is bounded by its number formats, goes through the buffer; the
    // message is appended as a string and so is not cut off.
    char text[96];
    std::snprintf(text, sizeof text, "at %.6f ms, pc 0x%08x, address 0x%08x: ", toSeconds(report.time) * 1e3,
                  report.pc, report.address);
    return text + report.message;
}

std::string describe(const FaultReport& report) {
    char text[128];
    std::snprintf(text, sizeof text, "exception %u reached Default_handler at %.6f ms, stacked pc 0x%08x: ",
                  report.exception, toSeconds(report.time) * 1e3, report.faultPc);
    return text + report.cause;
}

const char* toString(FaultReport::Kind kind) {
    switch (kind) {
    case FaultReport::Kind::Memory: return "memory";
    case FaultReport::Kind::Instruction: return "instruction";
    case FaultReport::Kind::Breakpoint: return "breakpoint";
    case FaultReport::Kind::NoHandler: return "no_handler";
    case FaultReport::Kind::Lockup: return "lockup";
    case FaultReport::Kind::ExceptionStack: return "exception_stack";
    }
    return "?";
}

const char* toString(StopReason reason) {
    switch (reason) {
    case StopReason::Deadline: return "deadline";
    case StopReason::Condition: return "condition";
    case StopReason::Address: return "address";
    case StopReason::Returned: return "returned";
    case StopReason::Fault: return "fault";
    case StopReason::Loud: return "loud report";
    case StopReason::Stopped: return "stopped";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// The CPU: Unicorn, memory, block bookkeeping, exceptions

struct Board::Cpu {
    // Why the emulator last stopped, as far as the hooks know.
    enum class Halt { None, SliceEnd, Idle, Address, Returned, Fault, Stop };

    struct MmioRange {
        Board* board;
        std::uint32_t base;
        std::uint32_t size;
    };

    explicit Cpu(Board& b) : board(b) {}
    ~Cpu() { close(); }

    Board& board;
    uc_engine* uc = nullptr;
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
    std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramSize, kSramPowerUp);
    std::vector<std::uint8_t> trap = std::vector<std::uint8_t>(kTrapSize, 0);
    std::vector<std::unique_ptr<MmioRange>> mmio;
    // Instruction counts of flash blocks by start halfword: size << 16 | count,
    // 0 while unknown. Flash changes only from the host, which clears it.
    std::vector<std::uint32_t> flashBlocks = std::vector<std::uint32_t>(kFlashSize / 2, 0);
    // A load or store of a block, decoded without register values.
    struct BlockAccess {
        int index;  // instruction index in the block
        std::uint32_t pc;
        std::uint16_t halfword;
        bool store;
        bool multiple;  // LDM, STM, PUSH, POP
        unsigned size;  // bytes per transfer
    };
    struct DecodedBlock {
        std::uint32_t address = 0;
        std::uint32_t size = 0;  // 0: holds no block
        std::vector<BlockAccess> accesses;
    };
    // Decoded flash blocks, direct-mapped by start address; blocks elsewhere
    // (SRAM can change under the CPU) are decoded afresh into scratchBlock.
    std::array<DecodedBlock, 256> flashDecoded;
    DecodedBlock scratchBlock;

    // Time: now = anchorTime + (instruction index - anchorInstruction) x period.
    std::uint64_t retired = 0;  // instructions before the current block
    Ticks anchorTime = 0;
    std::uint64_t anchorInstruction = 0;
    Ticks period = 512;
    // firstInstructionAfter's last answer and what it was computed from.
    Ticks afterTarget = kNever;
    Ticks afterAnchorTime = 0;
    std::uint64_t afterAnchorInstruction = 0;
    Ticks afterPeriod = 0;
    std::uint64_t afterIndex = 0;

    // The block being executed.
    std::uint32_t blockAddress = 0;
    std::uint32_t blockSize = 0;
    unsigned blockCount = 0;
    int lastMatch = -1;         // index of the block's last matched access
    bool lastMatchMulti = false;

    // The access being served.
    bool inAccess = false;
    unsigned accessIndex = 0;
    std::uint32_t accessPc = 0;

    // Run control.
    Halt halt = Halt::None;
    std::uint32_t resumePc = 0;  // where the run stopped by a hook resumes
    std::uint64_t stopAtInstruction = 0;
    Ticks sliceEnd = 0;
    bool stopWanted = false;   // loud report, fault or requestStop during this run
    bool stopRequested = false;
    bool faultThisRun = false;
    bool firstBlock = false;
    bool callActive = false;
    std::optional<std::uint32_t> stopAddress;
    std::optional<std::uint32_t> defaultHandler;

    // Debugging: one bounded code hook per breakpoint, and while stepping a
    // code hook on every instruction. Code translated before a hook was
    // added or deleted is dropped from Unicorn's cache, so the change takes
    // effect there too and neither costs anything while absent.
    std::map<std::uint32_t, uc_hook> breakpointHooks;
    std::optional<std::uint32_t> breakpointSkip;  // the run's start instruction, until it has run
    std::optional<uc_hook> stepHook;
    unsigned stepInstructions = 0;

    // Exceptions.
    std::uint64_t pendingMask = 0;
    std::vector<unsigned> active;
    // The fault that entered HardFault, reported if it reaches Default_handler.
    std::optional<FaultReport> lastFault;

    // Fault seen by the invalid-memory hook.
    bool memoryFault = false;
    std::string memoryFaultCause;
    std::uint32_t memoryFaultAddress = 0;
    std::uint32_t memoryFaultPc = 0;
    unsigned memoryFaultIndex = 0;

    // --- Unicorn ---------------------------------------------------------

    void check(uc_err err, const char* what) {
        if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }

    void open() {
        close();
        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "cpu model");
        check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
        check(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, sram.data()), "map SRAM");
        check(uc_mem_map_ptr(uc, kTrapBase, kTrapSize, UC_PROT_READ | UC_PROT_EXEC, trap.data()), "map trap");
        for (auto& range : mmio)
            check(uc_mmio_map(uc, range->base, range->size, &Cpu::onMmioRead, range.get(), &Cpu::onMmioWrite,
                              range.get()),
                  "map MMIO");
        uc_hook hook;
        check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::onBlock), this, 1, 0), "block hook");
        check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::onInterrupt), this, 1, 0),
              "interrupt hook");
        check(uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Cpu::onInvalidMemory), this, 1, 0),
              "memory hook");
        breakpointHooks.clear();
        for (std::uint32_t address : board.breakpoints_) addBreakpointHook(address);
    }

    void addBreakpointHook(std::uint32_t address) {
        uc_hook hook;
        check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::onBreakpoint), this, address, address),
              "breakpoint hook");
        breakpointHooks[address] = hook;
        uc_ctl_remove_cache(uc, address, address + 2);
    }

    void removeBreakpointHook(std::uint32_t address) {
        auto found = breakpointHooks.find(address);
        if (found == breakpointHooks.end()) return;
        uc_hook_del(uc, found->second);
        breakpointHooks.erase(found);
        uc_ctl_remove_cache(uc, address, address + 2);
    }

    void beginStep() {
        uc_hook hook;
        check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::onStepInstruction), this, 1, 0),
              "step hook");
        stepHook = hook;
        stepInstructions = 0;
        dropTranslations();
    }

    void endStep() {
        if (stepHook) uc_hook_del(uc, *stepHook);
        stepHook.reset();
        dropTranslations();
    }

    // Drops the translated code of all memory, range by range (Unicorn's
    // whole-cache flush takes a fifth of a second).
    void dropTranslations() {
        uc_ctl_remove_cache(uc, kFlashBase, kFlashBase + kFlashSize);
        uc_ctl_remove_cache(uc, kSramBase, kSramBase + kSramSize);
        uc_ctl_remove_cache(uc, kTrapBase, kTrapBase + kTrapSize);
    }

    void close() {
        if (uc) uc_close(uc);
        uc = nullptr;
    }

    void addMmio(std::uint32_t base, std::uint32_t size) {
        mmio.push_back(std::make_unique<MmioRange>(MmioRange{&board, base, size}));
        if (uc) {
            const auto& range = mmio.back();
            check(uc_mmio_map(uc, base, size, &Cpu::onMmioRead, range.get(), &Cpu::onMmioWrite, range.get()),
                  "map MMIO");
        }
    }

    std::uint32_t reg(int id) const {
        std::uint32_t value = 0;
        uc_reg_read(uc, id, &value);
        return value;
    }
    void setReg(int id, std::uint32_t value) { uc_reg_write(uc, id, &value); }

    // --- memory ----------------------------------------------------------

    std::uint8_t* host(std::uint32_t address, std::size_t count) {
        auto within = [&](std::uint32_t base, std::size_t size) {
            return address >= base && address - base <= size && count <= size - (address - base);
        };
        if (within(kFlashBase, kFlashSize)) return flash.data() + (address - kFlashBase);
        if (within(kSramBase, kSramSize)) return sram.data() + (address - kSramBase);
        if (within(kTrapBase, kTrapSize)) return trap.data() + (address - kTrapBase);
        return nullptr;
    }
    std::uint16_t fetch16(std::uint32_t address) {
        const std::uint8_t* p = host(address, 2);
        return p ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : 0;
    }
    bool readWord(std::uint32_t address, std::uint32_t& value) {
        const std::uint8_t* p = host(address, 4);
        if (!p) return false;
        std::memcpy(&value, p, 4);
        return true;
    }
    bool writeWord(std::uint32_t address, std::uint32_t value) {
        std::uint8_t* p = host(address, 4);
        if (!p) return false;
        std::memcpy(p, &value, 4);
        return true;
    }

    // --- time ------------------------------------------------------------

    std::uint64_t instructionIndex() const { return retired + (inAccess ? accessIndex : 0); }
    Ticks now() const { return anchorTime + (instructionIndex() - anchorInstruction) * period; }

    void rebase(Ticks t, std::uint64_t index, Ticks newPeriod) {
        anchorTime = t;
        anchorInstruction = index;
        period = newPeriod;
    }

    // --- block bookkeeping -------------------------------------------------

    unsigned countInstructions(std::uint32_t address, std::uint32_t size) {
        unsigned n = 0;
        for (std::uint32_t a = address; a < address + size; ++n) a += isWide(fetch16(a)) ? 4 : 2;
        return n;
    }

    // Instructions of the current block that precede `pc`; the whole block
    // when pc lies outside it.
    unsigned indexOf(std::uint32_t pc) {
        if (pc < blockAddress || pc >= blockAddress + blockSize) return blockCount;
        unsigned n = 0;
        for (std::uint32_t a = blockAddress; a < pc; ++n) a += isWide(fetch16(a)) ? 4 : 2;
        return n;
    }

    // Counts the current block as executed up to (not including) pc.
    void retire(std::uint32_t pc) {
        retired += indexOf(pc);
        blockCount = 0;
        blockSize = 0;
    }
    // A new block starts only once the current one has run to its end.
    void retireBlock() {
        retired += blockCount;
        blockCount = 0;
        blockSize = 0;
    }

    void startBlock(std::uint32_t address, std::uint32_t size) {
        blockAddress = address;
        blockSize = size;
        if (address - kFlashBase < kFlashSize && size < 0x10000) {
            std::uint32_t& known = flashBlocks[(address - kFlashBase) / 2];
            if (known >> 16 != size) known = size << 16 | countInstructions(address, size);
            blockCount = known & 0xFFFF;
        } else {
            blockCount = countInstructions(address, size);
        }
        lastMatch = -1;
        lastMatchMulti = false;
    }

    // Decodes the loads and stores of the current block (without register
    // values). Flash blocks are kept, so a polling loop is decoded once.
    const DecodedBlock& decodedBlock() {
        DecodedBlock* entry = &scratchBlock;
        if (blockSize != 0 && blockAddress - kFlashBase < kFlashSize) {
            entry = &flashDecoded[(blockAddress - kFlashBase) / 2 % flashDecoded.size()];
            if (entry->address == blockAddress && entry->size == blockSize) return *entry;
        }
        entry->address = blockAddress;
        entry->size = blockSize;
        entry->accesses.clear();
        static const std::uint32_t kNoRegisters[8] = {};
        std::uint32_t a = blockAddress;
        for (int i = 0; a < blockAddress + blockSize; ++i) {
            const std::uint16_t hw = fetch16(a);
            if (!isWide(hw)) {
                const MemoryOp op = decodeMemoryOp(hw, kNoRegisters, 0);
                if (op.valid) entry->accesses.push_back(BlockAccess{i, a, hw, op.store, op.count > 1, op.size});
            }
            a += isWide(hw) ? 4 : 2;
        }
        return *entry;
    }

    // Flash changed (load, reset, host write): what was counted and decoded there is stale.
    void forgetFlashBlocks() {
        std::fill(flashBlocks.begin(), flashBlocks.end(), 0);
        for (DecodedBlock& entry : flashDecoded) entry.size = 0;
    }

    // Address of instruction n of the current block; the block's start when it has fewer.
    std::uint32_t instructionAddress(int n) {
        std::uint32_t a = blockAddress;
        for (int i = 0; a < blockAddress + blockSize; ++i) {
            if (i == n) return a;
            a += isWide(fetch16(a)) ? 4 : 2;
        }
        return blockAddress;
    }

    // Finds the instruction of the current block that makes this access:
    // the first load or store of the right kind after the block's previous
    // access whose address, from the registers as they stand, matches. When
    // only one instruction of the right kind is left, it is that one.
    void locate(std::uint32_t address, unsigned size, bool write, unsigned& index, std::uint32_t& pc) {
        const int from = lastMatchMulti ? lastMatch : lastMatch + 1;
        std::array<const BlockAccess*, 32> candidates;
        unsigned count = 0;
        for (const BlockAccess& access : decodedBlock().accesses)
            if (access.index >= from && access.store == write && (access.multiple || access.size == size) &&
                count < candidates.size())
                candidates[count++] = &access;
        auto take = [&](const BlockAccess& c) {
            index = static_cast<unsigned>(c.index);
            pc = c.pc;
            lastMatch = c.index;
            lastMatchMulti = c.multiple;
        };
        if (count == 1) return take(*candidates[0]);
        if (count > 1) {
            static constexpr int kIds[9] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                                            UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_SP};
            std::uint32_t values[9];
            void* pointers[9];
            for (int i = 0; i < 9; ++i) pointers[i] = &values[i];
            uc_reg_read_batch(uc, const_cast<int*>(kIds), pointers, 9);
            for (unsigned k = 0; k < count; ++k) {
                const MemoryOp op = decodeMemoryOp(candidates[k]->halfword, values, values[8]);
                const bool hit = op.count == 1 ? op.address == address
                                               : address >= op.address && address - op.address < 4 * op.count;
                if (hit) return take(*candidates[k]);
            }
        }
        index = static_cast<unsigned>(std::max(from, 0));
        pc = instructionAddress(from);
    }

    // --- exceptions ------------------------------------------------------

    int priorityOf(unsigned exception) const {
        if (exception == 2) return -2;
        if (exception == kHardFault) return -1;
        return board.scs().priority(exception);
    }
    int executionPriority() const {
        int level = kThreadPriority;
        for (unsigned n : active) level = std::min(level, priorityOf(n));
        return level;
    }
    // The pending exception the core would take now, if any.
    // Asked at every access: PRIMASK is read only once an exception would
    // otherwise win (a tick pending while its handler runs is the common case).
    std::optional<unsigned> takeablePending() const {
        if (pendingMask == 0) return std::nullopt;
        std::optional<unsigned> best;
        int bestPriority = executionPriority();
        std::optional<bool> masked;
        for (std::uint64_t rest = pendingMask; rest != 0; rest &= rest - 1) {
            const auto n = static_cast<unsigned>(std::countr_zero(rest));
            const int priority = priorityOf(n);
            if (priority >= bestPriority) continue;
            if (n > kHardFault) {
                if (!masked) masked = (reg(UC_ARM_REG_PRIMASK) & 1) != 0;
                if (*masked) continue;
            }
            best = n;
            bestPriority = priority;
        }
        return best;
    }

    void reportFault(unsigned exception, std::uint32_t pc, const std::string& cause,
                     FaultReport::Kind kind = FaultReport::Kind::ExceptionStack,
                     std::optional<std::uint32_t> address = std::nullopt) {
        board.fault_ = FaultReport{exception, pc, cause, now(), kind, address};
        faultThisRun = true;
        stopWanted = true;
    }

    // Exception entry: the frame goes on the main stack, IPSR takes the
    // number, LR the EXC_RETURN value, and the CPU jumps to the SRAM slot.
    bool enter(unsigned exception, std::uint32_t returnPc) {
        if (reg(UC_ARM_REG_CONTROL) & 2) {
            reportFault(exception, returnPc, "exception entry with the process stack selected (not modelled)");
            return false;
        }
        const std::uint32_t sp = reg(UC_ARM_REG_SP);
        const bool pad = (sp & 4) != 0;
        const std::uint32_t frame = (sp - 32) & ~7u;
        const std::uint32_t xpsr = (reg(UC_ARM_REG_XPSR) & ~kXpsrStackAligned) | kXpsrThumb | (pad ? kXpsrStackAligned : 0);
        const std::uint32_t words[8] = {reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2),
                                        reg(UC_ARM_REG_R3), reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR),
                                        returnPc & ~1u, xpsr};
        if (!host(frame, 32) || frame < kSramBase) {
            reportFault(exception, returnPc, "exception entry with the stack pointer at " + hex(sp) + ", outside SRAM");
            return false;
        }
        for (int i = 0; i < 8; ++i) writeWord(frame + 4 * i, words[i]);
        setReg(UC_ARM_REG_SP, frame);
        setReg(UC_ARM_REG_IPSR, exception);
        setReg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));
        setReg(UC_ARM_REG_LR, active.empty() ? kExcReturnThread : kExcReturnHandler);
        setReg(UC_ARM_REG_PC, (kSramBase + 4 * exception) | 1u);
        active.push_back(exception);
        pendingMask &= ~(std::uint64_t{1} << exception);
        return true;
    }

    void fault(std::uint32_t pc, FaultReport::Kind kind, const std::string& cause,
               std::optional<std::uint32_t> address = std::nullopt) {
        if (std::find(active.begin(), active.end(), kHardFault) != active.end()) {
            reportFault(kHardFault, pc, "lockup, fault inside HardFault: " + cause, FaultReport::Kind::Lockup, address);
            return;
        }
        lastFault = FaultReport{kHardFault, pc, cause, now(), kind, address};
        enter(kHardFault, pc);
    }

    bool exceptionReturn(std::uint32_t excReturn) {
        if (active.empty() || (excReturn != kExcReturnThread && excReturn != kExcReturnHandler)) {
            reportFault(active.empty() ? 0 : active.back(), excReturn,
                        "exception return with EXC_RETURN " + hex(excReturn) + " (not modelled)");
            return false;
        }
        const std::uint32_t sp = reg(UC_ARM_REG_SP);
        std::uint32_t words[8];
        for (int i = 0; i < 8; ++i) {
            if (!readWord(sp + 4 * i, words[i])) {
                reportFault(active.back(), 0, "exception return with the stack pointer at " + hex(sp) + ", outside SRAM");
                return false;
            }
        }
        const std::uint32_t xpsr = words[7];
        setReg(UC_ARM_REG_R0, words[0]);
        setReg(UC_ARM_REG_R1, words[1]);
        setReg(UC_ARM_REG_R2, words[2]);
        setReg(UC_ARM_REG_R3, words[3]);
        setReg(UC_ARM_REG_R12, words[4]);
        setReg(UC_ARM_REG_LR, words[5]);
        setReg(UC_ARM_REG_XPSR, xpsr & ~kXpsrStackAligned);
        setReg(UC_ARM_REG_APSR_NZCV, xpsr);
        setReg(UC_ARM_REG_SP, sp + 32 + ((xpsr & kXpsrStackAligned) ? 4 : 0));
        setReg(UC_ARM_REG_PC, words[6] | 1u);
        active.pop_back();
        // Tail-chain: a pending exception that now wins is taken at once.
        if (auto next = takeablePending()) enter(*next, words[6]);
        return true;
    }

    // --- hooks -------------------------------------------------------------

    // Ends the run; it resumes at `resumeAt`. Unicorn's own PC cannot be
    // trusted after a stop from the block hook: while any code hook is
    // installed (a breakpoint, a step) it leaves the PC of an earlier block
    // there instead of the block that was not started.
    void stop(Halt reason, std::uint32_t resumeAt) {
        halt = reason;
        resumePc = resumeAt;
        uc_emu_stop(uc);
    }

    static void onBlock(uc_engine*, std::uint64_t address64, std::uint32_t size, void* user) {
        Cpu& c = *static_cast<Cpu*>(user);
        const auto address = static_cast<std::uint32_t>(address64);
        c.retireBlock();
        const bool first = c.firstBlock;
        c.firstBlock = false;
        if (!first) c.breakpointSkip.reset();
        if (c.stopWanted || c.stopRequested) return c.stop(Halt::Stop, address);
        if (c.callActive && address >= kTrapBase && address < kTrapBase + kTrapSize) return c.stop(Halt::Returned, address);
        if (c.stopAddress && address == *c.stopAddress && !first) return c.stop(Halt::Address, address);
        if (size == 2 && c.fetch16(address) == kBranchToSelf) {
            if (c.defaultHandler && address == *c.defaultHandler) {
                c.reportDefaultHandler();
                return c.stop(Halt::Fault, address);
            }
            // A step, or a breakpoint on the loop, executes its branch like any other.
            if (!c.stepHook && !c.breakpointHooks.contains(address)) return c.stop(Halt::Idle, address);
        }
        if (c.retired >= c.stopAtInstruction) return c.stop(Halt::SliceEnd, address);
        c.startBlock(address, size);
    }

    // Stops the run before the instruction at pc, inside the current block.
    void haltBefore(std::uint32_t pc) {
        retire(pc);
        blockAddress = pc;
        stop(Halt::Address, pc);
    }

    static void onBreakpoint(uc_engine*, std::uint64_t address64, std::uint32_t, void* user) {
        Cpu& c = *static_cast<Cpu*>(user);
        const auto address = static_cast<std::uint32_t>(address64);
        if (c.breakpointSkip == address) {
            c.breakpointSkip.reset();
            return;
        }
        c.haltBefore(address);
    }

    static void onStepInstruction(uc_engine*, std::uint64_t address64, std::uint32_t, void* user) {
        Cpu& c = *static_cast<Cpu*>(user);
        if (c.stepInstructions++ > 0) c.haltBefore(static_cast<std::uint32_t>(address64));
    }

    void reportDefaultHandler() {
        const unsigned exception = active.empty() ? 0 : active.back();
        std::uint32_t stackedPc = 0;
        if (!active.empty()) readWord(reg(UC_ARM_REG_SP) + 24, stackedPc);
        if (exception == kHardFault && lastFault)
            reportFault(exception, stackedPc, lastFault->cause, lastFault->kind, lastFault->address);
        else
            reportFault(exception, stackedPc, "no handler for exception " + std::to_string(exception),
                        FaultReport::Kind::NoHandler);
    }

    static void onInterrupt(uc_engine*, std::uint32_t intno, void* user) {
        Cpu& c = *static_cast<Cpu*>(user);
        const std::uint32_t pc = c.reg(UC_ARM_REG_PC);
        c.retire(pc);
        c.blockAddress = pc;
        switch (intno) {
        case kIntrExceptionExit:
            if (!c.exceptionReturn(pc | 1u)) c.stop(Halt::Fault, c.reg(UC_ARM_REG_PC));
            break;
        case kIntrSvc:
            if (!c.enter(kSvcall, pc)) c.stop(Halt::Fault, c.reg(UC_ARM_REG_PC));
            break;
        case kIntrBkpt:
            c.fault(pc, FaultReport::Kind::Breakpoint, "breakpoint instruction at " + hex(pc));
            break;
        default:
            c.fault(pc, FaultReport::Kind::Instruction, "CPU exception " + std::to_string(intno) + " at " + hex(pc));
            break;
        }
        if (c.faultThisRun) c.stop(Halt::Fault, c.reg(UC_ARM_REG_PC));
    }

    static bool onInvalidMemory(uc_engine*, uc_mem_type type, std::uint64_t address64, int size, std::int64_t value,
                                void* user) {
        Cpu& c = *static_cast<Cpu*>(user);
        const auto address = static_cast<std::uint32_t>(address64);
        const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        if (fetch) {
            c.memoryFaultPc = address;
            c.memoryFaultIndex = c.blockCount;
            c.memoryFaultCause = "instruction fetch from " + hex(address) + (type == UC_MEM_FETCH_PROT
                                                                                  ? ", which is not executable"
                                                                                  : ", which is unmapped");
        } else {
            c.locate(address, static_cast<unsigned>(size), write, c.memoryFaultIndex, c.memoryFaultPc);
            char text[96];
            if (write)
                std::snprintf(text, sizeof text, "write of 0x%08x to %s address 0x%08x",
                              static_cast<std::uint32_t>(value), type == UC_MEM_WRITE_PROT ? "read-only" : "unmapped",
                              address);
            else
                std::snprintf(text, sizeof text, "read from unmapped address 0x%08x", address);
            c.memoryFaultCause = text;
        }
        c.memoryFaultAddress = address;
        c.memoryFault = true;
        return false;
    }

    void beginAccess(std::uint32_t address, unsigned size, bool write) {
        locate(address, size, write, accessIndex, accessPc);
        inAccess = true;
        board.advanceComponents(now());
    }

    // Index of the first instruction that starts after `target` (at least
    // one period after it). It depends only on the time anchor, so the
    // division is done again only when the target or the anchor moves.
    std::uint64_t firstInstructionAfter(Ticks target) {
        if (target != afterTarget || anchorTime != afterAnchorTime || anchorInstruction != afterAnchorInstruction ||
            period != afterPeriod) {
            afterTarget = target;
            afterAnchorTime = anchorTime;
            afterAnchorInstruction = anchorInstruction;
            afterPeriod = period;
            afterIndex = anchorInstruction + 1 + (target - anchorTime + period - 1) / period;
        }
        return afterIndex;
    }

    void endAccess() {
        if (board.clocks_.mclkPeriod() != period) rebase(now(), instructionIndex(), board.clocks_.mclkPeriod());
        // The access may have moved the next event (or made one due).
        const Ticks target = std::min(sliceEnd, board.earliestEvent());
        if (takeablePending()) stopAtInstruction = instructionIndex();
        else if (target > now()) stopAtInstruction = firstInstructionAfter(target);
        else stopAtInstruction = instructionIndex() + 1;
        inAccess = false;
    }

    static std::uint64_t onMmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        auto& range = *static_cast<MmioRange*>(user);
        Cpu& c = *range.board->cpu_;
        const std::uint32_t address = range.base + static_cast<std::uint32_t>(offset);
        c.beginAccess(address, size, false);
        const std::uint32_t value = range.board->bus_.read(address, size);
        c.endAccess();
        return value;
    }

    static void onMmioWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
        auto& range = *static_cast<MmioRange*>(user);
        Cpu& c = *range.board->cpu_;
        const std::uint32_t address = range.base + static_cast<std::uint32_t>(offset);
        c.beginAccess(address, size, true);
        range.board->bus_.write(address, size, static_cast<std::uint32_t>(value));
        c.endAccess();
    }

    // --- one slice -------------------------------------------------------

    // Runs until about `end` (the first block boundary at or after it), an
    // idle loop, a fault or a stop condition.
    void runSlice(Ticks end) {
        const Ticks t = now();
        sliceEnd = end;
        stopAtInstruction = retired + (end > t ? (end - t + period - 1) / period : 1);
        halt = Halt::None;
        memoryFault = false;
        blockCount = 0;
        blockSize = 0;
        const std::uint32_t pc = reg(UC_ARM_REG_PC);
        const uc_err err = uc_emu_start(uc, pc | 1u, 0xFFFFFFFFu, 0, 0);
        if (err != UC_ERR_OK) {
            if (memoryFault) {
                retired += memoryFaultIndex;
                blockCount = 0;
                fault(memoryFaultPc, FaultReport::Kind::Memory, memoryFaultCause, memoryFaultAddress);
            } else {
                const std::uint32_t at = reg(UC_ARM_REG_PC);
                retire(at);
                char cause[96];
                if (err == UC_ERR_INSN_INVALID)
                    std::snprintf(cause, sizeof cause, "invalid instruction 0x%04x at 0x%08x", fetch16(at), at);
                else
                    std::snprintf(cause, sizeof cause, "%s at 0x%08x", uc_strerror(err), at);
                fault(at, FaultReport::Kind::Instruction, cause);
            }
            return;
        }
        if (halt != Halt::None) setReg(UC_ARM_REG_PC, resumePc);
        if (halt == Halt::None) {
            // WFI ends the run with PC past it: the core sleeps until an event.
            retire(reg(UC_ARM_REG_PC));
            halt = Halt::Idle;
        }
        if (halt == Halt::Idle && now() < end) rebase(end, retired, period);
    }
};

// ---------------------------------------------------------------------------
// Board

Board::Board() : cpu_(std::make_unique<Cpu>(*this)), bus_(*this) {
    for (const MmioWindow& window : kMmioWindows) cpu_->addMmio(window.base, window.size);
    for (std::uint32_t i = 0; i < kTrapSize; i += 2) {
        cpu_->trap[i] = kBranchToSelf & 0xFF;
        cpu_->trap[i + 1] = kBranchToSelf >> 8;
    }
    scs_ = &add<Scs>();
    scu_ = &add<Scu>();
    reset();
}

// Defined here, where Core is a complete type, because destroying core_ has to delete one.
Board::~Board() = default;


void Board::adopt(std::unique_ptr<Component> component) {
    Component& ref = *component;
    components_.push_back(std::move(component));
    if (auto* model = dynamic_cast<Peripheral*>(&ref)) {
        bus_.attach(*model);
        mapPeripheral(model->base(), model->size());
    }
}

void Board::mapPeripheral(std::uint32_t base, std::uint32_t size) {
    for (const auto& range : cpu_->mmio)
        if (base >= range->base && base - range->base + std::uint64_t{size} <= range->size) return;
    const std::uint32_t first = base & ~0xFFFu;
    const std::uint32_t last = (base + size + 0xFFFu) & ~0xFFFu;
    cpu_->addMmio(first, last - first);
}

void Board::advanceComponents(Ticks t) {
    for (auto& component : components_) component->advanceTo(t);
}

Ticks Board::earliestEvent() const {
    Ticks earliest = kNever;
    for (const auto& component : components_) earliest = std::min(earliest, component->nextEvent());
    return earliest;
}

void Board::load(const std::string& elfPath) {
    ElfImage image = loadElf(elfPath);
    for (const auto& segment : image.segments)
        if (!segment.bytes.empty() && !cpu_->host(segment.paddr, segment.bytes.size()))
            throw std::runtime_error(elfPath + ": a segment at " + hex(segment.paddr) + " lies outside flash and SRAM");
    image_ = std::move(image);
    const Symbol* handler = image_.find("Default_handler");
    cpu_->defaultHandler = handler ? std::optional<std::uint32_t>(handler->value & ~1u) : std::nullopt;
    reset();
}

// Returns the symbol's value unchanged: for a Thumb function bit 0 is set, and call() clears it
// before using the value as PC.
std::uint32_t Board::symbol(const std::string& name) const {
    const Symbol* s = image_.find(name);
    if (!s) throw std::runtime_error("no symbol " + name + " in " + image_.path);
    return s->value;
}

std::optional<std::uint32_t> Board::findSymbol(const std::string& name) const {
    const Symbol* s = image_.find(name);
    return s ? std::optional<std::uint32_t>(s->value) : std::nullopt;
}

void Board::reset() {
    Cpu& c = *cpu_;
    c.retired = 0;
    c.rebase(0, 0, clocks_.mclkPeriod());
    c.inAccess = false;
    c.blockCount = 0;
    c.blockSize = 0;
    c.pendingMask = 0;
    c.active.clear();
    c.lastFault.reset();
    pads_.reset();
    for (auto& component : components_) component->reset();
    c.period = clocks_.mclkPeriod();

    std::fill(c.flash.begin(), c.flash.end(), 0xFF);
    c.forgetFlashBlocks();
    std::fill(c.sram.begin(), c.sram.end(), kSramPowerUp);
    for (const auto& segment : image_.segments)
        if (!segment.bytes.empty())
            std::memcpy(c.host(segment.paddr, segment.bytes.size()), segment.bytes.data(), segment.bytes.size());

    c.open();
    std::uint32_t sp = 0, pc = 0;
    c.readWord(kFlashBase, sp);
    c.readWord(kFlashBase + 4, pc);
    c.setReg(UC_ARM_REG_SP, sp);
    c.setReg(UC_ARM_REG_PC, pc & ~1u);
}

RunResult Board::runFor(Ticks duration) { return runUntil(now() + duration, {}, kNever); }

RunResult Board::runUntil(Ticks deadline, const std::function<bool()>& done, Ticks slice) {
    Cpu& c = *cpu_;
    c.stopWanted = false;
    c.stopRequested = false;
    c.faultThisRun = false;
    c.firstBlock = true;
    c.breakpointSkip = c.reg(UC_ARM_REG_PC);
    c.halt = Cpu::Halt::None;
    const std::size_t loudBefore = loud_.size();
    for (;;) {
        if (c.faultThisRun) return {StopReason::Fault, now()};
        if (loud_.size() > loudBefore) return {StopReason::Loud, now()};
        if (c.stopRequested) return {StopReason::Stopped, now()};
        if (c.halt == Cpu::Halt::Returned) return {StopReason::Returned, now()};
        if (c.halt == Cpu::Halt::Address) return {StopReason::Address, now()};
        if (done && done()) return {StopReason::Condition, now()};
        const Ticks t = now();
        if (t >= deadline) return {StopReason::Deadline, t};
        if (auto exception = c.takeablePending()) {
            c.enter(*exception, c.reg(UC_ARM_REG_PC));
            continue;
        }
        Ticks end = std::min(deadline, earliestEvent());
        if (slice != kNever && t + slice < end) end = t + slice;
        c.runSlice(std::max(end, t + 1));
        advanceComponents(now());
    }
}

RunResult Board::runToAddress(std::uint32_t address, Ticks timeout) {
    cpu_->stopAddress = address & ~1u;
    RunResult result = runUntil(now() + timeout, {}, kNever);
    cpu_->stopAddress.reset();
    return result;
}

RunResult Board::runToSymbol(const std::string& name, Ticks timeout) { return runToAddress(symbol(name), timeout); }

std::uint32_t Board::call(const std::string& function, const std::vector<std::uint32_t>& args, Ticks timeout) {
    if (args.size() > 4) throw std::invalid_argument("call(" + function + "): at most four word arguments");
    const std::uint32_t entry = symbol(function);
    Cpu& c = *cpu_;
    std::array<std::uint32_t, 16> saved;
    for (unsigned i = 0; i < 16; ++i) saved[i] = reg(i);
    const std::uint32_t flags = c.reg(UC_ARM_REG_APSR_NZCV);

    for (unsigned i = 0; i < args.size(); ++i) setReg(i, args[i]);
    setReg(13, saved[13] & ~7u);  // AAPCS: 8-byte aligned at a call
    setReg(14, kTrapBase | 1u);
    setReg(15, entry & ~1u);
    c.callActive = true;
    const RunResult result = runUntil(now() + timeout, {}, kNever);
    c.callActive = false;
    if (result.reason != StopReason::Returned) {
        std::string detail = toString(result.reason);
        if (result.reason == StopReason::Fault && fault_) detail += ": " + describe(*fault_);
        if (result.reason == StopReason::Loud && !loud_.empty()) detail += ": " + describe(loud_.back());
        throw std::runtime_error("call of " + function + " did not return (" + detail + ")");
    }
    const std::uint32_t value = reg(0);
    for (unsigned i = 0; i < 16; ++i) setReg(i, saved[i]);
    c.setReg(UC_ARM_REG_APSR_NZCV, flags);
    return value;
}

void Board::requestStop() { cpu_->stopRequested = true; }

void Board::setBreakpoint(std::uint32_t address) {
    address &= ~1u;
    if (std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end()) return;
    breakpoints_.push_back(address);
    cpu_->addBreakpointHook(address);
}

void Board::clearBreakpoint(std::uint32_t address) {
    address &= ~1u;
    std::erase(breakpoints_, address);
    cpu_->removeBreakpointHook(address);
}

RunResult Board::step(Ticks timeout) {
    cpu_->beginStep();
    const RunResult result = runUntil(now() + timeout, {}, kNever);
    cpu_->endStep();
    return result;
}

// ---------------------------------------------------------------------------
// Host access to memory and registers

std::uint32_t Board::read32(std::uint32_t address) const {
    std::uint32_t value = 0;
    if (!cpu_->readWord(address, value)) throw std::out_of_range("read32: " + hex(address) + " is not memory");
    return value;
}

void Board::write32(std::uint32_t address, std::uint32_t value) {
    // Little-endian: 0x11223344 is stored as 44 33 22 11. Going through writeBytes() also drops
    // stale decoded flash and translated code.
    writeBytes(address, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

std::uint8_t Board::read8(std::uint32_t address) const {
    const std::uint8_t* p = cpu_->host(address, 1);
    if (!p) throw std::out_of_range("read8: " + hex(address) + " is not memory");
    return *p;
}

void Board::write8(std::uint32_t address, std::uint8_t value) { writeBytes(address, {value}); }

std::vector<std::uint8_t> Board::readBytes(std::uint32_t address, std::size_t count) const {
    const std::uint8_t* p = cpu_->host(address, count);
    if (!p) throw std::out_of_range("readBytes: " + hex(address) + " is not memory");
    return std::vector<std::uint8_t>(p, p + count);
}

void Board::writeBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::uint8_t* p = cpu_->host(address, bytes.size());
    if (!p) throw std::out_of_range("writeBytes: " + hex(address) + " is not memory");
    std::memcpy(p, bytes.data(), bytes.size());
    if (address - kFlashBase < kFlashSize) cpu_->forgetFlashBlocks();
    // Code there may already be translated.
    uc_ctl_remove_cache(cpu_->uc, address, address + bytes.size());
}

std::uint32_t Board::reg(unsigned index) const {
    // Unicorn keeps the Thumb state apart and shows it only once a run has
    // started; this core executes Thumb only.
    if (index == kXpsrIndex) return cpu_->reg(UC_ARM_REG_XPSR) | kXpsrThumb;
    return cpu_->reg(coreRegister(index));
}

void Board::setReg(unsigned index, std::uint32_t value) {
    if (index == kXpsrIndex) return cpu_->setReg(UC_ARM_REG_APSR_NZCV, value & kXpsrFlags);
    cpu_->setReg(coreRegister(index), index == 15 ? value & ~1u : value);
}

Ticks Board::now() const { return cpu_->now(); }
std::uint64_t Board::instructions() const { return cpu_->instructionIndex(); }
std::uint32_t Board::currentPc() const { return cpu_->inAccess ? cpu_->accessPc : cpu_->reg(UC_ARM_REG_PC); }

void Board::setPending(unsigned exception) { cpu_->pendingMask |= std::uint64_t{1} << exception; }
bool Board::isPending(unsigned exception) const { return (cpu_->pendingMask >> exception) & 1; }
const std::vector<unsigned>& Board::activeExceptions() const { return cpu_->active; }

void Board::reportLoud(std::uint32_t address, const std::string& message) {
    loud_.push_back(LoudReport{now(), currentPc(), address, message});
    cpu_->stopWanted = true;
}

}  // namespace tavrel
