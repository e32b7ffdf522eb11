/*
 * Runs a test against a board and compares bus traces with expected sequences. SetUp builds the
 * board, the test body loads firmware and announces the loud reports or fault it provokes, and
 * TearDown settles those announcements against what the board recorded. The trace helpers are free
 * functions that keep no state: the filters copy matching accesses in their original order, so a
 * narrowed trace can go straight into sameAccesses.
 */
#include "support/board_fixture.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "board/tavrel_board.h"

namespace tavrel {

std::string firmwarePath(const std::string& relative) { return std::string(TAVREL_FIRMWARE_DIR) + "/" + relative; }

std::unique_ptr<Board> BoardTest::makeBoard() { return makeTavrelBoard(); }

// Called here and not in a constructor, because virtual dispatch reaches a derived fixture's
// makeBoard only once the object is fully built.
void BoardTest::SetUp() { board_ = makeBoard(); }

void BoardTest::load(const std::string& relative) { board_->load(firmwarePath(relative)); }

void BoardTest::expectLoud(const std::string& text) { expectedLoud_.push_back(text); }

void BoardTest::TearDown() {
    if (!board_) return;
    // Runs parallel to expectedLoud_: seen[i] records that some report contained text i.
    std::vector<bool> seen(expectedLoud_.size(), false);
    for (const LoudReport& report : board_->loudReports()) {
        bool expected = false;
        // The loop goes on after a match, so one report can satisfy several announced texts, and
        // one text can cover several reports.
        for (std::size_t i = 0; i < expectedLoud_.size(); ++i) {
            if (report.message.find(expectedLoud_[i]) != std::string::npos) {
                seen[i] = true;
                expected = true;
            }
        }
        if (!expected) ADD_FAILURE() << "unexpected loud report " << describe(report);
    }
    for (std::size_t i = 0; i < expectedLoud_.size(); ++i)
        if (!seen[i]) ADD_FAILURE() << "no loud report mentioned \"" << expectedLoud_[i] << "\"";
    if (board_->fault() && !faultExpected_) ADD_FAILURE() << "unexpected fault: " << describe(*board_->fault());
    if (!board_->fault() && faultExpected_) ADD_FAILURE() << "the firmware never reached Default_handler";
}

namespace {

// Any kind other than 'W' is compared as a read, and an expected access without a value matches
// whatever value was seen.
bool matches(const BusAccess& actual, const ExpectedAccess& expected) {
    return actual.write == (expected.kind == 'W') && actual.address == expected.address &&
           (!expected.value || *expected.value == actual.value);
}

std::string describe(const ExpectedAccess& access) {
    char text[64];
    if (access.value)
        std::snprintf(text, sizeof text, "%c 0x%08x = 0x%08x", access.kind, access.address, *access.value);
    else
        std::snprintf(text, sizeof text, "%c 0x%08x = (any)", access.kind, access.address);
    return text;
}

}  // namespace

::testing::AssertionResult sameAccesses(const std::vector<BusAccess>& actual,
                                        const std::vector<ExpectedAccess>& expected) {
    // Ends as the index of the first difference. If one sequence is a prefix of the other, that is
    // the shorter length: 3 seen against 4 expected, all matching, gives 3, and row 3 is marked
    // with its seen side blank.
    std::size_t first = 0;
    while (first < actual.size() && first < expected.size() && matches(actual[first], expected[first])) ++first;
    if (first == actual.size() && first == expected.size()) return ::testing::AssertionSuccess();
    std::ostringstream out;
    out << "accesses differ from #" << first << " on (" << actual.size() << " seen, " << expected.size()
        << " expected)\n";
    const std::size_t rows = std::max(actual.size(), expected.size());
    for (std::size_t i = 0; i < rows; ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "%s%3zu  ", i == first ? ">" : " ", i);
        std::string left = i < expected.size() ? describe(expected[i]) : "";
        // Pads the expected side to a fixed width so the seen column lines up, also on rows past
        // the end of the expected list.
        left.resize(32, ' ');
        out << index << "expected " << left << "  seen " << (i < actual.size() ? describe(actual[i]) : "") << "\n";
    }
    return ::testing::AssertionFailure() << out.str();
}

std::vector<BusAccess> writesOnly(const std::vector<BusAccess>& trace) {
    std::vector<BusAccess> result;
    std::copy_if(trace.begin(), trace.end(), std::back_inserter(result), [](const BusAccess& a) { return a.write; });
    return result;
}

std::vector<BusAccess> accessesWithin(const std::vector<BusAccess>& trace, std::uint32_t base, std::uint32_t size) {
    std::vector<BusAccess> result;
    // Subtracting the base, once the address is known not to lie below it, avoids computing base +
    // size, which could wrap at the top of the 32-bit address space. The end is exclusive: base
    // 0x40040000 with size 0x100 takes 0x400400FF but not 0x40040100.
    std::copy_if(trace.begin(), trace.end(), std::back_inserter(result),
                 [&](const BusAccess& a) { return a.address >= base && a.address - base < size; });
    return result;
}

std::vector<BusAccess> accessesTo(const std::vector<BusAccess>& trace, std::uint32_t address) {
    return accessesWithin(trace, address, 4);
}

std::string describe(const std::vector<BusAccess>& trace) {
    std::string text;
    for (const BusAccess& access : trace) text += describe(access) + "\n";
    return text;
}

}  // namespace tavrel
