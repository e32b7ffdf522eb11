// The USIC0 channel model as SPI master, driven from the host with the SPI
// driver's register images: the frame on P0.7-P0.9, what a device on select
// line 0 sees and answers, and what comes back into the receive FIFO.
#include <gtest/gtest.h>

#include <deque>

#include "board/board_description.h"
#include "models/devices.h"
#include "models/model_fixture.h"
#include "models/usic.h"

namespace tavrel::models {
namespace {

constexpr Ticks kBit = micros(10);  // 100000 bit/s: 310 periods of f_FD = 31 MHz
constexpr std::uint32_t kReceive = 0x4000;
constexpr std::uint32_t kAlternateReceive = 0x8000;

struct RecordingDevice : SpiDevice {
    struct Exchange {
        Ticks time;
        std::uint16_t fromMaster;
        unsigned bits;
    };
    std::vector<Edge> frames;  // level true: the frame began
    std::vector<Exchange> exchanges;
    std::deque<std::uint16_t> answers;

    void frame(Ticks t, bool active) override { frames.push_back({t, active}); }
    std::uint16_t exchange(Ticks t, std::uint16_t fromMaster, unsigned bits) override {
        exchanges.push_back({t, fromMaster, bits});
        if (answers.empty()) return 0;
        const std::uint16_t answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class SpiModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        setUpSpiChannel();
        usic().attachSpiDevice(1, 0, device);
        runFor(micros(1));  // the pins' own mode changes lie behind the test
    }
    Usic& usic() { return board().get<Usic>(); }
    std::uint32_t received() { return read(kUsic0Ch1 + usic::OUTR) & 0xFFFFu; }

    RecordingDevice device;
};

TEST_F(SpiModelTest, WordIsFramedBySelectLineAndClockedMsbFirst) {
    device.answers = {0x3C};
    const Ticks start = now();
    write(kUsic0Ch1 + usic::IN0, 0xA5);
    runFor(micros(200));

    // Select active low for 2 bits leading delay, 8 bits, 2 bits trailing delay.
    EXPECT_EQ(pads().edges(kSpiSelect0, start - 1, now()),
              (std::vector<Edge>{{start, false}, {start + 12 * kBit, true}}));
    EXPECT_EQ(device.frames, (std::vector<Edge>{{start, true}, {start + 12 * kBit, false}}));
    ASSERT_EQ(device.exchanges.size(), 1u);
    EXPECT_EQ(device.exchanges[0].time, start + 2 * kBit);
    EXPECT_EQ(device.exchanges[0].fromMaster, 0xA5);
    EXPECT_EQ(device.exchanges[0].bits, 8u);

    // Shift clock: passive low, rising at each bit's start, falling in its middle.
    const auto clock = pads().edges(kSpiSclk, start - 1, now());
    ASSERT_EQ(clock.size(), 16u);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(clock[2 * i], (Edge{start + (2 + i) * kBit, true}));
        EXPECT_EQ(clock[2 * i + 1], (Edge{start + (2 + i) * kBit + kBit / 2, false}));
    }
    // Data out read at the falling edges, data in driven by the device.
    std::uint8_t out = 0, in = 0;
    for (unsigned i = 0; i < 8; ++i) {
        out = static_cast<std::uint8_t>(out << 1 | pads().level(kSpiMosi, clock[2 * i + 1].time));
        in = static_cast<std::uint8_t>(in << 1 | pads().level(kSpiMiso, clock[2 * i + 1].time));
    }
    EXPECT_EQ(out, 0xA5);
    EXPECT_EQ(in, 0x3C);
    EXPECT_TRUE(pads().level(kSpiMiso, now())) << "the device lets go of P0.6 after the frame";

