// The trace-event file of a console session with a command that talks to
// the bridge chip, a PWM change and a reset: its structure, spans that
// nest, and what each track holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "debugging/insight/run_insights.h"
#include "support/board_fixture.h"

namespace tavrel {
namespace {

using Json = nlohmann::json;

// Records one console session as trace-event JSON and checks the parsed events from several sides.
// The fixture repeats the session for each test, collecting the file's bytes in text_, parsing
// them into trace_ and copying the single events to events_. The tests then pick events by phase,
// track, name or category. The commands typed in the set-up and the reset between them determine
// the bytes, spans and counter values expected below. These constants are the track ids the file
// must use.
constexpr int kCpu = 1, kConsoleIn = 2, kConsoleOut = 3, kSpi = 4;

class TraceEvents : public ::testing::Test {
protected:
    // The observing block closes before finish(), and finish() comes before the parse, since the
    // text has to be complete JSON by then. A failed ASSERT in here makes GoogleTest skip the test
    // body, so no test looks at a half-recorded session.
    void SetUp() override {
        const std::unique_ptr<Board> board = makeTavrelBoard();
        board->load(firmwarePath("tavrel-image.elf"));
        // The sink appends, so the file may hand over its bytes in any number of pieces.
        TraceEventsFile file([this](std::string_view bytes) { text_ += bytes; });
        RunInsights insights(board->image(), {.trace = &file});
        {
            const auto observed = insights.observe(*board, "session");
            Terminal& terminal = board->get<Terminal>();
            ASSERT_TRUE(terminal.runUntilReceived(">", millis(500)));
            terminal.transact("dia\r");
            terminal.transact("pwm 25 2000\r");
            board->runFor(millis(20));
            board->reset();
            ASSERT_TRUE(terminal.runUntilReceived(">", millis(500)));
            terminal.transact("rev\r");
        }
        file.finish();
        // Json::parse throws on malformed text, so a broken file already fails here.
        trace_ = Json::parse(text_);
        for (const Json& e : trace_.at("traceEvents")) events_.push_back(e);
    }
    // Gives the complete events (phase X) of one track in file order. An event without a tid
    // counts as 0, which is no track's id.
    std::vector<Json> on(int tid) const {
        std::vector<Json> out;
        for (const Json& e : events_)
            if (e.at("ph") == "X" && e.value("tid", 0) == tid) out.push_back(e);
        return out;
    }
    std::string text_;
    Json trace_;
    std::vector<Json> events_;
};

TEST_F(TraceEvents, OneProcessWithNamedTracks) {
    std::map<int, std::string> threads;
    std::string process;
    for (const Json& e : events_) {
        ASSERT_TRUE(e.contains("ph") && e.contains("pid")) << e;
        EXPECT_EQ(e.at("pid"), 1) << e;
        if (e.at("ph") == "M" && e.at("name") == "process_name") process = e.at("args").at("name");
        if (e.at("ph") == "M" && e.at("name") == "thread_name") threads[e.at("tid")] = e.at("args").at("name");
        if (e.at("ph") == "X") {
            EXPECT_TRUE(e.at("ts").is_number() && e.at("dur").is_number() && e.at("dur") >= 0) << e;
        }
    }
    EXPECT_EQ(process, "session");
    // Comparing the whole map also fails on an additional track, not only on a missing or misnamed
    // one.
    EXPECT_EQ(threads, (std::map<int, std::string>{
                           {kCpu, "CPU"}, {kConsoleIn, "console in"}, {kConsoleOut, "console out"}, {kSpi, "SPI"}}));
}

// Sorted by start (the longer first at the same start), every span lies
// inside the one enclosing it, at the depth it states.
TEST_F(TraceEvents, CpuSpansNest) {
    std::vector<Json> spans = on(kCpu);
    ASSERT_GT(spans.size(), 100u);
    // Equal starts are ordered by depth, so a caller that begins together with its callee is
    // already open when the callee is checked.
    std::stable_sort(spans.begin(), spans.end(), [](const Json& a, const Json& b) {
        const double ta = a.at("ts"), tb = b.at("ts");
        return ta != tb ? ta < tb : a.at("args").at("depth") < b.at("args").at("depth");
    });
    std::vector<std::pair<double, double>> open;  // begin and end of the enclosing spans
    // With spans 0 to 10 and 2 to 5 open, one starting at 5 first closes the second, leaving one
    // open span, so its stated depth must be 1.
    for (const Json& s : spans) {
        const double begin = s.at("ts"), end = begin + double(s.at("dur"));
        while (!open.empty() && begin >= open.back().second) open.pop_back();
        // The small allowance absorbs floating-point rounding in start plus duration. A span with
        // nothing open is compared with its own end, so it passes.
        ASSERT_LE(end, open.empty() ? end : open.back().second + 1e-9) << s;
        EXPECT_EQ(s.at("args").at("depth"), open.size()) << s;
        EXPECT_GT(s.at("args").at("cycles"), 0) << s;
        open.push_back({begin, end});
    }
}

TEST_F(TraceEvents, TheCommandHandlerHoldsTheTickForItsCycles) {
    // execute_command of "dia" inside SysTick_Handler inside [SysTick].
    bool found = false;
    for (const Json& s : on(kCpu)) {
        if (s.at("name") != "show_diagnosis") continue;
        found = true;
        // Depth counts the enclosing frames, with the outermost span at 0; the five named here
        // give 5.
        EXPECT_EQ(s.at("args").at("depth"), 5) << "Reset_Handler, main, [SysTick], SysTick_Handler, execute_command";
        EXPECT_GT(s.at("args").at("cycles"), 100);
    }
    // Without this, a trace lacking the handler would pass, as the loop would check nothing.
    EXPECT_TRUE(found);
    const auto exceptions =
        std::count_if(events_.begin(), events_.end(), [](const Json& e) { return e.value("cat", "") == "exception"; });
    EXPECT_GT(exceptions, 10);
}

TEST_F(TraceEvents, ConsoleBytesBothWaysInTimeOrderAcrossTheReset) {
    std::string typed, printed;
    // Starting below zero lets a first byte at time 0 pass. The comparison is strict and covers
    // "rev" too, so times must keep growing over the reset instead of starting again.
    double last = -1;
    for (const Json& e : on(kConsoleIn)) {
        typed += static_cast<char>(int(e.at("args").at("byte")));
        EXPECT_GT(double(e.at("ts")), last) << e;
        last = e.at("ts");
    }
    for (const Json& e : on(kConsoleOut)) printed += static_cast<char>(int(e.at("args").at("byte")));
    EXPECT_EQ(typed, "dia\rpwm 25 2000\rrev\r");
    EXPECT_NE(printed.find("dia\r\n>0xDF (no failure)\r\n>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("rev\r\n>0x21\r\n>"), std::string::npos) << printed;
}

TEST_F(TraceEvents, SpiTransfersCarryTheirBytes) {
    const std::vector<Json> transfers = on(kSpi);
    // Has to be fatal: the message below calls front(), which is undefined on an empty vector.
    ASSERT_FALSE(transfers.empty());
    // "dia": the diagnosis read command, the chip answering 0xDF.
    const bool diagnosis = std::any_of(transfers.begin(), transfers.end(), [](const Json& t) {
        return std::string(t.at("args").at("miso")).find("df") != std::string::npos;
    });
    EXPECT_TRUE(diagnosis) << transfers.front();
}

TEST_F(TraceEvents, BridgeInputsAreCounters) {
    std::map<std::string, std::vector<double>> counters;
    for (const Json& e : events_)
        if (e.at("ph") == "C") counters[e.at("name")].push_back(e.at("args").at("value"));
    for (const char* name : {"DIS", "DIR", "PWM duty %", "PWM Hz"}) EXPECT_TRUE(counters.count(name)) << name;
    // Indexing adds an empty series for a missing name, so it comes after the count() checks; the
    // search below then fails as well.
    const std::vector<double>& duty = counters["PWM duty %"];
    // One matching sample anywhere is enough, because the series also holds values from other
    // moments of the session. 24.95 would pass, 24.8 would not.
    EXPECT_NE(std::find_if(duty.begin(), duty.end(), [](double d) { return std::abs(d - 25) < 0.1; }), duty.end())
        << ::testing::PrintToString(duty);
    const std::vector<double>& hz = counters["PWM Hz"];
    EXPECT_NE(std::find_if(hz.begin(), hz.end(), [](double f) { return std::abs(f - 2000) < 2; }), hz.end())
        << ::testing::PrintToString(hz);
}

}  // namespace
}  // namespace tavrel
