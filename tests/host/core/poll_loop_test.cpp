// Polling loops the board fast-forwards, and what still sees each of their
// iterations: breakpoints in the loop and single steps.
#include <gtest/gtest.h>

#include <vector>

#include "board/terminal.h"
#include "core/poll_loop.h"
#include "support/board_fixture.h"

namespace tavrel {
namespace {

TEST(PollLoop, ALoadATestAndABranchBackToTheLoad) {
    constexpr std::uint32_t kAt = 0x10001cda;
    const struct {
        const char* what;
        std::uint16_t halfwords[3];
        bool loop;
    } cases[] = {
        {"ldr r2,[r3,#24]; tst r2,r6; beq back (console transmit wait)", {0x699a, 0x4232, 0xd0fc}, true},
        {"ldr r2,[r7,#24]; tst r2,r3; bne back (SPI receive wait)", {0x69ba, 0x421a, 0xd1fc}, true},
        {"cmp r2,#1 as the test", {0x699a, 0x2a01, 0xd1fc}, true},
        {"lsls r2,r2,#31 as the test", {0x699a, 0x07d2, 0xd5fc}, true},
        {"lsls r1,r2,#31 writes another register", {0x699a, 0x07d1, 0xd5fc}, false},
        {"adds r2,#1 is no test", {0x699a, 0x3201, 0xd1fc}, false},
        {"ldr r3,[r3,#24]: the address moves", {0x699b, 0x4233, 0xd0fc}, false},
        {"branch elsewhere", {0x699a, 0x4232, 0xd0fb}, false},
        {"unconditional branch", {0x699a, 0x4232, 0xe7fc}, false},
        {"ldrb is no word read", {0x7e1a, 0x4232, 0xd0fc}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPollLoop(kAt, c.halfwords), c.loop) << c.what;
}

class PollLoopOnImage : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tavrel-image.elf");
        SetUpToHelp();
    }
    // From reset into the printing of the help table.
    void SetUpToHelp() {
        ASSERT_TRUE(terminal().runUntilReceived("'help'\r\n\r\n>", millis(100)));
        const std::size_t mark = terminal().received().size();
        terminal().type("help\r");
        const RunResult printing = board().runUntil(board().now() + millis(200), [&] {
            terminal().advanceTo(board().now());
            return terminal().received().size() > mark + 100;
        });
        ASSERT_EQ(printing.reason, StopReason::Condition) << "the help table is being printed";
    }
    Terminal& terminal() { return board().get<Terminal>(); }
    // The console transmit wait in uart_print: the loop's first instruction.
    std::uint32_t transmitWait() {
        const std::uint32_t print = board().symbol("uart_print") & ~1u;
        for (std::uint32_t a = print; a < print + 0x40; a += 2) {
            const std::uint16_t hw[3] = {static_cast<std::uint16_t>(board().read32(a)),
                                         static_cast<std::uint16_t>(board().read32(a + 2)),
                                         static_cast<std::uint16_t>(board().read32(a + 4))};
            if (isPollLoop(a, hw)) return a;
        }
        ADD_FAILURE() << "no polling loop in uart_print";
        return 0;
    }
};

// Instruction counts at 200 stops on a breakpoint on the loop's test.
std::vector<std::uint64_t> breakpointStops(Board& board, std::uint32_t at) {
    board.setBreakpoint(at);
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(board.runFor(millis(1)).reason, StopReason::Address);
        EXPECT_EQ(board.reg(15), at);
        counts.push_back(board.instructions());
    }
    board.clearBreakpoint(at);
    return counts;
}

TEST_F(PollLoopOnImage, ABreakpointInTheLoopStopsInEveryIteration) {
    const std::uint32_t loop = transmitWait();
    const std::vector<std::uint64_t> fast = breakpointStops(board(), loop + 2);
    load("tavrel-image.elf");
    SetUpToHelp();
    board().setFastForward(false);
    EXPECT_EQ(fast, breakpointStops(board(), loop + 2));
    EXPECT_EQ(fast[1] - fast[0], 3u) << "one iteration from stop to stop";
}

// PCs of 300 single steps from the loop's first instruction on.
std::vector<std::uint32_t> steppedPcs(Board& board, std::uint32_t loop) {
    board.setBreakpoint(loop);
    EXPECT_EQ(board.runFor(millis(1)).reason, StopReason::Address);
    board.clearBreakpoint(loop);
    std::vector<std::uint32_t> pcs;
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t count = board.instructions();
        EXPECT_EQ(board.step().reason, StopReason::Address);
        EXPECT_EQ(board.instructions(), count + 1);
        pcs.push_back(board.reg(15));
    }
    return pcs;
}

TEST_F(PollLoopOnImage, SingleStepsGoThroughEveryIteration) {
    const std::uint32_t loop = transmitWait();
    const std::vector<std::uint32_t> fast = steppedPcs(board(), loop);
    load("tavrel-image.elf");
    SetUpToHelp();
    board().setFastForward(false);
    EXPECT_EQ(fast, steppedPcs(board(), loop));
    EXPECT_EQ(std::vector<std::uint32_t>(fast.begin(), fast.begin() + 3),
              (std::vector<std::uint32_t>{loop + 2, loop + 4, loop}))
        << "the loop's three instructions, then the load again";
}

}  // namespace
}  // namespace tavrel
