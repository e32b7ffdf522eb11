// The CCU40 model driven from the host with the PWM driver's register
// images: slice 2's output on P2.10, its shadow transfers, its timer value,
// and what the model refuses.
#include <gtest/gtest.h>

#include "board/board_description.h"
#include "models/ccu4.h"
#include "models/model_fixture.h"

namespace tavrel::models {
namespace {

constexpr Ticks kCount = 256;  // one timer count at PCLK 64 MHz, prescaler 0
constexpr std::uint32_t kSlice2Transfer = 0x100, kSlice2PrescalerTransfer = 0x400;

class Ccu4ModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        write(kPort2 + port::OMR, 1u << 26);  // P2.10 latch low
        setPinMode(kPwmOut, 0x90);
        write(kCcu40 + ccu4::GIDLC, 0x100);  // prescaler run
    }
    Ccu4& ccu4() { return board().get<Ccu4>(); }
    // The PWM driver's slice set-up, then clock and start.
    Ticks startPwm(std::uint32_t period, std::uint32_t compare, std::uint32_t prescaler = 0) {
        write(kCc42 + ccu4::TC, 0);
        write(kCc42 + ccu4::CMC, 0);
        write(kCc42 + ccu4::PSC, prescaler);
        write(kCc42 + ccu4::PSL, 0);
        write(kCc42 + ccu4::PRS, period);
        write(kCc42 + ccu4::CRS, compare);
        write(kCcu40 + ccu4::GCSS, kSlice2Transfer | kSlice2PrescalerTransfer);
        write(kCcu40 + ccu4::GIDLC, 1u << 2);
        const Ticks start = now();
        write(kCc42 + ccu4::TCSET, 1);
        return start;
    }
    std::vector<Ticks> risingEdges(Ticks from) {
        std::vector<Ticks> result;
        for (const Edge& e : pads().edges(kPwmOut, from, now()))
            if (e.level) result.push_back(e.time);
        return result;
    }
};

TEST_F(Ccu4ModelTest, Period63999Compare32000Is1kHzAt50PercentOnP2_10) {
    const Ticks start = startPwm(63999, 32000);
    runFor(millis(10));
    const PwmMeasurement m = measurePwm(pads(), kPwmOut, start, now());
    EXPECT_DOUBLE_EQ(m.frequencyHz, 1000.0);
    EXPECT_DOUBLE_EQ(m.dutyPercent, 50.0);
    const auto rises = risingEdges(start);
    ASSERT_FALSE(rises.empty());
    EXPECT_EQ(rises.front(), start + 32000 * kCount) << "active from the compare match";

    const Ccu4::SliceState s = ccu4().slice(2);
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.period, 63999);
    EXPECT_EQ(s.compare, 32000);
    EXPECT_EQ(s.prescaler, 0u);
    EXPECT_DOUBLE_EQ(s.frequencyHz, 1000.0);
    EXPECT_DOUBLE_EQ(s.dutyPercent, 50.0);
}

TEST_F(Ccu4ModelTest, CompareAndPassiveLevelDecideTheActiveShare) {
    struct Case {
        std::uint32_t compare;
        std::uint32_t passiveLevel;
        bool constant;
        double dutyPercent;  // of the high level on the pin
    };
    const Case cases[] = {
        {64000, 0, true, 0.0},                             // above the period value: never active
        {0, 0, true, 100.0},                               // compare 0: always active
        {16000, 0, false, 75.0}, {16000, 1, false, 25.0},  // passive high: the active level is low
        {64000, 1, true, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "compare " << c.compare << ", PSL " << c.passiveLevel);
        write(kCc42 + ccu4::TCCLR, 3);  // stop and clear
        Ticks start = startPwm(63999, c.compare);
        write(kCc42 + ccu4::PSL, c.passiveLevel);
        runFor(millis(5));
        start += millis(1);  // past the first period's start-up
        const PwmMeasurement m = measurePwm(pads(), kPwmOut, start, now());
        EXPECT_EQ(m.constantLevel, c.constant);
        EXPECT_DOUBLE_EQ(m.dutyPercent, c.dutyPercent);
    }
}

TEST_F(Ccu4ModelTest, ShadowValuesTakeEffectAtThePeriodEndAfterTheRequest) {
    const Ticks start = startPwm(63999, 32000);
    runFor(micros(250));  // a quarter into the first period
    write(kCc42 + ccu4::CRS, 48000);
    runFor(millis(2));
    EXPECT_EQ(ccu4().slice(2).compare, 32000) << "no request, no transfer";

    const Ticks requested = now();  // 2.25 periods in
    write(kCcu40 + ccu4::GCSS, kSlice2Transfer);
    EXPECT_EQ(read(kCcu40 + ccu4::GCST) & 0x100u, 0x100u) << "pending while the timer runs";
    runFor(millis(3));
    EXPECT_EQ(read(kCcu40 + ccu4::GCST) & 0x100u, 0u);
    const Ticks period = 64000 * kCount;
    auto rises = risingEdges(requested);
    ASSERT_GE(rises.size(), 2u);
    EXPECT_EQ(rises[0], start + 2 * period + 32000 * kCount) << "the running period keeps its compare value";
    EXPECT_EQ(rises[1], start + 3 * period + 48000 * kCount);

    // A new prescaler with the same period halves the frequency from the next period.
    const Ticks second = now();
    write(kCc42 + ccu4::PSC, 1);
    write(kCcu40 + ccu4::GCSS, kSlice2Transfer | kSlice2PrescalerTransfer);
    runFor(millis(10));
    EXPECT_EQ(ccu4().slice(2).prescaler, 1u);
    const PwmMeasurement m = measurePwm(pads(), kPwmOut, second + millis(2), now());
    EXPECT_DOUBLE_EQ(m.frequencyHz, 500.0);
    EXPECT_DOUBLE_EQ(m.dutyPercent, 25.0);
}

