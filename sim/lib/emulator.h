// The CPU emulator: Unicorn as a Cortex-M0 (Thumb, ARMv6-M) over the
// board's memory (flash, SRAM and the host's return trap, held in host
// buffers) and its register windows. It owns the engine, the memory and
// the hooks' registration; what a hook does is its client's business.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "memory_map.h"

namespace tavrel {

// Host return trap for Board::call(): `b .` words the firmware never sees.
inline constexpr std::uint32_t kTrapBase = 0x0F000000u;
inline constexpr std::uint32_t kTrapSize = 0x1000u;

class Emulator {
public:
    // A register window: the client's read and write callbacks get it as
    // their user data (the offset they are given is from its base).
    struct MmioRange {
        void* user;
        std::uint32_t base;
        std::uint32_t size;
    };
    // What the engine calls. The block, interrupt and memory hooks get `user`.
    struct Client {
        uc_cb_hookcode_t block;
        uc_cb_hookintr_t interrupt;
        uc_cb_eventmem_t invalidMemory;
        uc_cb_mmio_read_t read;
        uc_cb_mmio_write_t write;
        void* user;
    };

    explicit Emulator(const Client& client);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // A register window whose accesses go to the client (kept across open()).
    void addMmio(std::uint32_t base, std::uint32_t size);
    bool mmioCovers(std::uint32_t base, std::uint32_t size) const;

    // Power-on memory: erased flash reads 0xFF, SRAM holds 0xA5 bytes.
    void powerOnMemory();
    // A fresh engine: the CPU model, memory maps, register windows, the
    // client's hooks. Code hooks added before are gone.
    void open();

    std::uint32_t reg(int id) const {
        std::uint32_t value = 0;
        uc_reg_read(uc_, id, &value);
        return value;
    }
    void setReg(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }
    void readRegisters(const int* ids, std::uint32_t* values, int count) const;

    // Host view of memory: nullptr unless [address, address + count) lies in one region.
    std::uint8_t* host(std::uint32_t address, std::size_t count) {
        auto within = [&](std::uint32_t base, std::size_t size) {
            return address >= base && address - base <= size && count <= size - (address - base);
        };
        if (within(kFlashBase, kFlashSize)) return flash_.data() + (address - kFlashBase);
        if (within(kSramBase, kSramSize)) return sram_.data() + (address - kSramBase);
        if (within(kTrapBase, kTrapSize)) return trap_.data() + (address - kTrapBase);
        return nullptr;
    }
    const std::uint8_t* host(std::uint32_t address, std::size_t count) const {
        return const_cast<Emulator*>(this)->host(address, count);
    }
    std::uint16_t fetch16(std::uint32_t address) const {
        const std::uint8_t* p = host(address, 2);
        return p ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : 0;
    }
    bool readWord(std::uint32_t address, std::uint32_t& value) const {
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

    // A code hook on [begin, end] (begin 1, end 0: every instruction).
    // Code translated before is not affected: drop its translation.
    uc_hook addCodeHook(uc_cb_hookcode_t callback, void* user, std::uint64_t begin, std::uint64_t end);
    // A hook on reads and writes (or the given UC_HOOK_MEM_* types) of [begin, end]
    // (memory and register windows alike).
    uc_hook addMemoryHook(uc_cb_hookmem_t callback, void* user, std::uint32_t begin, std::uint32_t end,
                          int types = UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE);
    void deleteHook(uc_hook hook);
    void dropTranslations(std::uint32_t begin, std::uint32_t end);
    // All memory, region by region (Unicorn's whole-cache flush takes a fifth of a second).
    void dropAllTranslations();

    // Runs from pc until a hook stops it or an error; see uc_emu_start.
    uc_err start(std::uint32_t pc) { return uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFu, 0, 0); }
    // From a hook: the run ends at the next block boundary.
    void stop() { uc_emu_stop(uc_); }

private:
    void check(uc_err err, const char* what) const;
    void mapMmio(const MmioRange& range);
    void close();

    Client client_;
    uc_engine* uc_ = nullptr;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> sram_;
    std::vector<std::uint8_t> trap_;
    std::vector<std::unique_ptr<MmioRange>> mmio_;
};

}  // namespace tavrel
