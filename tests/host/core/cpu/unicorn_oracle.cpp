/*
 * Drives a Unicorn Cortex-M0 over host buffers and gives back its register state, its stores and
 * its verdict, one instruction or one traced run at a time. Unicorn calls back into the static
 * hooks, which find the oracle through their user pointer and log stores or answer scripted reads.
 * step() and enterException() each start a fresh write log, so it has to be read before the next
 * of them. Exception entry and return are done here by hand, on the main stack, by editing SRAM
 * and registers. Trouble met inside a callback is kept as text, since a hook has no verdict of its
 * own to return.
 */
#include "core/cpu/unicorn_oracle.h"

#include <cstring>
#include <stdexcept>

namespace tavrel::lockstep {

namespace {

// In a stacked xPSR, bit 9 records that entry skipped 4 bytes to align the frame;
// exceptionReturn() needs it to find the old SP.
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1u;
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9u;
constexpr std::uint32_t kUnicornExceptionExit = 8;  // intno of a branch to EXC_RETURN

// The index is the architectural register number, so r[13], r[14] and r[15] of a CoreState are SP,
// LR and PC.
constexpr int kGeneralIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                 UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                 UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                 UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

// Unicorn works directly on the two vectors' storage, so they must keep their size while the
// engine lives. The write hook's upper bound is inclusive, hence the -1: it covers 0x20000000 to
// 0x20003FFF.
UnicornOracle::UnicornOracle() : flash_(kFlashSize, 0xFF), sram_(kSramSize, 0) {
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "cpu model");
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
    check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&UnicornOracle::onWrite), this,
                      std::uint64_t{kSramBase}, std::uint64_t{kSramBase + kSramSize - 1}),
          "write hook");
    // A begin above the end (1, 0) makes the hook apply at every address.
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&UnicornOracle::onInterrupt), this, 1, 0),
          "interrupt hook");
}

UnicornOracle::~UnicornOracle() { uc_close(uc_); }

void UnicornOracle::dropTranslations(std::uint32_t begin, std::uint32_t end) {
    check(uc_ctl_remove_cache(uc_, begin, end), "drop translations");
}

// Unicorn keeps the pointer to the Window for later callbacks. A deque leaves its elements in
// place on push_back, so mapping another window does not invalidate the earlier pointers.
void UnicornOracle::mapRegisterWindow(std::uint32_t base, std::uint32_t size) {
    windows_.push_back(Window{this, base});
    void* user = &windows_.back();
    check(uc_mmio_map(uc_, base, size, &UnicornOracle::readWindow, user, &UnicornOracle::writeWindow, user),
          "map register window");
}

std::uint32_t UnicornOracle::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void UnicornOracle::setReg(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

CoreState UnicornOracle::state() const {
    CoreState s;
    for (int i = 0; i < 16; ++i) s.r[i] = reg(kGeneralIds[i]);
    s.r[15] &= ~1u;
    s.xpsr = reg(UC_ARM_REG_XPSR);
    s.msp = reg(UC_ARM_REG_MSP);
    s.psp = reg(UC_ARM_REG_PSP);
    s.primask = reg(UC_ARM_REG_PRIMASK);
    s.control = reg(UC_ARM_REG_CONTROL);
    return s;
}

void UnicornOracle::setState(const CoreState& s) {
    // CONTROL goes first because it selects which stack pointer SP names. The loop then writes
    // r[13] to that one, so r[13] should equal msp or psp, whichever is active.
    setReg(UC_ARM_REG_CONTROL, s.control);
    setReg(UC_ARM_REG_MSP, s.msp);
    setReg(UC_ARM_REG_PSP, s.psp);
    setReg(UC_ARM_REG_PRIMASK, s.primask);
    for (int i = 0; i < 16; ++i) setReg(kGeneralIds[i], s.r[i]);
    // CoreState holds the pc without bit 0, but Unicorn takes that bit as the Thumb state, so the
    // loop's plain value is written again with it set.
    setReg(UC_ARM_REG_PC, s.r[15] | 1u);
    setReg(UC_ARM_REG_XPSR, s.xpsr | kXpsrThumb);
    // Unicorn rebuilds its cached flags (and handler mode) from this write.
    setReg(UC_ARM_REG_APSR_NZCV, s.xpsr);
}

uc_err UnicornOracle::step() {
    writes_.clear();
    return uc_emu_start(uc_, reg(UC_ARM_REG_PC) | 1u, 0, 0, 1);
}

// Entries are appended to `out`, which is not cleared, and those already there count towards the
// limit. With an empty `out` and limit 3, the fourth entry stops the run, so `out` can hold limit
// + 1 states.
uc_err UnicornOracle::trace(std::uint32_t end, unsigned limit, std::vector<Traced>& out) {
    traced_ = &out;
    traceEnd_ = end;
    traceLimit_ = limit;
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&UnicornOracle::onInstruction), this, 1, 0),
          "code hook");
    const uc_err err = uc_emu_start(uc_, reg(UC_ARM_REG_PC) | 1u, 0, 0, 0);
    uc_hook_del(uc_, hook);
    traced_ = nullptr;
    return err;
}

