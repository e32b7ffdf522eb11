// Console UART driver: the handle, configuration and runtime records, the
// bring-up call, and the word accessors the console shell uses on the
// channel (all character traffic is polled through these).
#pragma once
#include <cstddef>
#include <cstdint>

#include "qir_gpio.h"
#include "qir_uart.h"
#include "qir_usic.h"

extern "C" {

enum UART_STATUS_t : uint8_t {
    UART_STATUS_SUCCESS = 0,
    UART_STATUS_FAILURE = 1,
    UART_STATUS_BUSY = 2,
    UART_STATUS_BUFFER_INVALID = 3,
    UART_STATUS_MODE_MISMATCH = 4,
};

enum UART_MODE_t : uint8_t {
    UART_MODE_FULLDUPLEX = 0,
    UART_MODE_HALFDUPLEX = 1,
    UART_MODE_LOOPBACK = 2,
};

enum UART_TRANSFER_MODE_t : uint8_t {
    UART_TRANSFER_MODE_INTERRUPT = 0,
    UART_TRANSFER_MODE_DMA = 1,
    UART_TRANSFER_MODE_DIRECT = 2,
};

static_assert(sizeof(UART_STATUS_t) == 1);
static_assert(sizeof(UART_MODE_t) == 1);
static_assert(sizeof(UART_TRANSFER_MODE_t) == 1);

// An instance's bring-up function.
typedef UART_STATUS_t (*UART_init_handler)(void);
// A protocol event callback.
typedef void (*UART_cbhandler)(void);

// The transmit pin.
struct UART_TX_CONFIG_t {
    QIR_GPIO_PORT_t *const port;
    const uint8_t pin;
    const QIR_GPIO_CONFIG_t *const config;
};
static_assert(offsetof(UART_TX_CONFIG_t, pin) == 4);
static_assert(offsetof(UART_TX_CONFIG_t, config) == 8);
static_assert(sizeof(UART_TX_CONFIG_t) == 12);

// Constant configuration of an instance. The bring-up function applies the
// modes, FIFO sizes and pins as its own constants; the callbacks, the
// transfer modes and tx_sr serve buffered transfers, which this driver
// does not offer.
struct UART_CONFIG_t {
    const QIR_UART_CH_CONFIG_t *const channel_config;
    UART_init_handler fptr_uart_config;
    UART_cbhandler sync_error_cbhandler;
    UART_cbhandler rx_noise_error_cbhandler;
    UART_cbhandler format_error_bit0_cbhandler;
    UART_cbhandler format_error_bit1_cbhandler;
    UART_cbhandler collision_error_cbhandler;
    const UART_TX_CONFIG_t *tx_pin_config;
    UART_MODE_t mode;
    UART_TRANSFER_MODE_t transmit_mode;
    UART_TRANSFER_MODE_t receive_mode;
    QIR_USIC_CH_FIFO_SIZE_t tx_fifo_size;
    QIR_USIC_CH_FIFO_SIZE_t rx_fifo_size;
    uint8_t tx_sr;
};
static_assert(offsetof(UART_CONFIG_t, fptr_uart_config) == 4);
static_assert(offsetof(UART_CONFIG_t, sync_error_cbhandler) == 8);
static_assert(offsetof(UART_CONFIG_t, collision_error_cbhandler) == 24);
static_assert(offsetof(UART_CONFIG_t, tx_pin_config) == 28);
static_assert(offsetof(UART_CONFIG_t, mode) == 32);
static_assert(offsetof(UART_CONFIG_t, transmit_mode) == 33);
static_assert(offsetof(UART_CONFIG_t, receive_mode) == 34);
static_assert(offsetof(UART_CONFIG_t, tx_fifo_size) == 35);
static_assert(offsetof(UART_CONFIG_t, rx_fifo_size) == 36);
static_assert(offsetof(UART_CONFIG_t, tx_sr) == 37);
static_assert(sizeof(UART_CONFIG_t) == 40);

// State of buffered transfers; unused by the polled console, so it stays zero.
struct UART_RUNTIME_t {
    uint8_t *tx_data;
    uint8_t *rx_data;
    uint32_t tx_data_count;
    uint32_t tx_data_index;
    uint32_t rx_data_count;
    uint32_t rx_data_index;
    volatile bool tx_busy;
    volatile bool rx_busy;
};
static_assert(offsetof(UART_RUNTIME_t, rx_data) == 4);
static_assert(offsetof(UART_RUNTIME_t, tx_data_count) == 8);
static_assert(offsetof(UART_RUNTIME_t, rx_data_index) == 20);
static_assert(offsetof(UART_RUNTIME_t, tx_busy) == 24);
static_assert(offsetof(UART_RUNTIME_t, rx_busy) == 25);
static_assert(sizeof(UART_RUNTIME_t) == 28);

struct UART_t {
    QIR_USIC_CH_t *const channel;
    const UART_CONFIG_t *const config;
    UART_RUNTIME_t *const runtime;
};
static_assert(offsetof(UART_t, config) == 4);
static_assert(offsetof(UART_t, runtime) == 8);
static_assert(sizeof(UART_t) == 12);

// Runs the instance's bring-up function and returns its result.
UART_STATUS_t UART_Init(const UART_t *const handle);

// Console word access on the handle's channel.

// True while the receive FIFO holds no word.
static inline bool UART_IsRXFIFOEmpty(const UART_t *const handle) {
    return QIR_USIC_CH_RXFIFO_IsEmpty(handle->channel);
}

// Takes the oldest word out of the receive FIFO; a character is its low byte.
static inline uint8_t UART_GetReceivedWord(const UART_t *const handle) {
    return static_cast<uint8_t>(QIR_UART_CH_GetReceivedData(handle->channel));
}

// Puts one character into the transmitter; no wait, no room check.
static inline void UART_TransmitWord(const UART_t *const handle, uint8_t data) {
    QIR_UART_CH_Transmit(handle->channel, data);
}

// The transmit FIFO's event bits (QIR_USIC_CH_TXFIFO_EVENT).
static inline uint32_t UART_GetTXFIFOStatus(const UART_t *const handle) {
    return QIR_USIC_CH_TXFIFO_GetEvent(handle->channel);
}

static inline void UART_ClearTXFIFOStatus(const UART_t *const handle, const uint32_t flag) {
    QIR_USIC_CH_TXFIFO_ClearEvent(handle->channel, flag);
}

}  // extern "C"

#include "uart_conf.h"
