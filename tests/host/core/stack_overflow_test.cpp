// A stack that grows below its region runs into the exception veneer table
// right under it: the board reports the first write there, and an exception
// entry whose frame would go below the region, with the instruction and SP.
#include <gtest/gtest.h>

#include <string>

#include "core/hex_text.h"
#include "support/board_fixture.h"

namespace tavrel {
namespace {

class StackOverflow : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tests/stack_probe/stack_probe.elf");
        ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address);
        const ElfImage image = loadElf(firmwarePath("tests/stack_probe/stack_probe.elf"));
        stackBottom_ = image.findSection("Stack")->address;
        veneers_ = *image.findSection(".VENEER_Code");
    }
    std::uint32_t code(const std::string& name) { return board().symbol(name) & ~1u; }

    std::uint32_t stackBottom_ = 0;
    ElfImage::Section veneers_;
};

TEST_F(StackOverflow, StartUpCopiesTheVeneersWithoutAReport) {
    EXPECT_EQ(board().call("probe_recurse", {8}), 0u);
    EXPECT_TRUE(board().loudReports().empty());
}

TEST_F(StackOverflow, TheFirstWriteIntoTheVeneerTableIsReportedWithItsInstructionAndSp) {
    expectLoud("into the exception veneer table (0x2000000c to 0x2000011c) after start-up copied it, sp 0x");
    EXPECT_THROW(board().call("probe_recurse", {200}), std::runtime_error);
    ASSERT_EQ(board().loudReports().size(), 1u);
    const LoudReport& report = board().loudReports().front();
    EXPECT_GE(report.address, veneers_.address);
    EXPECT_LT(report.address, veneers_.address + veneers_.size);
    EXPECT_TRUE(report.pc == code("probe_recurse") || report.pc == code("probe_recurse_store")) << describe(report);
    const std::uint32_t sp = std::stoul(report.message.substr(report.message.rfind("0x")), nullptr, 16);
    EXPECT_LT(sp, stackBottom_ + 16) << describe(report);
}

TEST_F(StackOverflow, AnExceptionFrameBelowTheStackRegionIsReported) {
    expectLoud(
        "exception 11 entry with sp 0x20000124: its frame at 0x20000100 goes below the stack region (from "
        "0x2000011c)");
    EXPECT_THROW(board().call("probe_svc_with_sp", {stackBottom_ + 8}), std::runtime_error);
    ASSERT_EQ(board().loudReports().size(), 1u);
    EXPECT_EQ(board().loudReports().front().pc, code("probe_svc_return"));
    EXPECT_EQ(board().loudReports().front().address, 0x20000100u);
}

// An exception whose frame cannot be pushed is not taken: the report says
// where the core stopped (where a debugger shows it) and, for a fault, the
// fault that led there.
class ExceptionNotTaken : public StackOverflow {
protected:
    // The report of calling `function` with SP outside SRAM; the core stops at `stoppedAt`.
    std::string reportOf(const std::string& function, const std::string& stoppedAt) {
        expectFault();
        EXPECT_THROW(board().call(function, {0x30000000}), std::runtime_error);
        if (!board().fault()) return "(no fault)";
        const FaultReport& fault = *board().fault();
        EXPECT_EQ(fault.kind, FaultReport::Kind::ExceptionStack);
        EXPECT_EQ(fault.faultPc, code(stoppedAt));
        EXPECT_EQ(board().reg(15) & ~1u, code(stoppedAt));
        return describe(fault);
    }
};

TEST_F(ExceptionNotTaken, ASupervisorCallWithABadStack) {
    const std::string text = reportOf("probe_svc_with_sp", "probe_svc_return");
    EXPECT_EQ(text.find("Default_handler"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("exception 11 could not be taken at ", 0), 0u) << text;
    EXPECT_NE(text.find(" ms, the firmware stopped at pc " + hex(code("probe_svc_return")) +
                        ": exception entry with the stack pointer at 0x30000000, outside SRAM"),
              std::string::npos)
        << text;
}

TEST_F(ExceptionNotTaken, AFaultWhoseHardFaultCannotBeEntered) {
    const std::string text = reportOf("probe_push_with_sp", "probe_push");
    EXPECT_EQ(text.find("Default_handler"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("exception 3 could not be taken at ", 0), 0u) << text;
    EXPECT_NE(text.find(" ms, the firmware stopped at pc " + hex(code("probe_push")) + ": memory fault: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("; then exception entry with the stack pointer at 0x30000000, outside SRAM"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace tavrel
