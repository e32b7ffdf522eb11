// The bridge chip and the terminal with the shipped firmware image: what the
// chip sees on its SPI and pins while the console is used, and how the
// terminal's pacing meets the firmware's one character per tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/bridge_chip.h"
#include "board/terminal.h"
#include "models/usic.h"
#include "support/board_fixture.h"

namespace tavrel {
namespace {

const std::string kBanner =
    "\r\n\r\nTavrel command line interface, Rev. 1.2, 2016-06-22\r\n"
    "To display the list of available commands please enter '?' or 'help'\r\n\r\n>";
constexpr unsigned kConsoleChannel = 0;

class DevicesOnImage : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tavrel-image.elf");
        ASSERT_TRUE(terminal().runUntilReceived(kBanner, millis(200)));
    }
    Terminal& terminal() { return board().get<Terminal>(); }
    BridgeChip& bridge() { return board().get<BridgeChip>(); }
    std::string command(const std::string& line) { return terminal().transact(line + "\r"); }
};

TEST_F(DevicesOnImage, BannerArrivesWholeOnThe115200Grid) {
    EXPECT_EQ(terminal().received(), kBanner);
    EXPECT_TRUE(terminal().errors().empty())
        << toString(terminal().errors()[0].kind) << ": " << terminal().errors()[0].detail;
}

TEST_F(DevicesOnImage, TypistHandsOverOneCharacterPerTick) {
    const std::size_t before = terminal().receivedBytes().size();
    EXPECT_EQ(command("dis 1"), "dis 1\r\n>");
    EXPECT_EQ(terminal().bytesTaken(), 6u);
    EXPECT_EQ(board().get<Usic>().rxOverruns(kConsoleChannel), 0u);
    // Each echo comes one tick after the one before: the next character
    // was already waiting when the tick came.
    const auto& bytes = terminal().receivedBytes();
    for (std::size_t i = before + 1; i < before + 5; ++i) {
        SCOPED_TRACE(i);
        const Ticks gap = bytes[i].start - bytes[i - 1].start;
        EXPECT_GT(gap, millis(10) - micros(20));
        EXPECT_LT(gap, millis(10) + micros(20));
    }
}

TEST_F(DevicesOnImage, FullRateTypingLosesWhatTheReceiveFifoCannotHold) {
    terminal().setPacing(Terminal::Pacing::FullRate);
    terminal().type(std::string(20, 'z'));
    ASSERT_TRUE(terminal().runUntilIdle(millis(50), millis(1000)));
    const std::string echoed = terminal().received().substr(kBanner.size());
    EXPECT_EQ(echoed, std::string(echoed.size(), 'z'));
    EXPECT_GE(echoed.size(), 8u);  // the 8-word FIFO, plus one if a tick came during the burst
    EXPECT_LE(echoed.size(), 9u);
    EXPECT_EQ(board().get<Usic>().rxOverruns(kConsoleChannel), 20u - echoed.size());
}

TEST_F(DevicesOnImage, EachCommandByteTravelsInAFrameOfItsOwn) {
    EXPECT_EQ(command("dia"), "dia\r\n>0xDF (no failure)\r\n>");
    EXPECT_EQ(command("res"), "res\r\n>");
    const auto& log = bridge().spiLog();
    ASSERT_EQ(log.size(), 3u);
    const unsigned expected[][2] = {{0x00, 0xDF}, {0x00, 0xDF}, {0x80, 0xDF}};
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].received, expected[i][0]);
        EXPECT_EQ(log[i].sent, expected[i][1]);
        EXPECT_EQ(log[i].bits, 8u);
        EXPECT_EQ(log[i].frame, i + 1);
    }
    EXPECT_EQ(bridge().frames(), 3u);
}

TEST_F(DevicesOnImage, InjectedFailuresReachTheConsoleUntilClearedOnceGone) {
    bridge().setOverTemperature(true);
    bridge().setFailureCode(12);
    EXPECT_EQ(command("dia"), "dia\r\n>0x9C (OT, OL, \b\b)\r\n>");
    bridge().setOverTemperature(false);
    bridge().setFailureCode(BridgeChip::kNoFailureCode);
    EXPECT_EQ(command("dia"), "dia\r\n>0x9C (OT, OL, \b\b)\r\n>");
    command("res");
    EXPECT_EQ(command("dia"), "dia\r\n>0xDF (no failure)\r\n>");
}

TEST_F(DevicesOnImage, OutputStageFollowsThePinAndPwmCommands) {
    using Stage = BridgeChip::Stage;
    auto stage = [&] { return bridge().outputStage(board().now()); };
    // After start-up DIS and DIR are low and the PWM runs with duty 0.
    EXPECT_EQ(stage().stage, Stage::Reverse);
    EXPECT_EQ(stage().pwmDutyPercent, 0);

    command("f");
    command("pwm 30 2000");
    EXPECT_EQ(stage().stage, Stage::Forward);
    EXPECT_NEAR(stage().pwmFrequencyHz, 2000, 1);
    EXPECT_NEAR(stage().pwmDutyPercent, 30, 0.2);
    command("r");
    EXPECT_EQ(stage().stage, Stage::Reverse);
    command("d");
    EXPECT_EQ(stage().stage, Stage::Off);

    // Under SPI control the pins no longer matter.
    for (const char* line : {"sin 1", "sen 1", "sdir 1", "spwm 1"}) command(line);
    EXPECT_EQ(command("ctrl"), "ctrl\r\n>0xF (SIN, SEN, SDIR, SPWM, \b\b)\r\n>");
    EXPECT_TRUE(stage().spiControl);
    EXPECT_EQ(stage().stage, Stage::Forward);
    EXPECT_EQ(stage().pwmDutyPercent, 100);
}

}  // namespace
}  // namespace tavrel
