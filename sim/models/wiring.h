// How the microcontroller's peripherals reach the board's pins: which
// output signal leaves on which pin and alternate function, and which input
// stage hears which pin through which source selection. The board
// description states it (board/board_description.h); each model looks up
// its own wiring once, in its constructor.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrel {

struct PinName {
    std::uint8_t port = 0;    // 0 to 2
    std::uint8_t number = 0;  // 0 to 15
    bool operator==(const PinName&) const = default;
};
std::string toString(PinName pin);  // "P2.10"

// Peripheral output signals that reach a pin of this board.
enum class Signal : std::uint8_t { Usic0Ch0Dout0, Usic0Ch1Dout0, Usic0Ch1Sclkout, Usic0Ch1Selo0, Ccu40Out2, Count };

// Peripheral output `output` of model `model` reaches `pin` on alternate
// output function `alternate`.
struct OutputRow {
    Signal signal;
    const char* model;
    const char* output;  // e.g. "CH0.DOUT0", "OUT2"
    PinName pin;
    unsigned alternate;
    const char* what;  // for people: "CCU40 slice 2 output (PWM)"
};

// Input `input` of model `model` hears `pin` when its source selection is `source`.
struct InputRow {
    const char* model;
    const char* input;  // e.g. "CH0.DX0"
    unsigned source;
    PinName pin;
};

struct ChipWiring {
    std::span<const OutputRow> outputs;
    std::span<const InputRow> inputs;

    std::optional<Signal> signal(std::string_view model, std::string_view output) const;
    const OutputRow* route(Signal signal) const;
    std::optional<PinName> inputPin(std::string_view model, std::string_view input, unsigned source) const;
};

}  // namespace tavrel
