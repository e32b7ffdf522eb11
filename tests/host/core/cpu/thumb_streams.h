// Seeded Thumb instruction streams over the ARMv6-M encoding classes, for
// running the same code on two cores. A stream is straight-line code with
// forward branches only, so it ends at its final `b .`; every address it
// loads from or stores to is built inside the stream from the stack
// pointer (which the generator tracks) or from a code address, so it is
// aligned and inside flash or SRAM; every indirect branch (BX, BLX, POP
// {PC}, MOV PC, ADD PC) goes forward to an instruction of the stream, with
// bit 0 set where the architecture asks for it.
//
// Rules the generator keeps (the architecture leaves these UNPREDICTABLE
// or UNKNOWN): an STM whose base register is in the list has it as the
// lowest register (the original base value is then stored); CMP and ADD of
// high registers never name the PC twice; nothing writes SP but PUSH, POP,
// ADD/SUB SP and a MOV, ADD or MSR whose value keeps it word-aligned
// inside SRAM; CONTROL.SPSEL is set only with PSP holding MSP's value.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu/unicorn_oracle.h"

namespace tavrel::lockstep {

enum class EncodingClass : std::uint8_t {
    ShiftImmediate,      // LSLS/LSRS/ASRS #0, #1, #31, #32
    ShiftRegister,       // LSLS/LSRS/ASRS/RORS by 0, 1, 31, 32, 33, 255, 256, ...
    AddSubtract,         // ADDS/SUBS register, #imm3, #imm8; MOVS #imm8
    CarryChain,          // ADCS/SBCS chains after ADDS/SUBS/CMP
    CompareCorners,      // CMP/CMN/TST on 0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, equal operands
    Logical,             // ANDS EORS ORRS BICS MVNS RSBS
    Multiply,            // MULS
    Extend,              // SXTB SXTH UXTB UXTH
    Reverse,             // REV REV16 REVSH
    HighRegister,        // ADD/MOV/CMP with r8-r15
    BranchExchange,      // BX, BLX, MOV PC, ADD PC, POP {PC}
    LiteralAndAddress,   // LDR literal, ADR, ADD Rd, SP, #imm
    LoadStoreRegister,   // STR/STRH/STRB/LDR/LDRH/LDRB/LDRSB/LDRSH [Rn, Rm]
    LoadStoreImmediate,  // STR/STRH/STRB/LDR/LDRH/LDRB [Rn, #imm]
    LoadStoreStack,      // STR/LDR [SP, #imm], ADD/SUB SP, #imm
    LoadStoreMultiple,   // LDM/STM, the base register in the list too
    PushPop,             // PUSH/POP with LR and PC
    ConditionalBranch,   // B<cond> for all 14 conditions, forward
    BranchLink,          // B, BL
    SystemRegister,      // MRS/MSR APSR, IPSR, EPSR, xPSR, MSP, PSP, PRIMASK, CONTROL; CPSID/CPSIE
    HintBarrier,         // NOP YIELD SEV DMB DSB ISB
    Mixed,               // all of the above
    // SVCs among data processing, loads, stores and branches: SVCall
    // entered through the SRAM veneer slot of exception 11 into a handler
    // behind the stream's end, which returns by BX LR or POP {.., PC}. The
    // stack pointer is 4 or 8 mod 8 at the SVCs (the frame's padding).
    SupervisorCall,
    // A few instructions, then one encoding from the spaces where ARMv6-M
    // leaves many patterns UNDEFINED or UNPREDICTABLE (misc 16-bit, UDF,
    // high-register operations, all 32-bit ones but BL), then the end: the
    // cores must agree on whether it executes, and on its fault.
    EdgeEncoding,
    // A few instructions, then one access that faults: a word or halfword
    // access (or LDM/STM) at an unaligned address, a load or store where
    // nothing is mapped, a store to flash. Both cores must refuse it alike.
    FaultingAccess,
};
const char* toString(EncodingClass c);
const std::vector<EncodingClass>& allEncodingClasses();

struct Stream {
    std::uint32_t base = UnicornOracle::kFlashBase;  // the first halfword
    std::vector<std::uint16_t> code;                 // literal words and skipped halfwords included
    std::uint32_t end = 0;                           // address of the final `b .`
    CoreState initial;
    std::vector<std::uint8_t> sram;  // SRAM contents at the start, all of it
};

// Exceptions enter at the device's veneer slot 0x20000000 + 4n.
inline constexpr std::uint32_t kVeneerBase = UnicornOracle::kSramBase;
inline constexpr unsigned kSvcall = 11;

Stream generateStream(EncodingClass kind, std::uint64_t seed);

// A halfword that starts a 32-bit Thumb instruction.
inline bool isWideFirstHalf(std::uint16_t halfword) { return (halfword >> 11) >= 0x1D; }

}  // namespace tavrel::lockstep
