// PWM driver and timer module on the shipped image: duty cycle and
// frequency changes as register writes and as the signal on P2.10, the
// refusals that change nothing, and the start states.
#include <gtest/gtest.h>

#include "board/board_description.h"
#include "drivers/drivers_fixture.h"
#include "models/ccu4.h"
#include "models/scu.h"

namespace tavrel {
namespace {

constexpr std::uint32_t kShadowTransferSlice2 = 0x500;  // period, compare and prescaler of slice 2
// Lies above 10000, the highest duty the driver accepts, so it cannot clash with a real case.
constexpr std::uint32_t kNoDuty = 0xFFFFFFFFu;          // no duty cycle set beforehand

// What P2.10 must show: a frequency and duty, or a constant level.
struct Signal {
    double frequencyHz;  // 0: a constant level
    double dutyPercent;  // with a frequency; otherwise 100 means high, 0 low
    Ticks settle;        // time to run before measuring
    Ticks window;
};

class PwmTest : public DriversTest {
protected:
    std::uint32_t pwm() { return address("PWM"); }

    // Accesses to the timer module and to the clock control that gates it;
    // on the running image the system tick polls the console meanwhile.
    static std::vector<BusAccess> timerAccesses(const std::vector<BusAccess>& trace) {
        // Clock control accesses come first and those of the timer module are appended, whatever
        // their order on the bus, so the result says nothing about the order between the two
        // blocks.
        std::vector<BusAccess> result = accessesWithin(trace, kScu, 0x400);
        const std::vector<BusAccess> module = accessesWithin(trace, kCcu40, kCcu40Size);
        result.insert(result.end(), module.begin(), module.end());
        return result;
    }

