// tavrel-sim --scenario and the quick checks as CI runs them on the
// firmware image: scenario files written by the test, exit statuses,
// reports and the JUnit file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim_process.h"

namespace tavrel {
namespace {

// Writes small YAML scenarios, runs them with the simulator on the firmware image and checks the
// exit status, the report and the error text. Loading comes first: one bad file ends the run with
// status 7 before a step of the others is executed. Steps then run in board time, and the outcome
// is 0 for a pass, 1 for a firmware fault, 5 for an unmet expectation and 6 for a timeout, unless
// an option picks another timeout status; wrong options give 2. Most scenarios begin by waiting
// for the end of the banner, so that their own steps meet a firmware ready for commands.
const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
const std::string kScenarios = TAVREL_SOURCE_DIR "/tests/scenarios/";
const std::string kMustFail = kScenarios + "must_fail/led1_follows_dis.yaml";
// The doubled backslashes leave \r and \n as escapes in the YAML text, and the YAML parser turns
// them into the real characters. The string therefore belongs inside a double-quoted YAML value.
const std::string kBannerEnd = "please enter '?' or 'help'\\r\\n\\r\\n>";

// The same helpers on the binary (Scenarios) or on the front end's library
// in this process (ScenarioFiles): the binary for its exit statuses.
template <class Runner>
class ScenarioTest : public Runner {
protected:
    // Writes a scenario file into the scratch directory; returns its path.
    std::string scenario(const std::string& name, const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a run reads it. A name used again replaces the earlier file. The this-> is needed
        // because path() comes from a base that depends on the template parameter.
        std::ofstream(this->path(name)) << text;
        return this->path(name);
    }
    // A scenario that starts once the firmware's banner is out.
    std::string afterBanner(const std::string& name, const std::string& steps) {
        return scenario(name, "steps:\n  - wait-serial: \"" + kBannerEnd + "\"\n" + steps);
    }
    // The order matters: the image and the further options go before --scenario, because what
    // follows it is taken as scenario files.
    test::SimRun runScenarios(const std::vector<std::string>& files, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{kImage};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("--scenario");
        args.insert(args.end(), files.begin(), files.end());
        return this->run(args);
    }
};
using Scenarios = ScenarioTest<test::SimProcessTest>;
using ScenarioFiles = ScenarioTest<test::FrontEndTest>;

TEST_F(Scenarios, TheFailingAcceptanceScenarioFailsWithStatus5AndItsReport) {
    // Runs the binary itself, since the exit status of the process is part of what is tested.
    const test::SimRun r = runScenarios({kMustFail});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "");
    // Compared as a whole, console excerpt included. The board time 0.080552 s depends on how fast
    // the firmware gets there, so a firmware change can move it; the JUnit test below expects the
    // same figure.
    const std::string expected = "FAIL LED1 follows DIS (wrong on purpose) (" + kMustFail +
                                 "): 4 of 6 steps, board time 0.080552 s\n" + kMustFail +
                                 ":12: expect-pin failed at board time 0.080552 s\n"
                                 "  step:     - expect-pin: {pin: LED1, value: 1}\n"
                                 "  expected: LED1 (P1.0) at 1\n"
                                 "  actual:   0 (push-pull output, latch 0)\n"
                                 "  last console lines:\n"
                                 "    | \n"
                                 "    | \n"
                                 "    | Tavrel command line interface, Rev. 1.2, 2016-06-22\n"
                                 "    | To display the list of available commands please enter '?' or 'help'\n"
                                 "    | \n"
                                 "    | >dis 1\n"
                                 "    | >\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(ScenarioFiles, FilesThatDoNotLoadAreRefusedWithFileAndLineAndNothingRuns) {
    // Each message begins with the number of the line at fault, and most are cut where the rest
    // would be a long list. 4294967297 is 2^32 + 1, which would wrap to port 1 and make P1.1 a
    // valid pin. The pattern with \1 is a back reference, which RE2 does not support, and the path
    // without a leading slash breaks the JSON pointer syntax.
    const struct {
        const char* text;
        const char* message;  // after "FILE:"
    } cases[] = {
        {"steps:\n  - delay: 10ms\n  - wait-serail: x\n", "3: unknown step 'wait-serail' (steps: bridge, delay,"},
        {"steps:\n  - expect-pin: {pin: DIS, valeu: 1}\n", "2: unknown key 'valeu' (known here: pin, value)"},
        {"steps:\n  - expect-pin: {pin: DIS}\n", "2: 'value' is missing"},
        {"steps:\n  - expect-pin: {pin: DIS, value: high}\n", "2: 'high' is not a pin level (0 or 1)"},
        {"steps:\n  - wait-pin: {pin: P3.1, value: 1}\n", "2: unknown pin 'P3.1' (pins: CONSOLE_TX, "},
        {"steps:\n  - expect-pin: {pin: P4294967297.1, value: 1}\n", "2: unknown pin 'P4294967297.1' (pins: "},
        {"steps:\n  - monitor: pin p4294967298.0\n", "2: monitor: unknown pin 'p4294967298.0' (pins: "},
        {"steps:\n  - delay: 10\n", "2: '10' is not a duration (a number and us, ms or s)"},
        {"steps:\n  - delay:\n", "2: a value is missing"},
        {"steps:\n  - wait-serial: {text: a, timeout: 5 min}\n", "2: '5 min' is not a duration"},
        {"steps:\n  - wait-serial: {text: a, regex: b}\n", "2: wait-serial takes either text or regex"},
        {"steps:\n  - wait-serial: {regex: \"(a\"}\n", "2: '(a' is not a regular expression (RE2 syntax): "},
        {"steps:\n  - wait-serial: {regex: \"(a)\\\\1\"}\n", "2: '(a)\\1' is not a regular expression (RE2 syntax): "},
        {"steps:\n  - delay: 3601s\n", "2: '3601s' is longer than a step may take (at most 3600 s)"},
        {"steps:\n  - wait-pin: {pin: DIS, value: 1, timeout: 999999999s}\n",
         "2: '999999999s' is longer than a step may take (at most 3600 s)"},
        {"steps:\n  - delay: 1.ms\n", "2: '1.ms' is not a duration"},
        {"steps:\n  - delay: {until: soon}\n", "2: 'soon' is not a duration"},
        {"steps:\n  - delay: {until: 5ms, for: 1ms}\n", "2: unknown key 'for' (known here: until)"},
        {"steps:\n  - delay: 0.0000000001s\n", "2: '0.0000000001s' has more decimals than a tick resolves"},
        {"steps:\n  - write-serial: \"abc\n", "2: not YAML: illegal EOF in scalar"},
        {"steps:\n  - write-serial: 'abc\n\n", "2: not YAML: illegal EOF in scalar"},
        {"steps:\n  - write-serial: [0x64, 0x100]\n", "2: '0x100' is not a byte value (0x00 to 0xFF)"},
        {"steps:\n  - bridge: {diagnosis: 0x9F, clear: true}\n",
         "2: unknown key 'clear' (known here: diagnosis, revision, clear-fault)"},
        {"steps:\n  - monitor: \"bridge diag 0x12\"\n", "2: monitor: 'bridge diag 0x12' is not a command;"},
        {"steps:\n  - monitor: {expect: x}\n", "2: 'command' is missing"},
        {"steps:\n  - monitor: {command: time, expect: \"\"}\n", "2: expect needs a text the reply contains"},
        {"steps:\n  - monitor: {command: time, reply: x}\n", "2: unknown key 'reply' (known here: command, expect)"},
        {"steps:\n  - expect-spi: {sent: [0x00]}\n",
         "2: 'sent' is now 'mosi' (the bytes on MOSI, from the microcontroller)"},
        {"steps:\n  - expect-spi: {mosi: [], received: [0x00]}\n",
         "2: 'received' is now 'miso' (the bytes on MISO, from the chip)"},
        {"steps:\n  - expect-spi: {}\n", "2: expect-spi needs mosi or miso"},
        {"steps:\n  - expect-state: {path: /bridge/outputstage, value: forward}\n",
         "2: path '/bridge/outputstage': the state has no '/bridge/outputstage' (members there: diagnosis,"},
        {"steps:\n  - expect-state: {path: bridge, value: forward}\n", "2: path 'bridge': not a JSON pointer"},
        {"steps:\n  - expect-pwm: {tolerance-percent: 2}\n", "2: expect-pwm needs frequency-hz or duty-percent"},
        {"steps:\n  - {delay: 1ms, expect-pin: {pin: DIS, value: 0}}\n", "2: a step is one key and its value"},
        {"name: x\n", "1: 'steps' is missing"},
        {"steps: [\n", "2: not YAML: "},
        {"- delay: 1ms\n", "1: a scenario is a map with a 'steps' list"},
    };
    // A valid file given first: if files were run as they are loaded, its PASS line would appear
    // in the output.
    const std::string good = afterBanner("good.yaml", "  - delay: 1ms\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string bad = scenario("bad.yaml", c.text);
        const test::SimRun r = runScenarios({good, bad});
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.out, "");  // not even the good file ran
        // rfind with position 0 can match at the start alone, so comparing it with 0 is a test for
        // a prefix. The same idiom is used throughout these tests.
        EXPECT_EQ(r.err.rfind("tavrel-sim: " + bad + ":" + c.message, 0), 0u) << r.err;
    }
    // With the image last, --scenario takes it as one more scenario. The message must say so
    // instead of reporting a YAML error in a binary file.
    const test::SimRun image = run({"--scenario", good, kImage});
    EXPECT_EQ(image.status, 7);
    EXPECT_EQ(image.err,
              "tavrel-sim: " + kImage + ": a firmware image, not a scenario (give the image before --scenario)\n");
    // A path that cannot be opened counts as a load error as well, with the system's own reason in
    // parentheses.
    const test::SimRun missing = runScenarios({path("missing.yaml")});
    EXPECT_EQ(missing.status, 7);
    EXPECT_EQ(missing.err,
              "tavrel-sim: " + path("missing.yaml") + ": cannot read the file (No such file or directory)\n");
}

