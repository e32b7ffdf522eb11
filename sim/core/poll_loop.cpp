#include "core/poll_loop.h"

namespace tavrel {

namespace {

constexpr unsigned low3(std::uint16_t hw) { return hw & 7u; }

// A flag-setting test whose only register result, if any, goes to rt.
bool testsOnly(std::uint16_t hw, unsigned rt) {
    if ((hw & 0xFFC0u) == 0x4200u) return true;                                         // TST rn, rm
    if ((hw & 0xFFC0u) == 0x4280u || (hw & 0xFFC0u) == 0x42C0u) return true;            // CMP, CMN rn, rm
    if ((hw & 0xF800u) == 0x2800u) return true;                                         // CMP rn, #imm8
    if ((hw & 0xFFC0u) == 0x4000u) return low3(hw) == rt;                               // ANDS rdn, rm
    if ((hw & 0xE000u) == 0x0000u && (hw & 0x1800u) != 0x1800u) return low3(hw) == rt;  // LSLS/LSRS/ASRS rd, rm, #imm
    return false;
}

}  // namespace

bool isPollLoop(std::uint32_t address, const std::uint16_t (&halfwords)[kPollLoopInstructions]) {
    const std::uint16_t load = halfwords[0], test = halfwords[1], branch = halfwords[2];
    if ((load & 0xF800u) != 0x6800u) return false;  // LDR rt, [rn, #imm5 x 4]
    const unsigned rt = low3(load), rn = (load >> 3) & 7u;
    if (rn == rt || !testsOnly(test, rt)) return false;
    if ((branch & 0xF000u) != 0xD000u || ((branch >> 8) & 0xFu) >= 0xE) return false;  // B<cond>, not UDF/SVC
    const std::int32_t offset = static_cast<std::int8_t>(branch & 0xFFu) * 2;
    const std::uint32_t branchAddress = address + 4;
    return branchAddress + 4 + static_cast<std::uint32_t>(offset) == address;
}

}  // namespace tavrel
