// The block being executed and which of its instructions makes an access.
//
// Unicorn reports the block's first address as PC inside an MMIO callback,
// so the accessing instruction is found from the block's decoded loads and
// stores: the only one of the right kind left after the block's previous
// access, else the first whose address, from the registers as they stand
// at the access, matches. An earlier one can match only if its address
// registers were written after it ran (had it computed this address then,
// it would have made this access itself). A block where that can happen
// (an access whose address registers are written before a later one of its
// kind that could compute the same address) gets access hooks: a code hook
// on each of its loads and stores notes which one is executing. Accesses addressed
// by SP are left out of that: should two of them match (SP in a register
// window), locate() says it cannot tell instead of guessing.
//
// Flash blocks are counted and decoded once and kept; blocks elsewhere
// (SRAM can change under the CPU) are decoded afresh.
#pragma once
#include <array>
#include <cstdint>
#include <unordered_set>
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
        lastMatch_ = -1;
        lastMatchMulti_ = false;
        scratchFresh_ = false;
        if (address - kFlashBase < kFlashSize && size < 0x10000) {
            std::uint32_t& known = flashCounts_[(address - kFlashBase) / 2];
            if (known >> 16 != size) known = size << 16 | countInstructions(address, size);
            blockCount_ = known & kCountMask;
            needsHooks_ = false;
            if ((known & kHooksChecked) == 0) {
                needsHooks_ = !hookedEnough(decodedBlock());
                if (!needsHooks_) known |= kHooksChecked;
            }
        } else {
            blockCount_ = countInstructions(address, size);
            needsHooks_ = !hookedEnough(decodedBlock());
        }
        return blockCount_;
    }
    // No block is executing (a run stopped, or one starts at `address`).
    void endBlock(std::uint32_t address = 0) {
        blockAddress_ = address;
        blockSize_ = 0;
        blockCount_ = 0;
        scratchFresh_ = false;
    }
    unsigned blockCount() const { return blockCount_; }
    // Instructions of the current block that precede `pc`; the whole block
    // when pc lies outside it.
    unsigned indexOf(std::uint32_t pc) const;
    // Address of instruction n of the current block.
    std::uint32_t instructionAddress(unsigned n) const;

    // The instruction of the current block making an access: its index in
    // the block and its address; `known` false when the board cannot tell
    // (index and pc are then the block's start).
    struct Located {
        unsigned index;
        std::uint32_t pc;
        bool known = true;
    };
    Located locate(std::uint32_t address, unsigned size, bool write);

    // Hooks the current block needs before it runs: access hooks on its
    // loads and stores (see above), and unmask hooks on the instruction
    // after each CPSIE or MSR in it, where an exception that PRIMASK held
    // back is taken (the instruction does not end its block). When some
    // carry none yet, unhookedAccesses() and unhookedUnmasks() list them;
    // the caller hooks them, calls hooked() and runs the block afresh.
    bool needsHooks() const { return needsHooks_; }
    std::vector<std::uint32_t> unhookedAccesses();
    std::vector<std::uint32_t> unhookedUnmasks();
    void hooked(const std::vector<std::uint32_t>& accesses, const std::vector<std::uint32_t>& unmasks);
    // An access hook: the instruction at pc is about to execute.
    void executing(std::uint32_t pc) { executingPc_ = pc; }
    // A fresh engine has none of the hooks.
    void forgetHooks();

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
        bool multiple;   // LDM, STM, PUSH, POP
        bool viaSp;      // addressed by SP (PUSH, POP, SP-relative)
        bool stable;     // its address registers are not written from it to the block's end
        unsigned size;   // bytes per transfer
        unsigned addressRegisters;  // r0-r7 as bits 0-7, SP as bit 13
        int offset;      // of an immediate-offset form from its one address register, else -1
        bool sameKind(bool write, unsigned bytes) const { return store == write && (multiple || size == bytes); }
    };
    struct DecodedBlock {
        std::uint32_t address = 0;
        std::uint32_t size = 0;  // 0: holds no block
        std::vector<BlockAccess> accesses;
        bool pollLoop = false;  // see poll_loop.h
        bool needsHooks = false;  // access hooks, see the top of this file
        std::vector<std::uint32_t> afterUnmask;  // instructions after CPSIE or MSR
        bool hooked = false;    // every hook it needs is in place
    };

    // flashCounts_ entries: size << 16 | kHooksChecked | count.
    static constexpr std::uint32_t kCountMask = 0x7FFF;
    static constexpr std::uint32_t kHooksChecked = 0x8000;  // the block needs no more access hooks

    unsigned countInstructions(std::uint32_t address, std::uint32_t size) const;
    // The current block's loads and stores; a flash block decoded before is reused.
    DecodedBlock& decodedBlock() {
        if (blockSize_ != 0 && blockAddress_ - kFlashBase < kFlashSize) {
            DecodedBlock& entry = flashDecoded_[(blockAddress_ - kFlashBase) / 2 % flashDecoded_.size()];
            if (entry.address == blockAddress_ && entry.size == blockSize_) return entry;
            return decode(entry);
        }
        if (!scratchFresh_) {
            scratchFresh_ = true;
            decode(scratchBlock_);
        }
        return scratchBlock_;
    }
    DecodedBlock& decode(DecodedBlock& entry);
    // Every hook the block needs is in place.
    bool hookedEnough(DecodedBlock& block);
    Located take(const BlockAccess& access) {
        lastMatch_ = access.index;
        lastMatchMulti_ = access.multiple;
        return Located{static_cast<unsigned>(access.index), access.pc};
    }
    Located unknown() const { return Located{0, blockAddress_, false}; }
    Located locateHooked(const DecodedBlock& block, unsigned size, bool write);
    Located matchByRegisters(const DecodedBlock& block, std::uint32_t address, unsigned size, bool write, int from);

    const Emulator& emulator_;
    std::uint32_t blockAddress_ = 0;
    std::uint32_t blockSize_ = 0;
    unsigned blockCount_ = 0;
    int lastMatch_ = -1;  // index of the block's last matched access
    bool lastMatchMulti_ = false;
    std::uint32_t executingPc_ = 0;  // the last access hook's instruction
    bool needsHooks_ = false;
    // Instruction counts of flash blocks by start halfword, 0 while unknown.
    std::vector<std::uint32_t> flashCounts_ = std::vector<std::uint32_t>(kFlashSize / 2, 0);
    // Decoded flash blocks, direct-mapped by start address.
    std::array<DecodedBlock, 256> flashDecoded_;
    // A block outside flash, decoded once per start of it.
    DecodedBlock scratchBlock_;
    bool scratchFresh_ = false;
    std::unordered_set<std::uint32_t> hookedAccesses_;
    std::unordered_set<std::uint32_t> hookedUnmasks_;
};

}  // namespace tavrel
