#include "models/ports.h"

#include <string>

#include "core/board_view.h"
#include "core/snapshot_fields.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "models/pin_mode.h"

namespace tavrel {

namespace {

// One bit per pin: OUT, IN, PDISC; OMR's set and reset halves.
constexpr FieldArray kPinBits{0, 1, 1, Pads::kPinsPerPort};
constexpr Field kOmrSet{0, 16};
constexpr Field kOmrReset{16, 16};
// Hysteresis: bit 2 of each pin's nibble selects the large hysteresis (eight pins a word).
constexpr FieldArray kHysteresis{2, 1, 4, 8};
// Hardware control selection: two bits per pin.
constexpr FieldArray kHardwareSelect{0, 2, 2, Pads::kPinsPerPort};
// The analog-capable pins of PORT2 (P2.0 to P2.11) start with their digital input disabled.
constexpr Field kPort2AnalogPins{0, 12};

PinName pinOf(unsigned port, unsigned number) {
    return PinName{static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(number)};
}

}  // namespace

Ports::Ports(const ModelContext& context)
    : Peripheral(context.board,
                 {.name = "PORTS", .base = kBase, .size = kPortCount * kPortStride, .gate = context.gate}),
      context_(context) {
    for (unsigned port = 0; port < kPortCount; ++port) addPort(port);
}

void Ports::saveState(nlohmann::json& out) const { saveRegisters(out); }
void Ports::loadState(const nlohmann::json& in) { loadRegisters(in); }

void Ports::addPort(unsigned port) {
    const std::uint32_t b = port * kPortStride;
    const std::string p = "P" + std::to_string(port) + "_";
    auto reserved = [&](std::uint32_t offset, unsigned count) {
        addArray(b + offset, count, RegisterRow(0, p + "RESERVED").readOnly());
    };

    addRegister(
        RegisterRow(b + kOut, p + "OUT").fields(kPinBits).onWrite([this, port](std::uint32_t v, std::uint32_t old) {
            writeOut(port, v, old);
        }));
    addRegister(RegisterRow(b + kOmr, p + "OMR")
                    .writeOnly()
                    .fields(kOmrSet, kOmrReset)
                    .onWrite([this, port](std::uint32_t v, std::uint32_t) { writeOmr(port, v); }));
    reserved(0x08, 2);
    // Bits 0-2 of each pin's byte are reserved and keep what they hold
    // (read-modify-write code carries them back).
    for (unsigned w = 0; w < 4; ++w)
        addRegister(RegisterRow(b + kIocr0 + 4 * w, p + "IOCR" + std::to_string(4 * w))
                        .fields(PinMode::kIocrModes)
                        .ignores(PinMode::kIocrReserved)
                        .onWrite([this, port, w](std::uint32_t v, std::uint32_t old) { writeIocr(port, w, v, old); }));
    reserved(0x20, 1);
    addRegister(RegisterRow(b + kIn, p + "IN").readOnly().onRead([this, port](std::uint32_t) { return readIn(port); }));
    reserved(0x28, 6);
    // Hysteresis selection has no effect on levels in this model: inputs are ideal.
    addRegister(RegisterRow(b + kPhcr0, p + "PHCR0").fields(kHysteresis));
    addRegister(RegisterRow(b + kPhcr0 + 4, p + "PHCR1").fields(kHysteresis));
    reserved(0x48, 6);
    addRegister(RegisterRow(b + kPdisc, p + "PDISC").reset(port == 2 ? kPort2AnalogPins.mask() : 0).fields(kPinBits));
    reserved(0x64, 3);
    // Pin power save is not modelled: no field, so any bit set fails loudly.
    addRegister(RegisterRow(b + kPps, p + "PPS"));
    addRegister(RegisterRow(b + kHwsel, p + "HWSEL")
                    .fields(kHardwareSelect)
                    .onWrite([this, port](std::uint32_t v, std::uint32_t) {
                        for (unsigned n = 0; n < Pads::kPinsPerPort; ++n)
                            if (const unsigned sel = kHardwareSelect.at(n).of(v); sel != 0)
                                reportLoud(toString(pinOf(port, n)) + ": hardware control selection " +
                                           std::to_string(sel) + " is not modelled (only 0, disabled)");
                    }));
}

void Ports::writeOut(unsigned port, std::uint32_t value, std::uint32_t previous) {
    const std::uint32_t changed = value ^ previous;
    for (unsigned n = 0; n < Pads::kPinsPerPort; ++n)
        if (kPinBits.at(n).in(changed)) context_.pads.setLatch(pinOf(port, n), board_.now(), kPinBits.at(n).in(value));
}

void Ports::writeOmr(unsigned port, std::uint32_t value) {
    // Bit n sets pin n, bit n + 16 resets it; both together toggle it.
    const std::uint32_t set = kOmrSet.of(value);
    const std::uint32_t clear = kOmrReset.of(value);
    const std::uint32_t previous = word(port * kPortStride + kOut);
    const std::uint32_t next = ((previous | (set & ~clear)) & ~(clear & ~set)) ^ (set & clear);
    word(port * kPortStride + kOut) = next;
    writeOut(port, next, previous);
}

void Ports::writeIocr(unsigned port, unsigned wordIndex, std::uint32_t value, std::uint32_t previous) {
    for (unsigned lane = 0; lane < PinMode::kPinsPerIocr; ++lane) {
        const PinMode mode = PinMode::inIocr(value, lane);
        if (mode == PinMode::inIocr(previous, lane)) continue;
        const PinName pin = pinOf(port, PinMode::kPinsPerIocr * wordIndex + lane);
        context_.pads.setMode(pin, board_.now(), mode.byte());
        if (mode.output() && mode.alternate() != 0 && !context_.pads.alternateSignal(pin, mode.alternate()))
            reportLoud(toString(pin) + ": alternate output " + std::to_string(mode.alternate()) +
                       " carries no signal on this board");
    }
}

std::uint32_t Ports::readIn(unsigned port) const {
    const Pads& pads = context_.pads;
    const std::uint32_t disabled = word(port * kPortStride + kPdisc);
    std::uint32_t in = 0;
    for (unsigned n = 0; n < Pads::kPinsPerPort; ++n) {
        if (kPinBits.at(n).in(disabled)) continue;  // digital input disabled: reads 0
        const PinName pin = pinOf(port, n);
        const bool level = pads.level(pin, board_.now()) != PinMode(pads.mode(pin, board_.now())).invertedInput();
        if (level) in |= kPinBits.at(n).mask();
    }
    return in;
}

}  // namespace tavrel
