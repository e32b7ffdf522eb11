#include "VELK.h"

// Every step's result is an enumerator of its own status type, 0 meaning
// success; the first non-zero one ends the sequence and is passed on as is.
VELK_STATUS_t VELK_Init(void) {
    VELK_STATUS_t status = static_cast<VELK_STATUS_t>(CLOCK_QIR1_Init(&CLOCK_QIR1_0));
    if (status == VELK_STATUS_SUCCESS) {
        status = static_cast<VELK_STATUS_t>(DIGITAL_IO_Init(&DIS));
    }
    if (status == VELK_STATUS_SUCCESS) {
        status = static_cast<VELK_STATUS_t>(DIGITAL_IO_Init(&DIR));
    }
    if (status == VELK_STATUS_SUCCESS) {
        status = static_cast<VELK_STATUS_t>(DIGITAL_IO_Init(&LED1));
    }
    if (status == VELK_STATUS_SUCCESS) {
        status = static_cast<VELK_STATUS_t>(DIGITAL_IO_Init(&LED2));
    }
    if (status == VELK_STATUS_SUCCESS) {
        status = static_cast<VELK_STATUS_t>(UART_Init(&UART_0));
    }
    if (status == VELK_STATUS_SUCCESS) {
        status = static_cast<VELK_STATUS_t>(SPI_MASTER_Init(&SPI));
    }
    if (status == VELK_STATUS_SUCCESS) {
        status = static_cast<VELK_STATUS_t>(PWM_Init(&PWM));
    }
    return status;
}
