// The pads on their own: waveforms, what a pin shows under each mode over
// time, and the PWM measurement the tests and the front end rely on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "board/board_description.h"
#include "models/model_fixture.h"
#include "models/pads.h"

namespace tavrel {
namespace {

TEST(WaveformTest, ChangesAreOrderedAndTheLastOneAtAnInstantWins) {
    Waveform w(true);
    w.set(10, false);
    w.set(20, true);
    w.set(20, false);  // replaces the change at 20, which then changes nothing
    w.set(30, false);  // no change
    EXPECT_EQ(w.changes(), (std::vector<Edge>{{10, false}}));
    EXPECT_TRUE(w.at(9));
    EXPECT_FALSE(w.at(10));
    EXPECT_THROW(w.set(5, true), std::logic_error);
    w.set(40, true);
    EXPECT_EQ(w.edges(10, 40), (std::vector<Edge>{{40, true}})) << "window (from, to]";
}

// A run of changes set in one go ends as the same changes as set() for each
// in turn (a change before the last one moved to it), whether it is appended
// or not, and the revision moves exactly when the waveform changed.
TEST(WaveformTest, ChangesSetInOrderMatchSettingThemOneByOne) {
    struct Case {
        const char* what;
        std::vector<Edge> before;  // set() first
        bool periodic;             // then a periodic stretch from 5
        std::vector<Edge> run;
    };
    const std::vector<Case> cases = {
        {"a frame after the last change", {{10, false}}, false, {{20, true}, {30, false}, {40, false}, {50, true}}},
        {"levels the line already holds", {{10, false}}, false, {{20, false}, {30, false}}},
        {"a first change on an empty line", {}, false, {{5, false}, {6, true}}},
        {"a run starting at the last change", {{10, false}}, false, {{10, true}, {20, false}}},
        {"a run starting before the last change", {{10, false}}, false, {{4, true}, {20, false}}},
        {"changes at one instant", {}, false, {{20, false}, {20, true}, {30, false}}},
        {"a line with a periodic stretch", {}, true, {{40, false}, {60, true}}},
        {"nothing", {{10, false}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t revisionOne = 0, revisionRun = 0;
        Waveform one(true), run(true);
        one.countChangesIn(&revisionOne);
        run.countChangesIn(&revisionRun);
        for (Waveform* w : {&one, &run}) {
            for (const Edge& e : c.before) w->set(e.time, e.level);
            if (c.periodic) w->setPeriodic(5, 5, 10, 4, false);
        }
        const std::uint64_t revisionBefore = revisionRun;
        for (const Edge& e : c.run)
            one.set(one.changes().empty() ? e.time : std::max(e.time, one.changes().back().time), e.level);
        run.setInOrder(c.run);
        EXPECT_EQ(run.changes(), one.changes());
        EXPECT_EQ(run.edges(0, 100), one.edges(0, 100));
        EXPECT_EQ(revisionRun != revisionBefore, revisionOne != revisionBefore);
    }
}

TEST(PadsTest, PinShowsTheSourceItsModeSelectsAtEachInstant) {
    Pads pads;
    pads.wire(tavrelBoard().wiring());
    Waveform& pwm = pads.signal(Signal::Ccu40Out2);
    for (Ticks t = 100; t < 1000; t += 100) pwm.set(t, (t / 100) % 2 == 1);  // high on odd hundreds
    pads.setLatch(kPwmOut, 0, true);
    pads.setMode(kPwmOut, 250, 0x90);  // alternate 2: the timer output
    pads.setMode(kPwmOut, 650, 0x80);  // plain output: the latch (high)
    pads.setMode(kPwmOut, 850, 0x98);  // alternate 3: nothing routed, a dead low line

    EXPECT_EQ(pads.edges(kPwmOut, 0, 1000),
              (std::vector<Edge>{
                  {250, false}, {300, true}, {400, false}, {500, true}, {600, false}, {650, true}, {850, false}}));
    EXPECT_TRUE(pads.level(kPwmOut, 0)) << "an input with nothing outside reads high";
    EXPECT_EQ(pads.mode(kPwmOut, 649), 0x90);
    EXPECT_EQ(pads.alternateSignal(kPwmOut, 3), std::nullopt);
}

TEST(PadsTest, OpenDrainReleasesTheLineToTheOutside) {
    Pads pads;
    pads.wire(tavrelBoard().wiring());
    pads.setLatch(kDis, 0, true);
    pads.setMode(kDis, 0, 0xC0);
    EXPECT_TRUE(pads.level(kDis, 10));
    pads.external(kDis).set(20, false);
    EXPECT_FALSE(pads.level(kDis, 30)) << "released high, pulled low outside";
    EXPECT_EQ(pads.edges(kDis, 0, 100), (std::vector<Edge>{{20, false}}));
}

TEST(BoardDescriptionTest, ConsoleAndSpiInputsHearOnePinThroughOneSourceEach) {
    const BoardDescription& board = tavrelBoard();
    EXPECT_EQ(board.wiring().inputPin("USIC0", "CH0.DX0", 6), (PinName{2, 2}));
    EXPECT_EQ(board.wiring().inputPin("USIC0", "CH1.DX0", 2), (PinName{0, 6}));
    EXPECT_EQ(board.wiring().inputPin("USIC0", "CH0.DX0", 2), std::nullopt);
    EXPECT_EQ(board.wiring().inputPin("USIC0", "CH1.DX1", 2), std::nullopt);
}

// A periodic stretch reads exactly like the same edges set one by one:
// stretches that follow each other, change phase or level, end in a set()
// or are replaced at the instant they start.
TEST(WaveformTest, PeriodicStretchesReadLikeTheirEdges) {
    struct Stretch {
        Ticks start, origin, period, firstFor;
        bool first;
    };
    struct Step {
        bool periodic;
        Stretch stretch;  // periodic
        Ticks at;         // set()
        bool level;
    };
    const std::vector<Step> steps = {
        {false, {}, 50, true},
        {true, {100, 100, 40, 10, false}, 0, false},
        {true, {300, 260, 40, 10, false}, 0, false},  // the same pattern, same phase: goes on
        {true, {333, 333, 40, 25, true}, 0, false},   // other duty and level mid-period
        {false, {}, 500, false},                      // ends it
        {true, {600, 590, 30, 7, false}, 0, false},
        {true, {600, 600, 20, 5, true}, 0, false},  // replaces it at the same instant
        {false, {}, 777, true},
        {false, {}, 800, true},  // the level it has: no change
    };
    Waveform stretched(false), explicitEdges(false);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (!step.periodic) {
            stretched.set(step.at, step.level);
            explicitEdges.set(step.at, step.level);
            continue;
        }
        const Stretch& p = step.stretch;
        stretched.setPeriodic(p.start, p.origin, p.period, p.firstFor, p.first);
        // The reference, edge by edge, up to where the next step takes over.
        Ticks until = 1000;
        for (std::size_t j = i + 1; j < steps.size(); ++j) {
            const Ticks next = steps[j].periodic ? steps[j].stretch.start : steps[j].at;
            const bool samePattern = steps[j].periodic && steps[j].stretch.period == p.period &&
                                     steps[j].stretch.firstFor == p.firstFor && steps[j].stretch.first == p.first &&
                                     (steps[j].stretch.origin - p.origin) % p.period == 0;
            if (!samePattern) {
                until = next;
                break;
            }
        }
        for (Ticks t = p.start; t < until; ++t)
            explicitEdges.set(t, (t - p.origin) % p.period < p.firstFor ? p.first : !p.first);
        while (i + 1 < steps.size() && steps[i + 1].periodic && steps[i + 1].stretch.start < until) ++i;
    }
    for (Ticks t = 0; t < 1000; ++t) ASSERT_EQ(stretched.at(t), explicitEdges.at(t)) << "at " << t;
    const std::pair<Ticks, Ticks> windows[] = {{0, 1000},  {99, 101},  {100, 140}, {333, 334},  {320, 520},
                                               {499, 500}, {590, 610}, {600, 600}, {700, 1000}, {0, 99}};
    for (const auto& [from, to] : windows)
        EXPECT_EQ(stretched.edges(from, to), explicitEdges.edges(from, to)) << "(" << from << ", " << to << "]";
    EXPECT_EQ(stretched.lastChangeTime(), 777u);
    stretched.setPeriodic(900, 900, 10, 5, false);
    EXPECT_EQ(stretched.lastChangeTime(), kNever) << "a lasting stretch keeps changing";
}

TEST(MeasurePwmTest, FiguresFromFullPeriodsOrTheWindow) {
    Pads pads;
    pads.wire(tavrelBoard().wiring());
    pads.setMode(kPwmOut, 0, 0x90);
    Waveform& out = pads.signal(Signal::Ccu40Out2);
    const Ticks period = kTicksPerMilli;  // 1 kHz, high for the last quarter
    for (Ticks k = 0; k < 5; ++k) {
        out.set(k * period + 3 * period / 4, true);
        out.set((k + 1) * period, false);
    }
    const PwmMeasurement m = measurePwm(pads, kPwmOut, 0, 5 * period);
    EXPECT_DOUBLE_EQ(m.frequencyHz, 1000.0);
    EXPECT_DOUBLE_EQ(m.dutyPercent, 25.0);
    EXPECT_FALSE(m.constantLevel);

    const PwmMeasurement one = measurePwm(pads, kPwmOut, 0, period);  // a single rising edge
    EXPECT_EQ(one.frequencyHz, 0.0);
    EXPECT_DOUBLE_EQ(one.dutyPercent, 25.0);

    const PwmMeasurement quiet = measurePwm(pads, kPwmOut, 6 * period, 7 * period);
    EXPECT_TRUE(quiet.constantLevel);
    EXPECT_FALSE(quiet.level);
    EXPECT_EQ(quiet.dutyPercent, 0.0);
}

// What the pin does at the end: a 1 kHz wave at 25 %, then from 10 ms at
// 2 kHz and 50 % for four periods, then low.
TEST(MeasurePwmAtTest, LatestWholePeriodsOrTheLevelHeldSinceTheLastChange) {
    Pads pads;
    pads.wire(tavrelBoard().wiring());
    pads.setMode(kPwmOut, 0, 0x90);
    Waveform& out = pads.signal(Signal::Ccu40Out2);
    const Ticks slow = kTicksPerMilli, fast = kTicksPerMilli / 2;
    for (Ticks k = 0; k < 10; ++k) {
        out.set(k * slow, true);
        out.set(k * slow + slow / 4, false);
    }
    const Ticks fastStart = 10 * slow;
    for (Ticks k = 0; k < 4; ++k) {
        out.set(fastStart + k * fast, true);
        out.set(fastStart + k * fast + fast / 2, false);
    }
    const Ticks lastFall = fastStart + 3 * fast + fast / 2;
    const struct {
        const char* what;
        Ticks at;
        bool constant;
        double hz;
        double duty;
        Ticks since;
    } cases[] = {
        {"on the old settings", 9 * slow + slow / 2, false, 1000, 25, 0},
        {"two fast periods, none of the slow ones", fastStart + 2 * fast + fast / 4, false, 2000, 50, 0},
        {"a pause shorter than a period is no stop", lastFall + fast - 1, false, 2000, 50, 0},
        {"held low for a whole period: stopped", lastFall + fast, true, 0, 0, lastFall},
        {"long after the stop", lastFall + millis(4100), true, 0, 0, lastFall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PwmMeasurement m = measurePwmAt(pads, kPwmOut, c.at, 2);
        EXPECT_EQ(m.constantLevel, c.constant);
        EXPECT_NEAR(m.frequencyHz, c.hz, 1e-6);
        EXPECT_NEAR(m.dutyPercent, c.duty, 1e-6);
        if (c.constant) {
            EXPECT_FALSE(m.level);
            EXPECT_EQ(m.constantSince, c.since);
        }
    }
}

TEST(MeasurePwmAtTest, APinWithoutAWholePeriodHoldsItsLevelSinceItsLastChange) {
    Pads pads;
    pads.wire(tavrelBoard().wiring());
    pads.setMode(kPwmOut, 0, 0x90);
    const PwmMeasurement never = measurePwmAt(pads, kPwmOut, millis(5000), 2);
    EXPECT_TRUE(never.constantLevel);
    EXPECT_FALSE(never.level);
    EXPECT_EQ(never.dutyPercent, 0.0);
    EXPECT_EQ(never.constantSince, 0u);

    Waveform& out = pads.signal(Signal::Ccu40Out2);
    out.set(millis(1), true);  // a single pulse
    out.set(millis(2), false);
    const PwmMeasurement pulse = measurePwmAt(pads, kPwmOut, millis(2) + 10, 2);
    EXPECT_TRUE(pulse.constantLevel);
    EXPECT_FALSE(pulse.level);
    EXPECT_EQ(pulse.constantSince, millis(2));

    out.set(millis(3), true);  // now one whole period of 2 ms, then high for good
    const PwmMeasurement once = measurePwmAt(pads, kPwmOut, millis(4), 2);
    EXPECT_FALSE(once.constantLevel);
    EXPECT_NEAR(once.frequencyHz, 500, 1e-6);
    EXPECT_NEAR(once.dutyPercent, 50, 1e-6);
    const PwmMeasurement held = measurePwmAt(pads, kPwmOut, millis(5), 2);
    EXPECT_TRUE(held.constantLevel);
    EXPECT_TRUE(held.level);
    EXPECT_EQ(held.dutyPercent, 100.0);
    EXPECT_EQ(held.constantSince, millis(3));
}

}  // namespace
}  // namespace tavrel
