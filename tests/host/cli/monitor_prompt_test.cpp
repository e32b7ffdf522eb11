// The monitor's prompt at the interactive console (Ctrl-A m): tavrel-sim
// started in a terminal, keys typed at its prompt while the firmware runs.
// What the commands themselves answer is tested in process (monitor_test.cpp).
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
    EXPECT_EQ(reply,
              "\r\nmonitor> pin dis\b \b\b \b\b \b\b \b\b \b\b \b\b \btime\b \b\b \b\b \b\b \bpin dis"
              "\r\nP2.11: 0 (push-pull output, latch 0)\r\n>di");
    // Escape alone closes the prompt, as Ctrl-C does.
    typeAndSee("\x01mxyz", "monitor> xyz");
    EXPECT_EQ(typeAndSee("\x1b", "\r\n>di"), "\r\n>di");
    // The firmware's line is still "di": "dia" runs.
    EXPECT_EQ(typeAndSee("a\r", "(no failure)\r\n>"), "a\r\n>0xDF (no failure)\r\n>");
}

// The prompt takes at most a line's worth of keys: a longer paste is cut
// there, and the monitor's reply quotes what was kept.
TEST_F(MonitorAtTheConsole, APasteLongerThanALineIsCut) {
    const std::string cut = typeAndSee("\x01mpin " + std::string(5000, 'x') + "\r", "(pins: ");
    EXPECT_NE(cut.find("unknown pin '" + std::string(60, 'x') + "... (196 bytes)'"), std::string::npos)
        << cut.substr(0, 400);
}

// The console follows a board reset from the monitor: the banner again, and
// the firmware's console keeps working.
TEST_F(MonitorAtTheConsole, ResetShowsTheBannerAgain) {
    typeAndSee("\x01mreset\r", "board reset: the firmware starts again from its image, board time 0\r\n");
    typeAndSee("", kBannerEnd);
    typeAndSee("rev\r", "rev\r\n>0x21\r\n>");
}

}  // namespace
}  // namespace tavrel
