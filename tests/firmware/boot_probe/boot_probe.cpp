// A program that only starts: main idles, SysTick_Handler counts ticks.
// The data and bss words give the host regions to check after the copy and
// the clear; the helpers below are called from the host (CMakeLists.txt
// lists them as HOST_SYMBOLS so the link keeps them).
#include <cstdint>

extern "C" {

// Initialised and zero-initialised words of known content.
volatile uint32_t probe_data[3] = {0x11111111u, 0x22222222u, 0x33333333u};
volatile uint32_t probe_bss[5];

volatile uint32_t probe_ticks;

void SysTick_Handler(void) { probe_ticks = probe_ticks + 1u; }

// Reads a word anywhere: an unmapped address makes the core fault.
uint32_t probe_read(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

// Starts the core's system tick with its interrupt (processor clock source).
void probe_start_tick(uint32_t reload) {
    volatile uint32_t* const syst_csr = reinterpret_cast<volatile uint32_t*>(0xE000E010u);
    volatile uint32_t* const syst_rvr = reinterpret_cast<volatile uint32_t*>(0xE000E014u);
    volatile uint32_t* const syst_cvr = reinterpret_cast<volatile uint32_t*>(0xE000E018u);
    *syst_rvr = reload;
    *syst_cvr = 0u;
    *syst_csr = 0x7u;  // enable, tick interrupt, processor clock
}

}  // extern "C"

int main(void) {
    for (;;) {}
}
