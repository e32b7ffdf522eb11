// What a debugger and the board rely on: breakpoints, steps, watchpoints
// (the accessing instruction completed and reported), stops asked for
// inside a device access, every access knowing its instruction, and code
// in SRAM decoded afresh once written.
#include <stdexcept>

#include "core/cpu/cpu_fixture.h"

namespace tavrel::cpu::test {
namespace {

constexpr std::uint32_t kCode = kFlash + 0x100;

TEST_F(CpuTest, BreakpointStopsBeforeItsInstructionAndResumesThroughIt) {
    load("movs r0, #1\n movs r1, #2\n movs r2, #3\nidle: b .");
    cpu().setBreakpoint(kCode + 2);
    ASSERT_EQ(runToIdle(), Stop::Breakpoint);
    EXPECT_EQ(s().r[15], kCode + 2);
    EXPECT_EQ(s().r[0], 1u);
    EXPECT_EQ(s().r[1], 0u);
    ASSERT_EQ(runToIdle(), Stop::Idle);  // the breakpoint's instruction runs first
    EXPECT_EQ(s().r[1], 2u);
    EXPECT_EQ(s().r[2], 3u);
}

TEST_F(CpuTest, BreakpointInALoopStopsEveryIteration) {
    load("movs r0, #3\nloop: subs r0, #1\n bne loop\nidle: b .");
    cpu().setBreakpoint(kCode + 2);
    int stops = 0;
    while (runToIdle() == Stop::Breakpoint) ++stops;
    EXPECT_EQ(stops, 3);
    cpu().clearBreakpoint(kCode + 2);
    EXPECT_TRUE(cpu().breakpoints().empty());
}

TEST_F(CpuTest, ClearedBreakpointNoLongerStops) {
    load("movs r0, #1\n movs r1, #2\nidle: b .");
    cpu().setBreakpoint(kCode + 2);
    cpu().clearBreakpoint(kCode + 2);
    EXPECT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[1], 2u);
}

TEST_F(CpuTest, BreakpointOnAnIdleLoopExecutesItsBranch) {
    load("idle: b .");
    cpu().setBreakpoint(kCode);
    // Each run executes the branch, then stops at the breakpoint again.
    EXPECT_EQ(cpu().run(100), Stop::Breakpoint);
    EXPECT_EQ(s().cycles, 3u);
    EXPECT_EQ(cpu().run(100), Stop::Breakpoint);
    EXPECT_EQ(s().cycles, 6u);
    EXPECT_EQ(s().r[15], kCode);
}

TEST_F(CpuTest, StepExecutesOneInstructionIgnoringBreakpointsAndIdle) {
    load("movs r0, #1\nidle: b .");
    cpu().setBreakpoint(kCode);
    EXPECT_EQ(cpu().step(), Stop::Stepped);
    EXPECT_EQ(s().r[15], kCode + 2);
    EXPECT_EQ(s().instructions, 1u);
    EXPECT_EQ(cpu().step(), Stop::Stepped);  // the `b .` itself
    EXPECT_EQ(s().r[15], kCode + 2);
    EXPECT_EQ(s().instructions, 2u);
}

TEST_F(CpuTest, StepTakesADueExceptionAsItsOwnStep) {
    load("movs r0, #1\nidle: b .");
    cpu().setPending(kSysTick);
    EXPECT_EQ(cpu().step(), Stop::Stepped);
    EXPECT_EQ(s().r[15], kHandlers);
    EXPECT_EQ(s().instructions, 0u);
    EXPECT_EQ(s().r[0], 0u);
}

TEST_F(CpuTest, WriteWatchpointStopsAfterTheStoreWithItsInstruction) {
    load("ldr r1, =0x20000200\n movs r0, #5\n str r0, [r1, #4]\n movs r2, #1\nidle: b .\n.ltorg");
    cpu().setWatchpoint({0x20000204, 4, WatchKind::Write});
    ASSERT_EQ(runToIdle(), Stop::Watchpoint);
    EXPECT_EQ(s().r[15], kCode + 6);  // after the store, before the next instruction
    EXPECT_EQ(s().r[2], 0u);
    const WatchHit& hit = cpu().watchHit();
    EXPECT_EQ(hit.pc, kCode + 4);
    EXPECT_EQ(hit.address, 0x20000204u);
    EXPECT_TRUE(hit.write);
    EXPECT_EQ(hit.value, 5u);
    EXPECT_EQ(word(0x20000204), 5u);
    EXPECT_EQ(runToIdle(), Stop::Idle);
}

TEST_F(CpuTest, WatchpointsSeeOnlyTheirKindAndRange) {
    load("ldr r1, =0x20000200\n ldr r0, [r1]\n str r0, [r1, #8]\n ldr r0, [r1, #4]\nidle: b .\n.ltorg");
    cpu().setWatchpoint({0x20000203, 2, WatchKind::Read});  // straddles the first word's last byte
    cpu().setWatchpoint({0x20000208, 4, WatchKind::Read});  // written, not read
    ASSERT_EQ(runToIdle(), Stop::Watchpoint);
    EXPECT_EQ(cpu().watchHit().pc, kCode + 2);
    ASSERT_EQ(runToIdle(), Stop::Watchpoint);  // the word at +4 holds 0x20000204's byte
    EXPECT_EQ(cpu().watchHit().pc, kCode + 6);
    EXPECT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(hits.size(), 2u);
}

TEST_F(CpuTest, WatchpointOnADeviceRegisterAndOnTheStackFrame) {
    load("ldr r1, =0x40010010\n ldr r0, [r1]\nidle: b .\n.ltorg");
    cpu().setWatchpoint({0x40010010, 4, WatchKind::Access});
    cpu().setWatchpoint({kStackTop - 8, 4, WatchKind::Write});  // the frame's stacked pc
    ASSERT_EQ(runToIdle(), Stop::Watchpoint);
    EXPECT_EQ(cpu().watchHit().value, deviceValue);
    EXPECT_FALSE(cpu().watchHit().write);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Watchpoint);
    EXPECT_EQ(cpu().watchHit().value, kCode + 4);  // the return address, pushed by the entry
    EXPECT_EQ(cpu().watchHit().pc, kCode + 4);
    EXPECT_EQ(s().ipsr, kSysTick);
}

