// Timer module bring-up: clocks and initialises a CCU4 module once, however
// many PWM channels share it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qir_ccu4.h"
#include "qir_scu.h"

extern "C" {

enum GLOBAL_CCU4_STATUS_t : uint8_t {
    GLOBAL_CCU4_STATUS_SUCCESS = 0,
    GLOBAL_CCU4_STATUS_FAILURE = 1,
};
static_assert(sizeof(GLOBAL_CCU4_STATUS_t) == 1);

struct GLOBAL_CCU4_t {
    const uint32_t module_frequency;  // Hz; the PWM divides it by the wanted frequency
    const QIR_SCU_CCU_TRIGGER_t syncstart_trigger_msk;
    QIR_CCU4_MODULE_t *const module_ptr;
    const QIR_CCU4_SLICE_MCMS_ACTION_t mcs_action;
    bool is_initialized;
};
static_assert(offsetof(GLOBAL_CCU4_t, syncstart_trigger_msk) == 4);
static_assert(offsetof(GLOBAL_CCU4_t, module_ptr) == 8);
static_assert(offsetof(GLOBAL_CCU4_t, mcs_action) == 12);
static_assert(offsetof(GLOBAL_CCU4_t, is_initialized) == 13);
static_assert(sizeof(GLOBAL_CCU4_t) == 16);

// Brings the module up on the first call; later calls do nothing. Always succeeds.
GLOBAL_CCU4_STATUS_t GLOBAL_CCU4_Init(GLOBAL_CCU4_t *const handle);

}  // extern "C"

#include "global_ccu4_conf.h"
