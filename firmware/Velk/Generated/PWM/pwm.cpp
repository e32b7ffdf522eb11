#include "pwm.h"

static constexpr uint32_t PWM_DUTY_CYCLE_FULL = 10000;  // always active
// Limits the count itself, not count - 1: at duty cycle 0 the compare value equals the count, and
// 65536 would be cut to 0 in 16 bits, turning the output fully on.
static constexpr uint32_t PWM_PERIOD_COUNT_MAX = 0xFFFF;
static constexpr uint8_t PWM_PRESCALER_MAX = 15;

// The output is active from the compare match to the end of the period, so
// the compare value is the inactive share of the period count.
static uint32_t compare_for_duty(const uint32_t period_count, const uint32_t duty_cycle) {
    return (period_count * (PWM_DUTY_CYCLE_FULL - duty_cycle)) / PWM_DUTY_CYCLE_FULL;
}

PWM_STATUS_t PWM_Init(PWM_t *const handle) {
    if (handle->timer_type != PWM_TIMER_SLICE_CCU4) {
        return PWM_STATUS_FAILURE;
    }
    return PWM_lCCU4_Init(handle);
}

void PWM_Start(PWM_t *const handle) {
    if (handle->timer_type == PWM_TIMER_SLICE_CCU4) {
        PWM_lCCU4_Start(handle);
    }
}

PWM_STATUS_t PWM_SetDutyCycle(PWM_t *const handle, const uint32_t duty_cycle) {
    if (handle->timer_type != PWM_TIMER_SLICE_CCU4) {
        return PWM_STATUS_FAILURE;
    }
    return PWM_lCCU4_SetDutyCycle(handle, duty_cycle);
}

PWM_STATUS_t PWM_SetFreq(PWM_t *const handle, const uint32_t pwm_freq_hz) {
    if (handle->timer_type != PWM_TIMER_SLICE_CCU4) {
        return PWM_STATUS_FAILURE;
    }
    return PWM_lCCU4_SetFreq(handle, pwm_freq_hz);
}

PWM_STATUS_t PWM_lCCU4_Init(PWM_t *const handle) {
    if (handle->state != PWM_STATUS_UNINITIALIZED) {
        return PWM_STATUS_FAILURE;
    }
    const GLOBAL_CCU4_STATUS_t module_status = GLOBAL_CCU4_Init(handle->global_ccu4_handle);
    if (module_status != GLOBAL_CCU4_STATUS_SUCCESS) {
        handle->state = PWM_STATUS_UNINITIALIZED;
        return static_cast<PWM_STATUS_t>(module_status);
    }

    QIR_CCU4_SLICE_CompareInit(handle->ccu4_slice_ptr, handle->ccu4_slice_config_ptr);
    QIR_CCU4_SLICE_SetTimerPeriodMatch(handle->ccu4_slice_ptr,
                                       static_cast<uint16_t>(handle->period_value));
    QIR_CCU4_SLICE_SetTimerCompareMatch(handle->ccu4_slice_ptr,
                                        static_cast<uint16_t>(handle->compare_value));
    QIR_CCU4_EnableShadowTransfer(handle->ccu4_kernel_ptr, handle->shadow_mask);
    PWM_lCCU4_ConfigInterrupts(handle);
    QIR_GPIO_Init(handle->gpio_out_port, handle->gpio_out_pin, handle->gpio_out_config);
    handle->state = PWM_STATUS_SUCCESS;

    if (handle->start_control) {
        PWM_Start(handle);
    }
    return PWM_STATUS_SUCCESS;
}

void PWM_lCCU4_ConfigInterrupts(PWM_t *const handle) {
    if (handle->period_match_enable) {
        QIR_CCU4_SLICE_EnableEvent(handle->ccu4_slice_ptr, QIR_CCU4_SLICE_IRQ_ID_PERIOD_MATCH);
        QIR_CCU4_SLICE_SetInterruptNode(handle->ccu4_slice_ptr, QIR_CCU4_SLICE_IRQ_ID_PERIOD_MATCH,
                                        handle->ccu4_slice_period_match_node);
    }
    if (handle->compare_match_enable) {
        QIR_CCU4_SLICE_EnableEvent(handle->ccu4_slice_ptr, QIR_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_UP);
        QIR_CCU4_SLICE_SetInterruptNode(handle->ccu4_slice_ptr,
                                        QIR_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_UP,
                                        handle->ccu4_slice_compare_match_node);
    }
}

void PWM_lCCU4_Start(PWM_t *const handle) {
    if (handle->state == PWM_STATUS_SUCCESS || handle->state == PWM_STATUS_STOPPED) {
        QIR_CCU4_EnableClock(handle->ccu4_kernel_ptr, handle->slice_number);
        QIR_CCU4_SLICE_StartTimer(handle->ccu4_slice_ptr);
        handle->state = PWM_STATUS_RUNNING;
    }
}

// The new compare value reaches the running slice at its next shadow transfer.
PWM_STATUS_t PWM_lCCU4_SetDutyCycle(PWM_t *const handle, const uint32_t duty_cycle) {
    if (handle->state == PWM_STATUS_UNINITIALIZED || duty_cycle > PWM_DUTY_CYCLE_FULL) {
        return PWM_STATUS_FAILURE;
    }
    const uint32_t compare = compare_for_duty(handle->period_value + 1u, duty_cycle);
    handle->compare_value = compare;
    handle->duty_cycle = duty_cycle;
    QIR_CCU4_SLICE_SetTimerCompareMatch(handle->ccu4_slice_ptr, static_cast<uint16_t>(compare));
    QIR_CCU4_EnableShadowTransfer(handle->ccu4_kernel_ptr, handle->shadow_mask);
    return PWM_STATUS_SUCCESS;
}

// Takes the smallest prescaler whose period count fits the 16-bit period
// register, which gives the finest period resolution.
PWM_STATUS_t PWM_lCCU4_SetFreq(PWM_t *const handle, const uint32_t pwm_freq_hz) {
    if (handle->state == PWM_STATUS_UNINITIALIZED || pwm_freq_hz == 0u) {
        return PWM_STATUS_FAILURE;
    }
    const uint32_t module_counts = handle->global_ccu4_handle->module_frequency / pwm_freq_hz;
    uint8_t prescaler = 0;
    uint32_t count = module_counts;
    while (count > PWM_PERIOD_COUNT_MAX) {
        if (prescaler == PWM_PRESCALER_MAX) {
            return PWM_STATUS_FAILURE;
        }
        prescaler++;
        count = module_counts >> prescaler;
    }
    if (count == 0u) {  // above the module frequency
        return PWM_STATUS_FAILURE;
    }

    const uint32_t compare = compare_for_duty(count, handle->duty_cycle);
    QIR_CCU4_SLICE_SetPrescaler(handle->ccu4_slice_ptr, prescaler);
    QIR_CCU4_SLICE_SetTimerPeriodMatch(handle->ccu4_slice_ptr, static_cast<uint16_t>(count - 1u));
    QIR_CCU4_SLICE_SetTimerCompareMatch(handle->ccu4_slice_ptr, static_cast<uint16_t>(compare));
    QIR_CCU4_EnableShadowTransfer(handle->ccu4_kernel_ptr, handle->shadow_mask);
    handle->compare_value = compare;
    handle->period_value = count - 1u;
    return PWM_STATUS_SUCCESS;
}
