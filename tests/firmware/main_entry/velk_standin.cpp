// VELK_Init in place of the initialisation sequence: the console comes up,
// so whatever main goes on to do shows on the console, and the status is
// the one the program is built with.
#include "VELK.h"

VELK_STATUS_t VELK_Init(void) {
    UART_Init(&UART_0);
    return VELK_STANDIN_STATUS;
}
