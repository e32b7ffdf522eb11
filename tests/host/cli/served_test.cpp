// tavrel-sim --web and --control on the firmware image: what the page's
// server serves and refuses (Host, Origin), the control API's messages over
// the WebSocket and as JSON lines, and the run going on through malformed
// and oversized messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_process.h"
#include "web_client.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::answerTo;
using test::httpRequest;
using test::JsonLines;
using test::WebSocket;

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
constexpr auto kPatience = 20s;  // the tests wait for events, not for time

bool isType(const Json& m, const char* type) { return m.value("type", "") == type; }

// Each test runs its own child process: start() launches it and learns its ports, openPage() or
// openControl() connects a client, ask() trades messages, and stop() ends the run and gives its
// exit status. A test that leaves early on a failed ASSERT_ never reaches stop(); the base class
// then kills the child in TearDown through pid_.
class Served : public test::SimProcessTest {
protected:
    // tavrel-sim with the page and the control port on free ports.
    void start(const std::vector<std::string>& extra = {}) {
        // Port 0 lets the system choose, so tests running side by side do not collide. The ports
        // chosen come back through the port file. The extra options go before the image, which
        // stays the last argument.
        std::vector<std::string> args{"--web", "0", "--control", "tcp:0", "--port-file", path("ports")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(kImage);
        pid_ = startSim(args);
        ASSERT_GT(pid_, 0);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        // The process is up once the port file names the control port. The loop polls every 10 ms
        // and gives up at the deadline, showing what the child wrote to stderr.
        while (slurp(path("ports")).find("control") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << slurp(path("stderr"));
            std::this_thread::sleep_for(10ms);
        }
        std::istringstream lines(slurp(path("ports")));
        std::string key;
        // The file is read as pairs of a word and a number: "web 40001" sets web_ to 40001, and a
        // pair with another word sets control_. The loop ends at the first pair that does not
        // parse.
        unsigned port = 0;
        while (lines >> key >> port) (key == "web" ? web_ : control_) = std::uint16_t(port);
        ASSERT_NE(web_, 0);
        ASSERT_NE(control_, 0);
    }

    // Ends the run as Ctrl-C would; its exit status, -1 if it does not end in time.
    int stop() { return interrupt(kPatience); }

    std::string host() const { return "127.0.0.1:" + std::to_string(web_); }
    std::string origin() const { return "http://" + host(); }

    // A page's WebSocket, greeted.
    void openPage(WebSocket& page) {
        // open() gives the HTTP status of the handshake, and 101 means the connection has switched
        // to the WebSocket protocol. The greeting is taken here, so a test's own receives begin
        // after it.
        ASSERT_EQ(page.open(web_, origin(), host()), 101) << page.replyHead();
        const auto hello = page.receive();
        ASSERT_TRUE(hello && isType(*hello, "hello")) << (hello ? hello->dump() : "nothing");
        EXPECT_EQ((*hello)["format"], "tavrel-sim-control/1");
    }
    void openControl(JsonLines& client) {
        ASSERT_TRUE(client.open(control_));
        const auto hello = client.receive();
        ASSERT_TRUE(hello && isType(*hello, "hello")) << (hello ? hello->dump() : "nothing");
    }

    // The answer to `request` (given an id here) from `client`.
    template <class Client>
    Json ask(Client& client, Json request) {
        // The counter is raised before use, so ids begin at 1, and clients of one test share it.
        // Tests that send a message by hand use ids such as 99 or 500, far above what the counter
        // reaches.
        const int id = ++lastId_;
        request["id"] = id;
        client.send(request);
        const auto answer = client.receiveUntil(answerTo(request["type"], id));
        // A timeout gives an ordinary object of type "none" instead of an empty optional, so the
        // caller's comparison fails with a readable message and nothing empty is dereferenced.
        return answer ? *answer : Json{{"type", "none"}, {"error", "no answer in time"}};
    }
    template <class Client>
    double boardTime(Client& client) {
        // An answer without a time, the "none" answer included, gives -1.
        return ask(client, {{"type", "state"}}).value("time_s", -1.0);
    }

    // Zero stands for a port not yet known; start() fails the test if either is still zero after
    // the file is read.
    std::uint16_t web_ = 0;
    std::uint16_t control_ = 0;
    int lastId_ = 0;
};

TEST_F(Served, PageAndAssetsAreServedOnlyUnderThisListenersHostName) {
    start();
    for (const std::string& name : {host(), "localhost:" + std::to_string(web_)}) {
        const test::HttpReply page = httpRequest(web_, "GET", "/", name);
        EXPECT_EQ(page.status, 200) << name;
        EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos) << page.head;
        // This policy makes the browser itself refuse scripts and other resources from any origin
        // but the page's own.
        EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << page.head;
        EXPECT_NE(page.body.find("<script type=\"module\" src=\"/board.js\">"), std::string::npos);
    }
    // The terminal comes from the npm package, embedded: nothing is fetched elsewhere.
    const test::HttpReply xterm = httpRequest(web_, "GET", "/xterm/xterm.mjs", host());
    EXPECT_EQ(xterm.status, 200);
    EXPECT_NE(xterm.body.find("class "), std::string::npos);
    // HEAD answers with headers alone, so the body must be empty even for a file that exists.
    EXPECT_EQ(httpRequest(web_, "HEAD", "/board.js", host()).body, "");
    EXPECT_EQ(httpRequest(web_, "GET", "/no-such-page", host()).status, 404);
    EXPECT_EQ(httpRequest(web_, "POST", "/", host()).status, 405);

