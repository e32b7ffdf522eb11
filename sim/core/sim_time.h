// Virtual time of the simulated board.
//
// One tick is 1/(64 MHz x 256): the main clock MCLK = 32 MHz / (IDIV + FDIV/256)
// then lasts exactly 2 x (256 x IDIV + FDIV) ticks, and every other clock of
// the board is derived from MCLK by integer factors, so edges never need
// rounding. 2^64 ticks are about 13 days of board time.
#pragma once
#include <cstdint>

namespace tavrel {

using Ticks = std::uint64_t;

inline constexpr Ticks kTicksPerSecond = 16'384'000'000ULL;
inline constexpr Ticks kTicksPerMilli = kTicksPerSecond / 1000;
inline constexpr Ticks kTicksPerMicro = kTicksPerSecond / 1'000'000;
inline constexpr Ticks kNever = ~Ticks{0};

constexpr Ticks millis(std::uint64_t ms) { return ms * kTicksPerMilli; }
constexpr Ticks micros(std::uint64_t us) { return us * kTicksPerMicro; }
constexpr double toSeconds(Ticks t) { return static_cast<double>(t) / static_cast<double>(kTicksPerSecond); }

// Time of the k-th step of a periodic process that started at `origin` and
// advances `numerator / denominator` ticks per step, without accumulating
// rounding: the step is applied to k as a whole. The product is taken in
// 128 bits only where it needs them (a 64-bit division is far cheaper).
constexpr Ticks stepTime(Ticks origin, std::uint64_t k, std::uint64_t numerator, std::uint64_t denominator) {
    std::uint64_t product = 0;
    if (!__builtin_mul_overflow(k, numerator, &product)) return origin + product / denominator;
    return origin + static_cast<Ticks>((static_cast<unsigned __int128>(k) * numerator) / denominator);
}

}  // namespace tavrel
