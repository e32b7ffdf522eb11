#include "models/ccu4.h"

#include <algorithm>
#include <string>

#include "core/board_view.h"
#include "core/hex_text.h"
#include "core/snapshot_fields.h"
#include "models/model_context.h"
#include "models/pads.h"

namespace tavrel {

namespace {

// GCTRL: the multi-channel shadow transfer action.
constexpr Field kMultiChannelShadow{14, 2};
// GSTAT, and the bits GIDLS and GIDLC set and clear there.
constexpr FieldArray kSliceIdle{0, 1, 1, Ccu4::kSlices};
constexpr Field kPrescalerRun{8, 1};
// GCSS / GCSC / GCST: three transfer requests per slice, four bits apart.
constexpr FieldArray kTransferRequests{0, 3, 4, Ccu4::kSlices};
constexpr Field kTransferPeriodCompare{0, 1};  // within a slice's requests
constexpr Field kTransferDither{1, 1};
constexpr Field kTransferPrescaler{2, 1};
constexpr FieldArray kOutputStatus{16, 1, 1, Ccu4::kSlices};  // GCST
// TCST / TCSET / TCCLR
constexpr Field kTimerRun{0, 1};
constexpr Field kTimerClear{1, 1};
constexpr Field kDitherClear{2, 1};
// TC: modes accepted but not modelled; a timer started with any of them is reported.
constexpr Field kCentreAligned{0, 1};
constexpr Field kSingleShot{1, 1};
constexpr Field kClearTransfer{2, 1};
constexpr Field kDither{13, 2};
constexpr Field kFloatingPrescaler{16, 1};
constexpr Field kMultiChannel{25, 1};
constexpr FieldSet kTcUnmodelled{kCentreAligned, kSingleShot,        kClearTransfer,
                                 kDither,        kFloatingPrescaler, kMultiChannel};
constexpr Field kConcatenation{20, 1};  // CMC
constexpr Field kPassiveHigh{0, 1};     // PSL
constexpr Field kPrescaler{0, 4};       // PSC, DITS, FPCS; in FPC the compare value
constexpr Field kFpcPrescaler{8, 4};    // FPC: stored as written
constexpr Field kTimerValue{0, 16};     // PR, PRS, CR, CRS, TIMER
// INTS, and the bits SWS sets and SWR clears there; INTE enables the same events.
constexpr Field kPeriodMatch{0, 1};
constexpr Field kCompareMatchUp{2, 1};
constexpr FieldSet kModelledEvents{kPeriodMatch, kCompareMatchUp};
constexpr FieldSet kEvents{Field{0, 4}, Field{8, 4}};
// SRS: the service request lines of the period and compare events and of the three external events.
constexpr Field kTimerEventLines{0, 4};
constexpr Field kExternalEventLines{8, 6};

}  // namespace

Ccu4::Ccu4(const ModelContext& context, const ChipWiring& wiring)
    : Peripheral(context.board,
                 {.name = kModelName, .base = kBase, .size = kSize, .gate = context.gate, .followsTime = true}),
      context_(context) {
    addModuleRegisters();
    for (unsigned n = 0; n < kSlices; ++n) {
        addSliceRegisters(n);
        if (const auto signal = wiring.signal(kModelName, "OUT" + std::to_string(n)))
            outputs_[n] = Output{*signal, wiring.route(*signal)->pin};
    }
}

void Ccu4::addModuleRegisters() {
    // Multi-channel shadow transfer action: stored; no slice runs in
    // multi-channel mode, so it never acts.
    addRegister(RegisterRow(kGctrl, "GCTRL").fields(kMultiChannelShadow));
    addRegister(RegisterRow(kGstat, "GSTAT").readOnly().reset(kSliceIdle.mask()));
    auto updateSlices = [this](std::uint32_t, std::uint32_t) {
        for (unsigned n = 0; n < kSlices; ++n) updateCounting(n, board_.now());
    };
    addRegister(RegisterRow(kGidls, "GIDLS")
                    .writeOnly()
                    .setsIn(kGstat, kSliceIdle)
                    .clearsIn(kGstat, kPrescalerRun)
                    .onWrite(updateSlices));
    addRegister(RegisterRow(kGidlc, "GIDLC")
                    .writeOnly()
                    .clearsIn(kGstat, kSliceIdle)
                    .setsIn(kGstat, kPrescalerRun)
                    .onWrite(updateSlices));
    addRegister(RegisterRow(kGcss, "GCSS")
                    .writeOnly()
                    .fields(kTransferRequests)
                    .onWrite([this](std::uint32_t v, std::uint32_t) { requestTransfers(v); }));
    addRegister(RegisterRow(kGcsc, "GCSC")
                    .writeOnly()
                    .fields(kTransferRequests)
                    .onWrite([this](std::uint32_t v, std::uint32_t) {
                        for (unsigned n = 0; n < kSlices; ++n)
                            slices_[n].pendingTransfers &= ~kTransferRequests.at(n).of(v);
                    }));
    addRegister(RegisterRow(kGcst, "GCST").readOnly().onRead([this](std::uint32_t) {
        std::uint32_t value = 0;
        for (unsigned n = 0; n < kSlices; ++n) {
            value |= kTransferRequests.at(n).put(slices_[n].pendingTransfers);
            if (slices_[n].active) value |= kOutputStatus.at(n).mask();
        }
        return value;
    }));
    addArray(0x1C, 25, RegisterRow(0, "RESERVED").readOnly());
    addRegister(RegisterRow(kMidr, "MIDR").readOnly().reset(kModuleId));
}

void Ccu4::addSliceRegisters(unsigned n) {
    const std::uint32_t b = kSliceStride * (n + 1);
    const std::string p = "CC4" + std::to_string(n) + "_";
    auto row = [&](std::uint32_t offset, const std::string& name) { return RegisterRow(b + offset, p + name); };
    Slice& s = slices_[n];

    addRegister(row(kIns, "INS"));  // input selection: not modelled
    addRegister(row(kCmc, "CMC").fields(kConcatenation));
    addRegister(
        row(kTcst, "TCST").readOnly().onRead([&s](std::uint32_t) { return s.started ? kTimerRun.mask() : 0u; }));
    addRegister(row(kTcset, "TCSET").writeOnly().fields(kTimerRun).onWrite([this, n](std::uint32_t v, std::uint32_t) {
        if (kTimerRun.in(v)) startTimer(n, board_.now());
    }));
    // Clearing the dither counter is accepted: no modelled mode uses it.
    addRegister(row(kTcclr, "TCCLR")
                    .writeOnly()
                    .fields(kTimerRun, kTimerClear, kDitherClear)
                    .onWrite([this, n, &s](std::uint32_t v, std::uint32_t) {
                        const Ticks t = board_.now();
                        if (kTimerRun.in(v)) {
                            s.started = false;
                            updateCounting(n, t);
                        }
                        if (kTimerClear.in(v)) {
                            // Cleared: a new period begins, the output goes inactive.
                            s.heldCount = 0;
                            s.active = false;
                            if (s.counting) startCounting(n, t, 0);
                            driveOutput(n, t);
                        }
                    }));
    addRegister(row(kTc, "TC").fields(kTcUnmodelled));
    addRegister(row(kPsl, "PSL").fields(kPassiveHigh).onWrite([this, n](std::uint32_t, std::uint32_t) {
        driveOutput(n, board_.now());
    }));
    addRegister(row(kDit, "DIT").readOnly());
    addRegister(row(kDits, "DITS").fields(kPrescaler));  // taken over by a dither transfer; no effect without dither
    addRegister(row(kPsc, "PSC").fields(kPrescaler));    // the prescaler shadow
    // FPC: the prescaler field is stored as written; the prescaler in effect
    // comes from PSC. The floating prescaler's compare value stays 0.
    addRegister(row(kFpc, "FPC").fields(kFpcPrescaler).ignores(kPrescaler));
    addRegister(row(kFpcs, "FPCS").fields(kPrescaler));  // floating prescaler: not used in normal prescaler mode
    addRegister(row(kPr, "PR").readOnly().onRead([&s](std::uint32_t) { return std::uint32_t{s.period}; }));
    addRegister(row(kPrs, "PRS").fields(kTimerValue));
    addRegister(row(kCr, "CR").readOnly().onRead([&s](std::uint32_t) { return std::uint32_t{s.compare}; }));
    addRegister(row(kCrs, "CRS").fields(kTimerValue));
    addArray(b + 0x40, 12, row(0, "RESERVED40").readOnly());
    addRegister(row(kTimer, "TIMER")
                    .fields(kTimerValue)
                    .onRead([this, n](std::uint32_t) { return std::uint32_t{countAt(n, board_.now())}; })
                    .onWrite([this, &s](std::uint32_t v, std::uint32_t) {
                        if (s.started) {
                            reportLoud("TIMER written while the timer runs (the hardware ignores it)");
                            return;
                        }
                        s.heldCount = static_cast<std::uint16_t>(v);
                    }));
    addArray(b + kCv, 4, row(0, "CV").readOnly());  // capture: not modelled, reads 0
    addArray(b + 0x84, 7, row(0, "RESERVED84").readOnly());
    addRegister(row(kInts, "INTS").readOnly());
    // Event enables and service request routing: stored; no CCU40 interrupt is modelled.
    addRegister(row(kInte, "INTE").fields(kEvents));
    addRegister(row(kSrs, "SRS").fields(kTimerEventLines, kExternalEventLines));
    addRegister(row(kSws, "SWS").writeOnly().setsIn(b + kInts, kModelledEvents));
    // Clearing a flag the model never sets is harmless.
    addRegister(row(kSwr, "SWR").writeOnly().clearsIn(b + kInts, kEvents));
    addRegister(row(0xB4, "RESERVEDB4").readOnly());
    addRegister(row(kEcrd0, "ECRD0").readOnly());
    addRegister(row(kEcrd1, "ECRD1").readOnly());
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
        s.prescaler = snapshot::bounded<unsigned>(j, "prescaler", kPrescaler.max());
        s.period = snapshot::bounded<std::uint16_t>(j, "period", kTimerValue.max());
        s.compare = snapshot::bounded<std::uint16_t>(j, "compare", kTimerValue.max());
        s.heldCount = snapshot::bounded<std::uint16_t>(j, "held_count", kTimerValue.max());
        s.countOrigin = j.at("count_origin").get<Ticks>();
        s.originCount = snapshot::bounded<std::uint32_t>(j, "origin_count", kTimerValue.max());
        s.clockPeriod = j.at("clock_period").get<Ticks>();
        snapshot::require(!s.counting || s.clockPeriod > 0, "CCU40: a counting slice without a clock");
        s.nextCompare = j.at("next_compare").get<Ticks>();
        s.nextPeriodEnd = j.at("next_period_end").get<Ticks>();
        s.pendingTransfers = snapshot::bounded<std::uint32_t>(j, "pending_transfers", kTransferRequests.at(0).max());
        s.periodic = j.at("periodic").get<bool>();
        s.wholePeriods = j.at("whole_periods").get<bool>();
    }
    advancedTo_ = in.at("advanced_to").get<Ticks>();
}

