#include "digital_io_conf.h"

// Each output is a push-pull general-purpose output that starts low.
static constexpr QIR_GPIO_CONFIG_t PUSH_PULL_OUTPUT_LOW = {
    .mode = QIR_GPIO_MODE_OUTPUT_PUSH_PULL,
    .input_hysteresis = QIR_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = QIR_GPIO_OUTPUT_LEVEL_LOW,
};

// Separate copies let one output's set-up change without affecting the others.
const QIR_GPIO_CONFIG_t DIS_config = PUSH_PULL_OUTPUT_LOW;
const QIR_GPIO_CONFIG_t DIR_config = PUSH_PULL_OUTPUT_LOW;
const QIR_GPIO_CONFIG_t LED1_config = PUSH_PULL_OUTPUT_LOW;
const QIR_GPIO_CONFIG_t LED2_config = PUSH_PULL_OUTPUT_LOW;

const DIGITAL_IO_t DIS = {
    .gpio_config = &DIS_config, .gpio_port = PORT2, .gpio_pin = 11u};                       // P2.11
const DIGITAL_IO_t DIR = {.gpio_config = &DIR_config, .gpio_port = PORT2, .gpio_pin = 0u};  // P2.0
const DIGITAL_IO_t LED1 = {
    .gpio_config = &LED1_config, .gpio_port = PORT1, .gpio_pin = 0u};  // P1.0
const DIGITAL_IO_t LED2 = {
    .gpio_config = &LED2_config, .gpio_port = PORT1, .gpio_pin = 1u};  // P1.1
