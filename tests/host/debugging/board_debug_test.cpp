// The board's debugging aids on the shipped image: single steps,
// breakpoints inside and at the start of blocks, and the xPSR register.
#include <gtest/gtest.h>

#include <array>

#include "support/board_fixture.h"

namespace tavrel {
namespace {

// Drives the shipped image with the board's debug controls and compares where it stops, what has
// run and how much time has passed. The fixture loads the image afresh for each test; most tests
// then run to a known point such as main, its idle loop or the tick handler, and step or resume
// from there. Stop reasons tell a breakpoint or finished step (Address) from a watchpoint and from
// a run that used up its time (Deadline). Breakpoints and watchpoints stay set until cleared, so
// tests clear them before running on.
constexpr unsigned kSp = 13, kPc = 15, kXpsr = 16;
constexpr std::uint32_t kXpsrThumb = 1u << 24;

class BoardDebug : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tavrel-image.elf");
    }

    std::uint32_t code(const std::string& name) const { return board_->symbol(name) & ~1u; }

    // Covers r0 to r15 and, at index 16, xPSR, so comparing two snapshots also compares flags and
    // exception number.
    std::array<std::uint32_t, 17> registers() const {
        std::array<std::uint32_t, 17> values{};
        for (unsigned i = 0; i < values.size(); ++i) values[i] = board_->reg(i);
        return values;
    }
};

// Stepping from reset to main must retire the very instructions a free run
// does, one per step, and leave the same registers and time.
TEST_F(BoardDebug, SteppingToMainMatchesARunToMain) {
    ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address);
    const std::uint64_t instructions = board().instructions();
    const Ticks time = board().now();
    const auto expected = registers();

    // The step count and the time are compared with absolute values from the first run, so both
    // runs have to start from reset.
    board().reset();
    std::uint64_t steps = 0;
    // The bound ends the loop if stepping never arrives at main: steps then reaches instructions +
    // 1 and the equality check below fails instead of the test hanging.
    while (board().reg(kPc) != code("main") && steps <= instructions) {
        const std::uint64_t before = board().instructions();
        ASSERT_EQ(board().step().reason, StopReason::Address) << "step " << steps;
        ASSERT_EQ(board().instructions(), before + 1) << "step " << steps << " at pc " << std::hex << board().reg(kPc);
        ++steps;
    }
    EXPECT_EQ(steps, instructions);
    EXPECT_EQ(board().now(), time);
    EXPECT_EQ(registers(), expected);
}

TEST_F(BoardDebug, StepFollowsACallIntoItsCallee) {
    ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address);
    ASSERT_EQ(board().step().reason, StopReason::Address);  // push {r4, lr}
    EXPECT_EQ(board().reg(kPc), code("main") + 2);
    ASSERT_EQ(board().step().reason, StopReason::Address);  // bl VELK_Init
    EXPECT_EQ(board().reg(kPc), code("VELK_Init"));
    // The bl sits at main + 2 and is 4 bytes long, so the return address is main + 6, with bit 0
    // set for Thumb state.
    EXPECT_EQ(board().reg(14), (code("main") + 6) | 1u) << "return address after the 4-byte call";
}

TEST_F(BoardDebug, StepExecutesAnIdleLoopInsteadOfSkippingTime) {
    ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address);
    // main ends in `b .` once the shell is up; run there.
    const std::uint32_t idle = code("main") + 0xE;
    // 0xE7FE is the Thumb encoding of a branch to itself, stored low byte first. The check catches
    // an image whose main has a different layout, where the fixed offset 0xE would point at
    // something else.
    ASSERT_EQ(board().read8(idle) | board().read8(idle + 1) << 8, 0xE7FE);
    board().setBreakpoint(idle);
    ASSERT_EQ(board().runFor(millis(100)).reason, StopReason::Address) << "the banner is out";
    // Cleared so that the step below is tested on its own, without a breakpoint at the pc it
    // starts from and returns to.
    board().clearBreakpoint(idle);
    const Ticks before = board().now();
    ASSERT_EQ(board().step().reason, StopReason::Address);
    EXPECT_EQ(board().reg(kPc), idle);
    EXPECT_EQ(board().now() - before, 3 * board().clocks().mclkPeriod()) << "a taken branch: three cycles";
}

