// The H-bridge driver chip on the board, as the simulated board has it.
//
// The real chip sits outside the firmware; this model is our stand-in. The
// firmware reaches it through three logic inputs and an 8-bit SPI register
// interface on USIC0 channel 1, select line 0.
//
// Logic inputs (read from the pins at the time asked):
//   DIS (P2.11): high = output stage disabled. An unconfigured pin floats
//                high, so the chip is disabled until the firmware drives DIS.
//   DIR (P2.0):  high = forward, low = reverse.
//   PWM (P2.10): the chopping signal; its duty cycle and frequency are what
//                the output stage switches with.
//
// SPI protocol: every 8-bit word the master shifts in is one command; the top
// three bits select the operation, the low five bits matter only for a write:
//   000x xxxx  read diagnosis      100x xxxx  clear diagnosis
//   001x xxxx  read revision       011x xxxx  read control
//   111b bbbb  write control bits 4..0 = bbbbb
//   010, 101, 110: not a command (nothing happens).
// The answer shifted out during a word is the result of the command received
// in the word before: a read sent twice returns the register in the second
// word. The result of a read is the register as it was when the read arrived;
// of a clear, the diagnosis register after clearing; of a write, the control
// register after writing. The first word after power-up, and the word after
// something that is not a command, answers the diagnosis register as it is at
// that moment. A word of other than 8 bits is not a command either; it is
// answered with 0 and changes nothing.
//
// Diagnosis register (0xDF: enabled and healthy):
//   bit 7    1 while the output stage is enabled (DIS low; under SPI control
//            SEN = 1), 0 while disabled. Follows the input live, not latched.
//   bit 6    0 = over-temperature      bit 5  always 0
//   bit 4    0 = current limitation    bits 3..0  failure code, 0xF = none
//            (14 SCG1, 13 SCVS1, 12 OL, 11 SCG2, 10 SCG1+SCG2, 9 SCVS1+SCG2,
//             7 SCVS2, 6 SCVS1+SCVS2, 3 UV)
// Over-temperature, current limitation and failure codes are injected by the
// host, one by one or all at once as the diagnosis value that reports them
// (injectDiagnosis). Each is latched when it appears and stays reported until
// a clear command arrives after it has gone; a clear while it is still
// present keeps it. A fixed diagnosis value (setFixedDiagnosis) replaces the whole register
// for the rest of the run, DIS bit and clear included: a fault that stays.
// Failures are reported only; they do not switch the output stage off.
//
// Control register: bits 4..0 = OLDIS, SIN, SEN, SDIR, SPWM; 0 after
// power-up; bits 7..5 read 0. With SIN = 1 the output stage takes enable,
// direction and PWM from SEN, SDIR and SPWM instead of the pins (SPWM = 1 is
// a constant 100 %). OLDIS is stored and has no other effect here.
//
// Revision register: kDefaultRevision unless set with setRevision().
//
// Power-on reset (reset()) restores control 0, clears the latches, the answer
// pipeline and the SPI log; the injected conditions, the fixed diagnosis and
// the revision are the chip's surroundings and stay.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/component.h"
#include "core/sim_time.h"
#include "models/devices.h"
#include "models/pads.h"

namespace tavrel {

class Board;

class BridgeChip : public Component, public SpiDevice {
public:
    static constexpr std::uint8_t kDefaultRevision = 0x21;
    static constexpr std::uint8_t kNoFailureCode = 0x0F;
    static constexpr std::uint8_t kHealthyDiagnosis = 0xDF;

    // Control register bits.
    static constexpr std::uint8_t kOldis = 0x10;
    static constexpr std::uint8_t kSin = 0x08;
    static constexpr std::uint8_t kSen = 0x04;
    static constexpr std::uint8_t kSdir = 0x02;
    static constexpr std::uint8_t kSpwm = 0x01;

    enum class Stage : std::uint8_t { Off, Forward, Reverse };

    struct OutputStage {
        Stage stage = Stage::Off;
        bool spiControl = false;    // SIN set: SEN/SDIR/SPWM drive the stage
        double pwmFrequencyHz = 0;  // 0 for a constant level
        double pwmDutyPercent = 0;
    };

