// How a run is cut up or watched must not change what the firmware does:
// the shipped image, run for the same board time unsliced, in slices of any
// length, with breakpoints set (reached or not), with single steps at them
// and with single steps across the moment a tick falls due, executes the
// same instructions in the same cycles (the idle `b .` iterations a free
// run skips count as a step executes them), makes the same register
// accesses at the same times and prints the same console bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "support/board_fixture.h"
#include "support/same_text.h"

namespace tavrel {
namespace {

struct Recording {
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    Ticks time = 0;
    std::vector<BusAccess> trace;
    std::string console;
    unsigned breakpointStops = 0;
};

struct Row {
    const char* name;
    std::vector<Ticks> slices;             // run lengths, cycled; empty: one run to each deadline
    std::vector<std::string> breakpoints;  // functions
    unsigned stepsAtBreakpoint = 0;        // single steps taken at every breakpoint stop
    Ticks stepFrom = 0;                    // and from this board time on, this many single steps
    unsigned steps = 0;
};

class RunEquivalence : public ::testing::Test {
protected:
    // Boot up to the banner, type "dia" (a command that talks to the bridge
    // chip over the SPI and prints), run until well after its answer.
    static Recording record(const Row& row) {
        auto board = makeTavrelBoard();
        board->load(firmwarePath("tavrel-image.elf"));
        for (const std::string& function : row.breakpoints) board->setBreakpoint(board->symbol(function));
        board->bus().startTrace();
        std::size_t slice = 0;
        unsigned stops = 0;
        auto runTo = [&](Ticks deadline) {
            while (board->now() < deadline) {
                Ticks end = deadline;
                if (!row.slices.empty())
                    end = std::min(deadline, board->now() + row.slices[slice++ % row.slices.size()]);
                const RunResult result = board->runUntil(end, {}, kNever);
                if (result.reason == StopReason::Address) {
                    ++stops;
                    for (unsigned i = 0; i < row.stepsAtBreakpoint; ++i)
                        ASSERT_EQ(board->step().reason, StopReason::Address) << row.name << ", step " << i;
                    continue;
                }
                ASSERT_EQ(result.reason, StopReason::Deadline) << row.name;
            }
        };
        // The single steps come in where their time falls: before "dia" is
        // typed or after it, as the row says.
        bool stepped = row.steps == 0;
        auto runThrough = [&](Ticks deadline) {
            if (!stepped && row.stepFrom <= deadline) {
                runTo(row.stepFrom);
                for (unsigned i = 0; i < row.steps; ++i)
                    EXPECT_EQ(board->step().reason, StopReason::Address) << row.name << ", step " << i;
                stepped = true;
            }
            runTo(deadline);
        };
        runThrough(millis(20));
        board->get<Terminal>().type("dia\r");
        runThrough(millis(80));
        if (board->fault()) ADD_FAILURE() << row.name << ": " << describe(*board->fault());
        return {board->instructions(),
                board->cycles(),
                board->now(),
                board->bus().trace(),
                board->get<Terminal>().received(),
                stops};
    }
};

std::string describeTimed(const std::vector<BusAccess>& trace, std::size_t i) {
    if (i >= trace.size()) return "(end)";
    return describe(trace[i]) + " at " + std::to_string(toSeconds(trace[i].time) * 1e6) + " us";
}

// Index of the first access that differs, or the shorter length.
std::size_t firstDifference(const std::vector<BusAccess>& a, const std::vector<BusAccess>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

TEST_F(RunEquivalence, SlicesBreakpointsAndStepsLeaveExecutionUnchanged) {
    const std::vector<Ticks> uneven = {micros(3), micros(250), micros(17), micros(1100), micros(40)};
    const Row rows[] = {
        {"unsliced, breakpoint never reached", {}, {"hex2dec"}},
        {"10 us slices", {micros(10)}, {}},
        {"10 us slices, breakpoint never reached", {micros(10)}, {"hex2dec"}},
        {"100 us slices, breakpoint never reached", {micros(100)}, {"hex2dec"}},
        {"1 ms slices, breakpoint never reached", {millis(1)}, {"hex2dec"}},
        {"uneven slices, breakpoint never reached", uneven, {"hex2dec"}},
        {"unsliced, breakpoint reached", {}, {"show_diagnosis"}},
        {"100 us slices, breakpoint reached, steps", {micros(100)}, {"show_diagnosis"}, 40},
        {"uneven slices, two breakpoints, steps", uneven, {"show_diagnosis", "hex2dec"}, 25},
        // The first tick falls due at 20.281 ms, while the banner is printed
        // (the polled console transmit, fast-forwarded in a free run).
        {"single steps across a tick", {}, {}, 0, micros(20270), 1000},
        {"100 us slices, single steps across a tick", {micros(100)}, {}, 0, micros(20260), 2000},
        {"uneven slices, breakpoint never reached, single steps across a tick",
         uneven,
         {"hex2dec"},
         0,
         micros(20280),
         300},
        // The second tick falls due at 30.281 ms, after the answer to "dia",
        // while the firmware waits in its idle loop: steps there, and steps
        // from the loop into the tick's handler.
        {"single steps in the idle loop before the second tick", {}, {}, 0, micros(30270), 40},
        {"single steps from the idle loop into the second tick", {}, {}, 0, micros(30280), 200},
    };
    const Recording reference = record({"unsliced", {}, {}});
    ASSERT_NE(reference.console.find("dia\r\n>0xDF (no failure)\r\n>"), std::string::npos) << reference.console;
    for (const Row& row : rows) {
        const Recording run = record(row);
        const bool reachable =
            std::find(row.breakpoints.begin(), row.breakpoints.end(), "show_diagnosis") != row.breakpoints.end();
        EXPECT_EQ(run.breakpointStops > 0, reachable) << row.name;
        EXPECT_EQ(run.instructions, reference.instructions) << row.name;
        EXPECT_EQ(run.cycles, reference.cycles) << row.name;
        EXPECT_EQ(run.time, reference.time) << row.name;
        EXPECT_TRUE(test::sameText(run.console, reference.console)) << row.name;
        const std::size_t at = firstDifference(run.trace, reference.trace);
        EXPECT_TRUE(at == run.trace.size() && at == reference.trace.size())
            << row.name << ": traces of " << run.trace.size() << " and " << reference.trace.size()
            << " accesses differ from access " << at << ": " << describeTimed(run.trace, at) << " against "
            << describeTimed(reference.trace, at);
    }
}

}  // namespace
}  // namespace tavrel
