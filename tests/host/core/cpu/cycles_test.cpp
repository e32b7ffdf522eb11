// Cycles of each instruction class (cycles.h), measured as one step.
#include <algorithm>

#include "core/cpu/cpu_fixture.h"
#include "core/cpu/cycles.h"

namespace tavrel::cpu::test {
namespace {

struct CycleCase {
    const char* name;
    const char* setup;        // 16-bit instructions, one per line
    const char* instruction;  // what one step measures; label 1 may follow it
    std::uint64_t cycles;
};

// Multi-word transfers cost one cycle plus one for each register: Push4 is 1 + 4 = 5 and Ldm3 is 1
// + 3 = 4. Cases that load an address into pc through a register or the stack add 1 to it first
// where the Thumb bit is needed. Wfe has a sev before it so that an event is waiting and the step
// does not go to sleep.
const CycleCase kCycleCases[] = {
    {"Move", "", "movs r0, #1", 1},
    {"Add", "", "adds r0, r1, r2", 1},
    {"Multiply", "", "muls r0, r1", 1},
    {"HighRegisterMove", "", "mov r8, r0", 1},
    {"AddToPc", "movs r0, #0", "add pc, r0\n nop\n nop", 3},
    {"LoadImmediate", "", "ldr r0, [sp]", 2},
    {"StoreImmediate", "", "str r0, [sp]", 2},
    {"LoadLiteral", "", "ldr r0, =0x12345678", 2},
    {"StoreByte", "mov r1, sp", "strb r0, [r1]", 2},
    {"Push4", "", "push {r0-r3}", 5},
    {"Pop2", "", "pop {r0, r1}", 3},
    {"PopWithPc", "adr r1, 1f\nadds r1, #1\npush {r0, r1}", "pop {r0, pc}\n.align 2\n1:", 5},
    {"Ldm3", "ldr r0, =0x20000100", "ldm r0!, {r1, r2, r3}", 4},
    {"Stm2", "ldr r0, =0x20000100", "stm r0!, {r1, r2}", 3},
    {"Branch", "", "b 1f\n nop\n1:", 3},
    {"BranchTaken", "movs r0, #0", "beq 1f\n nop\n1:", 3},
    {"BranchNotTaken", "movs r0, #1", "beq 1f\n nop\n1:", 1},
    {"BranchLink", "", "bl 1f\n1:", 4},
    {"BranchExchange", "adr r0, 1f\nadds r0, #1", "bx r0\n.align 2\n1:", 3},
    {"BranchLinkExchange", "adr r0, 1f\nadds r0, #1", "blx r0\n.align 2\n1:", 3},
    {"MovToPc", "adr r0, 1f", "mov pc, r0\n.align 2\n1:", 3},
    {"Mrs", "", "mrs r0, primask", 4},
    {"Msr", "movs r0, #0", "msr primask, r0", 4},
    {"Cpsid", "", "cpsid i", 1},
    {"Dmb", "", "dmb", 4},
    {"Dsb", "", "dsb", 4},
    {"Isb", "", "isb", 4},
    {"Nop", "", "nop", 1},
    {"Yield", "", "yield", 1},
    {"Sev", "", "sev", 1},
    {"Wfe", "sev", "wfe", 2},
    {"Wfi", "", "wfi", 2},
    {"Svc", "", "svc #0", 1},
};

class CpuCycles : public CpuTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(CpuCycles, OneInstruction) {
    const CycleCase& c = GetParam();
    const std::string setup = c.setup;
    // The literal pool goes after the idle loop, where execution cannot run into it.
    load(setup + "\n" + c.instruction + "\nidle: b .\n.ltorg");
    // Newlines plus one gives the steps to skip: PopWithPc's setup has two newlines, so three
    // steps; an empty setup has none. This holds only while each setup line is exactly one
    // instruction.
    const auto setupInstructions =
        static_cast<unsigned>(setup.empty() ? 0 : std::count(setup.begin(), setup.end(), '\n') + 1);
    for (unsigned i = 0; i < setupInstructions; ++i) ASSERT_EQ(cpu().step(), Stop::Stepped);
    const std::uint64_t before = s().cycles;
    ASSERT_EQ(cpu().step(), Stop::Stepped);
    EXPECT_EQ(s().cycles - before, c.cycles);
    // A faulting instruction also reports Stepped, so without this check a wrong encoding could
    // pass for a timing difference.
    EXPECT_TRUE(faults.empty());
}

INSTANTIATE_TEST_SUITE_P(Cpu, CpuCycles, ::testing::ValuesIn(kCycleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Measures entry and return apart, with each as a single step. SysTick returns by `bx lr` and
// PendSV by a pop into pc; both must cost the same, so the pop's own loads add nothing to the
// return.
TEST_F(CpuTest, ExceptionEntryAndReturnCycles) {
    handler(kSysTick, "bx lr");
    handler(kPendSv, "push {r4, lr}\n pop {r4, pc}");
    load("idle: b .");
    for (unsigned exception : {kSysTick, kPendSv}) {
        cpu().setPending(exception);
        std::uint64_t before = s().cycles;
        ASSERT_EQ(cpu().step(), Stop::Stepped);
        EXPECT_EQ(s().cycles - before, cycles::kExceptionEntry);
        if (exception == kPendSv) {
            // Stepped before the count is taken again, so the push is not charged to the return.
            ASSERT_EQ(cpu().step(), Stop::Stepped);  // the push
        }
        before = s().cycles;
        ASSERT_EQ(cpu().step(), Stop::Stepped);
        EXPECT_EQ(s().cycles - before, cycles::kExceptionReturn);
        EXPECT_EQ(s().ipsr, 0u);
        // Back on the idle loop's branch, which is also where the next exception of the loop is
        // taken from.
        EXPECT_EQ(s().r[15], kFlash + 0x100);
    }
}

// The step that meets the undefined instruction performs the exception entry as well, yet the
// instruction is neither charged nor counted as executed.
TEST_F(CpuTest, FaultCostsTheEntryOnly) {
    load("udf #0");
    const std::uint64_t before = s().cycles;
    ASSERT_EQ(cpu().step(), Stop::Stepped);
    EXPECT_EQ(s().cycles - before, cycles::kExceptionEntry);
    EXPECT_EQ(s().instructions, 0u);
}

}  // namespace
}  // namespace tavrel::cpu::test
