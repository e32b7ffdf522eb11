// A stack that grows below its region runs into the exception veneer table
// right under it: the board reports the first write there, and an exception
// entry whose frame would go below the region, with the instruction and SP.
#include <gtest/gtest.h>

#include <string>

#include "support/board_fixture.h"

namespace tavrel {
namespace {

// The fixture brings a small stack probe program to main, then lets each test push the stack
// pointer towards or past the bottom of its region. The veneer table lies directly below that
// region, so the tests check which write or exception entry gets reported, and with what address,
// instruction and SP. Start-up must have finished first, because its own copy into the table is
// legitimate.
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
    // Bit 0 of a Thumb function symbol marks the instruction set and is not part of the address,
    // so it is cleared before comparing with a pc.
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
    // Either the function's first instruction or its labelled store may be the first to cross the
    // boundary.
    EXPECT_TRUE(report.pc == code("probe_recurse") || report.pc == code("probe_recurse_store")) << describe(report);
    // SP is the last hexadecimal number in the message, hence the search from the end.
    const std::uint32_t sp = std::stoul(report.message.substr(report.message.rfind("0x")), nullptr, 16);
    EXPECT_LT(sp, stackBottom_ + 16) << describe(report);
}

TEST_F(StackOverflow, AnExceptionFrameBelowTheStackRegionIsReported) {
    // The stack bottom is 0x2000011c, so SP starts at 0x20000124. A 32-byte frame would begin at
    // 0x20000104, and aligning it down to 8 bytes gives 0x20000100.
    expectLoud("exception 11 entry with sp 0x20000124: its frame at 0x20000100 goes below the stack region (from "
               "0x2000011c)");
    EXPECT_THROW(board().call("probe_svc_with_sp", {stackBottom_ + 8}), std::runtime_error);
    ASSERT_EQ(board().loudReports().size(), 1u);
    EXPECT_EQ(board().loudReports().front().pc, code("probe_svc_return"));
    EXPECT_EQ(board().loudReports().front().address, 0x20000100u);
}

}  // namespace
}  // namespace tavrel
