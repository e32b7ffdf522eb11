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
// refused with file:line, so a scenario never half-runs.
#pragma once
#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "pads.h"
#include "sim_time.h"

namespace tavrel::cli {

namespace step {

struct Delay {
    Ticks duration = 0;
};
struct WriteSerial {
    std::string bytes;
    bool fullRate = false;
    std::optional<Ticks> timeout;  // default: 1 s plus 20 ms a byte
};
struct WaitSerial {
    std::string text;             // the text, or the regex as written
    std::optional<std::regex> regex;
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
    std::optional<std::vector<std::uint8_t>> sent;      // by the firmware
    std::optional<std::vector<std::uint8_t>> received;  // by the firmware
};
struct Monitor {
    std::vector<std::string> commands;  // a bridge step is the monitor's bridge commands
};
struct ExpectState {
    std::string pointer;  // JSON pointer into the state JSON
    std::string text;     // the expected value as written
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
                 step::WaitPin, step::ExpectPwm, step::ExpectSpi, step::Monitor, step::ExpectState>
        action;
};

struct Scenario {
    std::string file;
    std::string name;
    std::vector<Step> steps;
};

// A file that is not a scenario; what() is "FILE:LINE: reason".
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads and checks a scenario file; throws ScenarioError.
Scenario loadScenario(const std::string& path);

}  // namespace tavrel::cli
