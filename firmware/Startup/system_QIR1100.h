// System unit of the QIR1100: system initialisation and the core clock figure.
#pragma once
#include <cstdint>

extern "C" {

// MCLK frequency in Hz. Lives in .no_init: it is written during SystemInit,
// before start-up copies .data and clears .bss, and must survive both.
extern uint32_t SystemCoreClock;

// Called by Reset_Handler before data initialisation: SystemCoreSetup, then
// SystemCoreClockSetup. All four are weak; an application replaces one by
// defining the same name.
void SystemInit(void);
void SystemCoreSetup(void);
void SystemCoreClockSetup(void);
// Recomputes SystemCoreClock from the SCU's CLKCR dividers.
void SystemCoreClockUpdate(void);

}  // extern "C"

// MCLK in Hz for the CLKCR dividers: 32 MHz / (idiv + fdiv / 256), with
// idiv 0 counting as undivided. 2 x 32 MHz x 256 does not fit in 32 bits,
// so half of it is divided and the truncated quotient doubled.
static inline uint32_t SystemCoreClock_lFromDividers(uint32_t idiv, uint32_t fdiv) {
    constexpr uint32_t kUndividedMclkHz = 32000000u;
    constexpr uint32_t kHalfMclkTimes256 = 0xF4240000u;
    if (idiv == 0u) {
        return kUndividedMclkHz;
    }
    return 2u * (kHalfMclkTimes256 / (idiv * 256u + fdiv));
}

// CLKCR divider fields, as SystemCoreClockUpdate reads them.
constexpr uint32_t kClkcrFdivShift = 0u;
constexpr uint32_t kClkcrIdivShift = 8u;
constexpr uint32_t kClkcrDividerMask = 0xFFu;