// ---------------------------------------------------------------- timing

bool Ccu4::sliceClocked(unsigned n) const {
    const std::uint32_t gstat = word(kGstat);
    return kPrescalerRun.in(gstat) && !kSliceIdle.at(n).in(gstat);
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
    const std::uint32_t last = count <= s.period ? s.period : kTimerValue.max();
    s.nextPeriodEnd = t + (last + 1 - count) * s.clockPeriod;
    s.nextCompare = (s.compare >= count && s.compare <= s.period) ? t + (s.compare - count) * s.clockPeriod : kNever;
    s.wholePeriods = count == 0;
    s.periodic = count == 0 && !s.active && s.compare > 0 && s.compare <= s.period;
}

void Ccu4::periodEnd(unsigned n, Ticks t) {
    Slice& s = slices_[n];
    sliceWord(n, kInts) |= kPeriodMatch.mask();
    transfer(n, s.pendingTransfers);
    s.pendingTransfers = 0;
    s.active = false;
    startCounting(n, t, 0);
    driveOutput(n, t);
}

void Ccu4::compareMatch(unsigned n, Ticks t) {
    Slice& s = slices_[n];
    sliceWord(n, kInts) |= kCompareMatchUp.mask();
    s.active = true;
    driveOutput(n, t);
    s.nextCompare = kNever;
}

