// Call stacks in cycles: a known function's profile against its measured
// run, exceptions as frames of their own, and every cycle charged.
#include <gtest/gtest.h>

#include <numeric>
#include <regex>

#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "debugging/insight/run_insights.h"
#include "support/board_fixture.h"

namespace tavrel {
namespace {

// Profiles firmware on a simulated board and checks the resulting map from semicolon-joined call
// stacks to cycles. One test holds a small function's stacks against direct readings of the
// board's cycle counter; the others hold the sum over all stacks against that counter, once across
// a reset. In each test the handle from observe lives in an inner block, and the profile is read
// only after that block has closed.
const std::string kProbe = "tests/coverage_probe/coverage_probe.elf";

std::uint64_t total(const std::map<std::string, std::uint64_t>& profile) {
    // The 64-bit start value sets the type of the running sum; a plain 0 would add up in int.
    return std::accumulate(profile.begin(), profile.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

// The cycles a host call of `function` takes, from the core's counter.
std::uint64_t measuredCall(Board& board, const std::string& function, std::uint32_t argument) {
    // Taking the difference leaves out cycles already spent by earlier calls on the same board.
    const std::uint64_t before = board.cycles();
    board.call(function, {argument});
    return board.cycles() - before;
}

TEST(Profile, KnownFunctionMatchesItsMeasuredRun) {
    const std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(firmwarePath(kProbe));
    const std::uint64_t square = measuredCall(*board, "probe_square", 7);
    const std::uint64_t sumSquaresAlone = measuredCall(*board, "probe_sum_squares", 3);

    RunInsights insights(board->image(), {.profile = true});
    std::uint64_t sumSquares = 0;
    {
        const auto observed = insights.observe(*board, "probe");
        sumSquares = measuredCall(*board, "probe_sum_squares", 3);
    }
    EXPECT_EQ(sumSquares, sumSquaresAlone) << "observing changes no cycle";
    const std::map<std::string, std::uint64_t>& profile = insights.profile();
    // Two stacks mean probe_sum_squares on its own and with probe_square below it. An entry holds
    // only the cycles spent in its last frame, which is why the two must be added to reach the
    // measured call.
    ASSERT_EQ(profile.size(), 2u) << ::testing::PrintToString(profile);
    // Each of the three calls of probe_square costs what one call from the
    // host measured; its BL is the caller's.
    EXPECT_EQ(profile.at("probe_sum_squares;probe_square"), 3 * square);
    EXPECT_EQ(profile.at("probe_sum_squares") + profile.at("probe_sum_squares;probe_square"), sumSquares);
}

TEST(Profile, ExceptionsAreFramesAndEveryCycleIsCharged) {
    const std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(firmwarePath("tavrel-image.elf"));
    RunInsights insights(board->image(), {.profile = true});
    std::uint64_t beforeReset = 0;
    {
        const auto observed = insights.observe(*board, "image");
        Terminal& terminal = board->get<Terminal>();
        ASSERT_TRUE(terminal.runUntilReceived(">", millis(500)));
        terminal.transact("dia\r");
        // The cycle counter starts again at the reset, so the first stretch is saved here and
        // added to the second in the check of the total.
        beforeReset = board->cycles();
        board->reset();  // a reset on the way: the stacks start again
        ASSERT_TRUE(terminal.runUntilReceived(">", millis(500)));
        terminal.transact("rev\r");
    }
    const std::map<std::string, std::uint64_t>& profile = insights.profile();
    EXPECT_EQ(total(profile), beforeReset + board->cycles());
    // The optional tail also accepts stacks of functions called from show_diagnosis; the brackets
    // are escaped because they belong to the exception's frame name.
    const std::regex handler(
        R"(^Reset_Handler;main;\[SysTick\];SysTick_Handler;execute_command;show_diagnosis(;.*)?$)");
    bool sawHandler = false;
    for (const auto& [stack, cycles] : profile) {
        sawHandler = sawHandler || std::regex_match(stack, handler);
        // Two separators in a row would mean a frame with an empty name.
        EXPECT_EQ(stack.find(";;"), std::string::npos) << stack;
        EXPECT_EQ(stack.find("0x"), std::string::npos) << "every frame named: " << stack;
    }
    EXPECT_TRUE(sawHandler) << ::testing::PrintToString(profile);
    EXPECT_NE(profile.count("Reset_Handler;main;[SysTick]"), 0u) << "the entry and the veneer are the exception's";
}

TEST(Profile, ChargesEveryCycleOfTheRun) {
    const std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(firmwarePath("tavrel-image.elf"));
    RunInsights insights(board->image(), {.profile = true});
    {
        const auto observed = insights.observe(*board, "image");
        board->runFor(millis(40));
    }
    EXPECT_EQ(total(insights.profile()), board->cycles());
}

}  // namespace
}  // namespace tavrel
