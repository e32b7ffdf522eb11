// SystemCoreClockUpdate and _sbrk, called on the simulated board after the
// program has started. The clock figure is checked in both system units:
// the QIR1100 one in boot_probe and the delivered QIR1300 one in lorrin_probe.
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

// A board that has run `program` (below tests/) from reset to main.
class StartedProgram : public BoardTest {
protected:
    void start(const std::string& program) {
        load("tests/" + program + ".elf");
        ASSERT_EQ(board().runToSymbol("main", millis(50)).reason, StopReason::Address) << program;
    }
};

struct ClockCase {
    const char* name;
    std::uint32_t firstRead;   // CLKCR as the first read sees it: IDIV comes from here
    std::uint32_t secondRead;  // and as the second read sees it: FDIV comes from here
    std::uint32_t expectedHz;
};

std::uint32_t clkcr(std::uint32_t idiv, std::uint32_t fdiv) { return 0x3FF10000u | idiv << 8 | fdiv; }

const ClockCase kClockCases[] = {
    {"Undivided", clkcr(1, 0), clkcr(1, 0), 32000000u},
    {"ByFour", clkcr(4, 0), clkcr(4, 0), 8000000u},
    {"ByThreeTruncates", clkcr(3, 0), clkcr(3, 0), 10666666u},
    {"QuotientTruncatedBeforeDoubling", clkcr(1, 128), clkcr(1, 128), 21333332u},
    {"LargestDividers", clkcr(255, 255), clkcr(255, 255), 125000u},
    {"IdivZeroIgnoresFdiv", clkcr(0, 77), clkcr(0, 77), 32000000u},
    {"IdivFromFirstReadFdivFromSecond", clkcr(4, 0), clkcr(9, 128), 7111110u},
};

struct ClockRun {
    const char* program;
    ClockCase clock;
};

class CoreClockUpdate : public StartedProgram, public ::testing::WithParamInterface<ClockRun> {};

TEST_P(CoreClockUpdate, ReadsClkcrTwiceAndSetsTheFigure) {
    const auto& [program, clock] = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(program));
    board().bus().queueReads(kClkcr, {clock.firstRead, clock.secondRead});
    board().bus().startTrace(kScu, kScu + 0x400u);
    board().call("SystemCoreClockUpdate");

    EXPECT_EQ(board().readSymbol32("SystemCoreClock"), clock.expectedHz);
    EXPECT_TRUE(sameAccesses(board().bus().trace(), {{'R', kClkcr}, {'R', kClkcr}}))
        << "two reads of CLKCR and no other SCU access";
}

std::vector<ClockRun> clockRuns() {
    std::vector<ClockRun> runs;
    for (const char* program : {"boot_probe/boot_probe", "lorrin_probe/lorrin_probe"})
        for (const auto& clock : kClockCases) runs.push_back({program, clock});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(SystemUnits, CoreClockUpdate, ::testing::ValuesIn(clockRuns()), [](const auto& info) {
    const std::string program = info.param.program;
    return program.substr(0, program.find('/')) + "_" + info.param.clock.name;
});

// _sbrk on a freshly started boot_probe: each step's request and the break
// it must return, as an offset from Heap_Bank1_Start, or a refusal.
class HeapBreak : public StartedProgram {
protected:
    void SetUp() override {
        StartedProgram::SetUp();
        ASSERT_NO_FATAL_FAILURE(start("boot_probe/boot_probe"));
        start_ = board_->symbol("Heap_Bank1_Start");
        size_ = board_->symbol("Heap_Bank1_Size");
    }
    std::uint32_t sbrk(std::int32_t request) { return board_->call("_sbrk", {static_cast<std::uint32_t>(request)}); }
    static constexpr std::uint32_t kRefused = 0xFFFFFFFFu;

    std::uint32_t start_ = 0;
    std::uint32_t size_ = 0;
};

TEST_F(HeapBreak, FirstRequestStartsAtTheHeapAndBlocksRoundToEightBytes) {
    ASSERT_EQ(start_ % 8u, 0u);
    struct Step {
        std::int32_t request;
        std::uint32_t returnedOffset;
    };
    const Step steps[] = {{0, 0}, {0, 0}, {1, 0}, {1, 8}, {7, 16}, {8, 24}, {9, 32}, {0, 48}};
    for (const auto& step : steps) EXPECT_EQ(sbrk(step.request), start_ + step.returnedOffset) << step.request;
}

TEST_F(HeapBreak, RequestReachingTheBoundIsRefusedAndLeavesTheBreak) {
    const auto whole = static_cast<std::int32_t>(size_);
    EXPECT_EQ(sbrk(whole), kRefused) << "the break may never reach the bound";
    EXPECT_EQ(sbrk(0x7FFFFFFF), kRefused);
    EXPECT_EQ(sbrk(whole - 8), start_) << "a smaller request still fits";
    // The bound (the .no_init word) is not 8-aligned; the break stops at the
    // last multiple of 8 below it, and nothing more fits.
    const std::uint32_t lastBreak = (start_ + size_) & ~7u;
    EXPECT_EQ(sbrk(1), kRefused);
    EXPECT_EQ(sbrk(0), lastBreak);
}

TEST_F(HeapBreak, RequestBelowTheHeapStartIsRefused) {
    EXPECT_EQ(sbrk(-8), kRefused);
    EXPECT_EQ(sbrk(16), start_);
    EXPECT_EQ(sbrk(-8), start_ + 16u) << "shrinking within the heap moves the break back";
    EXPECT_EQ(sbrk(-16), kRefused);
    EXPECT_EQ(sbrk(0), start_ + 8u);
}

}  // namespace
}  // namespace tavrel
