// The help table at the console, compared with one built here from the
// table's column rules: command 8 characters, first argument 17, second 16,
// example 19, then the description; rules of 99 dashes.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "board/board_description.h"
#include "shell/console_fixture.h"

namespace tavrel {
namespace {

using Row = std::array<std::string, 5>;  // command, argument 1, argument 2, example, description

// Pads the first four cells to their widths and appends the description unpadded, so descriptions
// start at offset 8 + 17 + 16 + 19 = 60 and lines carry no padding at the end.
std::string tableLine(const Row& row) {
    constexpr std::size_t kWidths[] = {8, 17, 16, 19};
    std::string line;
    for (std::size_t column = 0; column < 4; ++column) {
        // Strictly less, so at least one space separates neighbouring columns: "Command" has 7
        // characters in a column of 8. Without the check, resize() would silently cut a cell that
        // is too long. It is an EXPECT because ASSERT macros need a function returning void.
        EXPECT_LT(row[column].size(), kWidths[column]) << row[column] << ": a cell never fills its column";
        std::string cell = row[column];
        cell.resize(kWidths[column], ' ');
        line += cell;
    }
    return line + row[4] + "\r\n";
}

std::string expectedHelp() {
    // Parentheses matter: with braces this would be a string of two characters, the one with code
    // 99 and a dash.
    const std::string rule(99, '-');
    const Row header = {"Command", "Argument1", "Argument2", "Example", "Description"};
    // The order of the rows and their exact text are part of the comparison, including the space
    // that ends the description of "sin".
    const Row rows[] = {
        {"?", "-", "-", "'?'", "show available commands"},
        {"help", "-", "-", "'?'", "show available commands"},
        {"dis", "0/1", "-", "'dis 1 / dis 0'", "set DIS pin high or low"},
        {"d", "-", "-", "'d'", "enable = 'dis 1'"},
        {"e", "-", "-", "'e'", "enable = 'dis 0'"},
        {"dir", "0/1", "-", "'dir 1 / dir 0'", "set DIR pin high or low"},
        {"f", "-", "-", "'f'", "forward = 'dir 1'"},
        {"r", "-", "-", "'r'", "reverse = 'dir 0'"},
        {"pwm", "duty cycle[%]", "frequency[Hz]", "'pwm 50 1000'", "set PWM duty cycle and frequency"},
        {"p", "duty cycle[%]", "frequency[Hz]", "'p 50'", "- frequency is optional (default 1kHz)"},
        {"spi", "hex value", "-", "'spi 2A'", "write to spi; expects 2 digit hex value"},
        {"s", "hex value", "-", "'s 2a'", "- lower case or capital"},
        {"dia", "-", "-", "'dia'", "show diagnosis register"},
        {"res", "-", "-", "'res'", "reset diagnosis register"},
        {"rev", "-", "-", "'rev'", "show revision register"},
        {"ctrl", "-", "-", "'ctrl'", "show control register"},
        {"oldis", "0/1", "-", "'oldis 1'", "disconnect open load current source"},
        {"sin", "0/1", "-", "'sin 1 / sin 0'", "set control via SPI on or off "},
        {"sen", "0/1", "-", "'sen 1 / sen 0'", "set EN via SPI high or low"},
        {"sdir", "0/1", "-", "'sdir 1 / sdir 0'", "set DIR via SPI high or low"},
        {"spwm", "0/1", "-", "'spwm 1 / spwm 0'", "set PWM via SPI high or low"},
    };
    // The leading line end moves the title off the line that holds the prompt.
    std::string help = "\r\nTavrel command line interface, Rev. 1.2, 2016-06-22\r\n";
    help += rule + "\r\n" + tableLine(header) + rule + "\r\n";
    for (const Row& row : rows) help += tableLine(row);
    // The closing rule is followed by the prompt for the next line, which command() returns as
    // part of the output.
    return help + rule + "\r\n>";
}

class Help : public ConsoleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Help, PrintsTheCommandTableEndingWithThePrompt) {
    start();
    const std::string help = command(GetParam());
    // Both command words are held to the same complete string, so an added row or a single changed
    // space fails.
    EXPECT_EQ(help, expectedHelp());
    // The table leaves the line editor ready for the next line.
    EXPECT_EQ(command("d"), "");
    // "d" prints nothing when it succeeds, so the pin level is what proves that it ran. Characters
    // left over in the line would have made it a different word.
    EXPECT_TRUE(level(kDis));
}

INSTANTIATE_TEST_SUITE_P(Shell, Help, ::testing::Values("?", "help"));

}  // namespace
}  // namespace tavrel
