// Page flags, little-endian access to host bytes, and the fast path's
// view of a memory region (internal to the core).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/cpu/cpu.h"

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

// An access within one memory region that takes no slow path (`slow`:
// the page flags that send it there).
inline std::uint8_t* Cpu::fastHost(const MemoryRegion& region, std::uint32_t address, std::uint8_t slow) {
    const std::uint32_t offset = address - region.base;
    if (offset >= region.size || (region.pageFlags[offset / kPageSize] & slow)) return nullptr;
    return region.bytes + offset;
}

// The same for `bytes` bytes from `address` (at most a page, so the first
// and the last byte's pages are all it covers).
inline std::uint8_t* Cpu::fastSpan(const MemoryRegion& region, std::uint32_t address, std::uint32_t bytes,
                                   std::uint8_t slow) {
    const std::uint32_t offset = address - region.base;
    if (offset >= region.size || region.size - offset < bytes) return nullptr;
    const std::uint8_t* flags = region.pageFlags;
    if ((flags[offset / kPageSize] | flags[(offset + bytes - 1) / kPageSize]) & slow) return nullptr;
    return region.bytes + offset;
}

inline std::uint8_t* Cpu::fastStoreWords(std::uint32_t address, unsigned count) {
    return fastSpan(regions_[0], address, 4 * count, kPageSlowStore);
}

inline const std::uint8_t* Cpu::fastLoadWords(std::uint32_t address, unsigned count) {
    const std::uint8_t* host = fastSpan(regions_[0], address, 4 * count, kPageSlowLoad);
    return host ? host : fastSpan(regions_[1], address, 4 * count, kPageSlowLoad);
}

}  // namespace tavrel::cpu
