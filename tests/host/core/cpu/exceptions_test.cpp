// Exception entry and return: the frame and its alignment, EXC_RETURN,
// the two stacks, nesting by priority, when a pending exception is taken
// (PRIMASK, a priority write), sleep, and where entry goes.
#include "core/cpu/cpu_fixture.h"

namespace tavrel::cpu::test {
namespace {

// Gives each stacked register a known value; r12 and lr are loaded through r4 because `movs` with
// an immediate reaches only low registers. The last compare, 0 - 1, leaves N set and Z and C
// clear, so the stacked flags are not all zero.
constexpr const char* kThreadSetsRegisters =
    "movs r0, #10\n movs r1, #11\n movs r2, #12\n movs r3, #13\n movs r4, #12\n mov r12, r4\n"
    "movs r4, #14\n mov lr, r4\n movs r4, #0\n cmp r4, #1\nidle: b .";

// A frame is eight words, 32 bytes, and starts on an 8-byte boundary. From 0x20001000 it starts at
// 0x20000FE0; from 0x20000FFC, 32 bytes lower is 0x20000FDC, so it moves down four more to
// 0x20000FD8 and is marked as padded.
struct FrameCase {
    const char* name;
    std::uint32_t sp;
    std::uint32_t frame;
    bool padded;
};

class CpuExceptionFrame : public CpuTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CpuExceptionFrame, StacksEightWordsAlignedAndReturnRestoresThem) {
    const FrameCase& c = GetParam();
    handler(kSysTick, "movs r0, #99\n movs r1, #99\n mov r12, r1\n bx lr");
    load(kThreadSetsRegisters);
    // Must follow load, whose reset puts sp back to kStackTop.
    setReg(13, c.sp);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    const std::uint32_t idle = s().r[15];
    const bool n = s().n, z = s().z, carry = s().c;
    cpu().setPending(kSysTick);
    ASSERT_EQ(cpu().step(), Stop::Stepped);  // the entry alone
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].frame, c.frame);
    EXPECT_EQ(s().r[13], c.frame);
    // Stacking order: r0 to r3, r12, lr, return address. The eighth entry is only a filler; xPSR
    // is checked by its bits below.
    const std::uint32_t expected[8] = {10, 11, 12, 13, 12, 14, idle, 0};
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(word(c.frame + 4 * i), expected[i]) << "word " << i;
    const std::uint32_t xpsr = word(c.frame + 28);
    EXPECT_EQ((xpsr & kXpsrStackAligned) != 0, c.padded);
    EXPECT_TRUE(xpsr & kXpsrThumb);
    // The stacked exception number is 0 because thread mode was interrupted.
    EXPECT_EQ(xpsr & 0x3F, 0u);
    // N, Z, C and V are bits 31 to 28. With only N set by the compare, the value is 8.
    EXPECT_EQ(xpsr >> 28, (n ? 8u : 0) | (z ? 4u : 0) | (carry ? 2u : 0));
    EXPECT_EQ(s().ipsr, kSysTick);
    EXPECT_EQ(s().r[14], kExcReturnThreadMsp);
    EXPECT_EQ(s().active, std::uint64_t{1} << kSysTick);
    EXPECT_FALSE(cpu().isPending(kSysTick));

    // The handler left 99 in r0, r1 and r12, so the old values below can only come from the frame.
    // In the padded case sp must also regain the extra four bytes: 0x20000FD8 + 32 + 4 =
    // 0x20000FFC.
    ASSERT_EQ(runToIdle(), Stop::Idle);  // the handler returns to the idle loop
    EXPECT_EQ(s().r[15], idle);
    EXPECT_EQ(s().r[13], c.sp);
    EXPECT_EQ(s().r[0], 10u);
    EXPECT_EQ(s().r[1], 11u);
    EXPECT_EQ(s().r[12], 12u);
    EXPECT_EQ(s().ipsr, 0u);
    EXPECT_EQ(s().active, 0u);
    EXPECT_EQ(s().n, n);
    EXPECT_EQ(s().c, carry);
}

INSTANTIATE_TEST_SUITE_P(Cpu, CpuExceptionFrame,
                         ::testing::Values(FrameCase{"Aligned", 0x20001000u, 0x20000FE0u, false},
                                           FrameCase{"PaddedByFour", 0x20000FFCu, 0x20000FD8u, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The SysTick handler's store reaches the device hook, which pends PendSV in the middle of that
// handler. A lower number is more urgent, so PendSV at 0x40 preempts SysTick at 0x80 and its lr
// says to return to a handler. SysTick's `mov r6, lr` runs afterwards and must still see its own
// return value, restored from the inner frame.
TEST_F(CpuTest, NestedExceptionReturnsToHandlerModeWithF1) {
    handler(kSysTick, "ldr r1, =0x40010000\n str r0, [r1]\n mov r6, lr\n bx lr");
    handler(kPendSv, "mov r5, lr\n mrs r7, ipsr\n bx lr");
    onDeviceWrite = [this](std::uint32_t, std::uint32_t) { cpu().setPending(kPendSv); };
    load("idle: b .");
    cpu().setPriority(kSysTick, 0x80);
    cpu().setPriority(kPendSv, 0x40);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[5], kExcReturnHandler);
    EXPECT_EQ(s().r[7], kPendSv);
    EXPECT_EQ(s().r[6], kExcReturnThreadMsp);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].exception, kPendSv);
    EXPECT_EQ(s().active, 0u);
    EXPECT_EQ(s().r[13], kStackTop);
}

