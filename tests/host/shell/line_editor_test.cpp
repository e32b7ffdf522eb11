// The shell's start and its line editor at the console: banner, echo,
// backspace, line ends, the 19-character limit and how a line is cut into
// a command word and its arguments.
#include <gtest/gtest.h>

#include <string>

#include "board/board_description.h"
#include "shell/console_fixture.h"

namespace tavrel {
namespace {

class LineEditor : public ConsoleTest {};

TEST_F(LineEditor, StartSendsBannerAndPromptOnlyOnce) {
    start();
    EXPECT_EQ(terminal_->received(), kBanner);
    EXPECT_TRUE(terminal_->runUntilIdle(millis(100), millis(500)));
    EXPECT_EQ(terminal_->received(), kBanner);
}

// The tick starts before the banner is sent, and the banner takes longer
// than one tick: characters typed at once wait in the receive FIFO until
// the banner is out, and are then taken one per tick.
TEST_F(LineEditor, CharactersWaitingAtTheFirstTickAreHandledAfterTheWholeBanner) {
    ASSERT_EQ(board().runToSymbol("shell_init").reason, StopReason::Address);
    terminal_->setPacing(Terminal::Pacing::FullRate);
    terminal_->type("dis 1\r");
    ASSERT_TRUE(terminal_->runUntilIdle(millis(50), millis(500)));

    EXPECT_EQ(terminal_->received(), kBanner + "dis 1\r\n>");
    EXPECT_TRUE(level(kDis));
    EXPECT_TRUE(level(kLed2));

    const auto& bytes = terminal_->receivedBytes();
    ASSERT_EQ(bytes.size(), kBanner.size() + 8);
    for (std::size_t i = 1; i < 5; ++i) {
        const Ticks gap = bytes[kBanner.size() + i].start - bytes[kBanner.size() + i - 1].start;
        EXPECT_NEAR(toSeconds(gap), 0.010, 20e-6) << "echo " << i << " one tick after the one before";
    }
}

struct LineCase {
    const char* name;
    std::string typed;
    std::string printed;   // echo, prompts and the command's answer
    bool disHigh = false;  // DIS (and LED2) after the line ran
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineEditing : public ConsoleTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineEditing, EchoesAndRunsTheLine) {
    const LineCase& c = GetParam();
    start();
    EXPECT_EQ(type(c.typed), c.printed);
    EXPECT_EQ(level(kDis), c.disHigh);
    EXPECT_EQ(level(kLed2), c.disHigh);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, LineEditing,
    ::testing::Values(LineCase{"CommandWithArgument", "dis 1\r", "dis 1\r\n>", true},
                      LineCase{"LineFeedEndsALineToo", "d\n", "d\r\n>", true},
                      LineCase{"CarriageReturnThenLineFeedRunsAnEmptySecondLine", "d\r\n", "d\r\n>\r\n>", true},
                      LineCase{"EmptyLine", "\r", "\r\n>"}, LineCase{"SpacesOnly", "   \r", "   \r\n>"},
                      LineCase{"LeadingSpaceLeavesTheCommandWordEmpty", " dis 1\r", " dis 1\r\n>"},
                      LineCase{"TwoSpacesGiveAnEmptyArgument", "dis  1\r", "dis  1\r\n>>unknown argument \r\n>"},
                      LineCase{"SecondArgumentIsNotPassedOn", "dis 1 0\r", "dis 1 0\r\n>", true},
                      LineCase{"WordsAfterTheSecondArgumentAreIgnored", "dis 1 0 0\r", "dis 1 0 0\r\n>", true},
                      LineCase{"CommandWordsAreCaseSensitive", "DIS 1\r", "DIS 1\r\n>unknown command\r\n>"},
                      LineCase{"OnlySpaceSeparatesTokens", "dis\t1\r", "dis\t1\r\n>unknown command\r\n>"},
                      LineCase{"BackspaceOnEmptyLineStillErases", "\b\b\r", "\b \b\b \b\r\n>"},
                      LineCase{"BackspaceRemovesTheLastCharacter", "dis 2\b1\r", "dis 2\b \b1\r\n>", true},
                      LineCase{"DeleteIsStoredAndEchoedLikeALetter", "dis 1\x7f\r",
                               "dis 1\x7f\r\n>>unknown argument \r\n>"},
                      LineCase{"AtMost19CharactersAreKeptAndEchoed", "abcdefghijklmnopqrstuvwxy\r",
                               "abcdefghijklmnopqrs\r\n>unknown command\r\n>"}));

// A full line drops characters without echo; a backspace makes room again.
// The frequency shows which characters the line kept: "p 7 " and 15 digits
// fill the line.
TEST_F(LineEditor, FullLineDropsCharactersUntilABackspace) {
    start();
    const std::string full = "p 7 000000000000200";
    ASSERT_EQ(full.size(), 19u);

    EXPECT_EQ(type(full + "9\r"), full + "\r\n>");
    board().runFor(millis(20));
    PwmMeasurement pwm = measurePwm(board().pads(), kPwmOut, board().now() - millis(20), board().now());
    EXPECT_NEAR(pwm.frequencyHz, 200.0, 0.5);
    EXPECT_NEAR(pwm.dutyPercent, 7.0, 0.1);

    EXPECT_EQ(type(full + "9\b5\r"), full + "\b \b5\r\n>");
    board().runFor(millis(20));
    pwm = measurePwm(board().pads(), kPwmOut, board().now() - millis(20), board().now());
    EXPECT_NEAR(pwm.frequencyHz, 205.0, 0.5);
}

TEST_F(LineEditor, EachLineStartsEmptyAfterTheOneBefore) {
    start();
    EXPECT_EQ(command("dis 2"), ">unknown argument \r\n>");
    EXPECT_EQ(command("d"), "");
    EXPECT_TRUE(level(kDis));
}

}  // namespace
}  // namespace tavrel
