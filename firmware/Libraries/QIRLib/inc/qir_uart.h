// A USIC channel as a UART: line set-up, start, and the word data path.
#ifndef QIR_UART_H
#define QIR_UART_H

#include <cstddef>
#include <cstdint>

#include "qir_usic.h"

extern "C" {

// Protocol status flags of PSR in UART mode.
enum QIR_UART_CH_STATUS_FLAG_t : uint32_t {
    QIR_UART_CH_STATUS_FLAG_TRANSMISSION_IDLE = 0x1u,
    QIR_UART_CH_STATUS_FLAG_RECEPTION_IDLE = 0x2u,
    QIR_UART_CH_STATUS_FLAG_SYNCHRONIZATION_BREAK_DETECTED = 0x4u,
    QIR_UART_CH_STATUS_FLAG_COLLISION_DETECTED = 0x8u,
    QIR_UART_CH_STATUS_FLAG_RECEIVER_NOISE_DETECTED = 0x10u,
    QIR_UART_CH_STATUS_FLAG_FORMAT_ERROR_IN_STOP_BIT_0 = 0x20u,
    QIR_UART_CH_STATUS_FLAG_FORMAT_ERROR_IN_STOP_BIT_1 = 0x40u,
    QIR_UART_CH_STATUS_FLAG_RECEIVE_FRAME_FINISHED = 0x80u,
    QIR_UART_CH_STATUS_FLAG_TRANSMITTER_FRAME_FINISHED = 0x100u,
    QIR_UART_CH_STATUS_FLAG_TRANSFER_STATUS_BUSY = 0x200u,
    QIR_UART_CH_STATUS_FLAG_RECEIVER_START_INDICATION = 0x400u,
    QIR_UART_CH_STATUS_FLAG_DATA_LOST_INDICATION = 0x800u,
    QIR_UART_CH_STATUS_FLAG_TRANSMIT_SHIFT_INDICATION = 0x1000u,
    QIR_UART_CH_STATUS_FLAG_TRANSMIT_BUFFER_INDICATION = 0x2000u,
    QIR_UART_CH_STATUS_FLAG_RECEIVE_INDICATION = 0x4000u,
    QIR_UART_CH_STATUS_FLAG_ALTERNATIVE_RECEIVE_INDICATION = 0x8000u,
    QIR_UART_CH_STATUS_FLAG_BAUD_RATE_GENERATOR_INDICATION = 0x10000u,
};
static_assert(sizeof(QIR_UART_CH_STATUS_FLAG_t) == 4);

// Line settings of a UART channel.
struct QIR_UART_CH_CONFIG_t {
    uint32_t baudrate;     // bit/s
    uint8_t data_bits;     // 1 to 16
    uint8_t frame_length;  // 1 to 64; 0 = data_bits
    uint8_t stop_bits;     // 1 or 2
    uint8_t oversampling;  // samples per bit, 1 to 32; 0 = 16
    QIR_USIC_CH_PARITY_MODE_t parity_mode;
};
static_assert(offsetof(QIR_UART_CH_CONFIG_t, data_bits) == 4);
static_assert(offsetof(QIR_UART_CH_CONFIG_t, frame_length) == 5);
static_assert(offsetof(QIR_UART_CH_CONFIG_t, stop_bits) == 6);
static_assert(offsetof(QIR_UART_CH_CONFIG_t, oversampling) == 7);
static_assert(offsetof(QIR_UART_CH_CONFIG_t, parity_mode) == 8);
static_assert(sizeof(QIR_UART_CH_CONFIG_t) == 12);

// Unit operations.
void QIR_UART_CH_Init(QIR_USIC_CH_t *const channel, const QIR_UART_CH_CONFIG_t *const config);
void QIR_UART_CH_Transmit(QIR_USIC_CH_t *const channel, const uint16_t data);
uint16_t QIR_UART_CH_GetReceivedData(QIR_USIC_CH_t *const channel);

// Header operations.

// Clears PSR flags by a plain write of the request bits to PSCR.
static inline void QIR_UART_CH_ClearStatusFlag(QIR_USIC_CH_t *const channel, const uint32_t flag) {
    channel->PSCR = flag;
}

static inline void QIR_UART_CH_Start(QIR_USIC_CH_t *const channel) {
    channel->CCR = (channel->CCR & ~0xFu) | QIR_USIC_CH_OPERATING_MODE_UART;
}

}  // extern "C"

#endif  // QIR_UART_H