    EXPECT_EQ(usic().rxFifoLevel(1), 1u);
    EXPECT_EQ(read(kUsic0Ch1 + usic::PSR) & (kReceive | kAlternateReceive), kAlternateReceive)
        << "first word of a frame";
    EXPECT_EQ(received(), 0x3Cu);
}

// BRG bits 30 (passive level high) and 31 (clock delayed by half a bit):
// the data lines change one MCLK period after each bit boundary, so never
// at the instant of a clock edge, and the sampling edges (in the middle of
// each bit) read the words.
TEST_F(SpiModelTest, DataLinesChangeJustAfterTheShiftingEdgeInEveryClockSetting) {
    const struct {
        std::uint32_t brgBits;
        bool samplingEdgeLevel;  // the level the clock goes to on the sampling edge
    } cases[] = {{0x00000000, false}, {0x40000000, true}, {0x80000000, true}, {0xC0000000, false}};
    const Ticks mclk = board().clocks().mclkPeriod();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brgBits);
        write(kUsic0Ch1 + usic::BRG, (read(kUsic0Ch1 + usic::BRG) & 0x3FFFFFFFu) | c.brgBits);
        runFor(micros(20));  // the clock's new passive level lies behind the word
        device.exchanges.clear();
        device.answers = {0x3C};
        const Ticks start = now();
        write(kUsic0Ch1 + usic::IN0, 0xA5);
        runFor(micros(200));
        ASSERT_EQ(device.exchanges.size(), 1u);

        const auto clock = pads().edges(kSpiSclk, start, now());
        ASSERT_EQ(clock.size(), 16u);
        const Ticks wordEnd = start + 10 * kBit + mclk;  // the device lets go of P0.6 later, with the select line
        for (const PinName line : {kSpiMosi, kSpiMiso})
            for (const Edge& edge : pads().edges(line, start, wordEnd)) {
                const Ticks sinceWord = edge.time - mclk - (start + 2 * kBit);
                EXPECT_EQ(sinceWord % kBit, 0u) << "a data change one MCLK after a bit boundary, at " << edge.time;
                for (const Edge& tick : clock) EXPECT_NE(tick.time, edge.time);
            }
        std::uint8_t out = 0, in = 0;
        for (const Edge& tick : clock) {
            if (tick.level != c.samplingEdgeLevel) continue;
            out = static_cast<std::uint8_t>(out << 1 | pads().level(kSpiMosi, tick.time));
            in = static_cast<std::uint8_t>(in << 1 | pads().level(kSpiMiso, tick.time));
        }
        EXPECT_EQ(out, 0xA5);
        EXPECT_EQ(in, 0x3C);
    }
}

TEST_F(SpiModelTest, AnswerIsInTheFifoWhenItsLastBitIsIn) {
    device.answers = {0x81};
    const Ticks start = now();
    write(kUsic0Ch1 + usic::IN0, 0x00);
    const Ticks lastSample = start + 9 * kBit + kBit / 2;
    runFor(lastSample - now() - kMclkPeriod);
    EXPECT_EQ(read(kUsic0Ch1 + usic::TRBSR) & 0x8u, 0x8u) << "still empty";
    runFor(kMclkPeriod);
    EXPECT_EQ(read(kUsic0Ch1 + usic::TRBSR) & 0x8u, 0u);
    EXPECT_EQ(received(), 0x81u);
}

TEST_F(SpiModelTest, WaitingWordsShareOneFrameWithTheInterWordDelay) {
    device.answers = {0x01, 0x02};
    const Ticks start = now();
    write(kUsic0Ch1 + usic::IN0, 0x11);
    write(kUsic0Ch1 + usic::IN0, 0x22);
    runFor(micros(300));
    EXPECT_EQ(device.frames, (std::vector<Edge>{{start, true}, {start + 21 * kBit, false}}));
    ASSERT_EQ(device.exchanges.size(), 2u);
    EXPECT_EQ(device.exchanges[0].time, start + 2 * kBit);
    EXPECT_EQ(device.exchanges[1].time, start + 11 * kBit);  // 8 bits, then 1 bit inter-word delay
    EXPECT_EQ(device.exchanges[1].fromMaster, 0x22);
    EXPECT_EQ(read(kUsic0Ch1 + usic::PSR) & (kReceive | kAlternateReceive), kReceive | kAlternateReceive);
    EXPECT_EQ(received(), 0x01u);
    EXPECT_EQ(received(), 0x02u);
}

