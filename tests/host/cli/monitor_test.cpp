// The monitor's commands on the whole board running the shipped image, in
// this process: Monitor::execute between stretches of board time, as the
// console, gdb and scenarios call it, and the firmware's console answers
// read from the host terminal. The prompt that takes the commands at the
// interactive console is tested on the binary (monitor_prompt_test.cpp).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "cli/monitor.h"
#include "cli/text_format.h"
#include "shell/console_fixture.h"
#include "support/scratch_dir.h"

namespace tavrel {
namespace {

// Drives a running board through monitor commands, compares the replies with their whole expected
// text, and then asks the firmware over its console whether it saw the effect. Board time moves in
// the fixture's start() and command(); a monitor command acts between them, so a time read next to
// it is the time it worked at. Refusals come in two kinds: a malformed line, which the check
// needing just the board description already rejects, and a well-formed line that the present
// state forbids.
const std::string kPinNames =
    "CONSOLE_TX, CONSOLE_RX, SPI_MISO, SPI_MOSI, SPI_SCLK, SPI_SELECT0, PWM, DIS, DIR, LED1, LED2 (in any case), "
    "or Pn.m with n 0 to 2 and m 0 to 15";

class MonitorCommands : public ConsoleTest {
protected:
    // The base class sets up the board and start() runs it before the monitor is attached, so each
    // test begins on a started board with nothing yet in told_.
    void SetUp() override {
        ConsoleTest::SetUp();
        start();
        monitor_ = std::make_unique<cli::Monitor>(board());
        // The listener is handed a string_view; emplace_back makes a std::string of it, so the
        // line stays valid after the call.
        monitor_->setCommandListener([this](std::string_view line) { told_.emplace_back(line); });
    }

    // Runs `line`, which the monitor must take, and returns its reply.
    std::string accepted(const std::string& line) {
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A refusal is
        // recorded as a failure and its text still goes back to the caller's comparison.
        const cli::Monitor::Reply reply = monitor_->execute(line);
        EXPECT_TRUE(reply.ok) << line << ": " << reply.text;
        return reply.text;
    }
    std::string path(const std::string& name) const { return scratch_.path(name); }
    static std::string slurp(const std::string& file) {
        std::stringstream text;
        // A file that cannot be opened yields an empty string, so a search in it ends in npos and
        // the test fails there.
        text << std::ifstream(file).rdbuf();
        return text.str();
    }