TEST_F(BoardDebug, BreakpointInsideABlockStopsBeforeItsInstruction) {
    const std::uint32_t target = code("main") + 2;  // bl VELK_Init, right after push in the same block
    ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address);
    const std::uint64_t atMain = board().instructions();
    const std::uint32_t spAtMain = board().reg(kSp);
    board().reset();
    board().setBreakpoint(target);
    ASSERT_EQ(board().runFor(millis(50)).reason, StopReason::Address);
    EXPECT_EQ(board().reg(kPc), target);
    EXPECT_EQ(board().instructions(), atMain + 1) << "only the push has run";
    // The push stores r4 and lr, two words, so SP drops by 8.
    EXPECT_EQ(board().reg(kSp), spAtMain - 8);
}

TEST_F(BoardDebug, RunResumedAtABreakpointGetsPastItAndHitsItAgain) {
    // SysTick_Handler runs every 10 ms once the shell is up.
    board().setBreakpoint(code("SysTick_Handler"));
    ASSERT_EQ(board().runFor(millis(100)).reason, StopReason::Address);
    const Ticks first = board().now();
    EXPECT_EQ(board().reg(kPc), code("SysTick_Handler"));
    // This run starts with pc on the breakpoint. If it stopped again without executing anything,
    // no time would pass and the 10 ms check below would fail.
    ASSERT_EQ(board().runFor(millis(100)).reason, StopReason::Address);
    EXPECT_EQ(board().reg(kPc), code("SysTick_Handler"));
    EXPECT_NEAR(toSeconds(board().now() - first), 0.010, 0.0001);
}

TEST_F(BoardDebug, BreakpointsStayOverResetUntilCleared) {
    board().setBreakpoint(code("shell_init"));
    board().setBreakpoint(code("shell_init") | 1u);  // the same one, as a Thumb address
    EXPECT_EQ(board().breakpoints(), std::vector<std::uint32_t>{code("shell_init")});
    board().reset();
    ASSERT_EQ(board().runFor(millis(50)).reason, StopReason::Address);
    EXPECT_EQ(board().reg(kPc), code("shell_init"));
    board().reset();
    board().clearBreakpoint(code("shell_init"));
    EXPECT_TRUE(board().breakpoints().empty());
    EXPECT_EQ(board().runFor(millis(50)).reason, StopReason::Deadline);
}

TEST_F(BoardDebug, XpsrShowsThumbStateAndExceptionNumberAndTakesOnlyFlagWrites) {
    constexpr std::uint32_t kFlags = 0xF0000000u;
    EXPECT_EQ(board().reg(kXpsr) & ~kFlags, kXpsrThumb) << "thread mode after reset";
    // Besides the exception number 15, this value has the Thumb bit clear. Neither may take
    // effect: the register must read back as the flags plus the Thumb bit.
    board().setReg(kXpsr, kFlags | 0x0F);  // flags and an attempt at an exception number
    EXPECT_EQ(board().reg(kXpsr), kXpsrThumb | kFlags);
    board().setReg(kXpsr, 0);
    EXPECT_EQ(board().reg(kXpsr), kXpsrThumb);
    EXPECT_EQ(board().reg(17), board().reg(13)) << "msp: the stack in use";
    EXPECT_THROW(board().reg(kCoreRegisterCount), std::out_of_range);

    board().setBreakpoint(code("SysTick_Handler"));
    ASSERT_EQ(board().runFor(millis(100)).reason, StopReason::Address);
    EXPECT_EQ(board().reg(kXpsr) & 0x3F, 15u) << "in the tick's handler";
}

}  // namespace
}  // namespace tavrel

