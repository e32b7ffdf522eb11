#include "access_locator.h"

#include <algorithm>
#include <bit>

namespace tavrel {

namespace {

bool isWide(std::uint16_t halfword) { return (halfword >> 11) >= 0x1D; }

// One load or store of a Thumb (ARMv6-M) instruction, evaluated with the
// given register values.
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

const AccessLocator::DecodedBlock& AccessLocator::decode(DecodedBlock& entry) {
    entry.address = blockAddress_;
    entry.size = blockSize_;
    entry.accesses.clear();
    entry.pollLoop = blockSize_ == kPollLoopBytes &&
                     isPollLoop(blockAddress_, {emulator_.fetch16(blockAddress_), emulator_.fetch16(blockAddress_ + 2),
                                                emulator_.fetch16(blockAddress_ + 4)});
    static const std::uint32_t kNoRegisters[8] = {};
    std::uint32_t a = blockAddress_;
    for (int i = 0; a < blockAddress_ + blockSize_; ++i) {
        const std::uint16_t hw = emulator_.fetch16(a);
        if (!isWide(hw)) {
            const MemoryOp op = decodeMemoryOp(hw, kNoRegisters, 0);
            if (op.valid) entry.accesses.push_back(BlockAccess{i, a, hw, op.store, op.count > 1, op.size});
        }
        a += isWide(hw) ? 4 : 2;
    }
    return entry;
}

void AccessLocator::forgetFlash() {
    std::fill(flashCounts_.begin(), flashCounts_.end(), 0);
    for (DecodedBlock& entry : flashDecoded_) entry.size = 0;
}

std::uint32_t AccessLocator::instructionAddress(int n) const {
    std::uint32_t a = blockAddress_;
    for (int i = 0; a < blockAddress_ + blockSize_; ++i) {
        if (i == n) return a;
        a += isWide(emulator_.fetch16(a)) ? 4 : 2;
    }
    return blockAddress_;
}

AccessLocator::Located AccessLocator::matchByRegisters(const Candidates& candidates, unsigned count,
                                                       std::uint32_t address, int from) {
    if (count > 1) {
        static constexpr int kIds[9] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                                        UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_SP};
        std::uint32_t values[9];
        emulator_.readRegisters(kIds, values, 9);
        for (unsigned k = 0; k < count; ++k) {
            const MemoryOp op = decodeMemoryOp(candidates[k]->halfword, values, values[8]);
            const bool hit = op.count == 1 ? op.address == address
                                           : address >= op.address && address - op.address < 4 * op.count;
            if (hit) return take(*candidates[k]);
        }
    }
    return Located{static_cast<unsigned>(std::max(from, 0)), instructionAddress(from)};
}

}  // namespace tavrel
