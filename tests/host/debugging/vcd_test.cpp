// The pins' value change dump: the exact text for a known edge sequence,
// rounding to the dump's nanoseconds, windows, and the shipped image's
// console output read back from the dump as a waveform viewer would show it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "board/terminal.h"
#include "debugging/vcd.h"
#include "models/pads.h"
#include "support/board_fixture.h"
#include "support/same_text.h"
#include "support/scratch_dir.h"

namespace tavrel {
namespace {

constexpr std::uint8_t kGeneralOutput = 0x80;  // IOCR byte of a push-pull output driven by its latch

// Multiples of 125 ns are whole ticks (2048 of them); the sequences below
// use them wherever a time must come out exact.
Ticks ns(double nanoseconds) { return static_cast<Ticks>(nanoseconds * kTicksPerSecond / 1e9); }

// DIS and LED1 as outputs from time 0, RX left an input the outside drives.
class VcdOfKnownEdges : public ::testing::Test {
protected:
    void SetUp() override {
        pads.setMode(kDis, 0, kGeneralOutput);
        pads.setMode(kLed1, 0, kGeneralOutput);
        pads.setLatch(kDis, ns(1000), true);
        pads.setLatch(kDis, ns(2500), false);
        pads.external(kConsoleRx).set(ns(1500), false);
        pads.external(kConsoleRx).set(ns(1750), true);
        // A pulse shorter than the dump's nanosecond, and a level that
        // settles high within one nanosecond.
        pads.setLatch(kLed1, ns(3000.2), true);
        pads.setLatch(kLed1, ns(3000.6), false);
        pads.setLatch(kLed1, ns(4000.1), true);
        pads.setLatch(kLed1, ns(4000.3), false);
        pads.setLatch(kLed1, ns(4000.5), true);
    }

    std::string dump(Ticks from, Ticks to) const {
        std::ostringstream out;
        writeVcd(out, pads, from, to, pins);
        return out.str();
    }

    Pads pads;
    const std::vector<VcdPin> pins = {{"dis", kDis}, {"console_rx", kConsoleRx}, {"led1", kLed1}};
};

const std::string kHeader =
    "$version tavrel-sim $end\n"
    "$comment board pins: dis=P2.11 console_rx=P2.2 led1=P1.0 $end\n"
    "$timescale 1 ns $end\n"
    "$scope module tavrel $end\n"
    "$var wire 1 ! dis $end\n"
    "$var wire 1 \" console_rx $end\n"
    "$var wire 1 # led1 $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n";

TEST_F(VcdOfKnownEdges, WholeSequence) {
    EXPECT_EQ(dump(0, ns(5000)), kHeader +
                                     "#0\n$dumpvars\n0!\n1\"\n0#\n$end\n"
                                     "#1000\n1!\n"
                                     "#1500\n0\"\n"
                                     "#1750\n1\"\n"
                                     "#2500\n0!\n"
                                     "#4000\n1#\n"
                                     "#5000\n");
}

TEST_F(VcdOfKnownEdges, WindowStartsWithTheLevelsThenAndEndsAtItsEnd) {
    EXPECT_EQ(dump(ns(1625), ns(2500)), kHeader +
                                            "#1625\n$dumpvars\n1!\n0\"\n0#\n$end\n"
                                            "#1750\n1\"\n"
                                            "#2500\n0!\n");
    EXPECT_EQ(dump(ns(2000), ns(2000)), kHeader + "#2000\n$dumpvars\n1!\n1\"\n0#\n$end\n");
    EXPECT_THROW(dump(ns(2000), ns(1999)), std::invalid_argument);
}

// The dump is written in stretches of board time; a pulse within one
// nanosecond on the border between two of them is still no change.
TEST_F(VcdOfKnownEdges, PulseWithinANanosecondLongAfterTheStartIsNoChange) {
    for (Ticks border : {millis(10), millis(20), millis(1000)}) {
        Pads later;
        later.setMode(kDis, 0, kGeneralOutput);
        later.setMode(kLed1, 0, kGeneralOutput);
        later.setLatch(kLed1, border, true);
        later.setLatch(kLed1, border + 8, false);  // half a nanosecond later
        later.setLatch(kDis, border + millis(2), true);
        std::ostringstream out;
        writeVcd(out, later, 0, border + millis(5), pins);
        EXPECT_EQ(out.str(), kHeader + "#0\n$dumpvars\n0!\n1\"\n0#\n$end\n#" +
                                 std::to_string(wholeNanoseconds(border + millis(2))) + "\n1!\n#" +
                                 std::to_string(wholeNanoseconds(border + millis(5))) + "\n")
            << "border " << border;
    }
}

TEST(Vcd, BoardPinsAreTheBoardsSignalsUnderDistinctNames) {
    const std::vector<VcdPin>& pins = boardPins();
    std::map<std::string, PinName> byName;
    for (const VcdPin& p : pins) byName.emplace(p.name, p.pin);
    EXPECT_EQ(byName.size(), pins.size()) << "names are unique";
    const std::map<std::string, PinName> expected = {
        {"console_tx", kConsoleTx},
        {"console_rx", kConsoleRx},
        {"spi_miso", kSpiMiso},
        {"spi_mosi", kSpiMosi},
        {"spi_sclk", kSpiSclk},
        {"spi_select0", kSpiSelect0},
        {"pwm", kPwmOut},
        {"dis", kDis},
        {"dir", kDir},
        {"led1", kLed1},
        {"led2", kLed2},
    };
    EXPECT_EQ(byName, expected);
}

// The changes of one variable in a dump, by its name.
std::vector<std::pair<std::uint64_t, bool>> changesOf(const std::string& vcd, const std::string& name) {
    std::istringstream in(vcd);
    std::string line, code;
    std::vector<std::pair<std::uint64_t, bool>> changes;
    std::uint64_t now = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string type, width, id, varName;
            words >> type >> width >> id >> varName;
            if (varName == name) code = id;
        } else if (!first.empty() && first[0] == '#') {
            now = std::stoull(first.substr(1));
        } else if (!code.empty() && (first == "0" + code || first == "1" + code)) {
            changes.emplace_back(now, first[0] == '1');
        }
    }
    return changes;
}

