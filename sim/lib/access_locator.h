// The block being executed and which of its instructions makes an access.
//
// Unicorn reports the block's first address as PC inside an MMIO callback,
// so the accessing instruction is found by decoding the block's loads and
// stores against the registers (which are current at the access). Flash
// blocks are counted and decoded once and kept; blocks elsewhere (SRAM can
// change under the CPU) are decoded afresh.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "emulator.h"
#include "poll_loop.h"

namespace tavrel {

class AccessLocator {
public:
    explicit AccessLocator(const Emulator& emulator);

    // The block at address (size bytes) starts; returns its instruction count.
    unsigned startBlock(std::uint32_t address, std::uint32_t size) {
        blockAddress_ = address;
        blockSize_ = size;
        if (address - kFlashBase < kFlashSize && size < 0x10000) {
            std::uint32_t& known = flashCounts_[(address - kFlashBase) / 2];
            if (known >> 16 != size) known = size << 16 | countInstructions(address, size);
            blockCount_ = known & 0xFFFF;
        } else {
            blockCount_ = countInstructions(address, size);
        }
        lastMatch_ = -1;
        lastMatchMulti_ = false;
        return blockCount_;
    }
    // No block is executing (a run stopped, or one starts at `address`).
    void endBlock(std::uint32_t address = 0) {
        blockAddress_ = address;
        blockSize_ = 0;
        blockCount_ = 0;
    }
    unsigned blockCount() const { return blockCount_; }
    // Instructions of the current block that precede `pc`; the whole block
    // when pc lies outside it.
    unsigned indexOf(std::uint32_t pc) const;

    // The instruction of the current block making an access: its index in
    // the block and its address.
    struct Located {
        unsigned index;
        std::uint32_t pc;
    };
    // The first load or store of the right kind after the block's previous
    // access whose address, from the registers as they stand, matches. When
    // only one instruction of the right kind is left, it is that one.
    Located locate(std::uint32_t address, unsigned size, bool write) {
        const int from = lastMatchMulti_ ? lastMatch_ : lastMatch_ + 1;
        Candidates candidates;
        unsigned count = 0;
        for (const BlockAccess& access : decodedBlock().accesses)
            if (access.index >= from && access.store == write && (access.multiple || access.size == size) &&
                count < candidates.size())
                candidates[count++] = &access;
        if (count == 1) return take(*candidates[0]);
        return matchByRegisters(candidates, count, address, from);
    }

    // Flash changed (load, reset, host write): what was counted and decoded there is stale.
    void forgetFlash();

    // The current block: a flash polling loop (poll_loop.h)?
    bool inFlashPollLoop() {
        return blockSize_ == kPollLoopBytes && blockAddress_ - kFlashBase < kFlashSize && decodedBlock().pollLoop;
    }
    bool inBlock(std::uint32_t address) const { return address - blockAddress_ < blockSize_; }
    std::uint32_t blockAddress() const { return blockAddress_; }

private:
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
        bool pollLoop = false;  // see poll_loop.h
    };

    using Candidates = std::array<const BlockAccess*, 32>;

    unsigned countInstructions(std::uint32_t address, std::uint32_t size) const;
    // The current block's loads and stores; a flash block decoded before is reused.
    const DecodedBlock& decodedBlock() {
        if (blockSize_ != 0 && blockAddress_ - kFlashBase < kFlashSize) {
            DecodedBlock& entry = flashDecoded_[(blockAddress_ - kFlashBase) / 2 % flashDecoded_.size()];
            if (entry.address == blockAddress_ && entry.size == blockSize_) return entry;
            return decode(entry);
        }
        return decode(scratchBlock_);
    }
    const DecodedBlock& decode(DecodedBlock& entry);
    Located take(const BlockAccess& access) {
        lastMatch_ = access.index;
        lastMatchMulti_ = access.multiple;
        return Located{static_cast<unsigned>(access.index), access.pc};
    }
    Located matchByRegisters(const Candidates& candidates, unsigned count, std::uint32_t address, int from);
    std::uint32_t instructionAddress(int n) const;

    const Emulator& emulator_;
    std::uint32_t blockAddress_ = 0;
    std::uint32_t blockSize_ = 0;
    unsigned blockCount_ = 0;
    int lastMatch_ = -1;  // index of the block's last matched access
    bool lastMatchMulti_ = false;
    // Instruction counts of flash blocks by start halfword: size << 16 | count,
    // 0 while unknown.
    std::vector<std::uint32_t> flashCounts_ = std::vector<std::uint32_t>(kFlashSize / 2, 0);
    // Decoded flash blocks, direct-mapped by start address.
    std::array<DecodedBlock, 256> flashDecoded_;
    DecodedBlock scratchBlock_;
};

}  // namespace tavrel