// r4 is not part of the frame, so it carries the order of events: SysTick's handler sets it to 1
// after the store that pends PendSV. A PendSV that preempted would have copied 0 to r5.
TEST_F(CpuTest, EqualPriorityDoesNotPreemptAndIsTakenAfterReturn) {
    handler(kSysTick, "ldr r1, =0x40010000\n str r0, [r1]\n movs r4, #1\n bx lr");
    handler(kPendSv, "mov r5, r4\n bx lr");
    onDeviceWrite = [this](std::uint32_t, std::uint32_t) { cpu().setPending(kPendSv); };
    load("movs r4, #0\nidle: b .");
    cpu().setPriority(kSysTick, 0x80);
    cpu().setPriority(kPendSv, 0x80);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[5], 1u);  // PendSV ran once SysTick's handler had finished
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(s().active, 0u);
}

// CONTROL value 2 selects the process stack for thread mode. The handler copies both stack
// pointers and its own sp, which shows the frame at 0x20000800 - 32 = 0x200007E0 while the handler
// itself works on the main stack.
TEST_F(CpuTest, ProcessStackInThreadModeMainStackInHandlers) {
    handler(kSysTick, "mov r5, lr\n mrs r6, msp\n mrs r7, psp\n mov r4, sp\n bx lr");
    load(
        "ldr r0, =0x20000800\n msr psp, r0\n movs r0, #2\n msr control, r0\n isb\n"
        "mrs r1, control\n mov r2, sp\nidle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[1], 2u);
    EXPECT_EQ(s().r[2], 0x20000800u);
    EXPECT_TRUE(s().usesPsp());
    EXPECT_EQ(s().msp(), kStackTop);
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[5], kExcReturnThreadPsp);
    EXPECT_EQ(s().r[6], kStackTop);         // the handler ran on the main stack, untouched by the frame
    EXPECT_EQ(s().r[7], 0x20000800u - 32);  // the frame went on the process stack
    EXPECT_EQ(s().r[4], kStackTop);
    EXPECT_EQ(entries[0].frame, 0x20000800u - 32);
    // Back in thread mode on the process stack.
    EXPECT_EQ(s().control & kControlSpsel, kControlSpsel);
    EXPECT_EQ(s().r[13], 0x20000800u);
    EXPECT_EQ(s().msp(), kStackTop);
}

// The handler reads CONTROL straight back, so r1 shows that the write had no effect even before
// the return.
TEST_F(CpuTest, ControlWriteInHandlerModeIsIgnored) {
    handler(kSysTick, "movs r0, #2\n msr control, r0\n mrs r1, control\n bx lr");
    load("idle: b .");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[1], 0u);
    EXPECT_FALSE(s().usesPsp());
}

// The tick is made pending while PRIMASK holds it back; it is taken right
// after the CPSIE, before the next instruction.
TEST_F(CpuTest, ExceptionHeldByPrimaskIsTakenRightAfterCpsie) {
    // Copies of r1 and r2 date the entry: r1 is 1 if the tick was held past the store that pended
    // it, and r2 is still 0 if it came before `after`.
    handler(kSysTick, "mov r5, r1\n mov r6, r2\n bx lr");
    onDeviceWrite = [this](std::uint32_t, std::uint32_t) { cpu().setPending(kSysTick); };
    load(
        "movs r1, #0\n movs r2, #0\n cpsid i\n ldr r3, =0x40010000\n str r1, [r3]\n movs r1, #1\n"
        "cpsie i\nafter: movs r2, #2\nidle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[5], 1u);
    EXPECT_EQ(s().r[6], 0u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(word(entries[0].frame + 24), kFlash + 0x100 + 14);  // stacked pc: `after`
    EXPECT_EQ(s().r[2], 2u);
}

TEST_F(CpuTest, ExceptionHeldByPrimaskIsTakenRightAfterMsr) {
    handler(kSysTick, "mov r6, r2\n bx lr");
    load("movs r2, #0\n movs r0, #1\n msr primask, r0\n movs r0, #0\n msr primask, r0\n movs r2, #2\nidle: b .");
    // Three steps run as far as the first MSR, so PRIMASK is set before the tick is made pending.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cpu().step(), Stop::Stepped);
    EXPECT_TRUE(s().primask);
    cpu().setPending(kSysTick);
    // Pending but masked: -1 means no exception can be taken now.
    EXPECT_EQ(cpu().takeableException(), -1);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[6], 0u);
    // MSR is a four-byte instruction, so the offset is 2 + 2 + 4 + 2 + 4 = 14.
    EXPECT_EQ(word(entries.at(0).frame + 24), kFlash + 0x100 + 14);  // after the second MSR
}

// A priority write (by a device access, as the SCS model makes it) that
// lets a pending exception preempt takes it after the writing instruction.
TEST_F(CpuTest, PriorityWriteTakesPendingExceptionAtTheNextBoundary) {
    // Both exceptions are pending at the start and SysTick wins with 0x80 against 0xC0. Its store
    // then makes the hook raise PendSV to 0x40, which preempts before `after` can change r2 from 0
    // to 1.
    handler(kSysTick, "ldr r1, =0x40010000\n movs r2, #0\n str r2, [r1]\nafter: movs r2, #1\n bx lr");
    handler(kPendSv, "mov r5, r2\n bx lr");
    onDeviceWrite = [this](std::uint32_t, std::uint32_t) { cpu().setPriority(kPendSv, 0x40); };
    load("idle: b .");
    cpu().setPriority(kSysTick, 0x80);
    cpu().setPriority(kPendSv, 0xC0);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    cpu().setPending(kSysTick);
    cpu().setPending(kPendSv);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].exception, kPendSv);
    EXPECT_EQ(s().r[5], 0u);
    EXPECT_EQ(word(entries[1].frame + 24), kHandlers + 0x100 + 6);  // `after` in the SysTick handler
}

