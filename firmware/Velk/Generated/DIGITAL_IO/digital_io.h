// Digital outputs: one handle per logic output, naming its port, pin and
// pin configuration. Driving a pin is a single write to the port's output
// modification register that touches only that pin.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qir_gpio.h"

extern "C" {

enum DIGITAL_IO_STATUS_t : uint8_t {
    DIGITAL_IO_STATUS_OK = 0,
    DIGITAL_IO_STATUS_FAILURE = 1,
};
static_assert(sizeof(DIGITAL_IO_STATUS_t) == 1);

struct DIGITAL_IO_t {
    const QIR_GPIO_CONFIG_t *const gpio_config;
    QIR_GPIO_PORT_t *const gpio_port;
    const uint8_t gpio_pin;
};
static_assert(offsetof(DIGITAL_IO_t, gpio_port) == 4);
static_assert(offsetof(DIGITAL_IO_t, gpio_pin) == 8);
static_assert(sizeof(DIGITAL_IO_t) == 12);

// Configures the pin; its output latch takes the configured level before
// the pin becomes an output. Always succeeds.
DIGITAL_IO_STATUS_t DIGITAL_IO_Init(const DIGITAL_IO_t *const handle);

static inline void DIGITAL_IO_SetOutputHigh(const DIGITAL_IO_t *const handle) {
    QIR_GPIO_SetOutputHigh(handle->gpio_port, handle->gpio_pin);
}

static inline void DIGITAL_IO_SetOutputLow(const DIGITAL_IO_t *const handle) {
    QIR_GPIO_SetOutputLow(handle->gpio_port, handle->gpio_pin);
}

}  // extern "C"

#include "digital_io_conf.h"
