#include "global_ccu4_conf.h"

GLOBAL_CCU4_t GLOBAL_CCU4_0 = {
    .module_frequency = 64000000u,  // PCLK, twice the 32 MHz main clock
    .syncstart_trigger_msk = QIR_SCU_CCU_TRIGGER_CCU40,
    .module_ptr = CCU40,
    .mcs_action = QIR_CCU4_SLICE_MCMS_ACTION_TRANSFER_PR_CR,
    .is_initialized = false,
};
