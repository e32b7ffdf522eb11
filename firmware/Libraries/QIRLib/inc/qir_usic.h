// Universal serial interface channels (USIC0 channel 0 and 1): the channel
// register block, the FIFO and buffer status accessors, and channel set-up.
#ifndef QIR_USIC_H
#define QIR_USIC_H

#include <cstddef>
#include <cstdint>

extern "C" {

// One channel's registers, 512 bytes.
struct QIR_USIC_CH {
    const volatile uint32_t RESERVED0;
    const volatile uint32_t CCFG;
    const volatile uint32_t RESERVED1;  // USIC0's module block sits here in channel 0
    volatile uint32_t KSCFG;
    volatile uint32_t FDR;
    volatile uint32_t BRG;
    volatile uint32_t INPR;
    volatile uint32_t DXCR[6];  // input stages DX0 to DX5
    volatile uint32_t SCTR;
    volatile uint32_t TCSR;
    // The five names are one register whose bits change meaning with the operating mode. The
    // mode-specific names only document which meaning is intended, and a write through one is seen
    // through all of them.
    union {
        volatile uint32_t PCR;
        volatile uint32_t PCR_ASCMode;
        volatile uint32_t PCR_SSCMode;
        volatile uint32_t PCR_IICMode;
        volatile uint32_t PCR_IISMode;
    };
    volatile uint32_t CCR;
    volatile uint32_t CMTR;
    // Read these flags according to the mode the channel runs in: bit 0 is transmission idle for a
    // UART but MSLS for SPI.
    union {
        volatile uint32_t PSR;
        volatile uint32_t PSR_ASCMode;
        volatile uint32_t PSR_SSCMode;
        volatile uint32_t PSR_IICMode;
        volatile uint32_t PSR_IISMode;
    };
    // Writing a one here clears the PSR flag at the same bit position; zeros leave their flags
    // alone.
    volatile uint32_t PSCR;
    const volatile uint32_t RBUFSR;
    // Reading RBUF tells the hardware that the word has been taken, while RBUFD shows the same
    // data without that effect and so suits a debugger.
    const volatile uint32_t RBUF;
    const volatile uint32_t RBUFD;
    const volatile uint32_t RBUF0;
    const volatile uint32_t RBUF1;
    const volatile uint32_t RBUF01SR;
    volatile uint32_t FMR;
    // Five reserved words carry the layout from 0x6C to TBUF at 0x80.
    const volatile uint32_t RESERVED2[5];
    // All 32 entries lead to the same transmit buffer. The index chosen for the write passes
    // control information along with the word, which is how the SPI data-line modes are selected.
    volatile uint32_t TBUF[32];
    volatile uint32_t BYP;
    volatile uint32_t BYPCR;
    volatile uint32_t TBCTR;
    volatile uint32_t RBCTR;
    const volatile uint32_t TRBPTR;
    volatile uint32_t TRBSR;
    volatile uint32_t TRBSCR;
    // Reading OUTR removes the word from the receive FIFO; OUTDR gives a view that leaves it
    // there.
    const volatile uint32_t OUTR;
    const volatile uint32_t OUTDR;
    const volatile uint32_t RESERVED3[23];
    // These are the transmit FIFO's input entries. As with TBUF, the index carries control
    // information and isn't a position in the FIFO.
    volatile uint32_t IN[32];
};
typedef QIR_USIC_CH QIR_USIC_CH_t;

// The asserts tie the layout to the hardware addresses. The size matters too, because channel 1
// starts exactly one struct, 0x200 bytes, after channel 0.
static_assert(offsetof(QIR_USIC_CH_t, CCFG) == 0x004);
static_assert(offsetof(QIR_USIC_CH_t, KSCFG) == 0x00C);
static_assert(offsetof(QIR_USIC_CH_t, FDR) == 0x010);
static_assert(offsetof(QIR_USIC_CH_t, BRG) == 0x014);
static_assert(offsetof(QIR_USIC_CH_t, INPR) == 0x018);
static_assert(offsetof(QIR_USIC_CH_t, DXCR) == 0x01C);
static_assert(offsetof(QIR_USIC_CH_t, SCTR) == 0x034);
static_assert(offsetof(QIR_USIC_CH_t, TCSR) == 0x038);
static_assert(offsetof(QIR_USIC_CH_t, PCR) == 0x03C);
static_assert(offsetof(QIR_USIC_CH_t, PCR_IISMode) == 0x03C);
static_assert(offsetof(QIR_USIC_CH_t, CCR) == 0x040);
static_assert(offsetof(QIR_USIC_CH_t, CMTR) == 0x044);
static_assert(offsetof(QIR_USIC_CH_t, PSR) == 0x048);
static_assert(offsetof(QIR_USIC_CH_t, PSR_IISMode) == 0x048);
static_assert(offsetof(QIR_USIC_CH_t, PSCR) == 0x04C);
static_assert(offsetof(QIR_USIC_CH_t, RBUFSR) == 0x050);
static_assert(offsetof(QIR_USIC_CH_t, RBUF) == 0x054);
static_assert(offsetof(QIR_USIC_CH_t, RBUF01SR) == 0x064);
static_assert(offsetof(QIR_USIC_CH_t, FMR) == 0x068);
static_assert(offsetof(QIR_USIC_CH_t, TBUF) == 0x080);
static_assert(offsetof(QIR_USIC_CH_t, BYP) == 0x100);
static_assert(offsetof(QIR_USIC_CH_t, TBCTR) == 0x108);
static_assert(offsetof(QIR_USIC_CH_t, RBCTR) == 0x10C);
static_assert(offsetof(QIR_USIC_CH_t, TRBPTR) == 0x110);
static_assert(offsetof(QIR_USIC_CH_t, TRBSR) == 0x114);
static_assert(offsetof(QIR_USIC_CH_t, TRBSCR) == 0x118);
static_assert(offsetof(QIR_USIC_CH_t, OUTR) == 0x11C);
static_assert(offsetof(QIR_USIC_CH_t, OUTDR) == 0x120);
static_assert(offsetof(QIR_USIC_CH_t, IN) == 0x180);
static_assert(sizeof(QIR_USIC_CH_t) == 0x200);

// The USIC module block; its address identifies the module.
struct USIC_GLOBAL_TypeDef {
    const volatile uint32_t ID;
};
typedef USIC_GLOBAL_TypeDef QIR_USIC_t;
static_assert(sizeof(QIR_USIC_t) == 4);

// The module block overlaps channel 0 at offset 8, the reserved word RESERVED1, so the two
// pointers address the same region on purpose.
#define USIC0 (reinterpret_cast<QIR_USIC_t *>(0x48000008u))
#define USIC0_CH0 (reinterpret_cast<QIR_USIC_CH_t *>(0x48000000u))
#define USIC0_CH1 (reinterpret_cast<QIR_USIC_CH_t *>(0x48000200u))

// TCSR bit 7: the transmit buffer is busy.
enum QIR_USIC_CH_TBUF_STATUS_t : uint8_t {
    // BUSY is the raw value of bit 7, which lets QIR_USIC_CH_GetTransmitBufferStatus cast the
    // masked register without shifting it.
    QIR_USIC_CH_TBUF_STATUS_IDLE = 0,
    QIR_USIC_CH_TBUF_STATUS_BUSY = 128,
};

// Transmit FIFO events in TRBSR / clear requests in TRBSCR.
enum QIR_USIC_CH_TXFIFO_EVENT : uint16_t {
    // Transmit events use bits 8 and 9 and receive events bits 0 to 2 of the same registers, so
    // the two sets of masks never overlap.
    QIR_USIC_CH_TXFIFO_EVENT_STANDARD = 0x100u,
    QIR_USIC_CH_TXFIFO_EVENT_ERROR = 0x200u,
};

// Receive FIFO events in TRBSR / clear requests in TRBSCR.
enum QIR_USIC_CH_RXFIFO_EVENT : uint8_t {
    QIR_USIC_CH_RXFIFO_EVENT_STANDARD = 1,
    QIR_USIC_CH_RXFIFO_EVENT_ERROR = 2,
    QIR_USIC_CH_RXFIFO_EVENT_ALTERNATE = 4,
};

// FIFO size code: 2 to the power of the code words, 0 = no FIFO.
enum QIR_USIC_CH_FIFO_SIZE_t : uint8_t {
    // The code is an exponent: code 4 stands for 16 words and appears in the size field, bits 24
    // to 26, as 0x04000000. Code 0 is the exception and means no FIFO, not one word.
    QIR_USIC_CH_FIFO_DISABLED = 0,
    QIR_USIC_CH_FIFO_SIZE_2WORDS = 1,
    QIR_USIC_CH_FIFO_SIZE_4WORDS = 2,
    QIR_USIC_CH_FIFO_SIZE_8WORDS = 3,
    QIR_USIC_CH_FIFO_SIZE_16WORDS = 4,
    QIR_USIC_CH_FIFO_SIZE_32WORDS = 5,
    QIR_USIC_CH_FIFO_SIZE_64WORDS = 6,
};

enum QIR_USIC_CH_STATUS_t : uint8_t {
    QIR_USIC_CH_STATUS_OK = 0,
    QIR_USIC_CH_STATUS_ERROR = 1,
    QIR_USIC_CH_STATUS_BUSY = 2,
};

// CCR bits 0-3.
enum QIR_USIC_CH_OPERATING_MODE_t : uint8_t {
    QIR_USIC_CH_OPERATING_MODE_IDLE = 0,
    QIR_USIC_CH_OPERATING_MODE_SPI = 1,
    QIR_USIC_CH_OPERATING_MODE_UART = 2,
    QIR_USIC_CH_OPERATING_MODE_I2S = 3,
    QIR_USIC_CH_OPERATING_MODE_I2C = 4,
};

// CCR bits 8-9.
enum QIR_USIC_CH_PARITY_MODE_t : uint16_t {
    // The values are already in place for CCR and need no shift. Even and odd share bit 9, and bit
    // 8 tells them apart.
    QIR_USIC_CH_PARITY_MODE_NONE = 0,
    QIR_USIC_CH_PARITY_MODE_EVEN = 0x200u,
    QIR_USIC_CH_PARITY_MODE_ODD = 0x300u,
};

// Input stage, the DXCR entry.
enum QIR_USIC_CH_INPUT_t : uint8_t {
    // The value is used directly as the index into DXCR, so it must stay within 0 to 5.
    QIR_USIC_CH_INPUT_DX0 = 0,
    QIR_USIC_CH_INPUT_DX1 = 1,
    QIR_USIC_CH_INPUT_DX2 = 2,
    QIR_USIC_CH_INPUT_DX3 = 3,
    QIR_USIC_CH_INPUT_DX4 = 4,
    QIR_USIC_CH_INPUT_DX5 = 5,
};

// Bit position of an event group's 3-bit service request field in INPR.
enum QIR_USIC_CH_INTERRUPT_NODE_POINTER_t : uint8_t {
    // Fields start four bits apart although each is three bits wide. Service request 2 for the
    // receive events thus has the image 2 << 8 = 0x200.
    QIR_USIC_CH_INTERRUPT_NODE_POINTER_TRANSMIT_SHIFT = 0,
    QIR_USIC_CH_INTERRUPT_NODE_POINTER_TRANSMIT_BUFFER = 4,
    QIR_USIC_CH_INTERRUPT_NODE_POINTER_RECEIVE = 8,
    QIR_USIC_CH_INTERRUPT_NODE_POINTER_ALTERNATE_RECEIVE = 12,
    QIR_USIC_CH_INTERRUPT_NODE_POINTER_PROTOCOL = 16,
};

// BRG bits 30-31: shift clock passive level and delay.
enum QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t : uint32_t {
    QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED = 0,
    QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_1_DELAY_DISABLED = 0x40000000u,
    QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_ENABLED = 0x80000000u,
    QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_1_DELAY_ENABLED = 0xC0000000u,
};

// BRG bit 28: where the shift clock goes out.
enum QIR_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t : uint32_t {
    QIR_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_SCLK = 0,
    QIR_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_DX1 = 0x10000000u,
};

// FDR bits 14-15.
enum QIR_USIC_CH_BRG_CLOCK_DIVIDER_MODE : uint16_t {
    QIR_USIC_CH_BRG_CLOCK_DIVIDER_MODE_DISABLED = 0,
    QIR_USIC_CH_BRG_CLOCK_DIVIDER_MODE_NORMAL = 0x4000u,
    QIR_USIC_CH_BRG_CLOCK_DIVIDER_MODE_FRACTIONAL = 0x8000u,
};

static_assert(sizeof(QIR_USIC_CH_TBUF_STATUS_t) == 1);
static_assert(sizeof(QIR_USIC_CH_TXFIFO_EVENT) == 2);
static_assert(sizeof(QIR_USIC_CH_RXFIFO_EVENT) == 1);
static_assert(sizeof(QIR_USIC_CH_FIFO_SIZE_t) == 1);
static_assert(sizeof(QIR_USIC_CH_STATUS_t) == 1);
static_assert(sizeof(QIR_USIC_CH_OPERATING_MODE_t) == 1);
static_assert(sizeof(QIR_USIC_CH_PARITY_MODE_t) == 2);
static_assert(sizeof(QIR_USIC_CH_INPUT_t) == 1);
static_assert(sizeof(QIR_USIC_CH_INTERRUPT_NODE_POINTER_t) == 1);
static_assert(sizeof(QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t) == 4);
static_assert(sizeof(QIR_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t) == 4);
static_assert(sizeof(QIR_USIC_CH_BRG_CLOCK_DIVIDER_MODE) == 2);

// Size code field of TBCTR and RBCTR; nonzero means the FIFO is in use.
#define QIR_USIC_CH_FIFO_SIZE_FIELD 0x07000000u

// Unit operations.
void QIR_USIC_Enable(QIR_USIC_t *const usic);
void QIR_USIC_CH_Enable(QIR_USIC_CH_t *const channel);
// Unlike the other set-up calls declared here, this one returns a status, so the caller can tell
// whether the rate was accepted.
QIR_USIC_CH_STATUS_t QIR_USIC_CH_SetBaudrate(QIR_USIC_CH_t *const channel, uint32_t rate,
                                             uint32_t oversampling);
// The FIFO set-up decides how data flows afterwards: once the size field in TBCTR or RBCTR is
// nonzero, the helpers below treat that direction as buffered by a FIFO.
void QIR_USIC_CH_TXFIFO_Configure(QIR_USIC_CH_t *const channel, const uint32_t data_pointer,
                                  const QIR_USIC_CH_FIFO_SIZE_t size, const uint32_t limit);
void QIR_USIC_CH_RXFIFO_Configure(QIR_USIC_CH_t *const channel, const uint32_t data_pointer,
                                  const QIR_USIC_CH_FIFO_SIZE_t size, const uint32_t limit);
void QIR_USIC_CH_SetInterruptNodePointer(QIR_USIC_CH_t *const channel,
                                         const QIR_USIC_CH_INTERRUPT_NODE_POINTER_t interrupt_node,
                                         const uint32_t service_request);

// Header operations.

// Workers of the UART and SPI data paths. Whether a FIFO is in use is read
// from its size field at every call.
static inline bool QIR_USIC_CH_lHasTransmitFIFO(QIR_USIC_CH_t *const channel) {
    return (channel->TBCTR & QIR_USIC_CH_FIFO_SIZE_FIELD) != 0u;
}

// The oldest received word: from the receive FIFO's output when one is in
// use, else from the receive buffer. Nothing checks that a word is there.
static inline uint16_t QIR_USIC_CH_lGetReceivedWord(QIR_USIC_CH_t *const channel) {
    if ((channel->RBCTR & QIR_USIC_CH_FIFO_SIZE_FIELD) == 0u) {
        return static_cast<uint16_t>(channel->RBUF);
    }
    return static_cast<uint16_t>(channel->OUTR);
}

static inline QIR_USIC_CH_TBUF_STATUS_t QIR_USIC_CH_GetTransmitBufferStatus(
    QIR_USIC_CH_t *const channel) {
    return static_cast<QIR_USIC_CH_TBUF_STATUS_t>(channel->TCSR & 0x80u);
}

// Either receive buffer holds a word (RBUFSR bits 13 and 14).
static inline uint32_t QIR_USIC_CH_GetReceiveBufferStatus(QIR_USIC_CH_t *const channel) {
    return channel->RBUFSR & 0x6000u;
}

static inline uint32_t QIR_USIC_CH_TXFIFO_GetEvent(QIR_USIC_CH_t *const channel) {
    return channel->TRBSR & (QIR_USIC_CH_TXFIFO_EVENT_STANDARD | QIR_USIC_CH_TXFIFO_EVENT_ERROR);
}

static inline void QIR_USIC_CH_TXFIFO_ClearEvent(QIR_USIC_CH_t *const channel,
                                                 const uint32_t event) {
    channel->TRBSCR = channel->TRBSCR | event;
}

static inline void QIR_USIC_CH_RXFIFO_Flush(QIR_USIC_CH_t *const channel) {
    channel->TRBSCR = channel->TRBSCR | 0x4000u;
}

static inline bool QIR_USIC_CH_RXFIFO_IsEmpty(QIR_USIC_CH_t *const channel) {
    return (channel->TRBSR & 0x8u) != 0u;
}

static inline void QIR_USIC_CH_RXFIFO_ClearEvent(QIR_USIC_CH_t *const channel,
                                                 const uint32_t event) {
    channel->TRBSCR = channel->TRBSCR | event;
}

// Selects which signal (0 to 7) feeds an input stage.
static inline void QIR_USIC_CH_SetInputSource(QIR_USIC_CH_t *const channel,
                                              const QIR_USIC_CH_INPUT_t input,
                                              const uint8_t source) {
    channel->DXCR[input] = (channel->DXCR[input] & ~0x7u) | source;
}

static inline void QIR_USIC_CH_SetWordLength(QIR_USIC_CH_t *const channel,
                                             const uint8_t word_length) {
    channel->SCTR = (channel->SCTR & 0xF0FFFFFFu) | (static_cast<uint32_t>(word_length - 1u) << 24);
}

static inline void QIR_USIC_CH_SetFrameLength(QIR_USIC_CH_t *const channel,
                                              const uint8_t frame_length) {
    channel->SCTR =
        (channel->SCTR & 0xFFC0FFFFu) | (static_cast<uint32_t>(frame_length - 1u) << 16);
}

static inline void QIR_USIC_CH_ConfigureShiftClockOutput(
    QIR_USIC_CH_t *const channel, const QIR_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t passive_level,
    const QIR_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t clock_output) {
    channel->BRG = (channel->BRG & 0x2FFFFFFFu) | passive_level | clock_output;
}

static inline void QIR_USIC_CH_SetMode(QIR_USIC_CH_t *const channel,
                                       const QIR_USIC_CH_OPERATING_MODE_t mode) {
    channel->CCR = (channel->CCR & ~0xFu) | mode;
}

}  // extern "C"

#endif  // QIR_USIC_H
