// --record-scenario as users run it: a session on the real binary (batch,
// or served with keys and faults at moments the host decides) written as a
// scenario, then that scenario run with --scenario: it passes on the same
// firmware and fails once an expected answer differs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_process.h"
#include "support/wait_until.h"
#include "web_client.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
constexpr auto kPatience = 20s;  // the tests wait for events, not for time

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class RecordScenario : public test::SimProcessTest {
protected:
    void write(const std::string& name, const std::string& text) {
        std::ofstream out(path(name), std::ios::binary);
        out << text;
    }

    // Runs the scenario file `name`; its exit status, the result in out.
    test::SimRun runScenario(const std::string& name) { return run({kImage, "--scenario", path(name)}); }
};

// A batch session with typed commands: the scenario types them where the
// session did and checks every line; changing one expected answer, or
// dropping the check of one line, makes it fail.
TEST_F(RecordScenario, BatchSessionPassesAndFailsWhenAnAnswerDiffers) {
    const test::SimRun live = run({"--batch", "--record-scenario", path("batch.yaml"), kImage}, "rev\rdia\rdir 7\r");
    ASSERT_EQ(live.status, 0) << live.err;
    const std::string recorded = slurp(path("batch.yaml"));
    ASSERT_NE(recorded.find("write-serial: \"rev\\rdia\\rdir 7\\r\"\n"), std::string::npos) << recorded;
    // Quoted for the regex, then for YAML: the answer's parentheses.
    ASSERT_NE(recorded.find("^>0xDF \\\\(no failure\\\\)\\r\\n"), std::string::npos) << recorded;

    const test::SimRun replayed = runScenario("batch.yaml");
    EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.out.rfind("PASS ", 0), 0u) << replayed.out;

    const struct {
        const char* what;
        std::string from, to;
        const char* reported;
    } edits[] = {
        {"another answer", "0xDF \\\\(no failure\\\\)", "0xDE \\\\(no failure\\\\)", "0xDE"},
        {"a line left unchecked", "  - wait-serial: {regex: \"^>0x21\\r\\n\"}\n", "", "printed since"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.what);
        std::string changed = recorded;
        const std::size_t at = changed.find(edit.from);
        ASSERT_NE(at, std::string::npos) << recorded;
        write("edited.yaml", changed.replace(at, edit.from.size(), edit.to));
        const test::SimRun failed = runScenario("edited.yaml");
        EXPECT_EQ(failed.status, 6) << failed.out << failed.err;
        EXPECT_EQ(failed.out.rfind("FAIL ", 0), 0u) << failed.out;
        EXPECT_NE(failed.out.find(edit.reported), std::string::npos) << failed.out;
    }
}

