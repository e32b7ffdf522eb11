// The lockstep tests' oracle: Unicorn 2.0.1 as a Cortex-M0, an engine
// written by others, stepped one instruction at a time over the device's
// memory (flash from 0x10001000, 16 KB SRAM at 0x20000000). Every write to
// memory or to a register window is logged per step; reads of a register
// window are answered from a script (what the board's models returned).
//
// Unicorn leaves exception entry and return to its host. The oracle does
// them the way a Cortex-M0 does (ARMv6-M exception entry and return):
// enterException() stacks the 8-word frame on the current stack (4 bytes of
// padding and xPSR bit 9 when SP is not 8-byte aligned), sets IPSR, LR to
// EXC_RETURN and PC to the device's veneer slot 0x20000000 + 4n; a handler's
// branch to EXC_RETURN unstacks that frame (a pending exception is then
// entered by the next enterException(), as the core takes it at the next
// instruction boundary).
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tavrel::lockstep {

// What both cores are compared on after every instruction.
struct CoreState {
    std::array<std::uint32_t, 16> r{};  // r0-r12, sp, lr, pc (pc without bit 0)
    std::uint32_t xpsr = 0;             // N Z C V (31-28), T (24), exception number (5-0)
    std::uint32_t msp = 0;
    std::uint32_t psp = 0;
    std::uint32_t primask = 0;
    std::uint32_t control = 0;
};

// A store as the bus sees it: byte, halfword or word.
struct MemoryWrite {
    std::uint32_t address = 0;
    std::uint8_t size = 4;
    std::uint32_t value = 0;
    bool operator==(const MemoryWrite&) const = default;
    bool operator<(const MemoryWrite& other) const { return address < other.address; }
};

// A read of a register window and the value it gets.
struct ScriptedRead {
    std::uint32_t address = 0;
    std::uint8_t size = 4;
    std::uint32_t value = 0;
};

class UnicornOracle {
public:
    static constexpr std::uint32_t kFlashBase = 0x10001000u;
    static constexpr std::uint32_t kFlashSize = 0x10000u;
    static constexpr std::uint32_t kSramBase = 0x20000000u;
    static constexpr std::uint32_t kSramSize = 0x4000u;

    UnicornOracle();
    ~UnicornOracle();
    UnicornOracle(const UnicornOracle&) = delete;
    UnicornOracle& operator=(const UnicornOracle&) = delete;

    // The host buffers behind flash and SRAM. After changing code, drop
    // its translations.
    std::uint8_t* flash() { return flash_.data(); }
    std::uint8_t* sram() { return sram_.data(); }
    void dropTranslations(std::uint32_t begin, std::uint32_t end);

    // A register window: its reads take the next scripted read, its writes
    // are logged like stores.
    void mapRegisterWindow(std::uint32_t base, std::uint32_t size);
    void scriptRead(const ScriptedRead& read) { script_.push_back(read); }
    std::size_t scriptedReadsLeft() const { return script_.size(); }

    CoreState state() const;
    // All of it; xPSR's flags and exception number, the T bit is kept.
    void setState(const CoreState& state);

    // Executes the instruction at pc. Returns Unicorn's verdict (UC_ERR_OK,
    // or why it stopped: an invalid instruction, an unmapped access);
    // problems of the oracle's own (a read off the script) go to problem().
    uc_err step();
    // One instruction of a traced run: the state before it and what it wrote.
    struct Traced {
        CoreState before;
        std::vector<MemoryWrite> writes;
    };
    // Runs from pc until `end` is reached (the state there is the last
    // entry, with no writes) or `limit` instructions have run, tracing
    // every instruction. Unicorn translates whole blocks here, so new code
    // runs many times faster than by step(), which translates a block for
    // every instruction it executes. Returns Unicorn's verdict.
    uc_err trace(std::uint32_t end, unsigned limit, std::vector<Traced>& out);

    // What the last step (or exception entry) wrote, in the order written.
    const std::vector<MemoryWrite>& writes() const { return writes_; }
    // A register-window read the script did not expect, a bad EXC_RETURN,
    // an exception Unicorn raised (then interrupt() is its number: 7 for
    // BKPT, 2 for SVC).
    const std::string& problem() const { return problem_; }
    int interrupt() const { return interrupt_; }
    void clearProblem() {
        problem_.clear();
        interrupt_ = -1;
    }
    void enterException(unsigned exception);

private:
    static std::uint64_t readWindow(uc_engine* uc, std::uint64_t offset, unsigned size, void* user);
    static void writeWindow(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);
    static void onWrite(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                        void* user);
    static void onInterrupt(uc_engine* uc, std::uint32_t intno, void* user);
    static void onInstruction(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    void exceptionReturn(std::uint32_t excReturn);
    std::uint32_t reg(int id) const;
    void setReg(int id, std::uint32_t value);
    std::uint32_t* sramWord(std::uint32_t address);

    struct Window {
        UnicornOracle* oracle;
        std::uint32_t base;
    };

    uc_engine* uc_ = nullptr;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> sram_;
    std::deque<Window> windows_;
    std::deque<ScriptedRead> script_;
    std::vector<MemoryWrite> writes_;
    std::string problem_;
    int interrupt_ = -1;
    // While trace() runs.
    std::vector<Traced>* traced_ = nullptr;
    std::uint32_t traceEnd_ = 0;
    unsigned traceLimit_ = 0;
};

}  // namespace tavrel::lockstep
