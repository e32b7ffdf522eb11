// Exception entry and return as the host performs them: the frame, the
// SRAM slots, faults entering HardFault, and Default_handler reports.
#include <gtest/gtest.h>

#include "core/core_probe_fixture.h"

namespace tavrel {
namespace {

using Exceptions = CoreProbeTest;

// probe_register_soak mixes r1-r12 and the carry flag; the SysTick handler
// changes every register and flag the frame holds.
TEST_F(Exceptions, EntryAndReturnPreserveRegistersAndFlags) {
    constexpr std::uint32_t kIterations = 50000;
    const std::uint32_t quiet = board().call("probe_register_soak", {kIterations});
    startTick(99, 7);  // a tick every 100 cycles; entry, handler and return take about 70
    const std::uint32_t ticked = board().call("probe_register_soak", {kIterations});
    EXPECT_GT(state(kTickCount), 10000u);
    EXPECT_EQ(ticked, quiet);
}

TEST_F(Exceptions, EntryAlignsTheFrameAndReturnRestoresTheStackPointer) {
    startTick(99, 7);
    for (std::uint32_t misalign : {0u, 4u}) {
        board().setReg(13, 0x20003F00u - misalign);
        const std::uint32_t sp = board().reg(13);
        const std::uint32_t ticks = state(kTickCount);
        // Stop between ticks, back in the idle loop.
        board().runUntil(board().now() + millis(1),
                         [&] { return state(kTickCount) > ticks + 3 && board().activeExceptions().empty(); });
        EXPECT_GT(state(kTickCount), ticks + 3);
        EXPECT_EQ(board().reg(13), sp) << "misaligned by " << misalign;
    }
}

struct FaultCase {
    const char* function;
    const char* faultingAt;  // symbol of the instruction the frame returns to
    std::uint32_t address;   // or a fixed address when there is no symbol
    const char* cause;
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.function; }

const FaultCase kFaultCases[] = {
    {"probe_read_unmapped", "probe_read_unmapped_at", 0, "read from unmapped address 0x50000000"},
    {"probe_write_unmapped", "probe_write_unmapped_at", 0, "write of 0x00000007 to unmapped address 0x30000004"},
    {"probe_write_flash", "probe_write_flash_at", 0, "write of 0x00000007 to read-only address 0x10001000"},
    {"probe_invalid_instruction", "probe_invalid_instruction_at", 0, "invalid instruction 0xde00"},
    {"probe_divide", "probe_divide_at", 0, "invalid instruction 0xfbb0"},
    {"probe_fetch_unmapped", nullptr, 0x30000000, "instruction fetch from 0x30000000, which is unmapped"},
};

class Faults : public CoreProbeTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    std::uint32_t faultingPc() { return GetParam().faultingAt ? code(GetParam().faultingAt) : GetParam().address; }
};

// The handler at slot 3 sees the faulting instruction as return address and
// resumes at the stacked LR, so the call comes back.
TEST_P(Faults, EnterHardFaultWithTheFaultingInstructionStacked) {
    board().call(GetParam().function);
    EXPECT_EQ(state(kFaultCount), 1u);
    EXPECT_EQ(state(kFaultPc), faultingPc());
    EXPECT_TRUE(board().activeExceptions().empty());
}

TEST_P(Faults, ReachingDefaultHandlerEndsTheRunWithAReport) {
    setState(kFaultMode, 1);
    expectFault();
    EXPECT_THROW(board().call(GetParam().function), std::runtime_error);
    ASSERT_TRUE(board().fault());
    EXPECT_EQ(board().fault()->exception, 3u);
    EXPECT_EQ(board().fault()->faultPc, faultingPc());
    EXPECT_NE(board().fault()->cause.find(GetParam().cause), std::string::npos) << board().fault()->cause;
}

INSTANTIATE_TEST_SUITE_P(Probe, Faults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.function).substr(6); });

