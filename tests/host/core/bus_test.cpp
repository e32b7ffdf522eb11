// The register bus as the firmware meets it: loud reports, the trace with
// the accessing instruction and its time, queued reads, preset and peek.
#include <gtest/gtest.h>

#include "core/core_probe_fixture.h"
#include "core/peripheral.h"
#include "models/scs.h"

namespace tavrel {
namespace {

// A gating register's word with every gate shut.
const std::uint32_t kAllGated = ~0u;

// A module whose clock never runs: its table's gate stays shut.
class GatedModel : public Peripheral {
public:
    // Has to stay clear of 0x48000000, which the first test below expects to be covered by no
    // model.
    static constexpr std::uint32_t kBase = 0x48030000u;
    // The gate refers to kAllGated by address, so that word has to outlive the model. DATA exists
    // at offset 0 so that a refused access there is put down to the gate and not to a missing
    // register.
    explicit GatedModel(Board& board)
        : Peripheral(board, {.name = "GATED", .base = kBase, .size = 0x100, .gate = {&kAllGated, 1}}) {
        addRegister(RegisterRow(0, "DATA").fields(kWholeWord));
    }
    void saveState(nlohmann::json& out) const override { saveRegisters(out); }
    void loadState(const nlohmann::json& in) override { loadRegisters(in); }
};

using Bus = CoreProbeTest;

TEST_F(Bus, AccessesNoModelCoversAreReportedAndStopTheRun) {
    board().add<GatedModel>();
    struct Row {
        const char* function;
        std::uint32_t address;
        std::uint32_t value;
        const char* message;
    };
    // The rows cover offsets without a register inside a module, addresses outside every module, a
    // read-only register, accesses of the wrong width and a gated module. The byte write goes to
    // kClkcr + 1 to show that the report keeps the exact address, 0x40010301, and doesn't round it
    // down to the word.
    const Row rows[] = {
        {"probe_read32", 0x40010028, 0, "SCU: read of offset 0x00000028, which holds no modelled register"},
        {"probe_write32", 0x40010028, 1, "SCU: write of 0x00000001 to offset 0x00000028"},
        {"probe_read32", 0x40050000, 0, "read of 0x40050000, which no register model covers"},
        {"probe_write32", 0x48000000, 5, "write of 0x00000005 to 0x48000000, which no register model covers"},
        {"probe_read32", 0xE000ED00, 0, "SCS: read of offset 0x00000d00"},
        {"probe_write32", kCgatstat0, 0, "SCU: write of 0x00000000 to read-only register CGATSTAT0"},
        {"probe_read8", kClkcr, 0, "8-bit read of SCU (0x40010300): its registers take aligned 32-bit accesses only"},
        {"probe_write8", kClkcr + 1, 1, "8-bit write to SCU (0x40010301)"},
        {"probe_read32", GatedModel::kBase, 0, "read of GATED (0x48030000) while its clock is gated"},
        {"probe_write32", GatedModel::kBase, 1, "write of 0x00000001 to GATED (0x48030000) while its clock is gated"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        expectLoud(row.message);
        // Counted anew for each row, so the check asks for exactly one more report whatever
        // earlier rows left behind.
        const std::size_t before = board().loudReports().size();
        EXPECT_THROW(board().call(row.function, {row.address, row.value}), std::runtime_error);
        ASSERT_EQ(board().loudReports().size(), before + 1);
        const LoudReport& report = board().loudReports().back();
        EXPECT_EQ(report.address, row.address);
        // The access is the probe's first instruction, so its address equals the function's.
        EXPECT_EQ(report.pc, code(row.function));
        // The throw cut the probe short, so the next row needs a fresh start.
        restart();
    }
}

// Each access carries the instruction that made it, its index, its first
// cycle and that cycle's time: a load takes two MCLK cycles.
TEST_F(Bus, TraceNamesTheAccessingInstructionAndItsTime) {
    board().bus().startTrace();
    const std::uint32_t start = code("probe_read_three");
    board().call("probe_read_three", {kClkcr});
    const auto& trace = board().bus().trace();
    ASSERT_TRUE(sameAccesses(trace, {{'R', kClkcr, 0x3FF00400}, {'R', kClkcr, 0x3FF00400}, {'R', kClkcr, 0x3FF00400}}));
    // Everything is measured from the first access, which leaves out where in the run the call
    // began. The third load (i = 2) sits 4 bytes, 2 instructions and 4 cycles after the first, as
    // each load is a 2-byte instruction.
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(trace[i].pc, start + 2 * i);
        EXPECT_EQ(trace[i].instruction - trace[0].instruction, i);
        EXPECT_EQ(trace[i].cycle - trace[0].cycle, 2 * i);
        EXPECT_EQ(trace[i].time - trace[0].time, 2 * i * kResetMclkPeriod);
    }
}

// The accessing instruction is the one that executes, however the other
// loads around it compute their addresses: one whose address registers
// change after it ran, one of many.
TEST_F(Bus, TraceNamesTheAccessingInstructionAmongOthers) {
    struct Row {
        const char* function;
        const char* accessing;
        unsigned instructionsBefore;
        unsigned cyclesBefore;
    };
    // The cycle counts follow from 2 for a load and 1 for an adds: ldr and adds make 3, 33 loads
    // make 66.
    const Row rows[] = {
        {"probe_load_through", "probe_load_through_at", 2, 3},          // ldr, adds
        {"probe_load_after_many", "probe_load_after_many_at", 33, 66},  // 33 ldr
    };
    const std::uint32_t word = board().symbol("probe_word");
    // The word in memory holds the register's address, and the probes get both the word's address
    // and the register's.
    board().write32(word, kSysTickCalib);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        // Without this the second row would still see the first row's access, and the comparison
        // expects a single entry.
        board().bus().clearTrace();
        board().bus().startTrace();
        // Taken before the call, so the exact differences below also require that call() itself
        // adds no instructions and no time ahead of the probe.
        const Ticks start = board().now();
        const std::uint64_t instructions = board().instructions();
        EXPECT_EQ(board().call(row.function, {word, kSysTickCalib}), Scs::kCalibNoRefSkew);
        const auto& trace = board().bus().trace();
        ASSERT_TRUE(sameAccesses(trace, {{'R', kSysTickCalib, Scs::kCalibNoRefSkew}}));
        EXPECT_EQ(trace[0].pc, code(row.accessing));
        EXPECT_EQ(trace[0].instruction - instructions, row.instructionsBefore);
        EXPECT_EQ(trace[0].time - start, row.cyclesBefore * kResetMclkPeriod);
    }
}

// Two pushes with SP in a register window: each write is its own push's.
TEST_F(Bus, PushesWithSpInARegisterWindowEachNameTheirInstruction) {
    board().bus().startTrace();
    // A push stores below SP: starting at kSysTickVal, the first lands 4 bytes lower on
    // kSysTickLoad and the second 8 bytes lower on kSysTickCtrl. The pushes are adjacent 2-byte
    // instructions, hence the offsets 4 and 6.
    board().call("probe_push_twice", {kSysTickVal, 0});
    const auto& trace = board().bus().trace();
    ASSERT_TRUE(sameAccesses(trace, {{'W', kSysTickLoad, 0}, {'W', kSysTickCtrl, 0}}));
    EXPECT_EQ(trace[0].pc, code("probe_push_twice") + 4);
    EXPECT_EQ(trace[1].pc, code("probe_push_twice") + 6);
    EXPECT_EQ(trace[1].cycle - trace[0].cycle, 2u) << "a push of one register takes 1 + 1 cycles";
}

TEST_F(Bus, TraceCanBeLimitedToAnAddressRange) {
    // The write to kPasswd and the SysTick read fall outside this range and must leave no entry;
    // only the kClkcr write may be recorded.
    board().bus().startTrace(kClkcr, kScu + 0x400);
    write(kPasswd, 0xC0);
    write(kClkcr, 0x3FF00400);
    read(kSysTickVal);
    EXPECT_TRUE(sameAccesses(board().bus().trace(), {{'W', kClkcr, 0x3FF00400}}));
}

TEST_F(Bus, QueuedReadsAnswerInOrderThenTheModelAgain) {
    board().bus().queueReads(kClkcr, {0x11, 0x22});
    // A second call for the same address appends to the queue and doesn't replace it. The probe
    // packs its three reads into one word, 0x332211, and the fourth read finds the queue empty and
    // gets the model's own value.
    board().bus().queueReads(kClkcr, {0x33});
    EXPECT_EQ(board().call("probe_read_three", {kClkcr}), 0x11u | 0x22u << 8 | 0x33u << 16);
    EXPECT_EQ(read(kClkcr), 0x3FF00400u);
}

TEST_F(Bus, PresetAndPeekBypassTheRegisterBehaviour) {
    openProtection();
    // The preset word reads back, yet the MCLK period stays at its reset value, unlike what a
    // register write might bring about.
    board().bus().preset(kClkcr, 0x3FF00200);
    EXPECT_EQ(read(kClkcr), 0x3FF00200u);
    EXPECT_EQ(board().clocks().mclkPeriod(), kResetMclkPeriod) << "a preset word has no effect of its own";
    // This one is an ordinary write, so it does act: bit 3 is clear in the 0x605 that peek then
    // finds in kCgatstat0. Peeking where no model sits throws std::logic_error, not the
    // std::runtime_error of a reported access.
    write(kCgatclr0, 0x8);
    EXPECT_EQ(board().bus().peek(kCgatstat0), 0x605u);
    EXPECT_THROW(board().bus().peek(0x40050000), std::logic_error);
}

}  // namespace
}  // namespace tavrel
