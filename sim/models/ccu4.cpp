#include "models/ccu4.h"

#include <algorithm>
#include <string>

#include "core/board_view.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "core/hex_text.h"
#include "core/register_builder.h"
#include "models/scu.h"
#include "core/snapshot_fields.h"

namespace tavrel {

namespace {

// GSTAT / GIDLS / GIDLC
constexpr std::uint32_t kSliceIdleBits = 0xFu;
constexpr std::uint32_t kPrescalerRun = 1u << 8;
// GCSS / GCSC / GCST: per slice n, bit 4n period and compare, 4n + 1 dither, 4n + 2 prescaler.
constexpr std::uint32_t kTransferPeriodCompare = 1u << 0;
constexpr std::uint32_t kTransferDither = 1u << 1;
constexpr std::uint32_t kTransferPrescaler = 1u << 2;
constexpr std::uint32_t kTransferBits = 0x7777u;
constexpr unsigned kOutputStatusShift = 16;  // GCST: output status of slice n at bit 16 + n
// TCST / TCSET / TCCLR
constexpr std::uint32_t kTimerRun = 1u << 0;
constexpr std::uint32_t kTimerClear = 1u << 1;
constexpr std::uint32_t kDitherClear = 1u << 2;
// TC bits accepted but not modelled: centre aligned (0), single shot (1),
// shadow transfer on clear (2), dither (13-14), floating prescaler (16),
// multi-channel mode (25).
constexpr std::uint32_t kTcUnmodelled = 0x02016007u;
constexpr std::uint32_t kCmcConcatenation = 1u << 20;
// INTS / SWS / SWR
constexpr std::uint32_t kPeriodMatchFlag = 1u << 0;
constexpr std::uint32_t kCompareMatchUpFlag = 1u << 2;
constexpr std::uint32_t kModelledFlags = kPeriodMatchFlag | kCompareMatchUpFlag;


}  // namespace

Ccu4::Ccu4(const ModelContext& context, const ChipWiring& wiring)
    : Peripheral(context.board, kModelName, kBase, kSize), context_(context) {
    addModuleRegisters();
    for (unsigned n = 0; n < kSlices; ++n) {
        addSliceRegisters(n);
        if (const auto signal = wiring.signal(kModelName, "OUT" + std::to_string(n)))
            outputs_[n] = Output{*signal, wiring.route(*signal)->pin};
    }
}

bool Ccu4::clockRunning() const { return context_.clockRunning(); }

Ticks Ccu4::accessTime() {
    const Ticks t = board_.now();
    advanceTo(t);
    return t;
}

void Ccu4::addModuleRegisters() {
    // Multi-channel shadow transfer action: stored; no slice runs in
    // multi-channel mode, so it never acts.
    addRegister(Reg(kGctrl, "GCTRL").writable(0xC000u));
    addRegister(Reg(kGstat, "GSTAT").readOnly().reset(kSliceIdleBits));
    addRegister(Reg(kGidls, "GIDLS").writeOnly().writable(kSliceIdleBits | kPrescalerRun).onWrite([this](std::uint32_t v, std::uint32_t) {
        const Ticks t = accessTime();
        word(kGstat) = (word(kGstat) | (v & kSliceIdleBits)) & ~(v & kPrescalerRun);
        for (unsigned n = 0; n < kSlices; ++n) updateCounting(n, t);
    }));
    addRegister(Reg(kGidlc, "GIDLC").writeOnly().writable(kSliceIdleBits | kPrescalerRun).onWrite([this](std::uint32_t v, std::uint32_t) {
        const Ticks t = accessTime();
        word(kGstat) = (word(kGstat) & ~(v & kSliceIdleBits)) | (v & kPrescalerRun);
        for (unsigned n = 0; n < kSlices; ++n) updateCounting(n, t);
    }));
    addRegister(Reg(kGcss, "GCSS").writeOnly().writable(kTransferBits).onWrite([this](std::uint32_t v, std::uint32_t) {
        accessTime();
        requestTransfers(v);
    }));
    addRegister(Reg(kGcsc, "GCSC").writeOnly().writable(kTransferBits).onWrite([this](std::uint32_t v, std::uint32_t) {
        accessTime();
        for (unsigned n = 0; n < kSlices; ++n) slices_[n].pendingTransfers &= ~(v >> (4 * n));
    }));
    addRegister(Reg(kGcst, "GCST").readOnly().onRead([this](std::uint32_t) {
        accessTime();
        std::uint32_t value = 0;
        for (unsigned n = 0; n < kSlices; ++n) {
            value |= (slices_[n].pendingTransfers & 7u) << (4 * n);
            if (slices_[n].active) value |= 1u << (kOutputStatusShift + n);
        }
        return value;
    }));
    addArray(0x1C, 25, Reg(0, "RESERVED").readOnly());
    addRegister(Reg(kMidr, "MIDR").readOnly().reset(kModuleId));
}

void Ccu4::addSliceRegisters(unsigned n) {
    const std::uint32_t b = kSliceStride * (n + 1);
    const std::string p = "CC4" + std::to_string(n) + "_";
    auto reg = [&](std::uint32_t offset, const std::string& name) { return Reg(b + offset, p + name); };
    auto held = [this](std::function<std::uint32_t()> f) {
        return [this, f = std::move(f)](std::uint32_t) {
            accessTime();
            return f();
        };
    };

    addRegister(reg(kIns, "INS").writable(0));  // input selection: not modelled
    addRegister(reg(kCmc, "CMC").writable(kCmcConcatenation));
    addRegister(reg(kTcst, "TCST").readOnly().onRead(held([this, n] { return slices_[n].started ? kTimerRun : 0u; })));
    addRegister(reg(kTcset, "TCSET").writeOnly().writable(kTimerRun).onWrite([this, n](std::uint32_t v, std::uint32_t) {
        if (v & kTimerRun) startTimer(n, accessTime());
    }));
    // Bit 2 clears the dither counter, which no modelled mode uses.
    addRegister(reg(kTcclr, "TCCLR").writeOnly().writable(kTimerRun | kTimerClear | kDitherClear).onWrite([this, n](std::uint32_t v, std::uint32_t) {
        const Ticks t = accessTime();
        Slice& s = slices_[n];
        if (v & kTimerRun) {
            s.started = false;
            updateCounting(n, t);
        }
        if (v & kTimerClear) {
            // Cleared: a new period begins, the output goes inactive.
            s.heldCount = 0;
            s.active = false;
            if (s.counting) startCounting(n, t, 0);
            driveOutput(n, t);
        }
    }));
    addRegister(reg(kTc, "TC").writable(kTcUnmodelled));
    addRegister(reg(kPsl, "PSL").writable(1).onWrite([this, n](std::uint32_t, std::uint32_t) { driveOutput(n, accessTime()); }));
    addRegister(reg(kDit, "DIT").readOnly());
    addRegister(reg(kDits, "DITS").writable(0xFu));  // taken over by a dither transfer; no effect without dither
    addRegister(reg(kPsc, "PSC").writable(0xFu));    // the prescaler shadow
    // FPC: bits 8-11 are stored as written; the prescaler in effect comes
    // from PSC. The floating prescaler's compare value (bits 0-3) stays 0.
    addRegister(reg(kFpc, "FPC").writable(0xF00u).ignored(0xFu));
    addRegister(reg(kFpcs, "FPCS").writable(0xFu));  // floating prescaler: not used in normal prescaler mode
    addRegister(reg(kPr, "PR").readOnly().onRead(held([this, n] { return std::uint32_t{slices_[n].period}; })));
    addRegister(reg(kPrs, "PRS").writable(0xFFFFu));
    addRegister(reg(kCr, "CR").readOnly().onRead(held([this, n] { return std::uint32_t{slices_[n].compare}; })));
    addRegister(reg(kCrs, "CRS").writable(0xFFFFu));
    addArray(b + 0x40, 12, reg(0, "RESERVED40").readOnly());
    addRegister(reg(kTimer, "TIMER")
                    .writable(0xFFFFu)
                    .onRead(held([this, n] { return std::uint32_t{countAt(n, board_.now())}; }))
                    .onWrite([this, n](std::uint32_t v, std::uint32_t) {
                        accessTime();
                        if (slices_[n].started) {
                            reportLoud("TIMER written while the timer runs (the hardware ignores it)");
                            return;
                        }
                        slices_[n].heldCount = static_cast<std::uint16_t>(v);
                    }));
    addArray(b + kCv, 4, reg(0, "CV").readOnly());  // capture: not modelled, reads 0
    addArray(b + 0x84, 7, reg(0, "RESERVED84").readOnly());
    addRegister(reg(kInts, "INTS").readOnly().onRead(held([this, n] { return slices_[n].flags; })));
    // Event enables and service request routing: stored; no CCU40 interrupt is modelled.
    addRegister(reg(kInte, "INTE").writable(0x0F0Fu));
    addRegister(reg(kSrs, "SRS").writable(0x3F0Fu));
    addRegister(reg(kSws, "SWS").writeOnly().writable(kModelledFlags).onWrite([this, n](std::uint32_t v, std::uint32_t) {
        accessTime();
        slices_[n].flags |= v;
    }));
    // Clearing a flag the model never sets is harmless.
    addRegister(reg(kSwr, "SWR").writeOnly().writable(0x0F0Fu).onWrite([this, n](std::uint32_t v, std::uint32_t) {
        accessTime();
        slices_[n].flags &= ~v;
    }));
    addRegister(reg(0xB4, "RESERVEDB4").readOnly());
    addRegister(reg(kEcrd0, "ECRD0").readOnly());
    addRegister(reg(kEcrd1, "ECRD1").readOnly());
}

void Ccu4::reset() {
    Peripheral::reset();
    slices_ = {};
    advancedTo_ = 0;
}

void Ccu4::saveState(nlohmann::json& out) const {
    saveRegisters(out);
    nlohmann::json slices = nlohmann::json::array();
    for (const Slice& s : slices_)
        slices.push_back({{"started", s.started},
                          {"counting", s.counting},
                          {"active", s.active},
                          {"prescaler", s.prescaler},
                          {"period", s.period},
                          {"compare", s.compare},
                          {"held_count", s.heldCount},
                          {"count_origin", s.countOrigin},
                          {"origin_count", s.originCount},
                          {"clock_period", s.clockPeriod},
                          {"next_compare", s.nextCompare},
                          {"next_period_end", s.nextPeriodEnd},
                          {"pending_transfers", s.pendingTransfers},
                          {"flags", s.flags},
                          {"periodic", s.periodic},
                          {"whole_periods", s.wholePeriods}});
    out["slices"] = std::move(slices);
    out["advanced_to"] = advancedTo_;
}

void Ccu4::loadState(const nlohmann::json& in) {
    loadRegisters(in);
    const nlohmann::json& slices = in.at("slices");
    snapshot::require(slices.is_array() && slices.size() == kSlices, "CCU40: not four slices");
    for (unsigned n = 0; n < kSlices; ++n) {
        const nlohmann::json& j = slices[n];
        Slice& s = slices_[n];
        s.started = j.at("started").get<bool>();
        s.counting = j.at("counting").get<bool>();
        s.active = j.at("active").get<bool>();
        s.prescaler = snapshot::bounded<unsigned>(j, "prescaler", 15);
        s.period = snapshot::bounded<std::uint16_t>(j, "period", 0xFFFF);
        s.compare = snapshot::bounded<std::uint16_t>(j, "compare", 0xFFFF);
        s.heldCount = snapshot::bounded<std::uint16_t>(j, "held_count", 0xFFFF);
        s.countOrigin = j.at("count_origin").get<Ticks>();
        s.originCount = snapshot::bounded<std::uint32_t>(j, "origin_count", 0xFFFF);
        s.clockPeriod = j.at("clock_period").get<Ticks>();
        snapshot::require(!s.counting || s.clockPeriod > 0, "CCU40: a counting slice without a clock");
        s.nextCompare = j.at("next_compare").get<Ticks>();
        s.nextPeriodEnd = j.at("next_period_end").get<Ticks>();
        s.pendingTransfers = snapshot::bounded<std::uint32_t>(j, "pending_transfers", 7);
        s.flags = j.at("flags").get<std::uint32_t>();
        s.periodic = j.at("periodic").get<bool>();
        s.wholePeriods = j.at("whole_periods").get<bool>();
    }
    advancedTo_ = in.at("advanced_to").get<Ticks>();
}

// ---------------------------------------------------------------- timing

bool Ccu4::sliceClocked(unsigned n) const {
    const std::uint32_t gstat = word(kGstat);
    return (gstat & kPrescalerRun) && !(gstat & (1u << n));
}

std::uint16_t Ccu4::countAt(unsigned n, Ticks t) const {
    const Slice& s = slices_[n];
    if (!s.counting) return s.heldCount;
    return static_cast<std::uint16_t>(s.originCount + (t - s.countOrigin) / s.clockPeriod);
}

// The timer counts while it is started and its slice clock and the module
// prescaler run; any change of those stops or resumes it where it was.
void Ccu4::updateCounting(unsigned n, Ticks t) {
    Slice& s = slices_[n];
    const bool counting = s.started && sliceClocked(n);
    if (counting == s.counting) return;
    if (!counting) {
        s.heldCount = countAt(n, t);
        s.counting = false;
        s.periodic = s.wholePeriods = false;
        s.nextCompare = s.nextPeriodEnd = kNever;
    } else {
        startCounting(n, t, s.heldCount);
    }
    driveOutput(n, t);  // a stopped output holds its level; a resumed one may be periodic again
}

void Ccu4::startCounting(unsigned n, Ticks t, std::uint16_t count) {
    Slice& s = slices_[n];
    s.counting = true;
    s.clockPeriod = context_.clocks.pclkPeriod() << s.prescaler;
    s.countOrigin = t;
    s.originCount = count;
    // Past the period value the timer runs on to 0xFFFF before it wraps.
    const std::uint32_t last = count <= s.period ? s.period : 0xFFFFu;
    s.nextPeriodEnd = t + (last + 1 - count) * s.clockPeriod;
    s.nextCompare = (s.compare >= count && s.compare <= s.period) ? t + (s.compare - count) * s.clockPeriod : kNever;
    s.wholePeriods = count == 0;
    s.periodic = count == 0 && !s.active && s.compare > 0 && s.compare <= s.period;
}

void Ccu4::periodEnd(unsigned n, Ticks t) {
    Slice& s = slices_[n];
    s.flags |= kPeriodMatchFlag;
    transfer(n, s.pendingTransfers);
    s.pendingTransfers = 0;
    s.active = false;
    startCounting(n, t, 0);
    driveOutput(n, t);
}

void Ccu4::compareMatch(unsigned n, Ticks t) {
    Slice& s = slices_[n];
    s.flags |= kCompareMatchUpFlag;
    s.active = true;
    driveOutput(n, t);
    s.nextCompare = kNever;
}

void Ccu4::transfer(unsigned n, std::uint32_t requests) {
    Slice& s = slices_[n];
    if (requests & kTransferPeriodCompare) {
        s.period = static_cast<std::uint16_t>(sliceReg(n, kPrs));
        s.compare = static_cast<std::uint16_t>(sliceReg(n, kCrs));
    }
    if (requests & kTransferDither) word(kSliceStride * (n + 1) + kDit) = sliceReg(n, kDits);
    if (requests & kTransferPrescaler) s.prescaler = sliceReg(n, kPsc) & 0xFu;
}

// A stopped timer takes its shadows over at once; a running one at the end
// of its period.
void Ccu4::requestTransfers(std::uint32_t gcss) {
    for (unsigned n = 0; n < kSlices; ++n) {
        const std::uint32_t requests = (gcss >> (4 * n)) & 7u;
        if (requests == 0) continue;
        if (slices_[n].started)
            slices_[n].pendingTransfers |= requests;
        else
            transfer(n, requests);
    }
}

void Ccu4::startTimer(unsigned n, Ticks t) {
    Slice& s = slices_[n];
    if (s.started) return;
    if (const std::uint32_t tc = sliceReg(n, kTc) & kTcUnmodelled) {
        reportLoud("CC4" + std::to_string(n) + " started with TC bits " + hex(tc) +
                   " (centre aligned, single shot, clear transfer, dither, floating prescaler or multi-channel mode), which the model does not cover");
        return;
    }
    if (sliceReg(n, kCmc) & kCmcConcatenation) {
        reportLoud("CC4" + std::to_string(n) + " started concatenated with the previous slice, which the model does not cover");
        return;
    }
    s.prescaler = sliceReg(n, kPsc) & 0xFu;  // the prescaler starts from PSC
    s.started = true;
    updateCounting(n, t);
}

std::optional<unsigned> Ccu4::sliceDriving(PinName pin) const {
    for (unsigned n = 0; n < kSlices; ++n)
        if (outputs_[n] && outputs_[n]->pin == pin) return n;
    return std::nullopt;
}

void Ccu4::driveOutput(unsigned n, Ticks t) {
    if (!outputs_[n]) return;
    const Slice& s = slices_[n];
    const bool passiveHigh = (sliceReg(n, kPsl) & 1u) != 0;
    Waveform& out = context_.pads.signal(outputs_[n]->signal);
    if (s.periodic)
        out.setPeriodic(t, s.countOrigin, (Ticks{s.period} + 1) * s.clockPeriod, Ticks{s.compare} * s.clockPeriod,
                        passiveHigh);
    else
        out.set(t, s.active != passiveHigh);
}

// Every period of the slice is the same as the last: no transfer pending,
// the same timer clock, and an output that is one periodic stretch or
// constant (compare 0: always active; above the period: never). Every
// period then sets the period match flag, and the compare match flag when
// the compare value lies in the period, and ends inactive.
bool Ccu4::repeatsEveryPeriod(const Slice& s) const {
    const bool sameEveryPeriod = s.periodic || s.compare == 0 || s.compare > s.period;
    return s.wholePeriods && sameEveryPeriod && s.pendingTransfers == 0 &&
           s.clockPeriod == context_.clocks.pclkPeriod() << s.prescaler;
}

// Up to the last period end at or before t in one step, when at least one
// whole period lies before it and every period until then is the same.
void Ccu4::skipWholePeriods(unsigned n, Ticks t) {
    Slice& s = slices_[n];
    const Ticks period = (Ticks{s.period} + 1) * s.clockPeriod;
    const bool compareInPeriod = s.compare <= s.period;
    if (!repeatsEveryPeriod(s) || s.nextPeriodEnd + period > t) return;
    const Ticks lastEnd = s.nextPeriodEnd + (t - s.nextPeriodEnd) / period * period;
    s.flags |= kPeriodMatchFlag | (compareInPeriod ? kCompareMatchUpFlag : 0u);
    s.active = false;
    s.countOrigin = lastEnd;
    s.nextPeriodEnd = lastEnd + period;
    s.nextCompare = compareInPeriod ? lastEnd + Ticks{s.compare} * s.clockPeriod : kNever;
}

void Ccu4::advanceTo(Ticks t) {
    if (t < advancedTo_) return;
    advancedTo_ = t;
    for (unsigned n = 0; n < kSlices; ++n) {
        Slice& s = slices_[n];
        if (std::min(s.nextCompare, s.nextPeriodEnd) > t) continue;  // the usual case: nothing due
        skipWholePeriods(n, t);
        while (std::min(s.nextCompare, s.nextPeriodEnd) <= t) {
            if (s.nextCompare < s.nextPeriodEnd)
                compareMatch(n, s.nextCompare);
            else
                periodEnd(n, s.nextPeriodEnd);
        }
    }
}

// A slice whose periods repeat changes nothing outside the model from one
// period to the next (its pin keeps the same stretch or level; its flags
// are read through the model, which is advanced first).
Ticks Ccu4::quietUntil() const {
    Ticks earliest = kNever;
    for (const Slice& s : slices_)
        if (!repeatsEveryPeriod(s)) earliest = std::min({earliest, s.nextCompare, s.nextPeriodEnd});
    return earliest;
}

Ccu4::SliceState Ccu4::slice(unsigned n) const {
    const Slice& s = slices_.at(n);
    SliceState state;
    state.prescaler = s.prescaler;
    state.period = s.period;
    state.compare = s.compare;
    state.running = s.counting;
    state.passiveHigh = (sliceReg(n, kPsl) & 1u) != 0;
    const double counts = double(s.period) + 1.0;
    state.frequencyHz = context_.clocks.pclkHz() / double(1u << s.prescaler) / counts;
    state.dutyPercent = s.compare == 0 ? 100.0 : s.compare > s.period ? 0.0 : 100.0 * (counts - s.compare) / counts;
    return state;
}

}  // namespace tavrel
