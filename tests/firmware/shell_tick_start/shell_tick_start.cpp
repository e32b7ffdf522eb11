// Builds the shell unit as it is and exposes its private SysTick_Config.
// main does nothing: the host calls the wrapper directly.
#include "shell.cpp"

extern "C" uint32_t shell_test_SysTick_Config(uint32_t ticks) { return SysTick_Config(ticks); }

int main(void) {
    for (;;) {}
}
