#include "spi_master.h"

// The transfer engine and its helpers are local to this unit.
extern "C" {
static SPI_MASTER_STATUS_t SPI_MASTER_lReceivePolling(const SPI_MASTER_t *const handle,
                                                      const uint32_t count);
static void SPI_MASTER_lStdRBUFFlush(QIR_USIC_CH_t *const channel);
}

static constexpr uint32_t SPI_MASTER_ONE_BYTE_WORD_BITS = 8;

SPI_MASTER_STATUS_t SPI_MASTER_Init(SPI_MASTER_t *const handle) {
    return handle->config->fptr_spi_master_config();
}

SPI_MASTER_STATUS_t SPI_MASTER_Transfer(const SPI_MASTER_t *const handle, uint8_t *tx_dataptr,
                                        uint8_t *rx_dataptr, const uint32_t count) {
    SPI_MASTER_RUNTIME_t *const runtime = handle->runtime;

    if (runtime->spi_master_mode != QIR_SPI_CH_MODE_STANDARD) {
        return SPI_MASTER_STATUS_FAILURE;
    }
    if (tx_dataptr == nullptr || rx_dataptr == nullptr || count == 0u) {
        return SPI_MASTER_STATUS_BUFFER_INVALID;
    }
    if (runtime->rx_busy || runtime->tx_busy) {
        return SPI_MASTER_STATUS_BUSY;
    }

    runtime->rx_busy = true;
    runtime->rx_data = rx_dataptr;
    runtime->tx_data = tx_dataptr;
    runtime->tx_data_count = count;
    runtime->tx_data_dummy = false;
    runtime->rx_data_dummy = false;

    // Only the direct receive mode moves data. The flag is released on
    // every path: left set, it would refuse every later transfer.
    SPI_MASTER_STATUS_t status = SPI_MASTER_STATUS_BUSY;
    if (handle->config->receive_mode == SPI_MASTER_TRANSFER_MODE_DIRECT) {
        status = SPI_MASTER_lReceivePolling(handle, count);
    }
    runtime->rx_busy = false;
    return status;
}

// Sends the word at rx_data_index: the caller's bytes, first byte lowest,
// or a dummy word.
static void send_word(const SPI_MASTER_t *const handle, const uint32_t bytes_per_word) {
    SPI_MASTER_RUNTIME_t *const runtime = handle->runtime;
    if (runtime->tx_data_dummy) {
        QIR_SPI_CH_Receive(handle->channel, runtime->spi_master_mode);
        return;
    }
    const uint8_t *const bytes = runtime->tx_data + runtime->rx_data_index;
    uint16_t word = 0;
    for (uint32_t byte = 0; byte < bytes_per_word; byte++) {
        word = static_cast<uint16_t>(word | (bytes[byte] << (8u * byte)));
    }
    QIR_SPI_CH_Transmit(handle->channel, word, runtime->spi_master_mode);
}

// Stores the received word one word behind rx_data_index, low byte first.
static void store_received_word(const SPI_MASTER_t *const handle, const uint32_t bytes_per_word) {
    SPI_MASTER_RUNTIME_t *const runtime = handle->runtime;
    const uint16_t word = QIR_SPI_CH_GetReceivedData(handle->channel);
    uint8_t *const bytes = runtime->rx_data + runtime->rx_data_index - bytes_per_word;
    for (uint32_t byte = 0; byte < bytes_per_word; byte++) {
        bytes[byte] = static_cast<uint8_t>(word >> (8u * byte));
    }
}

// Keeps one word in flight: word k + 1 is sent before word k is collected.
// The master clocks every word it sends, so every wait ends.
static SPI_MASTER_STATUS_t SPI_MASTER_lReceivePolling(const SPI_MASTER_t *const handle,
                                                      const uint32_t count) {
    SPI_MASTER_RUNTIME_t *const runtime = handle->runtime;
    QIR_USIC_CH_t *const channel = handle->channel;
    const uint32_t bytes_per_word =
        (runtime->word_length <= SPI_MASTER_ONE_BYTE_WORD_BITS) ? 1u : 2u;

    runtime->rx_data_index = 0;
    runtime->rx_data_count = count << (bytes_per_word - 1u);

    if (handle->config->rx_fifo_size != QIR_USIC_CH_FIFO_DISABLED) {
        QIR_USIC_CH_RXFIFO_Flush(channel);
        SPI_MASTER_lStdRBUFFlush(channel);
        send_word(handle, bytes_per_word);
        runtime->rx_data_index += bytes_per_word;
        while (runtime->rx_data_index < runtime->rx_data_count) {
            send_word(handle, bytes_per_word);
            while (QIR_USIC_CH_RXFIFO_IsEmpty(channel)) {}
            store_received_word(handle, bytes_per_word);
            runtime->rx_data_index += bytes_per_word;
        }
        while (QIR_USIC_CH_RXFIFO_IsEmpty(channel)) {}
        store_received_word(handle, bytes_per_word);
        QIR_USIC_CH_RXFIFO_ClearEvent(
            channel, QIR_USIC_CH_RXFIFO_EVENT_STANDARD | QIR_USIC_CH_RXFIFO_EVENT_ALTERNATE);
    } else {
        const uint32_t receive_indications = QIR_SPI_CH_STATUS_FLAG_RECEIVE_INDICATION |
                                             QIR_SPI_CH_STATUS_FLAG_ALTERNATIVE_RECEIVE_INDICATION;
        SPI_MASTER_lStdRBUFFlush(channel);
        send_word(handle, bytes_per_word);
        runtime->rx_data_index += bytes_per_word;
        while (runtime->rx_data_index < runtime->rx_data_count) {
            while ((QIR_SPI_CH_GetStatusFlag(channel) &
                    QIR_SPI_CH_STATUS_FLAG_RECEIVER_START_INDICATION) == 0u) {}
            send_word(handle, bytes_per_word);
            while (QIR_USIC_CH_GetReceiveBufferStatus(channel) == 0u) {}
            store_received_word(handle, bytes_per_word);
            runtime->rx_data_index += bytes_per_word;
            QIR_SPI_CH_ClearStatusFlag(channel, receive_indications);
        }
        while (QIR_USIC_CH_GetReceiveBufferStatus(channel) == 0u) {}
        store_received_word(handle, bytes_per_word);
        QIR_SPI_CH_ClearStatusFlag(channel, receive_indications);
    }

    runtime->rx_data_count = 0;
    runtime->rx_data_index = 0;
    return SPI_MASTER_STATUS_SUCCESS;
}

// Empties the channel's two standard receive buffers (with a receive FIFO,
// the reads take the FIFO's output instead).
static void SPI_MASTER_lStdRBUFFlush(QIR_USIC_CH_t *const channel) {
    (void)QIR_SPI_CH_GetReceivedData(channel);
    (void)QIR_SPI_CH_GetReceivedData(channel);
}
