/*
 * Searches the board's wiring tables row by row, first match winning: names give a signal, a
 * signal its output row, an input and source a pin.
 */
#include "models/wiring.h"

namespace tavrel {

std::string toString(PinName pin) { return "P" + std::to_string(pin.port) + "." + std::to_string(pin.number); }

std::optional<Signal> ChipWiring::signal(std::string_view model, std::string_view output) const {
    for (const OutputRow& row : outputs)
        if (model == row.model && output == row.output) return row.signal;
    return std::nullopt;
}

// The result points into the table behind `outputs`, so it must not outlive that table; null when
// no row matches.
const OutputRow* ChipWiring::route(Signal signal) const {
    for (const OutputRow& row : outputs)
        if (row.signal == signal) return &row;
    return nullptr;
}

std::optional<PinName> ChipWiring::inputPin(std::string_view model, std::string_view input, unsigned source) const {
    // Comparing with a string_view matches the names' characters, not their addresses.
    for (const InputRow& row : inputs)
        if (model == row.model && input == row.input && source == row.source) return row.pin;
    return std::nullopt;
}

}  // namespace tavrel