void UnicornOracle::onInstruction(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
    auto& o = *static_cast<UnicornOracle*>(user);
    // Runs before the instruction does; the empty write list is filled by onWrite() while this
    // entry is still the last one.
    o.traced_->push_back(Traced{o.state(), {}});
    if (address == o.traceEnd_ || o.traced_->size() > o.traceLimit_) uc_emu_stop(uc);
}

std::uint64_t UnicornOracle::readWindow(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* window = static_cast<Window*>(user);
    UnicornOracle& o = *window->oracle;
    const auto address = static_cast<std::uint32_t>(window->base + offset);
    if (o.script_.empty()) {
        if (o.problem_.empty()) o.problem_ = "read of register " + std::to_string(address) + " beyond the script";
        return 0;
    }
    // The entry is used up even when it does not match, and its value is still returned. Only the
    // first problem is kept, as later mismatches may merely follow from it.
    const ScriptedRead read = o.script_.front();
    o.script_.pop_front();
    if ((read.address != address || read.size != size) && o.problem_.empty()) {
        char text[128];
        std::snprintf(text, sizeof text, "read of 0x%08x (%u bytes) where the board read 0x%08x (%u bytes)", address,
                      size, read.address, unsigned{read.size});
        o.problem_ = text;
    }
    return read.value;
}

void UnicornOracle::writeWindow(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto* window = static_cast<Window*>(user);
    window->oracle->writes_.push_back(MemoryWrite{static_cast<std::uint32_t>(window->base + offset),
                                                  static_cast<std::uint8_t>(size), static_cast<std::uint32_t>(value)});
}

void UnicornOracle::onWrite(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user) {
    auto& o = *static_cast<UnicornOracle*>(user);
    // Keeps just the bytes stored: size 1 gives 0xFF, size 2 gives 0xFFFF. Size 4 is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    const MemoryWrite write{static_cast<std::uint32_t>(address), static_cast<std::uint8_t>(size),
                            static_cast<std::uint32_t>(value) & mask};
    if (o.traced_ && !o.traced_->empty())
        o.traced_->back().writes.push_back(write);
    else
        o.writes_.push_back(write);
}

std::uint32_t* UnicornOracle::sramWord(std::uint32_t address) {
    // The lower bound is tested first so that the subtraction cannot wrap. The last word accepted
    // is at offset 0x3FFC.
    if (address < kSramBase || address - kSramBase > kSramSize - 4 || (address & 3) != 0) return nullptr;
    return reinterpret_cast<std::uint32_t*>(sram_.data() + (address - kSramBase));
}

