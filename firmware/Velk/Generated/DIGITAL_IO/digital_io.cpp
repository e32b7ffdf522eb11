#include "digital_io.h"

DIGITAL_IO_STATUS_t DIGITAL_IO_Init(const DIGITAL_IO_t *const handle) {
    QIR_GPIO_Init(handle->gpio_port, handle->gpio_pin, handle->gpio_config);
    return DIGITAL_IO_STATUS_OK;
}
