// A pin's mode: its byte of the port's IOCR words (four pins a word: pin
// 4w + k in byte k of IOCR<4w>), decoded here and nowhere else. Bits 3-7
// of the byte are the mode, bits 0-2 are reserved. Bit 7 set: an output,
// which bit 6 makes open drain and bits 3-5 connect to what drives it (0
// the latch OUT, 1-7 an alternate output). Bit 7 clear: an input, whose
// bit 5 inverts what IN shows (bits 3-4 select pull devices).
#pragma once
#include <cstdint>

#include "core/register_field.h"

namespace tavrel {

class PinMode {
public:
    // An IOCR word: each pin's mode bits and its reserved bits.
    static constexpr FieldArray kIocrModes{3, 5, 8, 4};
    static constexpr FieldArray kIocrReserved{0, 3, 8, 4};
    static constexpr unsigned kPinsPerIocr = 4;

    // The mode in an IOCR byte; the reserved bits are not part of it.
    constexpr explicit PinMode(std::uint8_t iocrByte = 0) : byte_(iocrByte & kMode.mask()) {}
    // The mode of the pin in byte `lane` of an IOCR word.
    static constexpr PinMode inIocr(std::uint32_t word, unsigned lane) {
        return PinMode(static_cast<std::uint8_t>(kIocrModes.at(lane).of(word) << kMode.shift));
    }

    constexpr std::uint8_t byte() const { return byte_; }
    constexpr bool output() const { return kOutput.in(byte_); }
    constexpr bool openDrain() const { return output() && kOpenDrain.in(byte_); }
    // Of an output: 0 when the latch drives it, else the alternate output.
    constexpr unsigned alternate() const { return kAlternate.of(byte_); }
    constexpr bool invertedInput() const { return !output() && kInverted.in(byte_); }
    constexpr bool operator==(const PinMode&) const = default;

private:
    static constexpr Field kMode{3, 5};
    static constexpr Field kOutput{7, 1};
    static constexpr Field kOpenDrain{6, 1};
    static constexpr Field kAlternate{3, 3};
    static constexpr Field kInverted{5, 1};

    std::uint8_t byte_;
};

}  // namespace tavrel
