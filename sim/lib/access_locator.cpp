#include "access_locator.h"

#include <algorithm>
#include <bit>

namespace tavrel {

namespace {

bool isWide(std::uint16_t halfword) { return (halfword >> 11) >= 0x1D; }

// Register masks: bit n is rn (r0-r7), kSpBit is SP.
constexpr unsigned kSpBit = 1u << 13;
constexpr unsigned kAllRegisters = 0xFFu | kSpBit;

constexpr std::uint16_t kCpsieI = 0xB662;
constexpr std::uint16_t kMsrFirstHalfword = 0xF380;  // MSR spec_reg, Rn: 0xF38n

// One load or store of a Thumb (ARMv6-M) instruction, evaluated with the
// given register values.
struct MemoryOp {
    bool valid = false;
    bool store = false;
    std::uint32_t address = 0;
    unsigned size = 4;   // bytes per transfer
    unsigned count = 1;  // transfers (LDM, STM, PUSH, POP)
    unsigned addressRegisters = 0;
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
        const unsigned rm = (hw >> 6) & 7;
        op = {true, kind < 3, r[rn] + r[rm], kSizes[kind], 1, 1u << rn | 1u << rm};
        break;
    }
    case 0x6: op = {true, !load, r[rn] + imm5 * 4, 4, 1, 1u << rn}; break;
    case 0x7: op = {true, !load, r[rn] + imm5, 1, 1, 1u << rn}; break;
    case 0x8: op = {true, !load, r[rn] + imm5 * 2, 2, 1, 1u << rn}; break;
    case 0x9: op = {true, !load, sp + (hw & 0xFFu) * 4, 4, 1, kSpBit}; break;
    case 0xB: {
        const unsigned n = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw & 0x1FF)));
        if ((hw & 0x0E00) == 0x0400) op = {true, true, sp - 4 * n, 4, n, kSpBit};  // PUSH
        if ((hw & 0x0E00) == 0x0C00) op = {true, false, sp, 4, n, kSpBit};         // POP
        break;
    }
    case 0xC: {
        const unsigned n = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw & 0xFF)));
        const unsigned base = (hw >> 8) & 7;
        op = {true, !load, r[base], 4, n, 1u << base};
        break;
    }
    default: break;
    }
    return op;
}

// The registers (r0-r7, SP) a 16-bit Thumb instruction may write; all of
// them for an instruction not known here.
unsigned writtenRegisters(std::uint16_t hw) {
    const unsigned low3 = 1u << (hw & 7);
    const unsigned high3 = 1u << ((hw >> 8) & 7);
    switch (hw >> 12) {
    case 0x0:
    case 0x1: return low3;                                  // shifts, ADD/SUB register or imm3
    case 0x2: return (hw & 0x0800) ? 0 : high3;             // MOVS imm8 / CMP imm8
    case 0x3: return high3;                                 // ADDS/SUBS imm8
    case 0x4:
        if ((hw & 0x0800) != 0) return high3;               // LDR literal
        if ((hw & 0x0400) == 0) {                           // data processing
            const unsigned op = (hw >> 6) & 0xF;
            return op == 0x8 || op == 0xA || op == 0xB ? 0 : low3;  // TST CMP CMN write only flags
        }
        switch ((hw >> 8) & 3) {                            // high registers
        case 1: return 0;                                   // CMP
        case 3: return 0;                                   // BX, BLX: end the block
        default: {
            const unsigned rd = (hw & 7) | ((hw >> 4) & 8);
            return rd < 8 ? 1u << rd : rd == 13 ? kSpBit : 0;
        }
        }
    case 0x5: return ((hw >> 9) & 7) >= 3 ? low3 : 0;       // loads write rt
    case 0x6:
    case 0x7:
    case 0x8: return (hw & 0x0800) ? low3 : 0;
    case 0x9: return (hw & 0x0800) ? high3 : 0;
    case 0xA: return high3;                                 // ADR, ADD rd, SP, imm
    case 0xB:
        switch ((hw >> 8) & 0xF) {
        case 0x0: return kSpBit;                            // ADD/SUB SP, imm
        case 0x2: return low3;                              // SXTH SXTB UXTH UXTB
        case 0x4:
        case 0x5: return kSpBit;                            // PUSH
        case 0x6: return 0;                                 // CPS
        case 0xA: return low3;                              // REV REV16 REVSH
        case 0xC:
        case 0xD: return kSpBit | (hw & 0xFFu);             // POP
        case 0xE:
        case 0xF: return 0;                                 // BKPT, hints
        default: return kAllRegisters;
        }
    case 0xC: {
        const unsigned list = hw & 0xFFu;
        if ((hw & 0x0800) == 0) return high3;               // STM writes back
        return list | ((list & high3) ? 0 : high3);         // LDM: the list, and rn unless it is in it
    }
    case 0xD: return 0;                                     // B<cond>, SVC, UDF: end the block
    default: return 0;                                      // B: ends the block
    }
}

}  // namespace

