// PORT0 to PORT2 of the QIR1100: output latch, output modification, pin
// control (mode per pin), input levels, hysteresis, digital input disable,
// power save and hardware control selection.
//
// Pin modes and latch changes go to the board's Pads with the time of the
// access, so every pin change is kept as an event in virtual time. An
// alternate output mode that the board does not route, and any hardware
// control selection other than "disabled", are reported loudly.
//
// Inputs are ideal: pull devices and hysteresis have no effect on levels
// (what the outside drives decides, idle high), and the inverted input
// modes invert what IN shows, not what the peripherals see. PORT2's
// analog-capable pins start with their digital input disabled (PDISC), so
// IN reads 0 for them until the bit is cleared.
#pragma once
#include <cstdint>

#include "core/peripheral.h"
#include "models/model_context.h"

namespace tavrel {

class Ports : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x40040000u;
    static constexpr std::uint32_t kPortStride = 0x100u;
    static constexpr unsigned kPortCount = 3;

    // Register offsets within one port's block.
    static constexpr std::uint32_t kOut = 0x00;
    static constexpr std::uint32_t kOmr = 0x04;
    static constexpr std::uint32_t kIocr0 = 0x10;
    static constexpr std::uint32_t kIn = 0x24;
    static constexpr std::uint32_t kPhcr0 = 0x40;
    static constexpr std::uint32_t kPdisc = 0x60;
    static constexpr std::uint32_t kPps = 0x70;
    static constexpr std::uint32_t kHwsel = 0x74;

    explicit Ports(const ModelContext& context);
    Ticks quietUntil() const override { return kNever; }  // nothing moves with time alone
    Influences timesDependOn() const override { return influence::kNone; }
    Influences writesChange() const override { return influence::kPins; }
    // The pins' modes and latches live in the pads: the registers are all.
    void saveState(nlohmann::json& out) const override;
    void loadState(const nlohmann::json& in) override;

private:
    void addPort(unsigned port);
    void writeOut(unsigned port, std::uint32_t value, std::uint32_t previous);
    void writeOmr(unsigned port, std::uint32_t value);
    void writeIocr(unsigned port, unsigned word, std::uint32_t value, std::uint32_t previous);
    std::uint32_t readIn(unsigned port) const;
    ModelContext context_;
};

}  // namespace tavrel
