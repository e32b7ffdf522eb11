// A bare ARMv6-M core for its unit tests: flash, SRAM and a read-only
// region as on the board, one device page recording its accesses, and
// Thumb code assembled by the cross assembler.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"

namespace tavrel::cpu::test {

inline constexpr std::uint32_t kFlash = 0x10001000u;
inline constexpr std::uint32_t kSram = 0x20000000u;
inline constexpr std::uint32_t kReadOnly = 0x0F000000u;
inline constexpr std::uint32_t kDevice = 0x40010000u;
inline constexpr std::uint32_t kStackTop = 0x20001000u;
// Handlers of the vector table the fixture writes (VectorTable entry).
inline constexpr std::uint32_t kHandlers = kFlash + 0x800;

// Thumb machine code of `source` (unified syntax, Cortex-M0).
std::vector<std::uint8_t> assemble(const std::string& source);

struct DeviceAccess {
    std::uint32_t address;
    unsigned size;
    bool write;
    std::uint32_t value;
    std::uint32_t pc;
    std::uint64_t cycle;
};

class CpuTest : public ::testing::Test, public Client, public Device {
protected:
    CpuTest() { start(); }

    // A fresh core; VectorTable entry reads handler words at kFlash.
    void start(ExceptionEntry entry = ExceptionEntry::VectorTable);
    Cpu& cpu() { return *cpu_; }
    const State& s() { return cpu_->state(); }
    // Code at `address`; the core reset to run it on the main stack (priorities 0).
    void load(const std::string& source, std::uint32_t address = kFlash + 0x100);
    // Exception n enters `source` (VectorTable entry; assembled at kHandlers + 0x100 * k).
    void handler(unsigned exception, const std::string& source);
    void setReg(unsigned n, std::uint32_t value);
    std::uint32_t word(std::uint32_t address);
    // Runs until the code reaches `b .` (stopAtIdleLoop) or another stop.
    Stop runToIdle() { return cpu_->run(1'000'000); }

    FaultAction onFault(const Fault& fault) override {
        faults.push_back(fault);
        return faultAction;
    }
    bool onWatchpoint(const WatchHit& hit) override {
        hits.push_back(hit);
        return watchStops;
    }
    void onExceptionEntry(unsigned exception, std::uint32_t frame, std::uint32_t) override {
        entries.push_back({exception, frame});
    }
    std::uint32_t read(std::uint32_t address, unsigned size, const AccessContext& context) override;
    void write(std::uint32_t address, unsigned size, std::uint32_t value, const AccessContext& context) override;

    std::unique_ptr<Cpu> cpu_;
    std::vector<Fault> faults;
    FaultAction faultAction = FaultAction::Take;
    std::vector<WatchHit> hits;
    bool watchStops = true;
    struct Entry {
        unsigned exception;
        std::uint32_t frame;
    };
    std::vector<Entry> entries;
    std::vector<DeviceAccess> accesses;
    std::uint32_t deviceValue = 0x12345678u;
    // Called on a device write (a test's hook into the core mid-instruction).
    std::function<void(std::uint32_t address, std::uint32_t value)> onDeviceWrite;
    unsigned handlerSlots_ = 0;
};

}  // namespace tavrel::cpu::test
