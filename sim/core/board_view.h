// What the bus and the register models see of the board they sit on:
// board time and progress, the instruction making an access, loud reports
// and the exceptions a model raises. The board implements it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/sim_time.h"

namespace tavrel {

class BoardView {
public:
    // Inside an access: the accessing instruction's time and first cycle,
    // the instructions before it, and its pc.
    virtual Ticks now() const = 0;
    virtual std::uint64_t instructions() const = 0;
    virtual std::uint64_t cycles() const = 0;
    virtual std::uint32_t currentPc() const = 0;

    // A loud report (it ends the run); the pc is the accessing instruction's unless given.
    void reportLoud(std::uint32_t address, const std::string& message, std::optional<std::uint32_t> pc = std::nullopt) {
        makeLoudReport(address, message, pc);
    }
    // Runs a debugger's `access` with loud reports diverted: what is
    // reported meanwhile is the debugger's error, neither kept nor stopping
    // a run. Returns the first report's message ("" if none).
    virtual std::string divertLoudReports(const std::function<void()>& access) = 0;

    // Exceptions: a model marks one pending; the SCS passes on priorities.
    virtual void setPending(unsigned exception) = 0;
    virtual void setPriority(unsigned exception, std::uint8_t priority) = 0;

protected:
    ~BoardView() = default;
    virtual void makeLoudReport(std::uint32_t address, const std::string& message, std::optional<std::uint32_t> pc) = 0;
};

}  // namespace tavrel
