// The board's driver layer in one include, and the fixed initialisation
// sequence that brings every driver instance up.
#pragma once
#include <cstdint>

#include "clock_qir1.h"
#include "digital_io.h"
#include "global_ccu4.h"
#include "pwm.h"
#include "spi_master.h"
#include "uart.h"

extern "C" {

enum VELK_STATUS_t : uint8_t {
    VELK_STATUS_SUCCESS = 0,
    VELK_STATUS_FAILURE = 1,
    VELK_STATUS_ALREADY_INITIALIZED = 2,
};
static_assert(sizeof(VELK_STATUS_t) == 1);

// Initialises, in this order and each only while all before it returned 0:
// the clock app, DIS, DIR, LED1, LED2, UART_0, SPI and PWM. Returns 0, or
// the first non-zero result unchanged.
VELK_STATUS_t VELK_Init(void);

}  // extern "C"
