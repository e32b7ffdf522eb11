// Clock app: the board's clock settings reach the SCU through
// SystemCoreClockSetup at reset; CLOCK_QIR1_Init only records that the app
// was initialised (the clock supervision events are not used on the board).
#pragma once
#include <cstdint>

extern "C" {

enum CLOCK_QIR1_STATUS_t : uint8_t {
    CLOCK_QIR1_STATUS_SUCCESS = 0,
    CLOCK_QIR1_STATUS_FAILURE = 1,
};
static_assert(sizeof(CLOCK_QIR1_STATUS_t) == 1);

struct CLOCK_QIR1_t {
    bool init_status;  // true once CLOCK_QIR1_Init has succeeded
};

CLOCK_QIR1_STATUS_t CLOCK_QIR1_Init(CLOCK_QIR1_t *handle);

}  // extern "C"

#include "clock_qir1_conf.h"
