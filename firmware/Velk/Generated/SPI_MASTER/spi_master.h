// SPI master driver: the handle, configuration, runtime and pin records,
// the bring-up call, and the blocking, polled full-duplex transfer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qir_gpio.h"
#include "qir_spi.h"
#include "qir_usic.h"

extern "C" {

enum SPI_MASTER_STATUS_t : uint8_t {
    SPI_MASTER_STATUS_SUCCESS = 0,
    SPI_MASTER_STATUS_FAILURE = 1,
    SPI_MASTER_STATUS_BUSY = 2,
    SPI_MASTER_STATUS_BUFFER_INVALID = 3,
    SPI_MASTER_STATUS_MODE_MISMATCH = 4,
};

enum SPI_MASTER_TRANSFER_MODE_t : uint8_t {
    SPI_MASTER_TRANSFER_MODE_INTERRUPT = 0,
    SPI_MASTER_TRANSFER_MODE_DMA = 1,
    SPI_MASTER_TRANSFER_MODE_DIRECT = 2,
};

// Service request lines.
enum SPI_MASTER_SR_ID_t : uint8_t {
    SPI_MASTER_SR_ID_0 = 0,
    SPI_MASTER_SR_ID_1 = 1,
    SPI_MASTER_SR_ID_2 = 2,
    SPI_MASTER_SR_ID_3 = 3,
    SPI_MASTER_SR_ID_4 = 4,
    SPI_MASTER_SR_ID_5 = 5,
};

// Input source numbers of an input stage.
enum SPI_MASTER_INPUT_t : uint8_t {
    SPI_MASTER_INPUT_A = 0,
    SPI_MASTER_INPUT_B = 1,
    SPI_MASTER_INPUT_C = 2,
    SPI_MASTER_INPUT_D = 3,
    SPI_MASTER_INPUT_E = 4,
    SPI_MASTER_INPUT_F = 5,
    SPI_MASTER_INPUT_G = 6,
    SPI_MASTER_INPUT_INVALID = 7,
};

static_assert(sizeof(SPI_MASTER_STATUS_t) == 1);
static_assert(sizeof(SPI_MASTER_TRANSFER_MODE_t) == 1);
static_assert(sizeof(SPI_MASTER_SR_ID_t) == 1);
static_assert(sizeof(SPI_MASTER_INPUT_t) == 1);

// An instance's bring-up function.
typedef SPI_MASTER_STATUS_t (*SPI_MASTER_lInit_functionhandler)(void);
// An event callback.
typedef void (*SPI_MASTER_functionhandler)(void);

// A pin.
struct SPI_MASTER_GPIO_t {
    QIR_GPIO_PORT_t *port;
    uint8_t pin;
};
static_assert(offsetof(SPI_MASTER_GPIO_t, pin) == 4);
static_assert(sizeof(SPI_MASTER_GPIO_t) == 8);

// A pin's set-up. port_config comes first, so the record can be handed to
// QIR_GPIO_Init as a pin configuration.
struct SPI_MASTER_GPIO_CONFIG_t {
    QIR_GPIO_CONFIG_t port_config;
    QIR_GPIO_HWCTRL_t hw_control;
    QIR_SPI_CH_SLAVE_SELECT_t slave_select_ch;  // the select line this pin carries
};
static_assert(offsetof(SPI_MASTER_GPIO_CONFIG_t, port_config) == 0);
static_assert(offsetof(SPI_MASTER_GPIO_CONFIG_t, hw_control) == 8);
static_assert(offsetof(SPI_MASTER_GPIO_CONFIG_t, slave_select_ch) == 12);
static_assert(sizeof(SPI_MASTER_GPIO_CONFIG_t) == 16);

constexpr unsigned SPI_MASTER_SLAVE_SELECT_LINES_MAX = 8;

// Constant configuration of an instance. The transfer reads rx_fifo_size
// and receive_mode; the bring-up function applies pins, FIFOs, clock and
// delays as its own constants. Dual and quad lines (mosi_2, mosi_3), the
// callbacks and the service requests serve transfer kinds this driver does
// not offer.
struct SPI_MASTER_CONFIG_t {
    QIR_SPI_CH_CONFIG_t *const channel_config;
    SPI_MASTER_lInit_functionhandler fptr_spi_master_config;
    const SPI_MASTER_GPIO_t *const mosi_0_pin;  // standard mode: data out
    const SPI_MASTER_GPIO_CONFIG_t *const mosi_0_pin_config;
    const SPI_MASTER_GPIO_t *const mosi_1_pin;  // standard mode: data in
    const SPI_MASTER_GPIO_CONFIG_t *const mosi_1_pin_config;
    const SPI_MASTER_GPIO_t *const mosi_2_pin;
    const SPI_MASTER_GPIO_CONFIG_t *const mosi_2_pin_config;
    const SPI_MASTER_GPIO_t *const mosi_3_pin;
    const SPI_MASTER_GPIO_CONFIG_t *const mosi_3_pin_config;
    const SPI_MASTER_GPIO_t *const sclk_out_pin;
    const SPI_MASTER_GPIO_CONFIG_t *const sclk_out_pin_config;
    const SPI_MASTER_GPIO_t *const slave_select_pin[SPI_MASTER_SLAVE_SELECT_LINES_MAX];
    const SPI_MASTER_GPIO_CONFIG_t
        *const slave_select_pin_config[SPI_MASTER_SLAVE_SELECT_LINES_MAX];
    SPI_MASTER_functionhandler tx_cbhandler;
    SPI_MASTER_functionhandler rx_cbhandler;
    SPI_MASTER_functionhandler parity_cbhandler;
    QIR_USIC_CH_FIFO_SIZE_t tx_fifo_size;
    QIR_USIC_CH_FIFO_SIZE_t
        rx_fifo_size;  // QIR_USIC_CH_FIFO_DISABLED: transfers use the receive buffer
    QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t shift_clk_passive_level;
    SPI_MASTER_TRANSFER_MODE_t transmit_mode;
    SPI_MASTER_TRANSFER_MODE_t receive_mode;  // the transfer serves only the direct mode
    QIR_SPI_CH_MODE_t spi_master_config_mode;
    uint8_t slave_select_lines;
    uint8_t leading_trailing_delay;  // in shift clock periods
    SPI_MASTER_SR_ID_t tx_sr;
    SPI_MASTER_SR_ID_t rx_sr;
    SPI_MASTER_SR_ID_t parity_sr;
};
static_assert(offsetof(SPI_MASTER_CONFIG_t, fptr_spi_master_config) == 4);
static_assert(offsetof(SPI_MASTER_CONFIG_t, mosi_0_pin) == 8);
static_assert(offsetof(SPI_MASTER_CONFIG_t, mosi_1_pin_config) == 20);
static_assert(offsetof(SPI_MASTER_CONFIG_t, sclk_out_pin) == 40);
static_assert(offsetof(SPI_MASTER_CONFIG_t, slave_select_pin) == 48);
static_assert(offsetof(SPI_MASTER_CONFIG_t, slave_select_pin_config) == 80);
static_assert(offsetof(SPI_MASTER_CONFIG_t, tx_cbhandler) == 112);
static_assert(offsetof(SPI_MASTER_CONFIG_t, parity_cbhandler) == 120);
static_assert(offsetof(SPI_MASTER_CONFIG_t, tx_fifo_size) == 124);
static_assert(offsetof(SPI_MASTER_CONFIG_t, rx_fifo_size) == 125);
static_assert(offsetof(SPI_MASTER_CONFIG_t, shift_clk_passive_level) == 128);
static_assert(offsetof(SPI_MASTER_CONFIG_t, transmit_mode) == 132);
static_assert(offsetof(SPI_MASTER_CONFIG_t, receive_mode) == 133);
static_assert(offsetof(SPI_MASTER_CONFIG_t, spi_master_config_mode) == 134);
static_assert(offsetof(SPI_MASTER_CONFIG_t, slave_select_lines) == 135);
static_assert(offsetof(SPI_MASTER_CONFIG_t, leading_trailing_delay) == 136);
static_assert(offsetof(SPI_MASTER_CONFIG_t, tx_sr) == 137);
static_assert(offsetof(SPI_MASTER_CONFIG_t, rx_sr) == 138);
static_assert(offsetof(SPI_MASTER_CONFIG_t, parity_sr) == 139);
static_assert(sizeof(SPI_MASTER_CONFIG_t) == 140);

// State of an instance. Outside a transfer rx_data_count and rx_data_index
// are 0; rx_data, tx_data and tx_data_count keep the last transfer's values.
struct SPI_MASTER_RUNTIME_t {
    uint32_t word_length;    // bits per word; above 8 a word takes two buffer bytes
    uint32_t tx_data_count;  // words in the current transfer
    uint32_t tx_data_index;  // not moved by the full-duplex transfer
    uint32_t rx_data_count;  // bytes in the current transfer
    uint32_t rx_data_index;  // byte position of the next word to send
    uint8_t *rx_data;
    uint8_t *tx_data;
    QIR_SPI_CH_MODE_t spi_master_mode;  // also handed to the channel with every word
    SPI_MASTER_INPUT_t dx0_input;
    SPI_MASTER_INPUT_t dx0_input_half_duplex;
    bool rx_busy;        // a transfer is in progress
    bool tx_busy;        // tested, never set by the full-duplex transfer
    bool tx_data_dummy;  // send dummy words instead of tx_data
    bool rx_data_dummy;
};
static_assert(offsetof(SPI_MASTER_RUNTIME_t, tx_data_count) == 4);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, rx_data_count) == 12);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, rx_data_index) == 16);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, rx_data) == 20);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, tx_data) == 24);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, spi_master_mode) == 28);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, dx0_input) == 29);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, dx0_input_half_duplex) == 30);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, rx_busy) == 31);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, tx_busy) == 32);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, tx_data_dummy) == 33);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, rx_data_dummy) == 34);
static_assert(sizeof(SPI_MASTER_RUNTIME_t) == 36);

struct SPI_MASTER_t {
    QIR_USIC_CH_t *const channel;
    const SPI_MASTER_CONFIG_t *const config;
    SPI_MASTER_RUNTIME_t *const runtime;
};
static_assert(offsetof(SPI_MASTER_t, config) == 4);
static_assert(offsetof(SPI_MASTER_t, runtime) == 8);
static_assert(sizeof(SPI_MASTER_t) == 12);

// Runs the instance's bring-up function and returns its result.
SPI_MASTER_STATUS_t SPI_MASTER_Init(SPI_MASTER_t *const handle);

// Sends `count` words from tx_dataptr and stores the words clocked in
// meanwhile at the same positions of rx_dataptr; returns when all are
// exchanged. A word takes one buffer byte, or two (low byte first) when the
// runtime's word_length is above 8.
SPI_MASTER_STATUS_t SPI_MASTER_Transfer(const SPI_MASTER_t *const handle, uint8_t *tx_dataptr,
                                        uint8_t *rx_dataptr, const uint32_t count);

}  // extern "C"

#include "spi_master_conf.h"
