// The board's timer module instance GLOBAL_CCU4_0: CCU40, clocked at 64 MHz.
#pragma once
#include "global_ccu4.h"

extern "C" {

extern GLOBAL_CCU4_t GLOBAL_CCU4_0;

}  // extern "C"
