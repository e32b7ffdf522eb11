// Port pin set-up.
#include "qir_gpio.h"

namespace {

constexpr uint32_t kIocrModeMask = 0xF8u;        // bits 3-7 of the pin's byte
constexpr uint32_t kPhcrLargeHysteresis = 0x4u;  // bit 2 of the pin's nibble
constexpr uint32_t kHwselFieldMask = 0x3u;

}  // namespace

extern "C" {

// The pin is switched to input (mode 0) first, and its output latch is set to
// the configured level before the new mode is switched on, so an output pin
// never drives the latch's previous value.
void QIR_GPIO_Init(QIR_GPIO_PORT_t *const port, const uint8_t pin,
                   const QIR_GPIO_CONFIG_t *const config) {
    const uint32_t iocr_word = pin / 4u;
    const uint32_t iocr_shift = 8u * (pin % 4u);
    const uint32_t phcr_word = pin / 8u;
    const uint32_t phcr_shift = 4u * (pin % 8u);

    port->IOCR[iocr_word] = port->IOCR[iocr_word] & ~(kIocrModeMask << iocr_shift);
    port->HWSEL = port->HWSEL & ~(kHwselFieldMask << (2u * pin));
    port->PHCR[phcr_word] = port->PHCR[phcr_word] & ~(kPhcrLargeHysteresis << phcr_shift);
    port->PHCR[phcr_word] =
        port->PHCR[phcr_word] | (static_cast<uint32_t>(config->input_hysteresis) << phcr_shift);
    // Only PORT2's pins have a digital input that PDISC can switch off.
    if (port == PORT2) {
        port->PDISC = port->PDISC & ~(0x1u << pin);
    }
    port->OMR = static_cast<uint32_t>(config->output_level) << pin;
    port->IOCR[iocr_word] =
        port->IOCR[iocr_word] | (static_cast<uint32_t>(config->mode) << iocr_shift);
}

}  // extern "C"
