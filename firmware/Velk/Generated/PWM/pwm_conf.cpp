#include "pwm_conf.h"

// Edge aligned, repeating, normal prescaler starting at 0, no dither,
// passive level low, no concatenation: every field 0.
const QIR_CCU4_SLICE_COMPARE_CONFIG_t PWM_compare_config = {
    .tc = 0u,
    .prescaler_initval = 0u,
    .float_limit = 0u,
    .dither_limit = 0u,
    .passive_level = QIR_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_LOW,
    .timer_concatenation = 0u,
};

const QIR_GPIO_CONFIG_t PWM_gpio_out_config = {
    .mode = QIR_GPIO_MODE_OUTPUT_PUSH_PULL_ALT2,
    .input_hysteresis = QIR_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = QIR_GPIO_OUTPUT_LEVEL_LOW,
};

// At load: 1 kHz (64 MHz / (63999 + 1), prescaler 0) at duty cycle 0, with
// a compare value one above the period match, which the timer never reaches.
PWM_t PWM = {
    .global_ccu4_handle = &GLOBAL_CCU4_0,
    .ccu4_kernel_ptr = CCU40,
    .ccu4_slice_ptr = CCU40_CC42,
    .ccu4_slice_config_ptr = &PWM_compare_config,
    .gpio_out_port = PORT2,
    .gpio_out_config = &PWM_gpio_out_config,
    .compare_value = 64000u,
    .period_value = 63999u,
    .duty_cycle = 0u,
    .shadow_mask = QIR_CCU4_SHADOW_TRANSFER_SLICE_2 | QIR_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_2,
    .timer_type = PWM_TIMER_SLICE_CCU4,
    .state = PWM_STATUS_UNINITIALIZED,
    .ccu4_slice_period_match_node = QIR_CCU4_SLICE_SR_ID_0,
    .ccu4_slice_compare_match_node = QIR_CCU4_SLICE_SR_ID_0,
    .gpio_out_pin = 10u,
    .kernel_number = 0u,
    .slice_number = 2u,
    .start_control = true,
    .period_match_enable = false,
    .compare_match_enable = false,
};
