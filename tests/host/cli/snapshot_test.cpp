// Board snapshots with the real binary: a run cut at t1, saved and loaded
// in a fresh process, gives what one run straight to t2 gives (console
// bytes, state file, waveforms from t1 on, register trace), at cut points
// where the board is in the middle of something; and files that are not
// this board's snapshots are refused with one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_process.h"
#include "support/same_text.h"

namespace tavrel {
namespace {

using Json = nlohmann::json;

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
const std::string kOtherImage = TAVREL_FIRMWARE_DIR "/tests/cli_probe/cli_silent.elf";
const std::string kCommands = "help\rpwm 50 20000\rspi 2A\rdia\rdis 1\rrev\rctrl\r";
constexpr double kEndMs = 700;

// The VCD's changes after `afterNs`: every line from the first timestamp
// beyond it on (the dump's header and its levels at its start are left out).
std::string vcdAfter(const std::string& vcd, std::uint64_t afterNs) {
    std::istringstream lines(vcd);
    std::string out;
    bool copying = false;
    for (std::string line; std::getline(lines, line);) {
        if (!copying && line.size() > 1 && line[0] == '#' && std::stoull(line.substr(1)) > afterNs) copying = true;
        if (copying) out += line + "\n";
    }
    return out;
}

// Times in a VCD where `id` changes to `level`.
std::vector<std::uint64_t> vcdChanges(const std::string& vcd, const std::string& id, char level) {
    std::istringstream lines(vcd);
    std::vector<std::uint64_t> times;
    std::uint64_t now = 0;
    bool body = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "$enddefinitions $end") body = true;
        if (!body || line.empty()) continue;
        if (line[0] == '#')
            now = std::stoull(line.substr(1));
        else if (line == std::string(1, level) + id)
            times.push_back(now);
    }
    return times;
}

