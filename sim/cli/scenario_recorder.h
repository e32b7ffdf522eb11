// --record-scenario: the session written as a scenario file (scenario.h),
// so that `--scenario FILE.yaml` runs it again and checks every byte the
// firmware printed.
//
// Each input comes at the board time it came in the session: a
// `delay: {until: ...}` runs to that instant, then `write-serial` for
// console bytes, `bridge` for a bridge fault (from the monitor or the
// control API) and `monitor` for other monitor commands. The firmware's
// output is checked line by line in `wait-serial` steps, each a regex
// anchored at the end of the previous match with the line's bytes quoted,
// so together they match the whole output and nothing else. A prompt (a
// line the firmware began and left waiting, no newline yet) is waited for
// before the input that answers it; the echo of what was typed is part of
// the line it ends.
//
// What a scenario cannot carry (gdb's register and memory writes, a fixed
// --bridge-diag value) is said in the file where it came and on standard
// error at the end. Steps are written as they are known, so a session that
// dies leaves the scenario up to its last input.
#pragma once
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "cli/input_record.h"
#include "cli/session.h"
#include "core/sim_time.h"

namespace tavrel {
class Board;
class Terminal;
}  // namespace tavrel

namespace tavrel::cli {

class ScenarioRecorder {
public:
    // The session's set-up that the scenario must repeat.
    struct Setup {
        std::string image;
        std::string loadState;  // the session started from this snapshot: the scenario's `from`
        bool fullRate = false;
        std::optional<std::uint8_t> bridgeDiagnosis;  // --bridge-diag: not expressible as a step
        std::optional<std::uint8_t> bridgeRevision;
    };

    // Follows `inputs` (one follower). Throws SetupError when the file
    // cannot be written.
    ScenarioRecorder(Board& board, InputRecorder& inputs, const std::string& path, const Setup& setup);
    ~ScenarioRecorder();
    ScenarioRecorder(const ScenarioRecorder&) = delete;
    ScenarioRecorder& operator=(const ScenarioRecorder&) = delete;

    // Takes the firmware's output after every stretch of board time, so
    // that none is dropped from the terminal before it is written.
    SessionHooks withOutput(SessionHooks hooks);
    // Writes the output still unchecked and a last step to the session's
    // end; says on standard error what the scenario leaves out. False, with
    // the reason on stderr, when the file could not be written.
    bool finish();

private:
    struct OpenWrite {
        Ticks at = 0;
        Ticks lastAdded = 0;  // when the latest bytes joined it
        std::string bytes;
        std::size_t sentBefore = 0;  // the terminal's bytes sent when it began
        bool fromSource = false;     // the batch input, given as the firmware takes it
    };

    void onInput(const RecordedInput& input);
    void takeOutput();
    // The steps that bring the scenario to an input at `t`: the typing
    // before it written out, the output printed by then checked (all of
    // it with `everything`), and the run to `t`.
    void beginStepAt(Ticks t, bool everything);
    void checkOutput(Ticks before, bool everything);
    void waitFor(std::size_t length);
    void runUntil(Ticks t);
    void closeWrite();
    void monitorStep(const std::string& line);
    void step(const std::string& text);
    void comment(const std::string& text);

    Board& board_;
    Terminal& terminal_;
    InputRecorder& inputs_;
    std::string path_;
    Setup setup_;
    std::ofstream out_;

    std::size_t taken_ = 0;            // the terminal's received bytes taken so far (its count)
    std::uint64_t resets_ = 0;         // board resets seen
    std::string unchecked_;            // output not yet in a wait-serial
    std::vector<Ticks> ends_;          // each unchecked byte's end on the line
    std::uint64_t outputSeen_ = 0;     // output bytes taken in all, over resets
    std::uint64_t outputAtWrite_ = 0;  // outputSeen_ when the latest write began
    std::uint64_t lineStart_ = 0;      // outputSeen_ where the latest line began
    Ticks stepsEnd_ = 0;               // where the scenario's steps so far end, at the latest
    std::optional<Ticks> lastUntil_;   // the latest instant run to
    std::optional<OpenWrite> write_;
    std::size_t steps_ = 0;
    std::size_t gdbWrites_ = 0;   // not carried
    std::size_t lateSteps_ = 0;   // came while typed input was being sent
    std::size_t lostOutput_ = 0;  // dropped by the terminal before it was taken
    bool finished_ = false;
};

}  // namespace tavrel::cli
