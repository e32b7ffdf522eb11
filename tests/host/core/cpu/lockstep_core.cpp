/*
 * Wraps the core so that it can be set up, stepped and read in the same CoreState form as the
 * Unicorn oracle, and turns disagreements into text. A test puts a state in, steps both sides,
 * reads the state back and passes both to the difference functions, where an empty string means
 * agreement. The longer descriptions are for the failure message and decide nothing. One table of
 * system registers serves the comparison and the printout.
 */
#include "core/cpu/lockstep_core.h"

#include <cstdio>
#include <cstring>

namespace tavrel::lockstep {

namespace {

// The top four bits are the flags and the low six the exception number. The Thumb bit and the rest
// of xPSR are left out of the comparison.
constexpr std::uint32_t kComparedXpsr = 0xF000003Fu;  // N Z C V and the exception number

// Only SRAM and flash are mapped, so an access anywhere else faults. SRAM is executable because
// the exception slots lie at its base, and flash has no write permission.
cpu::Config bareConfig() {
    cpu::Config config;
    config.regions = {
        {UnicornOracle::kSramBase, UnicornOracle::kSramSize,
         cpu::Region::Read | cpu::Region::Write | cpu::Region::Execute, 0},
        {UnicornOracle::kFlashBase, UnicornOracle::kFlashSize, cpu::Region::Read | cpu::Region::Execute, 0xFF},
    };
    config.entry = cpu::ExceptionEntry::Slot;  // the device's veneer slots, as the oracle enters
    config.vectorBase = UnicornOracle::kSramBase;
    return config;
}

// Indexed like CoreState::r.
const char* kRegisterNames[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                  "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};

// A named way to read one value from a CoreState; the function may mask it first, as the xpsr
// entry does.
struct Field {
    const char* name;
    std::uint32_t (*get)(const CoreState&);
};
// An entry added here is both compared and printed.
const Field kSystemFields[] = {
    {"xpsr", [](const CoreState& s) { return s.xpsr & kComparedXpsr; }},
    {"msp", [](const CoreState& s) { return s.msp; }},
    {"psp", [](const CoreState& s) { return s.psp; }},
    {"primask", [](const CoreState& s) { return s.primask; }},
    {"control", [](const CoreState& s) { return s.control; }},
};

const char* toString(cpu::FaultKind kind) {
    // There is no default case, so compilers that check enum switches can point out a kind added
    // later.
    switch (kind) {
    case cpu::FaultKind::Undefined: return "undefined instruction";
    case cpu::FaultKind::Unaligned: return "unaligned access";
    case cpu::FaultKind::InvalidState: return "invalid state";
    case cpu::FaultKind::FetchUnmapped: return "fetch from unmapped memory";
    case cpu::FaultKind::FetchExecuteNever: return "fetch from execute-never space";
    case cpu::FaultKind::ReadUnmapped: return "read of unmapped memory";
    case cpu::FaultKind::WriteUnmapped: return "write to unmapped memory";
    case cpu::FaultKind::WriteReadOnly: return "write to read-only memory";
    case cpu::FaultKind::Breakpoint: return "breakpoint";
    case cpu::FaultKind::SvcUnavailable: return "SVC unavailable";
    case cpu::FaultKind::ExceptionReturn: return "bad exception return";
    }
    return "?";
}

}  // namespace

// The core reports to this object, whose onFault keeps the fault and holds the instruction.
BareCore::BareCore() : cpu_(bareConfig(), *this) {}

// The SP in use appears twice, as r[13] and as msp or psp, so a wrong SP shows up as two
// differences.
CoreState BareCore::state() const {
    const cpu::State& s = cpu_.state();
    CoreState out;
    for (int i = 0; i < 16; ++i) out.r[i] = s.r[i];
    out.xpsr = s.xpsr();
    out.msp = s.msp();
    out.psp = s.psp();
    out.primask = s.primask;
    out.control = s.control;
    return out;
}

// Starts from the core's present state, so whatever CoreState does not carry stays as it was.
void BareCore::setState(const CoreState& in) {
    cpu::State s = cpu_.state();
    for (int i = 0; i < 16; ++i) s.r[i] = in.r[i];
    s.control = static_cast<std::uint8_t>(in.control);
    // Thumb is forced on: ARMv6-M runs nothing else, and with the bit clear the next instruction
    // would fault as an invalid state.
    s.setXpsr(in.xpsr | cpu::kXpsrThumb);
    // Replaces the r[13] copied above, so msp and psp win over in.r[13]. CONTROL and xPSR must
    // already be in place, as they decide which SP is in use: Thread mode with CONTROL 2 puts psp
    // in r[13] and msp in otherSp.
    s.r[13] = s.usesPsp() ? in.psp : in.msp;
    s.otherSp = s.usesPsp() ? in.msp : in.psp;
    s.primask = (in.primask & 1) != 0;
    s.sleeping = false;
    s.lockedUp = false;
    // Nothing left pending from earlier steps can be entered in place of the instruction under
    // test.
    s.pending = 0;
    cpu_.setState(s);
}

std::string stateDifferences(const CoreState& oracle, const CoreState& core) {
    std::string out;
    char line[96];
    for (int i = 0; i < 16; ++i)
        if (oracle.r[i] != core.r[i]) {
            std::snprintf(line, sizeof line, "%s: unicorn 0x%08x, core 0x%08x\n", kRegisterNames[i], oracle.r[i],
                          core.r[i]);
            out += line;
        }
    for (const Field& f : kSystemFields)
        if (f.get(oracle) != f.get(core)) {
            std::snprintf(line, sizeof line, "%s: unicorn 0x%08x, core 0x%08x\n", f.name, f.get(oracle), f.get(core));
            out += line;
        }
    return out;
}

std::string describeStates(const CoreState& before, const CoreState& oracle, const CoreState& core) {
    std::string out = "         before      unicorn     core\n";
    char line[96];
    auto row = [&](const char* name, std::uint32_t b, std::uint32_t o, std::uint32_t c) {
        // The mark compares oracle and core only; a value that merely changed since the state
        // before gets none.
        std::snprintf(line, sizeof line, "%-8s 0x%08x  0x%08x  0x%08x%s\n", name, b, o, c, o != c ? "  <<" : "");
        out += line;
    };
    for (int i = 0; i < 16; ++i) row(kRegisterNames[i], before.r[i], oracle.r[i], core.r[i]);
    for (const Field& f : kSystemFields) row(f.name, f.get(before), f.get(oracle), f.get(core));
    return out;
}

std::string sramDifferences(const std::uint8_t* oracle, const std::uint8_t* core) {
    // Equal memory is the usual case after a step, so one memcmp settles it before the byte loop.
    if (std::memcmp(oracle, core, UnicornOracle::kSramSize) == 0) return "";
    std::string out;
    unsigned shown = 0;
    char line[96];
    // Stops after eight lines, so a badly diverged SRAM does not flood the message.
    for (std::uint32_t i = 0; i < UnicornOracle::kSramSize && shown < 8; ++i)
        if (oracle[i] != core[i]) {
            std::snprintf(line, sizeof line, "SRAM 0x%08x: unicorn 0x%02x, core 0x%02x\n", UnicornOracle::kSramBase + i,
                          oracle[i], core[i]);
            out += line;
            ++shown;
        }
    return out;
}

std::string describe(const std::vector<MemoryWrite>& writes) {
    if (writes.empty()) return "(none)";
    std::string out;
    char item[64];
    for (const MemoryWrite& w : writes) {
        // Each item reads [address]/size = value, and the separator is left out before the first:
        // a word 7 prints as [0x20000100]/4 = 0x7.
        std::snprintf(item, sizeof item, "%s[0x%08x]/%u = 0x%x", out.empty() ? "" : ", ", w.address, unsigned{w.size},
                      w.value);
        out += item;
    }
    return out;
}

std::string describe(const cpu::Fault& fault) {
    char text[160];
    std::snprintf(text, sizeof text, "core fault: %s at pc 0x%08x, address 0x%08x, value 0x%08x, size %u",
                  toString(fault.kind), fault.pc, fault.address, fault.value, unsigned{fault.size});
    return text;
}

}  // namespace tavrel::lockstep
