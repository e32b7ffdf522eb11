// Digital outputs: each set is one write to its port's output modification
// register, and no other pin of the board changes.
#include <gtest/gtest.h>

#include <array>

#include "board/board_description.h"
#include "drivers/drivers_fixture.h"

namespace tavrel {
namespace {

struct OutputCase {
    const char* handle;
    PinName pin;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.handle; }

const OutputCase kOutputs[] = {
    {"DIS", kDis},
    {"DIR", kDir},
    {"LED1", kLed1},
    {"LED2", kLed2},
};

// Every pin an output set could disturb: the four outputs, and the console
// and PWM outputs that share PORT2 with DIS and DIR.
constexpr std::array<PinName, 6> kWatched{kDis, kDir, kLed1, kLed2, kConsoleTx, kPwmOut};

class DigitalOutput : public DriversTest, public ::testing::WithParamInterface<OutputCase> {
protected:
    void SetUp() override {
        DriversTest::SetUp();
        stopAtMain(kProbe);
        ASSERT_EQ(call("VELK_Init"), kSuccess);
    }
    std::array<bool, kWatched.size()> levels() {
        std::array<bool, kWatched.size()> result{};
        for (std::size_t i = 0; i < kWatched.size(); ++i) result[i] = pinLevel(kWatched[i]);
        return result;
    }
};

TEST_P(DigitalOutput, SetsOnlyItsOwnPin) {
    const OutputCase& c = GetParam();
    const std::uint32_t omr = portRegister(c.pin.port, port::OMR);
    const std::uint32_t setBit = 1u << c.pin.number;

    struct Step {
        const char* wrapper;
        std::uint32_t omrValue;
        bool level;
    };
    // High twice, then low twice: a repeated set leaves the pin as it is.
    const Step steps[] = {
        {"probe_DIGITAL_IO_SetOutputHigh", setBit, true},
        {"probe_DIGITAL_IO_SetOutputHigh", setBit, true},
        {"probe_DIGITAL_IO_SetOutputLow", setBit << 16, false},
        {"probe_DIGITAL_IO_SetOutputLow", setBit << 16, false},
    };
    for (const Step& step : steps) {
        std::array<bool, kWatched.size()> expected = levels();
        const std::vector<BusAccess> trace = traced([&] { call(step.wrapper, {address(c.handle)}); });
        EXPECT_TRUE(sameAccesses(trace, {{'W', omr, step.omrValue}})) << step.wrapper;

        for (std::size_t i = 0; i < kWatched.size(); ++i)
            if (kWatched[i] == c.pin) expected[i] = step.level;
        const std::array<bool, kWatched.size()> seen = levels();
        for (std::size_t i = 0; i < kWatched.size(); ++i)
            EXPECT_EQ(seen[i], expected[i]) << toString(kWatched[i]) << " after " << step.wrapper;
    }
}

TEST_P(DigitalOutput, InitialisationDrivesItLowAgain) {
    const OutputCase& c = GetParam();
    call("probe_DIGITAL_IO_SetOutputHigh", {address(c.handle)});
    ASSERT_TRUE(pinLevel(c.pin));

    EXPECT_EQ(call("DIGITAL_IO_Init", {address(c.handle)}), kSuccess);
    EXPECT_EQ(pinMode(c.pin), 0x80) << "push-pull general-purpose output";
    EXPECT_FALSE(pinLevel(c.pin));
}

INSTANTIATE_TEST_SUITE_P(Outputs, DigitalOutput, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.handle); });

}  // namespace
}  // namespace tavrel
