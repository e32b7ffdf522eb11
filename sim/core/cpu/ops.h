// The decoded form of the Thumb instructions (internal to the core): what
// the decoder (decode.cpp) makes of a halfword and the run loop
// (execute.cpp) dispatches on. Field use per op is noted as a, b, c, imm.
#pragma once
#include <cstdint>

#include "core/cpu/cpu.h"

namespace tavrel::cpu {

// X(name) for every op, in code order (the run loop's dispatch table is
// made from the same list).
// (Laid out by hand: the ops grouped by kind, a comment beside each.)
// clang-format off
#define TAVREL_CPU_OPS(X)                                                                                       \
    X(kUndecoded)   /* not decoded yet */                                                                        \
    X(kBreakpoint)  /* a debugger breakpoint is set here */                                                      \
    X(kUndefined)   /* imm: the encoding */                                                                      \
    X(kFetchBeyond) /* a 32-bit instruction whose second halfword is outside the region; imm: its address */     \
    X(kEndOfRegion) /* the entry past a region's last halfword: execution goes on in another region or faults */ \
    /* Shifts by immediate, add and subtract: a = d, b = m or n, c = m, imm = amount or immediate. */            \
    X(kMovsReg) X(kLslImm) X(kLsrImm) X(kAsrImm) X(kAddsReg) X(kSubsReg) X(kAddsImm) X(kSubsImm)               \
    X(kMovsImm) X(kCmpImm) /* a = d or n, imm */                                                                 \
    /* Data processing, a = dn, b = m. */                                                                        \
    X(kAnds) X(kEors) X(kLslReg) X(kLsrReg) X(kAsrReg) X(kAdcs) X(kSbcs) X(kRors) X(kTst) X(kRsbs) X(kCmpReg)  \
    X(kCmn) X(kOrrs) X(kMuls) X(kBics) X(kMvns)                                                                 \
    /* High registers (r0-r15; r15 reads as the instruction's address + 4). */                                   \
    X(kAddHigh) /* a = dn (not pc), b = m */                                                                     \
    X(kAddPc)   /* pc = pc + 4 + r[b] */                                                                         \
    X(kMovHigh) /* a = d (not pc), b = m */                                                                      \
    X(kMovPc)   /* pc = r[b] */                                                                                  \
    X(kBx) X(kBlx) /* b = m */                                                                                   \
    X(kSetImm)     /* r[a] = imm (ADR, the address computed at decode) */                                        \
    X(kLdrLiteral) /* r[a] = word at imm */                                                                      \
    /* Register offset: a = t, b = n, c = m. */                                                                  \
    X(kStrReg) X(kStrhReg) X(kStrbReg) X(kLdrsbReg) X(kLdrReg) X(kLdrhReg) X(kLdrbReg) X(kLdrshReg)            \
    /* Immediate offset: a = t, b = n (sp for the SP-relative forms), imm = offset. */                           \
    X(kStrImm) X(kLdrImm) X(kStrbImm) X(kLdrbImm) X(kStrhImm) X(kLdrhImm)                                       \
    X(kAddSpImm) /* r[a] = sp + imm */                                                                           \
    X(kAdjustSp) /* sp += imm (ADD SP / SUB SP: imm as two's complement) */                                      \
    X(kSxth) X(kSxtb) X(kUxth) X(kUxtb) X(kRev) X(kRev16) X(kRevsh) /* a = d, b = m */                          \
    /* LDM, STM, PUSH, POP: c = the number of registers. */                                                      \
    X(kPush)           /* imm: registers, bit 14 for lr */                                                       \
    X(kPop)            /* imm: registers, bit 15 for pc */                                                       \
    X(kStm) X(kLdm)    /* b = n, imm: registers */                                                               \
    X(kCpsie) X(kCpsid)                                                                                          \
    X(kBkpt)           /* imm: the encoding */                                                                   \
    X(kNop)            /* NOP, YIELD and the unallocated hints */                                                \
    X(kWfe) X(kWfi) X(kSev)                                                                                      \
    X(kBranchCond)     /* a = condition, imm = target */                                                         \
    X(kBranch)         /* imm = target */                                                                        \
    X(kBranchSelf)     /* `b .` */                                                                               \
    X(kSvc)                                                                                                      \
    X(kBl)             /* imm = target (32-bit) */                                                               \
    X(kMsr)            /* a = n, b = SYSm (32-bit) */                                                            \
    X(kMrs)            /* a = d, b = SYSm (32-bit) */                                                            \
    X(kBarrier)        /* DMB, DSB, ISB (32-bit) */
// clang-format on

enum OpCode : std::uint8_t {
#define TAVREL_CPU_OP_ENUM(name) name,
    TAVREL_CPU_OPS(TAVREL_CPU_OP_ENUM)
#undef TAVREL_CPU_OP_ENUM
        kOpCount
};

// The op for the instruction at pc whose halfwords are hw1 and hw2 (hw2
// is not read unless hw1 starts a 32-bit instruction).
Cpu::Op decodeInstruction(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc);
inline bool isWide(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

}  // namespace tavrel::cpu
