#include "models/ports.h"

#include <string>

#include "core/board_view.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "core/register_builder.h"
#include "core/snapshot_fields.h"

namespace tavrel {

namespace {

constexpr std::uint32_t kPinMask = 0xFFFFu;
// Pin control: bits 3-7 of each pin's byte hold its mode; bits 0-2 are
// reserved and keep what they hold (read-modify-write code carries them back).
constexpr std::uint32_t kIocrModeBits = 0xF8F8F8F8u;
constexpr std::uint32_t kIocrReservedBits = 0x07070707u;
// Hysteresis: bit 2 of each pin's nibble selects the large hysteresis.
constexpr std::uint32_t kPhcrHysteresisBits = 0x44444444u;
// The analog-capable pins of PORT2 start with their digital input disabled.
constexpr std::uint32_t kPort2PdiscReset = 0x0FFFu;

constexpr bool isInvertedInput(std::uint8_t mode) { return (mode & 0x80) == 0 && (mode & 0x20) != 0; }

PinName pinOf(unsigned port, unsigned number) {
    return PinName{static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(number)};
}

}  // namespace

Ports::Ports(const ModelContext& context) : Peripheral(context.board, "PORTS", kBase, kPortCount * kPortStride), context_(context) {
    for (unsigned port = 0; port < kPortCount; ++port) addPort(port);
}

void Ports::saveState(nlohmann::json& out) const { saveRegisters(out); }
void Ports::loadState(const nlohmann::json& in) { loadRegisters(in); }

void Ports::addPort(unsigned port) {
    const std::uint32_t b = port * kPortStride;
    const std::string p = "P" + std::to_string(port) + "_";
    auto reserved = [&](std::uint32_t offset, unsigned count) {
        addArray(b + offset, count, Reg(0, p + "RESERVED").readOnly());
    };

    addRegister(Reg(b + kOut, p + "OUT").writable(kPinMask).onWrite([this, port](std::uint32_t v, std::uint32_t old) {
        writeOut(port, v, old);
    }));
    // Output modification: write-only, reads 0.
    addRegister(Reg(b + kOmr, p + "OMR").writeOnly().onWrite([this, port](std::uint32_t v, std::uint32_t) {
        writeOmr(port, v);
    }));
    reserved(0x08, 2);
    for (unsigned w = 0; w < 4; ++w)
        addRegister(Reg(b + kIocr0 + 4 * w, p + "IOCR" + std::to_string(4 * w))
                        .writable(kIocrModeBits)
                        .ignored(kIocrReservedBits)
                        .onWrite([this, port, w](std::uint32_t v, std::uint32_t old) { writeIocr(port, w, v, old); }));
    reserved(0x20, 1);
    addRegister(Reg(b + kIn, p + "IN").readOnly().onRead([this, port](std::uint32_t) { return readIn(port); }));
    reserved(0x28, 6);
    // Hysteresis selection has no effect on levels in this model: inputs are ideal.
    addRegister(Reg(b + kPhcr0, p + "PHCR0").writable(kPhcrHysteresisBits));
    addRegister(Reg(b + kPhcr0 + 4, p + "PHCR1").writable(kPhcrHysteresisBits));
    reserved(0x48, 6);
    addRegister(Reg(b + kPdisc, p + "PDISC").reset(port == 2 ? kPort2PdiscReset : 0).writable(kPinMask));
    reserved(0x64, 3);
    // Pin power save is not modelled: any bit set fails loudly.
    addRegister(Reg(b + kPps, p + "PPS").writable(0));
    addRegister(Reg(b + kHwsel, p + "HWSEL").onWrite([this, port](std::uint32_t v, std::uint32_t) {
        for (unsigned n = 0; n < Pads::kPinsPerPort; ++n)
            if (unsigned sel = (v >> (2 * n)) & 3u; sel != 0)
                reportLoud(toString(pinOf(port, n)) + ": hardware control selection " + std::to_string(sel) +
                           " is not modelled (only 0, disabled)");
    }));
}

void Ports::writeOut(unsigned port, std::uint32_t value, std::uint32_t previous) {
    const std::uint32_t changed = (value ^ previous) & kPinMask;
    for (unsigned n = 0; n < Pads::kPinsPerPort; ++n)
        if (changed & (1u << n)) context_.pads.setLatch(pinOf(port, n), board_.now(), (value >> n) & 1u);
}

void Ports::writeOmr(unsigned port, std::uint32_t value) {
    // Bit n sets pin n, bit n + 16 resets it; both together toggle it.
    const std::uint32_t set = value & kPinMask;
    const std::uint32_t clear = value >> 16;
    const std::uint32_t previous = word(port * kPortStride + kOut);
    const std::uint32_t next = ((previous | (set & ~clear)) & ~(clear & ~set)) ^ (set & clear);
    word(port * kPortStride + kOut) = next;
    writeOut(port, next, previous);
}

void Ports::writeIocr(unsigned port, unsigned wordIndex, std::uint32_t value, std::uint32_t previous) {
    for (unsigned byte = 0; byte < 4; ++byte) {
        const std::uint8_t mode = (value >> (8 * byte)) & 0xF8u;
        if (mode == ((previous >> (8 * byte)) & 0xF8u)) continue;
        const PinName pin = pinOf(port, 4 * wordIndex + byte);
        context_.pads.setMode(pin, board_.now(), mode);
        const unsigned alternate = (mode >> 3) & 7u;
        if ((mode & 0x80) != 0 && alternate != 0 && !context_.pads.alternateSignal(pin, alternate))
            reportLoud(toString(pin) + ": alternate output " + std::to_string(alternate) +
                       " carries no signal on this board");
    }
}

std::uint32_t Ports::readIn(unsigned port) const {
    const Pads& pads = context_.pads;
    const std::uint32_t disabled = word(port * kPortStride + kPdisc);
    std::uint32_t in = 0;
    for (unsigned n = 0; n < Pads::kPinsPerPort; ++n) {
        if (disabled & (1u << n)) continue;  // digital input disabled: reads 0
        const PinName pin = pinOf(port, n);
        const bool level = pads.level(pin, board_.now()) != isInvertedInput(pads.mode(pin, board_.now()));
        if (level) in |= 1u << n;
    }
    return in;
}

}  // namespace tavrel
