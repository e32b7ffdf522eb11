// The QIR1100's memory as the firmware sees it.
#pragma once
#include <cstdint>

namespace tavrel {

inline constexpr std::uint32_t kFlashBase = 0x10001000u;
inline constexpr std::uint32_t kFlashSize = 0x10000u;  // 64 KB
inline constexpr std::uint32_t kSramBase = 0x20000000u;
inline constexpr std::uint32_t kSramSize = 0x4000u;  // 16 KB
// SRAM powers up holding this in every byte, so data nobody initialised stands out.
inline constexpr std::uint8_t kSramPowerUp = 0xA5;

}  // namespace tavrel

namespace tavrel {

// Host return trap for Board::call(): the called function returns to this
// address, which is no memory of the device; fetching from it ends the call.
inline constexpr std::uint32_t kTrapBase = 0x0F000000u;
inline constexpr std::uint32_t kTrapSize = 0x1000u;

}  // namespace tavrel
