// The monitor at the interactive console (Ctrl-A m): tavrel-sim started in
// a terminal, the monitor's commands typed at its prompt while the firmware
// runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sim_process.h"

namespace tavrel {
namespace {

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
const std::string kBannerEnd = "please enter '?' or 'help'\r\n\r\n>";

class MonitorAtTheConsole : public test::SimProcessTest {
protected:
    void SetUp() override {
        SimProcessTest::SetUp();
        sim_ = startSimOnTerminal({kImage});
        ASSERT_GT(sim_.pid, 0);
        ASSERT_TRUE(readUntil(sim_.master, screen_, 0, kBannerEnd)) << screen_;
        seenUpTo_ = screen_.find(kBannerEnd) + kBannerEnd.size();
    }
    void TearDown() override {
        if (sim_.pid > 0) {
            kill(sim_.pid, SIGKILL);
            waitpid(sim_.pid, nullptr, 0);
        }
        close(sim_.master);
        close(sim_.slave);
        SimProcessTest::TearDown();
    }

    // Types `keys` and returns what the screen shows after the text seen
    // last, up to and including `wanted` (the whole rest, with a test
    // failure, if it does not come). A read can bring more than was waited
    // for (the firmware's banner right behind the monitor's reset line):
    // that is looked at by the next call, not skipped.
    std::string typeAndSee(const std::string& keys, const std::string& wanted) {
        const std::size_t mark = seenUpTo_;
        EXPECT_EQ(write(sim_.master, keys.data(), keys.size()), ssize_t(keys.size()));
        const bool seen = readUntil(sim_.master, screen_, mark, wanted);
        EXPECT_TRUE(seen) << "waiting for: " << wanted << "\nscreen: " << screen_.substr(mark);
        seenUpTo_ = seen ? screen_.find(wanted, mark) + wanted.size() : screen_.size();
        return screen_.substr(mark, seenUpTo_ - mark);
    }

