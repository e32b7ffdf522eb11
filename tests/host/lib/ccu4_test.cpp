// CCU4 module and slice operations on plain timer registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lib/lib_fixture.h"

namespace tavrel::lib {
namespace {

using Ccu4Test = LibRegisterTest;

// Length of a trace window that starts at the SCU and ends at 0x48041000. Clock and timer accesses
// thus land in one trace, with their relative order kept.
constexpr std::uint32_t kScuToCcu4 = 0x48041000u - kScuBase;

TEST_F(Ccu4Test, InitUngatesCcu40StartsThePrescalerAndSetsTheShadowAction) {
    // The non-zero contents show that both registers are read, changed and written back: 0x4
    // becomes 0x104, and 0x1234 with action 3 in bits 14 and 15 becomes 0xD234.
    preset(kCcu40 + ccu4::GCTRL, 0x00001234u);
    preset(kCcu40 + ccu4::GIDLC, 0x4u);
    const auto trace = traced(kScuBase, kScuToCcu4, "QIR_CCU4_Init", {kCcu40, 3 /* PR_CR_PCMP_DIT */});
    // The clock gating register is write-protected: 0xC0 written to the password register opens it
    // and 0xC3 closes it again, so the gating write has to stand between the two.
    EXPECT_TRUE(sameAccesses(writesOnly(accessesWithin(trace, kScuBase, kScuSize)),
                             {{'W', kPasswd, 0xC0u}, {'W', kCgatclr0, 0x4u}, {'W', kPasswd, 0xC3u}}));
    EXPECT_TRUE(sameAccesses(accessesWithin(trace, kCcu40, 0x1000), {
                                                                        {'R', kCcu40 + ccu4::GIDLC},
                                                                        {'W', kCcu40 + ccu4::GIDLC, 0x104u},
                                                                        {'R', kCcu40 + ccu4::GCTRL},
                                                                        {'W', kCcu40 + ccu4::GCTRL, 0x0000D234u},
                                                                    }));
    // The two filtered lists above lose the order between the blocks. The SCU lies below the timer
    // module in the address map, so a first access below kCcu40 is one to the SCU.
    EXPECT_LT(trace.front().address, kCcu40) << "the clock is ungated first";
}

TEST_F(Ccu4Test, InitOnAnotherModuleUngatesNothingButStillWritesTheModule) {
    // All ones make cleared bits visible: action 0 must clear bits 14 and 15 and leave the rest,
    // which gives 0xFFFF3FFF.
    preset(kOtherCcu4 + ccu4::GCTRL, 0xFFFFFFFFu);
    const auto trace = traced(kScuBase, kScuToCcu4, "QIR_CCU4_Init", {kOtherCcu4, 0});
    EXPECT_TRUE(accessesWithin(trace, kScuBase, kScuSize).empty());
    EXPECT_TRUE(sameAccesses(writesOnly(trace),
                             {{'W', kOtherCcu4 + ccu4::GIDLC, 0x100u}, {'W', kOtherCcu4 + ccu4::GCTRL, 0xFFFF3FFFu}}));
}

// The window takes in the timer module too, so a write to one of its registers would show up as a
// fourth access and fail the test.
TEST_F(Ccu4Test, EnableModuleOnlyUngates) {
    EXPECT_TRUE(sameAccesses(writesOnly(traced(kScuBase, kScuToCcu4, "QIR_CCU4_EnableModule", {kCcu40})),
                             {{'W', kPasswd, 0xC0u}, {'W', kCgatclr0, 0x4u}, {'W', kPasswd, 0xC3u}}));
}

// One configuration record and the register values it must produce. The tc word is written out as
// it stands, while settings is split over the other five registers.
struct CompareInitCase {
    const char* name;
    std::uint32_t tc;
    // Packed fields, as the EveryField row spells out: psc from bit 0, fpcs from bit 4, dits from
    // bit 8, psl at bit 12, and bit 13 for concatenation, which ends up as bit 20 of CMC.
    std::uint32_t settings;
    std::uint32_t cmc, psc, dits, psl, fpcs;
};
void PrintTo(const CompareInitCase& c, std::ostream* out) { *out << c.name; }

// The fields of EveryField have different values, except the single bits, so two fields swapped in
// the unpacking would not go unnoticed.
const CompareInitCase kCompareInitCases[] = {
    {"AllZeroRecord", 0, 0, 0, 0, 0, 0, 0},
    {"Concatenation", 0, 1u << 13, 0x100000u, 0, 0, 0, 0},
    {"EveryField", 0x02016007u, 0xAu | (0x5u << 4) | (0x3u << 8) | (1u << 12) | (1u << 13), 0x100000u, 0xAu, 0x3u, 0x1u,
     0x5u},
};

class CompareInit : public Ccu4Test, public ::testing::WithParamInterface<CompareInitCase> {};

// Six whole-word writes; what was in the registers does not matter.
TEST_P(CompareInit, WritesSixWholeWords) {
    const CompareInitCase& c = GetParam();
    for (std::uint32_t offset : {ccu4::TC, ccu4::CMC, ccu4::PSC, ccu4::DITS, ccu4::PSL, ccu4::FPCS})
        preset(kCc42 + offset, 0xFFFFFFFFu);
    const std::uint32_t config = placeCompareConfig(c.tc, c.settings);
    // The full trace is compared, not just the writes, so a read of any of these registers would
    // fail as well as a change in their order.
    EXPECT_TRUE(sameAccesses(traced(kCcu40, 0x1000, "QIR_CCU4_SLICE_CompareInit", {kCc42, config}),
                             {{'W', kCc42 + ccu4::TC, c.tc},
                              {'W', kCc42 + ccu4::CMC, c.cmc},
                              {'W', kCc42 + ccu4::PSC, c.psc},
                              {'W', kCc42 + ccu4::DITS, c.dits},
                              {'W', kCc42 + ccu4::PSL, c.psl},
                              {'W', kCc42 + ccu4::FPCS, c.fpcs}}));
}

INSTANTIATE_TEST_SUITE_P(Records, CompareInit, ::testing::ValuesIn(kCompareInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ccu4Test, PrescalerGoesToFpcBits8To11ThenPsc) {
    // With all ones stored, the old prescaler bits must be cleared before the new value goes in: 3
    // gives 0xFFFFF3FF. Merely setting bits would leave 0xFFFFFFFF.
    preset(kCc42 + ccu4::FPC, 0xFFFFFFFFu);
    EXPECT_TRUE(sameAccesses(
        traced(kCcu40, 0x1000, "QIR_CCU4_SLICE_SetPrescaler", {kCc42, 3}),
        {{'R', kCc42 + ccu4::FPC}, {'W', kCc42 + ccu4::FPC, 0xFFFFF3FFu}, {'W', kCc42 + ccu4::PSC, 0x3u}}));
}

struct NodeCase {
    std::uint32_t event;
    // The two adjacent bits of the SRS register that select the service request for this event. It
    // must not be 0, because the test searches it for its lowest set bit.
    std::uint32_t mask;
};
void PrintTo(const NodeCase& c, std::ostream* out) { *out << "event " << c.event; }

// Events sharing a selector: period/one match, compare up/down, event 0,
// event 1, and everything else (event 2, trap, the unnamed 4 to 7).
const NodeCase kNodeCases[] = {
    {0, 0x3u},     {1, 0x3u},     {2, 0xCu},    {3, 0xCu},    {8, 0x300u},  {9, 0xC00u},
    {10, 0x3000u}, {11, 0x3000u}, {4, 0x3000u}, {5, 0x3000u}, {6, 0x3000u}, {7, 0x3000u},
};

class InterruptNode : public Ccu4Test, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(InterruptNode, ReadsSrsOnceAndWritesItsSelectorOnce) {
    const NodeCase& c = GetParam();
    // Puts 01 in every two-bit selector, so damage to a neighbouring selector shows in either
    // direction.
    preset(kCc42 + ccu4::SRS, 0x5555u);
    // Finds the selector's position from its mask: 0xC00 gives a shift of 10.
    std::uint32_t shift = 0;
    while (((c.mask >> shift) & 1u) == 0) ++shift;
    // Node 3 fills both bits, so the mask itself is the new field value. For event 2 that is
    // 0x5551 | 0xC = 0x555D.
    EXPECT_TRUE(sameAccesses(traced(kCcu40, 0x1000, "QIR_CCU4_SLICE_SetInterruptNode", {kCc42, c.event, 3}),
                             {{'R', kCc42 + ccu4::SRS}, {'W', kCc42 + ccu4::SRS, (0x5555u & ~c.mask) | c.mask}}));
    // Starts from the 3 left by the first call. The old value has to be cleared, since 2 merged
    // into 3 would stay 3; for event 2 the result is 0x5551 | 0x8 = 0x5559.
    EXPECT_TRUE(sameAccesses(writesOnly(traced(kCcu40, 0x1000, "QIR_CCU4_SLICE_SetInterruptNode", {kCc42, c.event, 2})),
                             {{'W', kCc42 + ccu4::SRS, (0x5555u & ~c.mask) | (2u << shift)}}));
}

// No name generator is given, so the tests are numbered and PrintTo supplies the event in the
// output.
INSTANTIATE_TEST_SUITE_P(Events, InterruptNode, ::testing::ValuesIn(kNodeCases));

struct SingleCase {
    const char* name;
    const char* function;
    // Base address of the module or of a slice. It is both the first argument of the call and the
    // base that offset is added to.
    std::uint32_t block;
    // The arguments that follow the base address.
    std::vector<std::uint32_t> args;
    std::uint32_t offset;
    std::uint32_t stored;
    // True when a read must come before the write, which then keeps the stored bits; false when
    // the write replaces the whole word without a read.
    bool readModifyWrite;
    std::uint32_t written;
};
void PrintTo(const SingleCase& c, std::ostream* out) { *out << c.name; }

// Rows with a read start from a bit that must survive where there is one to keep: the clock of
// slice 2 turns 0x100 into 0x104, and event 2 turns 0x1 into 0x5. The match values replace a word
// of all ones, 63999 being 0xF9FF and 32000 being 0x7D00.
const SingleCase kSingleCases[] = {
    {"StartPrescaler", "probe_QIR_CCU4_StartPrescaler", kCcu40, {}, ccu4::GIDLC, 0x4u, true, 0x104u},
    {"EnableClockOfSlice2", "probe_QIR_CCU4_EnableClock", kCcu40, {2}, ccu4::GIDLC, 0x100u, true, 0x104u},
    {"ShadowTransfer", "probe_QIR_CCU4_EnableShadowTransfer", kCcu40, {0x500}, ccu4::GCSS, 0x1u, true, 0x501u},
    {"StartTimer", "probe_QIR_CCU4_SLICE_StartTimer", kCc42, {}, ccu4::TCSET, 0x0u, false, 0x1u},
    {"PeriodMatch", "probe_QIR_CCU4_SLICE_SetTimerPeriodMatch", kCc42, {63999}, ccu4::PRS, 0xFFFFFFFFu, false, 0xF9FFu},
    {"CompareMatch",
     "probe_QIR_CCU4_SLICE_SetTimerCompareMatch",
     kCc42,
     {32000},
     ccu4::CRS,
     0xFFFFFFFFu,
     false,
     0x7D00u},
    {"EnableCompareMatchUpEvent", "probe_QIR_CCU4_SLICE_EnableEvent", kCc42, {2}, ccu4::INTE, 0x1u, true, 0x5u},
    {"EnableTrapEvent", "probe_QIR_CCU4_SLICE_EnableEvent", kCc42, {11}, ccu4::INTE, 0x0u, true, 0x800u},
};

class SingleRegister : public Ccu4Test, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleRegister, TouchesOneWord) {
    const SingleCase& c = GetParam();
    preset(c.block + c.offset, c.stored);
    std::vector<ExpectedAccess> expected;
    if (c.readModifyWrite) expected.push_back({'R', c.block + c.offset});
    expected.push_back({'W', c.block + c.offset, c.written});
    std::vector<std::uint32_t> args{c.block};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The window spans the module and its slices, so an access to any second register in it fails
    // the case.
    EXPECT_TRUE(sameAccesses(traced(kCcu40, 0x1000, c.function, args), expected));
}

INSTANTIATE_TEST_SUITE_P(Operations, SingleRegister, ::testing::ValuesIn(kSingleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::lib
