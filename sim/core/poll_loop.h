// Polling loops the board can fast-forward: three Thumb instructions that
// read one register, test it and branch back to the read,
//     loop: ldr  rt, [rn, #imm]
//           tst/cmp/cmn/ands/shift (writes nothing but rt and the flags)
//           b<cond> loop
// Every iteration that reads the same value as the one before it behaves
// exactly like it (same flags, the branch taken again, no other register
// written), so a run of them is a matter of time, instruction and cycle
// counts.
#pragma once
#include <cstdint>

namespace tavrel {

inline constexpr unsigned kPollLoopInstructions = 3;
inline constexpr std::uint32_t kPollLoopBytes = 2 * kPollLoopInstructions;

// True when the three halfwords at `address` are such a loop.
bool isPollLoop(std::uint32_t address, const std::uint16_t (&halfwords)[kPollLoopInstructions]);

}  // namespace tavrel
