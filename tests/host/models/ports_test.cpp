// The port model driven from the host: output latch through OUT and OMR,
// pin modes with their times, input levels through IN, and the settings
// the board does not support.
#include <gtest/gtest.h>

#include "board/board_description.h"
#include "models/model_fixture.h"

namespace tavrel::models {
namespace {

using PortsModelTest = ModelTest;

TEST_F(PortsModelTest, OmrSetsResetsAndTogglesSinglePins) {
    struct Case {
        std::uint32_t omr;
        std::uint32_t out;  // OUT afterwards
    };
    const Case steps[] = {
        {0x00000801, 0x0801},                        // set pins 0 and 11
        {0x00000000, 0x0801},                        // zeros change nothing
        {0x00010000, 0x0800},                        // reset pin 0
        {0x08000800, 0x0000},                        // set and reset together toggle pin 11
        {0x08000800, 0x0800}, {0x00000800, 0x0800},  // setting a high pin again leaves it
    };
    for (const Case& step : steps) {
        write(kPort2 + port::OMR, step.omr);
        EXPECT_EQ(read(kPort2 + port::OUT), step.out) << "after OMR " << std::hex << step.omr;
    }
    EXPECT_EQ(read(kPort2 + port::OMR), 0u) << "OMR reads 0";
}

TEST_F(PortsModelTest, LatchDrivesThePinOnlyInOutputMode) {
    write(kPort1 + port::OMR, 1u << 0);
    pads().external(kLed1).set(now(), false);  // something outside pulls the line low
    EXPECT_FALSE(pads().level(kLed1, now())) << "an input shows the outside";
    runFor(micros(5));
    const Ticks switched = now();
    setPinMode(kLed1, 0x80);
    EXPECT_TRUE(pads().level(kLed1, now()));
    EXPECT_EQ(read(kPort1 + port::IN) & 1u, 1u);
    runFor(micros(5));
    const Ticks lowered = now();
    write(kPort1 + port::OMR, 1u << 16);
    EXPECT_EQ(pads().edges(kLed1, switched - 1, now()), (std::vector<Edge>{{switched, true}, {lowered, false}}));
    EXPECT_EQ(pads().mode(kLed1, switched - 1), 0x00);
    EXPECT_EQ(pads().mode(kLed1, switched), 0x80);
}

TEST_F(PortsModelTest, InShowsPinLevelsWhereTheDigitalInputIsOn) {
    // PORT2's analog-capable pins start with their digital input disabled.
    EXPECT_EQ(read(kPort2 + port::IN) & (1u << 2), 0u);
    write(kPort2 + port::PDISC, 0);
    EXPECT_EQ(read(kPort2 + port::IN) & (1u << 2), 1u << 2) << "idle-high line on P2.2";
    pads().external(kConsoleRx).set(now(), false);
    EXPECT_EQ(read(kPort2 + port::IN) & (1u << 2), 0u);
    setPinMode(kConsoleRx, 0x20);  // inverted input
    EXPECT_EQ(read(kPort2 + port::IN) & (1u << 2), 1u << 2);
    EXPECT_EQ(read(kPort0 + port::IN) & (1u << 6), 1u << 6) << "PORT0 inputs are on from reset";
}

TEST_F(PortsModelTest, IocrKeepsReservedBitsAndOtherPins) {
    const std::uint32_t iocr2 = kPort2 + port::IOCR0 + 8;  // pins 8-11
    board().bus().preset(iocr2, 0x07000000);               // reserved bits of pin 11's byte
    write(iocr2, read(iocr2) | 0x00900000);
    EXPECT_EQ(read(iocr2), 0x07900000u);
    EXPECT_EQ(pads().mode(kPwmOut, now()), 0x90);
    EXPECT_EQ(pads().mode(kDis, now()), 0x00);
}

TEST_F(PortsModelTest, UnsupportedSettingsAreReported) {
    struct Case {
        std::uint32_t address;
        std::uint32_t value;
        const char* report;
    };
    const Case cases[] = {
        {kPort2 + port::IOCR0 + 4, 0x00009800, "P2.5: alternate output 3 carries no signal"},
        {kPort0 + port::HWSEL, 0x00000100, "P0.4: hardware control selection 1"},
        {kPort1 + port::PPS, 0x1, "PPS sets bits"},
        {kPort1 + 0x78, 0x0, "no modelled register"},
    };
    for (const Case& c : cases) {
        expectLoud(c.report);
        write(c.address, c.value);
    }
    EXPECT_EQ(board().loudReports().size(), std::size(cases));
}

}  // namespace
}  // namespace tavrel::models
