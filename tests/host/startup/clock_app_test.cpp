// The clock app's handle: CLOCK_QIR1_Init only records the first
// initialisation and succeeds on every call.
#include <gtest/gtest.h>

#include "support/board_fixture.h"

namespace tavrel {
namespace {

using ClockApp = BoardTest;

TEST_F(ClockApp, InitSucceedsEveryTimeAndMarksTheHandleOnce) {
    load("tests/boot_probe/boot_probe.elf");
    ASSERT_EQ(board().runToSymbol("main", millis(50)).reason, StopReason::Address);
    const std::uint32_t handle = board().symbol("CLOCK_QIR1_0");
    EXPECT_EQ(board().read8(handle), 0u) << "init_status starts false";

    for (int call = 0; call < 2; ++call) {
        board().bus().clearTrace();
        board().bus().startTrace();
        EXPECT_EQ(board().call("CLOCK_QIR1_Init", {handle}) & 0xFFu, 0u) << "CLOCK_QIR1_STATUS_SUCCESS";
        EXPECT_EQ(board().read8(handle), 1u) << "init_status true";
        EXPECT_TRUE(board().bus().trace().empty()) << "the clock itself is not touched";
    }
}

}  // namespace
}  // namespace tavrel
