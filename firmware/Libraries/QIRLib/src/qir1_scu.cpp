// System control unit: protected-bit framing, clock sources, stepped MCLK
// divider changes and peripheral clock ungating.
//
// QIR_SCU_CLOCK_Init runs inside SystemInit, before .data is copied and .bss
// is cleared: nothing here may rely on static data.
#include "qir_scu.h"

#include "system_QIR1100.h"

namespace {

constexpr uint32_t kPasswdOpen = 0xC0u;
constexpr uint32_t kPasswdClose = 0xC3u;
constexpr uint32_t kPasswdProtected = 0x4u;  // reads 1 while the protected bits are closed

constexpr uint32_t kClkcrFdivMask = 0xFFu;
constexpr uint32_t kClkcrIdivPos = 8u;
constexpr uint32_t kClkcrSourcesMask = 0x000F0000u;  // PCLK source (16) and RTC source (17-19)
// Every divider write sets bits 20-29 to all ones.
constexpr uint32_t kClkcrDividerWriteField = 0x3FF00000u;
// Keeps FDIV, the sources and bits 30-31 when IDIV and bits 20-29 are rewritten.
constexpr uint32_t kClkcrIdivWriteKeep = 0xC00F00FFu;
constexpr uint32_t kClkcrChangeBusy = 0x40000000u;

void waitWhileClockChangeBusy() {
    while ((SCU_CLK->CLKCR & kClkcrChangeBusy) != 0u) {}
}

void writeIntegerDivider(uint32_t idiv) {
    SCU_CLK->CLKCR =
        (SCU_CLK->CLKCR & kClkcrIdivWriteKeep) | (idiv << kClkcrIdivPos) | kClkcrDividerWriteField;
}

}  // namespace

extern "C" {

void QIR_SCU_LockProtectedBits(void) { SCU_GENERAL->PASSWD = kPasswdClose; }

void QIR_SCU_UnlockProtectedBits(void) {
    SCU_GENERAL->PASSWD = kPasswdOpen;
    while ((SCU_GENERAL->PASSWD & kPasswdProtected) != 0u) {}
}

// Raising the clock: divide the integer divider by 4 per step while more
// than a factor of 4 remains; the caller's final write makes the last step.
static void QIR_SCU_CLOCK_lFrequencyUpScaling(uint32_t curr_idiv, uint32_t target_idiv) {
    while ((target_idiv * 4u) < curr_idiv) {
        curr_idiv = curr_idiv >> 2;
        writeIntegerDivider(curr_idiv);
        waitWhileClockChangeBusy();
    }
}

// Lowering the clock: multiply the integer divider by 4 per step (0 counts
// as 1) while more than a factor of 4 remains.
static void QIR_SCU_CLOCK_lFrequencyDownScaling(uint32_t curr_idiv, uint32_t target_idiv) {
    while ((curr_idiv * 4u) < target_idiv) {
        if (curr_idiv == 0u) {
            curr_idiv = 1u;
        }
        curr_idiv = curr_idiv << 2;
        writeIntegerDivider(curr_idiv);
        waitWhileClockChangeBusy();
    }
}

void QIR_SCU_CLOCK_ScaleMCLKFrequency(uint32_t idiv, uint32_t fdiv) {
    QIR_SCU_UnlockProtectedBits();

    const uint32_t curr_idiv = (SCU_CLK->CLKCR >> kClkcrIdivPos) & 0xFFu;

    SCU_CLK->CLKCR = (SCU_CLK->CLKCR & ~kClkcrFdivMask) | fdiv | kClkcrDividerWriteField;
    waitWhileClockChangeBusy();

    if (curr_idiv > idiv) {
        QIR_SCU_CLOCK_lFrequencyUpScaling(curr_idiv, idiv);
    } else {
        QIR_SCU_CLOCK_lFrequencyDownScaling(curr_idiv, idiv);
    }

    writeIntegerDivider(idiv);
    waitWhileClockChangeBusy();

    QIR_SCU_LockProtectedBits();
    SystemCoreClockUpdate();
}

void QIR_SCU_CLOCK_Init(const QIR_SCU_CLOCK_CONFIG_t *const config) {
    QIR_SCU_UnlockProtectedBits();
    SCU_CLK->CLKCR = (SCU_CLK->CLKCR & ~kClkcrSourcesMask) | config->rtc_src | config->pclk_src;
    QIR_SCU_LockProtectedBits();

    QIR_SCU_CLOCK_ScaleMCLKFrequency(config->idiv, config->fdiv);
}

void QIR_SCU_CLOCK_UngatePeripheralClock(const QIR_SCU_PERIPHERAL_CLOCK_t peripheral) {
    QIR_SCU_UnlockProtectedBits();
    SCU_CLK->CGATCLR0 = SCU_CLK->CGATCLR0 | static_cast<uint32_t>(peripheral);
    waitWhileClockChangeBusy();
    QIR_SCU_LockProtectedBits();
}

uint32_t QIR_SCU_CLOCK_GetPeripheralClockFrequency(void) { return SystemCoreClock; }

}  // extern "C"