AccessLocator::AccessLocator(const Emulator& emulator) : emulator_(emulator) {}

unsigned AccessLocator::countInstructions(std::uint32_t address, std::uint32_t size) const {
    unsigned n = 0;
    for (std::uint32_t a = address; a < address + size; ++n) a += isWide(emulator_.fetch16(a)) ? 4 : 2;
    return n;
}

unsigned AccessLocator::indexOf(std::uint32_t pc) const {
    if (pc < blockAddress_ || pc >= blockAddress_ + blockSize_) return blockCount_;
    unsigned n = 0;
    for (std::uint32_t a = blockAddress_; a < pc; ++n) a += isWide(emulator_.fetch16(a)) ? 4 : 2;
    return n;
}

std::uint32_t AccessLocator::instructionAddress(unsigned n) const {
    std::uint32_t a = blockAddress_;
    for (unsigned i = 0; i < n && a < blockAddress_ + blockSize_; ++i) a += isWide(emulator_.fetch16(a)) ? 4 : 2;
    return a;
}

AccessLocator::DecodedBlock& AccessLocator::decode(DecodedBlock& entry) {
    entry.address = blockAddress_;
    entry.size = blockSize_;
    entry.accesses.clear();
    entry.pollLoop = blockSize_ == kPollLoopBytes &&
                     isPollLoop(blockAddress_, {emulator_.fetch16(blockAddress_), emulator_.fetch16(blockAddress_ + 2),
                                                emulator_.fetch16(blockAddress_ + 4)});
    static const std::uint32_t kNoRegisters[8] = {};
    std::vector<unsigned> written;  // by each instruction
    entry.afterUnmask.clear();
    for (std::uint32_t a = blockAddress_; a < blockAddress_ + blockSize_;) {
        const std::uint16_t hw = emulator_.fetch16(a);
        if (hw == kCpsieI || (hw & 0xFFF0) == kMsrFirstHalfword) entry.afterUnmask.push_back(a + (isWide(hw) ? 4 : 2));
        const int index = static_cast<int>(written.size());
        written.push_back(isWide(hw) ? kAllRegisters : writtenRegisters(hw));
        const MemoryOp op = isWide(hw) ? MemoryOp{} : decodeMemoryOp(hw, kNoRegisters, 0);
        if (op.valid) {
            const bool immediate = (hw >> 12) >= 0x6 && (hw >> 12) <= 0x8;
            entry.accesses.push_back(BlockAccess{index, a, hw, op.store, op.count > 1, op.addressRegisters == kSpBit, false,
                                                 op.size, op.addressRegisters, immediate ? static_cast<int>(op.address) : -1});
        }
        a += isWide(hw) ? 4 : 2;
    }
    // What instructions i.. (to the block's end) write.
    std::vector<unsigned> writtenFrom(written.size() + 1, 0);
    for (std::size_t i = written.size(); i-- > 0;) writtenFrom[i] = writtenFrom[i + 1] | written[i];
    for (BlockAccess& access : entry.accesses) access.stable = (access.addressRegisters & writtenFrom[access.index]) == 0;
    // Hooked: an access (not addressed by SP) whose address registers are
    // written between it and a later one of its kind that it could be taken
    // for: one that could compute the same address from the same registers.
    entry.needsHooks = false;
    for (std::size_t k = 0; k < entry.accesses.size() && !entry.needsHooks; ++k) {
        const BlockAccess& early = entry.accesses[k];
        if (early.stable || early.viaSp) continue;
        unsigned writtenSince = 0;
        int next = early.index;
        for (std::size_t j = k + 1; j < entry.accesses.size() && !entry.needsHooks; ++j) {
            const BlockAccess& late = entry.accesses[j];
            for (; next < late.index; ++next) writtenSince |= written[next];
            const bool apart = early.offset >= 0 && late.offset >= 0 && early.addressRegisters == late.addressRegisters &&
                               early.offset != late.offset;
            entry.needsHooks = !late.viaSp && early.sameKind(late.store, late.size) &&
                            (early.addressRegisters & writtenSince) != 0 && !apart;
        }
    }
    entry.hooked = false;
    return entry;
}

