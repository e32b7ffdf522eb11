// The initialisation sequence and the program entry on the shipped image:
// every driver brought up once in its order, the state they leave, the
// failing second run, and main's two ways to end its start.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "board/board_description.h"
#include "drivers/drivers_fixture.h"

namespace tavrel {
namespace {

constexpr std::uint32_t kPort1Omr = portRegister(1, port::OMR);
constexpr std::uint32_t kPort2Omr = portRegister(2, port::OMR);

// The first write of each step that no other step makes: the four outputs'
// low levels, the two channels' enable handshakes, the slice's timer control.
const std::vector<Milestone> kDriverSteps = {
    {"DIS low", kPort2Omr, 1u << (16 + 11)},
    {"DIR low", kPort2Omr, 1u << (16 + 0)},
    {"LED1 low", kPort1Omr, 1u << (16 + 0)},
    {"LED2 low", kPort1Omr, 1u << (16 + 1)},
    {"console channel enabled", kConsoleChannel + usic::KSCFG, 3},
    {"SPI channel enabled", kSpiChannel + usic::KSCFG, 3},
    {"PWM slice in compare mode", kSliceTc, 0},
};

class VelkInit : public DriversTest {};

TEST_F(VelkInit, FirstCallBringsEveryDriverUpOnceInOrder) {
    stopAtMain(kImage);
    EXPECT_EQ(byteOf("CLOCK_QIR1_0", 0), 0) << "clock app not yet initialised";
    std::uint32_t status = 1;
    const std::vector<BusAccess> trace = traced([&] { status = call("VELK_Init"); });
    EXPECT_EQ(status, kSuccess);
    EXPECT_EQ(byteOf("CLOCK_QIR1_0", 0), 1) << "clock app initialised";
    EXPECT_TRUE(eachOnceInOrder(trace, kDriverSteps));
}

struct RegisterImage {
    std::string name;
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t mask;
};

void PrintTo(const RegisterImage& r, std::ostream* os) { *os << r.name; }

// The two channels' images and the PWM slice's: edge aligned compare mode,
// prescaler 0, 1 kHz, compare beyond the period.
std::vector<RegisterImage> registerImages() {
    std::vector<RegisterImage> images = {
        {"PwmTc", kSliceTc, 0, kAllBits},
        {"PwmPrescaler", kSlicePsc, 0, kAllBits},
        {"PwmPeriodMatch", kSlicePrs, 63999, kAllBits},
        {"PwmCompare", kSliceCrs, 64000, kAllBits},
    };
    for (const auto& [prefix, channel, image] : {std::tuple{"Console", kConsoleChannel, std::span(kConsoleImage)},
                                                 std::tuple{"Spi", kSpiChannel, std::span(kSpiImage)}})
        for (const ChannelRegister& r : image)
            images.push_back({prefix + std::string(r.name), channel + r.offset, r.value, r.mask});
    return images;
}

class VelkRegisterImage : public DriversTest, public ::testing::WithParamInterface<RegisterImage> {};

TEST_P(VelkRegisterImage, AfterStart) {
    const RegisterImage& r = GetParam();
    bootImage();
    EXPECT_EQ(peek(r.address) & r.mask, r.value) << std::hex << "0x" << r.address;
}

INSTANTIATE_TEST_SUITE_P(Registers, VelkRegisterImage, ::testing::ValuesIn(registerImages()),
                         [](const auto& info) { return std::string(info.param.name); });

struct PinImage {
    PinName pin;
    std::uint8_t mode;  // IOCR byte
};

TEST_F(VelkInit, LeavesEveryPinAndRecordInItsStartState) {
    bootImage();
    const PinImage pins[] = {
        {kDis, 0x80},       {kDir, 0x80},        {kLed1, 0x80},    {kLed2, 0x80},
        {kConsoleTx, 0xB0}, {kConsoleRx, 0x00},  {kSpiMiso, 0x00}, {kSpiMosi, 0xB8},
        {kSpiSclk, 0xB8},   {kSpiSelect0, 0xB8}, {kPwmOut, 0x90},
    };
    for (const PinImage& p : pins) EXPECT_EQ(pinMode(p.pin), p.mode) << toString(p.pin);
    for (PinName output : {kDis, kDir, kLed1, kLed2}) EXPECT_FALSE(pinLevel(output)) << toString(output);

    // Duty cycle 0: the PWM output stays at its passive level.
    const Ticks from = board().now();
    board().runFor(millis(5));
    const PwmMeasurement pwm = measurePwm(board().pads(), kPwmOut, from, board().now());
    EXPECT_TRUE(pwm.constantLevel);
    EXPECT_FALSE(pwm.level);

    EXPECT_EQ(byteOf("PWM", kPwmState), kPwmRunning);
    EXPECT_EQ(byteOf("GLOBAL_CCU4_0", 13), 1) << "module initialised";
    EXPECT_EQ(byteOf("CLOCK_QIR1_0", 0), 1) << "clock app initialised";
}

TEST_F(VelkInit, SecondCallFailsInThePwmStepAndLeavesThePwmRunning) {
    bootImage();
    ASSERT_EQ(call("PWM_SetDutyCycle", {address("PWM"), 5000}), kSuccess);
    const std::vector<std::uint8_t> pwmBefore = record("PWM", kPwmSize);

    std::uint32_t status = 0;
    const std::vector<BusAccess> trace = traced([&] { status = call("VELK_Init"); });
    EXPECT_EQ(status, kFailure);
    const std::vector<Milestone> rerun(kDriverSteps.begin(), kDriverSteps.end() - 1);
    EXPECT_TRUE(eachOnceInOrder(trace, rerun)) << "the first seven steps run again";
    const std::vector<BusAccess> timer = accessesWithin(trace, kCcu40, kCcu40Size);
    EXPECT_TRUE(timer.empty()) << describe(timer);
    EXPECT_EQ(record("PWM", kPwmSize), pwmBefore);

    const Ticks from = board().now() + millis(1);
    board().runFor(millis(6));
    const PwmMeasurement pwm = measurePwm(board().pads(), kPwmOut, from, board().now());
    EXPECT_NEAR(pwm.frequencyHz, 1000.0, 0.01);
    EXPECT_NEAR(pwm.dutyPercent, 50.0, 0.01);
}

TEST_F(VelkInit, MainStartsTheShellOnceTheDriversAreUp) {
    load(kImage);
    ASSERT_EQ(board().runToSymbol("shell_init").reason, StopReason::Address);
    EXPECT_EQ(byteOf("PWM", kPwmState), kPwmRunning) << "VELK_Init ran to its last step first";
}

// A PWM that already runs makes the last step, and so the start, fail.
TEST_F(VelkInit, MainStaysSilentWhenTheStartFails) {
    stopAtMain(kImage);
    board().write8(address("PWM") + kPwmState, kPwmRunning);

    EXPECT_EQ(board().runToSymbol("shell_init", millis(100)).reason, StopReason::Deadline);
    EXPECT_EQ(peek(kSysTickCtrl) & scs::CSR_ENABLE, 0u) << "no tick";
    EXPECT_EQ(pinMode(kConsoleTx), 0xB0) << "the console is up";
    EXPECT_TRUE(board().pads().edges(kConsoleTx, 0, board().now()).empty()) << "nothing was sent";
}

}  // namespace
}  // namespace tavrel
