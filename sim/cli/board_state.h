// A snapshot of the board as the front end reports it: on exit as JSON
// (the fields are documented in docs/state.schema.json), interactively as a
// few lines of text.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/bridge_chip.h"
#include "board/terminal.h"
#include "core/sim_time.h"
#include "models/pads.h"

namespace tavrel::cli {

struct BoardState {
    Ticks time = 0;
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    struct PinLevel {
        std::string name;  // as the state file shows it: "DIS"
        PinName pin;
        bool level = false;
    };
    std::vector<PinLevel> pins;  // the board description's Level pins, in its order

    std::string pwmPin;  // the description's PWM pin: "P2.10"
    PwmMeasurement pwm;
    struct Slice {         // the CCU4 slice that drives the PWM pin, as it runs (values in effect, not shadows)
        std::string name;  // "CC42"
        unsigned prescaler = 0;
        std::uint32_t period = 0;
        std::uint32_t compare = 0;
        bool running = false;
    } slice;

    std::uint8_t diagnosis = 0;
    std::uint8_t control = 0;
    std::uint8_t revision = 0;
    BridgeChip::OutputStage stage;
    std::vector<BridgeChip::SpiWord> spi;  // the latest, up to BridgeChip::kSpiKept
    std::size_t spiWords = 0;              // since reset

    std::size_t bytesTyped = 0;
    std::size_t bytesTaken = 0;
    std::size_t bytesReceived = 0;
    unsigned rxOverruns = 0;
    std::size_t consoleDropped = 0;               // output no client of the console port read
    std::vector<Terminal::LineError> lineErrors;  // the first Terminal::kErrorsKept
    std::size_t lineErrorCount = 0;

    std::optional<Board::StackUse> stack;
    std::optional<FaultReport> fault;
    std::vector<LoudReport> loudReports;
};

// The state of a board of that description before it ran: its pins named,
// every value at its start. Its members are those of every state of it.
BoardState initialState(const BoardDescription& description);
BoardState captureState(Board& board);

// A few lines, each ending in "\r\n", for the interactive console.
std::string stateSummary(const BoardState& state);

// The state file's document (docs/state.schema.json), and the file itself.
nlohmann::ordered_json stateJson(const BoardState& state);
void writeStateJson(std::ostream& out, const BoardState& state);

}  // namespace tavrel::cli
