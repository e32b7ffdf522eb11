// Serial channel set-up on plain registers: enable handshake, baud-rate
// search, FIFO placement, field operations and the two Init operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/lib_fixture.h"

namespace tavrel::lib {
namespace {

using ConfigTest = LibRegisterTest;

// The end of the range, 0x48000800, is exclusive and lies past both channels and kOtherChannel, so
// a call on that channel is traced as well.
constexpr std::uint32_t kScuToUsic = 0x48000800u - kScuBase;  // SCU, ports and USIC0 in one trace

std::uint32_t ch0(std::uint32_t offset) { return kUsic0Ch0 + offset; }

std::vector<BusAccess> channelWrites(const std::vector<BusAccess>& trace) {
    return writesOnly(accessesWithin(trace, kUsic0Ch0, 0x200));
}

bool touchesScu(const std::vector<BusAccess>& trace) { return !accessesWithin(trace, kScuBase, kScuSize).empty(); }

// The unsigned difference wraps for addresses below the base, so one comparison checks both ends
// of the range.
bool isScu(const BusAccess& a) { return a.address - kScuBase < kScuSize; }

// Every access outside the SCU counts as the channel's, ports included. A trace with no SCU access
// at all also returns true, so the caller checks the SCU writes separately.
bool lastScuAccessBeforeFirstChannelAccess(const std::vector<BusAccess>& trace) {
    bool channelSeen = false;
    for (const BusAccess& a : trace) {
        if (isScu(a) && channelSeen) return false;
        if (!isScu(a)) channelSeen = true;
    }
    return true;
}

// The rate is 32 MHz * step / 1024 / integer part / oversampling, with the step in the low bits of
// FDR. For 115200 and 16: 0xB1 is 177, and 31250 * 177 / 3 / 16 = 115234. For 100000 and 2: 992
// with 155 is exact, as is 960 with 150, and the larger step wins. At 1998100 even step 1023 gives
// 31968750 against the 31969600 needed, so the integer part comes out as 0.
struct BaudCase {
    const char* name;
    std::uint32_t rate;
    std::uint32_t oversampling;
    std::optional<std::uint32_t> fdr;  // absent: refused, nothing written
    std::uint32_t brgFields;           // oversampling - 1 at bit 10, integer part - 1 at bit 16
};
void PrintTo(const BaudCase& c, std::ostream* out) { *out << c.name; }

// At SystemCoreClock = 32 MHz (the board's set-up in lib_probe).
const BaudCase kBaudCases[] = {
    {"Console115200", 115200, 16, 0x80B1u, 0x00023C00u},
    {"Spi100000KeepsTheLargerStepOnATie", 100000, 2, 0x83E0u, 0x009A0400u},
    {"Rate9600", 9600, 16, 0x8122u, (15u << 10) | (58u << 16)},
    {"SlowestAccepted", 100, 1, 0x8002u, (0u << 10) | (624u << 16)},
    {"IntegerPartOne", 1000000, 16, 0x8200u, (15u << 10) | (0u << 16)},
    {"IntegerPartOneAtTheBound", 1998000, 16, 0x83FFu, (15u << 10) | (0u << 16)},
    {"RateBelow100", 99, 16, std::nullopt, 0},
    {"OversamplingZero", 9600, 0, std::nullopt, 0},
    // The best candidate has an integer part of 0, which BRG cannot hold.
    {"IntegerPartZero", 2000000, 16, std::nullopt, 0},
    {"IntegerPartZeroNearTheBound", 1998100, 16, std::nullopt, 0},
};

class Baudrate : public ConfigTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(Baudrate, WritesFdrThenTheMaskedBrgOrNothing) {
    const BaudCase& c = GetParam();
    preset(ch0(usic::FDR), 0x1111u);
    // All ones in BRG show which bits the write keeps, while the old FDR value must vanish whole.
    preset(ch0(usic::BRG), 0xFFFFFFFFu);
    board().bus().clearTrace();
    // Traced by hand, since traced() drops the return value and the status is needed here.
    board().bus().startTrace(kUsic0Ch0, kUsic0Ch0 + 0x200);
    const std::uint32_t status = call("QIR_USIC_CH_SetBaudrate", {kUsic0Ch0, c.rate, c.oversampling});
    const auto writes = writesOnly(board().bus().trace());
    if (!c.fdr) {
        EXPECT_EQ(status, 1u) << "QIR_USIC_CH_STATUS_ERROR";
        EXPECT_TRUE(sameAccesses(writes, {}));
        return;
    }
    EXPECT_EQ(status, 0u) << "QIR_USIC_CH_STATUS_OK";
    // 0xFC0080EF has zeros in bit 4, bits 8-14 and bits 16-25, so those are replaced and the rest
    // of the preset survives. For the console case the result is 0xFC02BCEF.
    EXPECT_TRUE(
        sameAccesses(writes, {{'W', ch0(usic::FDR), *c.fdr}, {'W', ch0(usic::BRG), 0xFC0080EFu | c.brgFields}}));
}

INSTANTIATE_TEST_SUITE_P(Requests, Baudrate, ::testing::ValuesIn(kBaudCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, ChannelEnableUngatesUsic0ThenHandshakesAndIdlesTheMode) {
    preset(ch0(usic::CCR), 0xFFFFu);
    // Bit 0 of KSCFG ends the poll: two reads of 0x2 keep it going, 0x3 stops it. CCR is touched
    // after that, and its low four bits, the mode, go to zero.
    board().bus().queueReads(ch0(usic::KSCFG), {0x2u, 0x2u, 0x3u});
    const auto trace = traced(kScuBase, kScuToUsic, "QIR_USIC_CH_Enable", {kUsic0Ch0});

    const auto scu = writesOnly(accessesWithin(trace, kScuBase, kScuSize));
    EXPECT_TRUE(sameAccesses(scu, {{'W', kPasswd, 0xC0u}, {'W', kCgatclr0, 0x8u}, {'W', kPasswd, 0xC3u}}));
    EXPECT_TRUE(sameAccesses(accessesWithin(trace, kUsic0Ch0, 0x200), {
                                                                          {'W', ch0(usic::KSCFG), 0x3u},
                                                                          {'R', ch0(usic::KSCFG)},
                                                                          {'R', ch0(usic::KSCFG)},
                                                                          {'R', ch0(usic::KSCFG)},
                                                                          {'R', ch0(usic::CCR)},
                                                                          {'W', ch0(usic::CCR), 0xFFF0u},
                                                                      }));
    EXPECT_TRUE(lastScuAccessBeforeFirstChannelAccess(trace)) << "the clock is ungated before the channel is touched";
}

TEST_F(ConfigTest, ChannelOneAlsoUngatesUsic0) {
    EXPECT_TRUE(touchesScu(traced(kScuBase, kScuToUsic, "QIR_USIC_CH_Enable", {kUsic0Ch1})));
}

TEST_F(ConfigTest, AnotherChannelHandshakesWithoutTouchingTheClockGates) {
    // No reads are queued here: the plain word returns the 0x3 just written, so the poll ends at
    // its first read. The preset 0x12 loses its mode bits and keeps 0x10.
    preset(kOtherChannel + usic::CCR, 0x12u);
    const auto trace = traced(kScuBase, kScuToUsic, "QIR_USIC_CH_Enable", {kOtherChannel});
    EXPECT_FALSE(touchesScu(trace));
    EXPECT_TRUE(sameAccesses(writesOnly(trace),
                             {{'W', kOtherChannel + usic::KSCFG, 0x3u}, {'W', kOtherChannel + usic::CCR, 0x10u}}));
}

TEST_F(ConfigTest, ModuleEnableUngatesOnlyForUsic0) {
    EXPECT_TRUE(sameAccesses(writesOnly(traced(kScuBase, kScuToUsic, "QIR_USIC_Enable", {kUsic0Module})),
                             {{'W', kPasswd, 0xC0u}, {'W', kCgatclr0, 0x8u}, {'W', kPasswd, 0xC3u}}));
    // The module is recognised by its own address; channel 0's address is not taken for it and
    // causes no access at all.
    EXPECT_TRUE(sameAccesses(traced(kScuBase, kScuToUsic, "QIR_USIC_Enable", {kUsic0Ch0}), {}));
}

// One operation on channel 0, run against a chosen register content. Stored ones show which bits
// are cleared, stored zeros which are set. Lengths are kept less one: word length 8 becomes 7 in
// bits 24-27 and frame length 64 becomes 0x3F in bits 16-21.
struct FieldCase {
    const char* name;
    const char* function;
    std::vector<std::uint32_t> args;  // after the channel
    std::uint32_t offset;
    std::uint32_t stored;
    std::vector<std::uint32_t> written;  // each write follows a read of the same register
};
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

// The FIFO operations write twice: size bits 24-26 go to zero first, then pointer, limit and size
// go in together. With 24, 3, 1 over all ones that is 0xF8FFFFFF, then 0xFBFFC1D8: 0x18 in bits
// 0-5, 1 in bits 8-13, 3 in bits 24-26. An interword delay of 32 puts 31 in bits 8-12 and 2 in
// bits 4-5.
const FieldCase kFieldCases[] = {
    {"TxFifoSwitchedOffThenPlaced",
     "QIR_USIC_CH_TXFIFO_Configure",
     {24, 3, 1},
     usic::TBCTR,
     0xFFFFFFFFu,
     {0xF8FFFFFFu, 0xFBFFC1D8u}},
    {"TxFifoFromZero", "QIR_USIC_CH_TXFIFO_Configure", {8, 3, 1}, usic::TBCTR, 0, {0, 0x03000108u}},
    {"RxFifoSetsBit28",
     "QIR_USIC_CH_RXFIFO_Configure",
     {16, 3, 7},
     usic::RBCTR,
     0xFFFFFFFFu,
     {0xF8FFFFFFu, 0xFBFFC7D0u}},
    {"RxFifoFromZero", "QIR_USIC_CH_RXFIFO_Configure", {0, 3, 7}, usic::RBCTR, 0, {0, 0x13000700u}},
    {"ProtocolNodeClearsBits16To18Only",
     "QIR_USIC_CH_SetInterruptNodePointer",
     {16, 0},
     usic::INPR,
     0xFFFFFFFFu,
     {0xFFF8FFFFu}},
    {"TransmitBufferNode", "QIR_USIC_CH_SetInterruptNodePointer", {4, 5}, usic::INPR, 0x00000700u, {0x00000750u}},
    {"InputSource", "probe_QIR_USIC_CH_SetInputSource", {3, 5}, usic::DXCR0 + 3 * 4, 0xFFu, {0xFDu}},
    {"WordLength", "probe_QIR_USIC_CH_SetWordLength", {8}, usic::SCTR, 0xFFFFFFFFu, {0xF7FFFFFFu}},
    {"FrameLength", "probe_QIR_USIC_CH_SetFrameLength", {64}, usic::SCTR, 0, {0x003F0000u}},
    {"SpiWordLength", "probe_QIR_SPI_CH_SetWordLength", {16}, usic::SCTR, 0x00000103u, {0x0F000103u}},
    {"SpiFrameLength", "probe_QIR_SPI_CH_SetFrameLength", {1}, usic::SCTR, 0xFFFFFFFFu, {0xFFC0FFFFu}},
    {"ShiftClockOutputClearsBits28To31But29",
     "probe_QIR_USIC_CH_ConfigureShiftClockOutput",
     {0x40000000u, 0},
     usic::BRG,
     0xF0000000u,
     {0x60000000u}},
    {"SpiShiftClockOutput",
     "probe_QIR_SPI_CH_ConfigureShiftClockOutput",
     {0x80000000u, 0x10000000u},
     usic::BRG,
     0x0000FFFFu,
     {0x9000FFFFu}},
    {"SetMode", "probe_QIR_USIC_CH_SetMode", {1}, usic::CCR, 0xFFFFu, {0xFFF1u}},
    {"SpiStart", "probe_QIR_SPI_CH_Start", {}, usic::CCR, 0x020Fu, {0x0201u}},
    {"UartStart", "probe_QIR_UART_CH_Start", {}, usic::CCR, 0x0205u, {0x0202u}},
    {"MsbFirst", "probe_QIR_SPI_CH_SetBitOrderMsbFirst", {}, usic::SCTR, 0x073F0102u, {0x073F0103u}},
    {"FrameEndModeOff", "probe_QIR_SPI_CH_DisableFEM", {}, usic::PCR, 0xFu, {0x7u}},
    {"InterwordDelay32", "probe_QIR_SPI_CH_SetInterwordDelaySCLK", {32}, usic::PCR, 0xFFFFFFFFu, {0xFFFFFF2Fu}},
    {"InterwordDelayOn", "probe_QIR_SPI_CH_EnableInterwordDelay", {}, usic::PCR, 0x27u, {0x01000027u}},
    {"SlaveSelectDelay2", "probe_QIR_SPI_CH_SetSlaveSelectDelay", {2}, usic::BRG, 0xFFFFFFFFu, {0xFFFF85FFu}},
    {"SpiInputSourceSetsBit4ClearsBit6", "probe_QIR_SPI_CH_SetInputSource", {0, 2}, usic::DXCR0, 0x47u, {0x17u, 0x12u}},
    {"OnlySlaveSelect0Left",
     "QIR_SPI_CH_EnableSlaveSelect",
     {0x10000u},
     usic::PCR,
     0x00060027u,
     {0x00000027u, 0x00010027u}},
};

class Field : public ConfigTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(Field, ReadModifyWritesOneRegister) {
    const FieldCase& c = GetParam();
    preset(ch0(c.offset), c.stored);
    std::vector<ExpectedAccess> expected;
    // An operation that writes twice must read again before the second write, which the pairs
    // built here demand.
    for (std::uint32_t value : c.written) {
        expected.push_back({'R', ch0(c.offset)});
        expected.push_back({'W', ch0(c.offset), value});
    }
    std::vector<std::uint32_t> args{kUsic0Ch0};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The trace spans the whole channel, so an access to a neighbouring register fails the case
    // too.
    EXPECT_TRUE(sameAccesses(traced(kUsic0Ch0, 0x200, c.function, args), expected));
}

INSTANTIATE_TEST_SUITE_P(Operations, Field, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The plain CCR word is zero beforehand, so clearing the mode writes 0. Both Init operations begin
// with these two writes, the enable and the idle mode.
std::vector<ExpectedAccess> enableWrites() { return {{'W', ch0(usic::KSCFG), 0x3u}, {'W', ch0(usic::CCR), 0x0u}}; }

// SCTR is written twice, word length first and frame length second: 0x07000102, then 0x07070102
// for 8 and 8. In PCR the sample point is half the oversampling plus one at bit 8, 16 giving 9 and
// 8 giving 5; two stop bits set bit 1. A zero oversampling counts as 16 and a zero frame length as
// the data bits.
struct UartInitCase {
    const char* name;
    std::uint32_t baudrate;
    std::uint8_t data_bits, frame_length, stop_bits, oversampling;
    std::uint16_t parity;
    std::uint32_t fdr, brg, pcr, sctrWord, sctrFrame;
};
void PrintTo(const UartInitCase& c, std::ostream* out) { *out << c.name; }

const UartInitCase kUartInitCases[] = {
    {"Console", 115200, 8, 8, 1, 16, 0, 0x80B1u, 0x00023C00u, 0x00000901u, 0x07000102u, 0x07070102u},
    {"OversamplingZeroMeans16FrameZeroMeansDataBits", 115200, 8, 0, 2, 0, 0x200, 0x80B1u, 0x00023C00u, 0x00000903u,
     0x07000102u, 0x07070102u},
    {"Oversampling8SamplesAtFive", 9600, 9, 10, 1, 8, 0x300, 0x8091u, (7u << 10) | (58u << 16), 0x00000501u,
     0x08000102u, 0x08090102u},
};

class UartInit : public ConfigTest, public ::testing::WithParamInterface<UartInitCase> {};

TEST_P(UartInit, WritesTheChannelInOrder) {
    const UartInitCase& c = GetParam();
    const std::uint32_t config =
        placeUartConfig(c.baudrate, c.data_bits, c.frame_length, c.stop_bits, c.oversampling, c.parity);
    std::vector<ExpectedAccess> expected = enableWrites();
    // The dividers and frame format go in while the mode is idle. The last write puts the parity
    // setting in CCR with the mode bits still zero, so Init leaves the channel stopped until a
    // separate Start.
    expected.insert(expected.end(), {{'W', ch0(usic::FDR), c.fdr},
                                     {'W', ch0(usic::BRG), c.brg},
                                     {'W', ch0(usic::PCR), c.pcr},
                                     {'W', ch0(usic::SCTR), c.sctrWord},
                                     {'W', ch0(usic::SCTR), c.sctrFrame},
                                     {'W', ch0(usic::TCSR), 0x500u},
                                     {'W', ch0(usic::PSCR), 0xFFFFFFFFu},
                                     {'W', ch0(usic::CCR), c.parity}});
    EXPECT_TRUE(
        sameAccesses(channelWrites(traced(kScuBase, kScuToUsic, "QIR_UART_CH_Init", {kUsic0Ch0, config})), expected));
}

INSTANTIATE_TEST_SUITE_P(Records, UartInit, ::testing::ValuesIn(kUartInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused baud rate leaves the previous divider settings.
TEST_F(ConfigTest, UartInitIgnoresARefusedBaudRate) {
    preset(ch0(usic::FDR), 0x80B1u);
    // 50 is below the lowest accepted rate of 100. The two CCR writes checked below are the one
    // from the enable and the closing one with the parity.
    const std::uint32_t config = placeUartConfig(50, 8, 8, 1, 16, 0);
    const auto writes = channelWrites(traced(kScuBase, kScuToUsic, "QIR_UART_CH_Init", {kUsic0Ch0, config}));
    EXPECT_TRUE(accessesTo(writes, ch0(usic::FDR)).empty());
    EXPECT_TRUE(accessesTo(writes, ch0(usic::BRG)).empty());
    EXPECT_EQ(accessesTo(writes, ch0(usic::CCR)).size(), 2u) << "Init ran to its end";
}

TEST_F(ConfigTest, SpiInitAsMasterWithInvertedSelect) {
    const std::uint32_t config = placeSpiConfig(100000, 0 /* master */, 4 /* inverted */, 0);
    std::vector<ExpectedAccess> expected = enableWrites();
    // The dividers equal those of the 100000 baud case with oversampling 2. Bit 0 of SCTR stays
    // clear here; most significant bit first is a separate call.
    expected.insert(expected.end(), {{'W', ch0(usic::FDR), 0x83E0u},
                                     {'W', ch0(usic::BRG), 0x009A0400u},
                                     {'W', ch0(usic::SCTR), 0x073F0102u},
                                     {'W', ch0(usic::TCSR), 0x510u},
                                     {'W', ch0(usic::PCR), 0x0Fu},
                                     {'W', ch0(usic::PSCR), 0xFFFFFFFFu},
                                     {'W', ch0(usic::CCR), 0x0u}});
    EXPECT_TRUE(
        sameAccesses(channelWrites(traced(kScuBase, kScuToUsic, "QIR_SPI_CH_Init", {kUsic0Ch0, config})), expected));
}

TEST_F(ConfigTest, SpiInitAsSlaveWritesNoDividerAndNoProtocolControl) {
    // The rate is placed in the record but has no effect for a slave: FDR, BRG and PCR are not
    // written. The parity 0x200 still ends up in CCR.
    const std::uint32_t config = placeSpiConfig(100000, 1 /* slave */, 0, 0x200);
    std::vector<ExpectedAccess> expected = enableWrites();
    expected.insert(expected.end(), {{'W', ch0(usic::SCTR), 0x073F0102u},
                                     {'W', ch0(usic::TCSR), 0x510u},
                                     {'W', ch0(usic::PSCR), 0xFFFFFFFFu},
                                     {'W', ch0(usic::CCR), 0x200u}});
    EXPECT_TRUE(
        sameAccesses(channelWrites(traced(kScuBase, kScuToUsic, "QIR_SPI_CH_Init", {kUsic0Ch0, config})), expected));
}

}  // namespace
}  // namespace tavrel::lib