TEST_F(CpuTest, SvcEntersWithTheNextInstructionAsReturnAddress) {
    handler(kSvcall, "movs r4, #4\n bx lr");
    load("svc #7\nafter: movs r5, #5\nidle: b .");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[4], 4u);
    EXPECT_EQ(s().r[5], 5u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].exception, kSvcall);
    // SVC is two bytes long, so the return address is 0x100 + 2; returning to the SVC itself would
    // raise it again.
    EXPECT_EQ(word(entries[0].frame + 24), kFlash + 0x102);
}

TEST_F(CpuTest, WfiSleepsUntilAnExceptionIsPending) {
    handler(kSysTick, "movs r4, #4\n bx lr");
    load("wfi\n movs r5, #5\nidle: b .");
    EXPECT_EQ(cpu().run(1000), Stop::Sleep);
    // The pc is already past the WFI, so waking continues with the next instruction instead of
    // sleeping again.
    EXPECT_EQ(s().r[15], kFlash + 0x102);
    const std::uint64_t cycles = s().cycles;
    EXPECT_EQ(cpu().run(1000), Stop::Sleep);
    // Running a sleeping core spends no cycles; time spent asleep is not added by run.
    EXPECT_EQ(s().cycles, cycles);
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[4], 4u);
    EXPECT_EQ(s().r[5], 5u);
}

// A pending exception ends the sleep even when PRIMASK keeps it from being taken. Execution goes
// on after the WFI, no entry happens and the exception stays pending.
TEST_F(CpuTest, WfiWakesWithPrimaskSetWithoutTakingTheException) {
    load("cpsid i\n wfi\n movs r5, #5\nidle: b .");
    EXPECT_EQ(cpu().run(1000), Stop::Sleep);
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[5], 5u);
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(cpu().isPending(kSysTick));
}

// The SEV leaves one event, which the first WFE uses up without sleeping. The second finds none
// and sleeps until sendEvent, with no exception involved.
TEST_F(CpuTest, WfeConsumesAnEventOrSleeps) {
    load("sev\n wfe\n movs r5, #5\n wfe\n movs r6, #6\nidle: b .");
    EXPECT_EQ(cpu().run(1000), Stop::Sleep);
    EXPECT_EQ(s().r[5], 5u);
    EXPECT_EQ(s().r[6], 0u);
    cpu().sendEvent();
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[6], 6u);
}

TEST_F(CpuTest, SlotEntryRunsTheCodeAtBasePlusFourTimesTheNumber) {
    // Replaces the core the constructor made. In this mode the code is in SRAM slots, so handler,
    // which writes flash vectors, has no part here.
    start(ExceptionEntry::Slot);
    load("idle: b .");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[15], kSram + 4 * kSysTick);
    cpu().setPriority(kSysTick, 0x80);
    // The slot's `b .` never returns, so SysTick stays active and the interrupt needs a lower
    // number than 0x80 to get in.
    cpu().setPriority(kFirstInterrupt + 5, 0x40);
    cpu().setPending(kFirstInterrupt + 5);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[15], kSram + 4 * (kFirstInterrupt + 5));
    // The interrupt came in over the SysTick handler, not over thread mode, hence this return
    // value.
    EXPECT_EQ(s().r[14], kExcReturnHandler);
}

}  // namespace
}  // namespace tavrel::cpu::test
