// The board's PWM instance PWM: CCU40 slice 2 (CC42) on P2.10, edge
// aligned, 1 kHz with duty cycle 0 after start.
#pragma once
#include "pwm.h"

extern "C" {

extern PWM_t PWM;
extern const QIR_CCU4_SLICE_COMPARE_CONFIG_t PWM_compare_config;
extern const QIR_GPIO_CONFIG_t PWM_gpio_out_config;

}  // extern "C"
