// A USIC channel as an SPI master or slave: set-up, options, start, and the
// word data path.
#ifndef QIR_SPI_H
#define QIR_SPI_H

#include <cstddef>
#include <cstdint>

#include "qir_usic.h"

extern "C" {

// Data-line mode: the TBUF/IN entry a word is written to; its low two bits
// are the CCR bits 6-7 image.
enum QIR_SPI_CH_MODE_t : uint8_t {
    QIR_SPI_CH_MODE_STANDARD = 0,
    QIR_SPI_CH_MODE_STANDARD_HALFDUPLEX = 4,
    QIR_SPI_CH_MODE_DUAL = 6,
    QIR_SPI_CH_MODE_QUAD = 7,
};

// Protocol status flags of PSR in SPI mode.
enum QIR_SPI_CH_STATUS_FLAG : uint32_t {
    QIR_SPI_CH_STATUS_FLAG_MSLS = 0x1u,
    QIR_SPI_CH_STATUS_FLAG_DX2S = 0x2u,
    QIR_SPI_CH_STATUS_FLAG_MSLS_EVENT_DETECTED = 0x4u,
    QIR_SPI_CH_STATUS_FLAG_DX2T_EVENT_DETECTED = 0x8u,
    QIR_SPI_CH_STATUS_FLAG_PARITY_ERROR_EVENT_DETECTED = 0x10u,
    QIR_SPI_CH_STATUS_FLAG_RECEIVER_START_INDICATION = 0x400u,
    QIR_SPI_CH_STATUS_FLAG_DATA_LOST_INDICATION = 0x800u,
    QIR_SPI_CH_STATUS_FLAG_TRANSMIT_SHIFT_INDICATION = 0x1000u,
    QIR_SPI_CH_STATUS_FLAG_TRANSMIT_BUFFER_INDICATION = 0x2000u,
    QIR_SPI_CH_STATUS_FLAG_RECEIVE_INDICATION = 0x4000u,
    QIR_SPI_CH_STATUS_FLAG_ALTERNATIVE_RECEIVE_INDICATION = 0x8000u,
    QIR_SPI_CH_STATUS_FLAG_BAUD_RATE_GENERATOR_INDICATION = 0x10000u,
};

enum QIR_SPI_CH_BUS_MODE_t : uint8_t {
    QIR_SPI_CH_BUS_MODE_MASTER = 0,
    QIR_SPI_CH_BUS_MODE_SLAVE = 1,
};

// PCR bit 2: polarity of the slave select outputs.
enum QIR_SPI_CH_SLAVE_SEL_MSLS_INV_t : uint8_t {
    QIR_SPI_CH_SLAVE_SEL_SAME_AS_MSLS = 0,
    QIR_SPI_CH_SLAVE_SEL_INV_TO_MSLS = 4,
};

// The input stages under their SPI names.
enum QIR_SPI_CH_INPUT_t : uint8_t {
    QIR_SPI_CH_INPUT_DIN0 = 0,
    QIR_SPI_CH_INPUT_SLAVE_SCLKIN = 1,
    QIR_SPI_CH_INPUT_SLAVE_SELIN = 2,
    QIR_SPI_CH_INPUT_DIN1 = 3,
    QIR_SPI_CH_INPUT_DIN2 = 4,
    QIR_SPI_CH_INPUT_DIN3 = 5,
};

// BRG bits 30-31, as QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t.
enum QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t : uint32_t {
    QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED = 0,
    QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_1_DELAY_DISABLED = 0x40000000u,
    QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_ENABLED = 0x80000000u,
    QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_1_DELAY_ENABLED = 0xC0000000u,
};

// BRG bit 28, as QIR_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t.
enum QIR_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_t : uint32_t {
    QIR_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_SCLK = 0,
    QIR_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_DX1 = 0x10000000u,
};

// One slave select line, its enable bit in PCR bits 16-23.
enum QIR_SPI_CH_SLAVE_SELECT_t : uint32_t {
    QIR_SPI_CH_SLAVE_SELECT_0 = 0x10000u,
    QIR_SPI_CH_SLAVE_SELECT_1 = 0x20000u,
    QIR_SPI_CH_SLAVE_SELECT_2 = 0x40000u,
    QIR_SPI_CH_SLAVE_SELECT_3 = 0x80000u,
    QIR_SPI_CH_SLAVE_SELECT_4 = 0x100000u,
    QIR_SPI_CH_SLAVE_SELECT_5 = 0x200000u,
    QIR_SPI_CH_SLAVE_SELECT_6 = 0x400000u,
    QIR_SPI_CH_SLAVE_SELECT_7 = 0x800000u,
};

static_assert(sizeof(QIR_SPI_CH_MODE_t) == 1);
static_assert(sizeof(QIR_SPI_CH_STATUS_FLAG) == 4);
static_assert(sizeof(QIR_SPI_CH_BUS_MODE_t) == 1);
static_assert(sizeof(QIR_SPI_CH_SLAVE_SEL_MSLS_INV_t) == 1);
static_assert(sizeof(QIR_SPI_CH_INPUT_t) == 1);
static_assert(sizeof(QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t) == 4);
static_assert(sizeof(QIR_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_t) == 4);
static_assert(sizeof(QIR_SPI_CH_SLAVE_SELECT_t) == 4);

// Channel settings of an SPI channel.
struct QIR_SPI_CH_CONFIG_t {
    uint32_t baudrate;  // shift clock in bit/s, master only
    QIR_SPI_CH_BUS_MODE_t bus_mode;
    QIR_SPI_CH_SLAVE_SEL_MSLS_INV_t selo_inversion;
    QIR_USIC_CH_PARITY_MODE_t parity_mode;
};
static_assert(offsetof(QIR_SPI_CH_CONFIG_t, bus_mode) == 4);
static_assert(offsetof(QIR_SPI_CH_CONFIG_t, selo_inversion) == 5);
static_assert(offsetof(QIR_SPI_CH_CONFIG_t, parity_mode) == 6);
static_assert(sizeof(QIR_SPI_CH_CONFIG_t) == 8);

// Unit operations.
void QIR_SPI_CH_Init(QIR_USIC_CH_t *const channel, const QIR_SPI_CH_CONFIG_t *const config);
void QIR_SPI_CH_EnableSlaveSelect(QIR_USIC_CH_t *const channel,
                                  const QIR_SPI_CH_SLAVE_SELECT_t slave);
void QIR_SPI_CH_Transmit(QIR_USIC_CH_t *const channel, const uint16_t data,
                         const QIR_SPI_CH_MODE_t mode);
uint16_t QIR_SPI_CH_GetReceivedData(QIR_USIC_CH_t *const channel);

// Header operations.

// Clocks one word in by sending the dummy word 0xFFFF; half-duplex sends
// through the standard entry.
static inline void QIR_SPI_CH_Receive(QIR_USIC_CH_t *const channel, const QIR_SPI_CH_MODE_t mode) {
    QIR_SPI_CH_Transmit(channel, 0xFFFFu, static_cast<QIR_SPI_CH_MODE_t>(mode & 0xFBu));
}

static inline uint32_t QIR_SPI_CH_GetStatusFlag(QIR_USIC_CH_t *const channel) {
    return channel->PSR;
}

// Clears PSR flags with a read-modify-write of PSCR.
static inline void QIR_SPI_CH_ClearStatusFlag(QIR_USIC_CH_t *const channel, const uint32_t flag) {
    channel->PSCR = channel->PSCR | flag;
}

static inline void QIR_SPI_CH_Start(QIR_USIC_CH_t *const channel) {
    QIR_USIC_CH_SetMode(channel, QIR_USIC_CH_OPERATING_MODE_SPI);
}

static inline void QIR_SPI_CH_SetBitOrderMsbFirst(QIR_USIC_CH_t *const channel) {
    channel->SCTR = channel->SCTR | 0x1u;
}

static inline void QIR_SPI_CH_SetWordLength(QIR_USIC_CH_t *const channel,
                                            const uint8_t word_length) {
    QIR_USIC_CH_SetWordLength(channel, word_length);
}

static inline void QIR_SPI_CH_SetFrameLength(QIR_USIC_CH_t *const channel,
                                             const uint8_t frame_length) {
    QIR_USIC_CH_SetFrameLength(channel, frame_length);
}

static inline void QIR_SPI_CH_ConfigureShiftClockOutput(
    QIR_USIC_CH_t *const channel, const QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t passive_level,
    const QIR_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_t clock_output) {
    QIR_USIC_CH_ConfigureShiftClockOutput(
        channel, static_cast<QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t>(passive_level),
        static_cast<QIR_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t>(clock_output));
}

// Delay from select to the first shift clock edge, in shift clock periods (1 to 32).
static inline void QIR_SPI_CH_SetSlaveSelectDelay(QIR_USIC_CH_t *const channel,
                                                  const uint32_t sclk_period) {
    channel->BRG = (channel->BRG & 0xFFFF80FFu) | ((sclk_period - 1u) << 10) | 0x100u;
}

// Pause between words, in shift clock periods (1 to 32).
static inline void QIR_SPI_CH_SetInterwordDelaySCLK(QIR_USIC_CH_t *const channel,
                                                    const uint32_t sclk_period) {
    channel->PCR = (channel->PCR & 0xFFFFE00Fu) | ((sclk_period - 1u) << 8) | 0x20u;
}

static inline void QIR_SPI_CH_EnableInterwordDelay(QIR_USIC_CH_t *const channel) {
    channel->PCR = channel->PCR | 0x01000000u;
}

// Switches the frame end mode (PCR bit 3) off.
static inline void QIR_SPI_CH_DisableFEM(QIR_USIC_CH_t *const channel) {
    channel->PCR = channel->PCR & ~0x8u;
}

static inline void QIR_SPI_CH_SetInputSource(QIR_USIC_CH_t *const channel,
                                             const QIR_SPI_CH_INPUT_t input, const uint8_t source) {
    channel->DXCR[input] = (channel->DXCR[input] & ~0x50u) | 0x10u;
    QIR_USIC_CH_SetInputSource(channel, static_cast<QIR_USIC_CH_INPUT_t>(input), source);
}

}  // extern "C"

#endif  // QIR_SPI_H
