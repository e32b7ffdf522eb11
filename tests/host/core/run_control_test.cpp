// Run control: call() of firmware functions, running to an address or a
// condition, idle fast-forward, the time model and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/core_probe_fixture.h"
#include "core/cpu/cpu.h"
#include "core/cpu/cycles.h"
#include "core/peripheral.h"

namespace tavrel {
namespace {

using RunControl = CoreProbeTest;

// A timer whose ARM register, when read, pends SysTick one MCLK cycle
// later: a read whose effect moves the model's next event.
class AlarmModel : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x48030000u;
    static constexpr std::uint32_t kArm = kBase;
    explicit AlarmModel(Board& board)
        : Peripheral(board, {.name = "ALARM", .base = kBase, .size = 0x100, .followsTime = true}) {
        addRegister(RegisterRow(0, "ARM").readOnly().readEffect("arms the alarm").onRead([this](std::uint32_t) {
            alarmAt_ = board_.now() + kMclkPeriod;
            return 0u;
        }));
    }
    void advanceTo(Ticks t) override {
        if (t < alarmAt_) return;
        alarmAt_ = kNever;
        board_.setPending(cpu::kSysTick);
    }
    Ticks nextEvent() const override { return alarmAt_; }
    Ticks quietUntil() const override { return alarmAt_; }
    Influences timesDependOn() const override { return influence::kNone; }
    Influences writesChange() const override { return influence::kNone; }
    void saveState(nlohmann::json& out) const override { saveRegisters(out); }
    void loadState(const nlohmann::json& in) override { loadRegisters(in); }

private:
    static constexpr Ticks kMclkPeriod = 2048;  // 8 MHz after reset
    Ticks alarmAt_ = kNever;
};

// When the next pin change comes, as a scheduler's write set it.
struct PinSchedule {
    Ticks changeAt = kNever;
};

// A write to its DELAY register schedules a pin change that many MCLK
// cycles later; the model itself has nothing to do with time.
class PinScheduler : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x48031000u;
    static constexpr std::uint32_t kDelay = kBase;
    PinScheduler(Board& board, PinSchedule& schedule)
        : Peripheral(board, {.name = "SCHEDULER", .base = kBase, .size = 0x100}) {
        addRegister(
            RegisterRow(0, "DELAY").fields(kWholeWord).onWrite([this, &schedule](std::uint32_t cycles, std::uint32_t) {
                schedule.changeAt = board_.now() + cycles * kMclkPeriod;
            }));
    }
    Ticks quietUntil() const override { return kNever; }
    Influences timesDependOn() const override { return influence::kNone; }
    Influences writesChange() const override { return influence::kPins; }
    void saveState(nlohmann::json& out) const override { saveRegisters(out); }
    void loadState(const nlohmann::json& in) override { loadRegisters(in); }

private:
    static constexpr Ticks kMclkPeriod = 2048;  // 8 MHz after reset
};

// Pends SysTick when the scheduled pin change comes: its next event
// depends on the pins, which the scheduler's writes change.
class PinWatcher : public Component {
public:
    PinWatcher(Board& board, const PinSchedule& schedule) : board_(board), schedule_(schedule) {}
    void advanceTo(Ticks t) override {
        if (t < nextEvent()) return;
        seen_ = schedule_.changeAt;
        board_.setPending(cpu::kSysTick);
    }
    Ticks nextEvent() const override { return schedule_.changeAt == seen_ ? kNever : schedule_.changeAt; }
    Ticks quietUntil() const override { return nextEvent(); }
    Influences timesDependOn() const override { return influence::kPins; }
    Influences writesChange() const override { return influence::kNone; }
    void saveState(nlohmann::json&) const override {}
    void loadState(const nlohmann::json&) override {}

private:
    Board& board_;
    const PinSchedule& schedule_;
    Ticks seen_ = kNever;
};

// A write changes what another component's cached times depend on: that
// one's times are worked out again, whichever of the two came on the
// board first, and the core stops for its event right after the write.
TEST_F(RunControl, AWriteMovesTheEventsOfThoseDependingOnIt) {
    for (const bool watcherFirst : {false, true}) {
        SCOPED_TRACE(watcherFirst ? "watcher added first" : "scheduler added first");
        board_ = makeBoard();
        load("tests/core_probe/core_probe.elf");
        runToIdle();
        PinSchedule schedule;
        if (watcherFirst) board().add<PinWatcher>(schedule);
        board().add<PinScheduler>(schedule);
        if (!watcherFirst) board().add<PinWatcher>(schedule);
        write(PinScheduler::kDelay, 1);
        EXPECT_EQ(state(kTickCount), 1u) << "SysTick taken inside the call, right after the write";
    }
}

// With every component quiet, a read without side effect leaves the
// planned cycle limit as it is; one with a side effect may have moved the
// next event, and the core must stop for it: the handler runs before the
// reading function returns.
TEST_F(RunControl, AReadThatMovesAnEventIsPlannedFor) {
    board().add<AlarmModel>();
    EXPECT_EQ(read(AlarmModel::kArm), 0u);
    EXPECT_EQ(state(kTickCount), 1u) << "SysTick taken inside the call, right after the read";
}