void Ccu4::transfer(unsigned n, std::uint32_t requests) {
    Slice& s = slices_[n];
    if (kTransferPeriodCompare.in(requests)) {
        s.period = static_cast<std::uint16_t>(sliceReg(n, kPrs));
        s.compare = static_cast<std::uint16_t>(sliceReg(n, kCrs));
    }
    if (kTransferDither.in(requests)) sliceWord(n, kDit) = sliceReg(n, kDits);
    if (kTransferPrescaler.in(requests)) s.prescaler = kPrescaler.of(sliceReg(n, kPsc));
}

// A stopped timer takes its shadows over at once; a running one at the end
// of its period.
void Ccu4::requestTransfers(std::uint32_t gcss) {
    for (unsigned n = 0; n < kSlices; ++n) {
        const std::uint32_t requests = kTransferRequests.at(n).of(gcss);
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
    if (const std::uint32_t tc = sliceReg(n, kTc) & kTcUnmodelled.mask()) {
        reportLoud("CC4" + std::to_string(n) + " started with TC bits " + hex(tc) +
                   " (centre aligned, single shot, clear transfer, dither, floating prescaler or multi-channel mode), "
                   "which the model does not cover");
        return;
    }
    if (kConcatenation.in(sliceReg(n, kCmc))) {
        reportLoud("CC4" + std::to_string(n) +
                   " started concatenated with the previous slice, which the model does not cover");
        return;
    }
    s.prescaler = kPrescaler.of(sliceReg(n, kPsc));  // the prescaler starts from PSC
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
    const bool passiveHigh = kPassiveHigh.in(sliceReg(n, kPsl));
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
    sliceWord(n, kInts) |= kPeriodMatch.mask() | (compareInPeriod ? kCompareMatchUp.mask() : 0u);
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
    state.passiveHigh = kPassiveHigh.in(sliceReg(n, kPsl));
    const double counts = double(s.period) + 1.0;
    state.frequencyHz = context_.clocks.pclkHz() / double(1u << s.prescaler) / counts;
    state.dutyPercent = s.compare == 0 ? 100.0 : s.compare > s.period ? 0.0 : 100.0 * (counts - s.compare) / counts;
    return state;
}

}  // namespace tavrel