    // Declared before monitor_ and so destroyed after it: the directory outlives a monitor that
    // may still have a recording open.
    test::ScratchDir scratch_;
    std::unique_ptr<cli::Monitor> monitor_;
    std::vector<std::string> told_;  // the lines the command listener heard
};

TEST_F(MonitorCommands, RefusedCommandsSayWhyAndChangeNothing) {
    // 4294967298 is 2^32 + 2. Cut to 32 bits it would be port 2, and P2.0 is within the accepted
    // range, so this row fails if the port number wraps before its range check.
    const struct {
        std::string line;
        std::string why;
    } cases[] = {
        {"", "empty command (help lists the commands)"},
        {"frobnicate", "unknown command 'frobnicate' (help lists the commands)"},
        {"bridge diagnosis 0x1FF", "'0x1FF' is not a byte value (0x00 to 0xFF)"},
        {"bridge revision x", "'x' is not a byte value (0x00 to 0xFF)"},
        {"bridge",
         "'bridge' is not a command; bridge takes: bridge diagnosis 0xNN, bridge revision 0xNN, "
         "bridge clear-fault"},
        {"bridge diagnosis", "usage: bridge diagnosis 0xNN"},
        {"pin", "usage: pin NAME"},
        {"pin P3.1", "unknown pin 'P3.1' (pins: " + kPinNames + ")"},
        {"pin P4294967298.0", "unknown pin 'P4294967298.0' (pins: " + kPinNames + ")"},
        // A long name is shown cut, so that the reply stays a line.
        {"pin " + std::string(196, 'x'),
         "unknown pin '" + std::string(60, 'x') + "... (196 bytes)' (pins: " + kPinNames + ")"},
        {"time now", "time takes no argument"},
        {"vcd start", "usage: vcd start FILE"},
    };
    for (const auto& c : cases) {
        // check() gives the bare reason and execute() the same reason with a line end, so the two
        // must agree on each line.
        EXPECT_EQ(cli::Monitor::check(board().description(), c.line), c.why) << c.line;
        const cli::Monitor::Reply reply = monitor_->execute(c.line);
        EXPECT_FALSE(reply.ok) << c.line;
        EXPECT_EQ(reply.text, c.why + "\n") << c.line;
    }
    EXPECT_TRUE(told_.empty()) << "refused commands are not inputs to record";
    EXPECT_EQ(chip_->diagnosis(board().now()), BridgeChip::kHealthyDiagnosis);
    // The table tried to set a revision; the firmware still reads 0x21.
    EXPECT_EQ(command("rev"), "0x21\r\n>");
}

// Refusals that depend on the board's present state: the line itself is a command.
TEST_F(MonitorCommands, RecordingCommandsRefusedInTheWrongState) {
    const struct {
        std::string line;
        std::string why;
    } cases[] = {
        {"vcd stop", "no recording is running (vcd start FILE begins one)"},
        {"vcd start " + path("no/such/dir/w.vcd"), "cannot write the waveforms to '" + path("no/such/dir/w.vcd") + "'"},
    };
    for (const auto& c : cases) {
        // An empty reason means the line is well formed. The refusal can then come from execute()
        // alone, which knows whether a recording runs and whether the file opens.
        EXPECT_EQ(cli::Monitor::check(board().description(), c.line), "") << c.line;
        const cli::Monitor::Reply reply = monitor_->execute(c.line);
        EXPECT_FALSE(reply.ok) << c.line;
        EXPECT_EQ(reply.text, c.why + "\n") << c.line;
    }
    // This also shows that the failed start above left no recording behind, or it would be refused
    // as a second one.
    accepted("vcd start " + path("w.vcd"));
    const cli::Monitor::Reply again = monitor_->execute("vcd start " + path("other.vcd"));
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "a recording into '" + path("w.vcd") + "' is running (vcd stop ends it)\n");
}

TEST_F(MonitorCommands, TimeCountsTheRunSoFar) {
    // C++ does not fix which argument is evaluated first, so the comparison relies on the time
    // command leaving the clock and both counters as they are. The casts give %llu the type it
    // requires.
    EXPECT_EQ(accepted("time"), cli::format("board time %.9f s (%llu ticks of 1/16384 us), %llu instructions, "
                                            "%llu cycles\n",
                                            toSeconds(board().now()), static_cast<unsigned long long>(board().now()),
                                            static_cast<unsigned long long>(board().instructions()),
                                            static_cast<unsigned long long>(board().cycles())));
    EXPECT_EQ(told_, std::vector<std::string>{"time"});
}

TEST_F(MonitorCommands, FaultInjectedWhileRunningIsSeenLatchedAndCleared) {
    // 0x9F differs from the healthy 0xDF in one bit, 0x40, which the firmware reports as OT. The
    // two backspaces in its answer step back over the comma and space on a terminal.
    EXPECT_EQ(accepted("bridge diagnosis 0x9F"), "bridge: faults of 0x9F present; the diagnosis register reads 0x9F\n");
    EXPECT_EQ(command("dia"), "0x9F (OT, \b\b)\r\n>");
    // Gone, but latched until the firmware clears it.
    EXPECT_EQ(accepted("bridge clear-fault"), "bridge: no fault present; the diagnosis register reads 0x9F\n");
    // Asked a second time, so reading the register is seen not to release the latch.
    EXPECT_EQ(command("dia"), "0x9F (OT, \b\b)\r\n>");
    EXPECT_EQ(command("res"), "");
    EXPECT_EQ(command("dia"), "0xDF (no failure)\r\n>");

    // The revision is not latched: the next read returns the new value.
    EXPECT_EQ(accepted("bridge revision 0x42"), "bridge: revision 0x42\n");
    EXPECT_EQ(command("rev"), "0x42\r\n>");
}

TEST_F(MonitorCommands, PinShowsLevelAndDriver) {
    // Each row holds a query before and after the command d. The two often spell the pin
    // differently, led2 and LED2 or dis and P2.11, so aliases and case are covered too. PWM and
    // P0.0 keep their level, which shows that d leaves them alone.
    const struct {
        const char* line;
        const char* reply;
    } beforeAndAfterD[][2] = {
        {{"pin led2", "P1.1: 0 (push-pull output, latch 0)\n"}, {"pin LED2", "P1.1: 1 (push-pull output, latch 1)\n"}},
        {{"pin dis", "P2.11: 0 (push-pull output, latch 0)\n"},
         {"pin P2.11", "P2.11: 1 (push-pull output, latch 1)\n"}},
        {{"pin PWM", "P2.10: 0 (push-pull output, alternate 2: CCU40 slice 2 output (PWM))\n"},
         {"pin p2.10", "P2.10: 0 (push-pull output, alternate 2: CCU40 slice 2 output (PWM))\n"}},
        {{"pin P0.0", "P0.0: 1 (input, level from outside the chip (high when nothing drives it))\n"},
         {"pin P0.0", "P0.0: 1 (input, level from outside the chip (high when nothing drives it))\n"}},
    };
    // The whole first column is read before d is typed, since that one command changes several of
    // the pins.
    for (const auto& pin : beforeAndAfterD) EXPECT_EQ(accepted(pin[0].line), pin[0].reply);
    EXPECT_EQ(command("d"), "");
    for (const auto& pin : beforeAndAfterD) EXPECT_EQ(accepted(pin[1].line), pin[1].reply);
}

TEST_F(MonitorCommands, ResetRestartsTheFirmwareWithItsBanner) {
    // Puts DIS at 1, so that the 0 read after the reset can be told from a level left over from
    // the old run.
    EXPECT_EQ(command("d"), "");
    EXPECT_EQ(accepted("reset"), "board reset: the firmware starts again from its image, board time 0\n");
    EXPECT_EQ(board().now(), 0u);
    // The reset leaves the board at time 0 with the firmware not yet run, so it has to be started
    // again before the console can answer.
    start();
    EXPECT_EQ(accepted("pin DIS"), "P2.11: 0 (push-pull output, latch 0)\n");
    EXPECT_EQ(command("rev"), "0x21\r\n>");
}

TEST_F(MonitorCommands, RecordingCoversTheTimeBetweenStartAndStop) {
    const std::string file = path("w.vcd");
    // Taken right before the command, as the reply must name this very instant; the end time is
    // read the same way before the stop.
    const Ticks from = board().now();
    EXPECT_EQ(accepted("vcd start " + file),
              cli::format("vcd: recording into %s from %.9f s\n", file.c_str(), toSeconds(from)));
    EXPECT_EQ(command("d"), "");
    const Ticks to = board().now();
    EXPECT_EQ(accepted("vcd stop"),
              cli::format("vcd: %.9f s to %.9f s written to %s\n", toSeconds(from), toSeconds(to), file.c_str()));
    const std::string vcd = slurp(file);
    // In a VCD file the declaration ties the signal to a short code, here an opening parenthesis,
    // and a change to 1 is a line with 1 followed by that code. The line breaks in the search
    // below keep it from matching inside another line.
    EXPECT_NE(vcd.find("$var wire 1 ( dis $end"), std::string::npos) << vcd.substr(0, 800);
    EXPECT_NE(vcd.find("\n1(\n"), std::string::npos) << vcd;  // DIS rises inside the window
}

// Waveforms start again at time 0 after a reset: the recording ends with the old run.
TEST_F(MonitorCommands, ResetEndsARecording) {
    const std::string file = path("w.vcd");
    const Ticks from = board().now();
    accepted("vcd start " + file);
    EXPECT_EQ(command("d"), "");
    // Must be read before the reset, which sets now() back to 0. The reply then has two lines,
    // first the closed recording and then the reset.
    const Ticks to = board().now();
    EXPECT_EQ(accepted("reset"),
              cli::format("vcd: %.9f s to %.9f s written to %s\n", toSeconds(from), toSeconds(to), file.c_str()) +
                  "board reset: the firmware starts again from its image, board time 0\n");
    EXPECT_NE(slurp(file).find("\n1(\n"), std::string::npos);
    // Calls execute() directly because a refusal is expected here, which accepted() would count as
    // a failure.
    EXPECT_EQ(monitor_->execute("vcd stop").text, "no recording is running (vcd start FILE begins one)\n");
}

}  // namespace
}  // namespace tavrel
