// The front end shows the pins its board's description names: a pin added
// to a description appears in the state file, the state summary, the
// monitor, the waveforms, the scenarios, the control API (which the board
// page draws from) and, as it leads to a device, the trace events' counters,
// with no other change.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_description.h"
#include "board/tavrel_board.h"
#include "cli/board_state.h"
#include "cli/control_api.h"
#include "cli/monitor.h"
#include "cli/scenario.h"
#include "cli/scenario_runner.h"
#include "core/sim_time.h"
#include "debugging/insight/run_insights.h"
#include "front_end_run.h"

namespace tavrel {
namespace {

using Json = nlohmann::ordered_json;

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
// P1.2 is no pin of the Tavrel board's firmware: an input nothing drives,
// here a line into the bridge chip.
constexpr NamedPin kSpare{"spare", {1, 2}, PinRole::Level, kBridgeChip};

class DescribedPins : public test::ScratchTest {
protected:
    DescribedPins() {
        pins_.assign(tavrelBoard().pins.begin(), tavrelBoard().pins.end());
        pins_.push_back(kSpare);
        withSpare_ = tavrelBoard();
        withSpare_.pins = pins_;
    }

    // A board of `description` with the firmware past its banner.
    static std::unique_ptr<Board> startedBoard(const BoardDescription& description) {
        std::unique_ptr<Board> board = buildBoard(description);
        board->load(kImage);
        board->runFor(millis(50));
        return board;
    }

