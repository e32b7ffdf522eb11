// The bridge chip model on its own: the SPI command protocol driven through
// its SpiDevice side, its inputs driven from outside the pins (no firmware
// runs, so every pin is an input showing what is driven onto it).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/bridge_chip.h"
#include "board/tavrel_board.h"
#include "models/pads.h"

namespace tavrel {
namespace {

constexpr std::uint8_t kReadDiagnosis = 0x00;
constexpr std::uint8_t kClearDiagnosis = 0x80;
constexpr std::uint8_t kReadRevision = 0x20;
constexpr std::uint8_t kReadControl = 0x60;
constexpr std::uint8_t kWriteControl = 0xE0;

class BridgeChipModel : public ::testing::Test {
protected:
    void SetUp() override { drive(kDis, false); }  // enabled unless a test says otherwise

    // One command in a frame of its own, as the firmware sends them;
    // returns the chip's answer in that frame.
    std::uint8_t send(std::uint8_t command) {
        chip.frame(t, true);
        const auto answer = chip.exchange(t + micros(20), command, 8);
        chip.frame(t + micros(100), false);
        t += micros(200);
        return static_cast<std::uint8_t>(answer);
    }
    // A register read as the firmware makes it: the command twice.
    std::uint8_t read(std::uint8_t command) {
        send(command);
        return send(command);
    }
    void drive(PinName pin, bool level) { board->pads().external(pin).set(t, level); }
    // A square wave on the PWM input from now on for `duration`.
    void drivePwm(double hz, double dutyPercent, Ticks duration) {
        const auto period = static_cast<Ticks>(double(kTicksPerSecond) / hz);
        const auto high = static_cast<Ticks>(double(period) * dutyPercent / 100);
        Waveform& pwm = board->pads().external(kPwmOut);
        for (Ticks start = t; start + period <= t + duration; start += period) {
            pwm.set(start, true);
            pwm.set(start + high, false);
        }
        t += duration;
    }

