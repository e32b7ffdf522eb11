// System control space model: SysTick, NVIC IP, SCB SHP.
#include "models/scs.h"

#include "core/board_view.h"
#include "core/snapshot_fields.h"
#include "models/model_context.h"
#include "models/pads.h"

namespace tavrel {

namespace {
constexpr unsigned kSysTickException = 15;
// The exceptions whose priority software sets: SVCall, PendSV, SysTick, interrupts.
bool configurable(unsigned exception) {
    return exception == 11 || exception == 14 || exception == 15 || exception >= 16;
}
}  // namespace

Scs::Scs(const ModelContext& context)
    : Peripheral(context.board,
                 {.name = "SCS", .base = kBase, .size = 0x1000, .gate = context.gate, .followsTime = true}),
      context_(context) {
    addRegister(RegisterRow(kSysTickCtrl, "SYST_CSR")
                    .fields(kCtrlEnable, kCtrlTickInt)
                    // CLKSOURCE is fixed at 1, COUNTFLAG is status: both may be written back.
                    .ignores(kCtrlClkSource, kCtrlCountFlag)
                    .onRead([this](std::uint32_t stored) {
                        // The stored word carries neither status bit: CLKSOURCE is forced to 1
                        // here and COUNTFLAG comes from countFlag_.
                        const std::uint32_t value =
                            stored | kCtrlClkSource.mask() | (countFlag_ ? kCtrlCountFlag.mask() : 0);
                        // Cleared only after `value` is built, so the read that reports a zero
                        // still sees the flag and the next read does not.
                        countFlag_ = false;
                        return value;
                    })
                    .onWrite([this](std::uint32_t written, std::uint32_t previous) {
                        const bool wasOn = kCtrlEnable.in(previous);
                        const bool isOn = kCtrlEnable.in(written);
                        const Ticks now = board_.now();
                        if (wasOn && !isOn) {
                            originCount_ = countAt(now);
                            nextZero_ = kNever;
                        } else if (!wasOn && isOn) {
                            // Counting goes on from the held count; a held 0 puts the first zero
                            // LOAD + 1 cycles away.
                            restart(now, originCount_);
                        }
                    })
                    .readEffect("clears COUNTFLAG"));
    addRegister(
        RegisterRow(kSysTickLoad, "SYST_RVR").fields(kCount).onWrite([this](std::uint32_t written, std::uint32_t) {
            // The running count is kept; the new value applies from the next reload.
            const Ticks now = board_.now();
            // Must come before load_ changes: after a reload the count is worked out from the LOAD
            // it has been running with.
            const std::uint32_t count = countAt(now);
            load_ = written;
            if (enabled()) restart(now, count);
        }));
    addRegister(RegisterRow(kSysTickVal, "SYST_CVR")
                    .fields(kCount)
                    .onRead([this](std::uint32_t) { return countAt(board_.now()); })
                    .onWrite([this](std::uint32_t, std::uint32_t) {
                        countFlag_ = false;
                        // The written value is ignored. While disabled only the held count needs
                        // clearing, because enabling calls restart(), which works out nextZero_.
                        if (enabled())
                            restart(board_.now(), 0);
                        else
                            originCount_ = 0;
                    }));
    addRegister(RegisterRow(kSysTickCalib, "SYST_CALIB").reset(kCalibNoRefSkew).readOnly());
    // The core takes exceptions by the priorities these words hold.
    for (unsigned i = 0; i < 8; ++i)
        addPriorityWord(kNvicIp + 4 * i, "NVIC_IPR[" + std::to_string(i) + "]", 16 + 4 * i);
    for (unsigned i = 0; i < 2; ++i) addPriorityWord(kScbShp + 4 * i, "SCB_SHPR[" + std::to_string(i) + "]", 8 + 4 * i);
    // Gives period_ its first nonzero value; countAt() and advanceTo() divide by it or by a
    // multiple of it.
    reset();
}

// Byte `lane` belongs to exception firstException + lane: lane 1 of NVIC_IPR[2] is exception 16 +
// 8 + 1 = 25. The board gets the whole byte, so level 2 arrives as 0x80, whereas priority()
// returns 2.
void Scs::addPriorityWord(std::uint32_t offset, const std::string& name, unsigned firstException) {
    addRegister(RegisterRow(offset, name)
                    .fields(kPriority)
                    .onWrite([this, firstException](std::uint32_t written, std::uint32_t) {
                        for (unsigned lane = 0; lane < 4; ++lane) {
                            const unsigned exception = firstException + lane;
                            if (configurable(exception))
                                board_.setPriority(exception,
                                                   static_cast<std::uint8_t>(kPriorityByte.at(lane).of(written)));
                        }
                    }));
}

void Scs::reset() {
    Peripheral::reset();
    load_ = 0;
    period_ = context_.clocks.mclkPeriod();
    origin_ = 0;
    originCount_ = 0;
    nextZero_ = kNever;
    countFlag_ = false;
}

void Scs::saveState(nlohmann::json& out) const {
    saveRegisters(out);
    out["load"] = load_;
    // Saved rather than taken from the clocks on load, since a snapshot can fall between an MCLK
    // change and the advance that rebases the count.
    out["period"] = period_;
    out["origin"] = origin_;
    out["origin_count"] = originCount_;
    out["next_zero"] = nextZero_;
    out["count_flag"] = countFlag_;
}

void Scs::loadState(const nlohmann::json& in) {
    loadRegisters(in);
    load_ = snapshot::bounded<std::uint32_t>(in, "load", kCount.max());
    period_ = in.at("period").get<Ticks>();
    snapshot::require(period_ > 0, "SCS: a zero clock period");
    origin_ = in.at("origin").get<Ticks>();
    originCount_ = snapshot::bounded<std::uint32_t>(in, "origin_count", kCount.max());
    nextZero_ = in.at("next_zero").get<Ticks>();
    countFlag_ = in.at("count_flag").get<bool>();
}

// Computes the count without changing state, so it can be asked at any t from origin_ on. With
// originCount_ 3 and load_ 9, cycles 1, 2 and 3 give 2, 1 and 0, cycle 4 gives 9, and cycle 13
// gives 0 again.
std::uint32_t Scs::countAt(Ticks t) const {
    if (!enabled()) return originCount_;
    const std::uint64_t cycles = (t - origin_) / period_;
    if (cycles == 0) return originCount_;
    // Cycle numbers (from origin) at which the count stands at zero: the
    // first is `first`, then every LOAD + 1 cycles.
    const std::uint64_t first = originCount_ != 0 ? originCount_ : std::uint64_t{load_} + 1;
    if (cycles < first) return static_cast<std::uint32_t>(first - cycles);
    // With LOAD 0 there is nothing to reload, so the count stays at zero once it gets there.
    if (load_ == 0) return 0;
    const std::uint64_t phase = (cycles - first) % (std::uint64_t{load_} + 1);
    return phase == 0 ? 0 : static_cast<std::uint32_t>(load_ + 1 - phase);
}

// nextZero_ must agree with `first` in countAt(): `value` cycles from t, or a full LOAD + 1 when
// starting at zero. Starting at zero with LOAD 0 never produces another zero.
void Scs::restart(Ticks t, std::uint32_t value) {
    origin_ = t;
    originCount_ = value;
    period_ = context_.clocks.mclkPeriod();
    if (value != 0)
        nextZero_ = t + value * period_;
    else if (load_ != 0)
        nextZero_ = t + (std::uint64_t{load_} + 1) * period_;
    else
        nextZero_ = kNever;
}

void Scs::advanceTo(Ticks t) {
    if (period_ != context_.clocks.mclkPeriod()) {
        // MCLK changed since the last advance (quietUntil() had the count
        // advanced at the first access after the change, not at it).
        const Ticks changed = context_.clocks.mclkSince();
        // countAt() still runs with the old period_ here; restart() then takes the new one. The
        // rebased nextZero_ may already be due, so the check below has to follow.
        if (enabled())
            restart(changed, countAt(changed));
        else
            period_ = context_.clocks.mclkPeriod();
    }
    // Several zeros may have passed by t; they set the flag and pend the exception once.
    if (nextZero_ <= t) {
        countFlag_ = true;
        if (kCtrlTickInt.in(word(kSysTickCtrl))) board_.setPending(kSysTickException);
        if (load_ == 0) {
            nextZero_ = kNever;
        } else {
            const Ticks interval = (std::uint64_t{load_} + 1) * period_;
            // Moves to the first zero strictly after t, in step with the earlier ones. With
            // interval 20, nextZero_ 100 and t 145, it adds (45 / 20 + 1) * 20 = 60 and gives 160.
            nextZero_ += ((t - nextZero_) / interval + 1) * interval;
        }
    }
}

// After an MCLK change nextZero_ rests on the old period, so 0 is returned to say that no time is
// quiet until advanceTo() has rebased the count.
Ticks Scs::quietUntil() const { return period_ == context_.clocks.mclkPeriod() ? nextZero_ : 0; }

// Without TICKINT a zero only sets COUNTFLAG, which raises no exception, so no event is announced.
Ticks Scs::nextEvent() const { return kCtrlTickInt.in(word(kSysTickCtrl)) ? nextZero_ : kNever; }

// Both register blocks start at a multiple of four, so exception % 4 is the byte lane in either.
// Exception 25 is lane 1 of the word at kNvicIp + 8. Exceptions below 8 have no word here and give
// 0.
int Scs::priority(unsigned exception) const {
    std::uint32_t priorityWord = 0;
    if (exception >= 16)
        priorityWord = word(kNvicIp + 4 * ((exception - 16) / 4));
    else if (exception >= 8)
        priorityWord = word(kScbShp + 4 * ((exception - 8) / 4));
    return static_cast<int>(kPriority.at(exception % 4).of(priorityWord));
}

}  // namespace tavrel
