#include "spi_master_conf.h"

// Entries of USIC0's shared FIFO buffer; the console on channel 0 takes 16 to 31.
static constexpr uint32_t SPI_RX_FIFO_START = 0;
// With 8 words each, receive fills entries 0 to 7 and transmit 8 to 15, ending just below the
// console's first entry, 16. Enlarging either FIFO means moving these starts, or the areas
// overlap.
static constexpr uint32_t SPI_TX_FIFO_START = 8;
static constexpr uint32_t SPI_TX_FIFO_LIMIT = 1;
static constexpr uint32_t SPI_RX_FIFO_LIMIT = 7;

static constexpr uint8_t SPI_MISO_PIN = 6;     // P0.6
static constexpr uint8_t SPI_MOSI_PIN = 7;     // P0.7
static constexpr uint8_t SPI_SCLKOUT_PIN = 8;  // P0.8
static constexpr uint8_t SPI_SS_0_PIN = 9;     // P0.9

// Used twice, for the channel's word length in SPI_lInit and for the driver's record in
// SPI_runtime, so the two cannot drift apart.
static constexpr uint8_t SPI_WORD_LENGTH = 8;
static constexpr uint8_t SPI_FRAME_LENGTH = 64;
// At 100000 bit/s a shift clock period is 10 us, so this is 20 us and the gap between words below
// is 10 us.
static constexpr uint32_t SPI_LEADING_TRAILING_DELAY = 2;  // shift clock periods
static constexpr uint32_t SPI_INTERWORD_DELAY = 1;         // shift clock periods
static constexpr uint32_t SPI_SERVICE_REQUEST = 0;

// Local to this unit (a C name, so the object's symbol table shows it as
// such); the driver reaches it through SPI_Config.
extern "C" {
// Declared ahead of its body because SPI_Config takes its address.
static SPI_MASTER_STATUS_t SPI_lInit(void);
}

// SPI_lInit hands this record to the channel set-up. At this rate the eight bits of a word take 80
// us, without the delays around them.
QIR_SPI_CH_CONFIG_t SPI_Channel_Config = {
    .baudrate = 100000u,
    .bus_mode = QIR_SPI_CH_BUS_MODE_MASTER,
    .selo_inversion = QIR_SPI_CH_SLAVE_SEL_INV_TO_MSLS,
    .parity_mode = QIR_USIC_CH_PARITY_MODE_NONE,
};

// These objects are const, which in C++ would keep them local to this unit; the extern
// declarations in the header give them external linkage.
const SPI_MASTER_GPIO_t SPI_MOSI = {.port = PORT0, .pin = SPI_MOSI_PIN};
const SPI_MASTER_GPIO_t SPI_MISO = {.port = PORT0, .pin = SPI_MISO_PIN};
const SPI_MASTER_GPIO_t SPI_SCLKOUT = {.port = PORT0, .pin = SPI_SCLKOUT_PIN};
const SPI_MASTER_GPIO_t SPI_SS_0 = {.port = PORT0, .pin = SPI_SS_0_PIN};

SPI_MASTER_GPIO_CONFIG_t SPI_MOSI_Config = {
    .port_config =
        {
            .mode = QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT7,
            .input_hysteresis = QIR_GPIO_INPUT_HYSTERESIS_STANDARD,
            .output_level = QIR_GPIO_OUTPUT_LEVEL_HIGH,
        },
    .hw_control = QIR_GPIO_HWCTRL_DISABLED,
    .slave_select_ch = static_cast<QIR_SPI_CH_SLAVE_SELECT_t>(0),
};

// The data input: tristate, standard hysteresis, and no output level written.
SPI_MASTER_GPIO_CONFIG_t SPI_MISO_Config = {
    .port_config =
        {
            .mode = QIR_GPIO_MODE_INPUT_TRISTATE,
            .input_hysteresis = QIR_GPIO_INPUT_HYSTERESIS_STANDARD,
            .output_level = static_cast<QIR_GPIO_OUTPUT_LEVEL_t>(0),
        },
    .hw_control = QIR_GPIO_HWCTRL_DISABLED,
    .slave_select_ch = static_cast<QIR_SPI_CH_SLAVE_SELECT_t>(0),
};

const SPI_MASTER_GPIO_CONFIG_t SPI_SCLKOUT_Config = {
    .port_config =
        {
            .mode = QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT7,
            .input_hysteresis = QIR_GPIO_INPUT_HYSTERESIS_STANDARD,
            .output_level = QIR_GPIO_OUTPUT_LEVEL_HIGH,
        },
    .hw_control = QIR_GPIO_HWCTRL_DISABLED,
    .slave_select_ch = static_cast<QIR_SPI_CH_SLAVE_SELECT_t>(0),
};

const SPI_MASTER_GPIO_CONFIG_t SPI_SS_0_Config = {
    .port_config =
        {
            .mode = QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT7,
            .input_hysteresis = QIR_GPIO_INPUT_HYSTERESIS_STANDARD,
            .output_level = QIR_GPIO_OUTPUT_LEVEL_HIGH,
        },
    .hw_control = QIR_GPIO_HWCTRL_DISABLED,
    .slave_select_ch = QIR_SPI_CH_SLAVE_SELECT_0,
};

