// The board's clock app instance. Its clock settings are local to
// SystemCoreClockSetup (clock_qir1_conf.cpp).
#pragma once
#include "clock_qir1.h"

extern "C" {

extern CLOCK_QIR1_t CLOCK_QIR1_0;

}  // extern "C"
