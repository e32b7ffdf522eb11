// Lockstep differential test of the core against Unicorn on generated
// code: each seeded stream (thumb_streams.h) runs on both from the same
// registers and SRAM, and after every instruction r0-r15, the flags, the
// exception number, MSP, PSP, PRIMASK, CONTROL and all of SRAM must agree.
// One test per encoding class, so a failure names the class; it prints the
// seed, the instruction and both states.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/disassembly.h"
#include "cpu/lockstep_core.h"
#include "cpu/thumb_streams.h"
#include "cpu/unicorn_oracle.h"

namespace tavrel::lockstep {
namespace {

constexpr unsigned kStreamsPerClass = 150;
constexpr unsigned kInstructionLimit = 2000;  // a stream is straight-line: it ends well before this

// Where Unicorn 2.0.1 (Cortex-M0 model) departs from the architecture: the
// case, and the rule the test follows instead. A state rule turns
// Unicorn's result into the architecture's, which the core must then give;
// the oracle goes on from there.
struct KnownDivergence {
    const char* name;
    const char* architecture;  // what ARMv6-M says, and so what the test expects
    // The case: the instruction (first halfword, second for a wide one).
    bool (*applies)(std::uint16_t first, std::uint16_t second);
    // Unicorn's verdict when it stops the run after the instruction (UC_ERR_OK: it does not).
    uc_err stop;
    // Unicorn's result made the architecture's (nullptr: Unicorn's result holds).
    void (*rule)(std::uint16_t first, std::uint16_t second, CoreState& after);
};

bool isMsr(std::uint16_t first, std::uint16_t second, unsigned sysm) {
    return (first & 0xFFF0) == 0xF380 && (second & 0xFF00) == 0x8800 && (second & 0xFF) == sysm;
}

const KnownDivergence kDivergences[] = {
    {"YIELD stops Unicorn",
     "YIELD is a hint that a Cortex-M0 executes as a NOP; Unicorn ends the run with UC_ERR_INSN_INVALID, its pc "
     "already past the YIELD and nothing else changed, and the test resumes it there",
     [](std::uint16_t first, std::uint16_t) { return first == 0xBF10; }, UC_ERR_INSN_INVALID, nullptr},
    {"MSR PSP keeps bits 1:0",
     "MSR PSP writes R[n]<31:2>:'00' (the stack pointers are word-aligned); Unicorn keeps bits 1:0",
     [](std::uint16_t first, std::uint16_t second) { return isMsr(first, second, 9); }, UC_ERR_OK,
     [](std::uint16_t, std::uint16_t, CoreState& after) {
         after.psp &= ~3u;
         if (after.control & 2) after.r[13] &= ~3u;
     }},
    {"Q flag in APSR",
     "ARMv6-M has no Q flag: APSR bit 27 reads as zero and MSR ignores it; Unicorn keeps bit 27 from an MSR APSR "
     "and MRS reads it back, so bit 27 of the MRS result is cleared",
     [](std::uint16_t first, std::uint16_t second) {
         return first == 0xF3EF && (second & 0xF000) == 0x8000 && (second & 0xFF) <= 7;
     },
     UC_ERR_OK,
     [](std::uint16_t, std::uint16_t second, CoreState& after) { after.r[(second >> 8) & 0xF] &= ~(1u << 27); }},
};

const KnownDivergence* divergenceFor(const std::vector<std::uint16_t>& insn, uc_err stop) {
    if (insn.empty()) return nullptr;
    const std::uint16_t second = insn.size() > 1 ? insn[1] : 0;
    for (const KnownDivergence& d : kDivergences)
        if (d.stop == stop && d.applies(insn[0], second)) return &d;
    return nullptr;
}

struct Lockstep {
    UnicornOracle oracle;
    BareCore core;
    std::vector<std::uint8_t> expectedSram;  // SRAM as the oracle's writes leave it
    std::uint64_t compared = 0;              // instructions compared, all streams
    std::uint64_t divergencesApplied = 0;

    std::vector<std::uint16_t> instructionAt(const Stream& s, std::uint32_t pc) const {
        const std::size_t i = (pc - s.base) / 2;
        if (pc < s.base || i >= s.code.size()) return {};
        std::vector<std::uint16_t> halfwords{s.code[i]};
        if (isWideFirstHalf(s.code[i]) && i + 1 < s.code.size()) halfwords.push_back(s.code[i + 1]);
        return halfwords;
    }

    std::string where(EncodingClass c, std::uint64_t seed, const Stream& s, std::uint32_t pc, unsigned index) const {
        const std::vector<std::uint16_t> insn = instructionAt(s, pc);
        char text[160];
        std::snprintf(text, sizeof text, "class %s, seed %llu, instruction %u at 0x%08x:", toString(c),
                      static_cast<unsigned long long>(seed), index, pc);
        std::string out = text;
        for (std::uint16_t h : insn) {
            std::snprintf(text, sizeof text, " %04x", h);
            out += text;
        }
        return out + "  " + (insn.empty() ? "(outside the stream)" : disassemble(insn, pc)) + "\n";
    }

