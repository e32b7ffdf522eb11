// PWM driver: runs one timer slice in compare mode on an output pin and
// keeps its period, compare value and duty cycle in the handle, recomputing
// them when the duty cycle or the frequency changes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "global_ccu4.h"
#include "qir_ccu4.h"
#include "qir_gpio.h"

extern "C" {

enum PWM_TIMER_SLICE_t : uint8_t {
    PWM_TIMER_SLICE_CCU4 = 0,
    PWM_TIMER_SLICE_CCU8 = 1,  // not provided by this driver
};

// The result of the PWM operations and the state kept in the handle.
enum PWM_STATUS_t : uint8_t {
    PWM_STATUS_SUCCESS = 0,
    PWM_STATUS_FAILURE = 1,
    PWM_STATUS_UNINITIALIZED = 2,
    PWM_STATUS_RUNNING = 3,
    PWM_STATUS_STOPPED = 4,
};

static_assert(sizeof(PWM_TIMER_SLICE_t) == 1);
static_assert(sizeof(PWM_STATUS_t) == 1);

// One PWM channel: its fixed set-up and its running values.
typedef struct PWM_HandleType {
    GLOBAL_CCU4_t *const global_ccu4_handle;
    QIR_CCU4_MODULE_t *const ccu4_kernel_ptr;  // clock enable and shadow transfer requests
    QIR_CCU4_SLICE_t *const ccu4_slice_ptr;
    const QIR_CCU4_SLICE_COMPARE_CONFIG_t *const ccu4_slice_config_ptr;
    QIR_GPIO_PORT_t *const gpio_out_port;
    const QIR_GPIO_CONFIG_t *const gpio_out_config;
    uint32_t compare_value;  // last written to the slice
    uint32_t period_value;   // last written: period count minus 1
    uint32_t duty_cycle;     // hundredths of a percent, 0 to 10000
    uint32_t shadow_mask;    // shadow transfer request bits of the slice
    const PWM_TIMER_SLICE_t timer_type;
    PWM_STATUS_t state;
    const QIR_CCU4_SLICE_SR_ID_t ccu4_slice_period_match_node;
    const QIR_CCU4_SLICE_SR_ID_t ccu4_slice_compare_match_node;
    const uint8_t gpio_out_pin;
    const uint8_t kernel_number;
    const uint8_t slice_number;
    const bool start_control;  // start the timer at the end of initialisation
    const bool period_match_enable;
    const bool compare_match_enable;
} PWM_t;
static_assert(offsetof(PWM_t, ccu4_kernel_ptr) == 4);
static_assert(offsetof(PWM_t, ccu4_slice_ptr) == 8);
static_assert(offsetof(PWM_t, ccu4_slice_config_ptr) == 12);
static_assert(offsetof(PWM_t, gpio_out_port) == 16);
static_assert(offsetof(PWM_t, gpio_out_config) == 20);
static_assert(offsetof(PWM_t, compare_value) == 24);
static_assert(offsetof(PWM_t, period_value) == 28);
static_assert(offsetof(PWM_t, duty_cycle) == 32);
static_assert(offsetof(PWM_t, shadow_mask) == 36);
static_assert(offsetof(PWM_t, timer_type) == 40);
static_assert(offsetof(PWM_t, state) == 41);
static_assert(offsetof(PWM_t, ccu4_slice_period_match_node) == 42);
static_assert(offsetof(PWM_t, ccu4_slice_compare_match_node) == 43);
static_assert(offsetof(PWM_t, gpio_out_pin) == 44);
static_assert(offsetof(PWM_t, kernel_number) == 45);
static_assert(offsetof(PWM_t, slice_number) == 46);
static_assert(offsetof(PWM_t, start_control) == 47);
static_assert(offsetof(PWM_t, period_match_enable) == 48);
static_assert(offsetof(PWM_t, compare_match_enable) == 49);
static_assert(sizeof(PWM_t) == 52);

// Sets the slice, pin and interrupts up and, with start_control, starts it.
// Succeeds only on an uninitialised handle.
PWM_STATUS_t PWM_Init(PWM_t *const handle);
void PWM_Start(PWM_t *const handle);
// duty_cycle in hundredths of a percent (0 to 10000): the share of each
// period during which the output is active.
PWM_STATUS_t PWM_SetDutyCycle(PWM_t *const handle, const uint32_t duty_cycle);
// pwm_freq_hz from 1 to the module frequency; the duty cycle is kept.
PWM_STATUS_t PWM_SetFreq(PWM_t *const handle, const uint32_t pwm_freq_hz);

// The CCU4 workers behind the operations above.
PWM_STATUS_t PWM_lCCU4_Init(PWM_t *const handle);
void PWM_lCCU4_ConfigInterrupts(PWM_t *const handle);
void PWM_lCCU4_Start(PWM_t *const handle);
PWM_STATUS_t PWM_lCCU4_SetDutyCycle(PWM_t *const handle, const uint32_t duty_cycle);
PWM_STATUS_t PWM_lCCU4_SetFreq(PWM_t *const handle, const uint32_t pwm_freq_hz);

}  // extern "C"

#include "pwm_conf.h"