    std::unique_ptr<Board> board = makeTavrelBoard();
    BridgeChip& chip = board->get<BridgeChip>();
    Ticks t = micros(10);
};

TEST_F(BridgeChipModel, ReadSentTwiceReturnsTheRegisterInTheSecondFrame) {
    chip.setRevision(0x42);
    send(kWriteControl | 0x13);  // SIN clear: the pins still rule
    const struct {
        std::uint8_t command;
        std::uint8_t value;
    } cases[] = {
        {kReadDiagnosis, 0xDF}, {kReadRevision, 0x42},
        {kReadControl, 0x13},   {0x2A, 0x42},  // the low five bits of a read do not matter: "spi 2A" reads the revision
        {0x1F, 0xDF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(c.command));
        EXPECT_EQ(read(c.command), c.value);
    }
}

TEST_F(BridgeChipModel, EachFrameAnswersTheCommandOfTheFrameBefore) {
    // The first frame after power-up answers the diagnosis register; a
    // write answers the control register as written; something that is not
    // a command (0x40) is followed by the diagnosis register again.
    const std::uint8_t commands[] = {kReadRevision,  kReadControl, kWriteControl | 0x15,
                                     kReadDiagnosis, 0x40,         kReadRevision};
    std::vector<int> answers;
    for (std::uint8_t c : commands) answers.push_back(send(c));
    EXPECT_EQ(answers, (std::vector<int>{0xDF, BridgeChip::kDefaultRevision, 0x00, 0x15, 0xDF, 0xDF}));
}

TEST_F(BridgeChipModel, ControlWriteKeepsFiveBitsAndReadsBackWithTopBitsZero) {
    send(0xFF);
    EXPECT_EQ(chip.control(), 0x1F);
    EXPECT_EQ(read(kReadControl), 0x1F);
    send(kWriteControl | 0x03);
    EXPECT_EQ(read(kReadControl), 0x03);
}

TEST_F(BridgeChipModel, DiagnosisBit7FollowsDisLive) {
    drive(kDis, true);
    EXPECT_EQ(read(kReadDiagnosis), 0x5F);
    drive(kDis, false);
    EXPECT_EQ(read(kReadDiagnosis), 0xDF);  // not latched: no clear needed
    EXPECT_EQ(chip.diagnosis(t), 0xDF);
}

TEST_F(BridgeChipModel, FailuresStayLatchedUntilClearedOnceGone) {
    const struct {
        const char* name;
        void (*set)(BridgeChip&, bool present);
        std::uint8_t reported;
    } failures[] = {
        {"over-temperature", [](BridgeChip& c, bool on) { c.setOverTemperature(on); }, 0x9F},
        {"current limitation", [](BridgeChip& c, bool on) { c.setCurrentLimit(on); }, 0xCF},
        {"under-voltage", [](BridgeChip& c, bool on) { c.setFailureCode(on ? 3 : BridgeChip::kNoFailureCode); }, 0xD3},
        {"short to ground 1", [](BridgeChip& c, bool on) { c.setFailureCode(on ? 14 : BridgeChip::kNoFailureCode); },
         0xDE},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        f.set(chip, true);
        EXPECT_EQ(read(kReadDiagnosis), f.reported);
        send(kClearDiagnosis);  // still present: stays
        EXPECT_EQ(read(kReadDiagnosis), f.reported);
        f.set(chip, false);
        EXPECT_EQ(read(kReadDiagnosis), f.reported);  // gone, but latched
        send(kClearDiagnosis);
        EXPECT_EQ(send(kReadDiagnosis), 0xDF);  // the clear's own answer: the register after clearing
        EXPECT_EQ(read(kReadDiagnosis), 0xDF);
    }
}

TEST_F(BridgeChipModel, FailuresCombineInOneValue) {
    drive(kDis, true);
    chip.setOverTemperature(true);
    chip.setCurrentLimit(true);
    chip.setFailureCode(0);
    EXPECT_EQ(read(kReadDiagnosis), 0x00);
}

TEST_F(BridgeChipModel, InjectedDiagnosisValueSetsItsConditionsWithTheSameLatching) {
    const struct {
        std::uint8_t injected;
        std::uint8_t reported;  // enabled: bit 7 set whatever was injected, bit 5 never
    } cases[] = {
        {0x5E, 0xDE},  // SCG1
        {0x9F, 0x9F},  // over-temperature
        {0xEF, 0xCF},  // current limitation; bit 5 is not a condition
        {0x00, 0x80},  // everything at once, code 0
        {0xDF, 0xDF},  // nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "injected 0x" << std::hex << unsigned(c.injected));
        chip.injectDiagnosis(c.injected);
        EXPECT_EQ(read(kReadDiagnosis), c.reported);
        send(kClearDiagnosis);  // still present
        EXPECT_EQ(read(kReadDiagnosis), c.reported);
        chip.clearFaults();
        EXPECT_EQ(read(kReadDiagnosis), c.reported);  // gone, still latched
        send(kClearDiagnosis);
        EXPECT_EQ(read(kReadDiagnosis), 0xDF);
    }
}

TEST_F(BridgeChipModel, InjectedValueReplacesTheConditionsBefore) {
    chip.injectDiagnosis(0x9F);             // over-temperature
    chip.injectDiagnosis(0xD3);             // under-voltage instead
    EXPECT_EQ(read(kReadDiagnosis), 0x93);  // both latched
    send(kClearDiagnosis);
    EXPECT_EQ(read(kReadDiagnosis), 0xD3);  // only what is still there
}

TEST_F(BridgeChipModel, FixedDiagnosisReplacesTheRegisterForTheWholeRun) {
    chip.setFixedDiagnosis(0x5E);
    EXPECT_EQ(read(kReadDiagnosis), 0x5E);
    drive(kDis, true);
    send(kClearDiagnosis);
    EXPECT_EQ(read(kReadDiagnosis), 0x5E);
    chip.reset();
    EXPECT_EQ(send(kReadDiagnosis), 0x5E);  // first frame after power-up
    chip.setFixedDiagnosis(std::nullopt);
    EXPECT_EQ(read(kReadDiagnosis), 0x5F);
}

TEST_F(BridgeChipModel, WordOfOtherLengthIsAnsweredWithZeroAndChangesNothing) {
    send(kReadRevision);
    EXPECT_EQ(chip.exchange(t, 0xE01F, 16), 0);
    EXPECT_EQ(chip.control(), 0);
    EXPECT_EQ(send(kReadDiagnosis), BridgeChip::kDefaultRevision);
}

TEST_F(BridgeChipModel, LogsEveryWordInOrderWithTimeAndFrame) {
    const Ticks first = t + micros(20);
    send(kReadControl);
    send(kWriteControl | 0x01);
    ASSERT_EQ(chip.spiLog().size(), 2u);
    const BridgeChip::SpiWord& a = chip.spiLog()[0];
    const BridgeChip::SpiWord& b = chip.spiLog()[1];
    EXPECT_EQ(a.time, first);
    EXPECT_EQ(b.time, first + micros(200));
    EXPECT_EQ(a.frame, 1u);
    EXPECT_EQ(b.frame, 2u);
    EXPECT_EQ(a.received, kReadControl);
    EXPECT_EQ(a.sent, 0xDF);
    EXPECT_EQ(b.received, kWriteControl | 0x01);
    EXPECT_EQ(b.sent, 0x00);
    EXPECT_EQ(chip.frames(), 2u);
}

TEST_F(BridgeChipModel, KeepsTheLatestWordsWithACountOfAll) {
    const std::size_t total = 3 * BridgeChip::kSpiKept + 7;
    for (std::size_t i = 0; i < total; ++i) send(kReadRevision);
    EXPECT_EQ(chip.spiWordCount(), total);
    EXPECT_GE(chip.spiLog().size(), BridgeChip::kSpiKept);
    EXPECT_LT(chip.spiLog().size(), 2 * BridgeChip::kSpiKept);
    EXPECT_EQ(chip.spiLog().back().frame, total);
    EXPECT_EQ(chip.spiLog().front().frame, total - chip.spiLog().size() + 1);
    chip.reset();
    EXPECT_EQ(chip.spiWordCount(), 0u);
}

TEST_F(BridgeChipModel, PowerOnResetClearsControlLatchesAndLogButKeepsSurroundings) {
    chip.setRevision(0x33);
    send(kWriteControl | 0x1F);
    chip.setCurrentLimit(true);
    chip.setCurrentLimit(false);
    chip.reset();
    EXPECT_EQ(chip.control(), 0);
    EXPECT_TRUE(chip.spiLog().empty());
    EXPECT_EQ(chip.frames(), 0u);
    EXPECT_EQ(send(kReadRevision), 0xDF);
    EXPECT_EQ(send(kReadDiagnosis), 0x33);
}

TEST_F(BridgeChipModel, OutputStageFollowsDisDirAndThePwmInput) {
    drive(kDis, true);
    EXPECT_EQ(chip.outputStage(t).stage, BridgeChip::Stage::Off);
    drive(kDis, false);
    drive(kDir, true);
    drivePwm(1000, 25, millis(30));
    BridgeChip::OutputStage stage = chip.outputStage(t);
    EXPECT_EQ(stage.stage, BridgeChip::Stage::Forward);
    EXPECT_FALSE(stage.spiControl);
    EXPECT_NEAR(stage.pwmFrequencyHz, 1000, 1);
    EXPECT_NEAR(stage.pwmDutyPercent, 25, 0.5);
    drive(kDir, false);
    EXPECT_EQ(chip.outputStage(t).stage, BridgeChip::Stage::Reverse);
}

TEST_F(BridgeChipModel, PwmInputIsMeasuredOnItsLatestPeriods) {
    drivePwm(2000, 50, millis(500));
    drivePwm(2, 7, millis(3000));  // a slow signal needs a long window
    const PwmMeasurement slow = chip.pwmInput(t);
    EXPECT_NEAR(slow.frequencyHz, 2, 0.01);
    EXPECT_NEAR(slow.dutyPercent, 7, 0.1);
    drivePwm(30000, 90, millis(20));  // a fast one only its recent periods
    const PwmMeasurement fast = chip.pwmInput(t);
    EXPECT_NEAR(fast.frequencyHz, 30000, 30);
    EXPECT_NEAR(fast.dutyPercent, 90, 0.5);
}

TEST_F(BridgeChipModel, SpiControlTakesTheStageFromTheControlBits) {
    drive(kDis, true);  // the pins no longer matter
    drive(kDir, true);
    send(kWriteControl | BridgeChip::kSin | BridgeChip::kSen);
    BridgeChip::OutputStage stage = chip.outputStage(t);
    EXPECT_TRUE(stage.spiControl);
    EXPECT_EQ(stage.stage, BridgeChip::Stage::Reverse);
    EXPECT_EQ(stage.pwmDutyPercent, 0);
    EXPECT_EQ(read(kReadDiagnosis), 0xDF);

    send(kWriteControl | BridgeChip::kSin | BridgeChip::kSen | BridgeChip::kSdir | BridgeChip::kSpwm);
    stage = chip.outputStage(t);
    EXPECT_EQ(stage.stage, BridgeChip::Stage::Forward);
    EXPECT_EQ(stage.pwmDutyPercent, 100);

    send(kWriteControl | BridgeChip::kSin);  // SEN 0: disabled
    EXPECT_EQ(chip.outputStage(t).stage, BridgeChip::Stage::Off);
    EXPECT_EQ(read(kReadDiagnosis), 0x5F);
}

}  // namespace
}  // namespace tavrel
