// The reset sequence of boot_probe on the simulated board: what memory holds
// at each step, the clock set-up before data initialisation, and the
// exceptions reaching their handlers through the SRAM veneers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "models/scu.h"
#include "support/board_fixture.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;
namespace {

constexpr std::uint32_t kSramEnd = 0x20004000u;
constexpr std::uint32_t kNoInit = 0x20003FFCu;
constexpr std::uint32_t kStackEnd = 0x20000520u;

// What SRAM holds before start-up runs: a different word at every address,
// so a copy or clear that strays is visible.
std::uint32_t garbage(std::uint32_t address) { return 0xA5000000u ^ address; }

class ResetSequence : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        load("tests/boot_probe/boot_probe.elf");
        for (std::uint32_t a = 0x20000000u; a < kSramEnd; a += 4) board_->write32(a, garbage(a));
    }
    std::uint32_t sym(const std::string& name) const { return board_->symbol(name); }

    // Words of [from, to) that no longer hold their garbage.
    std::vector<std::uint32_t> touched(std::uint32_t from, std::uint32_t to) const {
        std::vector<std::uint32_t> result;
        for (std::uint32_t a = from; a < to; a += 4)
            if (board_->read32(a) != garbage(a)) result.push_back(a);
        return result;
    }
    bool holdsLoadImage(std::uint32_t run, std::uint32_t load, std::uint32_t size) const {
        return board_->readBytes(run, size) == board_->readBytes(load, size);
    }
    void runTo(const std::string& symbol) {
        const RunResult result = board_->runToSymbol(symbol, millis(50));
        ASSERT_EQ(result.reason, StopReason::Address) << "did not reach " << symbol;
    }
};

TEST_F(ResetSequence, VeneersFirstThenClocksThenDataThenBssThenLibraryThenMain) {
    const std::uint32_t dataStart = sym("__data_start");
    const std::uint32_t dataSize = sym("__data_size");
    const std::uint32_t bssStart = sym("__bss_start");
    const std::uint32_t bssEnd = sym("__bss_end");
    ASSERT_GT(dataSize, 0u);
    ASSERT_GT(bssEnd, bssStart);
    board_->bus().startTrace();

    // Entering SystemInit: only the veneer table is in place, on the stack
    // nothing but what the calls pushed, and no register was touched yet.
    runTo("SystemInit");
    EXPECT_TRUE(holdsLoadImage(0x2000000Cu, sym("eROData"), 0x110u));
    EXPECT_TRUE(touched(0x20000000u, 0x2000000Cu).empty()) << "slots of exceptions 0 to 2";
    EXPECT_EQ(touched(kStackEnd, kSramEnd).size(), 0u) << "data, bss, heap and .no_init untouched";
    EXPECT_TRUE(board_->bus().trace().empty());

    // Entering the constructor runner: the clocks are set, data copied and
    // bss cleared, and nothing above bss was written but SystemCoreClock.
    runTo("__libc_init_array");
    EXPECT_FALSE(board_->bus().trace().empty()) << "the clock set-up ran in SystemInit";
    EXPECT_TRUE(holdsLoadImage(dataStart, sym("DataLoadAddr"), dataSize));
    EXPECT_EQ(board_->readBytes(bssStart, bssEnd - bssStart), std::vector<std::uint8_t>(bssEnd - bssStart, 0));
    EXPECT_EQ(touched(bssEnd, kNoInit).size(), 0u) << "between bss and the heap, and the heap";
    EXPECT_EQ(board_->read32(kNoInit), 32000000u);

    runTo("_init");
    runTo("main");
    EXPECT_EQ(board_->readSymbol32("SystemCoreClock"), 32000000u);
}

// The probe and the shipped image link the same start-up and clock app.
class BootToMain : public BoardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BootToMain, ClockSetupLeavesMclk32MhzAndPclk64Mhz) {
    load(GetParam());
    ASSERT_EQ(board().runToSymbol("main", millis(50)).reason, StopReason::Address);
    EXPECT_EQ(board().readSymbol32("SystemCoreClock"), 32000000u);
    // FDIV 0, IDIV 1, peripheral clock double MCLK, RTC clock from DCO2.
    EXPECT_EQ(board().bus().peek(kClkcr) & 0xFFFFFu, 0x10100u);
    EXPECT_DOUBLE_EQ(board().clocks().mclkHz(), 32e6);
    EXPECT_DOUBLE_EQ(board().clocks().pclkHz(), 64e6);
    EXPECT_FALSE(board().scu().protectionOpen());
}

INSTANTIATE_TEST_SUITE_P(Images, BootToMain, ::testing::Values("tests/boot_probe/boot_probe.elf", "tavrel-image.elf"),
                         [](const auto& info) {
                             const std::string path = info.param;
                             auto name = path.substr(path.rfind('/') + 1);
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(ResetSequence, HardFaultEndsInTheDefaultLoopThroughItsVeneer) {
    runTo("main");
    expectFault();
    // A read from an address where nothing is mapped faults the core.
    EXPECT_THROW(board_->call("probe_read", {0x50000000u}), std::runtime_error);
    ASSERT_TRUE(board_->fault().has_value());
    EXPECT_EQ(board_->fault()->exception, 3u);
    EXPECT_GE(board_->fault()->faultPc, sym("probe_read") & ~1u);
    EXPECT_LT(board_->fault()->faultPc, (sym("probe_read") & ~1u) + 8u);
}

TEST_F(ResetSequence, TickReachesTheProgramsHandlerThroughItsVeneer) {
    runTo("main");
    board_->call("probe_start_tick", {31999u});  // 1 ms at 32 MHz
    board_->runFor(millis(5) + micros(500));
    EXPECT_EQ(board_->readSymbol32("probe_ticks"), 5u);
}

}  // namespace
}  // namespace tavrel