    // One word on the SPI, as the chip saw it.
    struct SpiWord {
        Ticks time = 0;
        unsigned frame = 0;  // 1 for the first select period after reset
        unsigned bits = 8;
        std::uint16_t received = 0;  // from the master
        std::uint16_t sent = 0;      // the chip's answer
        Ticks frameSelected = 0;     // when the select line went active for this frame
    };

    static constexpr std::size_t kSpiKept = 256;

    explicit BridgeChip(Board& board);

    // SpiDevice
    void frame(Ticks t, bool active) override;
    std::uint16_t exchange(Ticks t, std::uint16_t fromMaster, unsigned bits) override;

    // Component
    void reset() override;
    // The injected conditions, the fixed diagnosis and the revision are
    // saved too: a fault injected by hand is part of what the snapshot holds.
    Ticks quietUntil() const override { return kNever; }  // nothing moves with time alone
    Influences timesDependOn() const override { return influence::kNone; }
    void saveState(nlohmann::json& out) const override;
    void loadState(const nlohmann::json& in) override;

    // Injected conditions: present from now on (true) or gone (false).
    void setOverTemperature(bool present);
    void setCurrentLimit(bool present);
    void setFailureCode(std::uint8_t code);  // kNoFailureCode: no failure
    // The conditions that `value` reports are present from now on, the others
    // gone: bit 6 = 0 over-temperature, bit 4 = 0 current limitation, bits
    // 3..0 the failure code. Bits 7 and 5 are not conditions (bit 7 follows
    // the enable state, bit 5 reads 0) and are ignored.
    void injectDiagnosis(std::uint8_t value);
    // Every injected condition gone; what is latched stays until a clear command.
    void clearFaults() { injectDiagnosis(kHealthyDiagnosis); }
    // The value injectDiagnosis() takes to make the conditions present now
    // (bit 7 set): what a scenario's bridge step writes for them.
    std::uint8_t presentDiagnosis() const;
    void setFixedDiagnosis(std::optional<std::uint8_t> value);
    void setRevision(std::uint8_t value) { revision_ = value; }

    // Registers as a read arriving at t would find them.
    std::uint8_t diagnosis(Ticks t) const;
    std::uint8_t control() const { return control_; }
    std::uint8_t revision() const { return revision_; }

    // The output stage at t, with the PWM figures of pwmInput(t).
    OutputStage outputStage(Ticks t) const;
    // The PWM input (P2.10) at t (measurePwmAt over its latest two periods),
    // so that both a 30 kHz and a 1 Hz signal are measured on what they are
    // now, and a stopped one as the level it holds.
    PwmMeasurement pwmInput(Ticks t) const;

    // The latest SPI words, at least kSpiKept of them (all with setKeepAll),
    // and how many there were since reset.
    const std::vector<SpiWord>& spiLog() const { return log_; }
    std::size_t spiWordCount() const { return dropped_ + log_.size(); }
    void setKeepAll(bool keep) { keepAll_ = keep; }
    unsigned frames() const { return frames_; }
    // Told of every word as the chip exchanges it (trace events). One listener or none.
    using WordListener = std::function<void(const SpiWord& word)>;
    void setWordListener(WordListener listener) { wordListener_ = std::move(listener); }

private:
    bool enabled(Ticks t) const;
    std::optional<std::uint8_t> execute(std::uint8_t command, Ticks t);

    Board& board_;
    std::uint8_t revision_ = kDefaultRevision;
    std::optional<std::uint8_t> fixedDiagnosis_;
    bool overTemperature_ = false;
    bool currentLimit_ = false;
    std::uint8_t failureCode_ = kNoFailureCode;

    bool overTemperatureLatched_ = false;
    bool currentLimitLatched_ = false;
    std::uint8_t failureCodeLatched_ = kNoFailureCode;
    std::uint8_t control_ = 0;
    std::optional<std::uint8_t> nextAnswer_;  // empty: answer the diagnosis register
    unsigned frames_ = 0;
    Ticks frameSelected_ = 0;
    std::vector<SpiWord> log_;
    std::size_t dropped_ = 0;  // words no longer in log_
    WordListener wordListener_;
    bool keepAll_ = false;
};

const char* toString(BridgeChip::Stage stage);  // "off", "forward", "reverse"

}  // namespace tavrel
