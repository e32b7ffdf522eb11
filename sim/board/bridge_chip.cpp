/*
 * Answers the SPI words a modelled H-bridge driver receives and works out what its output stage
 * does. A select edge reaches frame(), which numbers the frame; a word then reaches exchange(),
 * which sends the answer left by the word before and has execute() prepare the next. Host-injected
 * faults are held as a present condition plus a latch, and diagnosis() reports the latch. control_
 * ties the two sides together: SPI writes set it, and enabled() and outputStage() use it to choose
 * between its bits and the pins.
 */
#include "board/bridge_chip.h"

#include <algorithm>

#include "board/board.h"
#include "board/board_description.h"
#include "core/snapshot_fields.h"
#include "models/pads.h"

namespace tavrel {

namespace {

// Operations, as selected by the top three bits of a command byte.
enum Operation : std::uint8_t {
    kReadDiagnosis = 0b000,
    kReadRevision = 0b001,
    kReadControl = 0b011,
    kClearDiagnosis = 0b100,
    kWriteControl = 0b111,
};

constexpr std::uint8_t kControlMask = 0x1F;
constexpr std::uint8_t kEnabledBit = 0x80;
// Inverted sense: a set bit means the condition is absent, so injectDiagnosis() tests for zero.
constexpr std::uint8_t kNoOverTemperatureBit = 0x40;
constexpr std::uint8_t kNoCurrentLimitBit = 0x10;
constexpr std::uint8_t kFailureCodeMask = 0x0F;

}  // namespace

BridgeChip::BridgeChip(Board& board) : board_(board) {}

// Deselecting leaves nextAnswer_ alone, so a command sent in one frame can be answered in the
// next.
void BridgeChip::frame(Ticks t, bool active) {
    if (!active) return;
    ++frames_;
    frameSelected_ = t;
}

std::uint16_t BridgeChip::exchange(Ticks t, std::uint16_t fromMaster, unsigned bits) {
    SpiWord word{t, frames_, bits, fromMaster, 0, frameSelected_};
    if (bits == 8) {
        // The answer is fixed before execute() runs, so a command never affects its own word.
        // After reset, 0x20 sent twice gets the diagnosis register, then the revision. A word of
        // another length skips both steps and leaves the pending answer waiting.
        word.sent = nextAnswer_ ? *nextAnswer_ : diagnosis(t);
        nextAnswer_ = execute(static_cast<std::uint8_t>(fromMaster), t);
    }
    // Past twice the window, the older half goes: each word is moved at most once.
    if (!keepAll_ && log_.size() >= 2 * kSpiKept) {
        // At 512 logged words this drops 256. dropped_ grows by the same number, which keeps
        // spiWordCount() right.
        const std::size_t drop = log_.size() - kSpiKept;
        log_.erase(log_.begin(), log_.begin() + std::ptrdiff_t(drop));
        dropped_ += drop;
    }
    log_.push_back(word);
    // Called last, so the listener finds the word already logged and its command carried out.
    if (wordListener_) wordListener_(word);
    return word.sent;
}

std::optional<std::uint8_t> BridgeChip::execute(std::uint8_t command, Ticks t) {
    // For example, 0xEC >> 5 is 7, a write, and 0xEC & 0x1F stores 0x0C, which is kSin | kSen.
    switch (command >> 5) {
    case kReadDiagnosis: return diagnosis(t);
    case kReadRevision: return revision_;
    case kReadControl: return control_;
    case kClearDiagnosis:
        // What is still present stays reported.
        overTemperatureLatched_ = overTemperature_;
        currentLimitLatched_ = currentLimit_;
        failureCodeLatched_ = failureCode_;
        // Read after the latches are updated, so the answer shows the register as cleared.
        return diagnosis(t);
    case kWriteControl: control_ = command & kControlMask; return control_;
    default: return std::nullopt;
    }
}

// Latches restart from the present conditions, so a fault that outlasts the reset is still
// reported. keepAll_ and the listener are left as they are.
void BridgeChip::reset() {
    overTemperatureLatched_ = overTemperature_;
    currentLimitLatched_ = currentLimit_;
    failureCodeLatched_ = failureCode_;
    control_ = 0;
    nextAnswer_.reset();
    frames_ = 0;
    frameSelected_ = 0;
    log_.clear();
    dropped_ = 0;
}

void BridgeChip::saveState(nlohmann::json& out) const {
    out["revision"] = revision_;
    out["fixed_diagnosis"] = snapshot::optional(fixedDiagnosis_);
    out["over_temperature"] = overTemperature_;
    out["current_limit"] = currentLimit_;
    out["failure_code"] = failureCode_;
    out["over_temperature_latched"] = overTemperatureLatched_;
    out["current_limit_latched"] = currentLimitLatched_;
    out["failure_code_latched"] = failureCodeLatched_;
    out["control"] = control_;
    out["next_answer"] = snapshot::optional(nextAnswer_);
    out["frames"] = frames_;
    out["frame_selected"] = frameSelected_;
    snapshot::Packer log;
    for (const SpiWord& w : log_)
        log.u64(w.time).u32(w.frame).u8(std::uint8_t(w.bits)).u16(w.received).u16(w.sent).u64(w.frameSelected);
    out["spi_log"] = log.done();
    out["spi_dropped"] = dropped_;
}

void BridgeChip::loadState(const nlohmann::json& in) {
    revision_ = snapshot::bounded<std::uint8_t>(in, "revision", 0xFF);
    fixedDiagnosis_ = snapshot::optionalAt<std::uint8_t>(in, "fixed_diagnosis");
    overTemperature_ = in.at("over_temperature").get<bool>();
    currentLimit_ = in.at("current_limit").get<bool>();
    failureCode_ = snapshot::bounded<std::uint8_t>(in, "failure_code", kFailureCodeMask);
    overTemperatureLatched_ = in.at("over_temperature_latched").get<bool>();
    currentLimitLatched_ = in.at("current_limit_latched").get<bool>();
    failureCodeLatched_ = snapshot::bounded<std::uint8_t>(in, "failure_code_latched", kFailureCodeMask);
    control_ = snapshot::bounded<std::uint8_t>(in, "control", kControlMask);
    nextAnswer_ = snapshot::optionalAt<std::uint8_t>(in, "next_answer");
    frames_ = in.at("frames").get<unsigned>();
    frameSelected_ = in.at("frame_selected").get<Ticks>();
    // One entry is 8 + 4 + 1 + 2 + 2 + 8 = 25 bytes; the reads below must keep the order in which
    // saveState() packs the fields.
    snapshot::Unpacker log(in.at("spi_log"), 25);
    log_.clear();
    for (std::size_t i = 0; i < log.entries(); ++i) {
        SpiWord w;
        w.time = log.u64();
        w.frame = log.u32();
        w.bits = log.u8();
        w.received = log.u16();
        w.sent = log.u16();
        w.frameSelected = log.u64();
        log_.push_back(w);
    }
    dropped_ = in.at("spi_dropped").get<std::size_t>();
}

void BridgeChip::setOverTemperature(bool present) {
    overTemperature_ = present;
    if (present) overTemperatureLatched_ = true;
}

void BridgeChip::setCurrentLimit(bool present) {
    currentLimit_ = present;
    if (present) currentLimitLatched_ = true;
}

void BridgeChip::setFailureCode(std::uint8_t code) {
    failureCode_ = code & kFailureCodeMask;
    // A new code replaces the latched one, while kNoFailureCode leaves it: after 12 and then 15,
    // the latch still holds 12.
    if (failureCode_ != kNoFailureCode) failureCodeLatched_ = failureCode_;
}

// 0xCC, for example, means no over-temperature, current limitation present and failure code 12;
// presentDiagnosis() then gives 0xCC back.
void BridgeChip::injectDiagnosis(std::uint8_t value) {
    setOverTemperature((value & kNoOverTemperatureBit) == 0);
    setCurrentLimit((value & kNoCurrentLimitBit) == 0);
    setFailureCode(value & kFailureCodeMask);
}

std::uint8_t BridgeChip::presentDiagnosis() const {
    std::uint8_t value = kHealthyDiagnosis & ~kFailureCodeMask;
    if (overTemperature_) value &= ~kNoOverTemperatureBit;
    if (currentLimit_) value &= ~kNoCurrentLimitBit;
    return value | failureCode_;
}

void BridgeChip::setFixedDiagnosis(std::optional<std::uint8_t> value) { fixedDiagnosis_ = value; }

bool BridgeChip::enabled(Ticks t) const {
    // With SIN set the DIS pin is not consulted, so a high DIS does not disable the stage.
    if (control_ & kSin) return (control_ & kSen) != 0;
    return !board_.pads().level(kDis, t);
}

std::uint8_t BridgeChip::diagnosis(Ticks t) const {
    if (fixedDiagnosis_) return *fixedDiagnosis_;
    // The code can be OR-ed in because it never exceeds four bits. Enabled with nothing latched
    // gives 0x0F + 0x80 + 0x40 + 0x10 = 0xDF; disabled, 0x5F.
    std::uint8_t value = failureCodeLatched_;
    if (enabled(t)) value |= kEnabledBit;
    if (!overTemperatureLatched_) value |= kNoOverTemperatureBit;
    if (!currentLimitLatched_) value |= kNoCurrentLimitBit;
    return value;
}

PwmMeasurement BridgeChip::pwmInput(Ticks t) const {
    // The latest two periods, so older settings do not blur the figures.
    constexpr unsigned kPeriods = 2;
    return measurePwmAt(board_.pads(), kPwmOut, t, kPeriods);
}

BridgeChip::OutputStage BridgeChip::outputStage(Ticks t) const {
    OutputStage out;
    out.spiControl = (control_ & kSin) != 0;
    // A disabled stage reports Off with zero PWM figures, but spiControl is already filled in.
    if (!enabled(t)) return out;
    const bool forward = out.spiControl ? (control_ & kSdir) != 0 : board_.pads().level(kDir, t);
    out.stage = forward ? Stage::Forward : Stage::Reverse;
    if (out.spiControl) {
        out.pwmDutyPercent = (control_ & kSpwm) ? 100 : 0;
        return out;
    }
    const PwmMeasurement pwm = pwmInput(t);
    if (pwm.constantLevel) {
        out.pwmDutyPercent = pwm.level ? 100 : 0;
    } else {
        out.pwmFrequencyHz = pwm.frequencyHz;
        out.pwmDutyPercent = pwm.dutyPercent;
    }
    return out;
}

const char* toString(BridgeChip::Stage stage) {
    switch (stage) {
    case BridgeChip::Stage::Off: return "off";
    case BridgeChip::Stage::Forward: return "forward";
    case BridgeChip::Stage::Reverse: return "reverse";
    }
    return "?";
}

}  // namespace tavrel
