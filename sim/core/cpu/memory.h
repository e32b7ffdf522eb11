// Page flags and little-endian access to host bytes (internal to the core).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace tavrel::cpu {

inline constexpr std::uint32_t kPageSize = 256;
// Per page of a memory region: what sends an access off the fast path.
inline constexpr std::uint8_t kPageWatchRead = 1;   // a read or access watchpoint covers part of it
inline constexpr std::uint8_t kPageWatchWrite = 2;  // a write or access watchpoint covers part of it
inline constexpr std::uint8_t kPageCode = 4;        // it holds decoded code a store must drop
inline constexpr std::uint8_t kPageReadOnly = 8;    // the region cannot be written
inline constexpr std::uint8_t kPageSlowLoad = kPageWatchRead;
inline constexpr std::uint8_t kPageSlowStore = kPageWatchWrite | kPageCode | kPageReadOnly;

// The host is little-endian, as the core is.
static_assert(std::endian::native == std::endian::little, "the core reads host memory as little-endian");
inline std::uint32_t loadLittle(const std::uint8_t* p, unsigned size) {
    if (size == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (size == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return *p;
}

inline void storeLittle(std::uint8_t* p, unsigned size, std::uint32_t value) {
    if (size == 4) {
        std::memcpy(p, &value, 4);
    } else if (size == 2) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(p, &v, 2);
    } else {
        *p = static_cast<std::uint8_t>(value);
    }
}

}  // namespace tavrel::cpu
