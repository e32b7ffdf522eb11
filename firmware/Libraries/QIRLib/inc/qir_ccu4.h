// Capture/compare timer module CCU40 and its four slices CC40 to CC43.
#ifndef QIR_CCU4_H
#define QIR_CCU4_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Module (kernel) registers, 132 bytes.
struct CCU4_GLOBAL_TypeDef {
    volatile uint32_t GCTRL;
    // Registers declared const volatile can be changed by the hardware at any moment but reject a
    // write at compile time, while the volatile alone keeps the compiler from merging or dropping
    // accesses.
    const volatile uint32_t GSTAT;
    volatile uint32_t GIDLS;
    volatile uint32_t GIDLC;  // bits 0-3 start slice clocks, bit 8 the prescaler
    volatile uint32_t GCSS;   // shadow transfer requests, 4 bits per slice
    volatile uint32_t GCSC;
    const volatile uint32_t GCST;
    // The 25 words fill the gap from 0x1C up to 0x80, where MIDR sits: 0x1C + 25 * 4 = 0x80.
    const volatile uint32_t RESERVED[25];
    const volatile uint32_t MIDR;
};
typedef CCU4_GLOBAL_TypeDef QIR_CCU4_MODULE_t;

// These checks stop the build if a field is added, dropped or resized so that a register would
// land at another address.
static_assert(offsetof(QIR_CCU4_MODULE_t, GIDLC) == 0x0C);
static_assert(offsetof(QIR_CCU4_MODULE_t, GCSS) == 0x10);
static_assert(offsetof(QIR_CCU4_MODULE_t, GCST) == 0x18);
static_assert(offsetof(QIR_CCU4_MODULE_t, MIDR) == 0x80);
static_assert(sizeof(QIR_CCU4_MODULE_t) == 0x84);

// One timer slice's registers, 192 bytes.
struct CCU4_CC4_TypeDef {
    volatile uint32_t INS;
    volatile uint32_t CMC;
    const volatile uint32_t TCST;
    volatile uint32_t TCSET;
    volatile uint32_t TCCLR;
    volatile uint32_t TC;
    volatile uint32_t PSL;
    const volatile uint32_t DIT;
    volatile uint32_t DITS;
    volatile uint32_t PSC;
    volatile uint32_t FPC;
    volatile uint32_t FPCS;
    // PR and CR hold the period and compare values in use and are read-only here. New values are
    // written to the shadow registers PRS and CRS and move across on a shadow transfer.
    const volatile uint32_t PR;
    volatile uint32_t PRS;
    const volatile uint32_t CR;
    volatile uint32_t CRS;
    // Twelve words bridge 0x40 to 0x70, so that TIMER falls on its register address.
    const volatile uint32_t RESERVED1[12];
    volatile uint32_t TIMER;
    const volatile uint32_t CV[4];
    // CV ends at 0x84, and seven more words bring INTS to 0xA0.
    const volatile uint32_t RESERVED2[7];
    const volatile uint32_t INTS;
    volatile uint32_t INTE;
    volatile uint32_t SRS;
    volatile uint32_t SWS;
    volatile uint32_t SWR;
    const volatile uint32_t RESERVED3;
    const volatile uint32_t ECRD0;
    const volatile uint32_t ECRD1;
};
typedef CCU4_CC4_TypeDef QIR_CCU4_SLICE_t;

static_assert(offsetof(QIR_CCU4_SLICE_t, TCSET) == 0x0C);
static_assert(offsetof(QIR_CCU4_SLICE_t, TC) == 0x14);
static_assert(offsetof(QIR_CCU4_SLICE_t, PSL) == 0x18);
static_assert(offsetof(QIR_CCU4_SLICE_t, DITS) == 0x20);
static_assert(offsetof(QIR_CCU4_SLICE_t, PSC) == 0x24);
static_assert(offsetof(QIR_CCU4_SLICE_t, FPC) == 0x28);
static_assert(offsetof(QIR_CCU4_SLICE_t, FPCS) == 0x2C);
static_assert(offsetof(QIR_CCU4_SLICE_t, PRS) == 0x34);
static_assert(offsetof(QIR_CCU4_SLICE_t, CRS) == 0x3C);
static_assert(offsetof(QIR_CCU4_SLICE_t, TIMER) == 0x70);
static_assert(offsetof(QIR_CCU4_SLICE_t, CV) == 0x74);
static_assert(offsetof(QIR_CCU4_SLICE_t, INTS) == 0xA0);
static_assert(offsetof(QIR_CCU4_SLICE_t, INTE) == 0xA4);
static_assert(offsetof(QIR_CCU4_SLICE_t, SRS) == 0xA8);
static_assert(offsetof(QIR_CCU4_SLICE_t, SWR) == 0xB0);
static_assert(offsetof(QIR_CCU4_SLICE_t, ECRD1) == 0xBC);
static_assert(sizeof(QIR_CCU4_SLICE_t) == 0xC0);

