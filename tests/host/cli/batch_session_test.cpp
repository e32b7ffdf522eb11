// The batch session of the real binary: where it types and where it ends,
// against the board run in plain 1 ms runs, and input that arrives while
// the board runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "sim_process.h"

namespace tavrel {
namespace {

using Json = nlohmann::json;

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
const std::string kBurstImage = TAVREL_FIRMWARE_DIR "/tests/cli_probe/cli_burst.elf";
const std::string kCommands = "help\rpwm 50 20000\rspi 2A\rdia\rdis 1\rrev\rctrl\r";

class BatchSession : public test::SimProcessTest {};

// The batch session as it was first written: the board run in 1 ms runs,
// the session looking after each. Typing starts at the first look that
// finds output; the run ends at the first look at which the expected text
// has been printed or the console was quiet long enough.
struct Reference {
    Ticks time = 0;
    std::uint64_t instructions = 0;
    std::string console;
};
Reference runInOneMillisecondRuns(const std::string& input, Ticks settle, bool fullRate, const std::string& expect,
                                  const std::string& image = kImage) {
    auto board = makeTavrelBoard();
    board->load(image);
    Terminal& terminal = board->get<Terminal>();
    terminal.setPacing(fullRate ? Terminal::Pacing::FullRate : Terminal::Pacing::Typist);
    bool typing = input.empty();
    for (;;) {
        board->runUntil(board->now() + millis(1), {}, kNever);
        terminal.advanceTo(board->now());
        if (!typing && !terminal.received().empty()) {
            terminal.type(input);
            typing = true;
        }
        if (!expect.empty() && terminal.received().find(expect) != std::string::npos) break;
        const bool taken = typing && !terminal.inputPending();
        if (board->now() >= terminal.lastActivity() + (taken ? settle : std::max(settle, millis(1000)))) break;
    }
    return {board->now(), board->instructions(), terminal.received()};
}

TEST_F(BatchSession, TypesAndEndsWhereOneMillisecondRunsWould) {
    const struct {
        const char* name;
        std::string input;
        unsigned settleMs;
        bool fullRate;
        std::string expect;
    } rows[] = {
        {"a session", kCommands, 300, false, ""},
        {"no input", "", 300, false, ""},
        {"a long settle time", "dia\r", 1234, false, ""},
        {"expected text", kCommands, 300, false, "0x21"},
        {"typed at full rate", "help\rrev\rdia\r", 300, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{
            "--batch", "--state-json", path("state.json"), "--settle-ms", std::to_string(row.settleMs), kImage};
        if (row.fullRate) args.push_back("--full-rate");
        if (!row.expect.empty()) args.insert(args.end(), {"--expect-text", row.expect});
        const test::SimRun sim = run(args, row.input);
        ASSERT_EQ(sim.status, 0) << sim.err;
        const Json state = Json::parse(slurp(path("state.json")));
        const Reference reference = runInOneMillisecondRuns(row.input, millis(row.settleMs), row.fullRate, row.expect);
        EXPECT_EQ(state["time_ticks"], reference.time);
        EXPECT_EQ(state["instructions"], reference.instructions);
        EXPECT_EQ(sim.out, reference.console);
    }
}

// The probe's tick leaves a line in the transmit FIFO and the core idles
// while it goes out: the look after the line's last byte still ends the run.
TEST_F(BatchSession, OutputPrintedWhileTheCoreIdlesEndsTheRunAtOnce) {
    for (const char* text : {"tick02", "tick05", "tick11"}) {
        SCOPED_TRACE(text);
        const test::SimRun sim =
            run({"--batch", "--state-json", path("state.json"), "--expect-text", text, kBurstImage}, "");
        ASSERT_EQ(sim.status, 0) << sim.err;
        const Json state = Json::parse(slurp(path("state.json")));
        const Reference reference = runInOneMillisecondRuns("", millis(300), false, text, kBurstImage);
        EXPECT_EQ(state["time_ticks"], reference.time);
        EXPECT_EQ(state["instructions"], reference.instructions);
        EXPECT_EQ(sim.out, reference.console);
    }
}

// tavrel-sim with standard input and output on pipes held by the test.
struct PipedSim {
    pid_t pid = -1;
    int input = -1;   // the test writes here
    int output = -1;  // and reads here
};
PipedSim startPiped(const std::vector<std::string>& args, const std::string& errors) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&files, fd);
    std::vector<std::string> words{TAVREL_SIM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = test::argvOf(words);
    PipedSim sim;
    if (posix_spawn(&sim.pid, TAVREL_SIM, &files, nullptr, argv.data(), environ) != 0) sim.pid = -1;
    posix_spawn_file_actions_destroy(&files);
    close(in[0]);
    close(out[1]);
    sim.input = in[1];
    sim.output = out[0];
    return sim;
}

// Reads what is there into `text`, waiting up to `seconds` for it to grow
// past `size`; false if it did not.
bool readPast(int fd, std::string& text, std::size_t size, double seconds = 20) {
    return test::readWhile(
        fd, text, [&] { return text.size() <= size; }, seconds);
}

// True once tavrel-sim has read everything written into `pipe`, within `seconds`.
bool drained(int pipe, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int waiting = 1; waiting > 0; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        if (ioctl(pipe, FIONREAD, &waiting) != 0 || std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// The same bytes, given at once from a file and dribbled through a pipe:
// each byte written only once the one before was read, and (typist) the
// console has printed more since, so the board has run on meanwhile and
// stood waiting for it.
TEST_F(BatchSession, InputDribbledThroughAPipeGivesTheSameRunAsAllAtOnce) {
    for (const bool fullRate : {false, true}) {
        SCOPED_TRACE(fullRate ? "full rate" : "typist");
        std::vector<std::string> args{"--batch", "--state-json", path("whole.json"), kImage};
        if (fullRate) args.push_back("--full-rate");
        const test::SimRun whole = run(args, kCommands);
        ASSERT_EQ(whole.status, 0) << whole.err;

        args[2] = path("dribbled.json");
        const PipedSim sim = startPiped(args, path("dribbled.err"));
        ASSERT_GT(sim.pid, 0);
        std::string out;
        ASSERT_TRUE(readPast(sim.output, out, 0)) << "the firmware's first output, before any input";
        for (const char byte : kCommands) {
            const std::size_t before = out.size();
            ASSERT_EQ(write(sim.input, &byte, 1), 1);
            ASSERT_TRUE(drained(sim.input));
            // At full rate the typist waits for no echo: the next byte is
            // wanted as soon as this one's frame begins.
            if (!fullRate) {
                ASSERT_TRUE(readPast(sim.output, out, before)) << out;
            }
        }
        close(sim.input);
        while (readPast(sim.output, out, out.size())) {}
        close(sim.output);
        int status = 0;
        waitpid(sim.pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(path("dribbled.err"));
        EXPECT_EQ(out, whole.out);
        EXPECT_EQ(slurp(path("dribbled.json")), slurp(path("whole.json")));
    }
}

// Input without end: typed as the firmware takes it, never held whole.
TEST_F(BatchSession, EndlessInputIsTypedAsTheFirmwareTakesIt) {
    const std::string command = std::string(TAVREL_SIM) + " --batch --timeout-ms 2000 --state-json " +
                                path("state.json") + " " + kImage + " </dev/zero >" + path("out") + " 2>" + path("err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6) << slurp(path("err"));
    EXPECT_EQ(slurp(path("err")), "tavrel-sim: timeout: 2000 ms of board time passed\n");
    const Json state = Json::parse(slurp(path("state.json")));
    EXPECT_GT(state["console"]["bytes_taken"], 100);
}

// The reader takes the first 10 bytes and leaves before the second command
// is typed (board time waits for it), so what that command prints meets a
// closed pipe: one line says so, and the run goes on to its end.
TEST_F(BatchSession, ClosedStandardOutputIsReportedAndTheRunGoesOnToItsEnd) {
    const PipedSim sim = startPiped({"--batch", "--state-json", path("state.json"), kImage}, path("stderr"));
    ASSERT_GT(sim.pid, 0);
    const std::string command = "?\r";
    ASSERT_EQ(write(sim.input, command.data(), command.size()), ssize_t(command.size()));
    std::string out;
    ASSERT_TRUE(readPast(sim.output, out, 9)) << out;
    close(sim.output);
    ASSERT_EQ(write(sim.input, command.data(), command.size()), ssize_t(command.size()));
    close(sim.input);
    int status = 0;
    ASSERT_EQ(waitpid(sim.pid, &status, 0), sim.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out.substr(0, 10), std::string("\r\n\r\nTavrel"));
    const std::string errors = slurp(path("stderr"));
    EXPECT_NE(errors.find("tavrel-sim: standard output was closed after "), std::string::npos) << errors;
    // Both help tables were run: the state is the run's end.
    EXPECT_EQ(Json::parse(slurp(path("state.json")))["console"]["bytes_taken"], 4);
}

}  // namespace
}  // namespace tavrel
