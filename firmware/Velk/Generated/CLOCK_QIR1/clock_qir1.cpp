#include "clock_qir1.h"

CLOCK_QIR1_STATUS_t CLOCK_QIR1_Init(CLOCK_QIR1_t *handle) {
    CLOCK_QIR1_STATUS_t status = CLOCK_QIR1_STATUS_SUCCESS;
    // Results of the clock supervision event set-ups. The board configures
    // none of these events, so they all stay successful.
    const CLOCK_QIR1_STATUS_t loci_event_status = CLOCK_QIR1_STATUS_SUCCESS;
    const CLOCK_QIR1_STATUS_t stdbyclkfail_status = CLOCK_QIR1_STATUS_SUCCESS;
    const CLOCK_QIR1_STATUS_t loss_ext_clock_event_status = CLOCK_QIR1_STATUS_SUCCESS;
    const CLOCK_QIR1_STATUS_t dco1_out_sync_status = CLOCK_QIR1_STATUS_SUCCESS;

    if (!handle->init_status) {
        status =
            static_cast<CLOCK_QIR1_STATUS_t>(loci_event_status | stdbyclkfail_status |
                                             loss_ext_clock_event_status | dco1_out_sync_status);
        if (status == CLOCK_QIR1_STATUS_SUCCESS) {
            handle->init_status = true;
        }
    }
    return status;
}
