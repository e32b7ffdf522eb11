// Fast-forward of polling loops changes nothing a user can see: each session
// run by the real binary with and without it prints the same console bytes
// and writes the same state file (board time and instruction count
// included), the same waveforms and the same register trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_process.h"
#include "support/same_text.h"

namespace tavrel {
namespace {

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";

// A session's results as plain text, so two runs can be compared field by field. The status starts
// at -1, which no normal exit gives, and the trace stays empty for a session run without tracing.
struct Outputs {
    int status = -1;
    std::string console;
    std::string state;
    std::string vcd;
    std::string trace;
};

class FastForward : public test::SimProcessTest {
protected:
    // The tag names the output files, so the "on" run cannot overwrite what the "off" run left in
    // the same scratch directory. The arguments come by value: the options added here do not leak
    // into the caller's table.
    Outputs runSession(std::vector<std::string> args, const std::string& input, const std::string& tag, bool traced) {
        args.insert(args.end(), {"--state-json", path(tag + ".json"), "--vcd", path(tag + ".vcd")});
        if (traced) args.insert(args.end(), {"--trace", path(tag + ".trace")});
        args.push_back(kImage);
        const test::SimRun r = run(args, input);
        // The files are read only after the run has ended. One that was never written reads as an
        // empty string, not as an error.
        Outputs o{r.status, r.out, slurp(path(tag + ".json")), slurp(path(tag + ".vcd")), ""};
        if (traced) o.trace = slurp(path(tag + ".trace"));
        return o;
    }
};

TEST_F(FastForward, SessionsGiveTheSameBytesStateWaveformsAndTraceWithItOnAndOff) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        bool traced;
    } sessions[] = {
        {"help three times", {}, "help\rhelp\r?\r", false},
        {"typed session",
         {},
         "dis 1\rdir 1\rf\rr\rd\re\rdia\rres\rrev\rctrl\roldis 1\rsin 1\rsen 1\rsdir 1\rspwm 1\rsin 0\rxyz\r",
         false},
        {"full-rate typing", {"--full-rate"}, "help\rdia\rrev\r" + std::string(40, 'x') + "\r", false},
        {"PWM changes", {"--settle-ms", "50"}, "p 50\rpwm 10 20000\rp 0\rpwm 100 30000\rp 3 500\rp\r", false},
        {"bridge commands", {"--bridge-diag", "0x5E"}, "s 2A\rs 60\rspi E5\rdia\rres\rctrl\r", false},
        {"traced help and SPI", {}, "help\rdia\r", true},
    };
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> off = s.args;
        off.push_back("--no-fast-forward");
        const Outputs slow = runSession(off, s.input, "off", s.traced);
        const Outputs fast = runSession(s.args, s.input, "on", s.traced);
        // The slow run is the reference, so a failure here ends the test: there would be nothing
        // sound to compare with.
        ASSERT_EQ(slow.status, 0);
        EXPECT_EQ(fast.status, 0);
        EXPECT_TRUE(test::sameText(fast.console, slow.console));
        // Two missing files would compare as equal, so the reference must be shown to hold
        // something.
        EXPECT_FALSE(slow.state.empty());
        EXPECT_TRUE(test::sameText(fast.state, slow.state));
        // Guards against a session that ends almost at once, where both runs would agree without
        // proving much.
        EXPECT_GT(nlohmann::json::parse(slow.state)["instructions"].get<std::uint64_t>(), 100'000u);
        EXPECT_TRUE(test::sameText(fast.vcd, slow.vcd));
        if (s.traced) {
            EXPECT_NE(slow.trace.find("USIC0.CH0_TRBSR"), std::string::npos) << "the console's polls are traced";
            EXPECT_TRUE(test::sameText(fast.trace, slow.trace));
        }
    }
}

}  // namespace
}  // namespace tavrel
