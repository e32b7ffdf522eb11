// Every command word at the console, with what it did to the bridge inputs,
// the LEDs and the bridge chip's SPI registers, including the pin commands'
// argument rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "shell/console_fixture.h"

namespace tavrel {
namespace {

// One snapshot of the two bridge inputs and their LEDs, compared as a whole, so a command that
// also moves a pin it should leave alone fails the test. In the constants below LED2 goes with DIS
// and LED1 with DIR.
struct Pins {
    bool dis = false, led2 = false, dir = false, led1 = false;
    bool operator==(const Pins&) const = default;
};

// GoogleTest finds this through the namespace of Pins; without it a failed comparison would show
// raw bytes instead of levels.
std::ostream& operator<<(std::ostream& os, const Pins& p) {
    return os << "DIS " << p.dis << " LED2 " << p.led2 << " DIR " << p.dir << " LED1 " << p.led1;
}

constexpr Pins kAllLow{};
constexpr Pins kDisHigh{.dis = true, .led2 = true};
constexpr Pins kDirHigh{.dir = true, .led1 = true};

// A field left out of a row is still checked, against its default: nothing printed, pins low, no
// SPI bytes, control register 0. Row "Dis0" relies on this: after "dis 1" it runs "dis 0" and
// expects DIS and LED2 low again. Designated initializers must follow the order of declaration
// here.
struct DispatchCase {
    const char* name = "";
    std::vector<std::string> before{};  // lines run first
    std::string line{};
    std::string printed{};            // after the echo and the prompt
    Pins pins = kAllLow;              // afterwards
    // In the rows that change a control bit, 0x60 goes out twice and then 0xE0 combined with the
    // new register value. With SIN and SPWM set the register is 0x09; "sin 0" leaves 0x01, so the
    // third byte is 0xE1.
    std::vector<std::uint8_t> spi{};  // bytes the bridge chip received for `line`
    std::uint8_t control = 0;         // the chip's control register afterwards
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

// The first '>' belongs to the message and follows the prompt already sent after the echo; the
// last one is the new prompt.
const std::string kUnknownArgument = ">unknown argument \r\n>";

class Dispatch : public ConsoleTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(Dispatch, RunsTheCommandOfItsWord) {
    const DispatchCase& c = GetParam();
    start();
    // The answers to these lines are not checked, so a setup line that fails shows only through
    // the state compared below.
    for (const std::string& line : c.before) command(line);
    // Taken after the setup lines so that their traffic is left out: in row "Ctrl", "sin 1" sends
    // bytes too, but only the 0x60, 0x60 of "ctrl" count.
    const std::size_t spiMark = chip_->spiLog().size();

    // This runs the line as well as checking its output, so it must come before the three state
    // checks.
    EXPECT_EQ(command(c.line), c.printed);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The levels are positional and must follow the field order of Pins.
    EXPECT_EQ((Pins{level(kDis), level(kLed2), level(kDir), level(kLed1)}), c.pins);
    EXPECT_EQ(spiBytesFrom(spiMark), c.spi);
    EXPECT_EQ(chip_->control(), c.control);
}

// Rows with a refused argument start from the level that a wrong reading would change: "dis 2"
// runs with DIS high, where taking it as 0 would lower it, and "dis 01" with DIS low, where
// reading it as a number would raise it.
INSTANTIATE_TEST_SUITE_P(
    Shell, Dispatch,
    ::testing::Values(
        DispatchCase{.name = "Dis1", .line = "dis 1", .pins = kDisHigh},
        DispatchCase{.name = "Dis0", .before = {"dis 1"}, .line = "dis 0"},
        DispatchCase{.name = "DEnables", .line = "d", .pins = kDisHigh},
        DispatchCase{.name = "EDisables", .before = {"dis 1"}, .line = "e"},
        DispatchCase{.name = "DisWithoutArgument",
                     .before = {"dis 1"},
                     .line = "dis",
                     .printed = kUnknownArgument,
                     .pins = kDisHigh},
        DispatchCase{
            .name = "Dis2", .before = {"dis 1"}, .line = "dis 2", .printed = kUnknownArgument, .pins = kDisHigh},
        DispatchCase{.name = "Dis01", .line = "dis 01", .printed = kUnknownArgument},
        DispatchCase{.name = "Dir1", .line = "dir 1", .pins = kDirHigh},
        DispatchCase{.name = "Dir0", .before = {"dir 1"}, .line = "dir 0"},
        DispatchCase{.name = "FForward", .line = "f", .pins = kDirHigh},
        DispatchCase{.name = "RReverse", .before = {"dir 1"}, .line = "r"},
        DispatchCase{.name = "DirWithoutArgument",
                     .before = {"dir 1"},
                     .line = "dir",
                     .printed = kUnknownArgument,
                     .pins = kDirHigh},
        DispatchCase{.name = "Dir2", .line = "dir 2", .printed = kUnknownArgument},
        DispatchCase{
            .name = "Dir01", .before = {"dir 1"}, .line = "dir 01", .printed = kUnknownArgument, .pins = kDirHigh},
        DispatchCase{.name = "DirSecondArgumentIgnored", .line = "dir 1 0", .pins = kDirHigh},
        DispatchCase{.name = "Spi", .line = "spi 2A", .printed = "0x21\r\n>", .spi = {0x2A, 0x2A}},
        DispatchCase{.name = "S", .line = "s 2a", .printed = "0x21\r\n>", .spi = {0x2A, 0x2A}},
        DispatchCase{.name = "Dia", .line = "dia", .printed = "0xDF (no failure)\r\n>", .spi = {0x00, 0x00}},
        DispatchCase{.name = "Res", .line = "res", .spi = {0x80}},
        DispatchCase{.name = "Rev", .line = "rev", .printed = "0x21\r\n>", .spi = {0x20, 0x20}},
        DispatchCase{.name = "Ctrl",
                     .before = {"sin 1"},
                     .line = "ctrl",
                     .printed = "0x8 (SIN, \b\b)\r\n>",
                     .spi = {0x60, 0x60},
                     .control = 0x08},
        DispatchCase{.name = "Oldis", .line = "oldis 1", .spi = {0x60, 0x60, 0xF0}, .control = 0x10},
        DispatchCase{.name = "Sin", .line = "sin 1", .spi = {0x60, 0x60, 0xE8}, .control = 0x08},
        DispatchCase{.name = "Sen", .line = "sen 1", .spi = {0x60, 0x60, 0xE4}, .control = 0x04},
        DispatchCase{.name = "Sdir", .line = "sdir 1", .spi = {0x60, 0x60, 0xE2}, .control = 0x02},
        DispatchCase{.name = "Spwm", .line = "spwm 1", .spi = {0x60, 0x60, 0xE1}, .control = 0x01},
        DispatchCase{.name = "ControlBitsKeepTheOthers",
                     .before = {"sin 1", "spwm 1"},
                     .line = "sin 0",
                     .spi = {0x60, 0x60, 0xE1},
                     .control = 0x01},
        DispatchCase{.name = "UnknownWord", .line = "xyz", .printed = "unknown command\r\n>"}));

}  // namespace
}  // namespace tavrel
