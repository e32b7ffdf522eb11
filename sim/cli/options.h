// Command line of tavrel-sim.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tavrel::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFirmwareFault = 1;  // fault or loud register report
inline constexpr int kExitUsage = 2;          // bad option, missing image
inline constexpr int kExitInputNotTaken = 3;  // batch: the firmware stopped taking input
inline constexpr int kExitSimulatorError = 4; // the simulator itself failed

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
    std::optional<std::uint16_t> gdbPort;  // serve a gdb client, target halted at reset
    std::string vcdPath;                   // on exit, the pins' waveforms
    std::string tracePath;                 // register accesses as they happen
    std::uint32_t traceFrom = 0;           // traced addresses: traceFrom <= address < traceTo
    std::uint32_t traceTo = 0xFFFFFFFFu;
    bool pty = false;                      // the interactive console on a new pseudo-terminal
    bool noFastForward = false;            // run every iteration of polling loops
};

// Fills `options` from argv; returns a one-line error message, or "" when
// the command line is fine.
std::string parseOptions(int argc, const char* const* argv, Options& options);

}  // namespace tavrel::cli
