// What every host test needs: firmware artefact paths, a fixture that owns
// a board and fails the test on any loud report or fault it did not expect,
// and compact expected access sequences to compare with a bus trace.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/bus.h"

namespace tavrel {

// Path of a firmware build artefact, e.g. firmwarePath("tavrel-image.elf")
// or firmwarePath("tests/core_probe/core_probe.elf").
std::string firmwarePath(const std::string& relative);

// Lets gtest print stop reasons by name.
inline void PrintTo(StopReason reason, std::ostream* out) { *out << toString(reason); }

class BoardTest : public ::testing::Test {
protected:
    // The board the test runs on: the whole Tavrel board unless a fixture
    // builds another one.
    virtual std::unique_ptr<Board> makeBoard();

    void SetUp() override;
    // Fails the test on every loud report and fault it did not announce
    // with expectLoud / expectFault, and on announced ones that never came.
    void TearDown() override;

    Board& board() { return *board_; }
    // Loads firmwarePath(relative) and resets the board.
    void load(const std::string& relative);

    // A loud report whose message contains `text` belongs to the test.
    void expectLoud(const std::string& text);
    // The test makes the firmware reach Default_handler.
    void expectFault() { faultExpected_ = true; }

    std::unique_ptr<Board> board_;

private:
    std::vector<std::string> expectedLoud_;
    bool faultExpected_ = false;
};

// One expected bus access: {'R' or 'W', address, value}; leave the value
// out to accept any.
struct ExpectedAccess {
    char kind = 'W';
    std::uint32_t address = 0;
    std::optional<std::uint32_t> value = std::nullopt;
};

// Same kinds, addresses and values in the same order; on a mismatch the
// message lists both sequences and marks the first difference.
::testing::AssertionResult sameAccesses(const std::vector<BusAccess>& actual,
                                        const std::vector<ExpectedAccess>& expected);

// Filters of a trace.
std::vector<BusAccess> writesOnly(const std::vector<BusAccess>& trace);
std::vector<BusAccess> accessesWithin(const std::vector<BusAccess>& trace, std::uint32_t base, std::uint32_t size);
std::vector<BusAccess> accessesTo(const std::vector<BusAccess>& trace, std::uint32_t address);

// One access per line.
std::string describe(const std::vector<BusAccess>& trace);

}  // namespace tavrel
