// The core under test beside the oracle: a bare tavrel_cpu core with the
// device's flash and SRAM, its state in the oracle's terms, and the
// comparison both lockstep tests make after every instruction.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/cpu/unicorn_oracle.h"

namespace tavrel::lockstep {

class BareCore : public cpu::Client {
public:
    BareCore();
    cpu::Cpu& cpu() { return cpu_; }
    std::uint8_t* sram() { return cpu_.host(UnicornOracle::kSramBase, UnicornOracle::kSramSize); }
    std::uint8_t* flash() { return cpu_.host(UnicornOracle::kFlashBase, UnicornOracle::kFlashSize); }

    CoreState state() const;
    void setState(const CoreState& in);
    // The fault the last step held (the core's HardFault is not taken: a
    // fault where the oracle has none is a difference to show).
    const std::optional<cpu::Fault>& fault() const { return fault_; }
    cpu::Stop step() {
        fault_.reset();
        return cpu_.step();
    }

    cpu::FaultAction onFault(const cpu::Fault& fault) override {
        fault_ = fault;
        return cpu::FaultAction::Hold;
    }

private:
    cpu::Cpu cpu_;
    std::optional<cpu::Fault> fault_;
};

// Both cores' state differ in what is compared: r0-r15, N Z C V, the
// exception number, MSP, PSP, PRIMASK, CONTROL. Empty if they agree, else
// one line per difference.
std::string stateDifferences(const CoreState& oracle, const CoreState& core);
// Both states side by side, with the state before.
std::string describeStates(const CoreState& before, const CoreState& oracle, const CoreState& core);
// SRAM bytes that differ (up to a few), or empty.
std::string sramDifferences(const std::uint8_t* oracle, const std::uint8_t* core);
std::string describe(const std::vector<MemoryWrite>& writes);
std::string describe(const cpu::Fault& fault);

}  // namespace tavrel::lockstep
