// A USIC channel as a UART: line set-up and the word data path.
#include "qir_uart.h"

namespace {

constexpr uint8_t kDefaultOversampling = 16u;
constexpr uint32_t kPcrUartBit0 = 0x1u;  // always set for the UART
constexpr uint32_t kPcrStopBitsPos = 1u;
constexpr uint32_t kPcrSamplePointPos = 8u;
constexpr uint32_t kSctrUartFrame = 0x102u;  // SCTR bits 1 and 8
constexpr uint32_t kSctrWordLengthPos = 24u;
constexpr uint32_t kSctrFrameLengthPos = 16u;
constexpr uint32_t kTcsrUart = 0x500u;  // TCSR bits 8 and 10
constexpr uint32_t kClearAllProtocolFlags = 0xFFFFFFFFu;

}  // namespace

extern "C" {

void QIR_UART_CH_Init(QIR_USIC_CH_t *const channel, const QIR_UART_CH_CONFIG_t *const config) {
    uint32_t oversampling = kDefaultOversampling;
    QIR_USIC_CH_Enable(channel);
    if (config->oversampling != 0u) {
        oversampling = config->oversampling;
    }

    (void)QIR_USIC_CH_SetBaudrate(channel, config->baudrate, oversampling);

    // Sample point in the middle of the bit: half the oversampling plus one.
    channel->PCR = (static_cast<uint32_t>(config->stop_bits - 1u) << kPcrStopBitsPos) |
                   (((oversampling / 2u) + 1u) << kPcrSamplePointPos) | kPcrUartBit0;

    channel->SCTR =
        (static_cast<uint32_t>(config->data_bits - 1u) << kSctrWordLengthPos) | kSctrUartFrame;
    const uint32_t frame_length =
        (config->frame_length != 0u) ? config->frame_length : config->data_bits;
    channel->SCTR = channel->SCTR | ((frame_length - 1u) << kSctrFrameLengthPos);

    channel->TCSR = kTcsrUart;
    channel->PSCR = kClearAllProtocolFlags;
    // The operating mode stays idle until QIR_UART_CH_Start.
    channel->CCR = config->parity_mode;
}

void QIR_UART_CH_Transmit(QIR_USIC_CH_t *const channel, const uint16_t data) {
    if (QIR_USIC_CH_lHasTransmitFIFO(channel)) {
        channel->IN[0] = data;
        return;
    }
    while (QIR_USIC_CH_GetTransmitBufferStatus(channel) == QIR_USIC_CH_TBUF_STATUS_BUSY) {}
    QIR_UART_CH_ClearStatusFlag(channel, QIR_UART_CH_STATUS_FLAG_TRANSMIT_BUFFER_INDICATION);
    channel->TBUF[0] = data;
}

uint16_t QIR_UART_CH_GetReceivedData(QIR_USIC_CH_t *const channel) {
    return QIR_USIC_CH_lGetReceivedWord(channel);
}

}  // extern "C"
