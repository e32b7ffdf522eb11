#include "uart.h"

UART_STATUS_t UART_Init(const UART_t *const handle) { return handle->config->fptr_uart_config(); }
