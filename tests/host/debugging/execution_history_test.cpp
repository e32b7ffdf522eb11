// Execution history on the firmware: however far the checkpoints were
// thinned to stay within the memory budget, a step back gives the state a
// forward run had.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board/terminal.h"
#include "debugging/execution_history.h"
#include "support/board_fixture.h"

namespace tavrel {
namespace {

class ExecutionHistoryTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tavrel-image.elf");
    }

    using Registers = std::array<std::uint32_t, 21>;
    Registers registers() {
        Registers r{};
        for (unsigned i = 0; i < r.size(); ++i) r[i] = board().reg(i);
        return r;
    }

    // Runs `ms` of board time in the gdb stub's 1 ms slices, typing a shell
    // command every 100 ms.
    void runSession(ExecutionHistory& history, unsigned ms) {
        Terminal& terminal = board().get<Terminal>();
        for (unsigned at = 0; at < ms; at += 100) {
            board().runUntil(
                millis(at + 100),
                [&] {
                    history.recorded();
                    return false;
                },
                millis(1));
            terminal.type(at % 200 ? "dia\r" : "help\r");
            history.frontEndRan();
        }
    }
};

TEST_F(ExecutionHistoryTest, StepsBackExactlyWithinASmallBudget) {
    constexpr std::size_t kBudget = 512 * 1024;  // some ten checkpoints of the board
    ExecutionHistory history(board(), kBudget);
    runSession(history, 2000);
    EXPECT_LE(history.bytes(), kBudget);
    EXPECT_GE(history.checkpointCount(), 2u);
    // The last instructions, forward: the registers before each.
    std::vector<Registers> before;
    for (int i = 0; i < 5; ++i) {
        before.push_back(registers());
        ASSERT_EQ(board().step().reason, StopReason::Address);
    }
    const Registers end = registers();
    for (int i = 4; i >= 0; --i) {
        ASSERT_EQ(history.stepBack().outcome, ExecutionHistory::Outcome::Stopped);
        EXPECT_EQ(registers(), before[i]) << "step back " << 5 - i;
    }
    history.returnToPresent();
    EXPECT_EQ(registers(), end);
}

TEST_F(ExecutionHistoryTest, CheckpointsBySpacingStayFewOverALongRun) {
    ExecutionHistory history(board());
    runSession(history, 10'000);
    // 256 by spacing at most, one per command typed (100) and the start;
    // within the memory budget.
    EXPECT_LE(history.checkpointCount(), 256u + 100u + 1u);
    EXPECT_GE(history.checkpointCount(), 100u);
    EXPECT_LE(history.bytes(), ExecutionHistory::kDefaultBudget);
}

}  // namespace
}  // namespace tavrel
