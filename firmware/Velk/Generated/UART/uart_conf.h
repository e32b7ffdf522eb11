// The console UART instance UART_0: USIC0 channel 0 at 115200 baud 8N1,
// transmit on P2.1, receive on P2.2, 8-word FIFOs each way.
#pragma once
#include "uart.h"

extern "C" {

extern UART_t UART_0;
extern const UART_CONFIG_t UART_0_config;
extern const QIR_UART_CH_CONFIG_t UART_0_channel_config;
extern UART_RUNTIME_t UART_0_runtime;
extern const UART_TX_CONFIG_t UART_0_tx_pin;
extern const QIR_GPIO_CONFIG_t UART_0_tx_pin_config;
extern const QIR_GPIO_CONFIG_t UART_0_rx_pin_config;

// Brings USIC0 channel 0 up as the console; reached through UART_0_config.
UART_STATUS_t UART_0_init(void);

}  // extern "C"