    // A name rebound to 127.0.0.1 by another site reaches nothing.
    for (const std::string& foreign :
         std::vector<std::string>{"attacker.example:" + std::to_string(web_), "127.0.0.1:1", "127.0.0.1", ""}) {
        // The four values are a foreign name with the right port, the right address with a wrong
        // port, the address with no port, and an empty value. Name and port must both match, so
        // one right half is not enough.
        const test::HttpReply refused = httpRequest(web_, "GET", "/", foreign);
        EXPECT_EQ(refused.status, 403) << "Host: " << foreign;
        EXPECT_EQ(refused.body.find("<script"), std::string::npos);
    }
    // The text looked for stops after the colon because the port differs from run to run.
    EXPECT_NE(slurp(path("stderr")).find("refused a request for Host 'attacker.example:"), std::string::npos);
    EXPECT_EQ(stop(), 0) << slurp(path("stderr"));
}

TEST_F(Served, WebSocketIsRefusedToAForeignOriginOrHost) {
    start();
    const struct {
        std::string origin;
        std::string host;
    } refused[] = {
        {"http://attacker.example", host()},
        {"http://127.0.0.1:" + std::to_string(web_ + 1), host()},
        {"https://" + host(), host()},
        {"", host()},  // no Origin: no page of ours
        {origin(), "attacker.example:" + std::to_string(web_)},
    };
    // Each row spoils one thing in an otherwise good pair: the origin's name, its port, its
    // scheme, its presence, and last the Host. With web_ at 40001 the second row's origin ends in
    // 40002. The sum is an int, so it does not wrap round at 65535.
    for (const auto& c : refused) {
        WebSocket socket;
        EXPECT_EQ(socket.open(web_, c.origin, c.host), 403) << "Origin " << c.origin << ", Host " << c.host;
    }
    EXPECT_NE(slurp(path("stderr")).find("refused a WebSocket from Origin 'http://attacker.example'"),
              std::string::npos)
        << slurp(path("stderr"));
    // The page's own origin, by either name, is taken.
    WebSocket page;
    openPage(page);
    WebSocket byName;
    // Here Origin and Host both say localhost, the other name the page may be opened under.
    EXPECT_EQ(byName.open(web_, "http://localhost:" + std::to_string(web_), "localhost:" + std::to_string(web_)), 101);
    EXPECT_EQ(stop(), 0) << slurp(path("stderr"));
}