    OnTerminal sim_;
    std::string screen_;
    std::size_t seenUpTo_ = 0;  // the end of the text typeAndSee waited for last
};

TEST_F(MonitorAtTheConsole, PromptTakesTheKeysAndGivesTheFirmwaresLineBack) {
    typeAndSee("di", "di");
    // Typed at the prompt, erased and cancelled: none of it reaches the firmware.
    EXPECT_EQ(typeAndSee("\x01mtix\x7f", "\r\nmonitor> tix\b \b"), "\r\nmonitor> tix\b \b");
    EXPECT_EQ(typeAndSee("\x03", "\r\n>di"), "\r\n>di");
    const std::string reply = typeAndSee("\x01mtime\r", "\r\n>di");
    EXPECT_EQ(reply.rfind("\r\nmonitor> time\r\nboard time ", 0), 0u) << reply;
    EXPECT_NE(reply.find(" cycles\r\n>di"), std::string::npos) << reply;
    // The firmware's line is whole: "dia" runs.
    EXPECT_EQ(typeAndSee("a\r", "(no failure)\r\n>"), "a\r\n>0xDF (no failure)\r\n>");
}

// Keys that send escape sequences are read whole at the prompt: none of
// their bytes reaches the firmware. Up and Down walk the commands run.
TEST_F(MonitorAtTheConsole, EscapeSequencesAtThePromptNeverReachTheFirmware) {
    typeAndSee("di", "di");
    // Left, Right, Up with nothing before it, Home, an application-mode Up, Alt-x, Ctrl-Up.
    std::string reply = typeAndSee("\x01mtim\x1b[De\x1b[C\x1b[A\x1b[1~\x1bOA\x1bx\x1b[1;5A\r", "\r\n>di");
    EXPECT_EQ(reply.rfind("\r\nmonitor> time\r\nboard time ", 0), 0u) << reply;
    typeAndSee("\x01mpin dis\r", "P2.11: 0 (push-pull output, latch 0)\r\n>di");
    // Up twice: "time"; Down: "pin dis" again; Enter runs it.
    reply = typeAndSee("\x01m\x1b[A\x1b[A\x1b[B\r", "\r\n>di");
    EXPECT_EQ(reply, "\r\nmonitor> pin dis\b \b\b \b\b \b\b \b\b \b\b \b\b \btime\b \b\b \b\b \b\b \bpin dis"
                     "\r\nP2.11: 0 (push-pull output, latch 0)\r\n>di");
    // Escape alone closes the prompt, as Ctrl-C does.
    typeAndSee("\x01mxyz", "monitor> xyz");
    EXPECT_EQ(typeAndSee("\x1b", "\r\n>di"), "\r\n>di");
    // The firmware's line is still "di": "dia" runs.
    EXPECT_EQ(typeAndSee("a\r", "(no failure)\r\n>"), "a\r\n>0xDF (no failure)\r\n>");
}

TEST_F(MonitorAtTheConsole, FaultInjectedWhileRunningIsSeenLatchedAndCleared) {
    EXPECT_EQ(typeAndSee("\x01mbridge diagnosis 0x9F\r", "\r\n>"),
              "\r\nmonitor> bridge diagnosis 0x9F\r\n"
              "bridge: faults of 0x9F present; the diagnosis register reads 0x9F\r\n>");
    typeAndSee("dia\r", "0x9F (OT, \b\b)\r\n>");
    typeAndSee("\x01mbridge clear-fault\r", "the diagnosis register reads 0x9F\r\n>");
    typeAndSee("dia\r", "0x9F (OT, \b\b)\r\n>");  // gone, still latched
    typeAndSee("res\r", "res\r\n>");
    typeAndSee("dia\r", "0xDF (no failure)\r\n>");
}

TEST_F(MonitorAtTheConsole, RefusedCommandsSayWhy) {
    typeAndSee("\x01mfrobnicate\r", "unknown command 'frobnicate' (help lists the commands)\r\n>");
    typeAndSee("\x01mbridge diagnosis 0x1FF\r", "'0x1FF' is not a byte value (0x00 to 0xFF)\r\n>");
    typeAndSee("\x01mbridge\r",
               "bridge takes: bridge diagnosis 0xNN, bridge revision 0xNN, bridge clear-fault\r\n>");
    typeAndSee("\x01mpin P3.1\r", "unknown pin 'P3.1'");
    typeAndSee("\x01mpin P4294967298.0\r", "unknown pin 'P4294967298.0'");
    typeAndSee("\x01mvcd stop\r", "no recording is running (vcd start FILE begins one)\r\n>");
    typeAndSee("\x01mtime now\r", "time takes no argument\r\n>");
    // A paste longer than a command line is cut where the prompt stops taking keys.
    const std::string cut = typeAndSee("\x01mpin " + std::string(5000, 'x') + "\r", "(pins: ");
    EXPECT_NE(cut.find("unknown pin '" + std::string(60, 'x') + "... (196 bytes)'"), std::string::npos)
        << cut.substr(0, 400);
}

TEST_F(MonitorAtTheConsole, PinShowsLevelAndDriver) {
    typeAndSee("\x01mpin led2\r", "P1.1: 0 (push-pull output, latch 0)\r\n>");
    typeAndSee("d\r", "d\r\n>");
    typeAndSee("\x01mpin LED2\r", "P1.1: 1 (push-pull output, latch 1)\r\n>");
    typeAndSee("\x01mpin PWM\r", "P2.10: 0 (push-pull output, alternate 2: CCU40 slice 2 output (PWM))\r\n>");
    typeAndSee("\x01mpin P0.0\r", "P0.0: 1 (input, level from outside the chip (high when nothing drives it))\r\n>");
}

TEST_F(MonitorAtTheConsole, ResetRestartsTheFirmwareWithItsBanner) {
    typeAndSee("d\r", "d\r\n>");
    typeAndSee("\x01mreset\r", "board reset: the firmware starts again from its image, board time 0\r\n");
    typeAndSee("", kBannerEnd);
    typeAndSee("\x01mpin DIS\r", "P2.11: 0");
    typeAndSee("rev\r", "rev\r\n>0x21\r\n>");  // the console works on after the reset
}

TEST_F(MonitorAtTheConsole, RecordingCoversTheTimeBetweenStartAndStop) {
    typeAndSee("\x01mvcd start " + path("w.vcd") + "\r", "vcd: recording into " + path("w.vcd") + " from ");
    typeAndSee("d\r", "d\r\n>");
    typeAndSee("\x01mvcd stop\r", " written to " + path("w.vcd") + "\r\n>");
    const std::string vcd = slurp(path("w.vcd"));
    EXPECT_NE(vcd.find("$var wire 1 ( dis $end"), std::string::npos) << vcd.substr(0, 800);
    EXPECT_NE(vcd.find("\n1(\n"), std::string::npos) << vcd;  // DIS rises inside the window
}

}  // namespace
}  // namespace tavrel