TEST_F(SpiModelTest, NextFrameWaitsOutTheNextFrameDelay) {
    const Ticks start = now();
    write(kUsic0Ch1 + usic::IN0, 0x11);
    runFor(start + 12 * kBit - now());  // the first frame has just ended
    const Ticks second = now();
    write(kUsic0Ch1 + usic::IN0, 0x22);
    runFor(micros(300));
    ASSERT_EQ(device.frames.size(), 4u);
    EXPECT_EQ(device.frames[2], (Edge{std::max(second, start + 13 * kBit), true}));
}

TEST_F(SpiModelTest, LsbFirstWordsAreReversedOnTheWire) {
    write(kUsic0Ch1 + usic::SCTR, 0x073F0102);
    device.answers = {0x80};
    write(kUsic0Ch1 + usic::IN0, 0x01);
    runFor(micros(200));
    ASSERT_EQ(device.exchanges.size(), 1u);
    EXPECT_EQ(device.exchanges[0].fromMaster, 0x80) << "bit 0 went out first";
    EXPECT_EQ(received(), 0x01u) << "the first bit in is bit 0";
}

// What reaches the device and what comes back when a pin or the input
// source is set up wrongly.
struct DeadLineCase {
    const char* name;
    PinName pin;  // pin given another mode before the transfer
    std::uint8_t mode;
    std::uint32_t dxcr0;
    bool deviceFramed;
    bool deviceExchanged;
    std::uint16_t received;
};

class SpiDeadLineTest : public SpiModelTest, public ::testing::WithParamInterface<DeadLineCase> {};

TEST_P(SpiDeadLineTest, DeviceAndAnswerReachOnlyThroughTheirPins) {
    const DeadLineCase& c = GetParam();
    write(kUsic0Ch1 + usic::DXCR0, c.dxcr0);
    setPinMode(c.pin, c.mode);  // latches are low after reset
    device.answers = {0x5A};
    write(kUsic0Ch1 + usic::IN0, 0xC3);
    runFor(micros(200));
    EXPECT_EQ(!device.frames.empty(), c.deviceFramed);
    EXPECT_EQ(device.exchanges.size(), c.deviceExchanged ? 1u : 0u);
    EXPECT_EQ(received(), c.received);
}

INSTANTIATE_TEST_SUITE_P(
    Pins, SpiDeadLineTest,
    ::testing::Values(DeadLineCase{"all_routed", kSpiMiso, 0x00, 0x12, true, true, 0x5A},
                      DeadLineCase{"clock_pin_plain_output", kSpiSclk, 0x80, 0x12, true, false, 0xFF},
                      DeadLineCase{"data_out_pin_input", kSpiMosi, 0x00, 0x12, true, false, 0xFF},
                      DeadLineCase{"select_pin_plain_output", kSpiSelect0, 0x80, 0x12, false, false, 0xFF},
                      DeadLineCase{"data_in_source_0", kSpiMiso, 0x00, 0x10, true, true, 0xFF},
                      DeadLineCase{"data_in_pin_output_low", kSpiMiso, 0x80, 0x12, true, true, 0x00}),
    [](const ::testing::TestParamInfo<DeadLineCase>& info) { return std::string(info.param.name); });

TEST_F(SpiModelTest, SelectLineNotEnabledNeverSelectsTheDevice) {
    write(kUsic0Ch1 + usic::PCR, 0x01000027);  // no SELO line enabled
    write(kUsic0Ch1 + usic::IN0, 0x42);
    runFor(micros(200));
    EXPECT_TRUE(device.frames.empty());
    EXPECT_TRUE(pads().level(kSpiSelect0, now() - micros(150))) << "P0.9 stays at its inactive level";
    EXPECT_EQ(usic().rxFifoLevel(1), 1u) << "the master clocks a word in all the same";
}

}  // namespace
}  // namespace tavrel::models
