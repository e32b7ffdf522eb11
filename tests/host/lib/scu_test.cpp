// System control unit operations on the SCU model: protected-bit framing,
// the stepped MCLK divider change, clock source selection, ungating.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lib/lib_fixture.h"

namespace tavrel::lib {
namespace {

constexpr std::uint32_t kPasswdOpen = 0xC0u, kPasswdClose = 0xC3u;
constexpr std::uint32_t kDividerWriteField = 0x3FF00000u;  // CLKCR bits 20-29, set by every divider write
constexpr std::uint32_t kClkcrBusy = 0x40000000u;

using ScuTest = LibRegisterTest;

// Keeps the fraction (bits 0-7), the sources (16-19) and bits 30-31, and replaces the integer
// divider in bits 8-15. From 0x3FF34080 with idiv 16: 0x00030080, then 0x00031080, then
// 0x3FF31080.
std::uint32_t withIdiv(std::uint32_t clkcr, std::uint32_t idiv) {
    return (clkcr & 0xC00F00FFu) | (idiv << 8) | kDividerWriteField;
}

struct ScalingCase {
    const char* name;
    std::uint32_t currentIdiv;
    std::uint32_t targetIdiv;
    std::uint32_t fdiv;
    std::vector<std::uint32_t> idivWrites;  // every integer divider the register takes, the final one last
};
void PrintTo(const ScalingCase& c, std::ostream* out) { *out << c.name; }

// Each step changes the divider by about a factor of four at most: 255, 63, 15, 3, 1 going down by
// integer division, 1, 4, 16, 64, 255 going up. From 0 the first write is 4, a full step up from
// 1, even though the target is 2. A divider already on target is still written once.
const ScalingCase kScalingCases[] = {
    {"Rise255To1", 255, 1, 0, {63, 15, 3, 1}}, {"Fall1To255", 1, 255, 0, {4, 16, 64, 255}},
    {"FromZeroCountsAsOne", 0, 2, 0, {4, 2}},  {"FourTo1InOneStep", 4, 1, 0, {1}},
    {"EqualDividers", 5, 5, 0, {5}},           {"FractionKeptThroughSteps", 64, 1, 0x80, {16, 4, 1}},
};

class MclkScaling : public ScuTest, public ::testing::WithParamInterface<ScalingCase> {};

// Sources (bit 16, bits 17-19) set, the fraction written first and kept by every step.
TEST_P(MclkScaling, StepsTheIntegerDividerInsideOneUnlock) {
    const ScalingCase& c = GetParam();
    // The stale fraction 0x11 makes the first write visible: with divider 4, target 1 and fraction
    // 0 the register goes 0x3FF30411, 0x3FF30400, 0x3FF30100.
    const std::uint32_t start = 0x3FF30000u | (c.currentIdiv << 8) | 0x11u;
    preset(kClkcr, start);

    const auto trace = traced(kScuBase, kScuSize, "QIR_SCU_CLOCK_ScaleMCLKFrequency", {c.targetIdiv, c.fdiv});

    const std::uint32_t afterFraction = (start & ~0xFFu) | c.fdiv | kDividerWriteField;
    std::vector<ExpectedAccess> writes{{'W', kPasswd, kPasswdOpen}, {'W', kClkcr, afterFraction}};
    for (std::uint32_t idiv : c.idivWrites) writes.push_back({'W', kClkcr, withIdiv(afterFraction, idiv)});
    writes.push_back({'W', kPasswd, kPasswdClose});
    EXPECT_TRUE(sameAccesses(writesOnly(trace), writes));

    // Each divider write is waited for: a CLKCR read showing bit 30 clear
    // comes between it and the next write.
    bool waitingForClkcr = false;
    // The flag is tested on any write, so the closing PASSWD write too has to wait for the last
    // divider to settle. Reads that still show bit 30 set leave the flag up, however many there
    // are.
    for (const BusAccess& a : trace) {
        if (a.write && waitingForClkcr) ADD_FAILURE() << "write before CLKCR settled: " << describe(a);
        if (a.write && a.address == kClkcr) waitingForClkcr = true;
        if (!a.write && a.address == kClkcr && (a.value & kClkcrBusy) == 0) waitingForClkcr = false;
    }

    // The clock figure follows only after the lock: two CLKCR reads by SystemCoreClockUpdate.
    ASSERT_GE(trace.size(), 3u);
    EXPECT_TRUE(
        sameAccesses({trace.end() - 3, trace.end()}, {{'W', kPasswd, kPasswdClose}, {'R', kClkcr}, {'R', kClkcr}}));
    const std::uint32_t idiv = c.targetIdiv;
    // 0xF4240000 is 16 MHz times 256; the full 32 MHz times 256 would not fit in 32 bits, hence
    // the doubling afterwards. Divider 1 with fraction 0x80 gives 4096000000 / 384 = 10666666,
    // doubled 21333332, one below the truncated exact value.
    const std::uint32_t expectedHz = idiv == 0 ? 32000000u : 2u * (0xF4240000u / (idiv * 256u + c.fdiv));
    EXPECT_EQ(board().readSymbol32("SystemCoreClock"), expectedHz);
}

INSTANTIATE_TEST_SUITE_P(Dividers, MclkScaling, ::testing::ValuesIn(kScalingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScuTest, InitSelectsTheSourcesInItsOwnUnlockThenScales) {
    preset(kClkcr, 0x3FF00400u);  // reset: IDIV 4, PCLK = MCLK
    const std::uint32_t config = placeClockConfig(0x00, 1, 0x10000u /* double MCLK */, 0x60000u /* ACMP1 */);

    const auto trace = traced(kScuBase, kScuSize, "QIR_SCU_CLOCK_Init", {config});

    // The sources 0x10000 and 0x60000 turn 0x3FF00400 into 0x3FF70400 within the first unlock. The
    // second unlock is the scaling: its fraction write repeats the value because the fraction is
    // 0, then the divider goes from 4 to 1 in one step.
    EXPECT_TRUE(sameAccesses(writesOnly(trace), {
                                                    {'W', kPasswd, kPasswdOpen},
                                                    {'W', kClkcr, 0x3FF70400u},
                                                    {'W', kPasswd, kPasswdClose},
                                                    {'W', kPasswd, kPasswdOpen},
                                                    {'W', kClkcr, 0x3FF70400u},
                                                    {'W', kClkcr, 0x3FF70100u},
                                                    {'W', kPasswd, kPasswdClose},
                                                }));
    // No wait between the source write and its lock.
    for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
        // Looks at the first CLKCR write alone, the source write; the divider writes of the
        // scaling do wait before the next write.
        if (trace[i].write && trace[i].address == kClkcr) {
            EXPECT_TRUE(sameAccesses({trace[i + 1]}, {{'W', kPasswd, kPasswdClose}}));
            break;
        }
    }
    EXPECT_EQ(board().readSymbol32("SystemCoreClock"), 32000000u);
}

TEST_F(ScuTest, InitClearsStaleSourceBits) {
    preset(kClkcr, 0x3FFF0100u);
    const std::uint32_t config = placeClockConfig(0x00, 1, 0 /* MCLK */, 0 /* DCO2 */);
    const auto writes = writesOnly(traced(kScuBase, kScuSize, "QIR_SCU_CLOCK_Init", {config}));
    ASSERT_GE(writes.size(), 2u);
    // Entry 0 is the unlock, so entry 1 is the source write: bits 16-19 go from all set to zero
    // while the divider stays 1.
    EXPECT_TRUE(sameAccesses({writes[1]}, {{'W', kClkcr, 0x3FF00100u}}));
}

TEST_F(ScuTest, LockWritesTheCloseValueOnly) {
    EXPECT_TRUE(sameAccesses(traced(kScuBase, kScuSize, "QIR_SCU_LockProtectedBits"), {{'W', kPasswd, kPasswdClose}}));
}

TEST_F(ScuTest, UnlockPollsUntilTheProtectionBitClears) {
    // Bit 2 is the one polled: 0x4 and 0x7 keep the loop going, 0x3 ends it although the lower
    // bits are set.
    board().bus().queueReads(kPasswd, {0x4u, 0x7u, 0x3u});
    EXPECT_TRUE(sameAccesses(traced(kScuBase, kScuSize, "QIR_SCU_UnlockProtectedBits"),
                             {{'W', kPasswd, kPasswdOpen}, {'R', kPasswd}, {'R', kPasswd}, {'R', kPasswd}}));
    call("QIR_SCU_LockProtectedBits");
}

TEST_F(ScuTest, UngatingOrsTheBitAndWaitsForClkcrBeforeLocking) {
    // Bit 30 is set in two reads and clear in the third; the lock has to come after that third
    // read.
    board().bus().queueReads(kClkcr, {0x7FF10100u, 0x7FF10100u, 0x3FF10100u});
    const auto trace = traced(kScuBase, kScuSize, "QIR_SCU_CLOCK_UngatePeripheralClock", {0x8u});
    EXPECT_TRUE(sameAccesses(trace, {
                                        {'W', kPasswd, kPasswdOpen},
                                        {'R', kPasswd},
                                        {'R', kCgatclr0},
                                        {'W', kCgatclr0, 0x8u},
                                        {'R', kClkcr},
                                        {'R', kClkcr},
                                        {'R', kClkcr},
                                        {'W', kPasswd, kPasswdClose},
                                    }));
}

TEST_F(ScuTest, UngatingTwiceWritesTheSameBitAgain) {
    for (int i = 0; i < 2; ++i) {
        const auto writes = writesOnly(traced(kScuBase, kScuSize, "QIR_SCU_CLOCK_UngatePeripheralClock", {0x4u}));
        // The second call is not cut short when the clock already runs, and the write carries just
        // the requested bit.
        EXPECT_TRUE(
            sameAccesses(writes, {{'W', kPasswd, kPasswdOpen}, {'W', kCgatclr0, 0x4u}, {'W', kPasswd, kPasswdClose}}));
    }
    EXPECT_EQ(peek(kCgatstat0) & scu::GATE_CCU40, 0u) << "CCU40 clock running";
}

// The serial channels' input clock is MCLK, not the doubled peripheral clock.
TEST_F(ScuTest, PeripheralClockFrequencyIsTheCoreClockFigure) {
    EXPECT_NE(peek(kClkcr) & 0x10000u, 0u) << "the board's set-up doubles PCLK";
    EXPECT_EQ(call("QIR_SCU_CLOCK_GetPeripheralClockFrequency"), 32000000u);
    // A made-up figure proves that the function returns the variable as it stands and does not
    // work the clock out from CLKCR.
    board().write32(board().symbol("SystemCoreClock"), 12345678u);
    EXPECT_EQ(call("QIR_SCU_CLOCK_GetPeripheralClockFrequency"), 12345678u);
}

}  // namespace
}  // namespace tavrel::lib