    std::vector<NamedPin> pins_;
    BoardDescription withSpare_{};
};

TEST_F(DescribedPins, AnAddedLevelPinIsInTheStateFileAndTheSummary) {
    const std::unique_ptr<Board> tavrel = startedBoard(tavrelBoard());
    const std::unique_ptr<Board> spare = startedBoard(withSpare_);

    const Json tavrelState = cli::stateJson(cli::captureState(*tavrel));
    EXPECT_EQ(tavrelState["pins"].dump(), R"({"DIS":0,"DIR":0,"LED1":0,"LED2":0})");
    const Json spareState = cli::stateJson(cli::captureState(*spare));
    EXPECT_EQ(spareState["pins"].dump(), R"({"DIS":0,"DIR":0,"LED1":0,"LED2":0,"SPARE":1})");
    // Nothing else changes with it.
    Json rest = spareState;
    rest["pins"] = tavrelState["pins"];
    EXPECT_EQ(rest, tavrelState);

    EXPECT_NE(cli::stateSummary(cli::captureState(*tavrel)).find("\r\nDIS 0  DIR 0  LED1 0  LED2 0\r\n"),
              std::string::npos);
    EXPECT_NE(cli::stateSummary(cli::captureState(*spare)).find("\r\nDIS 0  DIR 0  LED1 0  LED2 0  SPARE 1\r\n"),
              std::string::npos);
}

TEST_F(DescribedPins, TheMonitorTakesAndListsAnAddedPin) {
    const std::unique_ptr<Board> board = startedBoard(withSpare_);
    cli::Monitor monitor(*board);
    const cli::Monitor::Reply pin = monitor.execute("pin SPARE");
    EXPECT_TRUE(pin.ok);
    EXPECT_EQ(pin.text, "P1.2: 1 (input, level from outside the chip (high when nothing drives it))\n");
    const std::string help = monitor.execute("help").text;
    EXPECT_NE(help.find("\npins: CONSOLE_TX, CONSOLE_RX, SPI_MISO, SPI_MOSI, SPI_SCLK, SPI_SELECT0, PWM, DIS, DIR, "
                        "LED1, LED2, SPARE (in any case), or Pn.m"),
              std::string::npos)
        << help;
    EXPECT_NE(monitor.execute("state").text.find("LED2 0  SPARE 1\n"), std::string::npos);

    // The name is the description's: the Tavrel board has no such pin.
    EXPECT_EQ(cli::Monitor::check(withSpare_, "pin spare"), "");
    EXPECT_EQ(cli::Monitor::check(tavrelBoard(), "pin spare").rfind("unknown pin 'spare' (pins: ", 0), 0u);

    ASSERT_TRUE(monitor.execute("vcd start " + path("pins.vcd")).ok);
    board->runFor(millis(1));
    ASSERT_TRUE(monitor.execute("vcd stop").ok);
    const std::string vcd = slurp(path("pins.vcd"));
    EXPECT_NE(vcd.find(" spare=P1.2 $end"), std::string::npos) << vcd.substr(0, 400);
    EXPECT_NE(vcd.find(" spare $end"), std::string::npos) << vcd.substr(0, 800);
}

TEST_F(DescribedPins, ScenariosCheckAnAddedPinOnTheBoardOfTheirDescription) {
    const std::string file = path("spare.yaml");
    std::ofstream(file) << "steps:\n"
                           "  - delay: 10ms\n"
                           "  - expect-pin: {pin: spare, value: 1}\n"
                           "  - expect-state: {path: /pins/SPARE, value: 1}\n"
                           "  - expect-state: {path: /pins/DIS, value: 0}\n";
    try {
        cli::loadScenario(file, tavrelBoard());
        ADD_FAILURE() << "the Tavrel board has no pin 'spare'";
    } catch (const cli::ScenarioError& e) {
        ASSERT_EQ(e.reasons.size(), 2u);
        EXPECT_EQ(e.reasons[0].rfind(file + ":3: unknown pin 'spare' (pins: ", 0), 0u) << e.reasons[0];
        EXPECT_EQ(e.reasons[1].rfind(file + ":4: path '/pins/SPARE': the state has no '/pins/SPARE' (members "
                                            "there: DIS, DIR, LED1, LED2)",
                                     0),
                  0u)
            << e.reasons[1];
    }
    cli::ScenarioSettings settings;
    settings.board = &withSpare_;
    settings.image = kImage;
    const cli::ScenarioResult result = cli::runScenario(cli::loadScenario(file, withSpare_), settings);
    EXPECT_TRUE(result.passed) << result.report;
    EXPECT_EQ(result.stepsPassed, 4u);
}

// A control API peer that keeps what it is sent.
struct KeptMessages : cli::ControlPeer {
    void send(const std::string& message) override { messages.push_back(Json::parse(message)); }
    std::vector<Json> messages;
};

TEST_F(DescribedPins, TheControlApiGreetsWithTheDescriptionsPinsAndReportsTheirLevels) {
    const std::unique_ptr<Board> board = startedBoard(withSpare_);
    cli::Monitor monitor(*board);
    cli::ControlApi api(*board, monitor, false);
    KeptMessages peer;
    api.connect(peer);
    ASSERT_EQ(peer.messages.size(), 1u);
    const Json& hello = peer.messages[0];
    EXPECT_EQ(hello["type"], "hello");
    ASSERT_EQ(hello["pins"].size(), withSpare_.pins.size()) << hello.dump();
    EXPECT_EQ(hello["pins"][0].dump(), R"({"name":"console_tx","pin":"P2.1","role":"signal","device":"terminal"})");
    EXPECT_EQ(hello["pins"][6].dump(), R"({"name":"pwm","pin":"P2.10","role":"pwm","device":"bridge chip"})");
    EXPECT_EQ(hello["pins"][7].dump(), R"({"name":"dis","pin":"P2.11","role":"level","device":"bridge chip"})");
    EXPECT_EQ(hello["pins"][9].dump(), R"({"name":"led1","pin":"P1.0","role":"level","device":"led"})");
    EXPECT_EQ(hello["pins"].back().dump(), R"({"name":"spare","pin":"P1.2","role":"level","device":"bridge chip"})");

    // The state names the pins as the hello does: the Level pins, then the PWM pin.
    api.handle(peer, R"({"type":"state"})");
    ASSERT_EQ(peer.messages.size(), 2u);
    EXPECT_EQ(peer.messages[1]["pins"].dump(), R"({"dis":0,"dir":0,"led1":0,"led2":0,"spare":1,"pwm":0})");
    EXPECT_EQ(peer.messages[1]["pwm"]["pin"], "P2.10");
}

// What the page draws a pin into: a device the board has, or an LED.
TEST_F(DescribedPins, EveryNamedPinOfTheTavrelBoardLeadsToOneOfItsDevicesOrAnLed) {
    for (const NamedPin& named : tavrelBoard().pins) {
        ASSERT_NE(named.device, nullptr) << named.name;
        bool known = named.leadsTo(kLed);
        for (const DeviceRow& device : tavrelBoard().devices) known = known || named.leadsTo(device.name);
        EXPECT_TRUE(known) << named.name << " leads to " << named.device;
    }
}

// The counters of a trace of 20 ms of a board of `description` from its
// reset: each counter's values by its name.
std::map<std::string, std::vector<double>> traceCounters(const BoardDescription& description) {
    const std::unique_ptr<Board> board = buildBoard(description);
    board->load(kImage);
    std::string text;
    TraceEventsFile file([&text](std::string_view bytes) { text += bytes; });
    RunInsights insights(board->image(), {.trace = &file});
    {
        const auto observed = insights.observe(*board, "run");
        board->runFor(millis(20));
    }
    file.finish();
    const Json trace = Json::parse(text);
    std::map<std::string, std::vector<double>> counters;
    for (const Json& e : trace.at("traceEvents"))
        if (e.at("ph") == "C") counters[e.at("name")].push_back(e.at("args").at("value"));
    return counters;
}

// The control lines (Level pins into a device) are counters; the LEDs are not.
TEST_F(DescribedPins, TheTraceCountsTheControlLinesOfTheDescription) {
    const auto names = [](const std::map<std::string, std::vector<double>>& counters) {
        std::vector<std::string> out;
        out.reserve(counters.size());
        for (const auto& [name, values] : counters) out.push_back(name);
        return out;
    };
    EXPECT_EQ(names(traceCounters(tavrelBoard())), (std::vector<std::string>{"DIR", "DIS", "PWM Hz", "PWM duty %"}));
    const auto spare = traceCounters(withSpare_);
    EXPECT_EQ(names(spare), (std::vector<std::string>{"DIR", "DIS", "PWM Hz", "PWM duty %", "SPARE"}));
    EXPECT_EQ(spare.at("SPARE"), std::vector<double>{1});
}

// The Tavrel board's PWM pin, as the monitor names it.
TEST_F(DescribedPins, TheMonitorNamesTheDescriptionsPwmPin) {
    const std::unique_ptr<Board> board = startedBoard(tavrelBoard());
    cli::Monitor monitor(*board);
    EXPECT_NE(monitor.execute("help").text.find(
                  "\n  pwm                    the PWM on P2.10 as measured, and at the bridge chip\n"),
              std::string::npos);
    EXPECT_EQ(monitor.execute("pwm").text.rfind("P2.10: constant 0\nbridge output stage: ", 0), 0u);
    const Json state = cli::stateJson(cli::captureState(*board));
    EXPECT_EQ(state["pwm"]["pin"], "P2.10");
    EXPECT_EQ(state["pwm"]["slice"]["name"], "CC42");
}

}  // namespace
}  // namespace tavrel
