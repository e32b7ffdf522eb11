// Lockstep differential test of the core against Unicorn on generated
// code: each seeded stream (thumb_streams.h) runs on both from the same
// registers and SRAM, and after every instruction r0-r15, the flags, the
// exception number, MSP, PSP, PRIMASK, CONTROL and all of SRAM must agree.
// One test per encoding class, so a failure names the class; it prints the
// seed, the instruction and both states. Unicorn leaves exception entry and
// return to its host: the oracle does them (unicorn_oracle.h) where the
// core takes SVCall, so the frame, EXC_RETURN and the return are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu/disassembly.h"
#include "core/cpu/lockstep_core.h"
#include "core/cpu/thumb_streams.h"
#include "core/cpu/unicorn_oracle.h"

namespace tavrel::lockstep {
namespace {

// Streams per class: an EdgeEncoding or FaultingAccess stream is a dozen instructions.
unsigned streamsFor(EncodingClass c) {
    return c == EncodingClass::EdgeEncoding ? 50000 : c == EncodingClass::FaultingAccess ? 5000 : 300;
}
constexpr unsigned kInstructionLimit = 2000;  // a stream is straight-line: it ends well before this
constexpr int kUnicornSvc = 2;                // Unicorn's interrupt number for SVC

// Where Unicorn 2.0.1 (Cortex-M0 model) departs from the architecture: the
// case, and the rule the test follows instead. A state rule turns
// Unicorn's result into the architecture's, which the core must then give;
// the oracle goes on from there.
struct KnownDivergence {
    const char* name;
    const char* architecture;  // what ARMv6-M says, and so what the test expects
    // The case: the instruction (first halfword, second for a wide one).
    bool (*applies)(std::uint16_t first, std::uint16_t second);
    // Unicorn ends the run right after the instruction, with this verdict:
    // the rule takes the instruction as done and resumes the run.
    bool endsRun;
    uc_err stop;
    // Unicorn's result made the architecture's (nullptr: Unicorn's result holds).
    void (*rule)(std::uint16_t first, std::uint16_t second, const CoreState& before, CoreState& after);
    // Unicorn executes what ARMv6-M makes UNDEFINED: the core must fault instead (the stream ends there).
    bool undefined = false;
};

bool isMsr(std::uint16_t first, std::uint16_t second, unsigned sysm) {
    return (first & 0xFFF0) == 0xF380 && (second & 0xFF00) == 0x8800 && (second & 0xFF) == sysm;
}

const KnownDivergence kDivergences[] = {
    {"YIELD stops Unicorn",
     "YIELD is a hint that a Cortex-M0 executes as a NOP; Unicorn ends the run with UC_ERR_INSN_INVALID, its pc "
     "already past the YIELD and nothing else changed, and the test resumes it there",
     [](std::uint16_t first, std::uint16_t) { return first == 0xBF10; }, true, UC_ERR_INSN_INVALID, nullptr},
    {"WFE stops Unicorn",
     "WFE (with no event and nothing pending) puts a Cortex-M0 to sleep until an event or exception; Unicorn ends "
     "the run with UC_ERR_INSN_INVALID, its pc past the WFE, and the test resumes it there (the core sleeps)",
     [](std::uint16_t first, std::uint16_t) { return first == 0xBF20; }, true, UC_ERR_INSN_INVALID, nullptr},
    {"WFI ends Unicorn's run",
     "WFI puts a Cortex-M0 to sleep until an exception; Unicorn returns UC_ERR_OK from the run, its pc past the WFI, "
     "and the test resumes it there (the core sleeps)",
     [](std::uint16_t first, std::uint16_t) { return first == 0xBF30; }, true, UC_ERR_OK, nullptr},
    {"MSR PSP keeps bits 1:0",
     "MSR PSP writes R[n]<31:2>:'00' (the stack pointers are word-aligned); Unicorn keeps bits 1:0",
     [](std::uint16_t first, std::uint16_t second) { return isMsr(first, second, 9); }, false, UC_ERR_OK,
     [](std::uint16_t, std::uint16_t, const CoreState&, CoreState& after) {
         after.psp &= ~3u;
         if (after.control & 2) after.r[13] &= ~3u;
     }},
    {"Q flag in APSR",
     "ARMv6-M has no Q flag: APSR bit 27 reads as zero and MSR ignores it; Unicorn keeps bit 27 from an MSR APSR "
     "and MRS reads it back, so bit 27 of the MRS result is cleared",
     [](std::uint16_t first, std::uint16_t second) {
         return first == 0xF3EF && (second & 0xF000) == 0x8000 && (second & 0xFF) <= 7;
     },
     false, UC_ERR_OK,
     [](std::uint16_t, std::uint16_t second, const CoreState&, CoreState& after) {
         after.r[(second >> 8) & 0xF] &= ~(1u << 27);
     }},
    {"CBZ and CBNZ", "CBZ/CBNZ are ARMv7-M instructions, UNDEFINED on ARMv6-M; Unicorn's Cortex-M0 executes them",
     [](std::uint16_t first, std::uint16_t) { return (first & 0xF500) == 0xB100; }, false, UC_ERR_OK, nullptr, true},
    {"IT", "IT is an ARMv7-M instruction, UNDEFINED on ARMv6-M; Unicorn's Cortex-M0 executes it",
     [](std::uint16_t first, std::uint16_t) { return (first & 0xFF00) == 0xBF00 && (first & 0xF) != 0; }, false,
     UC_ERR_OK, nullptr, true},
    {"SETEND", "SETEND belongs to the A and R profiles, UNDEFINED on ARMv6-M; Unicorn's Cortex-M0 executes it",
     [](std::uint16_t first, std::uint16_t) { return (first & 0xFFF7) == 0xB650; }, false, UC_ERR_OK, nullptr, true},
    {"CPS other than CPSIE i and CPSID i",
     "CPS must have bits 2:0 = 010 (only PRIMASK exists); other patterns are UNPREDICTABLE, which the core takes as "
     "UNDEFINED (its documented choice); Unicorn executes them",
     [](std::uint16_t first, std::uint16_t) { return (first & 0xFFE8) == 0xB660 && (first & 7) != 2; }, false,
     UC_ERR_OK, nullptr, true},
    {"MSR and MRS off their fixed bits",
     "MSR/MRS with a fixed bit of the encoding not as ARMv6-M gives it, or SP or PC as the register, are "
     "UNPREDICTABLE, which the core takes as UNDEFINED; Unicorn executes them",
     [](std::uint16_t first, std::uint16_t second) {
         if ((first & 0xFFF0) == 0xF380)
             return (second & 0xFF00) != 0x8800 || (first & 0xF) == 13 || (first & 0xF) == 15;
         if (first == 0xF3EF) return (second & 0xF000) != 0x8000 || ((second >> 8) & 0xD) == 0xD;
         return false;
     },
     false, UC_ERR_OK, nullptr, true},
    {"MSR and MRS of a reserved SYSm",
     "MSR/MRS of a special register ARMv6-M does not name is UNPREDICTABLE; the test expects the plain result the "
     "core gives: MRS reads zero, MSR writes nothing (Unicorn reads other values)",
     [](std::uint16_t first, std::uint16_t second) {
         constexpr unsigned named[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 16, 20};
         const bool msr = (first & 0xFFF0) == 0xF380 && (second & 0xFF00) == 0x8800;
         const bool mrs = first == 0xF3EF && (second & 0xF000) == 0x8000;
         return (msr || mrs) && std::find(std::begin(named), std::end(named), second & 0xFFu) == std::end(named);
     },
     false, UC_ERR_OK,
     [](std::uint16_t first, std::uint16_t second, const CoreState& before, CoreState& after) {
         const std::uint32_t pc = after.r[15];
         after = before;
         after.r[15] = pc;
         if (first == 0xF3EF) after.r[(second >> 8) & 0xF] = 0;
     }},
};

// Unicorn's reason for stopping at an instruction, as the fault the core
// must raise there instead of completing it.
std::optional<cpu::FaultKind> expectedFault(uc_err err, int interrupt) {
    switch (err) {
    case UC_ERR_INSN_INVALID: return cpu::FaultKind::Undefined;
    case UC_ERR_READ_UNMAPPED: return cpu::FaultKind::ReadUnmapped;
    case UC_ERR_WRITE_UNMAPPED: return cpu::FaultKind::WriteUnmapped;
    case UC_ERR_FETCH_UNMAPPED: return cpu::FaultKind::FetchUnmapped;
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED: return cpu::FaultKind::Unaligned;
    case UC_ERR_WRITE_PROT: return cpu::FaultKind::WriteReadOnly;
    case UC_ERR_FETCH_PROT: return cpu::FaultKind::FetchExecuteNever;
    case UC_ERR_OK:                                             // an exception Unicorn raised and left to its host
        if (interrupt == 7) return cpu::FaultKind::Breakpoint;  // BKPT
        // Unicorn's data abort: it checks alignment as ARMv6-M asks but
        // raises the abort where the engine reports an error for the others.
        if (interrupt == 4) return cpu::FaultKind::Unaligned;
        return std::nullopt;
    default: return std::nullopt;
    }
}

const KnownDivergence* divergenceFor(const std::vector<std::uint16_t>& insn, bool endsRun, uc_err stop) {
    if (insn.empty()) return nullptr;
    const std::uint16_t second = insn.size() > 1 ? insn[1] : 0;
    for (const KnownDivergence& d : kDivergences)
        if (d.endsRun == endsRun && d.stop == stop && d.applies(insn[0], second)) return &d;
    return nullptr;
}

struct Lockstep {
    UnicornOracle oracle;
    BareCore core;
    std::vector<std::uint8_t> expectedSram;  // SRAM as the oracle's writes leave it
    std::uint64_t compared = 0;              // instructions compared, all streams
    std::uint64_t divergencesApplied = 0;
    std::uint64_t exceptionEntries = 0;
    std::uint64_t faultsAgreed = 0;
    bool faultEnded = false;  // the last step was a fault both agree on: the stream ends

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
                     CoreState expected, const std::vector<MemoryWrite>& writes, bool endsRun, uc_err stop,
                     const char* what = nullptr) {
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
        const KnownDivergence* d = divergenceFor(insn, endsRun, stop);
        if (d && d->rule && !problems.empty()) {
            d->rule(insn[0], insn.size() > 1 ? insn[1] : 0, before, expected);
            problems = stateDifferences(expected, actual) + sram;
            applied = std::string("known divergence \"") + d->name + "\" applied: " + d->architecture + "\n";
            ++divergencesApplied;
        }
        if (d && d->undefined) {  // the core must refuse it, whatever Unicorn did
            applied = std::string("known divergence \"") + d->name + "\": " + d->architecture + "\n";
            problems = stateDifferences(before, actual) + sram;
            if (!core.fault() || core.fault()->kind != cpu::FaultKind::Undefined)
                problems += "the core did not raise UNDEFINED\n";
            if (problems.empty()) {
                ++divergencesApplied;
                ++faultsAgreed;
                faultEnded = true;
                return true;
            }
            expected = before;
        }
        if (stopped != cpu::Stop::Stepped)
            problems += "the core's step stopped (reason " + std::to_string(int(stopped)) + ")\n";
        if (core.fault()) problems += describe(*core.fault()) + "\n";
        if (problems.empty()) return true;
        ADD_FAILURE() << where(c, seed, s, before.r[15], index) << (what ? what : "") << applied << problems
                      << "Unicorn wrote: " << describe(writes) << "\n"
                      << describeStates(before, expected, actual);
        return false;
    }

