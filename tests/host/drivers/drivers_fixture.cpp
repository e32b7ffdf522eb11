/*
 * Prepares the simulated board for a driver test, records the bus accesses of an action and checks
 * such a record for expected writes. A test first loads and runs a program through stopAtMain or
 * bootImage, then wraps its driver calls in traced. eachOnceInOrder takes the resulting trace and
 * looks up the milestones in it with writesMatching.
 */
#include "drivers/drivers_fixture.h"

#include <cstdio>
#include <sstream>

namespace tavrel {

// Only the written value is masked, so a milestone's value must have no bits outside its mask:
// with value and mask both 0x4, a write of 0x104 matches.
std::vector<std::size_t> writesMatching(const std::vector<BusAccess>& trace, const Milestone& milestone) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i].write && trace[i].address == milestone.address &&
            (trace[i].value & milestone.mask) == milestone.value)
            indices.push_back(i);
    return indices;
}

::testing::AssertionResult eachOnceInOrder(const std::vector<BusAccess>& trace,
                                           const std::vector<Milestone>& milestones) {
    std::ostringstream problems;
    std::size_t previous = 0;
    const char* previousName = nullptr;
    for (const Milestone& milestone : milestones) {
        const std::vector<std::size_t> found = writesMatching(trace, milestone);
        char access[48];
        std::snprintf(access, sizeof access, "W 0x%08x = 0x%08x", milestone.address, milestone.value);
        if (found.size() != 1) {
            problems << milestone.what << " (" << access << ") written " << found.size() << " times\n";
            continue;
        }
        if (previousName != nullptr && found[0] < previous)
            problems << milestone.what << " (#" << found[0] << ") comes before " << previousName << " (#" << previous
                     << ")\n";
        // The next milestone is compared with the last one found exactly once, not with the
        // furthest position so far: for indices 7, 3, 5 only the 3 is reported.
        previous = found[0];
        previousName = milestone.what;
    }
    if (problems.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems.str() << "trace:\n" << describe(trace);
}

void DriversTest::stopAtMain(const char* program) {
    load(program);
    ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address);
}

void DriversTest::bootImage() {
    load(kImage);
    ASSERT_EQ(board().runToSymbol("shell_init").reason, StopReason::Address);
    // The banner takes about 13 ms at 115200 baud.
    board().runFor(millis(30));
    ASSERT_FALSE(board().fault().has_value());
}

std::vector<BusAccess> DriversTest::traced(const std::function<void()>& action) {
    Bus& bus = board().bus();
    // Clearing first drops accesses recorded for earlier steps, so the result covers the action
    // alone.
    bus.clearTrace();
    bus.startTrace();
    action();
    bus.stopTrace();
    return bus.trace();
}

}  // namespace tavrel
