/*
 * Sets up a Unicorn engine over host-owned memory and connects it to the client's callbacks. The
 * memory buffers and the list of register windows belong to the object, not the engine: open()
 * replaces the engine and maps the same buffers and windows again, so memory contents survive
 * until powerOnMemory() resets them. Register, hook and translation calls need an engine, so
 * open() must come first.
 */
#include "emulator.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tavrel {

namespace {

constexpr std::uint16_t kBranchToSelf = 0xE7FE;  // `b .`

}  // namespace

Emulator::Emulator(const Client& client)
    : client_(client), flash_(kFlashSize, 0xFF), sram_(kSramSize, kSramPowerUp), trap_(kTrapSize) {
    // Thumb code is little-endian, so each halfword is stored as FE, E7. Every even address in the
    // trap then branches to itself.
    for (std::uint32_t i = 0; i < kTrapSize; i += 2) {
        trap_[i] = kBranchToSelf & 0xFF;
        trap_[i + 1] = kBranchToSelf >> 8;
    }
}

Emulator::~Emulator() { close(); }

void Emulator::check(uc_err err, const char* what) const {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

void Emulator::addMmio(std::uint32_t base, std::uint32_t size) {
    // Each window is allocated separately because the engine keeps its address as user data, and
    // growth of the vector must not move it. Before the first open() there is no engine, and
    // open() does the mapping.
    mmio_.push_back(std::make_unique<MmioRange>(MmioRange{client_.user, base, size}));
    if (uc_) mapMmio(*mmio_.back());
}

bool Emulator::mmioCovers(std::uint32_t base, std::uint32_t size) const {
    return std::any_of(mmio_.begin(), mmio_.end(), [&](const auto& range) {
        // The range must fit in one window: in one of 0x500 bytes, offset 0x4FC with size 4 fits
        // and size 8 does not.
        return base >= range->base && base - range->base + std::uint64_t{size} <= range->size;
    });
}

void Emulator::mapMmio(const MmioRange& range) {
    void* user = const_cast<MmioRange*>(&range);
    check(uc_mmio_map(uc_, range.base, range.size, client_.read, user, client_.write, user), "map MMIO");
}

void Emulator::powerOnMemory() {
    // Filled in place, since the engine maps these buffers by pointer and a reallocation would
    // leave it with the old storage.
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    std::fill(sram_.begin(), sram_.end(), kSramPowerUp);
}

void Emulator::open() {
    close();
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
    // Unicorn accepts the model only before the engine is initialised, so this precedes the memory
    // maps.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "cpu model");
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
    check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
    // The trap is no memory of the device: the firmware cannot read it (and
    // run control faults an entry into it outside a call).
    check(uc_mem_map_ptr(uc_, kTrapBase, kTrapSize, UC_PROT_EXEC, trap_.data()), "map trap");
    for (const auto& range : mmio_) mapMmio(*range);

    // The handles are not kept, as these hooks last as long as the engine. Begin 1 above end 0
    // means no address limit.
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(client_.block), client_.user, 1, 0),
          "block hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(client_.interrupt), client_.user, 1, 0),
          "interrupt hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(client_.invalidMemory), client_.user,
                      1, 0),
          "memory hook");
}

void Emulator::close() {
    if (uc_) uc_close(uc_);
    uc_ = nullptr;
}

void Emulator::readRegisters(const int* ids, std::uint32_t* values, int count) const {
    // Limits a call to 16 registers; count must not exceed that.
    void* pointers[16];
    for (int i = 0; i < count; ++i) pointers[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(ids), pointers, count);
}

uc_hook Emulator::addCodeHook(uc_cb_hookcode_t callback, void* user, std::uint64_t begin, std::uint64_t end) {
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(callback), user, begin, end), "code hook");
    return hook;
}

uc_hook Emulator::addMemoryHook(uc_cb_hookmem_t callback, void* user, std::uint32_t begin, std::uint32_t end,
                                int types) {
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, types, reinterpret_cast<void*>(callback), user,
                      std::uint64_t{begin}, std::uint64_t{end}),
          "memory hook");
    return hook;
}

void Emulator::deleteHook(uc_hook hook) { uc_hook_del(uc_, hook); }

// Writes through host() bypass the engine, which can go on running blocks translated from the old
// bytes until they are dropped here.
void Emulator::dropTranslations(std::uint32_t begin, std::uint32_t end) { uc_ctl_remove_cache(uc_, begin, end); }

void Emulator::dropAllTranslations() {
    dropTranslations(kFlashBase, kFlashBase + kFlashSize);
    dropTranslations(kSramBase, kSramBase + kSramSize);
    dropTranslations(kTrapBase, kTrapBase + kTrapSize);
}

}  // namespace tavrel