TEST_F(RunControl, CallPassesUpToFourArgumentsAndRestoresTheCpu) {
    struct Row {
        std::vector<std::uint32_t> args;
        std::uint32_t sum;  // a + 2b + 3c + 4d
    };
    const Row rows[] = {
        {{}, 0}, {{5}, 5}, {{1, 2}, 5}, {{1, 2, 3}, 14}, {{1, 2, 3, 4}, 30}, {{0xFFFFFFFF, 0, 0, 1}, 3},
    };
    for (unsigned i = 0; i < 4; ++i) board().setReg(i, 0);
    std::vector<std::uint32_t> before;
    for (unsigned i = 0; i < 16; ++i) before.push_back(board().reg(i));
    for (const Row& row : rows) {
        EXPECT_EQ(board().call("probe_sum4", row.args), row.sum);
        std::vector<std::uint32_t> after;
        for (unsigned i = 0; i < 16; ++i) after.push_back(board().reg(i));
        EXPECT_EQ(after, before);
    }
    EXPECT_THROW(board().call("probe_sum4", {1, 2, 3, 4, 5}), std::invalid_argument);
}

TEST_F(RunControl, CallThatDoesNotReturnInTimeThrows) {
    EXPECT_THROW(board().call("probe_idle", {}, millis(1)), std::runtime_error);
}

TEST_F(RunControl, RunToSymbolStopsBeforeTheInstructionThere) {
    board().bus().startTrace(kSysTickCtrl, kSysTickCtrl + 4);
    startTick(999, 7);
    const Ticks start = board().bus().trace().at(0).time;
    const RunResult result = board().runToSymbol("probe_systick");
    EXPECT_EQ(result.reason, StopReason::Address);
    EXPECT_EQ(board().currentPc(), code("probe_systick"));
    EXPECT_EQ(state(kTickCount), 0u) << "stopped before the handler runs";
    // The zero after 1000 cycles, the entry, the slot's branch to the handler.
    constexpr Ticks kEntered = 1000 + cpu::cycles::kExceptionEntry + cpu::cycles::kBranchTaken;
    EXPECT_GE(board().now() - start, kEntered * kResetMclkPeriod);
    EXPECT_LT(board().now() - start, (kEntered + 10) * kResetMclkPeriod);
    EXPECT_EQ(board().runToSymbol("probe_systick").reason, StopReason::Address) << "and again at the next tick";
    EXPECT_EQ(state(kTickCount), 1u);
    EXPECT_EQ(board().runToSymbol("probe_svc", millis(2)).reason, StopReason::Deadline);
}

TEST_F(RunControl, RunUntilChecksTheConditionBetweenSlices) {
    startTick(7999, 7);  // 1 ms
    const Ticks start = board().now();
    const RunResult result = board().runUntil(
        start + millis(100), [&] { return state(kTickCount) >= 3; }, micros(50));
    EXPECT_EQ(result.reason, StopReason::Condition);
    EXPECT_GE(result.time - start, millis(3));
    EXPECT_LE(result.time - start, millis(3) + micros(60));
}

// The idle `b .` is skipped in whole iterations, each counted as executed
// (3 cycles, a taken branch), as a step-by-step run would execute them.
TEST_F(RunControl, AnIdleLoopSkipsToTheNextEvent) {
    startTick(79999, 7);  // 10 ms at 8 MHz
    const std::uint64_t instructions = board().instructions();
    const std::uint64_t cycles = board().cycles();
    const Ticks start = board().now();
    const RunResult result = board().runFor(millis(1000) + micros(100));
    EXPECT_EQ(result.reason, StopReason::Deadline);
    // The run ends at the first instruction boundary from the deadline on.
    EXPECT_GE(board().now(), start + millis(1000) + micros(100));
    EXPECT_LT(board().now(), start + millis(1000) + micros(100) + 20 * kResetMclkPeriod);
    EXPECT_EQ(state(kTickCount), 100u);
    const std::uint64_t spent = board().cycles() - cycles;
    EXPECT_EQ(spent * kResetMclkPeriod, board().now() - start);
    // The handlers' 100 x about 70 cycles aside, three cycles an iteration.
    EXPECT_NEAR(double(board().instructions() - instructions), double(spent) / 3, 100 * 70 / 3.0);
}

