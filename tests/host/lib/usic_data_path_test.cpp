// The serial channel data path on plain registers: which register each
// transmit, receive, status and clear operation touches, in which order,
// with and without FIFOs.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib/lib_fixture.h"

namespace tavrel::lib {
namespace {

using DataPathTest = LibRegisterTest;

// The size code sits in bits 26:24, and a channel takes the FIFO path when it is not zero; this
// value puts 3 there. Rows that do not preset TBCTR expect the path without a FIFO.
constexpr std::uint32_t kFifoOn = 0x03000000u;  // 8-word size code in TBCTR/RBCTR
// The low two bits of a mode land in CCR bits 7:6: dual (6, binary 110) gives 0x80, quad gives
// 0xC0, half duplex clears both. A transmit uses the whole value as the index of its IN or TBUF
// entry, so quad goes to entry 7. A receive uses only the low two bits, so dual goes to entry 2
// and half duplex to entry 0.
constexpr std::uint32_t kMode = 0, kModeHalfDuplex = 4, kModeDual = 6, kModeQuad = 7;

std::uint32_t ch(std::uint32_t offset) { return kUsic0Ch1 + offset; }

// One call with the register contents it starts from and the accesses it must make, in order. A
// read is listed without a value, a write with the exact word.
struct TransmitCase {
    const char* name;
    const char* function;
    std::vector<std::uint32_t> args;  // after the channel
    std::vector<std::pair<std::uint32_t, std::uint32_t>> presets;
    // Bit 7 set means busy. With 0x80, 0xFF, 0xFFFFFF7F the first two keep the loop going and the
    // third, which has every bit but 7 set, ends it, hence three expected TCSR reads. Rows with a
    // FIFO leave this empty because that path does not poll.
    std::vector<std::uint32_t> tcsrReads;  // queued TCSR values for the busy wait
    std::vector<ExpectedAccess> expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const TransmitCase& c, std::ostream* out) { *out << c.name; }

// PSCR starts at 1 in two rows to tell the ways of clearing apart: the UART path writes 0x2000
// without reading, the SPI path reads first and writes 0x2001. Either way the clear comes after
// the wait and before the TBUF write. The CCR presets show that only bits 7:6 change: 0xFFC1
// becomes 0xFF01 for half duplex.
const TransmitCase kTransmitCases[] = {
    {"UartWithoutFifoWaitsThenWritesTbuf0",
     "QIR_UART_CH_Transmit",
     {0x41},
     {{ch(usic::PSCR), 0x1u}},
     {0x80u, 0xFFu, 0xFFFFFF7Fu},
     {{'R', ch(usic::TBCTR)},
      {'R', ch(usic::TCSR)},
      {'R', ch(usic::TCSR)},
      {'R', ch(usic::TCSR)},
      {'W', ch(usic::PSCR), 0x2000u},
      {'W', ch(usic::TBUF0), 0x41u}}},
    {"UartWithFifoWritesIn0Only",
     "QIR_UART_CH_Transmit",
     {0x41},
     {{ch(usic::TBCTR), kFifoOn}},
     {},
     {{'R', ch(usic::TBCTR)}, {'W', ch(usic::IN0), 0x41u}}},
    {"SpiHalfDuplexWithFifoUsesEntry4",
     "QIR_SPI_CH_Transmit",
     {0xA5, kModeHalfDuplex},
     {{ch(usic::TBCTR), kFifoOn}, {ch(usic::CCR), 0xFFC1u}},
     {},
     {{'R', ch(usic::CCR)},
      {'W', ch(usic::CCR), 0xFF01u},
      {'R', ch(usic::TBCTR)},
      {'W', ch(usic::IN0 + 4 * 4), 0xA5u}}},
    {"SpiQuadWithFifoUsesEntry7",
     "QIR_SPI_CH_Transmit",
     {0xFFFF, kModeQuad},
     {{ch(usic::TBCTR), kFifoOn}},
     {},
     {{'R', ch(usic::CCR)},
      {'W', ch(usic::CCR), 0xC0u},
      {'R', ch(usic::TBCTR)},
      {'W', ch(usic::IN0 + 7 * 4), 0xFFFFu}}},
    {"SpiWithoutFifoWaitsAndClearsWithReadModifyWrite",
     "QIR_SPI_CH_Transmit",
     {0x1234, kMode},
     {{ch(usic::PSCR), 0x1u}, {ch(usic::CCR), 0x81u}},
     {0x80u, 0x0u},
     {{'R', ch(usic::CCR)},
      {'W', ch(usic::CCR), 0x01u},
      {'R', ch(usic::TBCTR)},
      {'R', ch(usic::TCSR)},
      {'R', ch(usic::TCSR)},
      {'R', ch(usic::PSCR)},
      {'W', ch(usic::PSCR), 0x2001u},
      {'W', ch(usic::TBUF0), 0x1234u}}},
    {"SpiReceiveDualWithFifoSendsTheDummyWordToEntry2",
     "probe_QIR_SPI_CH_Receive",
     {kModeDual},
     {{ch(usic::TBCTR), kFifoOn}},
     {},
     {{'R', ch(usic::CCR)},
      {'W', ch(usic::CCR), 0x80u},
      {'R', ch(usic::TBCTR)},
      {'W', ch(usic::IN0 + 2 * 4), 0xFFFFu}}},
    {"SpiReceiveDualWithoutFifoWaitsThenUsesTbuf2",
     "probe_QIR_SPI_CH_Receive",
     {kModeDual},
     {},
     {0x80u, 0x0u},
     {{'R', ch(usic::CCR)},
      {'W', ch(usic::CCR), 0x80u},
      {'R', ch(usic::TBCTR)},
      {'R', ch(usic::TCSR)},
      {'R', ch(usic::TCSR)},
      {'R', ch(usic::PSCR)},
      {'W', ch(usic::PSCR), 0x2000u},
      {'W', ch(usic::TBUF0 + 2 * 4), 0xFFFFu}}},
    {"SpiReceiveHalfDuplexUsesEntry0",
     "probe_QIR_SPI_CH_Receive",
     {kModeHalfDuplex},
     {{ch(usic::TBCTR), kFifoOn}, {ch(usic::CCR), 0xC1u}},
     {},
     {{'R', ch(usic::CCR)}, {'W', ch(usic::CCR), 0x01u}, {'R', ch(usic::TBCTR)}, {'W', ch(usic::IN0), 0xFFFFu}}},
};

class Transmit : public DataPathTest, public ::testing::WithParamInterface<TransmitCase> {};

TEST_P(Transmit, TouchesExactlyTheseRegisters) {
    const TransmitCase& c = GetParam();
    for (auto [address, value] : c.presets) preset(address, value);
    // A preset alone would return the same word on each read, so a busy value would never let the
    // polling loop end. The queue gives successive polls different values.
    if (!c.tcsrReads.empty()) board().bus().queueReads(ch(usic::TCSR), c.tcsrReads);
    std::vector<std::uint32_t> args{kUsic0Ch1};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_TRUE(sameAccesses(traced(kUsic0Ch1, 0x200, c.function, args), c.expected));
}

// The row name becomes part of the test name, so it must be unique within the table and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Paths, Transmit, ::testing::ValuesIn(kTransmitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// RBUF and OUTR differ in their low halves and have non-zero high halves, so the result shows both
// which register was read and that the upper 16 bits were dropped.
TEST_F(DataPathTest, ReceivedDataIsTheLow16BitsOfRbufOrOutr) {
    preset(ch(usic::RBUF), 0xABCD1234u);
    preset(ch(usic::OUTR), 0xFFFF5678u);
    for (const char* function : {"QIR_UART_CH_GetReceivedData", "QIR_SPI_CH_GetReceivedData"}) {
        SCOPED_TRACE(function);
        // A function that compared the whole register with zero, instead of bits 26:24, would take
        // the FIFO path here and read OUTR.
        preset(ch(usic::RBCTR), 0xF8FFFFFFu);  // everything but the size code
        EXPECT_TRUE(sameAccesses(traced(kUsic0Ch1, 0x200, function, {kUsic0Ch1}),
                                 {{'R', ch(usic::RBCTR)}, {'R', ch(usic::RBUF)}}));
        // The trace gives the accesses and call() the return value, so the function runs twice on
        // the same presets.
        EXPECT_EQ(call(function, {kUsic0Ch1}), 0x1234u);
        preset(ch(usic::RBCTR), 0x01000000u);  // smallest FIFO
        EXPECT_TRUE(sameAccesses(traced(kUsic0Ch1, 0x200, function, {kUsic0Ch1}),
                                 {{'R', ch(usic::RBCTR)}, {'R', ch(usic::OUTR)}}));
        EXPECT_EQ(call(function, {kUsic0Ch1}), 0x5678u);
    }
}

// Rows pair a stored word with the masked result. Setting all other bits exposes a mask that is
// too wide: RBUFSR 0xFFFFBFFF lacks bit 14, so of the mask 0x6000 only 0x2000 remains.
// RXFIFO_IsEmpty differs in that it turns bit 3 into 0 or 1 instead of returning it in place.
struct StatusCase {
    const char* function;
    std::uint32_t offset;  // the register read
    std::uint32_t stored;
    std::uint32_t result;
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.function << " with 0x" << std::hex << c.stored; }

// Each accessor sees only its own bits, whatever the others hold.
const StatusCase kStatusCases[] = {
    {"probe_QIR_USIC_CH_GetTransmitBufferStatus", usic::TCSR, 0xFFFFFF7Fu, 0x00u},
    {"probe_QIR_USIC_CH_GetTransmitBufferStatus", usic::TCSR, 0x00000080u, 0x80u},
    {"probe_QIR_USIC_CH_GetTransmitBufferStatus", usic::TCSR, 0xFFFFFFFFu, 0x80u},
    {"probe_QIR_USIC_CH_GetReceiveBufferStatus", usic::RBUFSR, 0xFFFFFFFFu, 0x6000u},
    {"probe_QIR_USIC_CH_GetReceiveBufferStatus", usic::RBUFSR, 0xFFFFBFFFu, 0x2000u},
    {"probe_QIR_USIC_CH_GetReceiveBufferStatus", usic::RBUFSR, 0xFFFF9FFFu, 0x0u},
    {"probe_QIR_USIC_CH_TXFIFO_GetEvent", usic::TRBSR, 0xFFFFFFFFu, 0x300u},
    {"probe_QIR_USIC_CH_TXFIFO_GetEvent", usic::TRBSR, 0xFFFFFEFFu, 0x200u},
    {"probe_QIR_USIC_CH_TXFIFO_GetEvent", usic::TRBSR, 0x00000100u, 0x100u},
    {"probe_QIR_USIC_CH_TXFIFO_GetEvent", usic::TRBSR, 0xFFFFFCFFu, 0x0u},
    {"probe_QIR_USIC_CH_RXFIFO_IsEmpty", usic::TRBSR, 0x00000008u, 1u},
    {"probe_QIR_USIC_CH_RXFIFO_IsEmpty", usic::TRBSR, 0xFFFFFFF7u, 0u},
    {"probe_QIR_SPI_CH_GetStatusFlag", usic::PSR, 0x0001FC1Fu, 0x0001FC1Fu},
};

class Status : public DataPathTest, public ::testing::WithParamInterface<StatusCase> {};

// The single expected read also proves that asking for a status writes nothing back to the
// channel.
TEST_P(Status, ReadsOneRegisterAndMasksIt) {
    const StatusCase& c = GetParam();
    preset(ch(c.offset), c.stored);
    EXPECT_EQ(call(c.function, {kUsic0Ch1}), c.result);
    EXPECT_TRUE(sameAccesses(traced(kUsic0Ch1, 0x200, c.function, {kUsic0Ch1}), {{'R', ch(c.offset)}}));
}

// Several rows share a function name, which would make duplicate test names, so there is no name
// generator and GoogleTest numbers the rows.
INSTANTIATE_TEST_SUITE_P(Accessors, Status, ::testing::ValuesIn(kStatusCases));

struct ClearCase {
    const char* name;
    const char* function;
    std::uint32_t argument;
    std::uint32_t offset;
    std::uint32_t stored;
    std::vector<char> kinds;  // R then W for a read-modify-write, W alone for a plain write
    // For a read-modify-write this is stored | argument, as in 0x4000 | 0x300 = 0x4300. For the
    // plain write it is the argument alone: the stored 0x1 must not show up in 0x400.
    std::uint32_t written;
};
void PrintTo(const ClearCase& c, std::ostream* out) { *out << c.name; }

const ClearCase kClearCases[] = {
    {"TxFifoEvents", "probe_QIR_USIC_CH_TXFIFO_ClearEvent", 0x300u, usic::TRBSCR, 0x4000u, {'R', 'W'}, 0x4300u},
    {"RxFifoStandardAndAlternateInOneWrite",
     "probe_QIR_USIC_CH_RXFIFO_ClearEvent",
     5u,
     usic::TRBSCR,
     0u,
     {'R', 'W'},
     0x5u},
    {"SpiStatusFlagIsReadModifyWrite",
     "probe_QIR_SPI_CH_ClearStatusFlag",
     0x400u,
     usic::PSCR,
     0x1u,
     {'R', 'W'},
     0x401u},
    {"UartStatusFlagIsAPlainWrite", "probe_QIR_UART_CH_ClearStatusFlag", 0x400u, usic::PSCR, 0x1u, {'W'}, 0x400u},
};

class Clear : public DataPathTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(Clear, WritesTheRequestBits) {
    const ClearCase& c = GetParam();
    preset(ch(c.offset), c.stored);
    std::vector<ExpectedAccess> expected;
    // A read is matched by kind and address only, so its value is left as nullopt; a write must
    // also carry the expected word.
    for (char kind : c.kinds)
        expected.push_back({kind, ch(c.offset), kind == 'W' ? std::optional(c.written) : std::nullopt});
    EXPECT_TRUE(sameAccesses(traced(kUsic0Ch1, 0x200, c.function, {kUsic0Ch1, c.argument}), expected));
}

INSTANTIATE_TEST_SUITE_P(Requests, Clear, ::testing::ValuesIn(kClearCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The preset 0x3 must survive next to the request bit 0x4000, giving 0x4003; a plain write would
// lose it.
TEST_F(DataPathTest, FlushOrsTheFlushRequestIntoTrbscr) {
    preset(ch(usic::TRBSCR), 0x3u);
    EXPECT_TRUE(sameAccesses(traced(kUsic0Ch1, 0x200, "probe_QIR_USIC_CH_RXFIFO_Flush", {kUsic0Ch1}),
                             {{'R', ch(usic::TRBSCR)}, {'W', ch(usic::TRBSCR), 0x4003u}}));
}

}  // namespace
}  // namespace tavrel::lib
