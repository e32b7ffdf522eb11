// The shell's start of the system tick at register level: the accesses
// shell_init makes in the system control space, and the tick start with
// counts the board never uses, called through the shell_tick_start program.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "models/scs.h"
#include "shell/console_fixture.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;
namespace {

constexpr std::uint32_t kShpr3 = kShp1;  // SysTick priority in bits 31..24
// PendSV has bits 23..16 of this word, and the core implements only the top two bits of a priority
// byte, so priority 2 stands there as 0x80.
constexpr std::uint32_t kPendSvPriority2 = 0x00800000u;

// Keeps the accesses in the same 4 KB window that the tests hand to startTrace.
std::vector<BusAccess> systemControlAccesses(Board& board) { return accessesWithin(board.bus().trace(), kScs, 0x1000); }

class ShellTickStart : public ConsoleTest {};

// 32 MHz / 100 = 320000 cycles, lowest priority; the PendSV priority in the
// same word stays.
TEST_F(ShellTickStart, StartsA10msTickAtLowestPriorityBeforeTheBanner) {
    board().bus().preset(kShpr3, kPendSvPriority2);
    board().bus().startTrace(kScs, kScs + 0x1000);
    // The trace is already running here, so the empty check proves that start-up left this space
    // alone and that the accesses compared below come after the entry to shell_init.
    ASSERT_EQ(board().runToSymbol("shell_init").reason, StopReason::Address);
    EXPECT_TRUE(systemControlAccesses(board()).empty());
    start();
    // The counter runs from the reload value down to 0, which takes one cycle more than the value,
    // hence 320000 - 1. The priority is a read-modify-write: 3 in the top two bits gives
    // 0xC0000000, and the preset PendSV bits make it 0xC0800000. The control write comes last, so
    // counting starts with the reload set and the current value cleared; 7 is enable, interrupt
    // and processor clock.
    EXPECT_TRUE(sameAccesses(systemControlAccesses(board()), {
                                                                 {'W', kSysTickLoad, 319999u},
                                                                 {'R', kShpr3},
                                                                 {'W', kShpr3, 0xC0000000u | kPendSvPriority2},
                                                                 {'W', kSysTickVal, 0u},
                                                                 {'W', kSysTickCtrl, 7u},
                                                             }));
    // Exception 15 is SysTick.
    EXPECT_EQ(board().scs().priority(15), 3);
}

struct TickCountCase {
    std::uint32_t ticks;
    std::uint32_t result;
    std::vector<ExpectedAccess> accesses;
};

void PrintTo(const TickCountCase& c, std::ostream* os) { *os << c.ticks << " ticks"; }

class TickCount : public BoardTest, public ::testing::WithParamInterface<TickCountCase> {};

TEST_P(TickCount, LoadsCountsThatFitTheReloadRegisterOnly) {
    const TickCountCase& c = GetParam();
    load("tests/shell_tick_start/shell_tick_start.elf");
    ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address);
    // Tracing starts after the program has reached main, so only the accesses of the call itself
    // are compared. A refused count must return 1 and leave the registers alone.
    board().bus().startTrace(kScs, kScs + 0x1000);
    EXPECT_EQ(board().call("shell_test_SysTick_Config", {c.ticks}), c.result);
    EXPECT_TRUE(sameAccesses(systemControlAccesses(board()), c.accesses));
}

// No PendSV priority is preset in these cases, so the written word holds the SysTick priority
// alone.
std::vector<ExpectedAccess> startWithLoad(std::uint32_t load) {
    return {{'W', kSysTickLoad, load},
            {'R', kShpr3},
            {'W', kShpr3, 0xC0000000u},
            {'W', kSysTickVal, 0u},
            {'W', kSysTickCtrl, 7u}};
}

// The reload register has 24 bits. 16777216 loads 0xFFFFFF and just fits, while 16777217 would
// need 0x1000000. A count of 0 is refused as well, since 0 - 1 wraps to 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Shell, TickCount,
                         ::testing::Values(TickCountCase{0, 1, {}}, TickCountCase{16777217, 1, {}},
                                           TickCountCase{0xFFFFFFFFu, 1, {}},
                                           TickCountCase{16777216, 0, startWithLoad(0xFFFFFF)},
                                           TickCountCase{320000, 0, startWithLoad(319999)}));

}  // namespace
}  // namespace tavrel