TEST_F(Served, MalformedAndOversizedMessagesAreRefusedAndTheRunGoesOn) {
    start();
    WebSocket page;
    openPage(page);
    const double before = boardTime(page);
    // Well-formed JSON, so its length alone can be the reason for refusal: 32 bytes before the
    // filler, 5000 of filler and 2 after it make 5034, over the limit of 4096. The expected text
    // takes the number from size().
    const std::string oversized = "{\"type\": \"monitor\", \"command\": \"" + std::string(5000, 'x') + "\"}";
    const struct {
        std::string message;
        std::string error;  // begins the refusal's text
    } cases[] = {
        {"dis 1", "not JSON: "},
        {"{\"type\": \"monitor\",", "not JSON: "},
        {"[1, 2]", "a message is a JSON object"},
        {"{\"command\": \"time\"}", "\"type\" is missing"},
        {"{\"type\": 7}", "\"type\" is not a string"},
        {"{\"type\": \"reboot\"}", "unknown type 'reboot'"},
        {"{\"type\": \"monitor\"}", "\"command\" is missing"},
        {"{\"type\": \"monitor\", \"command\": \"frobnicate\"}", "unknown command 'frobnicate'"},
        {"{\"type\": \"type\", \"text\": \"\\u20ac\"}", "text: each character is one byte"},
        {"{\"type\": \"subscribe\", \"events\": [\"weather\"]}", "unknown event \"weather\""},
        {"{\"type\": \"subscribe\", \"events\": [\"pins\"], \"pins\": [\"P7.1\"]}", "unknown pin \"P7.1\""},
        {"{\"type\": \"step\", \"ms\": -1}", "\"ms\" is not a duration"},
        {"{\"type\": \"speed\", \"speed\": 0}", "\"speed\" is a number 1 to 1000"},
        {"{\"type\": \"fault\", \"fault\": \"fire\"}", "unknown fault 'fire'"},
        {oversized, "a message of " + std::to_string(oversized.size()) + " bytes is too long (at most 4096)"},
    };
    for (const auto& c : cases) {
        page.sendText(c.message);
        const auto answer = page.receiveUntil([](const Json& m) { return isType(m, "error"); });
        ASSERT_TRUE(answer) << c.message.substr(0, 80);
        // rfind with position 0 matches only at the start, so this is a prefix test. It leaves
        // room for the parser's own detail after "not JSON: ".
        EXPECT_EQ((*answer)["error"].get<std::string>().rfind(c.error, 0), 0u)
            << c.message.substr(0, 80) << " -> " << answer->dump();
    }
    // Opcode 2 marks a binary frame. The payload would be a good request as text, so the opcode
    // alone is what gets it refused.
    page.sendFrame(2, "{\"type\": \"state\"}");  // binary
    const auto binary = page.receiveUntil([](const Json& m) { return isType(m, "error"); });
    ASSERT_TRUE(binary);
    EXPECT_EQ((*binary)["error"], "a binary message is not taken: messages are JSON text");
    // A message in two frames is one message.
    page.sendFrame(1, "{\"type\": \"monitor\", ", false);
    // Opcode 0 continues the text frame before it, which was sent as not final. Neither half is
    // JSON alone, so an answer with id 99 shows that they were joined before parsing.
    page.sendFrame(0, "\"command\": \"time\", \"id\": 99}");
    const auto fragmented = page.receiveUntil(answerTo("monitor", 99));
    ASSERT_TRUE(fragmented);
    EXPECT_EQ((*fragmented)["type"], "ok");
    EXPECT_EQ((*fragmented)["text"].get<std::string>().rfind("board time ", 0), 0u);

    // The same page still works and the board ran on.
    const Json typed = ask(page, {{"type", "type"}, {"text", "rev\r"}});
    EXPECT_EQ(typed["type"], "ok") << typed.dump();
    // Strictly later than before the bad messages: an equal time would mean that the board had
    // stopped.
    EXPECT_GT(boardTime(page), before);
    EXPECT_EQ(stop(), 0) << slurp(path("stderr"));
}

