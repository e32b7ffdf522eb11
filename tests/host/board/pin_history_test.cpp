// The pins' past is kept only as far back as a reader needs it: a session
// on the shipped image gives the same console bytes, waveforms and pin
// figures whether the pads forget or keep everything, and the console and
// SPI lines hold a bounded number of changes however long it runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "board/bridge_chip.h"
#include "board/terminal.h"
#include "debugging/vcd.h"
#include "models/pads.h"
#include "support/board_fixture.h"
#include "support/same_text.h"
#include "support/scratch_dir.h"

namespace tavrel {
namespace {

struct SessionOutputs {
    std::string console;
    std::size_t lineErrors = 0;
    std::string vcd;  // streamed during the run when forgetting, held and written at the end otherwise
    PwmMeasurement pwm;
    BridgeChip::OutputStage stage;
    std::uint64_t instructions = 0;
    Ticks time = 0;
    std::size_t consoleTxChanges = 0;  // what the console's transmit line still holds at the end
    std::size_t spiClockChanges = 0;
};

class PinHistory : public BoardTest {
protected:
    SessionOutputs runSession(const std::string& input, Terminal::Pacing pacing, bool keepAll) {
        board_ = makeBoard();
        load("tavrel-image.elf");
        board().pads().setKeepAllHistory(keepAll);
        Terminal& terminal = board().get<Terminal>();
        terminal.setPacing(pacing);
        std::ostringstream held;
        const std::string streamedPath = scratch_.path("streamed.vcd");
        std::optional<VcdFile> streamed;
        if (!keepAll) streamed.emplace(board().pads(), streamedPath, 0);
        EXPECT_TRUE(terminal.runUntilReceived("'help'\r\n\r\n>", millis(1000)));
        terminal.type(input);
        EXPECT_TRUE(terminal.runUntilIdle(millis(30), millis(60'000)));
        SessionOutputs o;
        o.time = board().now();
        if (streamed) {
            streamed->finish(o.time);
            std::ifstream file(streamedPath);
            o.vcd.assign(std::istreambuf_iterator<char>(file), {});
        } else {
            writeVcd(held, board().pads(), 0, o.time);
            o.vcd = held.str();
        }
        o.console = terminal.received();
        o.lineErrors = terminal.errors().size();
        const BridgeChip& bridge = board().get<BridgeChip>();
        o.pwm = bridge.pwmInput(o.time);
        o.stage = bridge.outputStage(o.time);
        o.instructions = board().instructions();
        o.consoleTxChanges = board().pads().signal(Signal::Usic0Ch0Dout0).changes().size();
        o.spiClockChanges = board().pads().signal(Signal::Usic0Ch1Sclkout).changes().size();
        return o;
    }

    test::ScratchDir scratch_;
};

TEST_F(PinHistory, ForgettingChangesNoOutputAndBoundsTheConsoleAndSpiLines) {
    std::string manyCommands;
    for (int i = 0; i < 20; ++i) manyCommands += "help\rdia\rs 2A\rctrl\rdis 1\rdis 0\r";
    const struct {
        const char* name;
        std::string input;
        Terminal::Pacing pacing;
        bool manySpiWords;
    } sessions[] = {
        {"help and bridge commands, many times", manyCommands, Terminal::Pacing::Typist, true},
        {"full-rate typing", "help\rdia\rrev\r" + std::string(40, 'x') + "\r", Terminal::Pacing::FullRate, false},
        {"PWM changes, then stopped", "p 50\rpwm 10 20000\rp 0\rpwm 100 30000\rp 3 500\rp\r", Terminal::Pacing::Typist,
         false},
        {"PWM left running", "pwm 25 1000\rdia\r", Terminal::Pacing::Typist, false},
    };
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.name);
        const SessionOutputs kept = runSession(s.input, s.pacing, true);
        const SessionOutputs bounded = runSession(s.input, s.pacing, false);
        EXPECT_GT(kept.console.size(), 100u);
        EXPECT_TRUE(test::sameText(bounded.console, kept.console));
        EXPECT_EQ(bounded.lineErrors, kept.lineErrors);
        EXPECT_TRUE(test::sameText(bounded.vcd, kept.vcd));
        EXPECT_EQ(bounded.time, kept.time);
        EXPECT_EQ(bounded.instructions, kept.instructions);
        EXPECT_EQ(bounded.pwm.frequencyHz, kept.pwm.frequencyHz);
        EXPECT_EQ(bounded.pwm.dutyPercent, kept.pwm.dutyPercent);
        EXPECT_EQ(bounded.pwm.constantLevel, kept.pwm.constantLevel);
        EXPECT_EQ(bounded.pwm.constantSince, kept.pwm.constantSince);
        EXPECT_EQ(bounded.stage.stage, kept.stage.stage);
        EXPECT_EQ(bounded.stage.pwmFrequencyHz, kept.stage.pwmFrequencyHz);
        // Every byte printed is about four changes of the line; what is left
        // is what the last rounds of forgetting could not drop yet.
        EXPECT_GT(kept.consoleTxChanges, 2 * kept.console.size());
        EXPECT_LT(bounded.consoleTxChanges, 4000u);
        if (s.manySpiWords) {
            EXPECT_GT(kept.spiClockChanges, 1000u);
        }
        EXPECT_LE(bounded.spiClockChanges, 200u);
    }
}

}  // namespace
}  // namespace tavrel
