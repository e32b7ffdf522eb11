// What the USIC0 model refuses: accesses while its clock is gated, writes to
// a disabled channel, FIFO placements that do not fit, and settings it does
// not model once a transfer would use them.
#include <gtest/gtest.h>

#include "board/board_description.h"
#include "models/model_fixture.h"
#include "models/usic.h"

namespace tavrel::models {
namespace {

// Shared by all the tests here. The channels are not enabled by default, so that a test can also
// write to a disabled one.
class UsicChecksTest : public ModelTest {
protected:
    void enableChannels() {
        write(kUsic0Ch0 + usic::KSCFG, 3);
        write(kUsic0Ch1 + usic::KSCFG, 3);
    }
};

// Bit 1 of KSCFG only permits the change to bit 0 and is not kept, which is why writing 3 reads
// back as 1.
TEST_F(UsicChecksTest, KscfgEnablesOnlyWithItsWriteEnableBit) {
    EXPECT_EQ(read(kUsic0Ch0 + usic::KSCFG), 0u);
    write(kUsic0Ch0 + usic::KSCFG, 1);  // bit 1 clear: MODEN keeps its value
    EXPECT_EQ(read(kUsic0Ch0 + usic::KSCFG), 0u);
    write(kUsic0Ch0 + usic::KSCFG, 3);
    EXPECT_EQ(read(kUsic0Ch0 + usic::KSCFG), 1u);
    EXPECT_EQ(read(0x48000008u), 0x00AAC001u) << "the module ID word";
}

// CGATSET0 is a protected register, so PASSWD is opened around the write. Even a plain read must
// be reported once the clock is off.
TEST_F(UsicChecksTest, AccessesWhileGatedAreReported) {
    write(kPasswd, 0xC0);
    write(kCgatset0, scu::GATE_USIC0);
    write(kPasswd, 0xC3);
    expectLoud("clock is gated");
    read(kUsic0Ch0 + usic::KSCFG);
}

struct RefusedCase {
    const char* name;
    bool enable;                             // enable both channels first
    std::uint32_t firstAddress, firstValue;  // an accepted write before, if the address is not 0
    std::uint32_t address;
    std::uint32_t value;
    const char* report;
};

// The cases share one board and what they set up stays, so their order matters: the disabled
// channel has to come first, before enableChannels() runs.
TEST_F(UsicChecksTest, RefusedWritesAreReportedAndUndone) {
    // A FIFO control word holds the size code in its top byte and the first entry in its low bits.
    // Code 4 at entry 60 is 16 entries, up to 75 and past the last one, 63. Code 3 is 8 entries,
    // so 16 to 23 collides with 20 to 27. Moving a FIFO from 0 to 32 hits nothing, so being
    // switched on is the only objection.
    const RefusedCase cases[] = {
        {"disabled channel", false, 0, 0, kUsic0Ch1 + usic::FDR, 0x83E0, "while channel 1 is disabled"},
        {"FIFO beyond the buffer", true, 0, 0, kUsic0Ch0 + usic::TBCTR, 0x0400003C, "outside the 64-entry buffer"},
        {"overlapping FIFOs", true, kUsic0Ch0 + usic::RBCTR, 0x03000010, kUsic0Ch1 + usic::TBCTR, 0x03000014,
         "overlap another FIFO"},
        {"FIFO moved while on", true, kUsic0Ch1 + usic::RBCTR, 0x03000000, kUsic0Ch1 + usic::RBCTR, 0x03000020,
         "switch it off"},
        {"I2C mode", true, 0, 0, kUsic0Ch0 + usic::CCR, 4, "operating mode 4 is not modelled"},
        {"reserved parity", true, 0, 0, kUsic0Ch0 + usic::CCR, 0x100, "parity mode 1 is reserved"},
        {"dual data line select bits", true, 0, 0, kUsic0Ch0 + usic::SCTR, 0x4, "sets bits 0x00000004"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.enable) enableChannels();
        if (c.firstAddress != 0) write(c.firstAddress, c.firstValue);
        // Taken after the first write, so a refused second write must leave that accepted value in
        // place.
        const std::uint32_t before = board().bus().peek(c.address);
        expectLoud(c.report);
        write(c.address, c.value);
        EXPECT_EQ(board().bus().peek(c.address), before);
    }
}

struct UnmodelledCase {
    const char* name;
    std::uint32_t address;
    std::uint32_t value;
    const char* report;
};

// The parameter interface is added on its own because the fixture already derives from the gtest
// Test class, which TestWithParam would bring in a second time.
class UsicUnmodelledTest : public UsicChecksTest, public ::testing::WithParamInterface<UnmodelledCase> {};

// Such a setting is stored without complaint and only fails when a word pushed into the FIFO would
// shift with it.
TEST_P(UsicUnmodelledTest, SettingFailsWhenAWordWouldShift) {
    const UnmodelledCase& c = GetParam();
    setUpSpiChannel();
    write(c.address, c.value);
    EXPECT_TRUE(board().loudReports().empty()) << "the setting alone is accepted";
    expectLoud(c.report);
    write(kUsic0Ch1 + usic::IN0, 0x55);
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
// In CCR the low digit 1 selects SPI; 0x201 adds parity mode 2, which is not the reserved one but
// has no SPI support.
INSTANTIATE_TEST_SUITE_P(
    Spi, UsicUnmodelledTest,
    ::testing::Values(UnmodelledCase{"dual_data_lines", kUsic0Ch1 + usic::CCR, 0x81, "dual and quad data lines"},
                      UnmodelledCase{"slave_mode", kUsic0Ch1 + usic::PCR, 0x01010026, "slave mode"},
                      UnmodelledCase{"frame_end_mode", kUsic0Ch1 + usic::PCR, 0x0101002F, "frame end mode"},
                      UnmodelledCase{"continuous_tbuf", kUsic0Ch1 + usic::TCSR, 0x410, "continuous transmission"},
                      UnmodelledCase{"divider_off", kUsic0Ch1 + usic::FDR, 0x03E0, "delivers no clock"},
                      UnmodelledCase{"spi_parity", kUsic0Ch1 + usic::CCR, 0x201, "parity in SPI mode"}),
    [](const ::testing::TestParamInfo<UnmodelledCase>& info) { return std::string(info.param.name); });

// Two words are queued so that one is still waiting when CCR changes. The change itself passes,
// and the failure comes during the run, when the second word is due to start.
TEST_F(UsicChecksTest, SettingChangedMidFrameFailsAtTheNextWord) {
    setUpSpiChannel();
    write(kUsic0Ch1 + usic::IN0, 0x01);
    write(kUsic0Ch1 + usic::IN0, 0x02);
    write(kUsic0Ch1 + usic::CCR, 0xC1);  // quad data lines while the first word shifts
    expectLoud("dual and quad data lines");
    board().runFor(micros(200));
}

TEST_F(UsicChecksTest, UartFramesLongerThanAWordAreNotModelled) {
    setUpConsoleChannel();
    // Both lengths are stored less one: 0x07 means 8-bit words and 0x0F means 16-bit frames.
    write(kUsic0Ch0 + usic::SCTR, 0x070F0102);  // 16-bit frames of 8-bit words
    expectLoud("longer than one word");
    write(kUsic0Ch0 + usic::IN0, 'x');
}

// Majority sampling takes the three quanta ending at the sample point, so
// sample points 0 and 1 reach before the bit; the first frame must fail
// loudly, not vanish. Point 2 is the earliest that fits.
struct MajoritySampleCase {
    const char* name;
    // Bit 0 turns majority sampling on and the bits from 8 up hold the sample point, so 0x201 is
    // point 2, which takes quanta 0, 1 and 2. Point 1 would need quantum -1.
    std::uint32_t pcr;
    const char* report;  // nullptr: the word is received
};

class UsicMajoritySampleTest : public UsicChecksTest, public ::testing::WithParamInterface<MajoritySampleCase> {
protected:
    Usic& usic() { return board().get<Usic>(); }
};

TEST_P(UsicMajoritySampleTest, FirstFrameIsReceivedOrFailsLoudly) {
    const MajoritySampleCase& c = GetParam();
    setUpConsoleChannel();
    // Written after the channel setup so that it replaces the PCR value chosen there.
    write(kUsic0Ch0 + usic::PCR, c.pcr);
    if (c.report) expectLoud(c.report);
    // The frame is only scheduled on the receive line here, 3 microseconds ahead; the channel sees
    // it during the run that follows, which has to last past the stop bit.
    sendUart(pads(), kConsoleRx, now() + micros(3), {'k'});
    board().runFor(micros(200));
    if (c.report) {
        // A refused frame must not leave a word behind either.
        EXPECT_EQ(usic().rxFifoLevel(0), 0u);
    } else {
        // Stops the test here if nothing arrived, since reading OUTR takes a word from the FIFO
        // and would mean nothing on an empty one.
        ASSERT_EQ(usic().rxFifoLevel(0), 1u);
        EXPECT_EQ(read(kUsic0Ch0 + usic::OUTR) & 0xFFu, std::uint32_t{'k'});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Uart, UsicMajoritySampleTest,
    ::testing::Values(MajoritySampleCase{"point0", 0x001, "the sample point 0 lies outside the bit"},
                      MajoritySampleCase{"point1", 0x101, "the sample point 1 lies outside the bit"},
                      MajoritySampleCase{"point2", 0x201, nullptr}),
    [](const ::testing::TestParamInfo<MajoritySampleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::models
