// SysTick, NVIC priority words and SCB handler priorities, driven by the
// firmware through the system control space.
#include <gtest/gtest.h>

#include "core/core_probe_fixture.h"

namespace tavrel {
namespace {

using SysTick = CoreProbeTest;

TEST_F(SysTick, RegistersAfterReset) {
    struct Row {
        std::uint32_t address;
        std::uint32_t value;
    };
    const Row rows[] = {
        {kSysTickCtrl, 0x4},  // CLKSOURCE reads 1: the processor clock
        {kSysTickLoad, 0},
        {kSysTickVal, 0},
        {kSysTickCalib, 0xC0000000},  // no reference clock, no exact 10 ms figure
        {kShp0, 0},
        {kShp1, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(read(row.address), row.value) << std::hex << row.address;
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(read(kNvicIp0 + 4 * i), 0u) << "IP " << i;
}

// After enabling from a cleared count, the first cycle loads LOAD, each
// further cycle counts one down, and the cycle after zero reloads.
TEST_F(SysTick, CountsDownOnTheProcessorClockAndReloads) {
    constexpr std::uint32_t kLoad = 999;
    const std::uint64_t delays[] = {0, 100, 998, 999, 1000, 1001, 2500, 40000};
    for (std::uint64_t delay : delays) {
        restart();
        board().bus().clearTrace();
        board().bus().startTrace(kSysTickCtrl, kSysTickCalib);
        startTick(kLoad, 5);
        board().runFor(delay * kResetMclkPeriod);
        const std::uint32_t value = read(kSysTickVal);
        const auto& trace = board().bus().trace();
        ASSERT_EQ(trace.size(), 4u);
        const std::uint64_t cycles = (trace[3].time - trace[2].time) / kResetMclkPeriod;
        const std::uint32_t expected = cycles == 0 ? 0 : kLoad - static_cast<std::uint32_t>((cycles - 1) % (kLoad + 1));
        EXPECT_EQ(value, expected) << "after " << cycles << " cycles";
    }
}

TEST_F(SysTick, CountFlagSetAtZeroAndClearedByReadingCtrlOrWritingVal) {
    startTick(99, 5);
    EXPECT_EQ(read(kSysTickCtrl) & 0x10000, 0u) << "no zero reached yet";
    board().runFor(150 * kResetMclkPeriod);
    EXPECT_EQ(read(kSysTickCtrl), 0x10005u);
    EXPECT_EQ(read(kSysTickCtrl), 0x5u) << "reading CTRL clears COUNTFLAG";
    board().runFor(150 * kResetMclkPeriod);
    write(kSysTickVal, 123);
    EXPECT_EQ(read(kSysTickCtrl), 0x5u) << "writing VAL clears COUNTFLAG";
    EXPECT_EQ(state(kTickCount), 0u) << "no exception without TICKINT";
}

TEST_F(SysTick, ExceptionOnceForEveryReload) {
    struct Row {
        std::uint32_t load;
        unsigned periods;
    };
    const Row rows[] = {{79999, 100}, {999, 1000}, {99, 200}, {0xFFFFFF, 2}};
    for (const Row& row : rows) {
        restart();
        startTick(row.load, 7);
        const Ticks start = board().now();
        const Ticks period = (Ticks{row.load} + 1) * kResetMclkPeriod;
        board().runUntil(start + row.periods * period + period / 2);
        EXPECT_EQ(state(kTickCount), row.periods) << "LOAD " << row.load;
    }
}

TEST_F(SysTick, LoadZeroStopsTheTicks) {
    startTick(0, 7);
    board().runFor(millis(5));
    EXPECT_EQ(state(kTickCount), 0u);
    EXPECT_EQ(read(kSysTickVal), 0u);
}

// The tick rate follows MCLK when the SCU changes it mid-count, whether
// the host writes CLKCR between runs or the firmware does while the count
// runs (the count is not brought up to that write: it rebases at the
// instant MCLK changed).
TEST_F(SysTick, RateFollowsAnMclkChange) {
    for (const bool byFirmware : {false, true}) {
        SCOPED_TRACE(byFirmware ? "firmware writes CLKCR" : "host writes CLKCR");
        restart();
        startTick(7999, 7);  // 1 ms at 8 MHz
        board().runFor(millis(5) + micros(500));
        EXPECT_EQ(state(kTickCount), 5u);
        openProtection();
        constexpr std::uint32_t kIdiv1 = 0x3FF00100;  // 32 MHz: the same count now lasts 0.25 ms
        if (byFirmware)
            board().call("probe_write32", {kClkcr, kIdiv1});
        else
            write(kClkcr, kIdiv1);
        board().runFor(millis(5));
        EXPECT_EQ(state(kTickCount), 25u);
    }
}

TEST_F(SysTick, ATickDoesNotPreemptItsOwnHandlerAndIsTakenAfterIt) {
    setState(kTickSpin, 300);  // the handler outlasts the 100-cycle period
    startTick(99, 7);
    board().runFor(millis(2));
    EXPECT_EQ(state(kTickMaxDepth), 1u);
    EXPECT_GT(state(kTickCount), 10u) << "pending ticks are taken as the handler returns";
}

TEST_F(SysTick, PrimaskHoldsTheTickOff) {
    startTick(99, 7);
    board().runFor(micros(500));
    const std::uint32_t before = state(kTickCount);
    EXPECT_EQ(board().call("probe_masked_spin", {5000}), before);
    board().runFor(micros(100));
    EXPECT_GT(state(kTickCount), before);
}

TEST_F(SysTick, ATickHeldBackByPrimaskIsTakenRightAfterCpsie) {
    startTick(999, 7);  // long enough that no second tick comes before the count is read
    board().runFor(micros(500));
    runToIdle();  // out of the tick's handler
    const std::uint32_t before = state(kTickCount);
    EXPECT_EQ(board().call("probe_masked_spin_then_count", {5000}), before + 1);
}

// The SCB priority words the firmware writes decide what the core takes:
// PendSV (its slot leads to Default_handler) made pending inside the tick's
// handler waits for the handler's return at equal priority, and preempts it
// once the tick has the lowest level.
TEST_F(SysTick, PriorityWordsDecideWhetherAPendingExceptionPreemptsTheHandler) {
    for (const bool tickLowest : {false, true}) {
        SCOPED_TRACE(tickLowest ? "SysTick at level 3" : "equal levels");
        restart();
        if (tickLowest) write(kShp1, 0xC0000000);
        setState(kTickSpin, 300);
        startTick(9999, 7);
        ASSERT_EQ(board().runToSymbol("probe_systick", millis(10)).reason, StopReason::Address);
        board().setPending(14);
        expectFault();
        EXPECT_EQ(board().runFor(millis(1)).reason, StopReason::Fault);
        ASSERT_TRUE(board().fault());
        EXPECT_EQ(board().fault()->exception, 14u);
        const std::vector<unsigned> active = tickLowest ? std::vector<unsigned>{15, 14} : std::vector<unsigned>{14};
        EXPECT_EQ(board().activeExceptions(), active);
    }
}

TEST_F(SysTick, PriorityBytesKeepTheirTopTwoBits) {
    struct Row {
        std::uint32_t address;
        std::uint32_t value;
    };
    const Row rows[] = {
        {kShp1, 0xC0000000},    {kShp1, 0x00C00000},         {kShp0, 0x80000000},
        {kNvicIp0, 0xC0804000}, {kNvicIp0 + 28, 0x40404040},
    };
    for (const Row& row : rows) {
        write(row.address, row.value);
        EXPECT_EQ(read(row.address), row.value) << std::hex << row.address;
    }
}

TEST_F(SysTick, BitsOutsideTheModelAreReported) {
    struct Row {
        std::uint32_t address;
        std::uint32_t value;
        const char* message;
    };
    const Row rows[] = {
        {kShp1, 0xFF000000, "SCB_SHPR[1] sets bits 0x3f000000"},
        {kNvicIp0, 0x00000001, "NVIC_IPR[0] sets bits 0x00000001"},
        {kSysTickLoad, 0x01000000, "SYST_RVR sets bits 0x01000000"},
        {kSysTickCtrl, 0x00000008, "SYST_CSR sets bits 0x00000008"},
        {kSysTickCalib, 0, "read-only register SYST_CALIB"},
    };
    for (const Row& row : rows) {
        restart();
        expectLoud(row.message);
        EXPECT_THROW(write(row.address, row.value), std::runtime_error);
        ASSERT_FALSE(board().loudReports().empty());
        EXPECT_EQ(board().loudReports().back().address, row.address);
        EXPECT_EQ(board().loudReports().back().pc, code("probe_write32"));
    }
}

}  // namespace
}  // namespace tavrel
