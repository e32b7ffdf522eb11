// The Cortex-M0 system control space, page 0xE000E000: the SysTick timer,
// the NVIC interrupt priority words and the SCB system handler priorities.
//
// SysTick follows ARMv6-M: it counts down on the processor clock (MCLK;
// CLKSOURCE reads as 1, there is no reference clock, CALIB says so), a
// count that reaches zero sets COUNTFLAG and, with TICKINT, makes exception
// 15 pending; the next cycle reloads LOAD. A write to VAL clears the count
// and COUNTFLAG, so the first zero comes LOAD + 1 cycles later. The count
// is computed from virtual time since the last (re)start and rebased when
// MCLK changes.
#pragma once
#include <cstdint>

#include "core/peripheral.h"
#include "models/model_context.h"

namespace tavrel {

class Scs : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xE000E000u;
    static constexpr std::uint32_t kSysTickCtrl = 0x010;
    static constexpr std::uint32_t kSysTickLoad = 0x014;
    static constexpr std::uint32_t kSysTickVal = 0x018;
    static constexpr std::uint32_t kSysTickCalib = 0x01C;
    static constexpr std::uint32_t kNvicIp = 0x400;  // eight words
    static constexpr std::uint32_t kScbShp = 0xD1C;  // two words: SHPR2, SHPR3

    // SYST_CSR
    static constexpr Field kCtrlEnable{0, 1};
    static constexpr Field kCtrlTickInt{1, 1};
    static constexpr Field kCtrlClkSource{2, 1};
    static constexpr Field kCtrlCountFlag{16, 1};
    // SYST_RVR, SYST_CVR
    static constexpr Field kCount{0, 24};
    // SYST_CALIB: no reference clock, and no exact 10 ms figure.
    static constexpr Field kCalibNoRef{31, 1};
    static constexpr Field kCalibSkew{30, 1};
    static constexpr std::uint32_t kCalibNoRefSkew = maskOf(kCalibNoRef, kCalibSkew);
    // NVIC_IPR, SCB_SHPR: one priority byte per exception, of which only
    // the top two bits exist on this core.
    static constexpr FieldArray kPriorityByte{0, 8, 8, 4};
    static constexpr FieldArray kPriority{6, 2, 8, 4};

    explicit Scs(const ModelContext& context);

    void advanceTo(Ticks t) override;
    Ticks quietUntil() const override;
    Ticks nextEvent() const override;
    // SysTick counts MCLK; a write reaches only the core's exceptions.
    Influences timesDependOn() const override { return influence::kClocks; }
    Influences writesChange() const override { return influence::kNone; }
    void reset() override;
    void saveState(nlohmann::json& out) const override;
    void loadState(const nlohmann::json& in) override;

    // Priority level 0 (highest) to 3 of a configurable exception (11 and
    // up) from the SHP and IP bytes.
    int priority(unsigned exception) const;

private:
    void addPriorityWord(std::uint32_t offset, const std::string& name, unsigned firstException);
    bool enabled() const { return kCtrlEnable.in(word(kSysTickCtrl)); }
    std::uint32_t countAt(Ticks t) const;
    // Restarts the count at t from `value` with the current LOAD and MCLK.
    void restart(Ticks t, std::uint32_t value);

    std::uint32_t load_ = 0;         // LOAD the count runs with
    Ticks period_ = 0;               // MCLK period the count runs with
    Ticks origin_ = 0;               // time of the last (re)start
    std::uint32_t originCount_ = 0;  // count at origin_ (held while disabled)
    Ticks nextZero_ = kNever;        // next time the count reaches zero
    bool countFlag_ = false;
    ModelContext context_;
};

}  // namespace tavrel