// The slices lie 0x100 apart but the slice struct is only 0xC0 bytes, so slices can't be reached
// by pointer arithmetic: CCU40_CC40 + 1 would give 0x480401C0, while CC41 is at 0x48040200. Use
// the separate macros.
#define CCU40 (reinterpret_cast<QIR_CCU4_MODULE_t *>(0x48040000u))
#define CCU40_CC40 (reinterpret_cast<QIR_CCU4_SLICE_t *>(0x48040100u))
#define CCU40_CC41 (reinterpret_cast<QIR_CCU4_SLICE_t *>(0x48040200u))
#define CCU40_CC42 (reinterpret_cast<QIR_CCU4_SLICE_t *>(0x48040300u))
#define CCU40_CC43 (reinterpret_cast<QIR_CCU4_SLICE_t *>(0x48040400u))

// TC bit 0.
enum QIR_CCU4_SLICE_TIMER_COUNT_MODE_t : uint8_t {
    QIR_CCU4_SLICE_TIMER_COUNT_MODE_EA = 0,  // edge aligned
    QIR_CCU4_SLICE_TIMER_COUNT_MODE_CA = 1,  // centre aligned
};

// TC bit 1.
enum QIR_CCU4_SLICE_TIMER_REPEAT_MODE_t : uint8_t {
    QIR_CCU4_SLICE_TIMER_REPEAT_MODE_REPEAT = 0,
    QIR_CCU4_SLICE_TIMER_REPEAT_MODE_SINGLE = 1,
};

// TC bit 16.
enum QIR_CCU4_SLICE_PRESCALER_MODE : uint8_t {
    QIR_CCU4_SLICE_PRESCALER_MODE_NORMAL = 0,
    QIR_CCU4_SLICE_PRESCALER_MODE_FLOAT = 1,
};

// PSL bit 0.
enum QIR_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_t : uint8_t {
    QIR_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_LOW = 0,
    QIR_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_HIGH = 1,
};

// GCTRL bits 14-15: what a multi-channel shadow transfer moves.
enum QIR_CCU4_SLICE_MCMS_ACTION_t : uint8_t {
    // The values are unshifted field contents, so action 3 takes the register image 3 << 14 =
    // 0xC000. The code 2 has no name here.
    QIR_CCU4_SLICE_MCMS_ACTION_TRANSFER_PR_CR = 0,
    QIR_CCU4_SLICE_MCMS_ACTION_TRANSFER_PR_CR_PCMP = 1,
    QIR_CCU4_SLICE_MCMS_ACTION_TRANSFER_PR_CR_PCMP_DIT = 3,
};

// A slice event; also its INTE bit number.
enum QIR_CCU4_SLICE_IRQ_ID_t : uint8_t {
    // The numbers jump from 3 to 8 because they are register bit positions, not a running count;
    // QIR_CCU4_SLICE_EnableEvent shifts by them directly.
    QIR_CCU4_SLICE_IRQ_ID_PERIOD_MATCH = 0,
    QIR_CCU4_SLICE_IRQ_ID_ONE_MATCH = 1,
    QIR_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_UP = 2,
    QIR_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_DOWN = 3,
    QIR_CCU4_SLICE_IRQ_ID_EVENT0 = 8,
    QIR_CCU4_SLICE_IRQ_ID_EVENT1 = 9,
    QIR_CCU4_SLICE_IRQ_ID_EVENT2 = 10,
    QIR_CCU4_SLICE_IRQ_ID_TRAP = 11,
};

// Service request line of a slice event.
enum QIR_CCU4_SLICE_SR_ID_t : uint8_t {
    QIR_CCU4_SLICE_SR_ID_0 = 0,
    QIR_CCU4_SLICE_SR_ID_1 = 1,
    QIR_CCU4_SLICE_SR_ID_2 = 2,
    QIR_CCU4_SLICE_SR_ID_3 = 3,
};

// GCSS request bits: slice n has 4n (period and compare), 4n+1 (dither), 4n+2 (prescaler).
enum QIR_CCU4_SHADOW_TRANSFER : uint16_t {
    // The values are single-bit masks, so several can be ORed into one request. For slice 2 the
    // bits start at 4 * 2 = 8, which gives 0x100, 0x200 and 0x400.
    QIR_CCU4_SHADOW_TRANSFER_SLICE_0 = 0x1u,
    QIR_CCU4_SHADOW_TRANSFER_DITHER_SLICE_0 = 0x2u,
    QIR_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_0 = 0x4u,
    QIR_CCU4_SHADOW_TRANSFER_SLICE_1 = 0x10u,
    QIR_CCU4_SHADOW_TRANSFER_DITHER_SLICE_1 = 0x20u,
    QIR_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_1 = 0x40u,
    QIR_CCU4_SHADOW_TRANSFER_SLICE_2 = 0x100u,
    QIR_CCU4_SHADOW_TRANSFER_DITHER_SLICE_2 = 0x200u,
    QIR_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_2 = 0x400u,
    QIR_CCU4_SHADOW_TRANSFER_SLICE_3 = 0x1000u,
    QIR_CCU4_SHADOW_TRANSFER_DITHER_SLICE_3 = 0x2000u,
    QIR_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_3 = 0x4000u,
};

