// Every 7.3 ms the tick puts a line of eight characters ("tick07\r\n")
// into the console's transmit FIFO without waiting for them to go out, and
// the core idles in between: the console prints each line while nothing runs.
#include <cstdint>

#include "VELK.h"
#include "system_QIR1100.h"

extern "C" {

struct SysTickRegisters {
    volatile std::uint32_t ctrl;
    volatile std::uint32_t load;
    volatile std::uint32_t val;
};
static SysTickRegisters* const kSysTick = reinterpret_cast<SysTickRegisters*>(0xE000E010u);
static const std::uint32_t kEnableTickAndInterrupt = 0x7u;  // ENABLE, TICKINT, core clock

static std::uint32_t ticks;

void SysTick_Handler(void) {
    ticks = (ticks + 1u) % 100u;
    const char line[] = {'t', 'i', 'c', 'k', char('0' + ticks / 10u), char('0' + ticks % 10u), '\r', '\n'};
    for (const char c : line) UART_TransmitWord(&UART_0, static_cast<std::uint8_t>(c));
}

int main() {
    if (VELK_Init() != VELK_STATUS_FAILURE) {
        kSysTick->load = SystemCoreClock / 10000u * 73u - 1u;
        kSysTick->val = 0u;
        kSysTick->ctrl = kEnableTickAndInterrupt;
    }
    for (;;) {}
}

}  // extern "C"
