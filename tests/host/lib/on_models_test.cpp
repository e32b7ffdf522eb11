// The library on the whole simulated board: the drivers' bring-up sequences
// called operation by operation, and what then happens on the pins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "lib/lib_fixture.h"
#include "models/devices.h"
#include "models/pads.h"
#include "models/usic.h"

namespace tavrel::lib {
namespace {

constexpr std::uint32_t kLevelHigh = 0x1u;
// The mode byte is 0x80 plus eight times the alternate function: 0x80 + 6 * 8 = 0xB0, 0x80 + 7 * 8
// = 0xB8.
constexpr std::uint32_t kPushPullAlt6 = 0xB0, kPushPullAlt7 = 0xB8, kPushPullAlt2 = 0x90;
constexpr std::uint32_t kProtocolNode = 16;
// A FIFO size is passed as a power of two, 2^3 = 8 words, and lands in bits 24-26 of TBCTR and
// RBCTR.
constexpr std::uint32_t kEightWords = 3;

class OnModels : public LibBoardTest {
protected:
    void initPin(std::uint32_t port, std::uint32_t pin, std::uint8_t mode, std::uint32_t level) {
        // The record shares its scratch area with the UART and SPI records, so it is placed as
        // part of the call that consumes it; placing two records ahead would leave the first
        // overwritten.
        call("QIR_GPIO_Init", {port, pin, placeGpioConfig(mode, 0, level)});
    }

    // The console driver's order; without FIFOs when `fifos` is false.
    void bringUpConsole(bool fifos = true) {
        const std::uint32_t ch = kUsic0Ch0;
        initPin(kPort2, 2, 0x00, kLevelHigh);
        call("QIR_UART_CH_Init", {ch, placeUartConfig(115200, 8, 8, 1, 16, 0)});
        call("probe_QIR_USIC_CH_SetInputSource", {ch, 0, 6});
        call("probe_QIR_USIC_CH_SetInputSource", {ch, 3, 0});
        call("probe_QIR_USIC_CH_SetInputSource", {ch, 5, 0});
        if (fifos) {
            // First entry, size, limit: transmit takes entries 24-31 and receive 16-23. The SPI
            // bring-up uses 8-15 and 0-7, so the four ranges do not overlap if both channels are
            // up.
            call("QIR_USIC_CH_TXFIFO_Configure", {ch, 24, kEightWords, 1});
            call("QIR_USIC_CH_RXFIFO_Configure", {ch, 16, kEightWords, 7});
        }
        call("probe_QIR_UART_CH_Start", {ch});
        initPin(kPort2, 1, kPushPullAlt6, kLevelHigh);
        call("QIR_USIC_CH_SetInterruptNodePointer", {ch, kProtocolNode, 0});
    }

    // The SPI master driver's order.
    void bringUpSpi() {
        const std::uint32_t ch = kUsic0Ch1;
        call("QIR_SPI_CH_Init", {ch, placeSpiConfig(100000, 0 /* master */, 4 /* inverted select */, 0)});
        call("probe_QIR_SPI_CH_DisableFEM", {ch});
        call("probe_QIR_SPI_CH_SetBitOrderMsbFirst", {ch});
        call("probe_QIR_SPI_CH_SetWordLength", {ch, 8});
        call("probe_QIR_SPI_CH_SetFrameLength", {ch, 64});
        call("probe_QIR_SPI_CH_ConfigureShiftClockOutput", {ch, 0, 0});
        // A delay of 2 is stored as 1 in BRG bits 8-9 and 10-14, which turns the 0x009A0400 left
        // by Init into the 0x009A0500 expected below.
        call("probe_QIR_SPI_CH_SetSlaveSelectDelay", {ch, 2});
        call("probe_QIR_SPI_CH_SetInterwordDelaySCLK", {ch, 1});
        call("probe_QIR_SPI_CH_EnableInterwordDelay", {ch});
        initPin(kPort0, 6, 0x00, 0);
        call("probe_QIR_SPI_CH_SetInputSource", {ch, 0, 2});
        call("probe_QIR_SPI_CH_Start", {ch});
        initPin(kPort0, 7, kPushPullAlt7, kLevelHigh);
        initPin(kPort0, 8, kPushPullAlt7, kLevelHigh);
        initPin(kPort0, 9, kPushPullAlt7, kLevelHigh);
        call("QIR_SPI_CH_EnableSlaveSelect", {ch, 0x10000u});
        call("QIR_USIC_CH_SetInterruptNodePointer", {ch, kProtocolNode, 0});
        call("QIR_USIC_CH_TXFIFO_Configure", {ch, 8, kEightWords, 1});
        call("QIR_USIC_CH_RXFIFO_Configure", {ch, 0, kEightWords, 7});
    }

