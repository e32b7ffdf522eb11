#include "clock_qir1_conf.h"

#include "qir_scu.h"
#include "system_QIR1100.h"

CLOCK_QIR1_t CLOCK_QIR1_0 = {false};

// Runs inside SystemInit, before .data and .bss exist: it may use only
// constant data and its own stack. MCLK 32 MHz (dividers 1 and 0),
// peripheral clock 64 MHz (double MCLK).
void SystemCoreClockSetup(void) {
    const QIR_SCU_CLOCK_CONFIG_t CLOCK_QIR1_0_CONFIG = {
        .fdiv = 0u,
        .idiv = 1u,
        .pclk_src = QIR_SCU_CLOCK_PCLKSRC_DOUBLE_MCLK,
        .rtc_src = QIR_SCU_CLOCK_RTCCLKSRC_DCO2,
    };
    QIR_SCU_CLOCK_Init(&CLOCK_QIR1_0_CONFIG);
}
