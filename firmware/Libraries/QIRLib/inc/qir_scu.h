// System control unit (SCU) of the QIR1100: protected-bit framing, clock
// sources, the stepped MCLK divider change and peripheral clock ungating.
#ifndef QIR_SCU_H
#define QIR_SCU_H

#include <cstddef>
#include <cstdint>

extern "C" {

// General SCU registers at 0x40010000; only PASSWD is used.
struct SCU_GENERAL_Type {
    const volatile uint32_t DBGROMID;
    const volatile uint32_t IDCHIP;
    const volatile uint32_t ID;
    const volatile uint32_t RESERVED[2];
    volatile uint32_t SSW0;
    const volatile uint32_t RESERVED1[3];
    volatile uint32_t PASSWD;
    const volatile uint32_t RESERVED2[2];
    volatile uint32_t CCUCON;
    const volatile uint32_t RESERVED3[5];
    const volatile uint32_t MIRRSTS;
    const volatile uint32_t RESERVED4[2];
    volatile uint32_t PMTSR;
};
static_assert(offsetof(SCU_GENERAL_Type, SSW0) == 0x14);
static_assert(offsetof(SCU_GENERAL_Type, PASSWD) == 0x24);
static_assert(offsetof(SCU_GENERAL_Type, CCUCON) == 0x30);
static_assert(offsetof(SCU_GENERAL_Type, MIRRSTS) == 0x48);
static_assert(offsetof(SCU_GENERAL_Type, PMTSR) == 0x54);
static_assert(sizeof(SCU_GENERAL_Type) == 0x58);

// Clock control registers at 0x40010300.
struct SCU_CLK_TypeDef {
    volatile uint32_t CLKCR;
    volatile uint32_t PWRSVCR;
    const volatile uint32_t CGATSTAT0;
    volatile uint32_t CGATSET0;
    volatile uint32_t CGATCLR0;
    volatile uint32_t OSCCSR;
};
static_assert(offsetof(SCU_CLK_TypeDef, CGATSTAT0) == 0x08);
static_assert(offsetof(SCU_CLK_TypeDef, CGATCLR0) == 0x10);
static_assert(offsetof(SCU_CLK_TypeDef, OSCCSR) == 0x14);
static_assert(sizeof(SCU_CLK_TypeDef) == 0x18);

#define SCU_GENERAL (reinterpret_cast<SCU_GENERAL_Type *>(0x40010000u))
#define SCU_CLK (reinterpret_cast<SCU_CLK_TypeDef *>(0x40010300u))

// Peripheral clock source, the CLKCR bit 16 image.
enum QIR_SCU_CLOCK_PCLKSRC_t : uint32_t {
    QIR_SCU_CLOCK_PCLKSRC_MCLK = 0,
    QIR_SCU_CLOCK_PCLKSRC_DOUBLE_MCLK = 0x10000u,
};

// Real-time clock source, the CLKCR bits 17-19 image.
enum QIR_SCU_CLOCK_RTCCLKSRC_t : uint32_t {
    QIR_SCU_CLOCK_RTCCLKSRC_DCO2 = 0,
    QIR_SCU_CLOCK_RTCCLKSRC_ERU_IOUT0 = 0x20000u,
    QIR_SCU_CLOCK_RTCCLKSRC_ACMP0_OUT = 0x40000u,
    QIR_SCU_CLOCK_RTCCLKSRC_ACMP1_OUT = 0x60000u,
    QIR_SCU_CLOCK_RTCCLKSRC_ACMP2_OUT = 0x80000u,
};

// A peripheral's gate bit in CGATSET0/CGATCLR0/CGATSTAT0.
enum QIR_SCU_PERIPHERAL_CLOCK_t : uint16_t {
    QIR_SCU_PERIPHERAL_CLOCK_VADC = 0x1u,
    QIR_SCU_PERIPHERAL_CLOCK_CCU40 = 0x4u,
    QIR_SCU_PERIPHERAL_CLOCK_USIC0 = 0x8u,
    QIR_SCU_PERIPHERAL_CLOCK_WDT = 0x200u,
    QIR_SCU_PERIPHERAL_CLOCK_RTC = 0x400u,
};

// A timer module's bit in the synchronous-start trigger.
enum QIR_SCU_CCU_TRIGGER_t : uint8_t {
    QIR_SCU_CCU_TRIGGER_CCU40 = 1,
};

static_assert(sizeof(QIR_SCU_CLOCK_PCLKSRC_t) == 4);
static_assert(sizeof(QIR_SCU_CLOCK_RTCCLKSRC_t) == 4);
static_assert(sizeof(QIR_SCU_PERIPHERAL_CLOCK_t) == 2);
static_assert(sizeof(QIR_SCU_CCU_TRIGGER_t) == 1);

// Clock sources and MCLK dividers; MCLK = 32 MHz / (idiv + fdiv / 256).
struct QIR_SCU_CLOCK_CONFIG_t {
    uint8_t fdiv;
    uint8_t idiv;
    QIR_SCU_CLOCK_PCLKSRC_t pclk_src;
    QIR_SCU_CLOCK_RTCCLKSRC_t rtc_src;
};
static_assert(offsetof(QIR_SCU_CLOCK_CONFIG_t, idiv) == 1);
static_assert(offsetof(QIR_SCU_CLOCK_CONFIG_t, pclk_src) == 4);
static_assert(offsetof(QIR_SCU_CLOCK_CONFIG_t, rtc_src) == 8);
static_assert(sizeof(QIR_SCU_CLOCK_CONFIG_t) == 12);

// Closes the protected bits (PASSWD := 0xC3).
void QIR_SCU_LockProtectedBits(void);
// Opens the protected bits (PASSWD := 0xC0) and waits until they are open.
void QIR_SCU_UnlockProtectedBits(void);
// Selects the clock sources, then steps the MCLK dividers to the record's.
void QIR_SCU_CLOCK_Init(const QIR_SCU_CLOCK_CONFIG_t *const config);
// Starts one peripheral's clock.
void QIR_SCU_CLOCK_UngatePeripheralClock(const QIR_SCU_PERIPHERAL_CLOCK_t peripheral);
// Changes the MCLK dividers in steps of at most a factor of 4, then updates SystemCoreClock.
void QIR_SCU_CLOCK_ScaleMCLKFrequency(uint32_t idiv, uint32_t fdiv);
// The clock in Hz that feeds the serial channels' dividers: SystemCoreClock (MCLK).
uint32_t QIR_SCU_CLOCK_GetPeripheralClockFrequency(void);

}  // extern "C"

#endif  // QIR_SCU_H
