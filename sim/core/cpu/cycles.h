// Cycles each instruction class takes on a Cortex-M0 with zero wait-state
// memory (the processor's technical reference manual), for the build with
// the single-cycle multiplier. The whole table is here; the core adds
// these and nothing else.
#pragma once
#include <cstdint>

namespace tavrel::cpu::cycles {

inline constexpr std::uint32_t kDataProcessing = 1;    // moves, arithmetic, logic, shifts, compares, extends, REV
inline constexpr std::uint32_t kMultiply = 1;          // MULS (single-cycle multiplier)
inline constexpr std::uint32_t kWritePc = 3;           // ADD PC, Rm and MOV PC, Rm
inline constexpr std::uint32_t kLoadStore = 2;         // every LDR and STR form
inline constexpr std::uint32_t kMultipleBase = 1;      // LDM, STM, PUSH, POP: 1 + N registers
inline constexpr std::uint32_t kPopPcBase = 4;         // POP {..., pc}: 4 + N registers besides pc
inline constexpr std::uint32_t kBranchTaken = 3;       // B, and B<cond> taken
inline constexpr std::uint32_t kBranchNotTaken = 1;    // B<cond> not taken
inline constexpr std::uint32_t kBranchLink = 4;        // BL
inline constexpr std::uint32_t kBranchExchange = 3;    // BX, BLX
inline constexpr std::uint32_t kSpecialRegister = 4;   // MSR, MRS
inline constexpr std::uint32_t kChangeState = 1;       // CPSIE, CPSID
inline constexpr std::uint32_t kBarrier = 4;           // DMB, DSB, ISB
inline constexpr std::uint32_t kHint = 1;              // NOP, YIELD, SEV
inline constexpr std::uint32_t kWait = 2;              // WFI, WFE
inline constexpr std::uint32_t kSupervisorCall = 1;    // SVC itself; its exception entry follows
inline constexpr std::uint32_t kExceptionEntry = 16;   // from the boundary to the handler's first instruction
inline constexpr std::uint32_t kExceptionReturn = 16;  // the returning BX or POP, unstacking included

}  // namespace tavrel::cpu::cycles
