// Port pins of PORT0 to PORT2: pin set-up and output latch control.
#ifndef QIR_GPIO_H
#define QIR_GPIO_H

#include <cstddef>
#include <cstdint>

extern "C" {

// One port's registers, 120 bytes.
struct QIR_GPIO_PORT {
    volatile uint32_t OUT;
    volatile uint32_t OMR;  // bit p sets pin p, bit p + 16 resets it
    const volatile uint32_t RESERVED0[2];
    volatile uint32_t IOCR[4];  // one byte per pin; mode in bits 3-7
    const volatile uint32_t RESERVED1;
    const volatile uint32_t IN;
    const volatile uint32_t RESERVED2[6];
    volatile uint32_t PHCR[2];  // one nibble per pin; bit 2 = large hysteresis
    const volatile uint32_t RESERVED3[6];
    volatile uint32_t PDISC;
    const volatile uint32_t RESERVED4[3];
    volatile uint32_t PPS;
    volatile uint32_t HWSEL;  // two bits per pin
};
typedef QIR_GPIO_PORT QIR_GPIO_PORT_t;

static_assert(offsetof(QIR_GPIO_PORT_t, OMR) == 0x04);
static_assert(offsetof(QIR_GPIO_PORT_t, IOCR) == 0x10);
static_assert(offsetof(QIR_GPIO_PORT_t, IN) == 0x24);
static_assert(offsetof(QIR_GPIO_PORT_t, PHCR) == 0x40);
static_assert(offsetof(QIR_GPIO_PORT_t, PDISC) == 0x60);
static_assert(offsetof(QIR_GPIO_PORT_t, PPS) == 0x70);
static_assert(offsetof(QIR_GPIO_PORT_t, HWSEL) == 0x74);
static_assert(sizeof(QIR_GPIO_PORT_t) == 0x78);

#define PORT0 (reinterpret_cast<QIR_GPIO_PORT_t *>(0x40040000u))
#define PORT1 (reinterpret_cast<QIR_GPIO_PORT_t *>(0x40040100u))
#define PORT2 (reinterpret_cast<QIR_GPIO_PORT_t *>(0x40040200u))

// The pin's IOCR byte image (bits 3-7). ALTn alone is the alternate function
// number n times 8; push-pull outputs add 0x80, open-drain outputs 0xC0.
enum QIR_GPIO_MODE_t : uint8_t {
    QIR_GPIO_MODE_INPUT_TRISTATE = 0x00u,
    QIR_GPIO_MODE_INPUT_PULL_DOWN = 0x08u,
    QIR_GPIO_MODE_INPUT_PULL_UP = 0x10u,
    QIR_GPIO_MODE_INPUT_SAMPLING = 0x18u,
    QIR_GPIO_MODE_INPUT_INVERTED_TRISTATE = 0x20u,
    QIR_GPIO_MODE_INPUT_INVERTED_PULL_DOWN = 0x28u,
    QIR_GPIO_MODE_INPUT_INVERTED_PULL_UP = 0x30u,
    QIR_GPIO_MODE_INPUT_INVERTED_SAMPLING = 0x38u,
    QIR_GPIO_MODE_OUTPUT_PUSH_PULL = 0x80u,
    QIR_GPIO_MODE_OUTPUT_OPEN_DRAIN = 0xC0u,
    QIR_GPIO_MODE_OUTPUT_ALT1 = 0x08u,
    QIR_GPIO_MODE_OUTPUT_ALT2 = 0x10u,
    QIR_GPIO_MODE_OUTPUT_ALT3 = 0x18u,
    QIR_GPIO_MODE_OUTPUT_ALT4 = 0x20u,
    QIR_GPIO_MODE_OUTPUT_ALT5 = 0x28u,
    QIR_GPIO_MODE_OUTPUT_ALT6 = 0x30u,
    QIR_GPIO_MODE_OUTPUT_ALT7 = 0x38u,
    QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT1 = 0x88u,
    QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT2 = 0x90u,
    QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT3 = 0x98u,
    QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT4 = 0xA0u,
    QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT5 = 0xA8u,
    QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT6 = 0xB0u,
    QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT7 = 0xB8u,
    QIR_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT1 = 0xC8u,
    QIR_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT2 = 0xD0u,
    QIR_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT3 = 0xD8u,
    QIR_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT4 = 0xE0u,
    QIR_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT5 = 0xE8u,
    QIR_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT6 = 0xF0u,
    QIR_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT7 = 0xF8u,
};

// The pin's PHCR nibble image.
enum QIR_GPIO_INPUT_HYSTERESIS_t : uint8_t {
    QIR_GPIO_INPUT_HYSTERESIS_STANDARD = 0,
    QIR_GPIO_INPUT_HYSTERESIS_LARGE = 4,
};

// The OMR image for pin 0; 0 writes no level.
enum QIR_GPIO_OUTPUT_LEVEL_t : uint32_t {
    QIR_GPIO_OUTPUT_LEVEL_HIGH = 0x1u,
    QIR_GPIO_OUTPUT_LEVEL_LOW = 0x10000u,
};

// A pin's HWSEL field.
enum QIR_GPIO_HWCTRL_t : uint8_t {
    QIR_GPIO_HWCTRL_DISABLED = 0,
    QIR_GPIO_HWCTRL_PERIPHERAL1 = 1,
    QIR_GPIO_HWCTRL_PERIPHERAL2 = 2,
};

static_assert(sizeof(QIR_GPIO_MODE_t) == 1);
static_assert(sizeof(QIR_GPIO_INPUT_HYSTERESIS_t) == 1);
static_assert(sizeof(QIR_GPIO_OUTPUT_LEVEL_t) == 4);
static_assert(sizeof(QIR_GPIO_HWCTRL_t) == 1);

struct QIR_GPIO_CONFIG_t {
    QIR_GPIO_MODE_t mode;
    QIR_GPIO_INPUT_HYSTERESIS_t input_hysteresis;
    QIR_GPIO_OUTPUT_LEVEL_t output_level;
};
static_assert(offsetof(QIR_GPIO_CONFIG_t, input_hysteresis) == 1);
static_assert(offsetof(QIR_GPIO_CONFIG_t, output_level) == 4);
static_assert(sizeof(QIR_GPIO_CONFIG_t) == 8);

// Sets a pin's mode, hysteresis and output level (the level before the mode).
void QIR_GPIO_Init(QIR_GPIO_PORT_t *const port, const uint8_t pin,
                   const QIR_GPIO_CONFIG_t *const config);

static inline void QIR_GPIO_SetOutputHigh(QIR_GPIO_PORT_t *const port, const uint8_t pin) {
    port->OMR = 0x1u << pin;
}

static inline void QIR_GPIO_SetOutputLow(QIR_GPIO_PORT_t *const port, const uint8_t pin) {
    port->OMR = 0x10000u << pin;
}

}  // extern "C"

#endif  // QIR_GPIO_H