const SPI_MASTER_CONFIG_t SPI_Config = {
    .channel_config = &SPI_Channel_Config,
    .fptr_spi_master_config = SPI_lInit,
    .mosi_0_pin = &SPI_MOSI,
    .mosi_0_pin_config = &SPI_MOSI_Config,
    .mosi_1_pin = &SPI_MISO,
    .mosi_1_pin_config = &SPI_MISO_Config,
    .mosi_2_pin = nullptr,
    .mosi_2_pin_config = nullptr,
    .mosi_3_pin = nullptr,
    .mosi_3_pin_config = nullptr,
    .sclk_out_pin = &SPI_SCLKOUT,
    .sclk_out_pin_config = &SPI_SCLKOUT_Config,
    .slave_select_pin = {&SPI_SS_0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    .slave_select_pin_config = {&SPI_SS_0_Config, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr},
    .tx_cbhandler = nullptr,
    .rx_cbhandler = nullptr,
    .parity_cbhandler = nullptr,
    .tx_fifo_size = QIR_USIC_CH_FIFO_SIZE_8WORDS,
    .rx_fifo_size = QIR_USIC_CH_FIFO_SIZE_8WORDS,
    .shift_clk_passive_level = QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED,
    .transmit_mode = SPI_MASTER_TRANSFER_MODE_DIRECT,
    .receive_mode = SPI_MASTER_TRANSFER_MODE_DIRECT,
    .spi_master_config_mode = QIR_SPI_CH_MODE_STANDARD,
    .slave_select_lines = 1u,
    .leading_trailing_delay = SPI_LEADING_TRAILING_DELAY,
    .tx_sr = SPI_MASTER_SR_ID_0,
    .rx_sr = SPI_MASTER_SR_ID_0,
    .parity_sr = SPI_MASTER_SR_ID_0,
};

// Starts idle, with no buffers and zero counts. The input choice in dx0_input must match the
// source SPI_lInit selects for DIN0.
SPI_MASTER_RUNTIME_t SPI_runtime = {
    .word_length = SPI_WORD_LENGTH,
    .tx_data_count = 0u,
    .tx_data_index = 0u,
    .rx_data_count = 0u,
    .rx_data_index = 0u,
    .rx_data = nullptr,
    .tx_data = nullptr,
    .spi_master_mode = QIR_SPI_CH_MODE_STANDARD,
    .dx0_input = SPI_MASTER_INPUT_C,
    .dx0_input_half_duplex = SPI_MASTER_INPUT_C,
    .rx_busy = false,
    .tx_busy = false,
    .tx_data_dummy = false,
    .rx_data_dummy = true,
};

// The channel is also fixed inside SPI_lInit, so changing it here alone would bring up one channel
// and use another.
SPI_MASTER_t SPI = {
    .channel = USIC0_CH1,
    .config = &SPI_Config,
    .runtime = &SPI_runtime,
};

// Brings USIC0 channel 1 up as the SPI master.
static SPI_MASTER_STATUS_t SPI_lInit(void) {
    QIR_SPI_CH_Init(USIC0_CH1, &SPI_Channel_Config);
    QIR_SPI_CH_DisableFEM(USIC0_CH1);
    QIR_SPI_CH_SetBitOrderMsbFirst(USIC0_CH1);
    QIR_SPI_CH_SetWordLength(USIC0_CH1, SPI_WORD_LENGTH);
    QIR_SPI_CH_SetFrameLength(USIC0_CH1, SPI_FRAME_LENGTH);
    QIR_SPI_CH_ConfigureShiftClockOutput(USIC0_CH1,
                                         QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED,
                                         QIR_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_SCLK);
    QIR_SPI_CH_SetSlaveSelectDelay(USIC0_CH1, SPI_LEADING_TRAILING_DELAY);
    QIR_SPI_CH_SetInterwordDelaySCLK(USIC0_CH1, SPI_INTERWORD_DELAY);
    QIR_SPI_CH_EnableInterwordDelay(USIC0_CH1);
    QIR_GPIO_Init(PORT0, SPI_MISO_PIN, &SPI_MISO_Config.port_config);
    QIR_SPI_CH_SetInputSource(USIC0_CH1, QIR_SPI_CH_INPUT_DIN0, SPI_MASTER_INPUT_C);
    QIR_SPI_CH_Start(USIC0_CH1);
    // The outputs go to the channel only once it runs in SPI mode.
    QIR_GPIO_Init(PORT0, SPI_MOSI_PIN, &SPI_MOSI_Config.port_config);
    QIR_GPIO_Init(PORT0, SPI_SCLKOUT_PIN, &SPI_SCLKOUT_Config.port_config);
    QIR_GPIO_Init(PORT0, SPI_SS_0_PIN, &SPI_SS_0_Config.port_config);
    QIR_SPI_CH_EnableSlaveSelect(USIC0_CH1, QIR_SPI_CH_SLAVE_SELECT_0);
    QIR_USIC_CH_SetInterruptNodePointer(USIC0_CH1, QIR_USIC_CH_INTERRUPT_NODE_POINTER_PROTOCOL,
                                        SPI_SERVICE_REQUEST);
    QIR_USIC_CH_TXFIFO_Configure(USIC0_CH1, SPI_TX_FIFO_START, QIR_USIC_CH_FIFO_SIZE_8WORDS,
                                 SPI_TX_FIFO_LIMIT);
    QIR_USIC_CH_RXFIFO_Configure(USIC0_CH1, SPI_RX_FIFO_START, QIR_USIC_CH_FIFO_SIZE_8WORDS,
                                 SPI_RX_FIFO_LIMIT);
    return SPI_MASTER_STATUS_SUCCESS;
}