    // Unicorn leaves SVCall to its host (interrupt 2 after the SVC): the
    // core executes the SVC, then enters SVCall at the next boundary, and
    // the oracle enters it there too.
    bool supervisorCall(EncodingClass c, std::uint64_t seed, const Stream& s, unsigned index,
                        const UnicornOracle::Traced& last) {
        CoreState afterSvc = last.before;
        afterSvc.r[15] += 2;
        oracle.clearProblem();
        oracle.setState(afterSvc);
        if (!compareStep(c, seed, s, index, last.before, afterSvc, last.writes, false, UC_ERR_OK)) return false;
        if (!core.cpu().isPending(kSvcall)) {
            ADD_FAILURE() << where(c, seed, s, last.before.r[15], index) << "the core's SVC left SVCall not pending";
            return false;
        }
        oracle.enterException(kSvcall);
        ++exceptionEntries;
        return compareStep(c, seed, s, index + 1, afterSvc, oracle.state(), oracle.writes(), false, UC_ERR_OK,
                           "(the SVCall entry before this instruction)\n");
    }

    // Unicorn refused the instruction: the core must raise the matching
    // fault and leave the state as it was (the stream ends there).
    bool sameFault(EncodingClass c, std::uint64_t seed, const Stream& s, unsigned index,
                   const UnicornOracle::Traced& last, uc_err err) {
        const std::optional<cpu::FaultKind> expected = expectedFault(err, oracle.interrupt());
        const std::string verdict = oracle.interrupt() >= 0 ? oracle.problem() : uc_strerror(err);
        core.step();
        ++compared;
        std::string problems;
        if (!expected)
            problems = "Unicorn stopped (" + verdict + ") for a reason the core has no fault for\n";
        else if (!core.fault())
            problems = "Unicorn stopped (" + verdict + "); the core executed the instruction\n";
        else if (core.fault()->kind != *expected)
            problems =
                "Unicorn stopped (" + verdict + "); the core raised another fault: " + describe(*core.fault()) + "\n";
        problems += stateDifferences(last.before, core.state()) + sramDifferences(expectedSram.data(), core.sram());
        if (problems.empty()) {
            ++faultsAgreed;
            return true;
        }
        ADD_FAILURE() << where(c, seed, s, last.before.r[15], index) << problems
                      << describeStates(last.before, last.before, core.state());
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
        oracle.clearProblem();
        faultEnded = false;
        core.setState(s.initial);

        unsigned index = 0;  // instructions done
        std::vector<UnicornOracle::Traced> trace;
        while (index < kInstructionLimit) {
            trace.clear();
            const uc_err err = oracle.trace(s.end, kInstructionLimit - index, trace);
            if (trace.empty()) {
                ADD_FAILURE() << where(c, seed, s, oracle.state().r[15], index)
                              << "Unicorn did not start: " << uc_strerror(err);
                return false;
            }
            // trace[k + 1] is the state after trace[k]'s instruction.
            bool resynced = false;
            for (std::size_t k = 0; k + 1 < trace.size() && !resynced; ++k, ++index) {
                if (!compareStep(c, seed, s, index, trace[k].before, trace[k + 1].before, trace[k].writes, false,
                                 UC_ERR_OK))
                    return false;
                if (faultEnded) return true;
                if (stateDifferences(trace[k + 1].before, core.state()).empty()) continue;
                // A rule made Unicorn's result the architecture's: Unicorn goes on from there.
                std::memcpy(oracle.sram(), expectedSram.data(), expectedSram.size());
                oracle.setState(core.state());
                resynced = true;
            }
            if (resynced) continue;
            const UnicornOracle::Traced& last = trace.back();
            if (last.before.r[15] == s.end) return true;
            const bool refused = err != UC_ERR_OK || oracle.interrupt() >= 0;
            const bool limit = !refused && index >= kInstructionLimit;
            if (limit) break;
            if (oracle.interrupt() == kUnicornSvc) {
                if (!supervisorCall(c, seed, s, index, last)) return false;
                index += 2;
                continue;
            }
            if (!divergenceFor(instructionAt(s, last.before.r[15]), true, err)) {
                if (refused) return sameFault(c, seed, s, index, last, err);
                ADD_FAILURE() << where(c, seed, s, last.before.r[15], index) << "Unicorn ended the run here";
                return false;
            }
            // Unicorn ended the run after the last traced instruction, which the rule takes as done.
            if (!compareStep(c, seed, s, index, last.before, oracle.state(), last.writes, true, err)) return false;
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
    const unsigned streams = streamsFor(GetParam());
    for (std::uint64_t seed = 1; seed <= streams && failed < 300; ++seed)
        if (!lockstep.run(GetParam(), seed)) ++failed;
    RecordProperty("instructions_compared", static_cast<int>(lockstep.compared));
    RecordProperty("known_divergences_applied", static_cast<int>(lockstep.divergencesApplied));
    std::printf(
        "%s: %llu instructions compared over %u streams (%llu exception entries, %llu faults), known "
        "divergences applied %llu times\n",
        toString(GetParam()), static_cast<unsigned long long>(lockstep.compared), streams,
        static_cast<unsigned long long>(lockstep.exceptionEntries),
        static_cast<unsigned long long>(lockstep.faultsAgreed),
        static_cast<unsigned long long>(lockstep.divergencesApplied));
}

INSTANTIATE_TEST_SUITE_P(Classes, LockstepStreams, ::testing::ValuesIn(allEncodingClasses()),
                         [](const auto& info) { return std::string(toString(info.param)); });

}  // namespace
}  // namespace tavrel::lockstep
