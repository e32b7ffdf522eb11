// System control unit model: protection, clock control and clock gating.
#include "models/scu.h"

#include <cstdio>

#include "core/board_view.h"
#include "core/hex_text.h"
#include "core/snapshot_fields.h"
#include "models/model_context.h"
#include "models/pads.h"

namespace tavrel {

namespace {

std::string hexText(const char* format, std::uint32_t value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

namespace passwd {
inline constexpr Field kPass{0, 8};       // written: 0xC0 opens, 0xC3 closes
inline constexpr Field kProtected{2, 1};  // read: 1 while the protected bits are closed
}  // namespace passwd

namespace clkcr {
inline constexpr Field kFdiv{0, 8};
inline constexpr Field kIdiv{8, 8};
inline constexpr Field kPclkDouble{16, 1};
inline constexpr Field kRtcSource{17, 3};
inline constexpr Field kCountAdjust{20, 10};  // every divider write sets it to all ones
inline constexpr Field kBusy{30, 1};          // status: reads 1 for a while after a write
inline constexpr Field kBit31{31, 1};         // read-only; kept as it is
// IDIV 4, FDIV 0 (MCLK 8 MHz), PCLK = MCLK, RTC source 0.
inline constexpr std::uint32_t kReset = kIdiv.put(4) | kCountAdjust.mask();
}  // namespace clkcr

constexpr FieldSet kGates{Scu::kGateVadc, Scu::kGateCcu40, Scu::kGateUsic0, Scu::kGateWdt, Scu::kGateRtc};

}  // namespace

Scu::Scu(const ModelContext& context)
    : Peripheral(context.board, {.name = "SCU", .base = kBase, .size = 0x1000, .gate = context.gate}),
      context_(context) {
    addRegister(RegisterRow(kPasswd, "PASSWD")
                    .reset(passwd::kProtected.mask())
                    .fields(passwd::kPass)
                    .onRead([this](std::uint32_t) { return open_ ? 0u : passwd::kProtected.mask(); })
                    .onWrite([this](std::uint32_t written, std::uint32_t) {
                        if (written == kPasswdOpen)
                            open_ = true;
                        else if (written == kPasswdClose)
                            open_ = false;
                        else
                            reportLoud(hexText("PASSWD takes 0xc0 (open) or 0xc3 (close), not 0x%02x", written));
                    }));
    addRegister(RegisterRow(kClkcr, "CLKCR")
                    .reset(clkcr::kReset)
                    .fields(clkcr::kFdiv, clkcr::kIdiv, clkcr::kPclkDouble, clkcr::kRtcSource, clkcr::kCountAdjust)
                    .ignores(clkcr::kBusy, clkcr::kBit31)
                    .takesWritesWhen(protectedBits())
                    .onRead([this](std::uint32_t stored) {
                        return board_.now() < busyUntil_ ? stored | clkcr::kBusy.mask() : stored;
                    })
                    .onWrite([this](std::uint32_t, std::uint32_t) {
                        applyClocks();
                        busyUntil_ = board_.now() + kClkcrBusyCycles * context_.clocks.mclkPeriod();
                    }));
    // Power save and the oscillator: no bit modelled, so a 1 written there fails loudly.
    addRegister(RegisterRow(kPwrsvcr, "PWRSVCR"));
    addRegister(RegisterRow(kCgatstat0, "CGATSTAT0").reset(kGates.mask()).readOnly());
    addRegister(
        RegisterRow(kCgatset0, "CGATSET0").writeOnly().setsIn(kCgatstat0, kGates).takesWritesWhen(protectedBits()));
    addRegister(
        RegisterRow(kCgatclr0, "CGATCLR0").writeOnly().clearsIn(kCgatstat0, kGates).takesWritesWhen(protectedBits()));
    addRegister(RegisterRow(kOsccsr, "OSCCSR"));
    reset();
}

void Scu::reset() {
    Peripheral::reset();
    open_ = false;
    busyUntil_ = 0;
    applyClocks();
}

// The clock tree follows CLKCR, so it comes back with the registers.
void Scu::saveState(nlohmann::json& out) const {
    saveRegisters(out);
    out["open"] = open_;
    out["busy_until"] = busyUntil_;
}

void Scu::loadState(const nlohmann::json& in) {
    loadRegisters(in);
    open_ = in.at("open").get<bool>();
    busyUntil_ = in.at("busy_until").get<Ticks>();
    applyClocks();
}

RegisterRow::WriteGuard Scu::protectedBits() const {
    return [this](const RegisterRow& row, std::uint32_t) -> std::string {
        if (open_) return "";
        return "write to " + row.name() + " while the protected bits are closed (PASSWD): ignored";
    };
}

void Scu::applyClocks() {
    const std::uint32_t clkcr = word(kClkcr);
    context_.clocks.setDividers(clkcr::kIdiv.of(clkcr), clkcr::kFdiv.of(clkcr), board_.now());
    context_.clocks.setPclkDouble(clkcr::kPclkDouble.in(clkcr));
}

}  // namespace tavrel
