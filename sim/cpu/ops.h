// The decoded form of the Thumb instructions (internal to the core): what
// the decoder (decode.cpp) makes of a halfword and the run loop
// (execute.cpp) dispatches on. Field use per op is noted as a, b, c, imm.
#pragma once
#include <cstdint>

#include "cpu/cpu.h"

namespace tavrel::cpu {

enum OpCode : std::uint8_t {
    kUndecoded = 0,
    kBreakpoint,     // a debugger breakpoint is set here
    kUndefined,      // imm: the encoding
    kFetchBeyond,    // a 32-bit instruction whose second halfword is outside the region
    // Shifts by immediate, add and subtract: a = d, b = m or n, c = m, imm = amount or immediate.
    kMovsReg, kLslImm, kLsrImm, kAsrImm,
    kAddsReg, kSubsReg, kAddsImm, kSubsImm,
    kMovsImm, kCmpImm,  // a = d or n, imm
    // Data processing, a = dn, b = m.
    kAnds, kEors, kLslReg, kLsrReg, kAsrReg, kAdcs, kSbcs, kRors, kTst, kRsbs, kCmpReg, kCmn, kOrrs, kMuls,
    kBics, kMvns,
    // High registers (any of r0-r15; r15 reads as the instruction's address + 4).
    kAddHigh,   // a = dn (not pc), b = m
    kAddPc,     // pc = pc + 4 + r[b]
    kMovHigh,   // a = d (not pc), b = m
    kMovPc,     // pc = r[b]
    kBx, kBlx,  // b = m
    kSetImm,    // r[a] = imm (ADR, with the address computed at decode)
    kLdrLiteral,  // r[a] = word at imm
    // Register offset: a = t, b = n, c = m.
    kStrReg, kStrhReg, kStrbReg, kLdrsbReg, kLdrReg, kLdrhReg, kLdrbReg, kLdrshReg,
    // Immediate offset: a = t, b = n (sp for the SP-relative forms), imm = offset.
    kStrImm, kLdrImm, kStrbImm, kLdrbImm, kStrhImm, kLdrhImm,
    kAddSpImm,  // r[a] = sp + imm
    kAdjustSp,  // sp += imm (ADD SP / SUB SP: imm as two's complement)
    kSxth, kSxtb, kUxth, kUxtb, kRev, kRev16, kRevsh,  // a = d, b = m
    kPush,      // imm: registers, bit 14 for lr
    kPop,       // imm: registers, bit 15 for pc
    kStm, kLdm, // b = n, imm: registers
    kCpsie, kCpsid,
    kBkpt,      // imm: the encoding
    kNop,       // NOP, YIELD and the unallocated hints
    kWfe, kWfi, kSev,
    kBranchCond,  // a = condition, imm = target
    kBranch,      // imm = target
    kBranchSelf,  // `b .`
    kSvc,
    kBl,          // imm = target (32-bit)
    kMsr,         // a = n, b = SYSm (32-bit)
    kMrs,         // a = d, b = SYSm (32-bit)
    kBarrier,     // DMB, DSB, ISB (32-bit)
};

// The op for the instruction at pc whose halfwords are hw1 and hw2 (hw2
// is not read unless hw1 starts a 32-bit instruction).
Cpu::Op decodeInstruction(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc);
inline bool isWide(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

}  // namespace tavrel::cpu
