// The drivers under a main that idles. The host calls VELK_Init and the
// driver operations by name; the header operations, which leave no symbol
// of their own, are reached through the probe_ wrappers. Handles with a
// setting the board does not use are copies of the board's records that the
// host makes in scratch memory.
#include "VELK.h"

extern "C" {

void probe_DIGITAL_IO_SetOutputHigh(const DIGITAL_IO_t* handle) { DIGITAL_IO_SetOutputHigh(handle); }
void probe_DIGITAL_IO_SetOutputLow(const DIGITAL_IO_t* handle) { DIGITAL_IO_SetOutputLow(handle); }

uint32_t probe_UART_IsRXFIFOEmpty(const UART_t* handle) { return UART_IsRXFIFOEmpty(handle); }
uint32_t probe_UART_GetReceivedWord(const UART_t* handle) { return UART_GetReceivedWord(handle); }
void probe_UART_TransmitWord(const UART_t* handle, uint8_t data) { UART_TransmitWord(handle, data); }
uint32_t probe_UART_GetTXFIFOStatus(const UART_t* handle) { return UART_GetTXFIFOStatus(handle); }
void probe_UART_ClearTXFIFOStatus(const UART_t* handle, uint32_t flag) { UART_ClearTXFIFOStatus(handle, flag); }

// The SPI channel's word length, for transfers of words longer than a byte.
void probe_SPI_SetWordLength(uint8_t word_length) { QIR_SPI_CH_SetWordLength(SPI.channel, word_length); }

}  // extern "C"

int main(void) {
    for (;;) {}
}
