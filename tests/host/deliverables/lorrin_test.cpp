// Lorrin, the delivered QIR1300 system unit, linked into small QIR1300
// programs and started on the simulated board: its default clock set-up at
// register level, and an application's own set-up taking its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "models/scu.h"
#include "support/board_fixture.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;
namespace {

class LorrinProgram : public BoardTest {
protected:
    // Boots a program to main with every SCU access traced; the first CLKCR
    // reads return `clkcrReads`.
    void bootTraced(const std::string& program, const std::vector<std::uint32_t>& clkcrReads = {}) {
        load("tests/lorrin_probe/" + program + ".elf");
        if (!clkcrReads.empty()) board().bus().queueReads(kClkcr, clkcrReads);
        board().bus().startTrace(kScu, kScu + 0x400u);
        ASSERT_EQ(board().runToSymbol("main", millis(50)).reason, StopReason::Address) << program;
    }
};

TEST_F(LorrinProgram, DefaultSetupOpensWritesClkcrOnceWaitsForBit30ClosesAndUpdates) {
    constexpr std::uint32_t kBusy = scu::CLKCR_BUSY;
    constexpr std::uint32_t kBoardClocks = 0x3FF10100u;
    // The polls see the busy bit twice, then clear; the model answers after that.
    ASSERT_NO_FATAL_FAILURE(bootTraced("lorrin_probe", {kBoardClocks | kBusy, kBoardClocks | kBusy, kBoardClocks}));
    EXPECT_TRUE(sameAccesses(board().bus().trace(), {
                                                        {'W', kPasswd, 0xC0u},
                                                        {'W', kClkcr, kBoardClocks},
                                                        {'R', kClkcr, kBoardClocks | kBusy},
                                                        {'R', kClkcr, kBoardClocks | kBusy},
                                                        {'R', kClkcr, kBoardClocks},  // the wait ends
                                                        {'W', kPasswd, 0xC3u},
                                                        {'R', kClkcr, kBoardClocks},  // update: IDIV
                                                        {'R', kClkcr, kBoardClocks},  // and FDIV
                                                    }));
    EXPECT_EQ(board().readSymbol32("SystemCoreClock"), 32000000u);
    EXPECT_DOUBLE_EQ(board().clocks().mclkHz(), 32e6);
    EXPECT_DOUBLE_EQ(board().clocks().pclkHz(), 64e6);
    EXPECT_FALSE(board().scu().protectionOpen());
}

TEST_F(LorrinProgram, DefaultSetupClosesOnlyAfterTheModelsBusyBitClears) {
    ASSERT_NO_FATAL_FAILURE(bootTraced("lorrin_probe"));
    unsigned busyPolls = 0;
    bool lastPollBusy = true, closed = false;
    for (const auto& access : board().bus().trace()) {
        if (access.address == kClkcr && !access.write && !closed) {
            lastPollBusy = (access.value & scu::CLKCR_BUSY) != 0;
            busyPolls += lastPollBusy;
        }
        if (access.address == kPasswd && access.write && access.value == 0xC3u) {
            closed = true;
            EXPECT_FALSE(lastPollBusy) << "closed while CLKCR was still busy";
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_GT(busyPolls, 0u) << "the model keeps bit 30 set for a while after the write";
    EXPECT_EQ(board().readSymbol32("SystemCoreClock"), 32000000u);
}

TEST_F(LorrinProgram, ApplicationsOwnClockSetupRunsAndTheDefaultDoesNot) {
    // The application's set-up only reads the dividers the device starts
    // with (IDIV 4: 8 MHz); the module's default would write PASSWD and CLKCR.
    ASSERT_NO_FATAL_FAILURE(bootTraced("lorrin_app_clock"));
    EXPECT_TRUE(sameAccesses(board().bus().trace(), {{'R', kClkcr}, {'R', kClkcr}}));
    EXPECT_EQ(board().readSymbol32("SystemCoreClock"), 8000000u);
    EXPECT_DOUBLE_EQ(board().clocks().mclkHz(), 8e6);
}

}  // namespace
}  // namespace tavrel