TEST_F(Exceptions, AnExceptionWithoutHandlerReportsItsNumberAndReturnAddress) {
    expectFault();
    board().setPending(14);  // PendSV: the probe's slot leads to Default_handler
    const RunResult result = board().runFor(millis(1));
    EXPECT_EQ(result.reason, StopReason::Fault);
    ASSERT_TRUE(board().fault());
    EXPECT_EQ(board().fault()->exception, 14u);
    EXPECT_EQ(board().fault()->faultPc, code("probe_idle"));
    EXPECT_NE(board().fault()->cause.find("no handler for exception 14"), std::string::npos);
}

// A breakpoint on Default_handler stops there first; going on from it, by a
// run or a step, ends with the fault report rather than spinning in its loop.
TEST_F(Exceptions, DefaultHandlerReportsAlsoPastABreakpointOnIt) {
    for (const bool byStep : {false, true}) {
        SCOPED_TRACE(byStep ? "step" : "run");
        restart();
        setState(kFaultMode, 1);
        board().setBreakpoint(code("Default_handler"));
        try {
            board().call("probe_read_unmapped");
            ADD_FAILURE() << "the call returned";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("did not return (address)"), std::string::npos) << e.what();
        }
        EXPECT_EQ(board().reg(15), code("Default_handler"));
        expectFault();
        EXPECT_EQ((byStep ? board().step() : board().runFor(millis(1))).reason, StopReason::Fault);
        ASSERT_TRUE(board().fault());
        EXPECT_NE(board().fault()->cause.find("read from unmapped address 0x50000000"), std::string::npos);
        board().clearBreakpoint(code("Default_handler"));
    }
}

TEST_F(Exceptions, SvcEntersSlotEleven) {
    board().call("probe_svc_call");
    EXPECT_EQ(state(kSvcCount), 1u);
    EXPECT_TRUE(board().activeExceptions().empty());
}

// The host's return trap for call() (0x0F000000) is no memory of the device.
TEST_F(Exceptions, TheHostReturnTrapFaultsLikeUnmappedMemory) {
    board().call("probe_read32", {0x0F000000u});
    EXPECT_EQ(state(kFaultCount), 1u) << "a read there enters HardFault";

    setState(kFaultMode, 1);
    expectFault();
    board().setReg(15, 0x0F000010u);
    EXPECT_EQ(board().runFor(millis(1)).reason, StopReason::Fault);
    ASSERT_TRUE(board().fault());
    EXPECT_EQ(board().fault()->exception, 3u);
    EXPECT_EQ(board().fault()->faultPc, 0x0F000010u);
    EXPECT_NE(board().fault()->cause.find("instruction fetch from 0x0f000010, which is unmapped"), std::string::npos)
        << board().fault()->cause;
}

// HardFault's own slot holds an undefined instruction: the lockup report
// names the fault that entered HardFault, then the one inside it.
TEST_F(Exceptions, ALockupReportNamesTheFirstFaultThenTheNext) {
    expectFault();
    board().write32(0x2000000Cu, 0xDE00DE00u);  // udf in slot 3
    EXPECT_THROW(board().call("probe_read_unmapped"), std::runtime_error);
    ASSERT_TRUE(board().fault());
    const FaultReport& report = *board().fault();
    EXPECT_EQ(report.kind, FaultReport::Kind::Lockup);
    EXPECT_EQ(report.faultPc, code("probe_read_unmapped_at"));
    EXPECT_EQ(report.address, 0x50000000u);
    EXPECT_EQ(report.cause,
              "memory fault: read from unmapped address 0x50000000; then inside HardFault at 0x2000000c: "
              "invalid instruction 0xde00 at 0x2000000c");
    EXPECT_EQ(describe(report).rfind("lockup (a fault inside HardFault)", 0), 0u) << describe(report);
}

TEST_F(Exceptions, AFaultInsideHardFaultIsALockup) {
    setState(kFaultMode, 1);
    expectFault();
    // A stack pointer outside SRAM: the HardFault entry cannot push its frame.
    board().setReg(13, 0x30000000u);
    EXPECT_THROW(board().call("probe_read_unmapped"), std::runtime_error);
    ASSERT_TRUE(board().fault());
    EXPECT_NE(board().fault()->cause.find("outside SRAM"), std::string::npos) << board().fault()->cause;
}

}  // namespace
}  // namespace tavrel