TEST_F(Served, ConsoleAndPinsFollowWhatIsTypedAndFaultsReachTheFirmware) {
    start();
    JsonLines client;
    openControl(client);
    const Json subscribed =
        ask(client, {{"type", "subscribe"}, {"events", {"console", "pins"}}, {"pins", {"dis", "LED2"}}});
    ASSERT_EQ(subscribed["type"], "ok") << subscribed.dump();
    EXPECT_EQ(subscribed["pins"], Json({"dis", "LED2"}));
    // Five characters and the carriage return make six bytes.
    EXPECT_EQ(ask(client, {{"type", "type"}, {"text", "dis 1\r"}})["bytes"], 6);
    std::string console;
    std::vector<Json> pins;
    // Console text and pin changes arrive interleaved on one connection, so a single pass collects
    // both. Waiting for one kind first could pass over messages of the other.
    const auto both = client.receiveUntil([&](const Json& m) {
        if (isType(m, "console")) console += m["data"].get<std::string>();
        if (isType(m, "pin") && m["level"] == 1) pins.push_back(m);
        // The line's end is still on the wire when the pins change.
        return pins.size() == 2 && console.find("dis 1\r\n") != std::string::npos;
    });
    ASSERT_TRUE(both) << console;
    // The firmware drives DIS, then LED2, and each change comes at its board time.
    EXPECT_EQ(pins[0]["pin"], "dis");
    EXPECT_EQ(pins[1]["pin"], "LED2");
    EXPECT_LT(pins[0]["time_s"].get<double>(), pins[1]["time_s"].get<double>());
    EXPECT_NE(console.find("dis 1\r\n"), std::string::npos) << console;

    // A short circuit injected, read back by the firmware; latched until res.
    const Json fault = ask(client, {{"type", "fault"}, {"fault", "scg2"}});
    EXPECT_EQ(fault["diagnosis_hex"], "0x5B") << fault.dump();  // disabled (DIS high), code 11
    EXPECT_EQ(ask(client, {{"type", "fault"}, {"fault", "clear"}})["diagnosis_hex"], "0x5B");
    ask(client, {{"type", "type"}, {"text", "dia\r"}});
    // Emptied so that the text awaited next can only come from output received from here on.
    console.clear();
    EXPECT_TRUE(client.receiveUntil([&](const Json& m) {
        if (isType(m, "console")) console += m["data"].get<std::string>();
        // The two backspaces step back over the last ", " so that a terminal shows the bracket
        // closed right after SCG2. The raw stream still holds them, and the text compared must
        // too.
        return console.find("0x5B (DIS, SCG2, \b\b)\r\n>") != std::string::npos;
    })) << console;
    // Two commands in one message: the first resets the latched fault, the second reads the
    // diagnosis again. SCG2 must be gone from the list while DIS stays.
    ask(client, {{"type", "type"}, {"text", "res\rdia\r"}});
    EXPECT_TRUE(client.receiveUntil([&](const Json& m) {
        if (isType(m, "console")) console += m["data"].get<std::string>();
        return console.find("0x5F (DIS, \b\b)\r\n>") != std::string::npos;
    })) << console;
    EXPECT_EQ(stop(), 0) << slurp(path("stderr"));
}

TEST_F(Served, PauseHoldsBoardTimeAndAStepRunsExactlyThatLong) {
    start();
    JsonLines client;
    openControl(client);
    ASSERT_EQ(ask(client, {{"type", "pause"}})["type"], "ok");
    const double paused = boardTime(client);
    // Paused, board time stands whatever else is asked meanwhile.
    EXPECT_EQ(ask(client, {{"type", "monitor"}, {"command", "pwm"}})["type"], "ok");
    // An exact comparison of doubles is right here, since a clock that has not moved reports the
    // same value twice.
    EXPECT_EQ(boardTime(client), paused);
    const Json stepped = ask(client, {{"type", "step"}, {"ms", 25}});
    ASSERT_EQ(stepped["type"], "ok") << stepped.dump();
    // A run ends at the first block boundary at or after its deadline
    // (seconds as doubles: within rounding of it).
    EXPECT_GE(stepped["time_s"].get<double>(), paused + 0.025 - 1e-12);
    // 25 ms is 0.025 s. The lower bound allows only for rounding, while the upper one leaves 10
    // microseconds for the rest of the last block.
    EXPECT_LT(stepped["time_s"].get<double>(), paused + 0.025 + 1e-5);
    // Once the step is over, time stands still again at the moment the step reported.
    EXPECT_EQ(boardTime(client), stepped["time_s"].get<double>());
    const Json state = ask(client, {{"type", "state"}});
    EXPECT_EQ(state["paused"], true);
    // A second step while one runs is refused; run ends a step early.
    client.send({{"type", "step"}, {"ms", 3600000}, {"id", 500}});
    // The step just sent is an hour of board time, so it is still running now. It went out with
    // send() because ask() would have waited for its end.
    EXPECT_EQ(ask(client, {{"type", "step"}, {"ms", 1}})["error"], "a step is running (pause or run ends it)");
    client.send({{"type", "run"}, {"id", 501}});
    std::optional<Json> ended, ran;
    // The answers to the step and to the run are both kept, in whichever order they come.
    EXPECT_TRUE(client.receiveUntil([&](const Json& m) {
        if (answerTo("step", 500)(m)) ended = m;
        if (answerTo("run", 501)(m)) ran = m;
        return ended && ran;
    }));
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["ended_by"], "run");
    EXPECT_EQ((*ran)["type"], "ok");
    EXPECT_EQ(ask(client, {{"type", "speed"}, {"speed", "max"}})["speed"], "max");
    // The clock has moved past the end of the 25 ms step, so the run has truly resumed.
    EXPECT_GT(boardTime(client), stepped["time_s"].get<double>());
    EXPECT_EQ(stop(), 0) << slurp(path("stderr"));
}