TEST_F(ScenarioFiles, EveryErrorOfAFileIsReportedWithItsLine) {
    const std::string bad = scenario("bad.yaml",
                                     "name: many faults\n"
                                     "colour: blue\n"
                                     "steps:\n"
                                     "  - delay: 10\n"
                                     "  - expect-pin: {pin: LED9, valeu: 1, value: 1}\n"
                                     "  - delay: 1ms\n"
                                     "  - wait-serail: x\n");
    const test::SimRun r = runScenarios({bad}, {"--junit", path("report.xml")});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "");
    const std::string reasons[] = {
        bad + ":2: unknown key 'colour' (known here: name, description, from, steps)",
        bad + ":4: '10' is not a duration (a number and us, ms or s)",
        bad + ":5: unknown key 'valeu' (known here: pin, value)",
        bad + ":5: unknown pin 'LED9' (pins: CONSOLE_TX, ",
        bad + ":7: unknown step 'wait-serail' (steps: bridge, delay, ",
    };
    // Marks where the next message has to begin. Each reason must be found exactly there, and the
    // position then moves past the line end, so an extra message between two expected ones fails
    // the test.
    std::size_t at = 0;
    for (const std::string& reason : reasons) {
        const std::size_t found = r.err.find("tavrel-sim: " + reason, at);
        EXPECT_EQ(found, at) << reason << "\n" << r.err;
        at = r.err.find('\n', found) + 1;
    }
    // Having reached the end of the text means that nothing follows the fifth message.
    EXPECT_EQ(at, r.err.size()) << r.err;

    // The JUnit report has the file as an error case with every reason.
    const std::string xml = slurp(path("report.xml"));
    EXPECT_NE(xml.find("tests=\"1\" failures=\"0\" errors=\"1\""), std::string::npos) << xml;
    // The message attribute carries the first reason and the number of the others, 5 - 1 = 4.
    EXPECT_NE(xml.find("<error type=\"bad scenario file\" message=\"" + reasons[0] + " (and 4 more)\">"),
              std::string::npos)
        << xml;
    // The first reason also stands in the attribute, so the search starts behind it: each reason
    // has to be in the body of the element.
    const std::size_t body = xml.find("(and 4 more)\">");
    for (const std::string& reason : reasons) EXPECT_NE(xml.find(reason, body), std::string::npos) << reason;
}