    // Advances simulated time by settle plus window. The window has to span whole periods: 5 ms
    // holds five at 1 kHz, 2500 ms two and a half at 1 Hz.
    void expectSignal(const Signal& s) {
        board().runFor(s.settle);
        const Ticks from = board().now();
        board().runFor(s.window);
        const PwmMeasurement seen = measurePwm(board().pads(), kPwmOut, from, board().now());
        if (s.frequencyHz == 0) {
            EXPECT_TRUE(seen.constantLevel) << seen.frequencyHz << " Hz";
            EXPECT_EQ(seen.level, s.dutyPercent > 0);
        } else {
            EXPECT_NEAR(seen.frequencyHz, s.frequencyHz, s.frequencyHz * 1e-4);
            EXPECT_NEAR(seen.dutyPercent, s.dutyPercent, 0.05);
        }
    }
    // The prescaler, period and compare the running slice took over.
    void expectInEffect(std::uint32_t prescaler, std::uint32_t periodMatch, std::uint32_t compare) {
        // Reads the slice from the timer model, not the registers just written, because new values
        // count only once the slice has taken them over.
        const Ccu4::SliceState slice = board().get<Ccu4>().slice(kPwmSliceNumber);
        EXPECT_TRUE(slice.running);
        EXPECT_EQ(slice.prescaler, prescaler);
        EXPECT_EQ(slice.period, periodMatch);
        EXPECT_EQ(slice.compare, compare);
    }
    // A refused call: the status, no register access, the handle unchanged.
    void expectRefused(const std::string& setter, std::uint32_t argument) {
        const std::vector<std::uint8_t> before = record("PWM", kPwmSize);
        // Starts as success, so only the call itself can produce the failure expected below.
        std::uint32_t status = 0;
        const std::vector<BusAccess> trace = timerAccesses(traced([&] { status = call(setter, {pwm(), argument}); }));
        EXPECT_EQ(status, kFailure);
        EXPECT_TRUE(trace.empty()) << describe(trace);
        EXPECT_EQ(record("PWM", kPwmSize), before);
    }
};

struct DutyCase {
    const char* name;
    std::uint32_t preDuty;
    std::uint32_t duty;
    std::uint32_t compare;
    Signal signal;
};

void PrintTo(const DutyCase& c, std::ostream* os) { *os << c.name; }

// One period at 1 kHz is 64000 counts of the 64 MHz timer clock, and compare is the inactive share
// of it: duty 2500 (25 %) gives 64000 * 7500 / 10000 = 48000. Duty 0 gives 64000, one above the
// period match 63999, so the counter does not reach it. The two constant-level cases start from 50
// %, so the level is a change from a switching signal.
const DutyCase kDutyCases[] = {
    {"Half", kNoDuty, 5000, 32000, {1000.0, 50.0, millis(2), millis(5)}},
    {"Quarter", kNoDuty, 2500, 48000, {1000.0, 25.0, millis(2), millis(5)}},
    {"FullIsAlwaysActive", 5000, 10000, 0, {0, 100, millis(2), millis(5)}},
    {"ZeroIsNeverActive", 5000, 0, 64000, {0, 0, millis(2), millis(5)}},
};

class PwmDutyCycle : public PwmTest, public ::testing::WithParamInterface<DutyCase> {};

TEST_P(PwmDutyCycle, WritesTheInactiveShareAsCompareValue) {
    const DutyCase& c = GetParam();
    bootImage();
    if (c.preDuty != kNoDuty) {
        ASSERT_EQ(call("PWM_SetDutyCycle", {pwm(), c.preDuty}), kSuccess);
    }

    // Starts as failure, so a success must come from the call.
    std::uint32_t status = 1;
    const std::vector<BusAccess> writes = writesOnly(timerAccesses(traced([&] {
        status = call("PWM_SetDutyCycle", {pwm(), c.duty});
    })));
    EXPECT_EQ(status, kSuccess);
    ASSERT_TRUE(sameAccesses(writes, {{'W', kSliceCrs, c.compare}, {'W', kCcu40Gcss}}));
    // GCSS is listed above without a value; only the request bits of slice 2 are required.
    EXPECT_EQ(writes[1].value & kShadowTransferSlice2, kShadowTransferSlice2);

    EXPECT_EQ(wordOf("PWM", kPwmCompareValue), c.compare);
    EXPECT_EQ(wordOf("PWM", kPwmDutyCycle), c.duty);
    EXPECT_EQ(wordOf("PWM", kPwmPeriodValue), 63999u);
    EXPECT_EQ(byteOf("PWM", kPwmState), kPwmRunning);
    // The signal check comes first because it runs the board past the end of the old period, after
    // which the new compare value is in effect.
    expectSignal(c.signal);
    expectInEffect(0, 63999, c.compare);
}

INSTANTIATE_TEST_SUITE_P(Duties, PwmDutyCycle, ::testing::ValuesIn(kDutyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FrequencyCase {
    const char* name;
    std::uint32_t preDuty;
    std::uint32_t frequency;
    std::uint32_t prescaler;
    std::uint32_t periodMatch;
    std::uint32_t compare;
    Signal signal;  // frequency 0 and duty -1: not measured
};

void PrintTo(const FrequencyCase& c, std::ostream* os) { *os << c.name; }

// The duty of -1 marks the case as not measured; a frequency of 0 alone would mean a constant
// level.
constexpr Signal kNotMeasured{0, -1, 0, 0};

// Prescaler n divides 64 MHz by 2^n, and the period must fit 16 bits. 500 Hz needs 128000 counts,
// too many, so prescaler 1 halves them to 64000, match 63999. 1 Hz needs prescaler 10: 62500
// counts, compare 75 % of that, 46875. 30 kHz gives 2133 whole counts; half is cut to 1066,
// leaving 1067 active. At 64 MHz the period is one count, so duty 0 compares at 1 and 50 % at 0.
const FrequencyCase kFrequencyCases[] = {
    {"OneKilohertzHalf", 5000, 1000, 0, 63999, 32000, {1000.0, 50.0, millis(2), millis(5)}},
    {"FiveHundredHertzNeedsPrescaler1", 5000, 500, 1, 63999, 32000, {500.0, 50.0, millis(4), millis(10)}},
    {"OneHertzPrescaler10", 2500, 1, 10, 62499, 46875, {1.0, 25.0, millis(1100), millis(2500)}},
    {"ThirtyKilohertzDutyZero", 0, 30000, 0, 2132, 2133, {0, 0, millis(1), millis(1)}},
    {"ThirtyKilohertzHalf", 5000, 30000, 0, 2132, 1066, {64000000.0 / 2133, 100.0 * 1067 / 2133, millis(1), millis(1)}},
    {"DutyKeptAcrossTheChange", 2500, 20000, 0, 3199, 2400, {20000.0, 25.0, millis(1), millis(1)}},
    {"ModuleFrequencyDutyZero", 0, 64000000, 0, 0, 1, kNotMeasured},
    {"ModuleFrequencyHalf", 5000, 64000000, 0, 0, 0, kNotMeasured},
};

class PwmFrequency : public PwmTest, public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(PwmFrequency, TakesTheSmallestPrescalerAndKeepsTheDutyCycle) {
    const FrequencyCase& c = GetParam();
    bootImage();
    // PWM_SetFreq gets no duty argument, so the duty it has to keep is set first.
    ASSERT_EQ(call("PWM_SetDutyCycle", {pwm(), c.preDuty}), kSuccess);

    std::uint32_t status = 1;
    const std::vector<BusAccess> writes = writesOnly(timerAccesses(traced([&] {
        status = call("PWM_SetFreq", {pwm(), c.frequency});
    })));
    EXPECT_EQ(status, kSuccess);
    ASSERT_TRUE(sameAccesses(writes, {{'W', kSliceFpc},
                                      {'W', kSlicePsc, c.prescaler},
                                      {'W', kSlicePrs, c.periodMatch},
                                      {'W', kSliceCrs, c.compare},
                                      {'W', kCcu40Gcss}}));
    // Bits 8 to 11 of FPC hold the prescaler, which must agree with the value written to PSC.
    EXPECT_EQ((writes[0].value >> 8) & 0xF, c.prescaler) << "FPC prescaler field";
    EXPECT_EQ(writes[4].value & kShadowTransferSlice2, kShadowTransferSlice2);

    EXPECT_EQ(wordOf("PWM", kPwmPeriodValue), c.periodMatch);
    EXPECT_EQ(wordOf("PWM", kPwmCompareValue), c.compare);
    // The handle keeps the requested duty, not the rounded one: 5000 stays even where the output
    // is 1067 of 2133 counts.
    EXPECT_EQ(wordOf("PWM", kPwmDutyCycle), c.preDuty);
    EXPECT_EQ(byteOf("PWM", kPwmState), kPwmRunning);
    if (c.signal.dutyPercent >= 0) {
        expectSignal(c.signal);
    } else {
        board().runFor(millis(2));  // the old 1 ms period ends and the new values are taken over
    }
    expectInEffect(c.prescaler, c.periodMatch, c.compare);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, PwmFrequency, ::testing::ValuesIn(kFrequencyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PwmTest, RefusedSettingsChangeNothing) {
    bootImage();
    ASSERT_EQ(call("PWM_SetDutyCycle", {pwm(), 2500}), kSuccess);
    // The smaller value sits just past the limit: 10000 is accepted in the duty table, as 64000000
    // is in the frequency table.
    expectRefused("PWM_SetDutyCycle", 10001);
    expectRefused("PWM_SetDutyCycle", 0xFFFFFFFFu);
    expectRefused("PWM_SetFreq", 0);
    expectRefused("PWM_SetFreq", 64000001);
    expectSignal({1000.0, 25.0, millis(1), millis(5)});
}

TEST_F(PwmTest, SettersRefuseBeforeInitialisation) {
    stopAtMain(kImage);
    expectRefused("PWM_SetDutyCycle", 5000);
    expectRefused("PWM_SetFreq", 1000);
    EXPECT_EQ(byteOf("PWM", kPwmState), kPwmUninitialized);
}

TEST_F(PwmTest, ModuleBringUpRunsOnlyOnce) {
    bootImage();
    std::uint32_t status = 1;
    // Start-up has already brought the module up, so this further call must succeed without
    // touching a register, reads included.
    const std::vector<BusAccess> trace =
        timerAccesses(traced([&] { status = call("GLOBAL_CCU4_Init", {address("GLOBAL_CCU4_0")}); }));
    EXPECT_EQ(status, kSuccess);
    EXPECT_TRUE(trace.empty()) << describe(trace);
}

// PWM_Start clocks and starts the slice from the initialised and the
// stopped state only.
TEST_F(PwmTest, StartRunsTheSliceOnlyFromInitialisedOrStopped) {
    struct StartCase {
        std::uint8_t state;
        bool starts;
    };
    bootImage();
    for (const StartCase c : {StartCase{kPwmSuccess, true}, StartCase{kPwmStopped, true}, StartCase{kPwmRunning, false},
                              StartCase{kPwmUninitialized, false}}) {
        // Only the state byte is forced; the slice itself still runs from start-up, so the test
        // looks at register writes and not at the signal.
        board().write8(pwm() + kPwmState, c.state);
        const std::vector<BusAccess> writes = writesOnly(timerAccesses(traced([&] { call("PWM_Start", {pwm()}); })));
        if (c.starts) {
            // The slice gets its clock before it is started, hence the fixed order of the two
            // writes.
            ASSERT_TRUE(sameAccesses(writes, {{'W', kCcu40Gidlc}, {'W', kSliceTcset, 1}})) << int(c.state);
            EXPECT_EQ(writes[0].value & 0x4, 0x4u) << "clock of slice 2";
            EXPECT_EQ(byteOf("PWM", kPwmState), kPwmRunning);
        } else {
            EXPECT_TRUE(writes.empty()) << int(c.state) << "\n" << describe(writes);
            EXPECT_EQ(byteOf("PWM", kPwmState), c.state);
        }
    }
}

// A handle of the other timer kind, which the driver does not provide.
TEST_F(PwmTest, OtherTimerKindIsRefused) {
    stopAtMain(kProbe);
    // The board's PWM record, copied to scratch memory, as the CCU8 kind.
    const std::uint32_t handle = scratch(256);
    board().writeBytes(handle, record("PWM", kPwmSize));
    board().write8(handle + kPwmTimerType, kPwmTimerCcu8);
    // Taken after the kind is changed, so the comparison at the end covers only what follows.
    const std::vector<std::uint8_t> before = board().readBytes(handle, kPwmSize);
    // The trace is not filtered here: no access to any address is allowed, not just none to the
    // timer.
    const std::vector<BusAccess> trace = traced([&] {
        EXPECT_EQ(call("PWM_Init", {handle}), kFailure);
        EXPECT_EQ(call("PWM_SetDutyCycle", {handle, 5000}), kFailure);
        EXPECT_EQ(call("PWM_SetFreq", {handle, 1000}), kFailure);
        // The refusal of PWM_Start is read from the state, which must not become running.
        // kPwmSuccess is a state from which it does start the board's own kind of timer.
        board().write8(handle + kPwmState, kPwmSuccess);
        call("PWM_Start", {handle});
        EXPECT_EQ(board().read8(handle + kPwmState), kPwmSuccess);
        // Puts back the state of the copied record so that the final comparison can hold.
        board().write8(handle + kPwmState, kPwmUninitialized);
    });
    EXPECT_TRUE(trace.empty()) << describe(trace);
    EXPECT_EQ(board().readBytes(handle, kPwmSize), before);
}

}  // namespace
}  // namespace tavrel
