// System hooks the C library's run-time needs: the heap break for its
// allocator, and the _init hook of its static-constructor runner.
#include <cstdint>

extern "C" {

// Placed by tavrel.ld: the heap runs from Heap_Bank1_Start (8-byte aligned)
// up to the .no_init word. Heap_Bank1_Size is absolute: its value is the size.
extern uint8_t Heap_Bank1_Start[];
extern uint8_t Heap_Bank1_Size[];

void *_sbrk(int RequestedSize);
void _init(void);

// Moves the break by RequestedSize, keeping it a multiple of 8, and returns
// the old break; (void *)-1 when the block does not fit below the bound or
// would move the break below the heap's start. The break never reaches the bound.
__attribute__((weak)) void *_sbrk(int RequestedSize) {
    static uint8_t *heap;
    static uint8_t *HeapBound;
    const uintptr_t HeapSize = reinterpret_cast<uintptr_t>(Heap_Bank1_Size);
    if (heap == nullptr) {
        heap = Heap_Bank1_Start;
        HeapBound = heap + HeapSize;
    }
    uint8_t *const CurrBreak = heap;
    const uintptr_t NextBreak =
        (reinterpret_cast<uintptr_t>(heap) + static_cast<uintptr_t>(RequestedSize) + 7u) &
        ~uintptr_t{7u};
    if (NextBreak >= reinterpret_cast<uintptr_t>(HeapBound) ||
        NextBreak < reinterpret_cast<uintptr_t>(Heap_Bank1_Start)) {
        return reinterpret_cast<void *>(-1);
    }
    heap = reinterpret_cast<uint8_t *>(NextBreak);
    return CurrBreak;
}

__attribute__((weak)) void _init(void) {}

}  // extern "C"
