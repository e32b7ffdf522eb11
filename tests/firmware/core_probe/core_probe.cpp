// core_probe: the host drives this program through Board::call.
#include <cstdint>

extern "C" {

// Shared with the handlers in core_probe_slots.S (offsets fixed there).
struct ProbeState {
    uint32_t fault_pc;        // 0: stacked return address of the last HardFault
    uint32_t fault_count;     // 4
    uint32_t fault_mode;      // 8: 0 resume at the stacked LR, else Default_handler
    uint32_t tick_count;      // 12
    uint32_t tick_depth;      // 16
    uint32_t tick_max_depth;  // 20
    uint32_t tick_spin;       // 24: loop iterations in each SysTick
    uint32_t svc_count;       // 28
};
static_assert(sizeof(ProbeState) == 32);

// In .data, so the board loads it from the image and calls made before
// probe_reset has run already see it cleared.
__attribute__((section(".data"))) ProbeState probe_state = {};
// A word the host fills for probes that read through a pointer.
__attribute__((section(".data"), used)) uint32_t probe_word = 0;

extern uint32_t probe_bss_start[];
extern uint32_t probe_bss_end[];
extern uint32_t probe_stack_top[];

void probe_reset(void) __attribute__((noreturn));
void Default_handler(void) __attribute__((noreturn));
uint32_t probe_read32(uint32_t address);
void probe_write32(uint32_t address, uint32_t value);
uint32_t probe_sum4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void probe_idle(void) __attribute__((noreturn, noinline));

// Header: initial stack pointer and reset entry, as the device reads them.
__attribute__((section(".probe_header"), used))
const void* const probe_header[2] = {probe_stack_top, reinterpret_cast<const void*>(&probe_reset)};

void probe_reset(void) {
    for (volatile uint32_t* p = probe_bss_start; p < probe_bss_end; ++p) *p = 0;
    probe_idle();
}

void probe_idle(void) {
    for (;;) {}
}

void Default_handler(void) {
    for (;;) {}
}

uint32_t probe_read32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

void probe_write32(uint32_t address, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(address) = value; }

// Weights tell the argument registers apart.
uint32_t probe_sum4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a + 2 * b + 3 * c + 4 * d; }

}  // extern "C"