TEST_F(ScenarioFiles, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);  // opened without a writer: would block a reader
    // The filler is a YAML comment, so the content would load; size is the sole reason to refuse
    // it. With 22 bytes before the filler and one after, the file is 23 bytes over 1 MiB.
    std::ofstream(path("large.yaml")) << "steps:\n  - delay: 1ms\n" << std::string(1 << 20, '#') << "\n";
    // /dev/zero never ends and the FIFO has no writer, so the kind of file must be known before
    // its content is read.
    for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
             {"/dev/zero", "not a regular file (a scenario is a YAML file)"},
             {path("fifo"), "not a regular file (a scenario is a YAML file)"},
             {path(""), "not a regular file (a scenario is a YAML file)"},
             {path("large.yaml"), "larger than a scenario file may be (1 MiB)"},
         }) {
        const test::SimRun r = runScenarios({file});
        EXPECT_EQ(r.status, 7) << file;
        EXPECT_EQ(r.err, "tavrel-sim: " + file + ": " + reason + "\n");
    }
}

// Input that made the loader or a wait step take quadratic time, deep
// recursion or unbounded memory: each ends as a load error or a timeout.
TEST_F(ScenarioFiles, HostileValuesEndInAStatusAndAShortMessage) {
    std::string longPath;
    // 400,000 pairs make a pointer of 800,000 bytes. The lookup has to stop at the first member
    // that does not exist, and the message quotes just the beginning and the length.
    for (int i = 0; i < 400'000; ++i) longPath += "/a";
    // This local hides the fixture's path() for the rest of the test, hence the this->path() calls
    // below.
    const test::SimRun path =
        runScenarios({scenario("p.yaml", "steps:\n  - expect-state: {path: " + longPath + ", value: 1}\n")});
    EXPECT_EQ(path.status, 7);
    EXPECT_EQ(
        path.err,
        "tavrel-sim: " + this->path("p.yaml") +
            ":2: path '/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/"
            "a/a/a/a/a/a/a/a/a/a... (800000 bytes)': the state has no '/a' (members there: format, "
            "time_s, time_ticks, instructions, cycles, pins, pwm, bridge, console, stack, fault, loud_reports)\n");

    // A number of 50,000 digits fits no integer type. It has to be reported as too long and not
    // wrap into a small, acceptable delay; the two letters of the unit make it 50,002 bytes.
    const test::SimRun digits =
        runScenarios({scenario("d.yaml", "steps:\n  - delay: " + std::string(50'000, '1') + "ms\n")});
    EXPECT_EQ(digits.status, 7);
    EXPECT_EQ(digits.err, "tavrel-sim: " + this->path("d.yaml") + ":2: '" + std::string(60, '1') +
                              "... (50002 bytes)' is longer than a step may take (at most 3600 s)\n");

    // Each bracket opens one more nested list. The parser's depth limit has to end this before
    // recursion uses up the stack.
    const test::SimRun deep = runScenarios({scenario("n.yaml", "steps: " + std::string(100'000, '['))});
    EXPECT_EQ(deep.status, 7);
    EXPECT_EQ(deep.err.rfind("tavrel-sim: " + this->path("n.yaml") + ":1: not YAML: nested too deeply (", 0), 0u)
        << deep.err;

    // Patterns that recurse deeply in a backtracking engine, over the
    // help text typed twenty times.
    const std::string nested = std::string(20'000, '(') + "NEVER" + std::string(20'000, ')');
    // After the C++ and the YAML escapes the first pattern reads [\s\S]*NEVER. It accepts any text
    // across lines and then fails for want of the last word, which makes a backtracking engine try
    // again from many positions.
    for (const std::string& regex : {std::string("[\\\\s\\\\S]*NEVER"), nested}) {
        SCOPED_TRACE(regex.substr(0, 20));
        std::string help;
        // Twenty question marks, each with a return, are 40 characters. Typed at one per 10 ms
        // tick they take about 0.4 s of board time before the help output is counted, hence the
        // generous timeout of the write.
        for (int i = 0; i < 20; ++i) help += "?\\r";
        const test::SimRun r = runScenarios({afterBanner("r.yaml", "  - write-serial: {text: \"" + help +
                                                                       "\", timeout: 10s}\n"
                                                                       "  - wait-serial: {regex: \"" +
                                                                       regex + "\", timeout: 100ms}\n")});
        // Status 6 and not 7: both patterns are valid and load, and it is the wait that runs out.
        EXPECT_EQ(r.status, 6) << r.err;
        EXPECT_NE(r.out.find("  expected: output matching /"), std::string::npos) << r.out.substr(0, 2000);
    }
}

TEST_F(Scenarios, ExitStatusesTellPassedFaultExpectationAndTimeoutApart) {
    const std::string fault = TAVREL_FIRMWARE_DIR "/tests/cli_probe/cli_fault.elf";
    // One row per outcome. In the SPI row the command dia sends two words, 0x00 and 0x00, so
    // expecting a single one fails and the report shows both directions. The 2 s delay is valid as
    // a step, but the limit of 500 ms for the whole scenario ends it. The last row replaces the
    // usual timeout status 6 with 42.
    const struct {
        const char* what;
        std::string steps;
        std::vector<std::string> options;
        int status;
        const char* report;
    } cases[] = {
        {"passed", "  - write-serial: \"rev\\r\"\n  - wait-serial: \"0x21\"\n", {}, 0, ""},
        {"expectation", "  - expect-pin: {pin: DIS, value: 1}\n", {}, 5, ": expect-pin failed at board time"},
        {"spi words",
         "  - write-serial: \"dia\\r\"\n  - wait-serial: \"failure)\"\n  - expect-spi: {mosi: [0x00]}\n",
         {},
         5,
         "  expected: mosi [0x00] since the last expect-spi\n  actual:   mosi [0x00, 0x00], miso [0xDF, 0xDF]\n"},
        {"wait timed out",
         "  - wait-serial: {text: \"never\", timeout: 50ms}\n",
         {},
         6,
         "  expected: the text \"never\" within 50 ms\n"},
        {"whole scenario too long",
         "  - delay: 2s\n",
         {"--timeout-ms", "500"},
         6,
         "  expected: the scenario to end within 500 ms of board time (--timeout-ms)\n"},
        {"timeout status chosen",
         "  - wait-pin: {pin: DIS, value: 1, timeout: 10ms}\n",
         {"--timeout-exit-code", "42"},
         42,
         "  expected: DIS (P2.11) to become 1 within 10 ms\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::SimRun r = runScenarios({afterBanner("s.yaml", c.steps)}, c.options);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // The passing row has an empty report text, which is found in any output; for that row the
        // status and the PASS prefix carry the check.
        EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
        EXPECT_EQ(r.out.rfind(c.status == 0 ? "PASS " : "FAIL ", 0), 0u) << r.out;
    }
    // A firmware that faults ends its scenario with status 1 and the fault.
    const test::SimRun faulted = run({fault, "--scenario", scenario("f.yaml", "steps:\n  - delay: 1s\n")});
    EXPECT_EQ(faulted.status, 1);
    EXPECT_NE(faulted.out.find("  actual:   firmware fault: "), std::string::npos) << faulted.out;
    EXPECT_NE(faulted.out.find("0x60000000"), std::string::npos) << faulted.out;
}

TEST_F(ScenarioFiles, StepsRunInBoardTimeEachFromTheEndOfTheOneBefore) {
    // Typed at the firmware's pace, one character a 10 ms tick: the write
    // ends when the last is taken; the echo and the prompt follow it.
    const std::string steps =
        "  - write-serial: \"rev\\r\"\n"
        "  - expect-state: {path: /console/bytes_taken, value: 4}\n"
        "  - wait-serial: {regex: \"0x[0-9A-F]+\\\\r\\\\n>$\", timeout: 5ms}\n"
        "  - expect-serial-quiet: 100ms\n"
        // A byte list is typed as it is; the pin follows within the tick.
        "  - write-serial: [0x64, 0x0D]\n"
        "  - wait-pin: {pin: LED2, value: 1, timeout: 100us}\n"
        // Typed at line rate, 30 bytes overrun the 8-word receive FIFO.
        "  - write-serial: {text: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\", full-rate: true}\n"
        "  - delay: 200ms\n"
        "  - expect-state: {path: /console/rx_overruns, value: 22, tolerance: 1}\n"
        "  - expect-serial-quiet: 1ms\n";
    const test::SimRun r = runScenarios({afterBanner("timing.yaml", steps)});
    EXPECT_EQ(r.status, 0) << r.out;

    // Too short a quiet time right after a command is a failure with what was printed.
    const test::SimRun loud =
        runScenarios({afterBanner("loud.yaml", "  - write-serial: \"rev\\r\"\n  - expect-serial-quiet: 50ms\n")});
    EXPECT_EQ(loud.status, 5);
    EXPECT_NE(loud.out.find("  actual:   \"\\r\" printed 0.080 ms after the step began\n"), std::string::npos)
        << loud.out;
}

// delay: {until: ...} runs to an instant of board time; one already passed runs nothing.
TEST_F(ScenarioFiles, DelayUntilRunsToAnInstantAndNeverBack) {
    // The time reply has nine decimals, so 0.2500 accepts an end from 0.2500 s up to just under
    // 0.2501 s, which leaves room for a small overshoot. The second target, 100 ms, is already
    // past: the clock must still show 0.2500 afterwards, neither set back nor moved on by another
    // 100 ms.
    const std::string steps =
        "  - delay: {until: 250ms}\n"
        "  - monitor: {command: time, expect: \"board time 0.2500\"}\n"
        "  - delay: {until: 100ms}\n"
        "  - monitor: {command: time, expect: \"board time 0.2500\"}\n";
    const test::SimRun r = runScenarios({afterBanner("until.yaml", steps)});
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(ScenarioFiles, MonitorStepsResetTheBoardAndRecordWaveforms) {
    // The recording is stopped before the reset, so the file holds the first run with DIS rising
    // in it. After the reset DIS is checked twice: at 1 while no firmware has configured the pin,
    // and at 0 once the banner is out. The empty mosi list demands that no SPI word was sent. The
    // last 10 ms are 20 periods at 2000 Hz, enough to measure the new PWM signal.
    const std::string steps = "  - monitor: \"vcd start " + path("w.vcd") +
                              "\"\n"
                              "  - write-serial: \"d\\r\"\n"
                              "  - wait-pin: {pin: DIS, value: 1}\n"
                              "  - monitor: \"vcd stop\"\n"
                              "  - monitor: reset\n"
                              "  - expect-pin: {pin: DIS, value: 1}\n"  // a pin nobody drives yet floats high
                              "  - wait-serial: \"" +
                              kBannerEnd +
                              "\"\n"
                              "  - expect-pin: {pin: DIS, value: 0}\n"
                              "  - expect-spi: {mosi: []}\n"
                              "  - monitor: \"pin dis\"\n"
                              "  - expect-pin: {pin: Dis, value: 0}\n"
                              "  - expect-pin: {pin: p2.11, value: 0}\n"
                              "  - monitor: pwm\n"
                              "  - write-serial: \"pwm 25 2000\\r\"\n"
                              "  - delay: 10ms\n"
                              "  - monitor: pwm\n";
    // One run carries all these steps, so its output is searched several times below. Each monitor
    // reply is printed under its command, indented by four spaces.
    const test::SimRun r = runScenarios({afterBanner("m.yaml", steps)});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("monitor> reset\n    board reset: the firmware starts again from its image, board time 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("monitor> pin dis\n    P2.11: 0 (push-pull output, latch 0)\n"), std::string::npos) << r.out;
    // Before the pwm command the pin does not switch at all, so the reply names a constant level
    // where the later one gives frequency and duty.
    EXPECT_NE(r.out.find("monitor> pwm\n    P2.10: constant 0\n    bridge output stage: reverse, switched constantly "
                         "off\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("monitor> pwm\n    P2.10: 2000.000 Hz, 25.000 %\n"
                         "    bridge output stage: reverse, 2000.000 Hz, 25.000 %\n"),
              std::string::npos)
        << r.out;
    // The file is read after the run has ended, and the reset in the middle of the scenario must
    // not have emptied or replaced it.
    const std::string vcd = slurp(path("w.vcd"));
    EXPECT_NE(vcd.find("$var wire 1 ( dis $end"), std::string::npos) << vcd.substr(0, 600);
    EXPECT_NE(vcd.find("\n1(\n"), std::string::npos);  // DIS rose inside the recording

    // A reply that lacks the expected text fails its step, the reply quoted;
    // a reply is not console output.
    const test::SimRun expect =
        runScenarios({afterBanner("e.yaml",
                                  "  - monitor: {command: \"pin DIS\", expect: \"P2.11: 0\"}\n"
                                  "  - monitor: {command: \"pin DIS\", expect: \"P2.11: 1\"}\n")});
    EXPECT_EQ(expect.status, 5);
    EXPECT_NE(expect.out.find(":4: monitor failed at board time ", 0), std::string::npos) << expect.out;
    EXPECT_NE(expect.out.find("  expected: the reply to 'pin DIS' to contain \"P2.11: 1\"\n"
                              "  actual:   it replied \"P2.11: 0 (push-pull output, latch 0)\\n\"\n"),
              std::string::npos)
        << expect.out;
    const test::SimRun notConsole = runScenarios(
        {afterBanner("c.yaml", "  - monitor: time\n  - wait-serial: {text: \"board time\", timeout: 20ms}\n")});
    EXPECT_EQ(notConsole.status, 6) << notConsole.out;

    // A monitor command that fails fails its step.
    const test::SimRun stop = runScenarios({afterBanner("n.yaml", "  - monitor: \"vcd stop\"\n")});
    EXPECT_EQ(stop.status, 5);
    EXPECT_NE(stop.out.find("  actual:   no recording is running (vcd start FILE begins one)\n"), std::string::npos)
        << stop.out;
}

TEST_F(ScenarioFiles, ParallelJobsGiveTheSameResultsInTheOrderGiven) {
    // The failing scenario stands second, so the four after it show that a failure does not stop
    // the others.
    const std::vector<std::string> files{kScenarios + "enable_and_disable.yaml",
                                         kMustFail,
                                         kScenarios + "over_temperature.yaml",
                                         kScenarios + "pwm.yaml",
                                         kScenarios + "raw_spi.yaml",
                                         kScenarios + "direction.yaml"};
    const test::SimRun one = runScenarios(files);
    const test::SimRun four = runScenarios(files, {"-j", "4"});
    // The run as a whole takes the status of the failing scenario although the last file passes.
    EXPECT_EQ(one.status, 5);  // the first that did not pass
    EXPECT_EQ(four.status, 5);
    // With four jobs the scenarios may end in another order, so equal text means that the reports
    // are put out by position in the list and not mixed.
    EXPECT_EQ(four.out, one.out);
    EXPECT_NE(one.out.find("6 scenarios: 5 passed, 1 failed\n"), std::string::npos) << one.out;
}

TEST_F(ScenarioFiles, JunitReportHasOneCasePerFileWithFailureTextAndBoardTime) {
    // One passing and one failing file, so that both forms of a test case appear and the totals
    // must be 2 tests, 1 failure and 0 errors.
    const std::string passing = kScenarios + "direction.yaml";
    const test::SimRun r = runScenarios({passing, kMustFail}, {"--junit", path("report.xml")});
    EXPECT_EQ(r.status, 5);
    const std::string xml = slurp(path("report.xml"));
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << xml;
    EXPECT_NE(xml.find("<testsuite name=\"tavrel-sim scenarios\" tests=\"2\" failures=\"1\" errors=\"0\""),
              std::string::npos)
        << xml;
    // The time attribute is board time, not the time the host took, which is why an exact figure
    // can be expected on any machine.
    EXPECT_NE(xml.find("<testcase name=\"direction\" classname=\"" + passing + "\" file=\"" + passing +
                       "\" time=\"0.182368\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase name=\"LED1 follows DIS (wrong on purpose)\" classname=\"" + kMustFail +
                       "\" file=\"" + kMustFail +
                       "\" time=\"0.080552\">\n      <failure type=\"expectation failed\" "
                       "message=\"" +
                       kMustFail + ":12: expect-pin failed"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("  expected: LED1 (P1.0) at 1\n  actual:   0 (push-pull output, latch 0)\n"), std::string::npos);
    // The greater-than sign of the console prompt has to be escaped in the report.
    EXPECT_NE(xml.find("    | &gt;dis 1\n"), std::string::npos);
    // The firmware's output ends its lines with \r\n, and the carriage returns must not reach the
    // XML text.
    EXPECT_EQ(xml.find('\r'), std::string::npos);
    EXPECT_EQ(xml.find('\b'), std::string::npos);  // not XML 1.0

    // A file that does not load is an error case of its own.
    const test::SimRun bad = runScenarios({scenario("bad.yaml", "steps: 3\n")}, {"--junit", path("bad.xml")});
    EXPECT_EQ(bad.status, 7);
    EXPECT_NE(slurp(path("bad.xml")).find("<error type=\"bad scenario file\" message=\"" + path("bad.yaml") + ":1:"),
              std::string::npos)
        << slurp(path("bad.xml"));
}

TEST_F(Scenarios, QuickChecksEndABatchRunAsSoonAsTheyDecide) {
    // The checks watch the console and end the run at the first decision. In the fail text row dis
    // 7 is typed before dia, so the word unknown appears before the awaited "no failure" could.
    // The timeout rows set a quiet time of 100,000 ms, far beyond the limit of 400 ms, so that the
    // timeout decides and not the silence. The last row shows that a timeout can be given status
    // 0.
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        int status;
        const char* err;
    } cases[] = {
        {"text printed", {"--expect-text", "0x21"}, "rev\r", 0, ""},
        {"text in the banner", {"--expect-text", "Rev. 1.2"}, "", 0, ""},
        {"fail text printed",
         {"--expect-text", "no failure", "--fail-text", "unknown"},
         "dis 7\rdia\r",
         5,
         "tavrel-sim: the console printed the fail text \"unknown\" (board time "},
        {"quiet without the text",
         {"--expect-text", "0x99"},
         "rev\r",
         5,
         "tavrel-sim: the console went quiet without printing \"0x99\"\n"},
        {"timeout",
         {"--expect-text", "0x99", "--settle-ms", "100000", "--timeout-ms", "400"},
         "rev\r",
         6,
         "tavrel-sim: timeout: 400 ms of board time passed without \"0x99\" on the console\n"},
        {"timeout status chosen",
         {"--timeout-ms", "400", "--timeout-exit-code", "0", "--settle-ms", "100000"},
         "",
         0,
         "tavrel-sim: timeout: 400 ms of board time passed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.push_back(kImage);
        const test::SimRun r = run(args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        // For rows that expect no message the prefix is empty and matches any text, so there the
        // status decides.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
    // The run ends at the text: what follows it is not printed.
    const test::SimRun early = run({"--expect-text", "Rev. 1.2", kImage});
    EXPECT_EQ(early.out.find("help"), std::string::npos) << early.out;
}

TEST_F(ScenarioFiles, OptionsThatDoNotGoWithScenariosAreRefused) {
    // A valid scenario, so that a refusal is due to the options and not to the file.
    const std::string file = afterBanner("s.yaml", "  - delay: 1ms\n");
    // Three rows combine --scenario with options of other modes, two give scenario options without
    // a scenario, and the last asks for zero jobs. Each row needs at least two arguments, because
    // the failure message prints the first two.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--batch", "--scenario", file},
             {"--scenario", file, "--state-json", path("x.json")},
             {"--expect-text", "x", "--scenario", file},
             {"-j", "2", kImage},
             {"--junit", path("r.xml"), kImage},
             {"-j", "0", "--scenario", file},
         }) {
        const test::SimRun r = run(args);
        // Status 2 and not 7: the command line itself is rejected, which sets these cases apart
        // from a file that does not load.
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1] << ": " << r.err;
    }
}

}  // namespace
}  // namespace tavrel
