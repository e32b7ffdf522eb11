// Each fault the architecture makes a HardFault: the client sees its
// cause, HardFault is taken with the faulting instruction stacked, or the
// client holds it; a fault in HardFault locks the core up.
#include <algorithm>

#include "core/cpu/cpu_fixture.h"

namespace tavrel::cpu::test {
namespace {

// One program that ends in a fault, and what the client must be told about it. Both parameterized
// tests below run every row, once letting HardFault be taken and once holding the fault. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct FaultCase {
    const char* name;
    const char* source;  // the faulting instruction is at label `f`
    FaultKind kind;
    std::uint32_t address;  // checked unless ~0
    std::uint32_t value;    // checked unless ~0
};

// Marks a field the row leaves unchecked. An expected address or value of 0xFFFFFFFF therefore
// cannot be written in the table.
constexpr std::uint32_t kAny = ~0u;

// The value is the instruction's encoding for the undefined and breakpoint rows (a wide one has
// its first halfword on top), the data for a failed write, and the immediate for svc. Fetch rows
// branch to an address with bit 0 set and expect it reported clear: 0x40010001 gives 0x40010000.
// In the rows that branch away, `f:` is only a marker after the literal pool, and the tests check
// the branch target instead.
const FaultCase kFaults[] = {
    {"Udf", "f: udf #5", FaultKind::Undefined, kAny, 0xDE05},
    {"UndefinedWide", "f: .short 0xF000, 0x0000", FaultKind::Undefined, kAny, 0xF0000000u},
    {"Cbz", "f: .short 0xB100", FaultKind::Undefined, kAny, 0xB100},
    {"EmptyRegisterList", "f: .short 0xC800", FaultKind::Undefined, kAny, 0xC800},
    {"UnalignedWordLoad", "ldr r0, =0x20000101\nf: ldr r1, [r0]", FaultKind::Unaligned, 0x20000101u, kAny},
    {"UnalignedHalfwordStore", "ldr r0, =0x20000101\nf: strh r1, [r0]", FaultKind::Unaligned, 0x20000101u, kAny},
    {"UnalignedLdm", "ldr r0, =0x20000102\nf: ldm r0!, {r1}", FaultKind::Unaligned, 0x20000102u, kAny},
    {"BxToEvenAddress", "ldr r0, =0x10001200\n bx r0\n.ltorg\nf:", FaultKind::InvalidState, 0x10001200u, kAny},
    {"FetchFromPeripheral", "ldr r0, =0x40010001\n bx r0\n.ltorg\nf:", FaultKind::FetchExecuteNever, 0x40010000u, kAny},
    {"FetchFromSystemSpace", "ldr r0, =0xE000E001\n bx r0\n.ltorg\nf:", FaultKind::FetchExecuteNever, 0xE000E000u,
     kAny},
    {"FetchUnmapped", "ldr r0, =0x00100001\n bx r0\n.ltorg\nf:", FaultKind::FetchUnmapped, 0x00100000u, kAny},
    {"FetchFromReadOnlyData", "ldr r0, =0x0F000001\n bx r0\n.ltorg\nf:", FaultKind::FetchUnmapped, 0x0F000000u, kAny},
    {"ReadUnmapped", "ldr r0, =0x30000000\nf: ldr r1, [r0]", FaultKind::ReadUnmapped, 0x30000000u, kAny},
    // Words that run past the end of memory: the first one outside faults.
    {"PopPastTheEndOfMemory", "ldr r0, =0x20003FFC\n mov sp, r0\nf: pop {r1, r2}", FaultKind::ReadUnmapped, 0x20004000u,
     kAny},
    {"StmPastTheEndOfMemory", "ldr r0, =0x20003FFC\n movs r2, #6\nf: stm r0!, {r1, r2}", FaultKind::WriteUnmapped,
     0x20004000u, 6},
    {"WriteUnmapped", "ldr r0, =0x30000000\n movs r1, #7\nf: strb r1, [r0]", FaultKind::WriteUnmapped, 0x30000000u, 7},
    {"WriteFlash", "ldr r0, =0x10001000\n movs r1, #9\nf: str r1, [r0]", FaultKind::WriteReadOnly, 0x10001000u, 9},
    {"Bkpt", "f: bkpt #3", FaultKind::Breakpoint, kAny, 0xBE03},
    {"SvcWithPrimaskSet", "cpsid i\nf: svc #1", FaultKind::SvcUnavailable, kAny, 1},
};

// Address of `f:`: every instruction before it is a 16-bit one on its own line.
std::uint32_t labelAddress(const std::string& source) {
    // Takes the first "f:" in the text, so no earlier line of a source may contain those two
    // characters.
    const std::string prefix = source.substr(0, source.find("f:"));
    // Code starts at kFlash + 0x100 and each newline before the label stands for two bytes. "cpsid
    // i\nf: svc #1" has one newline, so `f` is at kFlash + 0x102; a wide instruction or a
    // directive before the label would break the count.
    return kFlash + 0x100 + 2 * static_cast<std::uint32_t>(std::count(prefix.begin(), prefix.end(), '\n'));
}

class CpuFaults : public CpuTest, public ::testing::WithParamInterface<FaultCase> {};

// The default action lets the core enter HardFault, whose handler idles at kHandlers. The test
// then compares three views of the fault: the report to the client, the registers in the handler,
// and the return address in the stacked frame.
TEST_P(CpuFaults, TakeHardFaultWithTheCauseSeen) {
    const FaultCase& c = GetParam();
    // The literal pool goes behind the code, where each `ldr rN, =value` can reach it and nothing
    // runs into it.
    load(std::string(c.source) + "\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    ASSERT_EQ(faults.size(), 1u);
    const Fault& fault = faults[0];
    EXPECT_EQ(fault.kind, c.kind);
    if (c.address != kAny) {
        EXPECT_EQ(fault.address, c.address);
    }
    if (c.value != kAny) {
        EXPECT_EQ(fault.value, c.value);
    }
    EXPECT_FALSE(fault.lockup);
    EXPECT_EQ(s().ipsr, kHardFault);
    EXPECT_EQ(s().r[15], kHandlers);
    ASSERT_EQ(entries.size(), 1u);
    // The frame holds r0-r3, r12, lr, pc and xPSR as eight words, so the return address is word 6,
    // at byte 24.
    const std::uint32_t stackedPc = word(entries[0].frame + 24);
    // In these rows the branch itself has completed and the fetch at its target fails, so pc is
    // already the target and not the address of the bx.
    if (c.kind == FaultKind::InvalidState || c.kind == FaultKind::FetchExecuteNever ||
        c.kind == FaultKind::FetchUnmapped) {
        EXPECT_EQ(stackedPc, fault.address);  // the address it could not execute
        EXPECT_EQ(fault.pc, fault.address);
    } else if (c.kind == FaultKind::SvcUnavailable) {
        EXPECT_EQ(fault.pc, labelAddress(c.source));
        // An svc counts as executed, so its return address is the next instruction: with `f` at
        // kFlash + 0x102 the frame holds kFlash + 0x104.
        EXPECT_EQ(stackedPc, fault.pc + 2);
    } else {
        // Any other fault stacks the faulting instruction itself, so a plain return from the
        // handler would run it again.
        const std::uint32_t at = labelAddress(c.source);
        EXPECT_EQ(fault.pc, at);
        EXPECT_EQ(stackedPc, at);
    }
}

// With Hold the run stops at the faulting instruction and no exception is entered: IPSR stays 0
// and no frame is recorded.
TEST_P(CpuFaults, HeldByTheClientChangeNothing) {
    const FaultCase& c = GetParam();
    faultAction = FaultAction::Hold;
    load(std::string(c.source) + "\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Fault);
    // Kept as a copy, because the second run works on the same core and its state is compared with
    // this one.
    const State before = s();
    EXPECT_EQ(cpu().lastFault().kind, c.kind);
    EXPECT_EQ(s().ipsr, 0u);
    EXPECT_TRUE(entries.empty());
    // Running again meets the same fault.
    ASSERT_EQ(runToIdle(), Stop::Fault);
    EXPECT_EQ(s().r[15], before.r[15]);
    // The held instruction is not counted as executed, however often it is tried.
    EXPECT_EQ(s().instructions, before.instructions);
    EXPECT_EQ(faults.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cpu, CpuFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Straight-line code at a region's last halfwords runs, then the fetch
// after it faults at the region's end; a 32-bit instruction cut by the end
// faults at its second halfword without running.
TEST_F(CpuTest, CodeRunningOffTheEndOfARegionFaultsAtTheEnd) {
    // The first address past the 0x4000 bytes of SRAM, where the next fetch must fail.
    constexpr std::uint32_t kSramEnd = kSram + 0x4000;
    faultAction = FaultAction::Hold;
    // Two 16-bit instructions fill the last four bytes exactly. There is no room for a closing `b
    // .`, so the test calls run() with a bound and expects the fault to end it.
    load("movs r0, #1\n movs r1, #2", kSramEnd - 4);
    ASSERT_EQ(cpu().run(1000), Stop::Fault);
    EXPECT_EQ(s().r[1], 2u);
    EXPECT_EQ(s().r[15], kSramEnd);
    EXPECT_EQ(s().instructions, 2u);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].kind, FaultKind::FetchUnmapped);
    EXPECT_EQ(faults[0].address, kSramEnd);

    // Leaves only the second program's fault to be counted below.
    faults.clear();
    load("movs r0, #3\n .short 0xF000", kSramEnd - 4);  // the first halfword of a BL
    ASSERT_EQ(cpu().run(1000), Stop::Fault);
    EXPECT_EQ(s().r[0], 3u);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].kind, FaultKind::FetchUnmapped);
    // The two addresses differ here: pc is where the cut instruction starts, and address is the
    // halfword that could not be fetched, two bytes on.
    EXPECT_EQ(faults[0].pc, kSramEnd - 2);
    EXPECT_EQ(faults[0].address, kSramEnd);
}

// In a handler, bx to a value of this form is an exception return, not a branch. ARMv6-M defines
// only the endings 1, 9 and D, so 0xFFFFFFF5 faults and HardFault is taken.
TEST_F(CpuTest, BadExcReturnFaultsInTheHandler) {
    handler(kSvcall, "ldr r0, =0xFFFFFFF5\n f: bx r0\n.ltorg");
    load("svc #0\nidle: b .");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].kind, FaultKind::ExceptionReturn);
    EXPECT_EQ(faults[0].during, FaultDuring::ExceptionReturn);
    EXPECT_EQ(faults[0].address, 0xFFFFFFF5u);
    EXPECT_EQ(s().ipsr, kHardFault);
}