// 8N1 frames decoded from a line's changes, sampling each bit in its middle.
std::string decodeUart(const std::vector<std::pair<std::uint64_t, bool>>& changes, double baud) {
    auto levelAt = [&](double t) {
        bool level = true;
        for (const auto& [time, value] : changes)
            if (static_cast<double>(time) <= t) level = value;
        return level;
    };
    const double bit = 1e9 / baud;
    std::string bytes;
    double after = -1;
    for (const auto& [time, value] : changes) {
        if (value || static_cast<double>(time) < after) continue;  // a falling edge outside a frame starts one
        const double start = static_cast<double>(time);
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) byte |= unsigned{levelAt(start + (k + 1.5) * bit)} << k;
        bytes += static_cast<char>(byte);
        after = start + 9.5 * bit;
    }
    return bytes;
}

class VcdOnImage : public BoardTest {};

TEST_F(VcdOnImage, ConsoleTxInTheDumpReadsAsTheBanner) {
    load("tavrel-image.elf");
    Terminal& terminal = board().get<Terminal>();
    ASSERT_TRUE(terminal.runUntilReceived("\r\n>", millis(200))) << terminal.received();
    std::ostringstream out;
    writeVcd(out, board().pads(), 0, board().now());
    const std::string vcd = out.str();

    EXPECT_TRUE(test::sameText(decodeUart(changesOf(vcd, "console_tx"), 115200), terminal.received()));
    EXPECT_EQ(changesOf(vcd, "console_rx").size(), 1u) << "an idle line: the level at the start only";
    const auto pwm = changesOf(vcd, "pwm");
    ASSERT_FALSE(pwm.empty());
    EXPECT_FALSE(pwm.back().second) << "duty 0 after start: the PWM line stays low";
}

// A file written during the run holds, after a board reset, the latest run
// from time 0, as a dump of that run written at its end does.
TEST_F(VcdOnImage, FileWrittenDuringTheRunStartsAgainAtAReset) {
    load("tavrel-image.elf");
    board().pads().setKeepAllHistory(true);  // for the whole dump at the end; the file is still written as the run goes
    const test::ScratchDir scratch;
    const std::string path = scratch.path("during_run.vcd");
    VcdFile file(board().pads(), path, 0);
    Terminal& terminal = board().get<Terminal>();
    ASSERT_TRUE(terminal.runUntilReceived("\r\n>", millis(200)));
    terminal.type("help\r");
    ASSERT_TRUE(terminal.runUntilIdle(millis(30), millis(2000)));
    board().reset();
    ASSERT_TRUE(terminal.runUntilReceived("\r\n>", millis(200)));
    terminal.type("dia\r");
    ASSERT_TRUE(terminal.runUntilIdle(millis(30), millis(2000)));
    std::ostringstream latestRun;
    writeVcd(latestRun, board().pads(), 0, board().now());
    file.finish(board().now());
    std::ifstream written(path);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(test::sameText(text, latestRun.str()));
    EXPECT_TRUE(test::sameText(decodeUart(changesOf(text, "console_tx"), 115200), terminal.received()));
}

TEST(VcdFile, UnwritablePathThrows) {
    Pads pads;
    EXPECT_THROW(VcdFile(pads, "/nonexistent-directory/pins.vcd", 0).finish(1), std::runtime_error);
}

}  // namespace
}  // namespace tavrel