bool AccessLocator::hookedEnough(DecodedBlock& block) {
    if (block.hooked) return true;
    if (block.needsHooks)
        for (const BlockAccess& access : block.accesses)
            if (!hookedAccesses_.contains(access.pc)) return false;
    for (std::uint32_t address : block.afterUnmask)
        if (!hookedUnmasks_.contains(address)) return false;
    block.hooked = true;
    return true;
}

std::vector<std::uint32_t> AccessLocator::unhookedAccesses() {
    std::vector<std::uint32_t> addresses;
    if (decodedBlock().needsHooks)
        for (const BlockAccess& access : decodedBlock().accesses)
            if (!hookedAccesses_.contains(access.pc)) addresses.push_back(access.pc);
    return addresses;
}

std::vector<std::uint32_t> AccessLocator::unhookedUnmasks() {
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t address : decodedBlock().afterUnmask)
        if (!hookedUnmasks_.contains(address)) addresses.push_back(address);
    return addresses;
}

void AccessLocator::hooked(const std::vector<std::uint32_t>& accesses, const std::vector<std::uint32_t>& unmasks) {
    hookedAccesses_.insert(accesses.begin(), accesses.end());
    hookedUnmasks_.insert(unmasks.begin(), unmasks.end());
}

void AccessLocator::forgetHooks() {
    hookedAccesses_.clear();
    hookedUnmasks_.clear();
    forgetFlash();
}

void AccessLocator::forgetFlash() {
    std::fill(flashCounts_.begin(), flashCounts_.end(), 0);
    for (DecodedBlock& entry : flashDecoded_) entry.size = 0;
}

AccessLocator::Located AccessLocator::locate(std::uint32_t address, unsigned size, bool write) {
    const DecodedBlock& block = decodedBlock();
    if (block.needsHooks) return locateHooked(block, size, write);
    const int from = lastMatchMulti_ ? lastMatch_ : lastMatch_ + 1;
    const BlockAccess* only = nullptr;
    for (const BlockAccess& access : block.accesses) {
        if (access.index < from || !access.sameKind(write, size)) continue;
        if (only) return matchByRegisters(block, address, size, write, from);
        only = &access;
    }
    return only ? take(*only) : unknown();
}

AccessLocator::Located AccessLocator::locateHooked(const DecodedBlock& block, unsigned size, bool write) {
    for (const BlockAccess& access : block.accesses)
        if (access.pc == executingPc_) return access.sameKind(write, size) ? take(access) : unknown();
    return unknown();
}

AccessLocator::Located AccessLocator::matchByRegisters(const DecodedBlock& block, std::uint32_t address, unsigned size,
                                                       bool write, int from) {
    static constexpr int kIds[9] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                                    UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_SP};
    std::uint32_t values[9];
    emulator_.readRegisters(kIds, values, 9);
    auto matches = [&](const BlockAccess& access) {
        const MemoryOp op = decodeMemoryOp(access.halfword, values, values[8]);
        return op.count == 1 ? op.address == address : address >= op.address && address - op.address < 4 * op.count;
    };
    const BlockAccess* first = nullptr;
    for (const BlockAccess& access : block.accesses) {
        if (access.index < from || !access.sameKind(write, size) || !matches(access)) continue;
        // Outside hooked blocks only an unstable access addressed by SP can
        // match before the one making the access (see decode()).
        if (!first && !(access.viaSp && !access.stable)) return take(access);
        if (first) return unknown();  // two could have made it
        first = &access;
    }
    return first ? take(*first) : unknown();
}

}  // namespace tavrel
