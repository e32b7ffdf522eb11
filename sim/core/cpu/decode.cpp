// Thumb decoding for ARMv6-M: every 16-bit encoding and the 32-bit BL,
// MSR, MRS and barriers; all else is UNDEFINED. Encodings the
// architecture calls UNPREDICTABLE decode as UNDEFINED too, except where
// the result is plain (noted below), so that no undefined behaviour of
// ours hides in them.
#include <bit>

#include "core/cpu/ops.h"

namespace tavrel::cpu {

namespace {

using Op = Cpu::Op;

// Registers, counts, condition codes and SYSm numbers all travel in a, b and c, which are cut to a
// byte here; only imm keeps 32 bits.
Op op(std::uint8_t code, unsigned a = 0, unsigned b = 0, unsigned c = 0, std::uint32_t imm = 0) {
    return Op{code, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c), imm};
}

// LSR and ASR by immediate: an amount field of 0 means 32.
std::uint32_t shiftAmount(std::uint16_t hw) {
    const std::uint32_t amount = (hw >> 6) & 0x1F;
    return amount == 0 ? 32 : amount;
}

// The raw encoding goes along in imm, from where the run loop reports it as the value of the
// Undefined fault.
Op undefined(std::uint32_t encoding) { return op(kUndefined, 0, 0, 0, encoding); }

// Flipping the sign bit and then subtracting it spreads it upwards: for 8 bits, 0xFE becomes 0x7E,
// and minus 0x80 gives -2. The value must have no bits set above the field.
std::int32_t signExtend(std::uint32_t value, unsigned bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>((value ^ sign) - sign);
}

// 0100 00xx xx: AND EOR LSL LSR ASR ADC SBC ROR TST RSB CMP CMN ORR MUL BIC MVN.
constexpr std::uint8_t kDataProcessing[16] = {kAnds, kEors, kLslReg, kLsrReg, kAsrReg, kAdcs, kSbcs, kRors,
                                              kTst,  kRsbs, kCmpReg, kCmn,    kOrrs,   kMuls, kBics, kMvns};
// 0101 xxx: register offset loads and stores.
constexpr std::uint8_t kRegisterOffset[8] = {kStrReg, kStrhReg, kStrbReg, kLdrsbReg,
                                             kLdrReg, kLdrhReg, kLdrbReg, kLdrshReg};

Op decodeMisc(std::uint16_t hw) {
    const unsigned d = hw & 7, m = (hw >> 3) & 7;
    switch ((hw >> 8) & 0xF) {
    case 0x0: {
        const std::uint32_t offset = (hw & 0x7F) * 4u;
        // Bit 7 asks for subtraction, stored as a two's complement offset so that execution only
        // ever adds: 0xB082 gives 0 - 8 = 0xFFFFFFF8.
        return op(kAdjustSp, 0, 0, 0, (hw & 0x80) ? 0u - offset : offset);
    }
    case 0x2: {
        constexpr std::uint8_t kExtend[4] = {kSxth, kSxtb, kUxth, kUxtb};
        return op(kExtend[(hw >> 6) & 3], d, m);
    }
    case 0x4:
    case 0x5: {
        // Bit 8 stands for lr and moves to its register number, 14, so 0xB510 becomes list 0x4010
        // with a count of 2. Execution walks the list from the lowest bit, which puts lr at the
        // highest address.
        const std::uint32_t list = (hw & 0xFF) | ((hw & 0x100) ? 1u << 14 : 0);
        return list ? op(kPush, 0, 0, std::popcount(list), list) : undefined(hw);
    }
    case 0x6:
        // The mask drops bit 4 alone, so exactly 0xB662 (enable) and 0xB672 (disable) pass.
        if ((hw & 0xFFEF) == 0xB662) return op((hw & 0x10) ? kCpsid : kCpsie);
        return undefined(hw);
    case 0xA: {
        constexpr std::uint8_t kReverse[4] = {kRev, kRev16, kUndefined, kRevsh};
        const std::uint8_t code = kReverse[(hw >> 6) & 3];
        // The hole in the table goes through undefined() so that the op carries its encoding like
        // other undefined ones.
        return code == kUndefined ? undefined(hw) : op(code, d, m);
    }
    case 0xC:
    case 0xD: {
        // Here bit 8 stands for pc, bit 15 of the list. Being the highest bit, it is the last word
        // popped.
        const std::uint32_t list = (hw & 0xFF) | ((hw & 0x100) ? 1u << 15 : 0);
        return list ? op(kPop, 0, 0, std::popcount(list), list) : undefined(hw);
    }
    case 0xE: return op(kBkpt, 0, 0, 0, hw);
    case 0xF: {
        if (hw & 0xF) return undefined(hw);                                 // IT is not in ARMv6-M
        constexpr std::uint8_t kHints[5] = {kNop, kNop, kWfe, kWfi, kSev};  // NOP, YIELD, WFE, WFI, SEV
        const unsigned hint = (hw >> 4) & 0xF;
        // Hints from 5 up are unallocated and run as NOP.
        return op(hint < 5 ? kHints[hint] : std::uint8_t{kNop});
    }
    default:  // CBZ, CBNZ, SETEND and the unallocated rows
        return undefined(hw);
    }
}

Op decodeWide(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc) {
    const std::uint32_t encoding = std::uint32_t{hw1} << 16 | hw2;
    // A second halfword of 0 fails the bit 15 test, so a wide instruction cut off by the end of
    // its region, for which the run loop passes 0, comes out as UNDEFINED.
    if ((hw1 & 0xF800) != 0xF000 || !(hw2 & 0x8000)) return undefined(encoding);
    if ((hw2 & 0xD000) == 0xD000) {
        const std::uint32_t s = (hw1 >> 10) & 1;
        // The encoding stores these two offset bits combined with the sign, so they are undone
        // before sign extension. For 0xF7FF 0xFFFE, s, i1 and i2 are all 1 and imm is 0x1FFFFFC,
        // which is -4: a BL to its own address. The unsigned sum with pc wraps as needed for
        // backward targets.
        const std::uint32_t i1 = ~((hw2 >> 13) ^ s) & 1;
        const std::uint32_t i2 = ~((hw2 >> 11) ^ s) & 1;
        const std::uint32_t imm = s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3FFu) << 12 | (hw2 & 0x7FFu) << 1;
        return op(kBl, 0, 0, 0, pc + 4 + static_cast<std::uint32_t>(signExtend(imm, 25)));
    }
    const unsigned rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF, sysm = hw2 & 0xFF;
    // Rn or Rd as SP or PC is UNPREDICTABLE.
    if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && rn != 13 && rn != 15) return op(kMsr, rn, sysm);
    // SYSm is not checked in either instruction: executeMrs yields 0 for a number it does not
    // handle, and executeMsr does nothing.
    if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000 && rd != 13 && rd != 15) return op(kMrs, rd, sysm);
    if (hw1 == 0xF3BF) {
        const unsigned kind = hw2 & 0xFFF0;
        // DSB, DMB and ISB share one op, whatever their option bits.
        if (kind == 0x8F40 || kind == 0x8F50 || kind == 0x8F60) return op(kBarrier);
    }
    return undefined(encoding);
}

}  // namespace

