// Results and flags of instruction classes at their edges. (The lockstep
// test compares every class with an independent core; these pin the
// architecture's rules where a shared misreading would hide.)
#include "core/cpu/cpu_fixture.h"

namespace tavrel::cpu::test {
namespace {

// A short program, the register to look at when it idles, and the flags it must leave. The flags
// string needs four characters, in the order N, Z, C, V.
struct Case {
    const char* name;
    const char* source;  // runs to `b .`
    unsigned reg;
    std::uint32_t value;
    const char* flags;  // "NZCV" letters set, lower case clear, '.' unchecked
};

// Shifts by register use the bottom byte of the count, so 0x101 shifts by 1, and counts of 32 and
// above have results of their own: lsls of 3 by 32 leaves 0 with bit 0 in C, by 33 it leaves 0
// with C clear. After a subtraction C means no borrow: 0 - 1 clears it, so the sbcs that follows
// gives 5 - 2 - 1 = 2. Rows that expect C kept set it first with `cmp r0, #0`. Expected addresses
// count from code at kFlash + 0x100, so `mov r0, pc` there reads kFlash + 0x104.
const Case kCases[] = {
    {"lsls by register 0 keeps C", "movs r0, #0\n cmp r0, #0\n ldr r1, =0x80000001\n movs r2, #0\n lsls r1, r2\n b .",
     1, 0x80000001u, "NzC."},
    {"lsls by 31", "ldr r1, =3\n movs r2, #31\n lsls r1, r2\n b .", 1, 0x80000000u, "NzC."},
    {"lsls by 32 moves bit 0 to C", "movs r1, #3\n movs r2, #32\n lsls r1, r2\n b .", 1, 0, "nZC."},
    {"lsls by 33 clears C", "movs r1, #3\n movs r2, #33\n lsls r1, r2\n b .", 1, 0, "nZc."},
    {"lsrs by 32 moves bit 31 to C", "ldr r1, =0x80000000\n movs r2, #32\n lsrs r1, r2\n b .", 1, 0, "nZC."},
    {"lsrs by 255 clears C", "ldr r1, =0x80000000\n movs r2, #255\n lsrs r1, r2\n b .", 1, 0, "nZc."},
    {"asrs by 33 fills the sign", "ldr r1, =0x80000000\n movs r2, #33\n asrs r1, r2\n b .", 1, 0xFFFFFFFFu, "NzC."},
    {"asrs by register uses the bottom byte", "ldr r1, =0x40000000\n ldr r2, =0x101\n asrs r1, r2\n b .", 1,
     0x20000000u, "nzc."},
    {"rors by 32 keeps the value, C from bit 31", "ldr r1, =0x80000001\n movs r2, #32\n rors r1, r2\n b .", 1,
     0x80000001u, "NzC."},
    {"rors by 33", "movs r1, #3\n movs r2, #33\n rors r1, r2\n b .", 1, 0x80000001u, "NzC."},
    {"lsrs #32 immediate", "ldr r1, =0x80000000\n lsrs r1, r1, #32\n b .", 1, 0, "nZC."},
    {"asrs #32 immediate", "ldr r1, =0x7FFFFFFF\n asrs r1, r1, #32\n b .", 1, 0, "nZc."},
    {"adcs carries the chain", "ldr r0, =0xFFFFFFFF\n movs r1, #1\n adds r0, r0, r1\n movs r2, #0\n adcs r2, r2\n b .",
     2, 1, "nzc."},
    {"sbcs borrows", "movs r0, #0\n movs r1, #1\n subs r0, r0, r1\n movs r2, #5\n movs r3, #2\n sbcs r2, r3\n b .", 2,
     2, "nzC."},
    {"subs sets C without borrow", "movs r0, #5\n subs r0, #5\n b .", 0, 0, "nZCv"},
    {"cmp overflow", "ldr r0, =0x80000000\n movs r1, #1\n cmp r0, r1\n b .", 0, 0x80000000u, "nzCV"},
    {"cmn of -1 and 1", "movs r0, #0\n mvns r0, r0\n movs r1, #1\n cmn r0, r1\n b .", 0, 0xFFFFFFFFu, "nZCv"},
    {"adds overflow", "ldr r0, =0x7FFFFFFF\n adds r0, #1\n b .", 0, 0x80000000u, "NzcV"},
    {"rsbs of 0 sets C", "movs r1, #0\n rsbs r0, r1, #0\n b .", 0, 0, "nZCv"},
    {"muls keeps C and V", "movs r0, #0\n cmp r0, #0\n ldr r1, =0x10001\n ldr r2, =0x10001\n muls r1, r2\n b .", 1,
     0x00020001u, "nzC."},
    {"rev", "ldr r1, =0x11223344\n rev r0, r1\n b .", 0, 0x44332211u, "...."},
    {"rev16", "ldr r1, =0x11223344\n rev16 r0, r1\n b .", 0, 0x22114433u, "...."},
    {"revsh sign-extends", "ldr r1, =0x11223380\n revsh r0, r1\n b .", 0, 0xFFFF8033u, "...."},
    {"sxtb", "ldr r1, =0x12345680\n sxtb r0, r1\n b .", 0, 0xFFFFFF80u, "...."},
    {"uxth", "ldr r1, =0x8234F680\n uxth r0, r1\n b .", 0, 0xF680u, "...."},
    {"sxth", "ldr r1, =0x1234F680\n sxth r0, r1\n b .", 0, 0xFFFFF680u, "...."},
    {"add pc-relative reads pc + 4", "mov r0, pc\n b .", 0, kFlash + 0x104, "...."},
    {"adr is word-aligned", "nop\n adr r0, 1f\n b .\n .align 2\n1: .word 0", 0, kFlash + 0x108, "...."},
    {"ldm with the base in the list does not write back",
     "ldr r0, =0x20000100\n movs r1, #7\n str r1, [r0]\n movs r1, #9\n str r1, [r0, #4]\n ldm r0, {r0, r1}\n b .", 0, 7,
     "...."},
    {"ldm writes back past the words", "ldr r0, =0x20000100\n ldm r0!, {r1, r2}\n b .", 0, 0x20000108u, "...."},
    {"stm stores the lowest base's old value",
     "ldr r0, =0x20000100\n movs r1, #1\n stm r0!, {r0, r1}\n ldr r2, =0x20000100\n ldr r3, [r2]\n mov r0, r3\n b .", 0,
     0x20000100u, "...."},
    {"ldrsb and ldrsh",
     "ldr r0, =0x20000100\n ldr r1, =0x8081\n str r1, [r0]\n movs r2, #0\n ldrsh r3, [r0, r2]\n ldrsb r4, [r0, r2]\n "
     "adds r0, r3, r4\n b .",
     0, 0xFFFF8081u + 0xFFFFFF81u, "...."},
    {"push and pop round trip", "movs r4, #4\n movs r5, #5\n push {r4, r5}\n pop {r0, r1}\n adds r0, r0, r1\n b .", 0,
     9, "...."},
    {"bl links with bit 0", "bl 1f\n1: mov r0, lr\n b .", 0, kFlash + 0x104 + 1, "...."},
    {"beq taken", "movs r0, #0\n cmp r0, #0\n beq 1f\n movs r0, #1\n1: b .", 0, 0, "...."},
    {"bgt not taken on equal", "movs r0, #0\n cmp r0, #0\n bgt 1f\n movs r0, #2\n1: b .", 0, 2, "...."},
    {"mrs apsr", "movs r0, #0\n cmp r0, #0\n mrs r1, apsr\n mov r0, r1\n b .", 0, 0x60000000u, "...."},
    {"mrs epsr reads zero", "mrs r0, epsr\n b .", 0, 0, "...."},
    {"msr apsr writes the flags", "ldr r0, =0x90000000\n msr apsr_nzcvq, r0\n b .", 0, 0x90000000u, "NzcV"},
};

// GoogleTest builds a new fixture object for each row, so a row has to set up the registers and
// flags it depends on.
class CpuInstructions : public CpuTest, public ::testing::WithParamInterface<Case> {};

// Runs the row to its closing `b .`, which changes neither registers nor flags, so what is read
// there is what the last real instruction left.
TEST_P(CpuInstructions, ResultAndFlags) {
    const Case& c = GetParam();
    // The literal pool lands behind the closing `b .`, where it is never executed.
    load(std::string(c.source) + "\n.ltorg");
    ASSERT_EQ(runToIdle(), Stop::Idle);
    EXPECT_EQ(s().r[c.reg], c.value);
    // Has to keep the order of the flags string, because the loop uses one index for both and for
    // the letter in the message.
    const bool flags[4] = {s().n, s().z, s().c, s().v};
    for (int i = 0; i < 4; ++i) {
        const char expected = c.flags[i];
        if (expected == '.') continue;
        // An upper-case letter expects the flag set, a lower-case one clear. "NzC." expects N and
        // C set and Z clear, and skips V.
        EXPECT_EQ(flags[i], expected >= 'A' && expected <= 'Z') << "flag "
                                                                << "NZCV"[i];
    }
    // A row that faulted could still end idle, in the HardFault handler, so the stop reason alone
    // would not show it.
    EXPECT_TRUE(faults.empty());
}

// GoogleTest accepts only letters, digits and underscores in these names, so every other character
// becomes an underscore: "lsls by 31" turns into "lsls_by_31". Two rows must still differ after
// that.
INSTANTIATE_TEST_SUITE_P(Cpu, CpuInstructions, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    // isalnum needs a value in the range of unsigned char; a negative plain char would be
    // undefined behaviour.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
}  // namespace tavrel::cpu::test
