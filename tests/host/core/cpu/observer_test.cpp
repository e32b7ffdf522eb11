// The execution observer: counts per instruction, the transfers told and
// when, in cycles; and that observing changes nothing the code sees.
#include "core/cpu/cpu_fixture.h"

namespace tavrel::cpu::test {
namespace {

struct Seen {
    Transfer::Kind kind;
    unsigned exception;
    std::uint32_t from;
    std::uint32_t to;
    std::uint64_t cycles;
    bool operator==(const Seen&) const = default;
};

class ObserverTest : public CpuTest, public Observer {
protected:
    void onTransfer(const Transfer& t, const State& state) override {
        seen.push_back({t.kind, t.exception, t.from, t.to, state.cycles});
    }
    void onReset(const State& state) override { resets.push_back(state.cycles); }
    std::uint64_t executed(std::uint32_t address) { return cpu().executionCounts(address, 1)->executed; }
    std::uint64_t taken(std::uint32_t address) { return cpu().executionCounts(address, 1)->taken; }

    std::vector<Seen> seen;
    std::vector<std::uint64_t> resets;
};

constexpr std::uint32_t kCode = kFlash + 0x100;
using K = Transfer::Kind;

// A counted loop, a leaf called twice, a function returning by POP {pc}.
const char* const kCalls = R"(
        movs r0, #3
    1:  subs r0, #1
        bne 1b
        bl f
        bl g
        b .
    f:  bx lr
    g:  push {lr}
        bl f
        pop {pc}
)";

TEST_F(ObserverTest, CountsEveryInstructionAndBranchOutcomeAndTellsCallsAndReturns) {
    cpu().setObserver(this);
    load(kCalls);
    ASSERT_EQ(runToIdle(), Stop::Idle);

    EXPECT_EQ(executed(kCode), 1u);
    EXPECT_EQ(executed(kCode + 2), 3u);  // subs
    EXPECT_EQ(executed(kCode + 4), 3u);  // bne: taken twice, once not
    EXPECT_EQ(taken(kCode + 4), 2u);
    EXPECT_EQ(executed(kCode + 6), 1u);  // bl f, counted at its first halfword
    EXPECT_EQ(executed(kCode + 8), 0u);
    EXPECT_EQ(executed(kCode + 0xE), 0u);   // b . : the run stopped before it
    EXPECT_EQ(executed(kCode + 0x10), 2u);  // f
    EXPECT_EQ(taken(kCode + 0x10), 0u);

    // movs 1, subs 3 x 1, bne 3 x 2 + 1, then each transfer once its own cycles
    // count (bl 4, bx 3, push 2, pop {pc} 4).
    const std::uint64_t loop = 1 + 3 + 2 * 3 + 1;
    const std::vector<Seen> expected = {
        {K::Call, 0, kCode + 6, kCode + 0x10, loop + 4},
        {K::Return, 0, kCode + 0x10, kCode + 0xA, loop + 4 + 3},
        {K::Call, 0, kCode + 0xA, kCode + 0x12, loop + 4 + 3 + 4},
        {K::Call, 0, kCode + 0x14, kCode + 0x10, loop + 4 + 3 + 4 + 2 + 4},
        {K::Return, 0, kCode + 0x10, kCode + 0x18, loop + 4 + 3 + 4 + 2 + 4 + 3},
        {K::Return, 0, kCode + 0x18, kCode + 0xE, loop + 4 + 3 + 4 + 2 + 4 + 3 + 4},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(s().cycles, expected.back().cycles);
}

TEST_F(ObserverTest, ObservedRunEndsInTheSameStateAsAPlainOne) {
    load(kCalls);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    const State plain = s();
    EXPECT_EQ(cpu().executionCounts(kCode, 1), nullptr);

    cpu().setObserver(this);
    load(kCalls);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(std::vector<std::uint32_t>(s().r, s().r + 16), std::vector<std::uint32_t>(plain.r, plain.r + 16));
    EXPECT_EQ(s().cycles, plain.cycles);
    EXPECT_EQ(s().instructions, plain.instructions);
    EXPECT_EQ(resets.size(), 1u);  // load() resets the core
}

TEST_F(ObserverTest, ExceptionEntryBeforeItsCyclesAndReturnAfterThem) {
    handler(kSysTick, "movs r1, #1\n bx lr");
    cpu().setObserver(this);
    load("movs r0, #0\n b .");
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    const std::uint32_t entry = kHandlers + 0x100;
    const std::vector<Seen> expected = {
        {K::ExceptionEntry, kSysTick, kCode, entry, 0},
        {K::ExceptionReturn, kSysTick, entry + 2, kCode, 16 + 1 + 16},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(ObserverTest, SpentIterationsCountAsExecutionsAndTheBranchBackAsTaken) {
    cpu().setObserver(this);
    load("1: ldr r1, [r0]\n tst r1, r2\n beq 1b\n b .");
    cpu().addSpentIterations(kCode, 3, 5, 5 * 6);
    for (std::uint32_t at : {kCode, kCode + 2, kCode + 4}) EXPECT_EQ(executed(at), 5u) << std::hex << at;
    EXPECT_EQ(taken(kCode + 2), 0u);
    EXPECT_EQ(taken(kCode + 4), 5u);
    EXPECT_EQ(executed(kCode + 6), 0u);
    EXPECT_EQ(s().instructions, 15u);
    EXPECT_EQ(s().cycles, 30u);
}

}  // namespace
}  // namespace tavrel::cpu::test
