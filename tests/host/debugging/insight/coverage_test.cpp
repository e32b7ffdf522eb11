// Coverage of the probe with known paths (tests/firmware/coverage_probe,
// built without optimisation): its LCOV records, from the counts of a run
// up to probe_done, are those its source implies.
#include <gtest/gtest.h>

#include <sstream>

#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "core/cpu/cpu.h"
#include "debugging/insight/run_insights.h"
#include "support/board_fixture.h"

namespace tavrel {
namespace {

const std::string kProbe = "tests/coverage_probe/coverage_probe.elf";

// The record of the file whose path ends in `file`, from its TN line to end_of_record.
std::string recordOf(const std::string& lcov, const std::string& file) {
    const std::size_t sf = lcov.find("/" + file + "\n");
    if (sf == std::string::npos) return "";
    const std::size_t begin = lcov.rfind("TN:", sf);
    const std::size_t end = lcov.find("end_of_record\n", sf);
    return lcov.substr(begin, end + 14 - begin);
}

// Runs the probe from reset to probe_done, `runs` times on fresh boards.
std::string probeCoverage(unsigned runs) {
    const std::unique_ptr<Board> first = makeTavrelBoard();
    first->load(firmwarePath(kProbe));
    RunInsights insights(first->image(), {.coverage = true});
    for (unsigned i = 0; i < runs; ++i) {
        const std::unique_ptr<Board> board = makeTavrelBoard();
        board->load(firmwarePath(kProbe));
        const auto observed = insights.observe(*board, "probe");
        EXPECT_EQ(board->runToSymbol("probe_done").reason, StopReason::Address);
    }
    std::ostringstream lcov;
    insights.writeLcov(lcov, SourceLines(first->image().path), "probe");
    return lcov.str();
}

TEST(Coverage, KnownPathsGiveTheirRecords) {
    // main runs once: probe_sum_squares(3) calls probe_square three times,
    // main once more; the loop's test runs four times (taken three times);
    // probe_classify(14) never takes `x > 100`; main's conditional takes
    // only its first operand, so probe_never_called never runs; the run
    // stops at probe_done's first instruction.
    const std::string expected = "TN:probe\nSF:" TAVREL_SOURCE_DIR
                                 "/tests/firmware/coverage_probe/coverage_probe.cpp\n"
                                 "FN:12,probe_never_called\n"
                                 "FN:16,probe_square\n"
                                 "FN:20,probe_sum_squares\n"
                                 "FN:29,probe_classify\n"
                                 "FN:36,probe_done\n"
                                 "FN:41,main\n"
                                 "FNDA:0,probe_never_called\n"
                                 "FNDA:4,probe_square\n"
                                 "FNDA:1,probe_sum_squares\n"
                                 "FNDA:1,probe_classify\n"
                                 "FNDA:0,probe_done\n"
                                 "FNDA:1,main\n"
                                 "FNF:6\nFNH:4\n"
                                 "BRDA:22,0,0,3\nBRDA:22,0,1,1\n"  // ble back into the loop
                                 "BRDA:30,0,0,1\nBRDA:30,0,1,0\n"  // ble past `return 2`: always
                                 "BRDA:44,0,0,0\nBRDA:44,0,1,1\n"  // ble to the second operand: never
                                 "BRF:6\nBRH:4\n"
                                 "DA:12,0\nDA:13,0\nDA:14,0\n"
                                 "DA:16,4\nDA:17,4\nDA:18,4\n"
                                 "DA:20,1\nDA:21,1\nDA:22,4\nDA:23,3\nDA:25,1\nDA:26,1\n"
                                 "DA:29,1\nDA:30,1\nDA:31,0\nDA:33,1\nDA:34,1\n"
                                 "DA:36,0\nDA:37,0\n"
                                 "DA:41,1\nDA:42,1\nDA:43,1\nDA:44,1\nDA:45,1\nDA:46,0\nDA:47,0\n"
                                 "LF:26\nLH:18\n"
                                 "end_of_record\n";
    EXPECT_EQ(recordOf(probeCoverage(1), "coverage_probe.cpp"), expected);
}

TEST(Coverage, RunsOfTheSameImageAddUp) {
    const std::string once = recordOf(probeCoverage(1), "coverage_probe.cpp");
    const std::string thrice = recordOf(probeCoverage(3), "coverage_probe.cpp");
    EXPECT_NE(once.find("DA:22,4\n"), std::string::npos);
    EXPECT_NE(thrice.find("DA:22,12\n"), std::string::npos) << thrice;
    EXPECT_NE(thrice.find("BRDA:30,0,0,3\nBRDA:30,0,1,0\n"), std::string::npos) << thrice;
    EXPECT_NE(thrice.find("FNDA:12,probe_square\n"), std::string::npos) << thrice;
}

// Skipped iterations of polling and idle loops count as executed: the same
// counts with fast-forward on and off (the help table's output polls the
// transmit buffer most of the time).
TEST(Coverage, FastForwardChangesNoCount) {
    std::string records[2];
    for (const bool fast : {true, false}) {
        const std::unique_ptr<Board> board = makeTavrelBoard();
        board->load(firmwarePath("tavrel-image.elf"));
        board->setFastForward(fast);
        RunInsights insights(board->image(), {.coverage = true});
        {
            const auto observed = insights.observe(*board, "image");
            Terminal& terminal = board->get<Terminal>();
            ASSERT_TRUE(terminal.runUntilReceived(">", millis(500)));
            EXPECT_NE(terminal.transact("help\r").find("dis"), std::string::npos);
        }
        std::ostringstream lcov;
        insights.writeLcov(lcov, SourceLines(board->image().path), "image");
        records[fast] = lcov.str();
    }
    EXPECT_EQ(records[true], records[false]);
    EXPECT_NE(records[true].find("FNDA:1,main\n"), std::string::npos);
}

}  // namespace
}  // namespace tavrel
