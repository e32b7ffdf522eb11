// System control unit model: protection, clock control and clock gating.
#include "models/scu.h"

#include <cstdio>

#include "core/board_view.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "core/hex_text.h"
#include "core/snapshot_fields.h"

namespace tavrel {

namespace {
std::string hexText(const char* format, std::uint32_t value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
}  // namespace

Scu::Scu(const ModelContext& context) : Peripheral(context.board, "SCU", kBase, 0x1000), context_(context) {
    addRegister({.offset = kPasswd,
                 .name = "PASSWD",
                 .reset = kPasswdProtected,
                 .writable = 0xFF,
                 .onRead = [this](std::uint32_t) { return open_ ? 0u : kPasswdProtected; },
                 .onWrite =
                     [this](std::uint32_t written, std::uint32_t) {
                         if (written == kPasswdOpen)
                             open_ = true;
                         else if (written == kPasswdClose)
                             open_ = false;
                         else
                             reportLoud(hexText("PASSWD takes 0xc0 (open) or 0xc3 (close), not 0x%02x", written));
                     }});
    addRegister({.offset = kClkcr,
                 .name = "CLKCR",
                 .reset = kClkcrReset,
                 .writable = 0x3FFFFFFFu,
                 // Bit 30 (busy) and bit 31 are read-only; read-modify-write code carries them back.
                 .ignored = 0xC0000000u,
                 .onRead = [this](std::uint32_t stored) { return board_.now() < busyUntil_ ? stored | kClkcrBusy : stored; },
                 .onWrite =
                     [this](std::uint32_t, std::uint32_t previous) {
                         if (!allowProtectedWrite("CLKCR")) {
                             word(kClkcr) = previous;
                             return;
                         }
                         applyClocks();
                         busyUntil_ = board_.now() + kClkcrBusyCycles * context_.clocks.mclkPeriod();
                     }});
    addRegister({.offset = kPwrsvcr, .name = "PWRSVCR", .writable = 0});
    addRegister({.offset = kCgatstat0, .name = "CGATSTAT0", .reset = kGates, .access = Access::ReadOnly});
    addRegister({.offset = kCgatset0,
                 .name = "CGATSET0",
                 .writable = kGates,
                 .onRead = [](std::uint32_t) { return 0u; },
                 .onWrite =
                     [this](std::uint32_t written, std::uint32_t) {
                         word(kCgatset0) = 0;
                         if (allowProtectedWrite("CGATSET0")) word(kCgatstat0) |= written;
                     }});
    addRegister({.offset = kCgatclr0,
                 .name = "CGATCLR0",
                 .writable = kGates,
                 .onRead = [](std::uint32_t) { return 0u; },
                 .onWrite =
                     [this](std::uint32_t written, std::uint32_t) {
                         word(kCgatclr0) = 0;
                         if (allowProtectedWrite("CGATCLR0")) word(kCgatstat0) &= ~written;
                     }});
    addRegister({.offset = kOsccsr, .name = "OSCCSR", .writable = 0});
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

bool Scu::allowProtectedWrite(const char* registerName) {
    if (open_) return true;
    reportLoud(std::string("write to ") + registerName + " while the protected bits are closed (PASSWD): ignored");
    return false;
}

void Scu::applyClocks() {
    const std::uint32_t clkcr = word(kClkcr);
    context_.clocks.setDividers((clkcr >> 8) & 0xFF, clkcr & 0xFF, board_.now());
    context_.clocks.setPclkDouble((clkcr & kClkcrPclkDouble) != 0);
}

bool ModelContext::clockRunning() const { return clockGate == 0 || scu->peripheralClockRunning(clockGate); }

}  // namespace tavrel
