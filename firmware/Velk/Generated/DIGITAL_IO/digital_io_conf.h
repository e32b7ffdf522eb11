// The board's logic outputs, all push-pull and starting low: the bridge's
// DIS (P2.11) and DIR (P2.0) inputs, LED1 (P1.0, mirrors DIR) and LED2
// (P1.1, mirrors DIS).
#pragma once
#include "digital_io.h"

extern "C" {

extern const DIGITAL_IO_t DIS;
extern const DIGITAL_IO_t DIR;
extern const DIGITAL_IO_t LED1;
extern const DIGITAL_IO_t LED2;
extern const QIR_GPIO_CONFIG_t DIS_config;
extern const QIR_GPIO_CONFIG_t DIR_config;
extern const QIR_GPIO_CONFIG_t LED1_config;
extern const QIR_GPIO_CONFIG_t LED2_config;

}  // extern "C"