static_assert(sizeof(QIR_CCU4_SLICE_TIMER_COUNT_MODE_t) == 1);
static_assert(sizeof(QIR_CCU4_SLICE_TIMER_REPEAT_MODE_t) == 1);
static_assert(sizeof(QIR_CCU4_SLICE_PRESCALER_MODE) == 1);
static_assert(sizeof(QIR_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_t) == 1);
static_assert(sizeof(QIR_CCU4_SLICE_MCMS_ACTION_t) == 1);
static_assert(sizeof(QIR_CCU4_SLICE_IRQ_ID_t) == 1);
static_assert(sizeof(QIR_CCU4_SLICE_SR_ID_t) == 1);
static_assert(sizeof(QIR_CCU4_SHADOW_TRANSFER) == 2);

// Compare-mode set-up of a slice: the TC image and the other slice settings.
struct QIR_CCU4_SLICE_COMPARE_CONFIG_t {
    union {
        uint32_t tc;
        struct {
            uint32_t timer_mode : 1;  // QIR_CCU4_SLICE_TIMER_COUNT_MODE_t
            uint32_t monoshot : 1;    // QIR_CCU4_SLICE_TIMER_REPEAT_MODE_t
            uint32_t shadow_xfer_clear : 1;
            uint32_t : 10;
            uint32_t dither_timer_period : 1;
            uint32_t dither_duty_cycle : 1;
            uint32_t : 1;
            uint32_t prescaler_mode : 1;  // QIR_CCU4_SLICE_PRESCALER_MODE
            uint32_t : 8;
            uint32_t mcm_enable : 1;
            uint32_t : 6;
        };
    };
    // This and the next two fields are four bits wide, so they hold 0 to 15; a larger value loses
    // its upper bits, and 16 is stored as 0. They lie outside the union, so assigning tc leaves
    // them untouched.
    uint32_t prescaler_initval : 4;
    uint32_t float_limit : 4;
    uint32_t dither_limit : 4;
    uint32_t passive_level : 1;  // QIR_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_t
    uint32_t timer_concatenation : 1;
    uint32_t : 18;
};
static_assert(sizeof(QIR_CCU4_SLICE_COMPARE_CONFIG_t) == 8);

// Unit operations.
void QIR_CCU4_Init(QIR_CCU4_MODULE_t *const module, const QIR_CCU4_SLICE_MCMS_ACTION_t mcs_action);
void QIR_CCU4_EnableModule(QIR_CCU4_MODULE_t *const module);
void QIR_CCU4_SLICE_CompareInit(QIR_CCU4_SLICE_t *const slice,
                                const QIR_CCU4_SLICE_COMPARE_CONFIG_t *const compare_init);
void QIR_CCU4_SLICE_SetPrescaler(QIR_CCU4_SLICE_t *const slice, const uint8_t div_val);
void QIR_CCU4_SLICE_SetInterruptNode(QIR_CCU4_SLICE_t *const slice,
                                     const QIR_CCU4_SLICE_IRQ_ID_t event,
                                     const QIR_CCU4_SLICE_SR_ID_t sr);

// Header operations.

static inline void QIR_CCU4_StartPrescaler(QIR_CCU4_MODULE_t *const module) {
    module->GIDLC = module->GIDLC | 0x100u;
}

static inline void QIR_CCU4_EnableClock(QIR_CCU4_MODULE_t *const module,
                                        const uint8_t slice_number) {
    module->GIDLC = module->GIDLC | (0x1u << slice_number);
}

static inline void QIR_CCU4_SLICE_StartTimer(QIR_CCU4_SLICE_t *const slice) { slice->TCSET = 1u; }

static inline void QIR_CCU4_SLICE_SetTimerPeriodMatch(QIR_CCU4_SLICE_t *const slice,
                                                      const uint16_t period_val) {
    slice->PRS = period_val;
}

static inline void QIR_CCU4_SLICE_SetTimerCompareMatch(QIR_CCU4_SLICE_t *const slice,
                                                       const uint16_t compare_val) {
    slice->CRS = compare_val;
}

static inline void QIR_CCU4_EnableShadowTransfer(QIR_CCU4_MODULE_t *const module,
                                                 const uint32_t shadow_transfer_msk) {
    module->GCSS = module->GCSS | shadow_transfer_msk;
}

static inline void QIR_CCU4_SLICE_EnableEvent(QIR_CCU4_SLICE_t *const slice,
                                              const QIR_CCU4_SLICE_IRQ_ID_t event) {
    slice->INTE = slice->INTE | (0x1u << event);
}

}  // extern "C"

#endif  // QIR_CCU4_H
