// A USIC channel as SPI: channel set-up, slave select and the word data path.
#include "qir_spi.h"

namespace {

constexpr uint32_t kSpiMasterOversampling = 2u;
// Word length field 7 (8 bits), frame length field 63 (64 bits), bits 1 and 8.
constexpr uint32_t kSctrSpiFrame = 0x073F0102u;
constexpr uint32_t kTcsrSpi = 0x510u;  // TCSR bits 4, 8 and 10
constexpr uint32_t kPcrMaster = 0x0Bu;
constexpr uint32_t kClearAllProtocolFlags = 0xFFFFFFFFu;
constexpr uint32_t kPcrSlaveSelectsOff = 0xFF00FFFFu;
constexpr uint32_t kCcrDataLineModeMask = 0xC0u;
constexpr uint32_t kCcrDataLineModePos = 6u;

}  // namespace

extern "C" {

void QIR_SPI_CH_Init(QIR_USIC_CH_t *const channel, const QIR_SPI_CH_CONFIG_t *const config) {
    const bool master = config->bus_mode == QIR_SPI_CH_BUS_MODE_MASTER;

    QIR_USIC_CH_Enable(channel);
    if (master) {
        (void)QIR_USIC_CH_SetBaudrate(channel, config->baudrate, kSpiMasterOversampling);
    }
    channel->SCTR = kSctrSpiFrame;
    channel->TCSR = kTcsrSpi;
    if (master) {
        channel->PCR = kPcrMaster | config->selo_inversion;
    }
    channel->PSCR = kClearAllProtocolFlags;
    // The operating mode stays idle until QIR_SPI_CH_Start.
    channel->CCR = config->parity_mode;
}

void QIR_SPI_CH_EnableSlaveSelect(QIR_USIC_CH_t *const channel,
                                  const QIR_SPI_CH_SLAVE_SELECT_t slave) {
    channel->PCR = channel->PCR & kPcrSlaveSelectsOff;
    channel->PCR = channel->PCR | slave;
}

// The mode value is the TBUF/IN entry; its low two bits set the data lines.
void QIR_SPI_CH_Transmit(QIR_USIC_CH_t *const channel, const uint16_t data,
                         const QIR_SPI_CH_MODE_t mode) {
    channel->CCR = (channel->CCR & ~kCcrDataLineModeMask) |
                   ((static_cast<uint32_t>(mode) << kCcrDataLineModePos) & 0xFFu);

    if (QIR_USIC_CH_lHasTransmitFIFO(channel)) {
        channel->IN[mode] = data;
        return;
    }
    while (QIR_USIC_CH_GetTransmitBufferStatus(channel) == QIR_USIC_CH_TBUF_STATUS_BUSY) {}
    QIR_SPI_CH_ClearStatusFlag(channel, QIR_SPI_CH_STATUS_FLAG_TRANSMIT_BUFFER_INDICATION);
    channel->TBUF[mode] = data;
}

uint16_t QIR_SPI_CH_GetReceivedData(QIR_USIC_CH_t *const channel) {
    return QIR_USIC_CH_lGetReceivedWord(channel);
}

}  // extern "C"