TEST_F(CpuTest, WatchpointThatDoesNotStopIsSeenEveryTime) {
    watchStops = false;
    load("ldr r1, =0x20000200\n movs r0, #3\nloop: str r0, [r1]\n subs r0, #1\n bne loop\nidle: b .\n.ltorg");
    cpu().setWatchpoint({0x20000200, 4, WatchKind::Write});
    ASSERT_EQ(runToIdle(), Stop::Idle);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[2].value, 1u);
    cpu().clearWatchpoint({0x20000200, 4, WatchKind::Write});
    load("ldr r1, =0x20000200\n str r0, [r1]\nidle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(hits.size(), 3u);
}

// Words moved together (PUSH, POP, an exception frame and its return)
// across a page boundary at 0x20000300 with one page watched: each word is
// seen on its own, whichever page it is.
struct WatchedWordsCase {
    const char* name;
    const char* source;  // r1, r2, r12 hold 0x11, 0x22, 0x1212 first
    Watchpoint watchpoint;
    std::uint32_t value;  // the watched word's
};

const WatchedWordsCase kWatchedWords[] = {
    {"PushOntoTheUpperPage",
     "ldr r0, =0x20000304\n mov sp, r0\n push {r1, r2}",
     {0x20000300, 4, WatchKind::Write},
     0x22},
    {"PushOntoTheLowerPage",
     "ldr r0, =0x20000304\n mov sp, r0\n push {r1, r2}",
     {0x200002FC, 4, WatchKind::Write},
     0x11},
    {"PopFromTheUpperPage",
     "ldr r0, =0x20000304\n mov sp, r0\n push {r1, r2}\n pop {r3, r4}",
     {0x20000300, 4, WatchKind::Read},
     0x22},
    // The frame of an SVC from sp 0x20000310: r0-r3 below the boundary, r12 just above it.
    {"FrameOntoTheUpperPage", "ldr r0, =0x20000310\n mov sp, r0\n svc #0", {0x20000300, 4, WatchKind::Write}, 0x1212},
    {"UnstackingFromTheUpperPage",
     "ldr r0, =0x20000310\n mov sp, r0\n svc #0",
     {0x20000300, 4, WatchKind::Read},
     0x1212},
};

class CpuWatchedWords : public CpuTest, public ::testing::WithParamInterface<WatchedWordsCase> {};

