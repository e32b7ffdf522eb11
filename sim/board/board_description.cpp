/*
 * Describes boards as constant tables and builds a Board from them. Each model or device row pairs
 * a name with a function that adds the component, and buildBoard() calls these in table order. The
 * functions look up clock gates, SPI wiring and the console channel in the same description they
 * were called for. A lookup that must yield one row throws std::logic_error when there is none.
 */
#include "board/board_description.h"

#include <cctype>
#include <stdexcept>

#include "board/board.h"
#include "board/bridge_chip.h"
#include "board/pin_history.h"
#include "board/terminal.h"
#include "models/ccu4.h"
#include "models/ports.h"
#include "models/scu.h"
#include "models/usic.h"

namespace tavrel {

namespace {

template <class Model>
void addModel(Board& board, const BoardDescription& description) {
    // Model::kModelName has to equal the name of a row in description.models, or model() throws
    // before anything is added.
    board.add<Model>(board.modelContext(description.model(Model::kModelName).clockGate), description.wiring());
}

// Takes the default clock gate of 0, never gated, which agrees with the 0 in the PORTS row.
void addPorts(Board& board, const BoardDescription&) { board.add<Ports>(board.modelContext()); }

void addBridgeChip(Board& board, const BoardDescription& description) {
    BridgeChip& chip = board.add<BridgeChip>();
    const SpiSlaveRow& wiring = description.spiSlave(kBridgeChip);
    board.get<Usic>().attachSpiDevice(wiring.channel, wiring.selectLine, chip);
}

// The terminal types at the pace the firmware takes characters out of its
// console channel's receiver.
void addTerminal(Board& board, const BoardDescription& description) {
    Terminal& terminal = board.add<Terminal>();
    // Capturing by reference works because the board owns the terminal through a unique_ptr: its
    // address stays put when more components are added.
    board.get<Usic>().setReceiveTakenListener(description.consoleChannel,
                                              [&terminal](Ticks t) { terminal.characterTaken(t); });
}

const ModelRow kModels[] = {
    {"PORTS", 0, addPorts},
    {"USIC0", Scu::kGateUsic0.mask(), addModel<Usic>},
    {"CCU40", Scu::kGateCcu40.mask(), addModel<Ccu4>},
};

const OutputRow kOutputs[] = {
    {Signal::Usic0Ch0Dout0, "USIC0", "CH0.DOUT0", kConsoleTx, 6, "USIC0 channel 0 data out (console transmit)"},
    {Signal::Usic0Ch1Dout0, "USIC0", "CH1.DOUT0", kSpiMosi, 7, "USIC0 channel 1 data out (SPI MOSI)"},
    {Signal::Usic0Ch1Sclkout, "USIC0", "CH1.SCLKOUT", kSpiSclk, 7, "USIC0 channel 1 shift clock (SPI SCLK)"},
    {Signal::Usic0Ch1Selo0, "USIC0", "CH1.SELO0", kSpiSelect0, 7, "USIC0 channel 1 select 0 (SPI select)"},
    {Signal::Ccu40Out2, "CCU40", "OUT2", kPwmOut, 2, "CCU40 slice 2 output (PWM)"},
};

// The number is the input's letter counted from A = 0: DX0G gives 6, DX0C gives 2.
const InputRow kInputs[] = {
    {"USIC0", "CH0.DX0", 6, kConsoleRx},  // DX0G
    {"USIC0", "CH1.DX0", 2, kSpiMiso},    // DX0C
};

// The bridge driver chip on SPI select line 0 and the pins that lead to it;
// the host terminal on the console lines.
const DeviceRow kDevices[] = {
    {kBridgeChip, addBridgeChip},
    {kTerminal, addTerminal},
};

const SpiSlaveRow kSpiSlaves[] = {
    {kBridgeChip, 1, 0},
};

constexpr unsigned kConsoleChannel = 0;

const BoardDescription kTavrelBoard{kModels, kOutputs, kInputs, kDevices, kSpiSlaves, kConsoleChannel, kBoardPins};
// With no devices, nothing calls spiSlave(), so the empty SPI table does not throw.
const BoardDescription kTavrelMicrocontroller{kModels, kOutputs, kInputs, {}, {}, kConsoleChannel, kBoardPins};

}  // namespace

const ModelRow& BoardDescription::model(std::string_view name) const {
    for (const ModelRow& row : models)
        if (name == row.name) return row;
    throw std::logic_error("board description: no model " + std::string(name));
}

const SpiSlaveRow& BoardDescription::spiSlave(std::string_view device) const {
    for (const SpiSlaveRow& row : spiSlaves)
        if (device == row.device) return row;
    throw std::logic_error("board description: no SPI slave " + std::string(device));
}

const NamedPin& BoardDescription::pwmPin() const {
    for (const NamedPin& named : pins)
        if (named.role == PinRole::Pwm) return named;
    throw std::logic_error("board description: no PWM pin");
}

// Level pins that lead to a device other than the LED, copied in table order; empty if there are
// none.
std::vector<NamedPin> BoardDescription::controlLines() const {
    std::vector<NamedPin> lines;
    for (const NamedPin& named : pins)
        if (named.role == PinRole::Level && named.device != nullptr && !named.leadsTo(kLed)) lines.push_back(named);
    return lines;
}

std::string upperCaseName(const NamedPin& named) {
    std::string name = named.name;
    // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

const BoardDescription& tavrelBoard() { return kTavrelBoard; }
const BoardDescription& tavrelMicrocontroller() { return kTavrelMicrocontroller; }

// The Board keeps a pointer to its description, so `description` must outlive the result, as the
// two constants here do.
std::unique_ptr<Board> buildBoard(const BoardDescription& description) {
    // The Board itself brings the core's system control space and the SCU.
    auto board = std::make_unique<Board>(description);
    // Models go before devices: addBridgeChip() and addTerminal() fetch the Usic with get(), which
    // throws if it has not been added.
    for (const ModelRow& row : description.models) row.add(*board, description);
    for (const DeviceRow& row : description.devices) row.add(*board, description);
    board->add<PinHistory>();  // last: the readers of the past are up to date when it asks them
    return board;
}

}  // namespace tavrel