// SVCall is entered from inside the SysTick handler and then asks, with 0xFFFFFFF9, for Thread
// mode while SysTick is still active. SysTick needs the lower urgency (the larger number), or its
// svc could not preempt and would raise SvcUnavailable instead.
TEST_F(CpuTest, ReturnToThreadWithAnotherExceptionActiveFaults) {
    cpu().setPriority(kSysTick, 0x80);
    handler(kSysTick, "svc #0\n b .");
    handler(kSvcall, "ldr r0, =0xFFFFFFF9\n bx r0\n.ltorg");
    load("idle: b .");
    cpu().setPriority(kSysTick, 0x80);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    // Made pending only once the main program idles, so SysTick is entered from Thread mode and
    // SVCall nests inside it.
    cpu().setPending(kSysTick);
    ASSERT_EQ(runToIdle(), Stop::Idle);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].kind, FaultKind::ExceptionReturn);
}

TEST_F(CpuTest, FaultInHardFaultLocksUp) {
    handler(kHardFault, "movs r0, #1\n udf #2");
    load("udf #1");
    EXPECT_EQ(runToIdle(), Stop::Lockup);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_FALSE(faults[0].lockup);
    EXPECT_TRUE(faults[1].lockup);
    // The handler's code starts at kHandlers + 0x100, and the 16-bit movs before the udf adds 2.
    EXPECT_EQ(faults[1].pc, kHandlers + 0x100 + 2);
    EXPECT_TRUE(s().lockedUp);
    EXPECT_EQ(s().r[15], kLockupPc);
    // The encoding of `udf #2` shows that the last fault is the handler's, not the `udf #1` that
    // led there.
    EXPECT_EQ(cpu().lastFault().value, 0xDE02u);
    EXPECT_EQ(runToIdle(), Stop::Lockup);  // and stays so
}

