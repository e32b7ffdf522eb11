/*
 * Turns an encoding class and a seed into a Thumb instruction stream, together with the SRAM
 * contents, registers and end address a run of it starts from. The generator fixes the starting
 * state first, then appends snippets of halfwords to one growing code buffer whose length gives
 * the address of the next instruction. Forward branches and address loads go in as placeholders
 * and are patched once their target is the current position. Next to the code it keeps a model of
 * SP, so that snippets which move the stack can drop out before leaving its range. Since random
 * draws drive both state and code, adding or reordering a draw changes the streams that existing
 * seeds give.
 */
#include "core/cpu/thumb_streams.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>

namespace tavrel::lockstep {

namespace {

constexpr std::uint32_t kStackTop = 0x20002000u;      // SP at the start
constexpr std::uint32_t kStackLowest = 0x20001000u;   // PUSH and SUB SP stay above this
constexpr std::uint32_t kStackHighest = 0x20002400u;  // POP and ADD SP stay below this
// The loops test this before a snippet, so the last snippet may carry the stream past it.
constexpr std::size_t kStreamHalfwords = 380;         // about 200 executed instructions
// The T bit of xPSR: an ARMv6-M core faults on its next instruction if it is clear.
constexpr std::uint32_t kThumbBit = 1u << 24;

// Values on either side of the byte, halfword and word sign limits, plus mixed bit patterns. 0x7F
// and 0x80, for example, sign-extend to 0x0000007F and 0xFFFFFF80.
constexpr std::uint32_t kCorners[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                      0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                                      0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFF80, 0xFFFF8000,
                                      0x0000FF00, 0x00FF00FF, 0x12345678, 0xA5A5A5A5};
// The corners of signed and unsigned comparison.
constexpr std::uint32_t kFlagCorners[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
// Shift amounts by register: the shift uses the bottom byte only.
constexpr std::uint32_t kShiftAmounts[] = {0, 1, 31, 32, 33, 255, 256, 0x120, 0x80000001, 8, 16, 24, 63, 64};

// Data-processing register operations, bits 9-6 of 0100 00xx xxmm mddd.
enum Alu : std::uint16_t {
    // The order is the encoding, since alu() shifts the enumerator into bits 9-6: kMul is 13, and
    // 13 << 6 gives 0x4340. Inserting or moving an entry changes the instructions behind it.
    kAnd = 0,
    kEor,
    kLsl,
    kLsr,
    kAsr,
    kAdc,
    kSbc,
    kRor,
    kTst,
    kRsb,
    kCmp,
    kCmn,
    kOrr,
    kMul,
    kBic,
    kMvn
};
// Load/store register offset, bits 11-9 of 0101 xxxm mmnn nttt.
enum RegisterOffset : std::uint16_t { kStr = 0, kStrh, kStrb, kLdrsb, kLdr, kLdrh, kLdrb, kLdrsh };
// MRS/MSR SYSm values.
enum SysReg : std::uint16_t {
    // These go unchanged into the low byte of the second MRS/MSR halfword, so the gaps in the
    // numbering matter.
    kApsr = 0,
    kIapsr = 1,
    kEapsr = 2,
    kXpsr = 3,
    kIpsr = 5,
    kEpsr = 6,
    kIepsr = 7,
    kMsp = 8,
    kPsp = 9,
    kPrimask = 16,
    kControl = 20
};

// Both register numbers have to be below 8, as a larger one would spill into the neighbouring
// field.
std::uint16_t alu(Alu op, unsigned rdn, unsigned rm) { return std::uint16_t(0x4000 | op << 6 | rm << 3 | rdn); }

// Every draw from the random source is a statement or declarator of its
// own: C++ leaves the order of operands and arguments unspecified, and a
// seed must give the same stream whatever the compiler.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    // Good for one call per Generator: code_ and sp_ carry on from where they stand and are not
    // reset here.
    Stream build(EncodingClass kind) {
        Stream s;
        s.sram.resize(UnicornOracle::kSramSize);
        // One draw fills eight bytes, so the SRAM size has to be a multiple of 8 or the last round
        // would write past the end.
        for (std::size_t i = 0; i < s.sram.size(); i += 8) {
            const std::uint64_t bits = rng_();
            // Low byte first by shifting, which makes the contents independent of the host's byte
            // order.
            for (int k = 0; k < 8; ++k) s.sram[i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
        }
        for (unsigned i = 0; i < 13; ++i) s.initial.r[i] = value();
        s.initial.r[13] = kStackTop;
        s.initial.r[14] = value();
        // s.end and the handler address are counted from base_, so s.base has to name the same
        // address.
        s.initial.r[15] = s.base;
        // Random N, Z, C and V in bits 31-28. The exception number stays 0, which means Thread
        // mode.
        s.initial.xpsr = (pick(0, 15) << 28) | kThumbBit;
        s.initial.msp = kStackTop;
        // Word-aligned, between 0x20003000 and 0x200033FC, and so above the range the main stack
        // moves in.
        s.initial.psp = 0x20003000u + 4 * pick(0, 255);
        s.initial.primask = pick(0, 1);
        // Thread mode starts on the main stack, the one sp_ follows.
        s.initial.control = 0;
        if (kind == EncodingClass::SupervisorCall) {
            s.initial.primask = 0;  // SVCall must be able to preempt
            supervisorCalls(s);
        }
        // These streams hold up to eight harmless instructions and then the one under test.
        // Nothing but the closing B . follows it, so whatever it does to SP or the registers
        // cannot upset a later snippet.
        if (kind == EncodingClass::EdgeEncoding || kind == EncodingClass::FaultingAccess) {
            simpleInstructions(pick(0, 8));
            if (kind == EncodingClass::EdgeEncoding)
                edgeEncoding();
            else
                faultingAccess();
        }
        // The three kinds named here have their code already, and SupervisorCall has its end as
        // well.
        while (kind != EncodingClass::EdgeEncoding && kind != EncodingClass::FaultingAccess &&
               kind != EncodingClass::SupervisorCall && code_.size() < kStreamHalfwords) {
            // One snippet in five comes from a random class, so the chosen kind also meets flags
            // and registers left by others. For Mixed the test stops at its first half and pick(0,
            // 4) is not drawn.
            const EncodingClass c = kind == EncodingClass::Mixed || pick(0, 4) == 0 ? randomClass() : kind;
            snippet(c);
        }
        if (kind != EncodingClass::SupervisorCall) {
            // The end is the address of the B . itself, a branch to its own address, so running on
            // past the end stays there.
            s.end = here();
            emit(0xE7FE);  // b .
        }
        // Copied last, when the placeholders have been patched.
        s.code = code_;
        return s;
    }

    // The stream with SVCs, its end, the handler behind it and the veneer
    // slot that reaches it (LDR r0, [PC, #0]; MOV PC, r0; the address word).
    void supervisorCalls(Stream& s) {
        // SystemRegister has to stay out of this list: CPSID i or a write to PRIMASK would mask
        // the SVCall that the stream is about to raise.
        constexpr EncodingClass fillers[] = {EncodingClass::ShiftRegister,     EncodingClass::AddSubtract,
                                             EncodingClass::CarryChain,        EncodingClass::LoadStoreImmediate,
                                             EncodingClass::LoadStoreStack,    EncodingClass::PushPop,
                                             EncodingClass::ConditionalBranch, EncodingClass::HighRegister};
        while (code_.size() < kStreamHalfwords) {
            if (chance(25)) {
                if (chance(50) && sp_ - 4 >= kStackLowest) {  // SP 4 mod 8 or back to 8
                    // From 0x20002000 this leaves SP at 0x20001FFC. Exception entry then has to
                    // add a padding word to align its frame to 8 and note that in bit 9 of the
                    // stacked xPSR, which the return uses to restore SP.
                    emit(0xB081);                             // SUB SP, #4
                    sp_ -= 4;
                }
                emit(std::uint16_t(0xDF00 | pick(0, 255)));  // SVC #imm8
            } else {
                snippet(anyOf(fillers));
            }
        }
        // Taken before the handler is written, so the handler lies behind the end and the main
        // code does not run into it.
        s.end = here();
        emit(0xE7FE);
        alignWithNop();
        const std::uint32_t handler = here();
        // Either a leaf that returns through LR or one that returns by popping PC. The filler in
        // between writes neither LR, SP nor memory, so the exception return value arrives intact
        // in both.
        if (chance(50)) {
            simpleInstructions(pick(0, 6));
            emit(0x4770);  // BX LR
        } else {
            // The same list is pushed and popped, so the registers in it leave the handler with
            // the values they came in with.
            const unsigned list = pick(0, 255);
            emit(std::uint16_t(0xB500 | list));  // PUSH {list, LR}
            simpleInstructions(pick(0, 6));
            emit(std::uint16_t(0xBD00 | list));  // POP {list, PC}
        }
        // An offset into the SRAM image, at four bytes per exception number. The veneer is eight
        // bytes long, so its address word takes up the slot of the next number, which cannot have
        // a veneer of its own here.
        const std::uint32_t slot = kVeneerBase + 4 * kSvcall - UnicornOracle::kSramBase;
        // The literal load at the slot reads PC as slot + 4, which is where the second word lies.
        // Overwriting r0 is harmless because exception entry has already stacked it. The low
        // halfword 0x4800 comes first in memory, given a little-endian host for the memcpy.
        const std::uint32_t words[2] = {0x46874800u, handler | 1u};  // LDR r0, [PC, #0]; MOV PC, r0
        std::memcpy(&s.sram[slot], words, sizeof words);
    }

private:
    // Random numbers.
    unsigned pick(unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng_); }
    // chance(25) holds for draws 0 to 24 out of 0 to 99. It uses up a draw even for 0 or 100
    // percent.
    bool chance(unsigned percent) { return pick(0, 99) < percent; }
    template <class T, std::size_t N>
    T anyOf(const T (&items)[N]) {
        return items[pick(0, N - 1)];
    }
    std::uint32_t value() { return chance(50) ? anyOf(kCorners) : static_cast<std::uint32_t>(rng_()); }
    unsigned low() { return pick(0, 7); }
    unsigned lowOtherThan(unsigned r) {
        // One draw from seven values that steps over r, so the others stay equally likely: with r
        // = 3, draws 0-2 stand and 3-6 become 4-7. Callers use it where setting one register must
        // not destroy the other.
        unsigned x = pick(0, 6);
        return x >= r ? x + 1 : x;
    }
    // One of the classes Mixed draws from.
    EncodingClass randomClass() { return static_cast<EncodingClass>(pick(0, unsigned(EncodingClass::Mixed) - 1)); }

    // Code.
    std::uint32_t here() const { return base_ + 2 * static_cast<std::uint32_t>(code_.size()); }
    std::uint32_t addressOf(std::size_t index) const { return base_ + 2 * static_cast<std::uint32_t>(index); }
    // The index returned is what the patch functions take, so a placeholder can be filled in
    // later. An index stays valid while code_ grows, where a pointer would not.
    std::size_t emit(std::uint16_t halfword) {
        code_.push_back(halfword);
        return code_.size() - 1;
    }
    void emit32(std::uint16_t first, std::uint16_t second) {
        emit(first);
        emit(second);
    }
    void alignWithNop() {
        // Flash addresses are even, so bit 1 alone tells whether a halfword is missing to the next
        // word.
        if (here() & 2) emit(0xBF00);
    }
    void patchCondBranch(std::size_t at, unsigned cond) {
        // A Thumb branch counts from its own address + 4. With no instruction in between, the
        // target is at + 2, the offset is -2 and the field becomes 0xFF. The 8-bit field reaches
        // from -256 to +254 bytes, and nothing here checks that.
        const std::int32_t offset = std::int32_t(here()) - std::int32_t(addressOf(at) + 4);
        code_[at] = std::uint16_t(0xD000 | cond << 8 | ((offset >> 1) & 0xFF));
    }
    void patchBranch(std::size_t at) {
        // Same reckoning as for the conditional form, with an 11-bit field that reaches from -2048
        // to +2046 bytes.
        const std::int32_t offset = std::int32_t(here()) - std::int32_t(addressOf(at) + 4);
        code_[at] = std::uint16_t(0xE000 | ((offset >> 1) & 0x7FF));
    }
    // BL from the halfword pair at `at` to here.
    void patchBranchLink(std::size_t at) {
        // The pair is four bytes long, so offset 0 is the instruction right behind it.
        const std::int32_t offset = std::int32_t(here()) - std::int32_t(addressOf(at) + 4);
        const std::uint32_t s = offset < 0 ? 1 : 0;
        const std::uint32_t i1 = (offset >> 23) & 1, i2 = (offset >> 22) & 1;
        // The encoding holds bits 23 and 22 inverted and combined with the sign. For a short
        // forward branch s, i1 and i2 are 0 and j1 and j2 are 1: an offset of 2 gives 0xF000,
        // 0xF801.
        const std::uint32_t j1 = (~i1 ^ s) & 1, j2 = (~i2 ^ s) & 1;
        code_[at] = std::uint16_t(0xF000 | s << 10 | ((offset >> 12) & 0x3FF));
        code_[at + 1] = std::uint16_t(0xD000 | j1 << 13 | j2 << 11 | ((offset >> 1) & 0x7FF));
    }
    // ADR rd to the next word-aligned address from here on, which the
    // caller then reaches (its halfwords up to there are skipped).
    std::size_t adrPlaceholder(unsigned rd) { return emit(std::uint16_t(0xA000 | rd << 8)); }
    void patchAdr(std::size_t at) {
        // ADR counts in words from its address + 4 rounded down to a word. An ADR at offset 2 sees
        // 4, so a target at 8 gives the field 1. The value is ORed in, which relies on the
        // placeholder's low byte being 0 and on here() being word-aligned.
        const std::uint32_t pcValue = (addressOf(at) + 4) & ~3u;
        code_[at] |= std::uint16_t((here() - pcValue) / 4);
    }

    // A register set to a value: short forms where one exists, else a literal.
    void materialize(unsigned rd, std::uint32_t v) {
        // The short forms set N and Z, and the shifted one sets C as well, while the literal load
        // leaves the flags alone. A caller that needs flags from an earlier instruction has to
        // allow for this.
        if (v < 256) {
            emit(std::uint16_t(0x2000 | rd << 8 | v));
        } else if (~v < 256) {
            // 0xFFFFFF80, for example, is MOVS #0x7F followed by MVNS.
            emit(std::uint16_t(0x2000 | rd << 8 | (~v & 0xFF)));
            emit(alu(kMvn, rd, rd));
        } else if (const unsigned shift = std::countr_zero(v); (v >> shift) < 256 && chance(70)) {
            // 0x80000000 has 31 trailing zeros and becomes MOVS #1, LSLS #31. The shift is at
            // least 1 here, since an odd value of 256 or more does not fit the byte. In the
            // remaining 30 percent the value is loaded as a literal.
            emit(std::uint16_t(0x2000 | rd << 8 | (v >> shift)));
            emit(std::uint16_t(0x0000 | shift << 6 | rd << 3 | rd));  // LSLS rd, rd, #shift
        } else {
            literal(rd, v);
        }
    }
    // LDR rd, [PC, #k*4] from a pool right behind a B over it.
    void literal(unsigned rd, std::uint32_t v) {
        // Both halfwords are placeholders: the load needs the place of its word, and the branch
        // needs the end of the pool.
        const std::size_t load = emit(0);
        const std::size_t skip = emit(0);
        alignWithNop();
        // The value lands in one of three words and the other two are noise, so a load with a
        // wrong offset is likely to show.
        const unsigned slot = pick(0, 2);
        const std::uint32_t pcValue = (addressOf(load) + 4) & ~3u;
        for (unsigned k = 0; k <= 2; ++k) {
            const std::uint32_t word = k == slot ? v : static_cast<std::uint32_t>(rng_());
            emit32(std::uint16_t(word), std::uint16_t(word >> 16));
            // here() - 4 is the word just written. With the load at offset 0 and slot 1, the word
            // is at 8, the base is 4 and the field is 1. The pool then ends at 16, and the branch
            // at offset 2 becomes 0xE005.
            if (k == slot) code_[load] = std::uint16_t(0x4800 | rd << 8 | (here() - 4 - pcValue) / 4);
        }
        patchBranch(skip);
    }

    // Data processing without memory, branches or SP: filler for skipped
    // blocks and subroutine bodies.
    void simpleInstruction() {
        // The fields are drawn up front in a fixed order, and a case takes the ones it needs.
        // shift stops at 2 because 3 in that place would encode the add/subtract group.
        const unsigned rd = low(), rm = low(), shift = pick(0, 2), op = pick(0, 3), field = pick(0, 255);
        switch (pick(0, 6)) {
        case 0: emit(std::uint16_t(shift << 11 | (field & 31) << 6 | rm << 3 | rd)); break;      // shift #imm
        case 1: emit(std::uint16_t(0x1800 | op << 9 | (field & 7) << 6 | rm << 3 | rd)); break;  // add/sub 3
        case 2: emit(std::uint16_t(0x2000 | op << 11 | rd << 8 | field)); break;                 // mov/cmp/add/sub #8
        case 3: emit(alu(static_cast<Alu>(pick(0, 15)), rd, rm)); break;
        case 4: emit(std::uint16_t(0xB200 | pick(0, 3) << 6 | rm << 3 | rd)); break;           // extend
        case 5: emit(std::uint16_t(0xBA00 | among({0u, 1u, 3u}) << 6 | rm << 3 | rd)); break;  // reverse
        default: {                                                                             // MOV between r0-r12
            // Drawn in a statement of its own, since two draws within the expression below would
            // have no fixed order.
            const unsigned d = pick(0, 12);
            emit(std::uint16_t(0x4600 | (d >> 3) << 7 | pick(0, 12) << 3 | (d & 7)));
            break;
        }
        }
    }
    void simpleInstructions(unsigned n) {
        for (unsigned i = 0; i < n; ++i) simpleInstruction();
    }
    template <class T>
    T among(std::initializer_list<T> items) {
        // A value listed twice comes up twice as often. The list must not be empty, and draws
        // inside the braces are made before this one.
        return items.begin()[pick(0, items.size() - 1)];
    }

    // A base register holding an aligned SRAM address at or above SP.
    void stackBase(unsigned rb) { emit(std::uint16_t(0xA800 | rb << 8 | pick(0, 255))); }  // ADD rb, SP, #imm*4

    void snippet(EncodingClass c) {
        switch (c) {
        case EncodingClass::ShiftImmediate: shiftImmediate(); break;
        case EncodingClass::ShiftRegister: shiftRegister(); break;
        case EncodingClass::AddSubtract: addSubtract(); break;
        case EncodingClass::CarryChain: carryChain(); break;
        case EncodingClass::CompareCorners: compareCorners(); break;
        case EncodingClass::Logical: logical(); break;
        case EncodingClass::Multiply: multiply(); break;
        case EncodingClass::Extend: extend(); break;
        case EncodingClass::Reverse: reverse(); break;
        case EncodingClass::HighRegister: highRegister(); break;
        case EncodingClass::BranchExchange: branchExchange(); break;
        case EncodingClass::LiteralAndAddress: literalAndAddress(); break;
        case EncodingClass::LoadStoreRegister: loadStoreRegister(); break;
        case EncodingClass::LoadStoreImmediate: loadStoreImmediate(); break;
        case EncodingClass::LoadStoreStack: loadStoreStack(); break;
        case EncodingClass::LoadStoreMultiple: loadStoreMultiple(); break;
        case EncodingClass::PushPop: pushPop(); break;
        case EncodingClass::ConditionalBranch: conditionalBranch(); break;
        case EncodingClass::BranchLink: branchLink(); break;
        case EncodingClass::SystemRegister: systemRegister(); break;
        case EncodingClass::HintBarrier: hintBarrier(); break;
        // One level deep at most, because randomClass() yields classes below Mixed.
        case EncodingClass::Mixed: snippet(randomClass()); break;
        // This adds no code, so a loop waiting for code_ to grow must not keep asking for it.
        case EncodingClass::SupervisorCall: break;  // a whole stream of its own
        case EncodingClass::EdgeEncoding: edgeEncoding(); break;
        case EncodingClass::FaultingAccess: faultingAccess(); break;
        }
    }

    void shiftImmediate() {
        const unsigned rd = low(), rm = low();
        if (chance(60)) materialize(rm, value());
        const unsigned op = pick(0, 2);                          // LSL, LSR, ASR
        const unsigned imm = among({0u, 1u, 31u, pick(0, 31)});  // LSR/ASR #0 shift by 32
        emit(std::uint16_t(op << 11 | imm << 6 | rm << 3 | rd));
    }

    void shiftRegister() {
        // The registers have to differ, or loading the amount would wipe out the operand.
        const unsigned rdn = low(), rm = lowOtherThan(rdn);
        if (chance(70)) materialize(rdn, value());
        materialize(rm, chance(80) ? anyOf(kShiftAmounts) : static_cast<std::uint32_t>(rng_()));
        const Alu op = among({kLsl, kLsr, kAsr, kRor});
        emit(alu(op, rdn, rm));
        if (chance(30)) {
            const Alu again = among({kLsl, kLsr, kAsr, kRor});
            // The first shift wrote rdn, which is not rm, so the amount is still in place for a
            // second operand.
            emit(alu(again, lowOtherThan(rm), rm));
        }
        if (chance(10)) emit(alu(op, rdn, rdn));  // shifted by its own bottom byte
    }

    void addSubtract() {
        const unsigned rd = low(), rn = low(), rm = low();
        if (chance(50)) materialize(rn, value());
        if (chance(30)) materialize(rm, value());
        const unsigned sub = pick(0, 1), imm = among({0u, 1u, 255u, pick(0, 255)});
        switch (pick(0, 5)) {
        case 0: emit(std::uint16_t(0x1800 | sub << 9 | rm << 6 | rn << 3 | rd)); break;         // ADDS/SUBS reg
        // The field has three bits, so 255 becomes 7 here, while 0 and 1 stay as they are.
        case 1: emit(std::uint16_t(0x1C00 | sub << 9 | (imm & 7) << 6 | rn << 3 | rd)); break;  // #imm3
        case 2: emit(std::uint16_t(0x3000 | sub << 11 | rn << 8 | imm)); break;
        case 3: emit(std::uint16_t(0x2000 | rd << 8 | pick(0, 255))); break;  // MOVS #imm8
        case 4: emit(std::uint16_t(0x2800 | rn << 8 | among({0u, 1u, 0x7Fu, 0x80u, 255u, pick(0, 255)}))); break;
        default: emit(std::uint16_t(0x1800 | pick(0, 1) << 9 | rn << 6 | rn << 3 | rd)); break;  // same operand
        }
    }

    void carryChain() {
        const unsigned a = low(), b = lowOtherThan(a);
        materialize(a, chance(60) ? anyOf(kFlagCorners) : value());
        materialize(b, chance(60) ? anyOf(kFlagCorners) : value());
        const bool add = chance(50);
        switch (pick(0, 2)) {  // the carry going in
        // ADDS leaves the carry out of the sum. SUBS leaves C set when there was no borrow, that
        // is when a >= b unsigned.
        case 0: emit(std::uint16_t(0x1800 | (add ? 0 : 1) << 9 | b << 6 | a << 3 | low())); break;
        case 1: emit(alu(kCmp, a, b)); break;
        default: emit(alu(kCmn, a, b)); break;
        }
        const unsigned links = pick(2, 6);
        for (unsigned i = 0; i < links; ++i) {
            const unsigned rdn = low();
            if (chance(40)) materialize(rdn, anyOf(kFlagCorners));  // C survives unless an LSLS builds it
            // Four links in five keep the chain's direction. When add is false, chance(80) holding
            // makes the comparison false and picks SBC, so the share is the same both ways.
            const Alu op = add == chance(80) ? kAdc : kSbc;
            const unsigned rm = chance(20) ? rdn : low();
            emit(alu(op, rdn, rm));
        }
    }

    void compareCorners() {
        const unsigned rn = low(), rm = lowOtherThan(rn);
        const std::uint32_t x = chance(70) ? anyOf(kFlagCorners) : value();
        // A quarter of the pairs are equal on purpose, as random values would rarely give the Z
        // and C that CMP sets on equality.
        const std::uint32_t y = chance(25) ? x : chance(70) ? anyOf(kFlagCorners) : value();
        materialize(rn, x);
        materialize(rm, y);
        switch (pick(0, 5)) {
        case 0: emit(alu(kCmp, rn, rm)); break;
        case 1: emit(alu(kCmn, rn, rm)); break;
        case 2: emit(alu(kTst, rn, rm)); break;
        case 3: emit(alu(among({kCmp, kCmn}), rn, rn)); break;
        case 4: emit(std::uint16_t(0x2800 | rn << 8 | (y & 0xFF))); break;  // CMP #imm8
        default: {                                                          // CMP (T2) with a high register
            const unsigned hi = pick(8, 12);
            // The high form of CMP needs a register from r8 up on at least one side, so the value
            // of rm is copied there first.
            emit(std::uint16_t(0x4600 | 1u << 7 | rm << 3 | (hi & 7)));  // MOV hi, rm
            // Two layouts: the high register as second operand in bits 6-3, or as first operand
            // with its top bit in bit 7.
            emit(std::uint16_t(0x4500 | (chance(50) ? (hi << 3 | rn) : (1u << 7 | rn << 3 | (hi & 7)))));
            break;
        }
        }
    }

    void logical() {
        const unsigned rdn = low(), rm = low();
        if (chance(60)) materialize(rdn, value());
        if (chance(40)) materialize(rm, value());
        // MVN and RSB read rm alone and just write rdn. TST writes no register, only flags.
        emit(alu(among({kAnd, kEor, kOrr, kBic, kMvn, kRsb, kTst}), rdn, rm));
    }

    void multiply() {
        const unsigned rdm = low(), rn = low();
        constexpr std::uint32_t factors[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x10000, 0xFFFF, 0x7FFFFFFF, 3};
        if (chance(70)) materialize(rdm, chance(50) ? anyOf(factors) : value());
        // With both names on one register a second load would replace the first factor. 0x10000
        // times itself shows the cut to 32 bits: the result is 0 and Z is set.
        if (chance(70) && rn != rdm) materialize(rn, chance(50) ? anyOf(factors) : value());
        emit(alu(kMul, rdm, rn));
    }

    void extend() {
        const unsigned rd = low(), rm = low();
        // 0x12348080 gives 0xFFFFFF80 by SXTB but 0xFFFF8080 by SXTH, and UXTB and UXTH drop its
        // upper half.
        constexpr std::uint32_t sources[] = {0x80, 0x7F, 0xFF, 0xFF80, 0x8000, 0x7FFF, 0xFFFF, 0x12348080, 0xFFFF7F7F};
        if (chance(70)) materialize(rm, chance(60) ? anyOf(sources) : value());
        emit(std::uint16_t(0xB200 | pick(0, 3) << 6 | rm << 3 | rd));
    }

    void reverse() {
        const unsigned rd = low(), rm = low();
        constexpr std::uint32_t sources[] = {0x80, 0x8000, 0x7F80, 0x0080FF00, 0x12345678, 0x800000FF, 0x00007F80};
        if (chance(70)) materialize(rm, chance(50) ? anyOf(sources) : value());
        // Value 2 is left out because it is not one of the three reversals. REVSH turns 0x7F80
        // into 0xFFFF807F: the sign comes from what was the low byte.
        emit(std::uint16_t(0xBA00 | among({0u, 1u, 3u}) << 6 | rm << 3 | rd));  // REV REV16 REVSH
    }

    // MOV/ADD/CMP (T2 forms) over r0-r12, LR, and SP or PC where defined.
    void highRegister() {
        auto mov = [&](unsigned d, unsigned m) { emit(std::uint16_t(0x4600 | (d >> 3) << 7 | m << 3 | (d & 7))); };
        auto add = [&](unsigned dn, unsigned m) { emit(std::uint16_t(0x4400 | (dn >> 3) << 7 | m << 3 | (dn & 7))); };
        // Leans towards r8-r12 and LR. SP and PC are not in the choice and have cases of their
        // own, since writing them moves the stack or the run.
        const unsigned d = among({pick(0, 12), pick(8, 12), 14u});
        switch (pick(0, 6)) {
        case 0: mov(d, pick(0, 15)); break;  // from PC too: this instruction's address + 4
        case 1: add(d, pick(0, 14)); break;  // plus SP too
        case 2: add(d, 15); break;           // plus PC
        case 3: {
            // One side is r8 or higher and stays so after the swap, as this form of CMP requires.
            unsigned n = pick(0, 14), m = pick(8, 14);
            if (chance(50)) std::swap(n, m);
            emit(std::uint16_t(0x4500 | (n >> 3) << 7 | m << 3 | (n & 7)));
            break;
        }
        case 4: {  // SP through a high register and back
            const unsigned hi = pick(8, 12);
            // SP gets back the value it had, so sp_ needs no change. The ADD in between writes a
            // low register and cannot disturb the copy.
            mov(hi, 13);
            if (chance(50)) add(low(), 13);  // ADD Rdm, SP, Rdm
            mov(13, hi);
            break;
        }
        case 5: {  // ADD SP, Rm by a small multiple of 4 that keeps SP in range
            const unsigned rm = low();
            const unsigned words = pick(0, 16);
            // Checked before the register is loaded, so a refused case adds no code at all.
            if (sp_ + 4 * words > kStackHighest) break;
            materialize(rm, 4 * words);
            add(13, rm);
            sp_ += 4 * words;
            break;
        }
        default: {  // ADD PC, Rm: forward over skipped halfwords
            const unsigned rm = low();
            const unsigned skip = pick(0, 6);
            // With skip = 2 the register holds 4. The ADD at A reads PC as A + 4 and goes to A +
            // 8, past the three UDFs at A + 2, A + 4 and A + 6, hence the loop's i <= skip.
            materialize(rm, 2 * skip);
            add(15, rm);  // to its own address + 4 + rm
            for (unsigned i = 0; i <= skip; ++i) emit(0xDE00 | std::uint16_t(pick(0, 255)));  // UDF if reached
            break;
        }
        }
    }

    // An indirect branch forward to a word-aligned target whose address an
    // ADR made; bit 0 set for BX, BLX and POP {PC}.
    void branchExchange() {
        const unsigned rm = low();
        const std::size_t adr = adrPlaceholder(rm);
        const unsigned kind = pick(0, 4);
        // BX, BLX and POP {PC} take the Thumb state from bit 0 and would lead to a fault with it
        // clear. MOV PC ignores the bit, so for kind 3 both values are tried.
        if (kind != 3 || chance(50)) emit(std::uint16_t(0x1C00 | 1u << 6 | rm << 3 | rm));  // ADDS rm, rm, #1
        switch (kind) {
        case 0: emit(std::uint16_t(0x4700 | rm << 3)); break;  // BX
        case 1: emit(std::uint16_t(0x4780 | rm << 3)); break;  // BLX
        case 2:                                                // PUSH {rm}; POP {PC}
            if (sp_ - 4 < kStackLowest) return;                // leaves a plain ADR
            // The word pushed is popped again at once, so sp_ stays as it is.
            emit(std::uint16_t(0xB400 | 1u << rm));
            emit(0xBD00);
            break;
        case 3: emit(std::uint16_t(0x4687 | rm << 3)); break;  // MOV PC, rm
        default: emit(std::uint16_t(0x4780 | rm << 3)); break;
        }
        const unsigned skipped = pick(0, 3);
        for (unsigned i = 0; i < skipped; ++i) emit(0xDE00 | std::uint16_t(pick(0, 255)));
        // ADR can name word-aligned addresses only, so the alignment has to come before the patch.
        alignWithNop();
        patchAdr(adr);
    }

    void literalAndAddress() {
        const unsigned rd = low();
        switch (pick(0, 3)) {
        case 0: literal(rd, value()); break;
        case 1: emit(std::uint16_t(0xA000 | rd << 8 | pick(0, 255))); break;  // ADR (the address only)
        case 2: stackBase(rd); break;
        default: {  // loads from the code itself through an ADR base
            const unsigned rt = low();
            // The base is word-aligned, which keeps the LDR and LDRH offsets below aligned too.
            // The accesses are loads, so the code is not changed.
            emit(std::uint16_t(0xA000 | rd << 8 | pick(0, 16)));
            switch (pick(0, 2)) {
            case 0: emit(std::uint16_t(0x6800 | pick(0, 8) << 6 | rd << 3 | rt)); break;    // LDR
            case 1: emit(std::uint16_t(0x8800 | pick(0, 16) << 6 | rd << 3 | rt)); break;   // LDRH
            default: emit(std::uint16_t(0x7800 | pick(0, 31) << 6 | rd << 3 | rt)); break;  // LDRB
            }
            break;
        }
        }
    }

    void loadStoreRegister() {
        const auto op = static_cast<RegisterOffset>(pick(0, 7));
        const unsigned size = op == kStr || op == kLdr ? 4 : op == kStrb || op == kLdrb || op == kLdrsb ? 1 : 2;
        const unsigned rn = low(), rm = lowOtherThan(rn);
        // One time in five the data register is also the base or the index, so a load replaces its
        // own address register and a store writes it out.
        const unsigned rt = chance(20) ? (chance(50) ? rn : rm) : low();
        stackBase(rn);
        // A multiple of the access size, so the address stays aligned: at most 252 for words, 254
        // for halfwords and 255 for bytes.
        const std::uint32_t offset = size * pick(0, 255 / size);
        if (chance(30)) {
            materialize(rm, offset);
            // The base is at or above SP, so a negative offset reaches at most 255 bytes below it.
            emit(alu(kRsb, rm, rm));  // a negative offset
        } else {
            materialize(rm, offset);
        }
        emit(std::uint16_t(0x5000 | op << 9 | rm << 6 | rn << 3 | rt));
    }

    void loadStoreImmediate() {
        const unsigned rn = low();
        const unsigned rt = chance(20) ? rn : low();
        stackBase(rn);
        constexpr std::uint16_t forms[] = {0x6000, 0x6800, 0x7000,
                                           0x7800, 0x8000, 0x8800};  // STR LDR STRB LDRB STRH LDRH
        const std::uint16_t form = anyOf(forms);
        emit(std::uint16_t(form | pick(0, 31) << 6 | rn << 3 | rt));
        // Bit 11 marks the loads among these forms. After a load into the base the register no
        // longer holds a stack address, and a second access through it could go anywhere.
        const bool baseKept = rt != rn || (form & 0x0800) == 0;  // not a load into the base
        if (baseKept && chance(40)) {
            const std::uint16_t next = anyOf(forms);
            const unsigned imm = pick(0, 31);
            emit(std::uint16_t(next | imm << 6 | rn << 3 | lowOtherThan(rn)));
        }
    }

    void loadStoreStack() {
        const unsigned rt = low(), offset = pick(0, 255);
        switch (pick(0, 3)) {
        case 0: emit(std::uint16_t(0x9000 | rt << 8 | offset)); break;  // STR rt, [SP, #imm]
        case 1: emit(std::uint16_t(0x9800 | rt << 8 | offset)); break;  // LDR rt, [SP, #imm]
        case 2: {                                                       // ADD SP, #imm
            const unsigned words = pick(0, 127);
            // Out of range adds nothing. sp_ changes only along with an emitted instruction,
            // otherwise the later checks would work from a wrong SP.
            if (sp_ + 4 * words > kStackHighest) break;
            emit(std::uint16_t(0xB000 | words));
            sp_ += 4 * words;
            break;
        }
        default: {  // SUB SP, #imm
            const unsigned words = pick(0, 127);
            if (sp_ - 4 * words < kStackLowest) break;
            emit(std::uint16_t(0xB080 | words));
            sp_ -= 4 * words;
            break;
        }
        }
    }

    void loadStoreMultiple() {
        const unsigned rn = low();
        stackBase(rn);
        // Starts at 1, as an LDM or STM with an empty list is not defined.
        unsigned list = pick(1, 255);
        if (chance(40)) {
            emit(std::uint16_t(0xC800 | rn << 8 | list));  // LDM: the base in the list is loaded, not written back
        } else {
            // STM: a base in the list must be its lowest register.
            if (list & (1u << rn)) list &= ~((1u << rn) - 1);
            // With rn = 3 and list 0x0F the mask leaves 0x08, so the base is the first register
            // stored and its original value is written.
            emit(std::uint16_t(0xC000 | rn << 8 | list));
        }
        if (chance(30)) {  // LDM with the base in the list, from a fresh base
            // The first transfer may have moved the base or loaded data into it, so it has to be
            // set again.
            stackBase(rn);
            emit(std::uint16_t(0xC800 | rn << 8 | (1u << rn | pick(0, 255))));
        }
    }

    void pushPop() {
        const unsigned list = pick(0, 255);
        const unsigned count = std::popcount(list);
        switch (pick(0, 2)) {
        case 0: {
            const bool lr = chance(50);
            // LR counts as one more word, both for the empty-list test and for the room left.
            if (count + lr == 0 || sp_ - 4 * (count + lr) < kStackLowest) break;
            emit(std::uint16_t(0xB400 | lr << 8 | list));
            sp_ -= 4 * (count + lr);
            break;
        }
        case 1:
            if (count == 0 || sp_ + 4 * count > kStackHighest) break;
            emit(std::uint16_t(0xBC00 | list));
            sp_ += 4 * count;
            break;
        default: {  // a subroutine: BL f; B over; f: PUSH {.., LR}; ...; POP {.., PC}
            if (sp_ - 4 * (count + 1) < kStackLowest) break;
            // With the BL at A, the branch over is at A + 4 and the subroutine at A + 6. The
            // return lands on A + 4 and jumps past the body, so the body runs once.
            const std::size_t call = code_.size();
            emit32(0, 0);
            const std::size_t over = emit(0);
            patchBranchLink(call);
            emit(std::uint16_t(0xB500 | list));
            simpleInstructions(pick(0, 4));
            unsigned popList = 0;  // as many registers as were pushed, any of them
            while (unsigned(std::popcount(popList)) < count) popList |= 1u << pick(0, 7);
            emit(std::uint16_t(0xBD00 | popList));
            patchBranch(over);
            break;
        }
        }
    }

    void conditionalBranch() {
        if (chance(70)) compareCorners();
        // Conditions 14 and 15 in this encoding are UDF and SVC, not branches.
        const unsigned cond = pick(0, 13);
        const std::size_t branch = emit(0);
        // The block may or may not run, so it must not move SP: sp_ could match only one of the
        // two paths. That is why filler is used here and not snippet().
        simpleInstructions(pick(0, 8));
        patchCondBranch(branch, cond);
    }

    void branchLink() {
        // Both forms jump over the filler. BL also sets LR to the address behind itself with bit 0
        // set, which later code can read.
        const std::size_t at = code_.size();
        if (chance(50)) {
            emit(0);
            simpleInstructions(pick(0, 8));
            patchBranch(at);
        } else {
            emit32(0, 0);
            simpleInstructions(pick(0, 8));
            patchBranchLink(at);
        }
    }

    void systemRegister() {
        auto mrs = [&](unsigned rd, SysReg r) { emit32(0xF3EF, std::uint16_t(0x8000 | rd << 8 | r)); };
        auto msr = [&](SysReg r, unsigned rn) { emit32(std::uint16_t(0xF380 | rn), std::uint16_t(0x8800 | r)); };
        const unsigned rd = low(), rn = low();
        switch (pick(0, 7)) {
        case 0:
            mrs(rd, among({kApsr, kIapsr, kEapsr, kXpsr, kIpsr, kEpsr, kIepsr, kMsp, kPsp, kPrimask, kControl}));
            break;
        case 1:
            materialize(rn, value());
            // Writes the flags alone; the exception number and the T bit cannot be changed by MSR.
            msr(among({kApsr, kIapsr, kEapsr, kXpsr}), rn);
            break;
        case 2:
            materialize(rn, value());
            msr(kPrimask, rn);
            break;
        case 3:
            materialize(rn, value());
            // Any value will do, because the process stack is not in use here and the case that
            // selects it loads PSP first.
            msr(kPsp, rn);
            break;
        case 4:
            // MSP is written back with its own value, as another one would part the real SP from
            // sp_.
            mrs(rn, kMsp);
            msr(kMsp, rn);
            break;
        case 5: emit(among({std::uint16_t(0xB662), std::uint16_t(0xB672)})); break;  // CPSIE i, CPSID i
        case 6:
            materialize(rn, value() & ~2u);
            msr(kControl, rn);
            break;  // SPSEL stays clear
        default: {  // run on the process stack holding MSP's value, then back
            // PSP has to hold MSP's value before the switch, so SP reads the same on both stacks
            // and sp_ stays true.
            mrs(rn, kMsp);
            msr(kPsp, rn);
            materialize(rd, 2);
            msr(kControl, rd);
            // The ISB makes sure the instructions after it use the newly selected stack.
            emit32(0xF3BF, 0x8F6F);  // ISB
            mrs(lowOtherThan(rd), kControl);
            if (sp_ - 8 >= kStackLowest && chance(50)) {
                // Pushed and popped with the same list, so the registers and PSP come back as they
                // were. MSP is not touched and still matches sp_ after the switch back.
                emit(std::uint16_t(0xB400 | 1u << rd | 1u << rn));  // PUSH moves PSP
                emit(std::uint16_t(0xBC00 | 1u << rd | 1u << rn));
            }
            materialize(rd, 0);
            msr(kControl, rd);
            break;
        }
        }
    }

    void hintBarrier() {
        // WFE and WFI are not among the choices, since they can put the core to sleep waiting for
        // an event.
        switch (pick(0, 5)) {
        case 0: emit(0xBF00); break;             // NOP
        case 1: emit(0xBF10); break;             // YIELD
        case 2: emit(0xBF40); break;             // SEV
        case 3: emit32(0xF3BF, 0x8F5F); break;   // DMB SY
        case 4: emit32(0xF3BF, 0x8F4F); break;   // DSB SY
        default: emit32(0xF3BF, 0x8F6F); break;  // ISB SY
        }
    }

    // Leaves out what would branch away (BX, BLX, POP {PC}, writes of PC,
    // BL) or write SP outside SRAM (MOV/ADD SP) or enter an exception (SVC).
    void edgeEncoding() {
        // An encoding that has to be left out is dropped and the loop starts over with fresh
        // draws, including the choice of group.
        for (;;) {
            const std::uint16_t first = static_cast<std::uint16_t>(rng_());
            const std::uint16_t second = static_cast<std::uint16_t>(rng_());
            switch (pick(0, 3)) {
            case 0: {  // miscellaneous 16-bit
                const std::uint16_t h = std::uint16_t(0xB000 | (first & 0x0FFF));
                if ((h & 0xFF00) == 0xBD00) continue;  // POP {.., PC}
                // This may be a PUSH, POP or SP adjustment that sp_ does not follow, which is fine
                // as long as it is the last instruction before the end.
                emit(h);
                return;
            }
            case 1: {  // high registers and UDF
                if (chance(20)) {
                    emit(std::uint16_t(0xDE00 | (first & 0xFF)));
                    return;
                }
                const unsigned op = pick(0, 2);  // ADD, CMP, MOV
                const std::uint16_t h = std::uint16_t(0x4400 | op << 8 | (first & 0xFF));
                // Bit 7 of the halfword is the top bit of the destination number. CMP writes no
                // register, so the test below lets it keep SP and PC.
                const unsigned d = (h >> 4 & 8) | (h & 7);
                if (op != 1 && (d == 15 || d == 13)) continue;
                emit(h);
                return;
            }
            default: {  // 32-bit
                // 0xE800 to 0xFFFF, the full range of first halfwords that start a 32-bit
                // instruction.
                const std::uint16_t h = std::uint16_t(0xE800 + first % 0x1800);
                if ((h & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000) continue;  // BL
                emit32(h, second);
                return;
            }
            }
        }
    }

    void faultingAccess() {
        constexpr std::uint16_t wordAndHalf[] = {0x6000, 0x6800, 0x8000, 0x8800};  // STR LDR STRH LDRH #imm
        constexpr std::uint16_t anySize[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
        const unsigned rb = low(), rt = low();
        switch (pick(0, 3)) {
        case 0: {  // unaligned
            stackBase(rb);
            const std::uint16_t form = anyOf(wordAndHalf);
            // Word forms lie below 0x8000 and are off by 1 to 3 bytes; for a halfword only an odd
            // address is unaligned. The scaled offset added below cannot make the address aligned
            // again.
            const unsigned off = form < 0x8000 ? pick(1, 3) : 1;
            emit(std::uint16_t(0x3000 | rb << 8 | off));  // ADDS rb, #off
            if (chance(25)) {
                const unsigned load = chance(50), list = pick(1, 255);
                emit(std::uint16_t((load ? 0xC800 : 0xC000) | rb << 8 | list));  // LDM/STM
            } else
                emit(std::uint16_t(form | pick(0, 31) << 6 | rb << 3 | rt));
            break;
        }
        case 1: {  // where nothing is mapped: below flash, between flash and SRAM, peripherals, system space
            const std::uint32_t region = anyOf(kUnmapped);
            // Kept word-aligned, so the access fails for its address and not for its alignment.
            materialize(rb, region + 4 * pick(0, 63));
            emit(std::uint16_t(anyOf(anySize) | rb << 3 | rt));
            break;
        }
        case 2:  // just past the end of SRAM
            materialize(rb, UnicornOracle::kSramBase + UnicornOracle::kSramSize - 4);
            // The base is the last word of SRAM and the offset field 1 means 4 bytes, so the
            // access begins exactly at the first address behind it.
            emit(std::uint16_t(anyOf({std::uint16_t(0x6800), std::uint16_t(0x6000)}) | 1u << 6 | rb << 3 | rt));
            break;
        default:                                                   // a store to flash
            // The address is word-aligned in flash and the store has offset 0, so alignment is not
            // a second reason to fault.
            emit(std::uint16_t(0xA000 | rb << 8 | pick(0, 255)));  // ADR rb
            emit(std::uint16_t(anyOf({std::uint16_t(0x6000), std::uint16_t(0x7000), std::uint16_t(0x8000)}) | rb << 3 |
                               rt));
            break;
        }
    }
    static constexpr std::uint32_t kUnmapped[] = {0x00000000, 0x08000000, 0x10000000, 0x18000000,
                                                  0x30000000, 0x40000000, 0x60000000, 0xE0000000};

    std::mt19937_64 rng_;
    // Halfword i of code_ lies at base_ + 2 * i.
    std::uint32_t base_ = UnicornOracle::kFlashBase;
    std::vector<std::uint16_t> code_;
    // What SP will be when the run reaches the next halfword. Code that moves SP for good updates
    // it, and balanced sequences leave it alone.
    std::uint32_t sp_ = kStackTop;
};

}  // namespace

// There is no default label, so compilers that check enum switches can point out a missing class.
// A value outside the enumeration gives "?".
const char* toString(EncodingClass c) {
    switch (c) {
    case EncodingClass::ShiftImmediate: return "ShiftImmediate";
    case EncodingClass::ShiftRegister: return "ShiftRegister";
    case EncodingClass::AddSubtract: return "AddSubtract";
    case EncodingClass::CarryChain: return "CarryChain";
    case EncodingClass::CompareCorners: return "CompareCorners";
    case EncodingClass::Logical: return "Logical";
    case EncodingClass::Multiply: return "Multiply";
    case EncodingClass::Extend: return "Extend";
    case EncodingClass::Reverse: return "Reverse";
    case EncodingClass::HighRegister: return "HighRegister";
    case EncodingClass::BranchExchange: return "BranchExchange";
    case EncodingClass::LiteralAndAddress: return "LiteralAndAddress";
    case EncodingClass::LoadStoreRegister: return "LoadStoreRegister";
    case EncodingClass::LoadStoreImmediate: return "LoadStoreImmediate";
    case EncodingClass::LoadStoreStack: return "LoadStoreStack";
    case EncodingClass::LoadStoreMultiple: return "LoadStoreMultiple";
    case EncodingClass::PushPop: return "PushPop";
    case EncodingClass::ConditionalBranch: return "ConditionalBranch";
    case EncodingClass::BranchLink: return "BranchLink";
    case EncodingClass::SystemRegister: return "SystemRegister";
    case EncodingClass::HintBarrier: return "HintBarrier";
    case EncodingClass::Mixed: return "Mixed";
    case EncodingClass::SupervisorCall: return "SupervisorCall";
    case EncodingClass::EdgeEncoding: return "EdgeEncoding";
    case EncodingClass::FaultingAccess: return "FaultingAccess";
    }
    return "?";
}

const std::vector<EncodingClass>& allEncodingClasses() {
    static const std::vector<EncodingClass> all = [] {
        std::vector<EncodingClass> v;
        // Relies on FaultingAccess being the last enumerator and on the values having no gaps. A
        // class added behind it would not be listed.
        for (unsigned c = 0; c <= unsigned(EncodingClass::FaultingAccess); ++c)
            v.push_back(static_cast<EncodingClass>(c));
        return v;
    }();
    return all;
}

// A fresh Generator for each call keeps streams independent of the ones made before.
Stream generateStream(EncodingClass kind, std::uint64_t seed) { return Generator(seed).build(kind); }

}  // namespace tavrel::lockstep
