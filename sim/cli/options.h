// Command line of tavrel-sim.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/insight_options.h"
#include "cli/time_travel_options.h"
#include "debugging/vcd.h"

namespace tavrel::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFirmwareFault = 1;      // fault or loud register report
inline constexpr int kExitUsage = 2;              // bad option, missing image
inline constexpr int kExitInputNotTaken = 3;      // batch: the firmware stopped taking input
inline constexpr int kExitSimulatorError = 4;     // the simulator itself failed
inline constexpr int kExitExpectationFailed = 5;  // a scenario step or quick check found something else
inline constexpr int kExitTimeout = 6;            // a wait ran out of board time (--timeout-exit-code replaces it)
inline constexpr int kExitBadScenario = 7;        // a scenario file that does not load

// Which accesses the trace keeps.
struct TraceSelection {
    std::uint32_t from = 0;  // addresses from <= address < to
    std::uint32_t to = 0xFFFFFFFFu;
    std::vector<std::string> models;  // the models' names (e.g. USIC0); empty: all
    bool reads = true;
    bool writes = true;
};

struct Options {
    std::string image;  // empty: the default image
    bool batch = false;
    unsigned settleMs = 300;
    std::string stateJsonPath;
    std::optional<std::uint8_t> bridgeDiagnosis;
    std::optional<std::uint8_t> bridgeRevision;
    bool fullRate = false;
    bool rawDel = false;
    // --help or --version: the text to print instead of running.
    std::string reply;

    // Debugging aids.
    std::optional<std::uint16_t> gdbPort;       // serve a gdb client, target halted at reset
    bool gdbNoHalt = false;                     // with gdbPort: run from reset, a client halts it when it attaches
    std::string vcdPath;                        // on exit, the pins' waveforms
    std::vector<VcdPin> vcdPins = boardPins();  // the pins in it
    std::string tracePath;                      // register accesses as they happen
    TraceSelection trace;                       // which accesses the trace keeps
    bool noFastForward = false;                 // run every iteration of polling loops
    InsightOptions insights;                    // coverage, profile, trace events, shard
    // Where the interactive console is: this terminal, a new pseudo-terminal
    // or a TCP listener.
    enum class ConsoleKind { ThisTerminal, Pty, Tcp } console = ConsoleKind::ThisTerminal;
    std::uint16_t consolePort = 0;  // Tcp: 0 for any free port
    std::string ptyLink;            // Pty: a symbolic link to it
    std::string portFile;           // the TCP ports bound, once they listen
    std::string consoleLogPath;     // the firmware's console output

    // The board served to pages and scripts (0: any free port).
    std::optional<std::uint16_t> webPort;      // --web: the board page
    std::optional<std::uint16_t> controlPort;  // --control tcp:PORT: JSON lines
    bool served() const { return webPort.has_value() || controlPort.has_value(); }

    // Scenarios and quick checks.
    std::vector<std::string> scenarioFiles;  // each run on a fresh board
    unsigned jobs = 1;                       // scenario files run at once
    std::string junitPath;                   // a JUnit XML report of the scenarios
    std::string expectText;                  // batch: pass once the console printed it
    std::string failText;                    // batch: fail once the console printed it
    std::optional<unsigned> timeoutMs;       // board time a batch run or a scenario may take
    int timeoutExitCode = kExitTimeout;

    TimeTravelOptions timeTravel;  // snapshots, the end of a batch run

    bool quickChecks() const {
        return !expectText.empty() || !failText.empty() || timeoutMs.has_value() || timeTravel.stopAt.has_value();
    }
};

// Fills `options` from argv; returns a one-line error message, or "" when
// the command line is fine.
std::string parseOptions(int argc, const char* const* argv, Options& options);

}  // namespace tavrel::cli
