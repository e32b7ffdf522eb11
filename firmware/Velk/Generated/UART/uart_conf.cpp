#include "uart_conf.h"

// Entries of USIC0's shared FIFO buffer; the SPI master on channel 1 takes 0 to 15.
static constexpr uint32_t UART_0_RX_FIFO_START = 16;
// Receive takes entries 16 to 23 and transmit 24 to 31, eight words each, so neither can grow
// without moving the other or running into its entries.
static constexpr uint32_t UART_0_TX_FIFO_START = 24;
// The transmit FIFO's standard event, on which console output waits after
// each character, is judged against this fill level.
static constexpr uint32_t UART_0_TX_FIFO_LIMIT = 1;
static constexpr uint32_t UART_0_RX_FIFO_LIMIT = 7;

static constexpr uint8_t UART_0_TX_PIN = 1;  // P2.1
static constexpr uint8_t UART_0_RX_PIN = 2;  // P2.2
// Input stage DX0 source that carries P2.2 to channel 0's receiver.
static constexpr uint8_t UART_0_RX_INPUT_SOURCE = 6;
static constexpr uint32_t UART_0_SERVICE_REQUEST = 0;

// A character takes ten bit times with its start and stop bits, about 87 us at this rate. The
// frame is as long as the data, so each character is one word.
const QIR_UART_CH_CONFIG_t UART_0_channel_config = {
    .baudrate = 115200u,
    .data_bits = 8u,
    .frame_length = 8u,
    .stop_bits = 1u,
    .oversampling = 16u,
    .parity_mode = QIR_USIC_CH_PARITY_MODE_NONE,
};

const QIR_GPIO_CONFIG_t UART_0_tx_pin_config = {
    .mode = QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT6,
    .input_hysteresis = QIR_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = QIR_GPIO_OUTPUT_LEVEL_HIGH,
};

const QIR_GPIO_CONFIG_t UART_0_rx_pin_config = {
    .mode = QIR_GPIO_MODE_INPUT_TRISTATE,
    .input_hysteresis = QIR_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = QIR_GPIO_OUTPUT_LEVEL_HIGH,
};

const UART_TX_CONFIG_t UART_0_tx_pin = {
    .port = PORT2,
    .pin = UART_0_TX_PIN,
    .config = &UART_0_tx_pin_config,
};

// There is a slot for the transmit pin but none for the receive pin, which is known only to
// UART_0_init.
const UART_CONFIG_t UART_0_config = {
    .channel_config = &UART_0_channel_config,
    .fptr_uart_config = UART_0_init,
    .sync_error_cbhandler = nullptr,
    .rx_noise_error_cbhandler = nullptr,
    .format_error_bit0_cbhandler = nullptr,
    .format_error_bit1_cbhandler = nullptr,
    .collision_error_cbhandler = nullptr,
    .tx_pin_config = &UART_0_tx_pin,
    .mode = UART_MODE_FULLDUPLEX,
    .transmit_mode = UART_TRANSFER_MODE_DIRECT,
    .receive_mode = UART_TRANSFER_MODE_DIRECT,
    .tx_fifo_size = QIR_USIC_CH_FIFO_SIZE_8WORDS,
    .rx_fifo_size = QIR_USIC_CH_FIFO_SIZE_8WORDS,
    .tx_sr = 0u,
};

UART_RUNTIME_t UART_0_runtime = {
    .tx_data = nullptr,
    .rx_data = nullptr,
    .tx_data_count = 0u,
    .tx_data_index = 0u,
    .rx_data_count = 0u,
    .rx_data_index = 0u,
    .tx_busy = false,
    .rx_busy = false,
};

// UART_0_init names the channel itself, so a move to another channel must change both places.
UART_t UART_0 = {
    .channel = USIC0_CH0,
    .config = &UART_0_config,
    .runtime = &UART_0_runtime,
};

UART_STATUS_t UART_0_init(void) {
    QIR_GPIO_Init(PORT2, UART_0_RX_PIN, &UART_0_rx_pin_config);
    QIR_UART_CH_Init(USIC0_CH0, &UART_0_channel_config);
    QIR_USIC_CH_SetInputSource(USIC0_CH0, QIR_USIC_CH_INPUT_DX0, UART_0_RX_INPUT_SOURCE);
    QIR_USIC_CH_SetInputSource(USIC0_CH0, QIR_USIC_CH_INPUT_DX3, 0u);
    QIR_USIC_CH_SetInputSource(USIC0_CH0, QIR_USIC_CH_INPUT_DX5, 0u);
    QIR_USIC_CH_TXFIFO_Configure(USIC0_CH0, UART_0_TX_FIFO_START, QIR_USIC_CH_FIFO_SIZE_8WORDS,
                                 UART_0_TX_FIFO_LIMIT);
    QIR_USIC_CH_RXFIFO_Configure(USIC0_CH0, UART_0_RX_FIFO_START, QIR_USIC_CH_FIFO_SIZE_8WORDS,
                                 UART_0_RX_FIFO_LIMIT);
    QIR_UART_CH_Start(USIC0_CH0);
    // The transmit line goes to the channel only once it runs as a UART.
    QIR_GPIO_Init(PORT2, UART_0_TX_PIN, &UART_0_tx_pin_config);
    QIR_USIC_CH_SetInterruptNodePointer(USIC0_CH0, QIR_USIC_CH_INTERRUPT_NODE_POINTER_PROTOCOL,
                                        UART_0_SERVICE_REQUEST);
    return UART_STATUS_SUCCESS;
}
