// Port pin set-up and output latch control on plain port registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lib/lib_fixture.h"

namespace tavrel::lib {
namespace {

using GpioTest = LibRegisterTest;

// The low half of OMR sets pins and the high half resets them. These are the values for pin 0, and
// the set-up shifts them by the pin number: low on pin 10 is 0x10000 << 10 = 0x04000000.
constexpr std::uint32_t kLevelHigh = 0x1u, kLevelLow = 0x10000u;

// Every register the pin set-up may touch holds `stored`; the expected
// sequence follows the set-up's order: mode cleared, hardware control
// cleared, hysteresis cleared then set, (PORT2) digital input enabled,
// level, mode.
struct InitCase {
    const char* name;
    std::uint32_t port;
    std::uint32_t pin;
    // The mode is placed in the pin's IOCR byte. The hysteresis is placed in the pin's four-bit
    // PHCR field: 4 for pin 7 becomes 4 << 28 = 0x40000000.
    std::uint8_t mode, hysteresis;
    // 0 asks for no level. OMR is still written, but with 0, which changes no pin.
    std::uint32_t level;
    std::uint32_t stored;
    std::vector<ExpectedAccess> expected;
};
void PrintTo(const InitCase& c, std::ostream* out) { *out << c.name; }

// For pin 10, IOCR packs four pins to a word, so its mode is in the third word, at offset 8, in
// bits 16 to 23. HWSEL has two bits per pin, here 20 and 21, and PHCR four, here the third field
// of the second word, where bit 10 is cleared. The mode bits go from 0xFF to 0x07, then 0x90 is
// merged in to give 0x97.
std::vector<InitCase> initCases() {
    const std::uint32_t p2 = kPort2, p1 = kPort1, p0 = kPort0;
    return {
        {"Port2Pin10PwmOutput",
         p2,
         10,
         0x90,
         0,
         kLevelLow,
         0xFFFFFFFFu,
         {{'R', p2 + port::IOCR0 + 8},
          {'W', p2 + port::IOCR0 + 8, 0xFF07FFFFu},
          {'R', p2 + port::HWSEL},
          {'W', p2 + port::HWSEL, 0xFFCFFFFFu},
          {'R', p2 + port::PHCR0 + 4},
          {'W', p2 + port::PHCR0 + 4, 0xFFFFFBFFu},
          {'R', p2 + port::PHCR0 + 4},
          {'W', p2 + port::PHCR0 + 4, 0xFFFFFBFFu},
          {'R', p2 + port::PDISC},
          {'W', p2 + port::PDISC, 0xFFFFFBFFu},
          {'W', p2 + port::OMR, 0x04000000u},
          {'R', p2 + port::IOCR0 + 8},
          {'W', p2 + port::IOCR0 + 8, 0xFF97FFFFu}}},
        {"Port1LeavesPdiscAlone",
         p1,
         10,
         0x90,
         0,
         kLevelLow,
         0xFFFFFFFFu,
         {{'R', p1 + port::IOCR0 + 8},
          {'W', p1 + port::IOCR0 + 8, 0xFF07FFFFu},
          {'R', p1 + port::HWSEL},
          {'W', p1 + port::HWSEL, 0xFFCFFFFFu},
          {'R', p1 + port::PHCR0 + 4},
          {'W', p1 + port::PHCR0 + 4, 0xFFFFFBFFu},
          {'R', p1 + port::PHCR0 + 4},
          {'W', p1 + port::PHCR0 + 4, 0xFFFFFBFFu},
          {'W', p1 + port::OMR, 0x04000000u},
          {'R', p1 + port::IOCR0 + 8},
          {'W', p1 + port::IOCR0 + 8, 0xFF97FFFFu}}},
        // Bits 0-2 of the pin's byte and the other pins' bytes survive.
        {"Port0Pin7LargeHysteresisNoLevel",
         p0,
         7,
         0xB8,
         4,
         0,
         0x07070707u,
         {{'R', p0 + port::IOCR0 + 4},
          {'W', p0 + port::IOCR0 + 4, 0x07070707u},
          {'R', p0 + port::HWSEL},
          {'W', p0 + port::HWSEL, 0x07070707u & ~0xC000u},
          {'R', p0 + port::PHCR0},
          {'W', p0 + port::PHCR0, 0x07070707u & ~0x40000000u},
          {'R', p0 + port::PHCR0},
          {'W', p0 + port::PHCR0, 0x47070707u},
          {'W', p0 + port::OMR, 0x0u},
          {'R', p0 + port::IOCR0 + 4},
          {'W', p0 + port::IOCR0 + 4, 0xBF070707u}}},
        {"Port2Pin0HighLevel",
         p2,
         0,
         0x80,
         0,
         kLevelHigh,
         0x0u,
         {{'R', p2 + port::IOCR0},
          {'W', p2 + port::IOCR0, 0x0u},
          {'R', p2 + port::HWSEL},
          {'W', p2 + port::HWSEL, 0x0u},
          {'R', p2 + port::PHCR0},
          {'W', p2 + port::PHCR0, 0x0u},
          {'R', p2 + port::PHCR0},
          {'W', p2 + port::PHCR0, 0x0u},
          {'R', p2 + port::PDISC},
          {'W', p2 + port::PDISC, 0x0u},
          {'W', p2 + port::OMR, 0x1u},
          {'R', p2 + port::IOCR0},
          {'W', p2 + port::IOCR0, 0x80u}}},
    };
}

class GpioInit : public GpioTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(GpioInit, ClearsThenSetsInThisOrder) {
    const InitCase& c = GetParam();
    // Fills every word from offset 0 to 0x74, so the set-up finds the same contents whichever
    // register it reads.
    for (std::uint32_t offset = 0; offset < 0x78; offset += 4) preset(c.port + offset, c.stored);
    const std::uint32_t config = placeGpioConfig(c.mode, c.hysteresis, c.level);
    // The window starts at port 0 and takes in the other ports used here, so an access meant for
    // one port but made on another is caught. The reads are compared too, which fixes the number
    // of read-modify-write steps as well as their order.
    EXPECT_TRUE(sameAccesses(traced(kPort0, 0x300, "QIR_GPIO_Init", {c.port, c.pin, config}), c.expected));
}

INSTANTIATE_TEST_SUITE_P(Pins, GpioInit, ::testing::ValuesIn(initCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// No read is expected. Zero bits in OMR leave their pins alone, so one plain write changes a
// single pin and cannot undo a change made to another pin in between.
TEST_F(GpioTest, OutputHighAndLowWriteOnlyThePinsOmrBit) {
    EXPECT_TRUE(sameAccesses(traced(kPort0, 0x300, "probe_QIR_GPIO_SetOutputHigh", {kPort2, 11}),
                             {{'W', kPort2 + port::OMR, 0x00000800u}}));
    // The reset bit lies 16 places above the set bit: pin 11 is raised with bit 11, 0x800, and
    // lowered with bit 27, 0x08000000.
    EXPECT_TRUE(sameAccesses(traced(kPort0, 0x300, "probe_QIR_GPIO_SetOutputLow", {kPort2, 11}),
                             {{'W', kPort2 + port::OMR, 0x08000000u}}));
    // Pin 0 on a second port checks the lowest reset bit and that the port argument selects the
    // register.
    EXPECT_TRUE(sameAccesses(traced(kPort0, 0x300, "probe_QIR_GPIO_SetOutputLow", {kPort1, 0}),
                             {{'W', kPort1 + port::OMR, 0x00010000u}}));
}

}  // namespace
}  // namespace tavrel::lib
