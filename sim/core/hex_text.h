// The one way the simulated board writes a register word or address in its
// reports: 0x followed by eight hex digits.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrel {

inline std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace tavrel
