// Core tests run core_probe on a board with nothing but the core's own
// models (SCS, SCU); the probe's functions make the accesses.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "support/board_fixture.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;

class CoreProbeTest : public BoardTest {
protected:
    // MCLK after reset is 8 MHz.
    static constexpr Ticks kResetMclkPeriod = 2048;

    // Offsets in probe_state.
    enum Field : std::uint32_t {
        kFaultPc = 0,
        kFaultCount = 4,
        kFaultMode = 8,
        kTickCount = 12,
        kTickMaxDepth = 20,
        kTickSpin = 24,
        kSvcCount = 28,
    };

    std::unique_ptr<Board> makeBoard() override { return std::make_unique<Board>(); }
    void SetUp() override {
        BoardTest::SetUp();
        load("tests/core_probe/core_probe.elf");
        runToIdle();
    }
    // Power-on reset, then the probe's start-up up to its idle loop.
    void restart() {
        board().reset();
        runToIdle();
    }
    void runToIdle() { ASSERT_EQ(board().runToSymbol("probe_idle").reason, StopReason::Address); }

    // Register accesses made by the firmware.
    std::uint32_t read(std::uint32_t address) { return board().call("probe_read32", {address}); }
    void write(std::uint32_t address, std::uint32_t value) { board().call("probe_write32", {address, value}); }

    std::uint32_t state(Field field) { return board().read32(board().symbol("probe_state") + field); }
    void setState(Field field, std::uint32_t value) { board().write32(board().symbol("probe_state") + field, value); }

    // Code address of a symbol, without the Thumb bit.
    std::uint32_t code(const std::string& name) { return board().symbol(name) & ~1u; }

    // Starts SysTick from a cleared count.
    void startTick(std::uint32_t load, std::uint32_t ctrl) {
        write(kSysTickLoad, load);
        write(kSysTickVal, 0);
        write(kSysTickCtrl, ctrl);
    }
    void openProtection() { write(kPasswd, 0xC0); }
};

}  // namespace tavrel
