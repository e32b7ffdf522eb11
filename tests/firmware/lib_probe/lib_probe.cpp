// The peripheral library under a main that idles. The host calls the
// library's operations by name; the header operations, which leave no symbol
// of their own, are reached through the probe_ wrappers below. probe_record
// is a scratch area where the host places the configuration records it hands
// to the operations.
#include <cstdint>

#include "qir_ccu4.h"
#include "qir_gpio.h"
#include "qir_scu.h"
#include "qir_spi.h"
#include "qir_uart.h"
#include "qir_usic.h"

extern "C" {

// Four 32-bit words, so a record placed here may take at most 16 bytes and is aligned for word
// fields. The words start as zero, nothing in this program writes them directly, and a second
// record put here replaces the first, so fill the area again before each call that needs different
// settings.
uint32_t probe_record[4];

// This wrapper and those below pass their arguments on unchanged and add no check, wait or second
// register access, so what the host observes is the library operation alone. C linkage keeps the
// symbol free of C++ mangling, which lets the host look it up by exactly this name.
uint32_t probe_QIR_USIC_CH_GetTransmitBufferStatus(QIR_USIC_CH_t* channel) {
    return QIR_USIC_CH_GetTransmitBufferStatus(channel);
}
uint32_t probe_QIR_USIC_CH_GetReceiveBufferStatus(QIR_USIC_CH_t* channel) {
    return QIR_USIC_CH_GetReceiveBufferStatus(channel);
}
uint32_t probe_QIR_USIC_CH_TXFIFO_GetEvent(QIR_USIC_CH_t* channel) { return QIR_USIC_CH_TXFIFO_GetEvent(channel); }
// The caller chooses the event value; the wrapper does not call GetEvent first, so reading and
// clearing stay separate steps for the host.
void probe_QIR_USIC_CH_TXFIFO_ClearEvent(QIR_USIC_CH_t* channel, uint32_t event) {
    QIR_USIC_CH_TXFIFO_ClearEvent(channel, event);
}
void probe_QIR_USIC_CH_RXFIFO_Flush(QIR_USIC_CH_t* channel) { QIR_USIC_CH_RXFIFO_Flush(channel); }
// Returned as a full word, not narrowed to bool, so the host sees the exact value the library
// gives.
uint32_t probe_QIR_USIC_CH_RXFIFO_IsEmpty(QIR_USIC_CH_t* channel) { return QIR_USIC_CH_RXFIFO_IsEmpty(channel); }
void probe_QIR_USIC_CH_RXFIFO_ClearEvent(QIR_USIC_CH_t* channel, uint32_t event) {
    QIR_USIC_CH_RXFIFO_ClearEvent(channel, event);
}
// The Arm calling convention leaves widening of narrow arguments to the caller, so the host must
// hand over source already within 0 to 255; a value such as 256 is not reliably cut down to 0
// here.
void probe_QIR_USIC_CH_SetInputSource(QIR_USIC_CH_t* channel, QIR_USIC_CH_INPUT_t input, uint8_t source) {
    QIR_USIC_CH_SetInputSource(channel, input, source);
}
void probe_QIR_USIC_CH_SetWordLength(QIR_USIC_CH_t* channel, uint8_t word_length) {
    QIR_USIC_CH_SetWordLength(channel, word_length);
}
void probe_QIR_USIC_CH_SetFrameLength(QIR_USIC_CH_t* channel, uint8_t frame_length) {
    QIR_USIC_CH_SetFrameLength(channel, frame_length);
}
void probe_QIR_USIC_CH_ConfigureShiftClockOutput(QIR_USIC_CH_t* channel,
                                                 QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t passive_level,
                                                 QIR_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t clock_output) {
    QIR_USIC_CH_ConfigureShiftClockOutput(channel, passive_level, clock_output);
}
void probe_QIR_USIC_CH_SetMode(QIR_USIC_CH_t* channel, QIR_USIC_CH_OPERATING_MODE_t mode) {
    QIR_USIC_CH_SetMode(channel, mode);
}

void probe_QIR_UART_CH_ClearStatusFlag(QIR_USIC_CH_t* channel, uint32_t flag) {
    QIR_UART_CH_ClearStatusFlag(channel, flag);
}
void probe_QIR_UART_CH_Start(QIR_USIC_CH_t* channel) { QIR_UART_CH_Start(channel); }

void probe_QIR_SPI_CH_Receive(QIR_USIC_CH_t* channel, QIR_SPI_CH_MODE_t mode) { QIR_SPI_CH_Receive(channel, mode); }
uint32_t probe_QIR_SPI_CH_GetStatusFlag(QIR_USIC_CH_t* channel) { return QIR_SPI_CH_GetStatusFlag(channel); }
void probe_QIR_SPI_CH_ClearStatusFlag(QIR_USIC_CH_t* channel, uint32_t flag) {
    QIR_SPI_CH_ClearStatusFlag(channel, flag);
}
void probe_QIR_SPI_CH_Start(QIR_USIC_CH_t* channel) { QIR_SPI_CH_Start(channel); }
void probe_QIR_SPI_CH_SetBitOrderMsbFirst(QIR_USIC_CH_t* channel) { QIR_SPI_CH_SetBitOrderMsbFirst(channel); }
// Goes through the SPI layer's own operation, not the USIC one wrapped above, so the host can
// exercise the two separately.
void probe_QIR_SPI_CH_SetWordLength(QIR_USIC_CH_t* channel, uint8_t word_length) {
    QIR_SPI_CH_SetWordLength(channel, word_length);
}
void probe_QIR_SPI_CH_SetFrameLength(QIR_USIC_CH_t* channel, uint8_t frame_length) {
    QIR_SPI_CH_SetFrameLength(channel, frame_length);
}
// The SPI layer has its own enum types for these settings, and C++ does not convert one enum to
// another implicitly, so the USIC wrapper could not stand in for this one.
void probe_QIR_SPI_CH_ConfigureShiftClockOutput(QIR_USIC_CH_t* channel,
                                                QIR_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t passive_level,
                                                QIR_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_t clock_output) {
    QIR_SPI_CH_ConfigureShiftClockOutput(channel, passive_level, clock_output);
}
void probe_QIR_SPI_CH_SetSlaveSelectDelay(QIR_USIC_CH_t* channel, uint32_t sclk_period) {
    QIR_SPI_CH_SetSlaveSelectDelay(channel, sclk_period);
}
void probe_QIR_SPI_CH_SetInterwordDelaySCLK(QIR_USIC_CH_t* channel, uint32_t sclk_period) {
    QIR_SPI_CH_SetInterwordDelaySCLK(channel, sclk_period);
}
// Takes no length: the delay value goes in through the separate SetInterwordDelaySCLK wrapper.
void probe_QIR_SPI_CH_EnableInterwordDelay(QIR_USIC_CH_t* channel) { QIR_SPI_CH_EnableInterwordDelay(channel); }
void probe_QIR_SPI_CH_DisableFEM(QIR_USIC_CH_t* channel) { QIR_SPI_CH_DisableFEM(channel); }
void probe_QIR_SPI_CH_SetInputSource(QIR_USIC_CH_t* channel, QIR_SPI_CH_INPUT_t input, uint8_t source) {
    QIR_SPI_CH_SetInputSource(channel, input, source);
}

// Port and pin are plain arguments, so this call needs nothing placed in probe_record.
void probe_QIR_GPIO_SetOutputHigh(QIR_GPIO_PORT_t* port, uint8_t pin) { QIR_GPIO_SetOutputHigh(port, pin); }
void probe_QIR_GPIO_SetOutputLow(QIR_GPIO_PORT_t* port, uint8_t pin) { QIR_GPIO_SetOutputLow(port, pin); }

void probe_QIR_CCU4_StartPrescaler(QIR_CCU4_MODULE_t* module) { QIR_CCU4_StartPrescaler(module); }
// Takes the module's address and a slice number, whereas the SLICE wrappers below take the address
// of the slice itself.
void probe_QIR_CCU4_EnableClock(QIR_CCU4_MODULE_t* module, uint8_t slice_number) {
    QIR_CCU4_EnableClock(module, slice_number);
}
void probe_QIR_CCU4_SLICE_StartTimer(QIR_CCU4_SLICE_t* slice) { QIR_CCU4_SLICE_StartTimer(slice); }
// period_val is 16 bits wide, so 65535 is the largest period the host can pass.
void probe_QIR_CCU4_SLICE_SetTimerPeriodMatch(QIR_CCU4_SLICE_t* slice, uint16_t period_val) {
    QIR_CCU4_SLICE_SetTimerPeriodMatch(slice, period_val);
}
void probe_QIR_CCU4_SLICE_SetTimerCompareMatch(QIR_CCU4_SLICE_t* slice, uint16_t compare_val) {
    QIR_CCU4_SLICE_SetTimerCompareMatch(slice, compare_val);
}
// The period and compare wrappers do not make this call themselves; a test that needs the shadow
// transfer requests it here, with the module's address.
void probe_QIR_CCU4_EnableShadowTransfer(QIR_CCU4_MODULE_t* module, uint32_t shadow_transfer_msk) {
    QIR_CCU4_EnableShadowTransfer(module, shadow_transfer_msk);
}
void probe_QIR_CCU4_SLICE_EnableEvent(QIR_CCU4_SLICE_t* slice, QIR_CCU4_SLICE_IRQ_ID_t event) {
    QIR_CCU4_SLICE_EnableEvent(slice, event);
}

}  // extern "C"

// Calls none of the wrappers and never returns, so they run only when the host calls them.
int main(void) {
    for (;;) {}
}