// A periodic check whose answer holds until a later instant is not asked
// before it while the core idles (a `b .` or a WFI) and no event is due:
// the run ends where, and with what, a check asked at every instant gives,
// and the check is still asked at the first instant after every handler.
TEST_F(RunControl, AnAnswerThatHoldsSparesOnlyTheQuestionsItCovers) {
    struct Row {
        const char* name;
        std::uint32_t tickLoad;  // 0: no tick; else SysTick every tickLoad + 1 cycles of 8 MHz
        bool asleep;             // in a WFI loop rather than the `b .`
        Ticks stopAfter;         // the check's condition; the deadline is 100 ms
    };
    const Row rows[] = {
        {"idle loop, no tick", 0, false, millis(37) + 123},
        {"idle loop, tick every 1.3 ms", 10399, false, millis(37) + 123},
        {"idle loop, tick every 10 ms", 79999, false, millis(55)},
        {"asleep, tick every 2.5 ms", 19999, true, millis(37) + 123},
        {"asleep, no tick", 0, true, millis(20)},
        {"the deadline first", 79999, false, millis(150)},
    };
    struct Asked {
        Ticks time;
        std::uint32_t ticks;
        bool operator==(const Asked&) const = default;
    };
    struct Outcome {
        RunResult result;
        std::uint64_t instructions, cycles;
        std::vector<Asked> asked;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto runChecking = [&](bool holds) {
            restart();
            if (row.tickLoad) startTick(row.tickLoad, 7);
            if (row.asleep) {
                // wfi; b (the wfi), in SRAM the probe leaves unused.
                const std::uint32_t loop = board().symbol("probe_bss_end") + 64;
                board().writeBytes(loop, {0x30, 0xBF, 0xFD, 0xE7});
                board().setReg(15, loop);
            }
            const Ticks stopAt = board().now() + row.stopAfter;
            Outcome out;
            out.result = board().runChecking(
                board().now() + millis(100),
                [&] {
                    out.asked.push_back({board().now(), state(kTickCount)});
                    return CheckAnswer{board().now() >= stopAt, holds ? stopAt : 0};
                },
                millis(1));
            out.instructions = board().instructions();
            out.cycles = board().cycles();
            return out;
        };
        const Outcome everyTime = runChecking(false);
        const Outcome spared = runChecking(true);
        EXPECT_EQ(spared.result.reason, everyTime.result.reason);
        EXPECT_EQ(spared.result.time, everyTime.result.time);
        EXPECT_EQ(spared.instructions, everyTime.instructions);
        EXPECT_EQ(spared.cycles, everyTime.cycles);
        ASSERT_GT(everyTime.asked.size(), 15u);
        for (std::size_t i = 0; i < everyTime.asked.size(); ++i) {
            const Asked& a = everyTime.asked[i];
            const bool afterHandler = i > 0 && a.ticks != everyTime.asked[i - 1].ticks;
            const bool askedToo = std::find(spared.asked.begin(), spared.asked.end(), a) != spared.asked.end();
            if (afterHandler || i == 0) {
                EXPECT_TRUE(askedToo) << "not asked at " << a.time;
            }
        }
        for (const Asked& a : spared.asked) {
            EXPECT_NE(std::find(everyTime.asked.begin(), everyTime.asked.end(), a), everyTime.asked.end())
                << "asked at " << a.time << ", where no question falls";
        }
        if (row.tickLoad == 0) {
            // The first question, then the first at or after the instant it named.
            EXPECT_EQ(spared.asked.size(), 2u);
        }
    }
}

TEST_F(RunControl, EveryCycleTakesOneMclkPeriod) {
    struct Row {
        std::uint32_t clkcr;
        Ticks period;  // ticks of 1/(64 MHz x 256)
    };
    const Row rows[] = {
        {0x3FF00400, 2048},  // IDIV 4: 8 MHz
        {0x3FF00100, 512},   // IDIV 1: 32 MHz
        {0x3FF00000, 512},   // IDIV 0 counts as 32 MHz
        {0x3FF00180, 768},   // IDIV 1, FDIV 128: 21.3 MHz
        {0x3FF00300, 1536},  // IDIV 3
        {0x3FF0FFFF, 2 * (256 * 255 + 255)},
    };
    for (const Row& row : rows) {
        openProtection();
        write(kClkcr, row.clkcr);
        EXPECT_EQ(board().clocks().mclkPeriod(), row.period);
        const std::uint64_t cycles = board().cycles();
        const Ticks time = board().now();
        board().call("probe_register_soak", {1000});
        EXPECT_EQ(board().now() - time, (board().cycles() - cycles) * row.period) << std::hex << row.clkcr;
    }
}

TEST_F(RunControl, TwoRunsOfTheSameImageAreIdentical) {
    auto runOnce = [](Board& b) {
        b.load(firmwarePath("tests/core_probe/core_probe.elf"));
        b.bus().startTrace();
        b.call("probe_write32", {kSysTickLoad, 157});
        b.call("probe_write32", {kSysTickCtrl, 7});
        b.call("probe_register_soak", {20000});
        b.runFor(millis(3));
        b.call("probe_read_three", {kSysTickVal});
        std::vector<std::uint32_t> regs;
        for (unsigned i = 0; i < 16; ++i) regs.push_back(b.reg(i));
        return std::tuple{b.bus().trace(), b.instructions(), b.cycles(), b.now(), regs};
    };
    Board other;
    const auto first = runOnce(board());
    const auto second = runOnce(other);
    EXPECT_EQ(std::get<0>(first).size(), 5u);
    EXPECT_TRUE(first == second);
}

}  // namespace
}  // namespace tavrel