// pc is the address of hw. Branch targets and literal addresses are worked out from it here, so a
// decoded op is valid only at that address. hw2 matters only to encodings that reach decodeWide.
Op decodeInstruction(std::uint16_t hw, std::uint16_t hw2, std::uint32_t pc) {
    const unsigned d = hw & 7, m = (hw >> 3) & 7, n = (hw >> 3) & 7;
    const unsigned high = (hw >> 8) & 7;  // Rd or Rn in bits 10-8
    switch (hw >> 11) {
    case 0x00: {
        const unsigned amount = (hw >> 6) & 0x1F;
        // A shift by 0 is MOVS, which leaves C alone. It needs its own op because kLslImm computes
        // C with a shift by 32 - imm, which would be undefined behaviour in C++ for 0.
        return amount == 0 ? op(kMovsReg, d, m) : op(kLslImm, d, m, 0, amount);
    }
    case 0x01: return op(kLsrImm, d, m, 0, shiftAmount(hw));
    case 0x02: return op(kAsrImm, d, m, 0, shiftAmount(hw));
    case 0x03: {
        const unsigned third = (hw >> 6) & 7;
        switch ((hw >> 9) & 3) {
        case 0: return op(kAddsReg, d, n, third);
        case 1: return op(kSubsReg, d, n, third);
        case 2: return op(kAddsImm, d, n, 0, third);
        default: return op(kSubsImm, d, n, 0, third);
        }
    }
    case 0x04: return op(kMovsImm, high, 0, 0, hw & 0xFF);
    case 0x05: return op(kCmpImm, high, 0, 0, hw & 0xFF);
    // The 8-bit forms name one register, passed as both destination and source to share the op of
    // the 3-bit forms: 0x3101 is r1 = r1 + 1.
    case 0x06: return op(kAddsImm, high, high, 0, hw & 0xFF);
    case 0x07: return op(kSubsImm, high, high, 0, hw & 0xFF);
    case 0x08:
        if (!(hw & 0x400)) return op(kDataProcessing[(hw >> 6) & 0xF], d, m);
        {
            // The top bit of this register number sits apart, in bit 7, and is moved down to bit
            // 3: 0x4685 gives 5 | 8 = 13, so it is MOV sp, r0.
            const unsigned dn = (hw & 7) | ((hw >> 4) & 8);
            const unsigned rm = (hw >> 3) & 0xF;
            switch ((hw >> 8) & 3) {
            // Writing pc is a separate op because it must leave the straight run of ops, while the
            // plain form just steps to the next.
            case 0: return dn == 15 ? op(kAddPc, 0, rm) : op(kAddHigh, dn, rm);
            case 1: return op(kCmpReg, dn, rm);  // both low or either pc is UNPREDICTABLE: compared all the same
            case 2: return dn == 15 ? op(kMovPc, 0, rm) : op(kMovHigh, dn, rm);
            default:
                if (hw & 7) return undefined(hw);
                if (hw & 0x80) return rm == 15 ? undefined(hw) : op(kBlx, 0, rm);
                return op(kBx, 0, rm);
            }
        }
    // The base is pc + 4 rounded down to a word: at 0x1002 it is 0x1004, not 0x1006.
    case 0x09: return op(kLdrLiteral, high, 0, 0, ((pc + 4) & ~3u) + (hw & 0xFFu) * 4);
    case 0x0A:
    case 0x0B: return op(kRegisterOffset[(hw >> 9) & 7], d, n, (hw >> 6) & 7);
    // The offset field counts units of the access size, so words reach 124 bytes, halfwords 62 and
    // bytes 31.
    case 0x0C: return op(kStrImm, d, n, 0, ((hw >> 6) & 0x1F) * 4u);
    case 0x0D: return op(kLdrImm, d, n, 0, ((hw >> 6) & 0x1F) * 4u);
    case 0x0E: return op(kStrbImm, d, n, 0, (hw >> 6) & 0x1F);
    case 0x0F: return op(kLdrbImm, d, n, 0, (hw >> 6) & 0x1F);
    case 0x10: return op(kStrhImm, d, n, 0, ((hw >> 6) & 0x1F) * 2u);
    case 0x11: return op(kLdrhImm, d, n, 0, ((hw >> 6) & 0x1F) * 2u);
    case 0x12: return op(kStrImm, high, 13, 0, (hw & 0xFFu) * 4);
    case 0x13: return op(kLdrImm, high, 13, 0, (hw & 0xFFu) * 4);
    case 0x14: return op(kSetImm, high, 0, 0, ((pc + 4) & ~3u) + (hw & 0xFFu) * 4);
    case 0x15: return op(kAddSpImm, high, 0, 0, (hw & 0xFFu) * 4);
    case 0x16:
    case 0x17: return decodeMisc(hw);
    case 0x18:
    case 0x19: {
        const std::uint32_t list = hw & 0xFF;
        if (!list) return undefined(hw);
        return op((hw & 0x800) ? kLdm : kStm, 0, high, std::popcount(list), list);
    }
    case 0x1A:
    case 0x1B: {
        const unsigned condition = (hw >> 8) & 0xF;
        if (condition == 0xE) return undefined(hw);  // UDF
        if (condition == 0xF) return op(kSvc, 0, 0, 0, hw & 0xFF);
        // The offset counts halfwords from pc + 4: a field of 0xFE is -2, so -4 bytes, and the
        // target is the branch itself.
        return op(kBranchCond, condition, 0, 0, pc + 4 + static_cast<std::uint32_t>(signExtend(hw & 0xFF, 8) * 2));
    }
    case 0x1C: {
        const std::uint32_t target = pc + 4 + static_cast<std::uint32_t>(signExtend(hw & 0x7FF, 11) * 2);
        // An unconditional branch to itself (0xE7FE) gets its own op, which lets the run loop stop
        // as idle instead of spinning.
        return op(target == pc ? kBranchSelf : kBranch, 0, 0, 0, target);
    }
    default: return decodeWide(hw, hw2, pc);
    }
}

}  // namespace tavrel::cpu