    void runFor(Ticks duration) {
        const RunResult result = board().runFor(duration);
        // ASSERT leaves this helper only, not the calling test; a run cut short for another reason
        // is reported and the test goes on.
        ASSERT_EQ(result.reason, StopReason::Deadline);
    }
};

struct RegisterImage {
    std::uint32_t offset;
    std::uint32_t value;
};

TEST_F(OnModels, ConsoleBringUpLeavesTheChannelImage) {
    board().bus().startTrace(kUsic0Ch0, kUsic0Ch0 + 0x200);
    bringUpConsole();
    // TBCTR 0x03000118 holds size 3 at bit 24, limit 1 at bit 8 and first entry 24 (0x18); RBCTR
    // has the same layout plus bit 28, which the receive configuration sets. CCR 2 is the UART
    // mode set by the start.
    const std::vector<RegisterImage> image{
        {usic::FDR, 0x80B1u},       {usic::BRG, 0x00023C00u},   {usic::PCR, 0x00000901u},
        {usic::SCTR, 0x07070102u},  {usic::TCSR, 0x500u},       {usic::DXCR0, 6u},
        {usic::TBCTR, 0x03000118u}, {usic::RBCTR, 0x13000710u}, {usic::CCR, 2u},
    };
    for (const RegisterImage& r : image)
        EXPECT_EQ(peek(kUsic0Ch0 + r.offset), r.value) << "offset 0x" << std::hex << r.offset;
    EXPECT_TRUE(sameAccesses(accessesTo(board().bus().trace(), kUsic0Ch0 + usic::PSCR),
                             {{'W', kUsic0Ch0 + usic::PSCR, 0xFFFFFFFFu}}));
}

TEST_F(OnModels, SpiBringUpLeavesTheChannelImage) {
    bringUpSpi();
    const std::vector<RegisterImage> image{
        {usic::FDR, 0x83E0u}, {usic::BRG, 0x009A0500u},   {usic::SCTR, 0x073F0103u},
        {usic::TCSR, 0x510u}, {usic::PCR, 0x01010027u},   {usic::DXCR0, 0x12u},
        {usic::CCR, 1u},      {usic::TBCTR, 0x03000108u}, {usic::RBCTR, 0x13000700u},
    };
    for (const RegisterImage& r : image)
        EXPECT_EQ(peek(kUsic0Ch1 + r.offset), r.value) << "offset 0x" << std::hex << r.offset;
}

// Bit times of a 115200 bit/s line, in ticks.
constexpr double kBitTicks = double(kTicksPerSecond) / 115200.0;

// Decodes one 8N1 frame from a pin's edges; the frame starts at the first
// falling edge. Every edge must lie on the bit grid (within 5 % of a bit).
std::vector<int> decodeFrame(const std::vector<Edge>& edges, std::string& problem) {
    // An idle line has no edges, and a first edge that rises means the line was already low, so
    // neither gives a frame start.
    if (edges.empty() || edges.front().level) {
        problem = "no start bit";
        return {};
    }
    const Ticks start = edges.front().time;
    for (const Edge& e : edges) {
        const double bits = double(e.time - start) / kBitTicks;
        // Distance to the nearest bit boundary: 3.04 passes, 3.94 gives -0.06 and is reported. A
        // later problem overwrites an earlier one, so the caller sees the last.
        const double off = bits - std::round(bits);
        if (off > 0.05 || off < -0.05) problem = "edge off the 115200 grid at bit " + std::to_string(bits);
        if (bits > 10.05) problem = "edge after the stop bit";
    }
    std::vector<int> levels;
    for (int bit = 0; bit < 10; ++bit) {
        // Sampling at mid-bit keeps clear of the edges, which may be off by 5 %. The last edge at
        // or before the sample sets the level, which needs the edges in time order.
        const Ticks sample = start + Ticks((bit + 0.5) * kBitTicks);
        bool level = true;
        for (const Edge& e : edges)
            if (e.time <= sample) level = e.level;
        levels.push_back(level ? 1 : 0);
    }
    return levels;
}

class UartOnTheLine : public OnModels, public ::testing::WithParamInterface<bool> {};

TEST_P(UartOnTheLine, TransmittedWordLeavesOnP21As8N1) {
    bringUpConsole(GetParam());
    const Ticks before = board().now();
    call("QIR_UART_CH_Transmit", {kUsic0Ch0, 0x4B});
    runFor(micros(200));
    EXPECT_TRUE(board().pads().level(kConsoleTx, before)) << "line idles high";
    std::string problem;
    const auto levels = decodeFrame(board().pads().edges(kConsoleTx, before, board().now()), problem);
    EXPECT_EQ(problem, "");
    // Start bit, 0x4B least significant bit first, stop bit.
    EXPECT_EQ(levels, (std::vector<int>{0, 1, 1, 0, 1, 0, 0, 1, 0, 1}));
}

TEST_P(UartOnTheLine, FrameArrivingOnP22IsReadBack) {
    const bool fifos = GetParam();
    bringUpConsole(fifos);
    Waveform& rx = board().pads().external(kConsoleRx);
    const Ticks start = board().now() + micros(10);
    const std::uint8_t byte = 0x6E;
    // Bit 0 is the start bit, bits 1-8 carry the byte from its lowest bit, bit 9 is the stop bit.
    // For 0x6E the line goes 0, then 0 1 1 1 0 1 1 0, then 1. The steps are set before the core
    // runs on, starting 10 us ahead of now.
    for (int bit = 0; bit < 10; ++bit) {
        const bool level = bit == 0 ? false : bit == 9 ? true : ((byte >> (bit - 1)) & 1) != 0;
        rx.set(stepTime(start, bit, kTicksPerSecond, 115200), level);
    }
    runFor(micros(150));
    // The arrival flag sits in a different place with and without FIFOs, while GetReceivedData has
    // to find the word in both; reading it must empty that place again.
    if (fifos) {
        EXPECT_EQ(call("probe_QIR_USIC_CH_RXFIFO_IsEmpty", {kUsic0Ch0}), 0u);
    } else {
        EXPECT_NE(call("probe_QIR_USIC_CH_GetReceiveBufferStatus", {kUsic0Ch0}), 0u);
    }
    EXPECT_EQ(call("QIR_UART_CH_GetReceivedData", {kUsic0Ch0}), byte);
    if (fifos) {
        EXPECT_EQ(call("probe_QIR_USIC_CH_RXFIFO_IsEmpty", {kUsic0Ch0}), 1u);
    } else {
        EXPECT_EQ(call("probe_QIR_USIC_CH_GetReceiveBufferStatus", {kUsic0Ch0}), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fifos, UartOnTheLine, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithFifos" : "WithoutFifos"; });

// A slave that records what it sees and answers with a fixed word.
class RecordingSlave : public SpiDevice {
public:
    struct Event {
        Ticks time;
        char kind;  // '+' frame begins, '-' frame ends, 'x' a word exchanged
        std::uint16_t word;
        unsigned bits;
    };
    explicit RecordingSlave(std::uint16_t answer) : answer_(answer) {}
    void frame(Ticks t, bool active) override { events.push_back({t, active ? '+' : '-', 0, 0}); }
    std::uint16_t exchange(Ticks t, std::uint16_t fromMaster, unsigned bits) override {
        events.push_back({t, 'x', fromMaster, bits});
        return answer_;
    }
    std::vector<Event> events;

private:
    std::uint16_t answer_;
};

TEST_F(OnModels, SpiWordIsFramedByTheSelectLineAndAnswered) {
    RecordingSlave slave(0xC3);
    // Attached before the bring-up, so the count of three events below also shows that the
    // bring-up itself frames nothing.
    board().get<Usic>().attachSpiDevice(1, 0, slave);
    bringUpSpi();
    const Ticks before = board().now();
    // 0x35 reads 0xAC with its bits reversed, so a wrong bit order would show in the recorded
    // word. Eight bits at 100 kbit/s take 80 us of the 300 us run.
    call("QIR_SPI_CH_Transmit", {kUsic0Ch1, 0x35, 0 /* standard */});
    runFor(micros(300));

    ASSERT_EQ(slave.events.size(), 3u);
    EXPECT_EQ(slave.events[0].kind, '+');
    EXPECT_EQ(slave.events[1].kind, 'x');
    EXPECT_EQ(slave.events[1].word, 0x35u) << "most significant bit first on the wire";
    EXPECT_EQ(slave.events[1].bits, 8u);
    EXPECT_EQ(slave.events[2].kind, '-');

    // The inverted select line is low for the frame and around the word.
    const auto select = board().pads().edges(kSpiSelect0, before, board().now());
    ASSERT_EQ(select.size(), 2u);
    EXPECT_FALSE(select[0].level);
    EXPECT_TRUE(select[1].level);
    EXPECT_LE(select[0].time, slave.events[1].time);
    EXPECT_GE(select[1].time, slave.events[1].time);
    // Eight shift clock pulses.
    unsigned rising = 0;
    for (const Edge& e : board().pads().edges(kSpiSclk, before, board().now())) rising += e.level ? 1 : 0;
    EXPECT_EQ(rising, 8u);

    EXPECT_EQ(call("probe_QIR_USIC_CH_RXFIFO_IsEmpty", {kUsic0Ch1}), 0u);
    EXPECT_EQ(call("QIR_SPI_CH_GetReceivedData", {kUsic0Ch1}), 0xC3u);
    EXPECT_EQ(call("probe_QIR_USIC_CH_RXFIFO_IsEmpty", {kUsic0Ch1}), 1u);
}

// The PWM driver's order with period 63999 and compare 32000 at 64 MHz.
TEST_F(OnModels, Slice2GivesOneKilohertzAtHalfDutyOnP210) {
    const std::uint32_t compare = placeCompareConfig(0, 0);
    call("QIR_CCU4_Init", {kCcu40, 0});
    call("probe_QIR_CCU4_StartPrescaler", {kCcu40});
    call("QIR_CCU4_SLICE_CompareInit", {kCc42, compare});
    // The timer counts 0 to 63999, 64000 ticks of 1/64 us, which is 1 ms; the compare value 32000
    // splits them into two equal halves.
    call("probe_QIR_CCU4_SLICE_SetTimerPeriodMatch", {kCc42, 63999});
    call("probe_QIR_CCU4_SLICE_SetTimerCompareMatch", {kCc42, 32000});
    call("probe_QIR_CCU4_EnableShadowTransfer", {kCcu40, 0x500});
    initPin(kPort2, 10, kPushPullAlt2, 0x10000u /* low */);
    call("probe_QIR_CCU4_EnableClock", {kCcu40, 2});
    call("probe_QIR_CCU4_SLICE_StartTimer", {kCc42});
    const Ticks started = board().now();
    runFor(millis(6));

    // The first millisecond is left out, which leaves five full periods to measure.
    const PwmMeasurement pwm = measurePwm(board().pads(), kPwmOut, started + millis(1), board().now());
    EXPECT_FALSE(pwm.constantLevel);
    // One count too many in the period would give 999.984 Hz and fail; the duty tolerance of 0.01
    // % is about six counts.
    EXPECT_NEAR(pwm.frequencyHz, 1000.0, 0.01);
    EXPECT_NEAR(pwm.dutyPercent, 50.0, 0.01);
}

}  // namespace
}  // namespace tavrel::lib
