// The board's wiring in one place: which models the microcontroller has and
// their clock gates, which peripheral output reaches which pin on which
// alternate function, which input stage hears which pin through which
// source selection, which device hangs on which select line, and the named
// pins that the waveform dump, the state file and the front end show.
//
// buildBoard() adds the models and devices a description lists; each model
// looks up its own wiring in the description once, in its constructor, so
// nothing is looked up while the firmware polls. The microcontroller alone
// (for model tests) is the same description without its devices.
//
// Adding a peripheral model: its own files, a ModelRow, a Signal and an
// OutputRow per output that leaves the chip, an InputRow per input source
// wired to a pin, and a NamedPin for each pin that has a name on the board.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/wiring.h"

namespace tavrel {

class Board;
struct BoardDescription;

// What the front end reports of a named pin besides the waveforms and the
// monitor's `pin` command, which show every named pin: a Level pin's level
// is in the state file, the state summary and the control API's pins; the
// Pwm pin is the one whose PWM they and the scenarios measure.
enum class PinRole : std::uint8_t { Signal, Level, Pwm };

// What a named pin leads to on the board besides the microcontroller: a
// device of the description, by its DeviceRow name, or kLed, an LED on the
// board (not a model: its light is the pin's level). The board page draws a
// pin into its device's box, or as a lamp.
inline constexpr char kBridgeChip[] = "bridge chip";
inline constexpr char kTerminal[] = "terminal";
inline constexpr char kLed[] = "led";

// A pin's name on the board, as the waveform dump, the state file and the
// front end show it, and the device it is wired to (nullptr: none).
struct NamedPin {
    const char* name;
    PinName pin;
    PinRole role = PinRole::Signal;
    const char* device = nullptr;

    bool leadsTo(std::string_view other) const { return device != nullptr && other == device; }
};

inline constexpr NamedPin kBoardPins[] = {
    {"console_tx", {2, 1}, PinRole::Signal, kTerminal},
    {"console_rx", {2, 2}, PinRole::Signal, kTerminal},
    {"spi_miso", {0, 6}, PinRole::Signal, kBridgeChip},
    {"spi_mosi", {0, 7}, PinRole::Signal, kBridgeChip},
    {"spi_sclk", {0, 8}, PinRole::Signal, kBridgeChip},
    {"spi_select0", {0, 9}, PinRole::Signal, kBridgeChip},
    {"pwm", {2, 10}, PinRole::Pwm, kBridgeChip},
    {"dis", {2, 11}, PinRole::Level, kBridgeChip},
    {"dir", {2, 0}, PinRole::Level, kBridgeChip},
    {"led1", {1, 0}, PinRole::Level, kLed},
    {"led2", {1, 1}, PinRole::Level, kLed},
};

// The name in capitals, as the state file, the monitor and the trace name a pin: "DIS".
std::string upperCaseName(const NamedPin& named);

consteval PinName boardPin(std::string_view name) {
    for (const NamedPin& p : kBoardPins)
        if (std::string_view(p.name) == name) return p.pin;
    throw "no board pin of that name";  // not a constant expression: the build fails
}

inline constexpr PinName kConsoleTx = boardPin("console_tx");
inline constexpr PinName kConsoleRx = boardPin("console_rx");
inline constexpr PinName kSpiMiso = boardPin("spi_miso");
inline constexpr PinName kSpiMosi = boardPin("spi_mosi");
inline constexpr PinName kSpiSclk = boardPin("spi_sclk");
inline constexpr PinName kSpiSelect0 = boardPin("spi_select0");
inline constexpr PinName kPwmOut = boardPin("pwm");
inline constexpr PinName kDis = boardPin("dis");
inline constexpr PinName kDir = boardPin("dir");
inline constexpr PinName kLed1 = boardPin("led1");
inline constexpr PinName kLed2 = boardPin("led2");

// A model of the microcontroller: its name, the CGATSTAT0 bit that gates its
// clock (0: never gated), and how buildBoard() adds it.
struct ModelRow {
    const char* name;
    std::uint32_t clockGate;
    void (*add)(Board&, const BoardDescription&);
};

// A device around the microcontroller and how buildBoard() adds it.
struct DeviceRow {
    const char* name;
    void (*add)(Board&, const BoardDescription&);
};

// A device on a serial channel's select line.
struct SpiSlaveRow {
    const char* device;
    unsigned channel;
    unsigned selectLine;
};

struct BoardDescription {
    std::span<const ModelRow> models;
    std::span<const OutputRow> outputs;
    std::span<const InputRow> inputs;
    std::span<const DeviceRow> devices;
    std::span<const SpiSlaveRow> spiSlaves;
    unsigned consoleChannel;  // the USIC0 channel the host terminal is on
    std::span<const NamedPin> pins;

    // What the models look up in their constructors.
    ChipWiring wiring() const { return {outputs, inputs}; }
    // model() and spiSlave() throw std::logic_error for a name the description lacks.
    const ModelRow& model(std::string_view name) const;
    const SpiSlaveRow& spiSlave(std::string_view device) const;
    // The named pin of role Pwm; throws std::logic_error when there is none.
    const NamedPin& pwmPin() const;
    // The Level pins wired to a device (an LED's pin is not one), in the
    // order of `pins`: the lines the firmware controls a device by.
    std::vector<NamedPin> controlLines() const;
};

// The Tavrel board, and its microcontroller alone (no devices).
const BoardDescription& tavrelBoard();
const BoardDescription& tavrelMicrocontroller();

std::unique_ptr<Board> buildBoard(const BoardDescription& description);

}  // namespace tavrel
