// The host terminal model on its own: the frames it puts on P2.2 and what it
// decodes from P2.1, with P2.1 switched to the console transmitter's
// alternate output and that signal driven by the test (no firmware runs).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "models/pads.h"

namespace tavrel {
namespace {

constexpr std::uint8_t kConsoleTxAlternate6 = 0xB0;  // push-pull output, alternate 6
// Typing at board time 0 starts one tick later, after the present instant.
constexpr Ticks kFirstStart = 1;

// Bit edge k of a frame started at `start`, computed here from the nominal
// bit time 1/115200 s (rounded down to a tick).
Ticks nominalEdge(Ticks start, std::uint64_t k) { return start + k * kTicksPerSecond / 115200; }

// The level changes of one 8N1 frame of `value` whose start bit is bit
// `firstBit` of a burst sent from `origin`.
std::vector<Edge> frameEdges(Ticks origin, std::uint64_t firstBit, std::uint8_t value) {
    std::vector<Edge> edges;
    bool level = true;
    for (unsigned k = 0; k < 10; ++k) {
        const bool bit = k == 0 ? false : k == 9 ? true : ((value >> (k - 1)) & 1) != 0;
        if (bit != level) edges.push_back({nominalEdge(origin, firstBit + k), bit});
        level = bit;
    }
    return edges;
}

class TerminalModel : public ::testing::Test {
protected:
    void SetUp() override { freshBoard(); }
    void freshBoard() {
        board = makeTavrelBoard();
        tx().set(1, true);  // idle high before the pin is handed to the signal
        board->pads().setMode(kConsoleTx, 2, kConsoleTxAlternate6);
    }
    Terminal& terminal() { return board->get<Terminal>(); }
    Waveform& tx() { return board->pads().signal(Signal::Usic0Ch0Dout0); }

    // Puts a frame on the transmit signal, its bit time stretched by `scale`;
    // `stopLevel` false makes the stop bit low (the line goes high a bit later).
    void transmit(Ticks start, std::uint8_t value, double scale = 1.0, bool stopLevel = true) {
        const double bit = double(kTicksPerSecond) / 115200 * scale;
        auto at = [&](unsigned k) { return start + static_cast<Ticks>(bit * k); };
        bool level = true;
        for (unsigned k = 0; k < 10; ++k) {
            const bool b = k == 0 ? false : k == 9 ? stopLevel : ((value >> (k - 1)) & 1) != 0;
            if (b != level) tx().set(at(k), b);
            level = b;
        }
        if (!level) tx().set(at(11), true);
    }

