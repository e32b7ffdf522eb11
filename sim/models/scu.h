// The system control unit as the firmware uses it: the protection
// register PASSWD (SCU_GENERAL, 0x40010000) and the clock block SCU_CLK
// (0x40010300): CLKCR, PWRSVCR, CGATSTAT0, CGATSET0, CGATCLR0, OSCCSR.
//
// CLKCR drives the board's ClockTree. Its reset value 0x3FF00400 holds
// IDIV 4 and FDIV 0 (MCLK 8 MHz), PCLK = MCLK, RTC source 0 and the
// 10-bit field at 20-29 all ones. After any CLKCR write, bit 30 reads 1
// for kClkcrBusyCycles MCLK cycles. The protected bits (CLKCR's writable
// bits, CGATSET0, CGATCLR0) take writes only between PASSWD 0xC0 and 0xC3;
// a write while they are closed is ignored and reported. Opening takes
// effect at once: PASSWD bit 2 reads 0 right after 0xC0.
//
// PWRSVCR and OSCCSR read 0; the model covers none of their bits, so
// writing a 1 to them is reported.
#pragma once
#include <cstdint>

#include "core/peripheral.h"
#include "models/model_context.h"

namespace tavrel {

class Scu : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x40010000u;
    static constexpr std::uint32_t kPasswd = 0x024;
    static constexpr std::uint32_t kClkcr = 0x300;
    static constexpr std::uint32_t kPwrsvcr = 0x304;
    static constexpr std::uint32_t kCgatstat0 = 0x308;
    static constexpr std::uint32_t kCgatset0 = 0x30C;
    static constexpr std::uint32_t kCgatclr0 = 0x310;
    static constexpr std::uint32_t kOsccsr = 0x314;

    static constexpr std::uint32_t kPasswdOpen = 0xC0;
    static constexpr std::uint32_t kPasswdClose = 0xC3;
    static constexpr unsigned kClkcrBusyCycles = 16;

    // CGATSTAT0 bits (1 = clock gated), also those of CGATSET0 and CGATCLR0.
    static constexpr Field kGateVadc{0, 1};
    static constexpr Field kGateCcu40{2, 1};
    static constexpr Field kGateUsic0{3, 1};
    static constexpr Field kGateWdt{9, 1};
    static constexpr Field kGateRtc{10, 1};

    explicit Scu(const ModelContext& context);
    void reset() override;
    Ticks quietUntil() const override { return kNever; }  // nothing moves with time alone
    Influences timesDependOn() const override { return influence::kNone; }
    Influences writesChange() const override { return influence::kClocks; }
    void saveState(nlohmann::json& out) const override;
    void loadState(const nlohmann::json& in) override;

    bool protectionOpen() const { return open_; }
    // The clock gate of the module behind `gateBit` (a CGATSTAT0 bit).
    ClockGate gate(std::uint32_t gateBit) const { return gateIn(kCgatstat0, gateBit); }
    bool gated(std::uint32_t gateBit) const { return !gate(gateBit).running(); }

private:
    // The rows' guard of the protected bits: writes only while PASSWD opened them.
    RegisterRow::WriteGuard protectedBits() const;
    void applyClocks();

    bool open_ = false;
    Ticks busyUntil_ = 0;
    ModelContext context_;
};

}  // namespace tavrel