TEST_F(Served, ControlLinesTooLongOrNotJsonAreRefusedAndAnHttpRequestIsLetGo) {
    start();
    JsonLines client;
    openControl(client);
    EXPECT_EQ(ask(client, {{"type", "state"}})["type"], "ok");
    client.sendLine(std::string(10000, 'x'));
    // This client has subscribed to nothing, so the next message is the answer to the line just
    // sent.
    const auto tooLong = client.receive();
    ASSERT_TRUE(tooLong);
    EXPECT_EQ((*tooLong)["error"], "a line of more than 4096 bytes is too long; it is skipped to its end");
    client.sendLine("{\"type\": \"state\"");
    // Getting the JSON error here also shows that the long line was answered once: its remaining
    // bytes did not count as further lines with errors of their own.
    const auto broken = client.receive();
    ASSERT_TRUE(broken);
    EXPECT_EQ((*broken)["error"].get<std::string>().rfind("not JSON: ", 0), 0u) << broken->dump();
    EXPECT_EQ(ask(client, {{"type", "state"}})["type"], "ok");

    // What a page elsewhere can make the browser send: an HTTP request whose
    // body is a message. The connection is closed before the body is heard.
    JsonLines browser;
    ASSERT_TRUE(browser.open(control_));
    browser.write("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(control_) +
                  "\r\nContent-Type: text/plain\r\n\r\n{\"type\": \"fault\", \"fault\": \"over-temperature\"}\n");
    // A closed connection does not by itself show that the body went unheard; the diagnosis read
    // at the end of the test does.
    EXPECT_TRUE(browser.closedByServer());
    // So is one whose request line is too long to be a message.
    JsonLines longUrl;
    ASSERT_TRUE(longUrl.open(control_));
    // The request line is 5014 bytes, over the limit for a line, so it must be known as HTTP from
    // its beginning. The ordinary answer to a long line would skip it and go on to the message
    // below.
    longUrl.write("GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n{\"type\": \"fault\", \"fault\": \"scg1\"}\n");
    EXPECT_TRUE(longUrl.closedByServer());
    const Json state = ask(client, {{"type", "state"}});
    // Both requests carried a fault message. The bridge still gives the reading expected with
    // neither applied.
    EXPECT_EQ(state["bridge"]["diagnosis_hex"], "0xDF") << state.dump();
    EXPECT_EQ(stop(), 0) << slurp(path("stderr"));
}

