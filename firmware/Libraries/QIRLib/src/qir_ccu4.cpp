// CCU4 module bring-up and slice set-up.
#include "qir_ccu4.h"

#include "qir_scu.h"

namespace {

constexpr uint32_t kGctrlMcmsKeep = 0xFFFF3FFFu;
constexpr uint32_t kGctrlMcmsPos = 14u;
constexpr uint32_t kCmcConcatenationPos = 20u;
constexpr uint32_t kFpcPrescalerKeep = 0xFFFFF0FFu;
constexpr uint32_t kFpcPrescalerPos = 8u;

// Position and mask of an event's 2-bit service request selector in SRS.
struct SrsField {
    uint32_t position;
    uint32_t mask;
};

SrsField srsFieldOf(const QIR_CCU4_SLICE_IRQ_ID_t event) {
    switch (event) {
    case QIR_CCU4_SLICE_IRQ_ID_PERIOD_MATCH:
    case QIR_CCU4_SLICE_IRQ_ID_ONE_MATCH: return {0u, 0x3u};
    case QIR_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_UP:
    case QIR_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_DOWN: return {2u, 0xCu};
    case QIR_CCU4_SLICE_IRQ_ID_EVENT0: return {8u, 0x300u};
    case QIR_CCU4_SLICE_IRQ_ID_EVENT1: return {10u, 0xC00u};
    default:  // event 2, trap, and the unnamed values 4 to 7
        return {12u, 0x3000u};
    }
}

}  // namespace

extern "C" {

// Only CCU40 has a clock gate in the SCU.
static void QIR_CCU4_lUngateClock(QIR_CCU4_MODULE_t *const module) {
    if (module == CCU40) {
        QIR_SCU_CLOCK_UngatePeripheralClock(QIR_SCU_PERIPHERAL_CLOCK_CCU40);
    }
}

void QIR_CCU4_EnableModule(QIR_CCU4_MODULE_t *const module) { QIR_CCU4_lUngateClock(module); }

void QIR_CCU4_Init(QIR_CCU4_MODULE_t *const module, const QIR_CCU4_SLICE_MCMS_ACTION_t mcs_action) {
    QIR_CCU4_EnableModule(module);
    QIR_CCU4_StartPrescaler(module);
    module->GCTRL =
        (module->GCTRL & kGctrlMcmsKeep) | (static_cast<uint32_t>(mcs_action) << kGctrlMcmsPos);
}

// Every bit of CMC, PSC, DITS, PSL and FPCS not set by the record becomes 0.
void QIR_CCU4_SLICE_CompareInit(QIR_CCU4_SLICE_t *const slice,
                                const QIR_CCU4_SLICE_COMPARE_CONFIG_t *const compare_init) {
    slice->TC = compare_init->tc;
    slice->CMC = static_cast<uint32_t>(compare_init->timer_concatenation) << kCmcConcatenationPos;
    slice->PSC = compare_init->prescaler_initval;
    slice->DITS = compare_init->dither_limit;
    slice->PSL = compare_init->passive_level;
    slice->FPCS = compare_init->float_limit;
}

void QIR_CCU4_SLICE_SetPrescaler(QIR_CCU4_SLICE_t *const slice, const uint8_t div_val) {
    slice->FPC =
        (slice->FPC & kFpcPrescalerKeep) | (static_cast<uint32_t>(div_val) << kFpcPrescalerPos);
    slice->PSC = div_val;
}

void QIR_CCU4_SLICE_SetInterruptNode(QIR_CCU4_SLICE_t *const slice,
                                     const QIR_CCU4_SLICE_IRQ_ID_t event,
                                     const QIR_CCU4_SLICE_SR_ID_t sr) {
    const SrsField field = srsFieldOf(event);
    const uint32_t srs = slice->SRS;
    slice->SRS = (srs & ~field.mask) | (static_cast<uint32_t>(sr) << field.position);
}

}  // extern "C"
