// System unit of the QIR1300, shipped on its own for QIR1300 firmware in
// place of the QIR1100 unit. The same hooks and core clock figure; only the
// default clock set-up differs: one direct CLKCR write instead of stepping
// the divider. Every function is weak and the calls between them go through
// their symbols, so an application's definition replaces any of them, also
// for the calls made from inside this unit.
#include "qir_scu.h"
#include "system_QIR1100.h"

__attribute__((section(".no_init"))) uint32_t SystemCoreClock;

constexpr uint32_t kPasswdOpen = 0xC0u;
constexpr uint32_t kPasswdClose = 0xC3u;
constexpr uint32_t kClkcrBusy = 1u << 30;
constexpr uint32_t kClkcrField20To29 = 0x3FFu << 20;
// IDIV 1, FDIV 0 (MCLK 32 MHz), peripheral clock double MCLK, RTC from DCO2.
constexpr uint32_t kClkcrBoardClocks = (1u << kClkcrIdivShift) | QIR_SCU_CLOCK_PCLKSRC_DOUBLE_MCLK |
                                       QIR_SCU_CLOCK_RTCCLKSRC_DCO2 | kClkcrField20To29;
static_assert(kClkcrBoardClocks == 0x3FF10100u);

extern "C" {

__attribute__((weak)) void SystemInit(void) {
    SystemCoreSetup();
    SystemCoreClockSetup();
}

__attribute__((weak)) void SystemCoreSetup(void) {}

// Writes the whole CLKCR word at once: the bits it does not name are
// overwritten. The protected bits open at once here, without a wait.
__attribute__((weak)) void SystemCoreClockSetup(void) {
    SCU_GENERAL->PASSWD = kPasswdOpen;
    SCU_CLK->CLKCR = kClkcrBoardClocks;
    while ((SCU_CLK->CLKCR & kClkcrBusy) != 0u) {}
    SCU_GENERAL->PASSWD = kPasswdClose;
    SystemCoreClockUpdate();
}

__attribute__((weak)) void SystemCoreClockUpdate(void) {
    // The divider fields read last stay in memory (volatile keeps the stores).
    static volatile uint32_t IDIV;
    static volatile uint32_t FDIV;
    IDIV = (SCU_CLK->CLKCR >> kClkcrIdivShift) & kClkcrDividerMask;
    FDIV = (SCU_CLK->CLKCR >> kClkcrFdivShift) & kClkcrDividerMask;
    SystemCoreClock = SystemCoreClock_lFromDividers(IDIV, FDIV);
}

}  // extern "C"