void UnicornOracle::enterException(unsigned exception) {
    writes_.clear();
    const CoreState s = state();
    if (s.control & 2) {
        problem_ = "exception entry from the process stack (the oracle stacks on the main stack only)";
        return;
    }
    // With SP 0x20003F04, pad is true and the frame starts at 0x20003F00 - 32 = 0x20003EE0.
    const bool pad = (s.r[13] & 4) != 0;
    const std::uint32_t frame = (s.r[13] & ~7u) - 32;
    const std::uint32_t words[8] = {
        s.r[0],  s.r[1],  s.r[2],  s.r[3],
        s.r[12], s.r[14], s.r[15], (s.xpsr & ~kXpsrStackAligned) | (pad ? kXpsrStackAligned : 0)};
    for (int i = 0; i < 8; ++i) {
        std::uint32_t* word = sramWord(frame + 4 * i);
        if (!word) {
            problem_ = "exception entry with the stack outside SRAM";
            return;
        }
        // This goes to the host buffer without passing through Unicorn, so onWrite() does not see
        // it and the write is logged by hand.
        std::memcpy(word, &words[i], 4);
        writes_.push_back(MemoryWrite{frame + 4u * i, 4, words[i]});
    }
    // A nonzero exception number means a handler was interrupted, which decides the EXC_RETURN
    // value placed in LR.
    const bool nested = (s.xpsr & 0x3F) != 0;
    setReg(UC_ARM_REG_SP, frame);
    setReg(UC_ARM_REG_IPSR, exception);
    setReg(UC_ARM_REG_APSR_NZCV, s.xpsr);
    setReg(UC_ARM_REG_LR, nested ? kExcReturnHandler : kExcReturnThread);
    setReg(UC_ARM_REG_PC, (kSramBase + 4 * exception) | 1u);
}

void UnicornOracle::onInterrupt(uc_engine* uc, std::uint32_t intno, void* user) {
    auto& o = *static_cast<UnicornOracle*>(user);
    if (intno != kUnicornExceptionExit) {
        if (o.problem_.empty()) o.problem_ = "Unicorn raised exception " + std::to_string(intno);
        o.interrupt_ = static_cast<int>(intno);
        uc_emu_stop(uc);
        return;
    }
    // Setting bit 0 restores the odd EXC_RETURN form that exceptionReturn() compares with, such as
    // 0xFFFFFFF8 to 0xFFFFFFF9.
    o.exceptionReturn(o.reg(UC_ARM_REG_PC) | 1u);
}

void UnicornOracle::exceptionReturn(std::uint32_t excReturn) {
    if (excReturn != kExcReturnThread && excReturn != kExcReturnHandler) {
        problem_ = "exception return to " + std::to_string(excReturn) + " (the oracle returns to the main stack only)";
        uc_emu_stop(uc_);
        return;
    }
    const std::uint32_t sp = reg(UC_ARM_REG_SP);
    std::uint32_t words[8];
    // The whole frame is read before any register changes, so a bad stack leaves the registers as
    // they were.
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t* word = sramWord(sp + 4 * i);
        if (!word) {
            problem_ = "exception return with the stack outside SRAM";
            uc_emu_stop(uc_);
            return;
        }
        std::memcpy(&words[i], word, 4);
    }
    const int ids[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (int i = 0; i < 6; ++i) setReg(ids[i], words[i]);
    // Bit 9 describes the frame, not the core, so it is dropped here. The stacked exception number
    // brings back the interrupted mode.
    setReg(UC_ARM_REG_XPSR, (words[7] & ~kXpsrStackAligned) | kXpsrThumb);
    setReg(UC_ARM_REG_APSR_NZCV, words[7]);
    // Undoes the entry's arithmetic: 0x20003EE0 + 32 + 4 = 0x20003F04 when padded.
    setReg(UC_ARM_REG_SP, sp + 32 + ((words[7] & kXpsrStackAligned) ? 4 : 0));
    setReg(UC_ARM_REG_PC, words[6] | 1u);
}

}  // namespace tavrel::lockstep
