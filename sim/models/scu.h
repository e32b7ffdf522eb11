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
    static constexpr std::uint32_t kPasswdProtected = 1u << 2;

    static constexpr std::uint32_t kClkcrReset = 0x3FF00400u;
    static constexpr std::uint32_t kClkcrBusy = 1u << 30;
    static constexpr std::uint32_t kClkcrPclkDouble = 1u << 16;
    static constexpr unsigned kClkcrBusyCycles = 16;

    // CGATSTAT0 bits (1 = clock gated).
    static constexpr std::uint32_t kGateVadc = 1u << 0;
    static constexpr std::uint32_t kGateCcu40 = 1u << 2;
    static constexpr std::uint32_t kGateUsic0 = 1u << 3;
    static constexpr std::uint32_t kGateWdt = 1u << 9;
    static constexpr std::uint32_t kGateRtc = 1u << 10;
    static constexpr std::uint32_t kGates = kGateVadc | kGateCcu40 | kGateUsic0 | kGateWdt | kGateRtc;

    explicit Scu(const ModelContext& context);
    void reset() override;
    Ticks quietUntil() const override { return kNever; }  // nothing moves with time alone
    Influences timesDependOn() const override { return influence::kNone; }
    Influences writesChange() const override { return influence::kClocks; }
    void saveState(nlohmann::json& out) const override;
    void loadState(const nlohmann::json& in) override;

    bool protectionOpen() const { return open_; }
    // True once the module behind `gateBit` (a CGATSTAT0 bit) has its clock.
    bool peripheralClockRunning(std::uint32_t gateBit) const { return (word(kCgatstat0) & gateBit) == 0; }

private:
    // True when a protected write may go ahead; otherwise reports it.
    bool allowProtectedWrite(const char* registerName);
    void applyClocks();

    bool open_ = false;
    Ticks busyUntil_ = 0;
    ModelContext context_;
};

}  // namespace tavrel
