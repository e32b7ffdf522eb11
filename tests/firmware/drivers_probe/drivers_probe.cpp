// The drivers under a main that idles. The host calls VELK_Init and the
// driver operations by name; the header operations, which leave no symbol
// of their own, are reached through the probe_ wrappers.
#include "VELK.h"

extern "C" {

void probe_DIGITAL_IO_SetOutputHigh(const DIGITAL_IO_t *handle) { DIGITAL_IO_SetOutputHigh(handle); }
void probe_DIGITAL_IO_SetOutputLow(const DIGITAL_IO_t *handle) { DIGITAL_IO_SetOutputLow(handle); }

uint32_t probe_UART_IsRXFIFOEmpty(const UART_t *handle) { return UART_IsRXFIFOEmpty(handle); }
uint32_t probe_UART_GetReceivedWord(const UART_t *handle) { return UART_GetReceivedWord(handle); }
void probe_UART_TransmitWord(const UART_t *handle, uint8_t data) { UART_TransmitWord(handle, data); }
uint32_t probe_UART_GetTXFIFOStatus(const UART_t *handle) { return UART_GetTXFIFOStatus(handle); }
void probe_UART_ClearTXFIFOStatus(const UART_t *handle, uint32_t flag) { UART_ClearTXFIFOStatus(handle, flag); }

// The SPI channel's word length, for transfers of words longer than a byte.
void probe_SPI_SetWordLength(uint8_t word_length) { QIR_SPI_CH_SetWordLength(SPI.channel, word_length); }

// The SPI channel under a configuration whose receive mode is not the
// direct one; otherwise that of SPI. It is never brought up by itself.
static const SPI_MASTER_CONFIG_t probe_SPI_interrupt_receive_config = {
    .channel_config = &SPI_Channel_Config,
    .fptr_spi_master_config = nullptr,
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
    .slave_select_pin_config = {&SPI_SS_0_Config, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr},
    .tx_cbhandler = nullptr,
    .rx_cbhandler = nullptr,
    .parity_cbhandler = nullptr,
    .tx_fifo_size = QIR_USIC_CH_FIFO_SIZE_8WORDS,
    .rx_fifo_size = QIR_USIC_CH_FIFO_SIZE_8WORDS,
    .shift_clk_passive_level = QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED,
    .transmit_mode = SPI_MASTER_TRANSFER_MODE_DIRECT,
    .receive_mode = SPI_MASTER_TRANSFER_MODE_INTERRUPT,
    .spi_master_config_mode = QIR_SPI_CH_MODE_STANDARD,
    .slave_select_lines = 1u,
    .leading_trailing_delay = 2u,
    .tx_sr = SPI_MASTER_SR_ID_0,
    .rx_sr = SPI_MASTER_SR_ID_0,
    .parity_sr = SPI_MASTER_SR_ID_0,
};
SPI_MASTER_RUNTIME_t probe_SPI_interrupt_receive_runtime = {
    .word_length = 8u,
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
SPI_MASTER_t probe_SPI_interrupt_receive = {
    .channel = USIC0_CH1,
    .config = &probe_SPI_interrupt_receive_config,
    .runtime = &probe_SPI_interrupt_receive_runtime,
};

// The board's PWM slice and pin described as the timer kind the driver does not provide.
PWM_t probe_PWM_ccu8 = {
    .global_ccu4_handle = &GLOBAL_CCU4_0,
    .ccu4_kernel_ptr = CCU40,
    .ccu4_slice_ptr = CCU40_CC42,
    .ccu4_slice_config_ptr = &PWM_compare_config,
    .gpio_out_port = PORT2,
    .gpio_out_config = &PWM_gpio_out_config,
    .compare_value = 64000u,
    .period_value = 63999u,
    .duty_cycle = 0u,
    .shadow_mask = QIR_CCU4_SHADOW_TRANSFER_SLICE_2 | QIR_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_2,
    .timer_type = PWM_TIMER_SLICE_CCU8,
    .state = PWM_STATUS_UNINITIALIZED,
    .ccu4_slice_period_match_node = QIR_CCU4_SLICE_SR_ID_0,
    .ccu4_slice_compare_match_node = QIR_CCU4_SLICE_SR_ID_0,
    .gpio_out_pin = 10u,
    .kernel_number = 0u,
    .slice_number = 2u,
    .start_control = true,
    .period_match_enable = false,
    .compare_match_enable = false,
};

}  // extern "C"

int main(void)
{
    for (;;) {
    }
}