    // The core executes the instruction Unicorn went from `before` to
    // `expected` with; true if they agree, after the divergence rule for
    // the instruction if Unicorn's result differs.
    bool compareStep(EncodingClass c, std::uint64_t seed, const Stream& s, unsigned index, const CoreState& before,
                     CoreState expected, const std::vector<MemoryWrite>& writes, uc_err stop) {
        for (const MemoryWrite& w : writes)
            for (unsigned b = 0; b < w.size; ++b)
                expectedSram[w.address - UnicornOracle::kSramBase + b] = static_cast<std::uint8_t>(w.value >> (8 * b));
        const cpu::Stop stopped = core.step();
        const CoreState actual = core.state();
        ++compared;
        const std::string sram = sramDifferences(expectedSram.data(), core.sram());
        std::string problems = stateDifferences(expected, actual) + sram;
        std::string applied;
        const std::vector<std::uint16_t> insn = instructionAt(s, before.r[15]);
        const KnownDivergence* d = divergenceFor(insn, stop);
        if (d && d->rule && !problems.empty()) {
            d->rule(insn[0], insn.size() > 1 ? insn[1] : 0, expected);
            problems = stateDifferences(expected, actual) + sram;
            applied = std::string("known divergence \"") + d->name + "\" applied: " + d->architecture + "\n";
            ++divergencesApplied;
        }
        if (stopped != cpu::Stop::Stepped) problems += "the core's step stopped (reason " + std::to_string(int(stopped)) + ")\n";
        if (core.fault()) problems += describe(*core.fault()) + "\n";
        if (problems.empty()) return true;
        ADD_FAILURE() << where(c, seed, s, before.r[15], index) << applied << problems
                      << "Unicorn wrote: " << describe(writes) << "\n"
                      << describeStates(before, expected, actual);
        return false;
    }

    // Runs one stream on both; false (with a failure added) at the first difference.
    bool run(EncodingClass c, std::uint64_t seed) {
        const Stream s = generateStream(c, seed);
        const std::uint32_t codeEnd = s.base + 2 * static_cast<std::uint32_t>(s.code.size());
        std::memcpy(oracle.flash(), s.code.data(), 2 * s.code.size());
        std::memcpy(core.flash(), s.code.data(), 2 * s.code.size());
        oracle.dropTranslations(s.base, codeEnd);
        core.cpu().invalidateCode(s.base, codeEnd);
        std::memcpy(oracle.sram(), s.sram.data(), s.sram.size());
        std::memcpy(core.sram(), s.sram.data(), s.sram.size());
        expectedSram = s.sram;
        oracle.setState(s.initial);
        core.setState(s.initial);

        unsigned index = 0;  // instructions done
        std::vector<UnicornOracle::Traced> trace;
        while (index < kInstructionLimit) {
            trace.clear();
            const uc_err err = oracle.trace(s.end, kInstructionLimit - index, trace);
            if (trace.empty()) {
                ADD_FAILURE() << where(c, seed, s, oracle.state().r[15], index) << "Unicorn did not start: " << uc_strerror(err);
                return false;
            }
            // trace[k + 1] is the state after trace[k]'s instruction.
            bool resynced = false;
            for (std::size_t k = 0; k + 1 < trace.size() && !resynced; ++k, ++index) {
                if (!compareStep(c, seed, s, index, trace[k].before, trace[k + 1].before, trace[k].writes, UC_ERR_OK))
                    return false;
                if (stateDifferences(trace[k + 1].before, core.state()).empty()) continue;
                // A rule made Unicorn's result the architecture's: Unicorn goes on from there.
                std::memcpy(oracle.sram(), expectedSram.data(), expectedSram.size());
                oracle.setState(core.state());
                resynced = true;
            }
            if (resynced) continue;
            const UnicornOracle::Traced& last = trace.back();
            if (last.before.r[15] == s.end) return true;
            if (err == UC_ERR_OK) break;  // the limit
            // Unicorn stopped after the last traced instruction.
            if (!divergenceFor(instructionAt(s, last.before.r[15]), err)) {
                ADD_FAILURE() << where(c, seed, s, last.before.r[15], index) << "Unicorn stopped: " << uc_strerror(err);
                return false;
            }
            if (!compareStep(c, seed, s, index, last.before, oracle.state(), last.writes, err)) return false;
            ++index;
        }
        ADD_FAILURE() << "class " << toString(c) << ", seed " << seed << ": the stream did not reach its end within "
                      << kInstructionLimit << " instructions";
        return false;
    }
};

class LockstepStreams : public ::testing::TestWithParam<EncodingClass> {};

TEST_P(LockstepStreams, CoreMatchesUnicornAfterEveryInstruction) {
    Lockstep lockstep;
    unsigned failed = 0;
    for (std::uint64_t seed = 1; seed <= kStreamsPerClass && failed < 3; ++seed)
        if (!lockstep.run(GetParam(), seed)) ++failed;
    RecordProperty("instructions_compared", static_cast<int>(lockstep.compared));
    RecordProperty("known_divergences_applied", static_cast<int>(lockstep.divergencesApplied));
    std::printf("%s: %llu instructions compared over %u streams, known divergences applied %llu times\n",
                toString(GetParam()), static_cast<unsigned long long>(lockstep.compared), kStreamsPerClass,
                static_cast<unsigned long long>(lockstep.divergencesApplied));
}

INSTANTIATE_TEST_SUITE_P(Classes, LockstepStreams, ::testing::ValuesIn(allEncodingClasses()),
                         [](const auto& info) { return std::string(toString(info.param)); });

}  // namespace
}  // namespace tavrel::lockstep
