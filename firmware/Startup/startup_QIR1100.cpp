// Start-up of the QIR1100: the flash header, the SRAM exception veneers, the
// default handler with the weak handler names, and the reset entry.
#include <cstdint>

#include "system_QIR1100.h"

typedef void (*Handler_t)(void);

extern "C" {

// Addresses placed by tavrel.ld. Only their addresses are used.
extern uint32_t __initial_sp[];
extern const uint32_t eROData[];
extern uint32_t VeneerStart[];
extern uint32_t VeneerEnd[];
extern const uint32_t DataLoadAddr[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern const uint32_t __ram_code_load[];
extern uint32_t __ram_code_start[];
extern uint32_t __ram_code_end[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];

// The C library's static-constructor runner.
void __libc_init_array(void);

void Reset_Handler(void) __attribute__((noreturn));
void Default_handler(void);

// Every handler a veneer reaches is the endless default loop unless the
// firmware defines it.
#define WEAK_DEFAULT __attribute__((weak, alias("Default_handler")))
void HardFault_Handler(void) WEAK_DEFAULT;
void SVC_Handler(void) WEAK_DEFAULT;
void PendSV_Handler(void) WEAK_DEFAULT;
void SysTick_Handler(void) WEAK_DEFAULT;
void SCU_0_IRQHandler(void) WEAK_DEFAULT;
void SCU_1_IRQHandler(void) WEAK_DEFAULT;
void SCU_2_IRQHandler(void) WEAK_DEFAULT;
void ERU0_0_IRQHandler(void) WEAK_DEFAULT;
void ERU0_1_IRQHandler(void) WEAK_DEFAULT;
void ERU0_2_IRQHandler(void) WEAK_DEFAULT;
void ERU0_3_IRQHandler(void) WEAK_DEFAULT;
void USIC0_0_IRQHandler(void) WEAK_DEFAULT;
void USIC0_1_IRQHandler(void) WEAK_DEFAULT;
void USIC0_2_IRQHandler(void) WEAK_DEFAULT;
void USIC0_3_IRQHandler(void) WEAK_DEFAULT;
void USIC0_4_IRQHandler(void) WEAK_DEFAULT;
void USIC0_5_IRQHandler(void) WEAK_DEFAULT;
void VADC0_C0_0_IRQHandler(void) WEAK_DEFAULT;
void VADC0_C0_1_IRQHandler(void) WEAK_DEFAULT;
void CCU40_0_IRQHandler(void) WEAK_DEFAULT;
void CCU40_1_IRQHandler(void) WEAK_DEFAULT;
void CCU40_2_IRQHandler(void) WEAK_DEFAULT;
void CCU40_3_IRQHandler(void) WEAK_DEFAULT;
#undef WEAK_DEFAULT

}  // extern "C"

// The program entry. C++ does not let a program call `main` by that name,
// so the reset entry reaches it through an alias of the same symbol.
int application_main(void) __asm__("main");

// ---------------------------------------------------------------------------
// Flash header at 0x10001000. The device takes the stack pointer and the
// reset entry from it; words 4 and 5 are device constants the image carries.

struct FlashHeader_t {
    uint32_t *initial_sp;
    Handler_t reset;  // Thumb address: the link sets bit 0
    uint32_t reserved;
    Handler_t hard_fault;
    uint32_t device_word4;
    uint32_t device_word5;
};
static_assert(sizeof(FlashHeader_t) == 24, "the flash header is six words");

extern "C" {
extern const FlashHeader_t __Vectors;
__attribute__((section(".vectors"), used)) constinit const FlashHeader_t __Vectors = {
    __initial_sp, Reset_Handler, 0u, HardFault_Handler, 0x00010400u, 0x80000000u,
};
}

// ---------------------------------------------------------------------------
// Exception veneers, copied to SRAM at reset. The device enters exception n
// at 0x20000000 + 4n; the table starts at the slot of exception 3 and holds
// one 4-byte slot per exception up to 47, then one handler address word per
// veneer. A veneer is `LDR R0, [PC, #offset]` (loads its address word) and
// `MOV PC, R0` (jumps there); slots without a veneer hold zero.

constexpr uint32_t kSramBase = 0x20000000u;
constexpr unsigned kFirstSlotException = 3u;
constexpr unsigned kLastSlotException = 47u;
constexpr unsigned kSlotCount = kLastSlotException - kFirstSlotException + 1u;

struct Veneer_t {
    unsigned exception;
    Handler_t handler;
};

// In slot order; the k-th veneer uses the k-th address word.
constexpr Veneer_t kVeneers[] = {
    {3u, HardFault_Handler},       // HardFault_Veneer
    {11u, SVC_Handler},            // SVC_Veneer
    {14u, PendSV_Handler},         // PendSV_Veneer
    {15u, SysTick_Handler},        // SysTick_Veneer
    {16u, SCU_0_IRQHandler},       // SCU_0_Veneer
    {17u, SCU_1_IRQHandler},       // SCU_1_Veneer
    {18u, SCU_2_IRQHandler},       // SCU_2_Veneer
    {19u, ERU0_0_IRQHandler},      // SCU_3_Veneer
    {20u, ERU0_1_IRQHandler},      // SCU_4_Veneer
    {21u, ERU0_2_IRQHandler},      // SCU_5_Veneer
    {22u, ERU0_3_IRQHandler},      // SCU_6_Veneer
    {25u, USIC0_0_IRQHandler},     // USIC0_0_Veneer
    {26u, USIC0_1_IRQHandler},     // USIC0_1_Veneer
    {27u, USIC0_2_IRQHandler},     // USIC0_2_Veneer
    {28u, USIC0_3_IRQHandler},     // USIC0_3_Veneer
    {29u, USIC0_4_IRQHandler},     // USIC0_4_Veneer
    {30u, USIC0_5_IRQHandler},     // USIC0_5_Veneer
    {31u, VADC0_C0_0_IRQHandler},  // VADC0_C0_0_Veneer
    {32u, VADC0_C0_1_IRQHandler},  // VADC0_C0_1_Veneer
    {37u, CCU40_0_IRQHandler},     // CCU40_0_Veneer
    {38u, CCU40_1_IRQHandler},     // CCU40_1_Veneer
    {39u, CCU40_2_IRQHandler},     // CCU40_2_Veneer
    {40u, CCU40_3_IRQHandler},     // CCU40_3_Veneer
};
constexpr unsigned kVeneerCount = sizeof(kVeneers) / sizeof(kVeneers[0]);

struct VeneerTable_t {
    uint32_t slot[kSlotCount];  // exceptions 3..47
    Handler_t handler_address[kVeneerCount];
};
static_assert(sizeof(VeneerTable_t) == 0x110, "the veneer section is 0x110 bytes");

constexpr uint32_t kFirstSlotAddress = kSramBase + 4u * kFirstSlotException;
constexpr uint32_t kAddressWordsStart =
    kFirstSlotAddress + sizeof(VeneerTable_t::slot);  // 0x200000C0
static_assert(kAddressWordsStart == 0x200000C0u);

constexpr uint16_t kLdrR0PcRelative = 0x4800u;  // LDR R0, [PC, #imm8 * 4]
constexpr uint16_t kMovPcR0 = 0x4687u;          // MOV PC, R0

// The LDR reads from its word-aligned PC (slot address + 4) plus imm8 * 4.
constexpr uint32_t veneer_slot(unsigned exception, unsigned veneer_index) {
    const uint32_t pc = kSramBase + 4u * exception + 4u;
    const uint32_t address_word = kAddressWordsStart + 4u * veneer_index;
    const uint32_t imm8 = (address_word - pc) / 4u;
    const uint32_t ldr = kLdrR0PcRelative | imm8;
    return ldr | (uint32_t{kMovPcR0} << 16);  // first instruction in the low halfword
}

constexpr VeneerTable_t make_veneer_table() {
    VeneerTable_t table{};
    for (unsigned k = 0; k < kVeneerCount; ++k) {
        table.slot[kVeneers[k].exception - kFirstSlotException] =
            veneer_slot(kVeneers[k].exception, k);
        table.handler_address[k] = kVeneers[k].handler;
    }
    return table;
}

static_assert(veneer_slot(3u, 0u) == 0x4687482Cu, "HardFault veneer reaches 0x200000C0");
static_assert(veneer_slot(40u, kVeneerCount - 1u) == 0x4687481Du,
              "CCU40_3 veneer reaches the last address word");

__attribute__((section(".VENEER_Code"), used)) constinit const VeneerTable_t VeneerTable =
    make_veneer_table();

// ---------------------------------------------------------------------------

extern "C" {

void Default_handler(void) {
    for (;;) {}
}

// Copies whole words, the highest first; an empty or inverted range copies nothing.
__attribute__((noinline)) static void __copy_data(const uint32_t *source, uint32_t *start,
                                                  uint32_t *end) {
    int32_t words = end - start;
    while (words > 0) {
        --words;
        start[words] = source[words];
    }
}

// Runs on the stack from header word 0. SystemInit comes before data
// initialisation, so the clock set-up uses only stack, constants and .no_init.
void Reset_Handler(void) {
    __copy_data(eROData, VeneerStart, VeneerEnd);
    SystemInit();
    __copy_data(DataLoadAddr, __data_start, __data_end);
    __copy_data(__ram_code_load, __ram_code_start, __ram_code_end);

    int32_t words = __bss_end - __bss_start;  // cleared like __copy_data copies
    while (words > 0) {
        --words;
        __bss_start[words] = 0u;
    }

    __libc_init_array();
    application_main();
    for (;;) {}
}

}  // extern "C"
