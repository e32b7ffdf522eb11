// Lorrin, the delivered QIR1300 system unit, linked into small QIR1300
// programs and started on the simulated board: its default clock set-up at
// register level, and an application's own set-up taking its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "scu.h"
#include "tavrel_board.h"

namespace tavrel {
namespace {

const std::string kPrograms = std::string(TAVREL_FIRMWARE_DIR) + "/tests/lorrin_probe/";
constexpr std::uint32_t kPasswd = Scu::kBase + Scu::kPasswd;
constexpr std::uint32_t kClkcr = Scu::kBase + Scu::kClkcr;

// Boots a program to main with every SCU access traced.
std::unique_ptr<Board> bootTraced(const std::string& program, const std::vector<std::uint32_t>& clkcrReads = {}) {
    auto board = makeTavrelBoard();
    board->load(kPrograms + program + ".elf");
    if (!clkcrReads.empty()) board->bus().queueReads(kClkcr, clkcrReads);
    board->bus().startTrace(Scu::kBase, Scu::kBase + 0x400u);
    const RunResult result = board->runToSymbol("main", millis(50));
    if (result.reason != StopReason::Address) throw std::runtime_error(program + " did not reach main");
    return board;
}

std::string describeTrace(const std::vector<BusAccess>& trace) {
    std::string text;
    for (const auto& access : trace) text += describe(access) + "\n";
    return text;
}

TEST(LorrinDefaultClockSetup, OpensWritesClkcrOnceWaitsForBit30ClosesAndUpdates) {
    constexpr std::uint32_t kBusy = 1u << 30;
    constexpr std::uint32_t kBoardClocks = 0x3FF10100u;
    // The polls see the busy bit twice, then clear; the model answers after that.
    auto board = bootTraced("lorrin_probe", {kBoardClocks | kBusy, kBoardClocks | kBusy, kBoardClocks});
    const auto& trace = board->bus().trace();
    const std::vector<BusAccess> expected = {
        {.address = kPasswd, .value = 0xC0u, .write = true},
        {.address = kClkcr, .value = kBoardClocks, .write = true},
        {.address = kClkcr, .value = kBoardClocks | kBusy},
        {.address = kClkcr, .value = kBoardClocks | kBusy},
        {.address = kClkcr, .value = kBoardClocks},  // bit 30 clear: the wait ends
        {.address = kPasswd, .value = 0xC3u, .write = true},
        {.address = kClkcr, .value = kBoardClocks},  // SystemCoreClockUpdate: IDIV
        {.address = kClkcr, .value = kBoardClocks},  // and FDIV
    };
    ASSERT_EQ(trace.size(), expected.size()) << describeTrace(trace);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(describe(trace[k]));
        EXPECT_EQ(trace[k].address, expected[k].address);
        EXPECT_EQ(trace[k].write, expected[k].write);
        EXPECT_EQ(trace[k].value, expected[k].value);
        EXPECT_EQ(trace[k].size, 4u);
    }
    EXPECT_EQ(board->readSymbol32("SystemCoreClock"), 32000000u);
    EXPECT_DOUBLE_EQ(board->clocks().mclkHz(), 32e6);
    EXPECT_DOUBLE_EQ(board->clocks().pclkHz(), 64e6);
    EXPECT_FALSE(board->scu().protectionOpen());
    EXPECT_TRUE(board->loudReports().empty());
}

TEST(LorrinDefaultClockSetup, ClosesOnlyAfterTheModelsBusyBitClears) {
    auto board = bootTraced("lorrin_probe");
    unsigned busyPolls = 0;
    bool lastPollBusy = true, closed = false;
    for (const auto& access : board->bus().trace()) {
        if (access.address == kClkcr && !access.write && !closed) {
            lastPollBusy = (access.value & Scu::kClkcrBusy) != 0;
            busyPolls += lastPollBusy;
        }
        if (access.address == kPasswd && access.write && access.value == 0xC3u) {
            closed = true;
            EXPECT_FALSE(lastPollBusy) << "closed while CLKCR was still busy";
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_GT(busyPolls, 0u) << "the model keeps bit 30 set for a while after the write";
    EXPECT_EQ(board->readSymbol32("SystemCoreClock"), 32000000u);
}

TEST(LorrinWithApplicationClockSetup, ApplicationsSetupRunsAndTheDefaultDoesNot) {
    // The application's set-up only reads the dividers the device starts
    // with (IDIV 4: 8 MHz); the module's default would write PASSWD and CLKCR.
    auto board = bootTraced("lorrin_app_clock");
    const auto& trace = board->bus().trace();
    ASSERT_EQ(trace.size(), 2u) << describeTrace(trace);
    for (const auto& access : trace) {
        EXPECT_EQ(access.address, kClkcr);
        EXPECT_FALSE(access.write);
    }
    EXPECT_EQ(board->readSymbol32("SystemCoreClock"), 8000000u);
    EXPECT_DOUBLE_EQ(board->clocks().mclkHz(), 8e6);
}

}  // namespace
}  // namespace tavrel