// Long stretches of board time are taken whole: after many periods at a
// duty between the ends, at 0 % (compare above the period) and at 100 %
// (compare 0), the timer value, the match flags and the pin are what every
// single period would have left.
TEST_F(Ccu4ModelTest, ManyPeriodsLeaveTheTimerFlagsAndPinAsEachPeriodWould) {
    constexpr std::uint32_t kInts = 0xA0, kSwr = 0xB0, kPeriod = 63999;
    const struct {
        std::uint32_t compare;
        bool compareFlag;
    } cases[] = {{32000, true}, {64000, false}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compare);
        write(kCc42 + ccu4::TCCLR, 3);  // stop and clear from the case before
        const Ticks start = startPwm(kPeriod, c.compare);
        runFor(millis(2500) + 12345 * kCount);
        const Ticks elapsed = now() - start;
        const std::uint32_t count = static_cast<std::uint32_t>(elapsed / kCount % (kPeriod + 1));
        EXPECT_EQ(read(kCc42 + ccu4::TIMER), count);
        const bool active = c.compare <= kPeriod && count >= c.compare;
        EXPECT_EQ(pads().level(kPwmOut, now()), active);
        write(kCc42 + kSwr, 0x0F0F);
        runFor(millis(3));
        EXPECT_EQ(read(kCc42 + kInts), 1u | (c.compareFlag ? 4u : 0u));
    }
}

TEST_F(Ccu4ModelTest, TimerValueFollowsVirtualTimeAndHoldsWhileStopped) {
    const Ticks start = startPwm(999, 500);
    runFor(start + 1234 * kCount - now());  // 617 MCLK cycles: the run ends right there
    EXPECT_EQ(read(kCc42 + ccu4::TIMER), 234u) << "1234 counts: one wrap at 1000";
    write(kCc42 + ccu4::TCCLR, 1);  // stop
    EXPECT_EQ(read(kCc42 + ccu4::TCST) & 1u, 0u);
    runFor(millis(1));
    EXPECT_EQ(read(kCc42 + ccu4::TIMER), 234u);
    write(kCc42 + ccu4::TCSET, 1);
    runFor(10 * kCount);
    EXPECT_EQ(read(kCc42 + ccu4::TIMER), 244u);
}

TEST_F(Ccu4ModelTest, TimerCountsOnlyWithSliceClockAndPrescalerRunning) {
    write(kCcu40 + ccu4::GIDLS, 1u << 2);  // slice 2 idle
    startPwm(999, 500);
    write(kCcu40 + ccu4::GIDLS, 1u << 2);  // startPwm enabled the clock: take it away again
    runFor(millis(1));
    EXPECT_EQ(read(kCc42 + ccu4::TCST) & 1u, 1u) << "started";
    EXPECT_EQ(read(kCc42 + ccu4::TIMER), 0u) << "but not clocked";
    EXPECT_FALSE(ccu4().slice(2).running);
    write(kCcu40 + ccu4::GIDLC, 1u << 2);
    runFor(100 * kCount);
    EXPECT_EQ(read(kCc42 + ccu4::TIMER), 100u);
    write(kCcu40 + ccu4::GIDLS, 0x100);  // stop the module prescaler
    runFor(100 * kCount);
    EXPECT_EQ(read(kCc42 + ccu4::TIMER), 100u);
    EXPECT_EQ(read(kCcu40 + ccu4::GSTAT) & 0x100u, 0u);
}

TEST_F(Ccu4ModelTest, OutputReachesP2_10OnlyOnAlternate2) {
    setPinMode(kPwmOut, 0x80);
    const Ticks start = startPwm(63999, 32000);
    runFor(millis(3));
    EXPECT_TRUE(measurePwm(pads(), kPwmOut, start, now()).constantLevel);
    EXPECT_FALSE(pads().signal(Signal::Ccu40Out2).edges(start, now()).empty());
}

TEST_F(Ccu4ModelTest, UnmodelledModesAndGatedAccessesAreReported) {
    write(kCc42 + ccu4::TC, 1);  // centre aligned
    expectLoud("CC42 started with TC bits 0x00000001");
    write(kCc42 + ccu4::TCSET, 1);
    write(kCc42 + ccu4::TC, 0);
    write(kCc42 + ccu4::CMC, 0x100000);
    expectLoud("concatenated");
    write(kCc42 + ccu4::TCSET, 1);

    write(kPasswd, 0xC0);
    write(kCgatset0, scu::GATE_CCU40);
    write(kPasswd, 0xC3);
    expectLoud("clock is gated");
    write(kCc42 + ccu4::CRS, 1);
}

}  // namespace
}  // namespace tavrel::models