// SP points into unmapped memory, so the udf is reported first as an ordinary fault, and then
// HardFault's own frame cannot be written. Nothing is left to escalate to, which makes the second
// fault a lockup.
TEST_F(CpuTest, StackingFaultOnHardFaultEntryLocksUp) {
    load("ldr r0, =0x30000100\n mov sp, r0\n udf #1\n.ltorg");
    EXPECT_EQ(runToIdle(), Stop::Lockup);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].kind, FaultKind::Undefined);
    EXPECT_EQ(faults[1].kind, FaultKind::WriteUnmapped);
    EXPECT_EQ(faults[1].during, FaultDuring::ExceptionEntry);
    EXPECT_TRUE(faults[1].lockup);
}

// SysTick's frame fails first and is no lockup, since HardFault can still be tried. HardFault uses
// the same bad SP, and its failure is the one that locks up.
TEST_F(CpuTest, StackingFaultOnInterruptEntryEscalatesToHardFault) {
    load("ldr r0, =0x30000100\n mov sp, r0\nidle: b .\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    cpu().setPending(kSysTick);
    EXPECT_EQ(runToIdle(), Stop::Lockup);  // HardFault's own frame cannot go there either
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].kind, FaultKind::WriteUnmapped);
    EXPECT_EQ(faults[0].during, FaultDuring::ExceptionEntry);
    EXPECT_FALSE(faults[0].lockup);
    EXPECT_TRUE(faults[1].lockup);
}

}  // namespace
}  // namespace tavrel::cpu::test
