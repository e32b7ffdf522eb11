// System unit of the QIR1100: SystemInit and its hooks, and the core clock
// figure SystemCoreClock with its update from the SCU clock register.
#include "system_QIR1100.h"

#include "qir_scu.h"

__attribute__((section(".no_init"))) uint32_t SystemCoreClock;

extern "C" {

__attribute__((weak)) void SystemInit(void) {
    SystemCoreSetup();
    SystemCoreClockSetup();
}

__attribute__((weak)) void SystemCoreSetup(void) {}

// The board's clock app replaces this; the default keeps whatever dividers
// the SCU holds and only makes SystemCoreClock match them.
__attribute__((weak)) void SystemCoreClockSetup(void) { SystemCoreClockUpdate(); }

__attribute__((weak)) void SystemCoreClockUpdate(void) {
    // The divider fields read last stay in memory (volatile keeps the stores).
    static volatile uint32_t IDIV;
    static volatile uint32_t FDIV;
    IDIV = (SCU_CLK->CLKCR >> kClkcrIdivShift) & kClkcrDividerMask;
    FDIV = (SCU_CLK->CLKCR >> kClkcrFdivShift) & kClkcrDividerMask;
    SystemCoreClock = SystemCoreClock_lFromDividers(IDIV, FDIV);
}

}  // extern "C"
