#include "global_ccu4.h"

GLOBAL_CCU4_STATUS_t GLOBAL_CCU4_Init(GLOBAL_CCU4_t *const handle) {
    if (!handle->is_initialized) {
        QIR_CCU4_Init(handle->module_ptr, handle->mcs_action);
        QIR_CCU4_StartPrescaler(handle->module_ptr);
        handle->is_initialized = true;
    }
    return GLOBAL_CCU4_STATUS_SUCCESS;
}