    std::unique_ptr<Board> board;
};

TEST_F(TerminalModel, TypedBytesLeaveAsFramesOnTheBitGrid) {
    terminal().setPacing(Terminal::Pacing::FullRate);
    const std::string bytes("A\x00\xFF\x55", 4);
    terminal().type(bytes);
    std::vector<Edge> expected;
    for (unsigned i = 0; i < bytes.size(); ++i) {
        const auto frame = frameEdges(kFirstStart, 10 * i, static_cast<std::uint8_t>(bytes[i]));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(board->pads().external(kConsoleRx).changes(), expected);
    EXPECT_EQ(terminal().bytesSent(), 4u);
}

TEST_F(TerminalModel, BackToBackBytesKeepExactBitTimesOverALongBurst) {
    terminal().setPacing(Terminal::Pacing::FullRate);
    terminal().type(std::string(1000, 'U'));  // 0x55: an edge on every bit
    const auto& changes = board->pads().external(kConsoleRx).changes();
    ASSERT_FALSE(changes.empty());
    // The last edge: the rising edge into the stop bit of byte 999.
    EXPECT_EQ(changes.back(), (Edge{nominalEdge(kFirstStart, 999 * 10 + 9), true}));
}

TEST_F(TerminalModel, TypistWaitsForTheFirmwareToTakeEachByte) {
    terminal().type("ab");  // nothing takes bytes here
    EXPECT_EQ(terminal().bytesSent(), 1u);
    EXPECT_TRUE(terminal().inputPending());
    EXPECT_EQ(board->pads().external(kConsoleRx).changes(), frameEdges(kFirstStart, 0, 'a'));
}

TEST_F(TerminalModel, DecodesFramesAndReportsLineErrors) {
    const struct {
        const char* name;
        double scale;
        bool stopLevel;
        const char* received;
        std::vector<Terminal::LineError::Kind> errors;
    } cases[] = {
        {"nominal", 1.0, true, "U", {}},
        {"0.5 % slow: within tolerance", 1.005, true, "U", {}},
        {"3 % fast: decoded, edges off the grid", 0.97, true, "U", {Terminal::LineError::Kind::Rate}},
        {"stop bit low", 1.0, false, "", {Terminal::LineError::Kind::Framing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard();
        Terminal& fresh = terminal();
        transmit(micros(100), 'U', c.scale, c.stopLevel);
        transmit(micros(300), 'k');  // the decoder is back in step afterwards
        fresh.advanceTo(millis(1));
        EXPECT_EQ(fresh.received(), std::string(c.received) + "k");
        std::vector<Terminal::LineError::Kind> kinds;
        for (const auto& e : fresh.errors()) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.errors);
        for (const auto& e : fresh.errors()) EXPECT_EQ(e.time, micros(100));  // the first frame's
    }
}

TEST_F(TerminalModel, ShortLowPulseIsAFalseStart) {
    tx().set(micros(100), false);
    tx().set(micros(102), true);  // a quarter of a bit
    transmit(micros(200), '!');
    terminal().advanceTo(millis(1));
    EXPECT_EQ(terminal().received(), "!");
    ASSERT_EQ(terminal().errors().size(), 1u);
    EXPECT_EQ(terminal().errors()[0].kind, Terminal::LineError::Kind::FalseStart);
}

TEST_F(TerminalModel, DecodingDoesNotDependOnHowTimeAdvances) {
    const std::string text = "Tavrel\r\n>";
    for (const Ticks step : {Ticks{1000}, micros(7), micros(87), millis(5)}) {
        SCOPED_TRACE(step);
        freshBoard();
        for (std::size_t i = 0; i < text.size(); ++i)
            transmit(micros(50) + nominalEdge(0, 10 * i), static_cast<std::uint8_t>(text[i]));
        Terminal& fresh = terminal();
        for (Ticks t = 0; t < millis(2); t += step) fresh.advanceTo(t);
        fresh.advanceTo(millis(2));
        EXPECT_EQ(fresh.received(), text);
        EXPECT_TRUE(fresh.errors().empty());
        ASSERT_EQ(fresh.receivedBytes().size(), text.size());
        EXPECT_EQ(fresh.receivedBytes()[1].start, micros(50) + nominalEdge(0, 10));
    }
}

// A long session keeps the latest output (and the first line errors) with
// counts of all; a scenario keeps everything.
TEST_F(TerminalModel, KeepsAWindowOfTheOutputWithCountsOfAll) {
    const std::size_t total = 2 * Terminal::kReceivedKept + 1000, badFrames = Terminal::kErrorsKept + 50;
    for (const bool keepAll : {false, true}) {
        SCOPED_TRACE(keepAll ? "keep all" : "window");
        freshBoard();
        terminal().setKeepAll(keepAll);
        std::string sent;
        Ticks t = micros(50);
        for (std::size_t i = 0; i < total; ++i, t += nominalEdge(0, 12)) {
            sent += char('a' + i % 26);
            transmit(t, static_cast<std::uint8_t>(sent.back()));
            if (i % 1024 == 0) terminal().advanceTo(t);  // the pads forget what the decoder is past
        }
        for (std::size_t i = 0; i < badFrames; ++i, t += nominalEdge(0, 14)) transmit(t, 0x55, 1.0, false);
        terminal().advanceTo(t + millis(1));

        const Terminal& term = terminal();
        EXPECT_EQ(term.receivedCount(), total);
        EXPECT_EQ(term.receivedDropped() + term.received().size(), total);
        if (keepAll) {
            EXPECT_EQ(term.received(), sent);
        } else {
            EXPECT_GE(term.received().size(), Terminal::kReceivedKept);
            EXPECT_LT(term.received().size(), 2 * Terminal::kReceivedKept);
            EXPECT_EQ(term.received(), sent.substr(term.receivedDropped()));
        }
        EXPECT_EQ(term.receivedBytes().size(), term.received().size());
        EXPECT_EQ(char(term.receivedBytes().back().value), sent.back());
        EXPECT_EQ(term.receivedSince(total - 10), sent.substr(total - 10));
        EXPECT_EQ(term.receivedSince(0), term.received());  // what is no longer kept is left out
        EXPECT_EQ(term.receivedSince(total + 5), "");
        EXPECT_EQ(term.errorCount(), badFrames);
        EXPECT_EQ(term.errors().size(), Terminal::kErrorsKept);
    }
}

}  // namespace
}  // namespace tavrel
