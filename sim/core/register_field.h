// Register fields, each stated once: its first bit and its width. The mask
// and the accessors follow from them, so no call site writes a mask:
//   namespace brg { inline constexpr Field kPdiv{16, 10}; }
//   const unsigned divider = brg::kPdiv.of(word) + 1;
// A row of a register table states which fields a write stores by naming
// them (RegisterRow::stores), so its writable bits are their union.
#pragma once
#include <cstdint>

namespace tavrel {

struct Field {
    unsigned shift = 0;
    unsigned width = 1;

    constexpr std::uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1u) << shift; }
    // The field's value in `word`, from bit 0.
    constexpr std::uint32_t of(std::uint32_t word) const { return (word & mask()) >> shift; }
    // The largest value the field holds.
    constexpr std::uint32_t max() const { return mask() >> shift; }
    // True when any bit of the field is 1 in `word` (for one-bit fields: the flag is set).
    constexpr bool in(std::uint32_t word) const { return (word & mask()) != 0; }
    // `value` in the field's place (bits beyond its width dropped).
    constexpr std::uint32_t put(std::uint32_t value) const { return (value << shift) & mask(); }
};

// `count` fields of the same width, `stride` bits apart: one per pin, lane or slice.
struct FieldArray {
    unsigned shift = 0;
    unsigned width = 1;
    unsigned stride = 1;
    unsigned count = 1;

    constexpr Field at(unsigned i) const { return Field{shift + i * stride, width}; }
    constexpr std::uint32_t mask() const {
        std::uint32_t bits = 0;
        for (unsigned i = 0; i < count; ++i) bits |= at(i).mask();
        return bits;
    }
};

// The union of fields (and field arrays).
template <class... Fields>
constexpr std::uint32_t maskOf(Fields... fields) {
    return (std::uint32_t{0} | ... | fields.mask());
}

// Fields named together where they act alike (every gate bit, every flag).
class FieldSet {
public:
    template <class... Fields>
    constexpr explicit FieldSet(Fields... fields) : mask_(maskOf(fields...)) {}
    constexpr std::uint32_t mask() const { return mask_; }

private:
    std::uint32_t mask_;
};

// The whole word as one field: a register whose every bit is stored.
inline constexpr Field kWholeWord{0, 32};

}  // namespace tavrel
