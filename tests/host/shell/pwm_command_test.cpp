// "pwm" and "p" at the console, with the PWM measured on P2.10: how the two
// decimal arguments are parsed and which of them are applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "shell/console_fixture.h"

namespace tavrel {
namespace {

struct PwmCase {
    const char* name;
    std::vector<std::string> lines;  // run in order; none prints anything
    double dutyPercent;              // 0 and 100 are constant levels
    double frequencyHz;              // checked when the output switches
};

void PrintTo(const PwmCase& c, std::ostream* os) { *os << c.name; }

class PwmCommand : public ConsoleTest, public ::testing::WithParamInterface<PwmCase> {};

TEST_P(PwmCommand, SetsDutyCycleAndFrequencyInRange) {
    const PwmCase& c = GetParam();
    start();
    for (const std::string& line : c.lines) EXPECT_EQ(command(line), "") << line;

    // One period of the new frequency to settle, then four to measure.
    const Ticks period = static_cast<Ticks>(double(kTicksPerSecond) / c.frequencyHz);
    board().runFor(period);
    const Ticks window = std::max(millis(20), 4 * period);
    board().runFor(window);
    const PwmMeasurement pwm = measurePwm(board().pads(), kPwmOut, board().now() - window, board().now());

    if (c.dutyPercent == 0 || c.dutyPercent == 100) {
        EXPECT_TRUE(pwm.constantLevel);
        EXPECT_EQ(pwm.level, c.dutyPercent == 100);
    } else {
        EXPECT_FALSE(pwm.constantLevel);
        EXPECT_NEAR(pwm.dutyPercent, c.dutyPercent, 0.1);
        EXPECT_NEAR(pwm.frequencyHz, c.frequencyHz, c.frequencyHz * 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shell, PwmCommand,
    ::testing::Values(PwmCase{"StartsAtOneKilohertz", {"p 50"}, 50, 1000},
                      PwmCase{"DutyCycleAndFrequency", {"pwm 20 2000", "pwm 50 1000"}, 50, 1000},
                      PwmCase{"PLeavesTheFrequency", {"pwm 20 2000", "p 50"}, 50, 2000},
                      PwmCase{"AloneSetsZeroDuty", {"pwm 50 2000", "pwm"}, 0, 2000},
                      PwmCase{"UpperLimits", {"pwm 100 30000"}, 100, 30000},
                      PwmCase{"FrequencyLimitIsInclusive", {"pwm 100 30000", "p 50"}, 50, 30000},
                      PwmCase{"DutyAbove100Ignored", {"pwm 20 2000", "pwm 101 500"}, 20, 500},
                      PwmCase{"NegativeDutyIgnored", {"pwm 20 2000", "pwm -1 500"}, 20, 500},
                      PwmCase{"FrequencyAbove30000Ignored", {"pwm 20 2000", "pwm 50 30001"}, 50, 2000},
                      PwmCase{"SaturatedFrequencyIgnored", {"pwm 20 2000", "pwm 50 99999999999"}, 50, 2000},
                      PwmCase{"ZeroFrequencyRefusedByTheDriver", {"pwm 20 2000", "pwm 50 0"}, 50, 2000},
                      PwmCase{"DigitsUpToTheFirstOther", {"pwm 7x 2k"}, 7, 2},
                      PwmCase{"ExtraWordIgnored", {"pwm 20 2000", "pwm 50 1000 extra"}, 50, 1000}));

}  // namespace
}  // namespace tavrel