namespace tavrel {
namespace {

// Watchpoints on SRAM and on registers: the run stops right after the
// accessing instruction, whose access the bus trace or memory shows.
TEST_F(BoardDebug, WatchpointsStopRightAfterTheAccessingInstruction) {
    constexpr std::uint32_t kPort2Omr = 0x40040204u;
    constexpr std::uint32_t kPort2Pdisc = 0x40040260u;
    constexpr std::uint32_t kConsoleTrbsr = 0x48000114u;
    const std::uint32_t coreClock = board().symbol("SystemCoreClock");
    // `write` is the direction expected of the hit. It has to be given separately because an
    // Access watchpoint stops on reads and writes alike.
    struct Case {
        const char* what;
        Watchpoint watchpoint;
        bool write;
    };
    const Case cases[] = {
        {"first write of SystemCoreClock", {coreClock, 4, WatchKind::Write}, true},
        {"first read of SystemCoreClock", {coreClock, 4, WatchKind::Read}, false},
        {"a byte of SystemCoreClock, by a word access", {coreClock + 2, 1, WatchKind::Access}, true},
        {"first write of P2 OMR", {kPort2Omr, 4, WatchKind::Write}, true},
        {"first access of P2 PDISC, a read", {kPort2Pdisc, 4, WatchKind::Access}, false},
        {"first read of the console's TRBSR", {kConsoleTrbsr, 4, WatchKind::Read}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case looks for the first access since start-up, so it needs its own reset and an
        // empty trace.
        board().reset();
        board().bus().clearTrace();
        board().bus().startTrace();
        board().setWatchpoint(c.watchpoint);
        ASSERT_EQ(board().runFor(millis(100)).reason, StopReason::Watchpoint);
        ASSERT_TRUE(board().watchpointHit());
        const WatchHit hit = *board().watchpointHit();
        EXPECT_EQ(hit.watchpoint, c.watchpoint);
        EXPECT_EQ(hit.write, c.write);
        // The hit gives the watched address, not the start of the access: the one-byte case at
        // SystemCoreClock + 2 is hit by a word access that begins two bytes lower.
        EXPECT_EQ(hit.address, c.watchpoint.address);
        if (c.watchpoint.address >= 0x40000000u) {
            ASSERT_FALSE(board().bus().trace().empty());
            const BusAccess& last = board().bus().trace().back();
            EXPECT_EQ(last.address, c.watchpoint.address);
            EXPECT_EQ(last.write, c.write);
            // The accessing instructions here are 16 bits wide, so the next one is at pc + 2.
            EXPECT_EQ(board().reg(kPc), last.pc + 2) << "stopped at the instruction after the access";
        } else if (c.write) {
            EXPECT_NE(board().read32(coreClock), 0xA5A5A5A5u) << "the store has happened";
        }
        const std::uint64_t stoppedAt = board().instructions();
        board().clearWatchpoint(c.watchpoint);
        EXPECT_TRUE(board().watchpoints().empty());
        EXPECT_EQ(board().runFor(millis(20)).reason, StopReason::Deadline) << "runs on once cleared";
        EXPECT_GT(board().instructions(), stoppedAt);
        board().bus().stopTrace();
    }
}

// The frame the core pushes on exception entry and pops on return is seen
// by watchpoints like any store or load: idle in main, the next tick's
// frame goes just below the stack pointer.
TEST_F(BoardDebug, WatchpointsSeeTheExceptionFrameWrittenOnEntryAndReadOnReturn) {
    ASSERT_EQ(board().runFor(millis(50)).reason, StopReason::Deadline);
    ASSERT_TRUE(board().activeExceptions().empty());
    const std::uint32_t idle = board().reg(kPc);
    ASSERT_EQ(board().read8(idle) | board().read8(idle + 1) << 8, 0xE7FE) << "main's idle loop";
    // The core pushes eight words, 32 bytes, and aligns the frame down to 8 bytes. With SP at
    // 0x20000ffc, 32 less is 0x20000fdc and the frame starts at 0x20000fd8.
    const std::uint32_t frame = (board().reg(kSp) - 32) & ~7u;

    const Watchpoint pushed{frame, 32, WatchKind::Write};
    board().setWatchpoint(pushed);
    ASSERT_EQ(board().runFor(millis(20)).reason, StopReason::Watchpoint);
    EXPECT_EQ(board().watchpointHit()->address, frame);
    EXPECT_TRUE(board().watchpointHit()->write);
    // SysTick is exception 15 and the veneers are 4 bytes apart from the start of SRAM, which
    // gives 0x2000003c. No handler instruction has run yet.
    EXPECT_EQ(board().reg(kPc), 0x20000000u + 4 * 15) << "at the tick's first instruction, its veneer";
    board().clearWatchpoint(pushed);

    // The frame holds r0 to r3, r12, lr, pc and xPSR in that order, so the return address is the
    // seventh word, at offset 24. It is read when the handler returns.
    const Watchpoint stackedPc{frame + 24, 4, WatchKind::Read};
    board().setWatchpoint(stackedPc);
    ASSERT_EQ(board().runFor(millis(20)).reason, StopReason::Watchpoint);
    EXPECT_EQ(board().watchpointHit()->address, frame + 24);
    EXPECT_FALSE(board().watchpointHit()->write);
    EXPECT_EQ(board().reg(kPc), idle) << "back where the tick came";
    EXPECT_TRUE(board().activeExceptions().empty());
}

}  // namespace
}  // namespace tavrel