std::vector<std::string> traceLines(const std::string& trace) {
    std::istringstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// A line of identical reads is the access and "  xN until T us".
struct TraceRun {
    std::string access;  // the first read
    unsigned long long count = 1;
    std::string until;  // "T us" of the last read
};
TraceRun traceRun(const std::string& line) {
    const auto repeat = line.find("  x");
    if (repeat == std::string::npos) {
        const auto first = line.find_first_not_of(' ');
        return {line, 1, line.substr(first, line.find(" us") + 3 - first)};
    }
    const auto until = line.find(" until ", repeat);
    return {line.substr(0, repeat), std::stoull(line.substr(repeat + 3, until - repeat - 3)), line.substr(until + 7)};
}
// The column that tells accesses apart: pc, kind, address, register, value.
std::string accessColumns(const std::string& access) { return access.substr(access.find(" pc ")); }

// The trace of a run cut in two: a poll that went on across the cut is one
// line again, as in the run that was not cut.
std::vector<std::string> joinedTraces(const std::string& first, const std::string& second) {
    std::vector<std::string> lines = traceLines(first);
    const std::vector<std::string> rest = traceLines(second);
    std::size_t from = 0;
    if (!lines.empty() && !rest.empty()) {
        const TraceRun before = traceRun(lines.back()), after = traceRun(rest.front());
        const bool read = accessColumns(before.access).find("  R ") != std::string::npos;
        if (read && accessColumns(before.access) == accessColumns(after.access)) {
            char suffix[96];
            std::snprintf(suffix, sizeof suffix, "  x%llu until %s", before.count + after.count, after.until.c_str());
            lines.back() = before.access + suffix;
            from = 1;
        }
    }
    lines.insert(lines.end(), rest.begin() + std::ptrdiff_t(from), rest.end());
    return lines;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string timeArgument(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6fms", ms);
    return text;
}

class Snapshots : public test::SimProcessTest {
protected:
    struct Outputs {
        test::SimRun run;
        std::string state, vcd, trace;
    };

    // A batch run up to `stopMs` with the state, waveform and trace files
    // (named after `tag`), optionally from a snapshot and saving one.
    Outputs batch(const std::string& tag, const std::string& input, double stopMs, const std::string& from = "",
                  const std::string& saveTo = "") {
        std::vector<std::string> args = {kImage,         "--batch",           "--stop-at", timeArgument(stopMs),
                                         "--state-json", path(tag + ".json"), "--vcd",     path(tag + ".vcd"),
                                         "--trace",      path(tag + ".trace")};
        if (!from.empty()) args.insert(args.end(), {"--load-state", from});
        if (!saveTo.empty()) args.insert(args.end(), {"--save-state", saveTo});
        Outputs o{run(args, input), slurp(path(tag + ".json")), slurp(path(tag + ".vcd")), slurp(path(tag + ".trace"))};
        EXPECT_EQ(o.run.status, 0) << tag << ": " << o.run.err;
        return o;
    }

    // The run straight to the end against the same run cut at `cutMs`.
    void expectCutChangesNothing(const Outputs& straight, const std::string& input, double cutMs,
                                 const std::string& from = "") {
        SCOPED_TRACE("cut at " + timeArgument(cutMs));
        const std::string snapshot = path("cut.snapshot");
        const Outputs first = batch("first", input, cutMs, from, snapshot);
        // What the typist had not typed yet is typed by the second run.
        const auto typed = Json::parse(first.state).at("console").at("bytes_typed").get<std::size_t>();
        const Outputs second = batch("second", input.substr(std::min(typed, input.size())), kEndMs, snapshot);

        EXPECT_TRUE(test::sameText(first.run.out + second.run.out, straight.run.out));
        EXPECT_TRUE(test::sameText(second.state, straight.state));
        // The second dump starts where the first run stopped: at the first
        // instruction boundary at or after the cut.
        const std::uint64_t startNs = std::stoull(second.vcd.substr(second.vcd.find("\n#") + 2));
        EXPECT_GE(startNs, static_cast<std::uint64_t>(cutMs * 1e6));
        EXPECT_TRUE(test::sameText(vcdAfter(second.vcd, startNs), vcdAfter(straight.vcd, startNs)));
        EXPECT_TRUE(test::sameText(joinedLines(joinedTraces(first.trace, second.trace)),
                                   joinedLines(traceLines(straight.trace))));
    }
};

// Every cut point lies where the board is in the middle of something,
// found in the straight run's own waveforms and trace.
TEST_F(Snapshots, ARunCutAnywhereGoesOnAsIfUncut) {
    const Outputs straight = batch("straight", kCommands, kEndMs);
    ASSERT_NE(straight.run.out.find("0x21"), std::string::npos) << "the commands did not all run by the end";
    const std::string rx = "\"", sclk = "%", pwm = "'";  // the VCD's ids of console_rx, spi_sclk, pwm
    const std::vector<std::uint64_t> typedFrames = vcdChanges(straight.vcd, rx, '0');
    ASSERT_GE(typedFrames.size(), 10u);
    // The SPI clock of the `spi 2A` transfer, after its command was typed.
    std::vector<std::uint64_t> clock = vcdChanges(straight.vcd, sclk, '1');
    ASSERT_GE(clock.size(), 4u);
    std::vector<std::uint64_t> pwmRising = vcdChanges(straight.vcd, pwm, '1');
    ASSERT_GE(pwmRising.size(), 10u);
    // An access of the tick handler that is not its first instruction's.
    std::optional<double> inTick;
    for (const std::string& line : traceLines(straight.trace))
        if (line.find("SysTick_Handler+0x") != std::string::npos &&
            line.find("SysTick_Handler+0x0 ") == std::string::npos) {
            inTick = std::stod(line) / 1000;
            if (*inTick > 100) break;
        }
    ASSERT_TRUE(inTick) << "no access of the tick handler in the trace";

    const struct {
        const char* where;
        double ms;
    } cuts[] = {
        {"inside a UART frame being received", double(typedFrames[5]) / 1e6 + 0.040},
        {"inside an SPI transfer", double(clock[clock.size() / 2]) / 1e6 + 0.0003},
        {"inside the tick handler", *inTick},
        {"with the PWM running", double(pwmRising[pwmRising.size() / 2]) / 1e6 + 0.010},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.where);
        expectCutChangesNothing(straight, kCommands, cut.ms);
    }
}

// The bridge chip keeps a fault it latched across the snapshot: the
// firmware's diagnosis after the cut still reports it.
TEST_F(Snapshots, ALatchedFaultSurvivesTheCut) {
    const std::string start = path("latched.snapshot");
    std::ofstream(path("latch.yaml")) << "steps:\n"
                                         "  - wait-serial: \">\"\n"
                                         "  - bridge: {diagnosis: 0x9F}\n"
                                         "  - bridge: {clear-fault: true}\n"
                                         "  - save-state: latched.snapshot\n";
    const test::SimRun latched = run({kImage, "--scenario", path("latch.yaml")});
    ASSERT_EQ(latched.status, 0) << latched.out;
    const std::string input = "dia\rres\rdia\r";
    const Outputs straight = batch("straight", input, kEndMs, start);
    ASSERT_NE(straight.run.out.find("0x9F (OT"), std::string::npos) << straight.run.out;
    ASSERT_NE(straight.run.out.find("0xDF (no failure)"), std::string::npos) << straight.run.out;
    // Before the firmware's clear command: the fault is latched at the cut.
    const double clearTyped = double(vcdChanges(straight.vcd, "\"", '0').at(6)) / 1e6;
    expectCutChangesNothing(straight, input, clearTyped, start);
}

class SnapshotRefusals : public test::SimProcessTest {
protected:
    void SetUp() override {
        const test::SimRun saved = run({kImage, "--batch", "--stop-at", "50ms", "--save-state", path("good.snapshot")});
        ASSERT_EQ(saved.status, 0) << saved.err;
        good_ = slurp(path("good.snapshot"));
    }
    // tavrel-sim started from `bytes` as a snapshot: exit status 2 with one
    // line on standard error that names the file.
    void expectRefused(const std::string& bytes, const std::string& why) {
        std::ofstream(path("bad.snapshot"), std::ios::binary) << bytes;
        const test::SimRun r = run({kImage, "--batch", "--stop-at", "60ms", "--load-state", path("bad.snapshot")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tavrel-sim: " + path("bad.snapshot") + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    }
    std::string good_;
};

TEST_F(SnapshotRefusals, AnotherVersionOrImageIsNamed) {
    Json document = Json::from_cbor(good_);
    document["version"] = 1;
    const std::vector<std::uint8_t> other = Json::to_cbor(document);
    expectRefused(std::string(other.begin(), other.end()), "format version 1; this tavrel-sim reads version 2");

    const test::SimRun saved =
        run({kOtherImage, "--batch", "--stop-at", "1ms", "--save-state", path("other.snapshot")}, "");
    ASSERT_EQ(saved.status, 0) << saved.err;
    expectRefused(slurp(path("other.snapshot")), "taken on another image (" + kOtherImage);
    expectRefused("", "not a board snapshot");
}

// Every truncation of a snapshot, and random byte flips in it, are refused
// as such (or, for a flip that leaves a valid file, loaded): never a crash.
TEST_F(SnapshotRefusals, DamageIsRefusedNeverCrashes) {
    for (std::size_t length : {std::size_t{1}, std::size_t{40}, good_.size() / 2, good_.size() - 1})
        expectRefused(good_.substr(0, length), "damaged");
    std::mt19937 random(20);
    for (int trial = 0; trial < 12; ++trial) {
        std::string flipped = good_;
        char& byte = flipped[random() % flipped.size()];
        byte = static_cast<char>(byte ^ (1 << (random() % 8)));
        std::ofstream(path("flipped.snapshot"), std::ios::binary) << flipped;
        const test::SimRun r = run({kImage, "--batch", "--stop-at", "60ms", "--load-state", path("flipped.snapshot")});
        EXPECT_TRUE(r.status == 2 || r.status == 0) << "trial " << trial << ": status " << r.status << ": " << r.err;
        if (r.status == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

}  // namespace
}  // namespace tavrel