// A served session: keys typed one at a time at moments the host decides,
// a bridge fault from the control API, monitor commands, ended by Ctrl-C.
// The scenario gives each at its board time: it passes, and the board it
// leaves at the session's end is the session's, snapshot for snapshot.
TEST_F(RecordScenario, ServedSessionReplaysToTheSameBoard) {
    pid_ = startSim({"--control", "tcp:0", "--port-file", path("ports"), "--record-scenario", path("served.yaml"),
                     "--save-state", path("live.snapshot"), kImage});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(test::waitUntil([&] { return slurp(path("ports")).find("control") != std::string::npos; }, kPatience));
    const std::string ports = slurp(path("ports"));
    test::JsonLines client;
    ASSERT_TRUE(client.open(std::uint16_t(std::stoi(ports.substr(ports.find("control ") + 8)))));
    std::string console;
    auto waitFor = [&](const std::string& text) {
        return test::waitUntil(
            [&] {
                if (const auto m = client.receive(0.05); m && m->value("type", "") == "console")
                    console += (*m)["data"].get<std::string>();
                return console.find(text) != std::string::npos;
            },
            kPatience);
    };
    client.send({{"type", "subscribe"}, {"events", {"console"}}, {"console_backlog", true}});
    ASSERT_TRUE(waitFor("'help'\r\n\r\n>")) << console;
    for (const char* key : {"d", "i", "a", "\r"}) {
        client.send({{"type", "type"}, {"text", key}});
        std::this_thread::sleep_for(20ms);  // keys apart in real time; board time follows it
    }
    ASSERT_TRUE(waitFor("(no failure)\r\n>")) << console;
    client.send({{"type", "fault"}, {"fault", "over-temperature"}});
    client.send({{"type", "type"}, {"text", "dia\r"}});
    ASSERT_TRUE(waitFor("(OT, \b\b)\r\n>")) << console;
    client.send({{"type", "monitor"}, {"command", "bridge clear-fault"}});
    client.send({{"type", "monitor"}, {"command", "pin DIS"}});
    client.send({{"type", "type"}, {"text", "res\r"}});
    ASSERT_TRUE(waitFor("res\r\n>")) << console;
    ASSERT_EQ(interrupt(kPatience), 0) << slurp(path("stderr"));

    std::string recorded = slurp(path("served.yaml"));
    for (const char* step : {"write-serial: \"d\"\n", "write-serial: \"\\r\"\n", "bridge: {diagnosis: 0x9F}",
                             "bridge: {clear-fault: true}", "monitor: \"pin DIS\"", "write-serial: \"res\\r\"",
                             "wait-serial: {regex: \"^>0x9F \\\\(OT, \\b\\b\\\\)\\r\\n\"}"})
        EXPECT_NE(recorded.find(step), std::string::npos) << step << "\n" << recorded;
    // Each key at its own instant, the prompt waited for before the first.
    EXPECT_GE(count(recorded, "delay: {until: "), 7u) << recorded;
    EXPECT_NE(recorded.find("wait-serial: {regex: \"^>\"}\n  - delay: {until: "), std::string::npos) << recorded;

    write("served.yaml", recorded + "  - save-state: replayed.snapshot\n");
    const test::SimRun replayed = runScenario("served.yaml");
    EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
    EXPECT_NE(replayed.out.find("P2.11: 0"), std::string::npos) << replayed.out;
    EXPECT_TRUE(slurp(path("replayed.snapshot")) == slurp(path("live.snapshot")))
        << "the board after the scenario differs from the session's";
}

// A session cut short while its input is still being typed: the scenario
// types what reached the line by then, not the rest, and passes.
TEST_F(RecordScenario, SessionCutShortTypesWhatReachedTheLine) {
    const std::string input = "dia\rrev\rdia\r";
    const test::SimRun live =
        run({"--batch", "--stop-at", "40ms", "--record-scenario", path("cut.yaml"), kImage}, input);
    ASSERT_EQ(live.status, 0) << live.err;
    const std::string recorded = slurp(path("cut.yaml"));
    const std::string marker = "write-serial: \"";
    const std::size_t at = recorded.find(marker);
    ASSERT_NE(at, std::string::npos) << recorded;
    const std::string typed =
        recorded.substr(at + marker.size(), recorded.find('"', at + marker.size()) - at - marker.size());
    EXPECT_FALSE(typed.empty()) << recorded;
    EXPECT_LT(typed.size(), input.size()) << recorded;
    EXPECT_EQ(input.rfind(typed, 0), 0u) << recorded;
    const test::SimRun replayed = runScenario("cut.yaml");
    EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
}

// What a scenario cannot carry is said in the file and on standard error;
// the option is refused where a scenario file is no output.
TEST_F(RecordScenario, SaysWhatTheScenarioLeavesOut) {
    const test::SimRun fixed =
        run({"--batch", "--bridge-diag", "0x9F", "--record-scenario", path("fixed.yaml"), kImage}, "dia\r");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(fixed.err.find("needs --bridge-diag 0x9F"), std::string::npos) << fixed.err;
    EXPECT_NE(slurp(path("fixed.yaml")).find("--bridge-diag 0x9F"), std::string::npos);
    // With the option, as the message says, it passes; without, the answer differs.
    EXPECT_EQ(run({kImage, "--bridge-diag", "0x9F", "--scenario", path("fixed.yaml")}).status, 0);
    EXPECT_EQ(runScenario("fixed.yaml").status, 6);

    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--record-scenario", "x.yaml", "--scenario", "y.yaml"}, "excludes --record-scenario"},
        {{"--record-scenario", "x.yaml", "--replay", "y.rec"}, "excludes"},
        {{"--record-scenario", "same", "--record", "same"}, "name the same file"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.push_back(kImage);
        const test::SimRun r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tavrel