TEST_F(Served, WaveformDownloadHoldsThePinsFromTimeZeroUpToNow) {
    start();
    WebSocket page;
    openPage(page);
    ASSERT_EQ(ask(page, {{"type", "subscribe"}, {"events", {"pins"}}, {"pins", {"dis"}}})["type"], "ok");
    ask(page, {{"type", "type"}, {"text", "dis 1\r"}});
    // Waiting for the pin event makes sure the change has happened before the board is paused and
    // the waveform fetched.
    ASSERT_TRUE(page.receiveUntil([](const Json& m) { return isType(m, "pin") && m["level"] == 1; }));
    // Paused first, so that the time read next and the end of the download are the same moment.
    ASSERT_EQ(ask(page, {{"type", "pause"}})["type"], "ok");
    const double now = boardTime(page);

    const test::HttpReply vcd = httpRequest(web_, "GET", "/waveforms.vcd", host());
    ASSERT_EQ(vcd.status, 200);
    EXPECT_NE(vcd.head.find("Content-Disposition: attachment"), std::string::npos) << vcd.head;
    EXPECT_EQ(vcd.body.rfind("$version tavrel-sim $end\n", 0), 0u);
    // The declaration gives dis the short identifier "(", which is why its change to high is
    // looked for below as the line "1(".
    EXPECT_NE(vcd.body.find("$var wire 1 ( dis $end"), std::string::npos);
    EXPECT_NE(vcd.body.find("#0\n$dumpvars\n"), std::string::npos);
    EXPECT_NE(vcd.body.find("\n1(\n"), std::string::npos);  // DIS went high
    // It ends at the board's time now (paused), in nanoseconds.
    const auto last = vcd.body.rfind('#');
    // The number after the last "#" is the final timestamp, and stod stops at the line's end. With
    // the board paused at 0.025 s it would be 25000000, and one nanosecond either way is allowed
    // for rounding.
    EXPECT_NEAR(std::stod(vcd.body.substr(last + 1)), now * 1e9, 1.0) << vcd.body.substr(last);
    EXPECT_EQ(vcd.body.back(), '\n');
    EXPECT_EQ(stop(), 0) << slurp(path("stderr"));
}

TEST_F(Served, ServedRunsRefuseAConsoleOfTheirOwn) {
    // The first list spells out its type so that the loop can deduce the element type; the others
    // follow it. Three rows pair a served run with another use of the console, and two give a bad
    // address: a port above 65535 and a scheme other than tcp.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--web", "0", "--batch", kImage},
                                                 {"--control", "tcp:0", "--console", "tcp:0", kImage},
                                                 {"--web", "0", "--pty", kImage},
                                                 {"--web", "65536", kImage},
                                                 {"--control", "udp:5", kImage}}) {
        // The local variable hides the method of the same name, hence this->. The call returns
        // only when the process has exited, so each of these must end by itself.
        const test::SimRun run = this->run(args);
        EXPECT_EQ(run.status, 2) << args[0] << " " << args[1] << " " << args[2] << ": " << run.err;
    }
}

// A bridge fault injected over the control API is an input of the record:
// the replay, with no client, reads the same fault back.
TEST_F(Served, ReplayOfARecordedControlSessionIsByteIdentical) {
    start({"--record", path("served.rec"), "--console-log", path("live.log"), "--save-state", path("live.state")});
    JsonLines client;
    openControl(client);
    ASSERT_EQ(ask(client, {{"type", "subscribe"}, {"events", {"console"}}})["type"], "ok");
    std::string console;
    ask(client, {{"type", "type"}, {"text", "rev\r"}});
    // The reply to the first command is awaited in full before the fault goes in, so the two do
    // not overlap in the session.
    ASSERT_TRUE(client.receiveUntil([&](const Json& m) {
        if (isType(m, "console")) console += m["data"].get<std::string>();
        return console.find("0x21\r\n>") != std::string::npos;
    })) << console;
    EXPECT_EQ(ask(client, {{"type", "fault"}, {"fault", "scg2"}})["type"], "ok");
    ask(client, {{"type", "type"}, {"text", "dia\r"}});
    EXPECT_TRUE(client.receiveUntil([&](const Json& m) {
        if (isType(m, "console")) console += m["data"].get<std::string>();
        return console.find("SCG2") != std::string::npos;
    })) << console;
    EXPECT_EQ(stop(), 0) << slurp(path("stderr"));
    // Read only after stop(), when the process has ended and has written all it is going to write.
    EXPECT_NE(slurp(path("served.rec")).find("\"fault\":\"scg2\""), std::string::npos) << slurp(path("served.rec"));

    const test::SimRun replay = run({"--replay", path("served.rec"), "--console-log", path("replay.log"),
                                     "--save-state", path("replay.state"), kImage});
    EXPECT_EQ(replay.status, 0) << replay.err;
    // Without this, two logs that both lacked the fault would pass the comparison below.
    EXPECT_NE(slurp(path("replay.log")).find("SCG2"), std::string::npos);
    EXPECT_EQ(slurp(path("replay.log")), slurp(path("live.log")));
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both state files on a
    // mismatch.
    EXPECT_TRUE(slurp(path("replay.state")) == slurp(path("live.state"))) << "the state files differ";
}

}  // namespace
}  // namespace tavrel