TEST_P(CpuWatchedWords, EachWordIsSeenOnEitherPage) {
    const WatchedWordsCase& c = GetParam();
    handler(kSvcall, "bx lr");
    load(std::string("movs r1, #0x11\n movs r2, #0x22\n ldr r0, =0x1212\n mov r12, r0\n") + c.source +
         "\nidle: b .\n.ltorg");
    cpu().setWatchpoint(c.watchpoint);
    ASSERT_EQ(runToIdle(), Stop::Watchpoint);
    EXPECT_EQ(cpu().watchHit().address, c.watchpoint.address);
    EXPECT_EQ(cpu().watchHit().value, c.value);
    EXPECT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(hits.size(), 1u);
    EXPECT_TRUE(faults.empty());
}

INSTANTIATE_TEST_SUITE_P(Cpu, CpuWatchedWords, ::testing::ValuesIn(kWatchedWords),
                         [](const auto& info) { return std::string(info.param.name); });

// A PUSH whose upper word lands on decoded SRAM code drops that code.
TEST_F(CpuTest, PushOverDecodedSramCodeOnItsUpperPageDropsIt) {
    const std::uint16_t returnsOne[] = {0x2001, 0x4770};  // movs r0, #1; bx lr
    ASSERT_TRUE(cpu().writeMemory(0x20000300, returnsOne, sizeof returnsOne));
    load(
        "ldr r4, =0x20000301\n blx r4\n mov r5, r0\n"
        " ldr r2, =0x47702007\n"  // movs r0, #7; bx lr
        " ldr r3, =0x20000304\n mov sp, r3\n push {r1, r2}\n blx r4\n"
        "idle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[5], 1u);
    EXPECT_EQ(s().r[0], 7u);
}

TEST_F(CpuTest, DeviceAccessKnowsItsInstructionAndCycle) {
    load("movs r0, #7\n ldr r1, =0x40010020\n nop\n str r0, [r1, #4]\n ldrh r2, [r1]\nidle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    ASSERT_EQ(accesses.size(), 2u);
    EXPECT_TRUE(accesses[0].write);
    EXPECT_EQ(accesses[0].address, 0x40010024u);
    EXPECT_EQ(accesses[0].value, 7u);
    EXPECT_EQ(accesses[0].pc, kCode + 6);
    EXPECT_EQ(accesses[0].cycle, 1u + 2 + 1);  // movs, ldr, nop before it
    EXPECT_FALSE(accesses[1].write);
    EXPECT_EQ(accesses[1].size, 2u);
    EXPECT_EQ(accesses[1].pc, kCode + 8);
    EXPECT_EQ(accesses[1].cycle, 1u + 2 + 1 + 2);
    EXPECT_EQ(s().r[2], deviceValue);  // the device answers a halfword read with what it chooses
}

TEST_F(CpuTest, StopRequestedInADeviceAccessEndsTheRunAfterThatInstruction) {
    onDeviceWrite = [this](std::uint32_t, std::uint32_t) { cpu().requestStop(); };
    load("ldr r1, =0x40010000\n str r0, [r1]\n movs r2, #1\nidle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Requested);
    EXPECT_EQ(s().r[15], kCode + 4);
    EXPECT_EQ(s().r[2], 0u);
    EXPECT_EQ(runToIdle(), Stop::Idle);
}

TEST_F(CpuTest, CycleLimitMovedInADeviceAccess) {
    onDeviceWrite = [this](std::uint32_t, std::uint32_t) { cpu().setCycleLimit(s().cycles + 3); };
    load("ldr r1, =0x40010000\n str r0, [r1]\n nop\n nop\n nop\n nop\nidle: b .\n.ltorg");
    ASSERT_EQ(cpu().run(1000), Stop::Limit);
    EXPECT_EQ(s().cycles, 2u + 3);  // the ldr, then three cycles from the store's start: store and one nop
    EXPECT_EQ(s().r[15], kCode + 6);
}

TEST_F(CpuTest, RunEndsAtTheFirstBoundaryAtOrAfterTheLimit) {
    load("loop: movs r0, #1\n b loop");
    EXPECT_EQ(cpu().run(10), Stop::Limit);
    EXPECT_EQ(s().cycles, 12u);  // 4 + 4 + 4: the branch that crosses the limit completes
    EXPECT_EQ(s().instructions, 6u);
}

// Code in SRAM that rewrites an instruction it already executed runs the new one.
TEST_F(CpuTest, StoreOverDecodedSramCodeRunsTheNewInstruction) {
    load(
        "movs r3, #0\n"
        "again: mov r1, pc\n"
        "target: movs r0, #1\n"
        " subs r1, #2\n"
        " cmp r3, #0\n"
        " bne done\n"
        " movs r3, #1\n"
        " ldr r2, =0x2007\n"  // movs r0, #7
        " strh r2, [r1]\n"
        " b again\n"
        "done: b .\n.ltorg",
        0x20000200);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[0], 7u);
    EXPECT_TRUE(faults.empty());
}

TEST_F(CpuTest, ClientWriteOverCodeRunsTheNewInstruction) {
    load("movs r0, #1\nidle: b .");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    const std::uint16_t movs5 = 0x2005;
    ASSERT_TRUE(cpu().writeMemory(kCode, &movs5, 2));
    State state = s();
    state.r[15] = kCode;
    cpu().setState(state);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[0], 5u);
}

// Writes drop the decoded code they cover wherever it was decoded: a
// function far from its caller, rewritten alone, then with its caller and
// everything between in one write, then alone again.
TEST_F(CpuTest, CodeWritesDropDecodedCodeAnywhereTheyCover) {
    constexpr std::uint32_t kFar = kFlash + 0x2000;
    auto setFar = [&](std::uint8_t value) {
        const std::uint16_t code[] = {static_cast<std::uint16_t>(0x2000 | value), 0x4770};  // movs r0, #value; bx lr
        ASSERT_TRUE(cpu().writeMemory(kFar, code, sizeof code));
    };
    auto runFromStart = [&] {
        State state = s();
        state.r[15] = kCode;
        cpu().setState(state);
        ASSERT_EQ(runToIdle(), Stop::Idle);
    };
    setFar(1);
    load("movs r1, #1\n ldr r2, =0x10003001\n blx r2\nidle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[0], 1u);
    setFar(2);
    runFromStart();
    EXPECT_EQ(s().r[0], 2u);

    std::vector<std::uint8_t> between(kFar + 4 - kCode);
    ASSERT_TRUE(cpu().readMemory(kCode, between.data(), between.size()));
    between[0] = 5;  // movs r1, #5
    between[kFar - kCode] = 3;
    ASSERT_TRUE(cpu().writeMemory(kCode, between.data(), between.size()));
    runFromStart();
    EXPECT_EQ(s().r[1], 5u);
    EXPECT_EQ(s().r[0], 3u);
    setFar(4);
    runFromStart();
    EXPECT_EQ(s().r[0], 4u);
}

TEST_F(CpuTest, ReadMemorySpansRegionsOnlyWhereMemoryIs) {
    std::uint8_t bytes[8];
    EXPECT_TRUE(cpu().readMemory(kSram, bytes, sizeof bytes));
    EXPECT_EQ(bytes[0], 0xA5);
    EXPECT_FALSE(cpu().readMemory(kSram + 0x3FFC, bytes, sizeof bytes));
    EXPECT_FALSE(cpu().readMemory(kDevice, bytes, 4));
    EXPECT_TRUE(accesses.empty());
    EXPECT_EQ(cpu().host(kFlash, 4)[0], 0xFF);
    EXPECT_EQ(cpu().host(kSram + 0x3FFE, 4), nullptr);
}

// A device range reaching into memory from below, or starting inside it,
// is refused; one ending where memory starts is not.
TEST_F(CpuTest, DeviceMappedOverMemoryIsRefused) {
    EXPECT_THROW(cpu().mapDevice(kSram - 0x100, 0x200, *this), std::invalid_argument);
    EXPECT_THROW(cpu().mapDevice(kSram + 0x3F00, 0x100, *this), std::invalid_argument);
    EXPECT_THROW(cpu().mapDevice(kReadOnly - 0x1000, 0x100000, *this), std::invalid_argument);
    cpu().mapDevice(kSram - 0x100, 0x100, *this);
    load("ldr r0, =0x1FFFFF04\n ldr r1, [r0]\n ldr r2, =0x20000000\n ldr r3, [r2]\nidle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[1], deviceValue);
    EXPECT_EQ(s().r[3], 0xA5A5A5A5u);
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0].address, 0x1FFFFF04u);
}

}  // namespace
}  // namespace tavrel::cpu::test
