// Scenario files: a board session scripted in YAML for CI, each step acting
// or checking in board time, relative to the end of the step before.
//
//   name: enable and disable          # optional; default: the file's name
//   steps:
//     - wait-serial: "please enter '?' or 'help'"
//     - write-serial: "d\r"
//     - delay: 20ms
//     - expect-pin: {pin: LED2, value: 1}
//
// A file is checked whole when it loads: an unknown step or key, a value of
// the wrong kind, a bad pin name, regex, JSON pointer or monitor command is
// refused with file:line, every step's error at once, so a scenario never
// half-runs. Only a regular file of at most kMaxScenarioBytes is read.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "board/board_description.h"
#include "core/sim_time.h"
#include "models/pads.h"

namespace re2 {
class RE2;
}

namespace tavrel::cli {

inline constexpr std::size_t kMaxScenarioBytes = 1 << 20;
// The longest duration a step takes: board time far beyond any test, and
// far from where the tick counter wraps (about 13 days).
inline constexpr Ticks kMaxStepDuration = 3600 * kTicksPerSecond;

namespace step {

struct Delay {
    Ticks duration = 0;
    std::optional<Ticks> until;  // instead: run to this board time (nothing once it has passed)
};
struct WriteSerial {
    std::string bytes;
    bool fullRate = false;
    std::optional<Ticks> timeout;  // default: 1 s plus 20 ms a byte
};
struct WaitSerial {
    std::string text;                       // the text, or the regex as written
    std::shared_ptr<const re2::RE2> regex;  // RE2 syntax, matched in linear time
    Ticks timeout = 0;
};
struct ExpectSerialQuiet {
    Ticks duration = 0;
};
struct ExpectPin {
    std::string name;  // as written
    PinName pin;
    bool value = false;
};
struct WaitPin {
    std::string name;
    PinName pin;
    bool value = false;
    Ticks timeout = 0;
};
struct ExpectPwm {
    std::optional<double> frequencyHz;
    std::optional<double> dutyPercent;
    double tolerancePercent = 1;
};
struct ExpectSpi {
    std::optional<std::vector<std::uint8_t>> mosi;  // from the microcontroller to the chip
    std::optional<std::vector<std::uint8_t>> miso;  // from the chip to the microcontroller
};
struct Monitor {
    std::vector<std::string> commands;  // a bridge step is the monitor's bridge commands
    std::optional<std::string> expect;  // text the (one) command's reply must contain
};
struct SaveState {
    std::string path;  // the board's snapshot goes there (relative paths: from the scenario file's directory)
};
struct ExpectState {
    std::string pointer;           // JSON pointer into the state JSON
    std::string text;              // the expected value as written
    std::optional<double> number;  // what it spells as a number (0x.. included)
    double tolerance = 0;          // for numbers
};

}  // namespace step

struct Step {
    std::string file;
    int line = 0;
    std::string kind;    // the step's key: "delay", "expect-pin", ...
    std::string source;  // the step as written (its first line)
    std::variant<step::Delay, step::WriteSerial, step::WaitSerial, step::ExpectSerialQuiet, step::ExpectPin,
                 step::WaitPin, step::ExpectPwm, step::ExpectSpi, step::Monitor, step::ExpectState, step::SaveState>
        action;
};

struct Scenario {
    std::string file;
    std::string name;
    std::string from;  // a board snapshot the scenario starts from instead of reset (as save-state resolves it)
    std::vector<Step> steps;
};

// A file that is not a scenario: every reason found, each "FILE:LINE:
// reason" (or "FILE: reason" for the file as a whole); what() is them one a
// line.
struct ScenarioError : std::runtime_error {
    explicit ScenarioError(std::vector<std::string> reasons);
    std::vector<std::string> reasons;
};

// Reads and checks a scenario file for a board of that description (its
// pin names); throws ScenarioError.
Scenario loadScenario(const std::string& path, const BoardDescription& board);

}  // namespace tavrel::cli
