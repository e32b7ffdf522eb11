// USIC channel set-up shared by the UART and SPI forms: module and channel
// enable, the fractional baud-rate search, FIFO placement and interrupt
// node pointers.
#include "qir_usic.h"

#include "qir_scu.h"

namespace {

constexpr uint32_t kKscfgEnableRequest = 0x3u;
constexpr uint32_t kKscfgEnabled = 0x1u;  // reads 1 once the channel runs
constexpr uint32_t kCcrModeMask = 0xFu;

constexpr uint32_t kMinimumRate = 100u;
// The search works in hundreds of hertz so that clock x 1023 stays within 32 bits.
constexpr uint32_t kRateUnit = 100u;
constexpr uint32_t kMaxDividerStep = 1023u;
constexpr uint32_t kFractionBits = 10u;
constexpr uint32_t kFractionMask = 0x3FFu;
constexpr uint32_t kMaxIntegerPart = 1023u;
// BRG: keeps all but bit 4, bits 8-14 and bits 16-25.
constexpr uint32_t kBrgDividerKeep = 0xFC0080EFu;
constexpr uint32_t kBrgOversamplingPos = 10u;
constexpr uint32_t kBrgIntegerPos = 16u;

constexpr uint32_t kFifoDataPointerPos = 0u;
constexpr uint32_t kFifoLimitPos = 8u;
constexpr uint32_t kFifoSizePos = 24u;
// Pointer, limit and size fields cleared; bit 28 also cleared on the receive side.
constexpr uint32_t kTbctrConfigureKeep = 0xF8FFC0C0u;
constexpr uint32_t kRbctrConfigureKeep = 0xEFFFC0C0u;
constexpr uint32_t kRbctrBit28 = 0x10000000u;

constexpr uint32_t kInprFieldMask = 0x7u;

bool isUsic0Channel(const QIR_USIC_CH_t *const channel) {
    return channel == USIC0_CH0 || channel == USIC0_CH1;
}

// Switches the FIFO off first, then sets its place, limit and size.
void configureFifo(volatile uint32_t &control, uint32_t keep, uint32_t extra, uint32_t data_pointer,
                   QIR_USIC_CH_FIFO_SIZE_t size, uint32_t limit) {
    control = control & ~QIR_USIC_CH_FIFO_SIZE_FIELD;
    control = (control & keep) | (data_pointer << kFifoDataPointerPos) | (limit << kFifoLimitPos) |
              (static_cast<uint32_t>(size) << kFifoSizePos) | extra;
}

}  // namespace

extern "C" {

void QIR_USIC_Enable(QIR_USIC_t *const usic) {
    if (usic == USIC0) {
        QIR_SCU_CLOCK_UngatePeripheralClock(QIR_SCU_PERIPHERAL_CLOCK_USIC0);
    }
}

void QIR_USIC_CH_Enable(QIR_USIC_CH_t *const channel) {
    if (isUsic0Channel(channel)) {
        QIR_USIC_Enable(USIC0);
    }
    channel->KSCFG = kKscfgEnableRequest;
    while ((channel->KSCFG & kKscfgEnabled) == 0u) {}
    channel->CCR = channel->CCR & ~kCcrModeMask;
}

// Looks for the fractional divider step that makes the integer divider come
// out exact, or leaves the smallest remainder; ties keep the larger step.
// A best result with an integer part of 0 cannot be programmed (the BRG
// field holds the integer part minus 1) and is refused like a bad request.
QIR_USIC_CH_STATUS_t QIR_USIC_CH_SetBaudrate(QIR_USIC_CH_t *const channel, uint32_t rate,
                                             uint32_t oversampling) {
    if (rate < kMinimumRate || oversampling == 0u) {
        return QIR_USIC_CH_STATUS_ERROR;
    }

    const uint32_t peripheral_clock = QIR_SCU_CLOCK_GetPeripheralClockFrequency() / kRateUnit;
    rate = rate / kRateUnit;

    uint32_t clock_divider_min = 1u;
    uint32_t pdiv_int_min = 1u;
    uint32_t pdiv_frac_min = kFractionMask;

    for (uint32_t clock_divider = kMaxDividerStep; clock_divider > 0u; --clock_divider) {
        const uint32_t pdiv = (peripheral_clock * clock_divider) / (rate * oversampling);
        const uint32_t pdiv_int = pdiv >> kFractionBits;
        const uint32_t pdiv_frac = pdiv & kFractionMask;
        if (pdiv_int <= kMaxIntegerPart && pdiv_frac < pdiv_frac_min) {
            pdiv_frac_min = pdiv_frac;
            pdiv_int_min = pdiv_int;
            clock_divider_min = clock_divider;
        }
    }

    if (pdiv_int_min == 0u) {
        return QIR_USIC_CH_STATUS_ERROR;
    }

    channel->FDR = clock_divider_min | QIR_USIC_CH_BRG_CLOCK_DIVIDER_MODE_FRACTIONAL;
    channel->BRG = (channel->BRG & kBrgDividerKeep) | ((oversampling - 1u) << kBrgOversamplingPos) |
                   ((pdiv_int_min - 1u) << kBrgIntegerPos);
    return QIR_USIC_CH_STATUS_OK;
}

void QIR_USIC_CH_TXFIFO_Configure(QIR_USIC_CH_t *const channel, const uint32_t data_pointer,
                                  const QIR_USIC_CH_FIFO_SIZE_t size, const uint32_t limit) {
    configureFifo(channel->TBCTR, kTbctrConfigureKeep, 0u, data_pointer, size, limit);
}

// As the transmit side, and sets RBCTR bit 28.
void QIR_USIC_CH_RXFIFO_Configure(QIR_USIC_CH_t *const channel, const uint32_t data_pointer,
                                  const QIR_USIC_CH_FIFO_SIZE_t size, const uint32_t limit) {
    configureFifo(channel->RBCTR, kRbctrConfigureKeep, kRbctrBit28, data_pointer, size, limit);
}

void QIR_USIC_CH_SetInterruptNodePointer(QIR_USIC_CH_t *const channel,
                                         const QIR_USIC_CH_INTERRUPT_NODE_POINTER_t interrupt_node,
                                         const uint32_t service_request) {
    channel->INPR =
        (channel->INPR & ~(kInprFieldMask << interrupt_node)) | (service_request << interrupt_node);
}

}  // extern "C"
