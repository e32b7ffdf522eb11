// The SCU model: protection, CLKCR and the clock tree, clock gating.
#include <gtest/gtest.h>

#include "core/core_probe_fixture.h"
#include "models/scu.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;
namespace {

using ScuModel = CoreProbeTest;

// Reads back what a reset leaves behind, both in the registers and in the clock tree the model
// derives from them. The later tests build on these values, above all 0x3FF00400 in CLKCR and
// 0x60D in CGATSTAT0.
TEST_F(ScuModel, RegistersAfterReset) {
    struct Row {
        std::uint32_t address;
        std::uint32_t value;
    };
    const Row rows[] = {
        {kPasswd, 0x4},                             // protected bits closed
        {kClkcr, 0x3FF00400},                       // IDIV 4: MCLK 8 MHz, PCLK = MCLK
        {kPwrsvcr, 0},        {kCgatstat0, 0x60D},  // VADC, CCU40, USIC0, WDT, RTC gated
        {kCgatset0, 0},       {kCgatclr0, 0},      {kOsccsr, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(read(row.address), row.value) << std::hex << row.address;
    EXPECT_EQ(board().clocks().mclkPeriod(), kResetMclkPeriod);
    EXPECT_FALSE(board().clocks().pclkDouble());
}

// The probe writes PASSWD and reads it back in one call, so the new state must show on the very
// next access. Open reads 0 and closed reads 0x4, while any other key is reported and ends the
// write with an exception.
TEST_F(ScuModel, PasswordOpensAtOnceAndCloses) {
    EXPECT_EQ(board().call("probe_write_then_read", {kPasswd, 0xC0, kPasswd}), 0u);
    EXPECT_EQ(board().call("probe_write_then_read", {kPasswd, 0xC3, kPasswd}), 0x4u);
    expectLoud("PASSWD takes 0xc0 (open) or 0xc3 (close)");
    EXPECT_THROW(write(kPasswd, 0x55), std::runtime_error);
}

TEST_F(ScuModel, ProtectedWritesWhileClosedAreIgnoredAndReported) {
    struct Row {
        std::uint32_t address;
        std::uint32_t value;
        const char* name;
    };
    const Row rows[] = {
        {kClkcr, 0x3FF10100, "CLKCR"},
        {kCgatclr0, 0x8, "CGATCLR0"},
        {kCgatset0, 0x8, "CGATSET0"},
    };
    for (const Row& row : rows) {
        restart();
        const std::string message = std::string("to ") + row.name + " while the protected bits are closed";
        expectLoud(message);
        EXPECT_THROW(write(row.address, row.value), std::runtime_error);
        // Both registers are checked for each row because CGATCLR0 and CGATSET0 take effect in
        // CGATSTAT0, not in themselves. A CGATCLR0 write of 0x8 that slipped through would leave
        // 0x605 there.
        EXPECT_EQ(board().bus().peek(kClkcr), 0x3FF00400u);
        EXPECT_EQ(board().bus().peek(kCgatstat0), 0x60Du);
    }
}

TEST_F(ScuModel, ClkcrDrivesTheClockTree) {
    openProtection();
    write(kClkcr, 0x3FF10100);
    EXPECT_EQ(board().clocks().mclkHz(), 32e6);
    EXPECT_EQ(board().clocks().pclkHz(), 64e6);
    // The low byte is a fraction in steps of 1/256, so 0x480 divides by 4 + 128/256 = 4.5 and the
    // period is 2 * 1152 = 2304 ticks. Bit 16 is clear again, which brings PCLK back down to MCLK.
    write(kClkcr, 0x3FF00480);
    EXPECT_EQ(board().clocks().mclkPeriod(), 2u * (4 * 256 + 128));
    EXPECT_FALSE(board().clocks().pclkDouble());
}

// Bit 30 reads 1 for a short while after every CLKCR write.
TEST_F(ScuModel, ClkcrIsBusyForSixteenCyclesAfterAWrite) {
    openProtection();
    board().bus().startTrace(kClkcr, kClkcr + 4);
    // Writing the reset value again keeps MCLK unchanged, so kResetMclkPeriod stays the right unit
    // for counting cycles below. The read returns that value with bit 30 added.
    EXPECT_EQ(board().call("probe_write_then_read", {kClkcr, 0x3FF00400, kClkcr}), 0x7FF00400u);
    board().call("probe_poll_while_set", {kClkcr, 1u << 30});
    const auto& trace = board().bus().trace();
    // The trace covers CLKCR alone and starts just before the probe call, so its first entry is
    // the write.
    const Ticks written = trace.front().time;
    for (const BusAccess& access : trace) {
        if (access.write) continue;
        const bool busy = access.time < written + scu::CLKCR_BUSY_CYCLES * kResetMclkPeriod;
        EXPECT_EQ((access.value >> 30) & 1, busy ? 1u : 0u) << (access.time - written) / kResetMclkPeriod << " cycles";
    }
    EXPECT_EQ(trace.back().value >> 30, 0u);
}

TEST_F(ScuModel, GatesOpenAndCloseWithClearAndSet) {
    Scu& scu = board().scu();
    openProtection();
    EXPECT_TRUE(scu.gated(registers::scu::GATE_USIC0));
    write(kCgatclr0, 0x8);
    EXPECT_FALSE(scu.gated(registers::scu::GATE_USIC0));
    EXPECT_TRUE(scu.gated(registers::scu::GATE_CCU40));
    // Clearing a gate that is already open does no harm: 0x605 without bits 3 and 2 gives 0x601.
    // Setting bit 3 again below gives 0x609.
    write(kCgatclr0, 0x8 | 0x4);
    EXPECT_EQ(read(kCgatstat0), 0x601u);
    EXPECT_EQ(read(kCgatclr0), 0u);
    write(kCgatset0, 0x8);
    EXPECT_EQ(read(kCgatstat0), 0x609u);
    EXPECT_EQ(read(kCgatset0), 0u);
    expectLoud("CGATCLR0 sets bits 0x00000010");
    EXPECT_THROW(write(kCgatclr0, 0x10), std::runtime_error);
}

}  // namespace
}  // namespace tavrel
