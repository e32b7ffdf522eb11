// An ARMv6-M (Cortex-M0) core: every Thumb instruction of the architecture,
// its exceptions and faults, and cycle-approximate time.
//
// The core owns the architectural state (a plain record, `State`) and the
// host buffers of the memory regions it executes from and loads and stores
// to directly (flash, SRAM, ...). Every other address goes through a page
// table of 256-byte pages straight to a client `Device`, or is a bus error.
// Code is decoded once per halfword and kept until that memory is written.
//
// The core knows nothing of the board: time is a cycle counter, and what
// the board must see (faults, watchpoint hits, exception entries) reaches
// it through the `Client` hooks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel::cpu {

inline constexpr unsigned kExceptionCount = 48;  // 16 system exceptions and 32 interrupts
inline constexpr unsigned kNmi = 2;
inline constexpr unsigned kHardFault = 3;
inline constexpr unsigned kSvcall = 11;
inline constexpr unsigned kPendSv = 14;
inline constexpr unsigned kSysTick = 15;
inline constexpr unsigned kFirstInterrupt = 16;

inline constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1u;    // back to handler mode, main stack
inline constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9u;  // back to thread mode, main stack
inline constexpr std::uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu;  // back to thread mode, process stack
// What PC reads while the core is locked up.
inline constexpr std::uint32_t kLockupPc = 0xFFFFFFFEu;

inline constexpr std::uint32_t kControlNpriv = 1u << 0;
inline constexpr std::uint32_t kControlSpsel = 1u << 1;
inline constexpr std::uint32_t kXpsrThumb = 1u << 24;
inline constexpr std::uint32_t kXpsrStackAligned = 1u << 9;  // in a stacked xPSR: 4 bytes of padding above the frame

// The architectural state: registers, the exception state of the NVIC and
// SCB that the core owns (pending, active, priorities), sleep and lockup,
// and the counters. Copy it to save the core, setState() to restore it.
struct State {
    // r[0]-r[12], r[13] the stack pointer in use (MSP or PSP, see
    // usesPsp()), r[14] LR, r[15] the address of the next instruction
    // (bit 0 clear; the Thumb state is `thumb`).
    std::uint32_t r[16] = {};
    std::uint32_t otherSp = 0;                        // the stack pointer not in use
    bool n = false, z = false, c = false, v = false;  // APSR
    bool thumb = true;      // EPSR.T: clear after a BX to an even address (next instruction faults)
    std::uint8_t ipsr = 0;  // exception number being handled; 0 in thread mode
    bool primask = false;
    std::uint8_t control = 0;    // kControlNpriv, kControlSpsel
    bool eventRegister = false;  // set by SEV: the next WFE does not sleep
    bool sleeping = false;       // after WFI or WFE, until an exception or an event wakes the core
    bool lockedUp = false;       // a fault with HardFault or NMI active stopped the core (see kLockupPc)
    std::uint64_t pending = 0;   // bit n: exception n is pending
    std::uint64_t active = 0;    // bit n: exception n is active
    // Priority byte of each configurable exception (SVCall, PendSV, SysTick,
    // interrupts), as the SHPR and IPR registers hold it: lower is more urgent.
    std::uint8_t priority[kExceptionCount] = {};
    std::uint64_t instructions = 0;  // instructions executed
    std::uint64_t cycles = 0;        // processor cycles spent (see cycles.h)

    bool handlerMode() const { return ipsr != 0; }
    bool usesPsp() const { return !handlerMode() && (control & kControlSpsel); }
    std::uint32_t msp() const { return usesPsp() ? otherSp : r[13]; }
    std::uint32_t psp() const { return usesPsp() ? r[13] : otherSp; }
    void setMsp(std::uint32_t value) { (usesPsp() ? otherSp : r[13]) = value & ~3u; }
    void setPsp(std::uint32_t value) { (usesPsp() ? r[13] : otherSp) = value & ~3u; }
    // CONTROL as MSR writes it in thread mode: SPSEL swaps the stack pointers.
    void setControl(std::uint8_t value);
    // N Z C V in bits 31-28, T in bit 24, the exception number in bits 5-0.
    std::uint32_t xpsr() const;
    void setXpsr(std::uint32_t value);
};

// A memory region in a host buffer the core owns.
struct Region {
    enum Permission : std::uint8_t { Read = 1, Write = 2, Execute = 4 };
    std::uint32_t base = 0;
    std::uint32_t size = 0;  // a multiple of 256
    std::uint8_t permissions = Read | Write | Execute;
    std::uint8_t powerOnFill = 0;  // every byte after powerOnMemory()
};
inline constexpr unsigned kMaxRegions = 4;

// Where exception n enters.
enum class ExceptionEntry : std::uint8_t {
    VectorTable,  // the handler address word at vectorBase + 4n (bit 0 must be set)
    Slot,         // the code at vectorBase + 4n (a device that enters through a veneer table)
};

struct Config {
    std::vector<Region> regions;  // at most kMaxRegions, not overlapping; put the busiest (the one written most) first
    ExceptionEntry entry = ExceptionEntry::VectorTable;
    std::uint32_t vectorBase = 0;
    // run() stops before a `b .` (0xE7FE) instead of spinning: Stop::Idle.
    bool stopAtIdleLoop = true;
    // CONTROL.nPRIV exists (unprivileged thread mode). A Cortex-M0 has none: the bit reads as zero.
    bool unprivilegedThread = false;
};

// The instruction making an access. During an access, state().cycles is
// also the instruction's first cycle.
struct AccessContext {
    std::uint32_t pc;     // address of the accessing instruction (the return address for exception stacking)
    std::uint64_t cycle;  // the instruction's first cycle
};

// A peripheral behind the page table. Accesses are aligned to their size
// (1, 2 or 4 bytes); `address` is the full bus address.
class Device {
public:
    virtual std::uint32_t read(std::uint32_t address, unsigned size, const AccessContext& context) = 0;
    virtual void write(std::uint32_t address, unsigned size, std::uint32_t value, const AccessContext& context) = 0;

protected:
    ~Device() = default;
};

// Why an instruction (or an exception entry or return) cannot complete.
// Each is a HardFault on ARMv6-M.
enum class FaultKind : std::uint8_t {
    Undefined,          // an UNDEFINED (or, here, UNPREDICTABLE) encoding; `value` holds it
    Unaligned,          // a word or halfword access, LDM/STM/PUSH/POP, not aligned to its size
    InvalidState,       // execution with the Thumb bit clear (BX, BLX or POP to an even address)
    FetchUnmapped,      // instruction fetch from no memory that can execute
    FetchExecuteNever,  // instruction fetch from peripheral, device or system space (0x40000000-0x5FFFFFFF, 0xA0000000 up)
    ReadUnmapped,       // a load from an address that neither memory nor a device answers
    WriteUnmapped,      // a store there
    WriteReadOnly,      // a store to read-only memory (flash)
    Breakpoint,         // a BKPT instruction with no debugger to halt the core
    SvcUnavailable,     // SVC where SVCall cannot preempt (PRIMASK, or already at its priority or above)
    ExceptionReturn,  // an EXC_RETURN that does not match the active exceptions, or an unknown one
};
enum class FaultDuring : std::uint8_t { Instruction, ExceptionEntry, ExceptionReturn };

struct Fault {
    FaultKind kind = FaultKind::Undefined;
    FaultDuring during = FaultDuring::Instruction;
    std::uint32_t pc = 0;       // the faulting instruction (the return address HardFault stacks)
    std::uint32_t address = 0;  // the data or fetch address, or the EXC_RETURN value
    std::uint32_t value = 0;    // the value a store wrote, or the encoding (32-bit: first halfword in bits 31-16)
    std::uint8_t size = 0;      // access size in bytes
    bool lockup = false;        // HardFault or NMI was active: the core locks up instead of taking HardFault
};

enum class FaultAction : std::uint8_t {
    Take,  // HardFault is taken (or the core locks up)
    Hold,  // nothing happens: run() returns Stop::Fault with the state before the instruction
};

// Accesses a watchpoint stops on.
enum class WatchKind : std::uint8_t { Write, Read, Access };
struct Watchpoint {
    std::uint32_t address = 0;
    std::uint32_t length = 1;
    WatchKind kind = WatchKind::Write;
    bool operator==(const Watchpoint&) const = default;
};
struct WatchHit {
    Watchpoint watchpoint;
    std::uint32_t address = 0;  // the accessed address (the access's first byte)
    std::uint8_t size = 0;
    bool write = false;
    std::uint32_t value = 0;  // the value read or written
    std::uint32_t pc = 0;     // the accessing instruction
};

// The board's hooks. All are rare events; the defaults do what the
// architecture does with no debugger attached.
class Client {
public:
    // Before a fault is taken (or locks up the core).
    virtual FaultAction onFault(const Fault&) { return FaultAction::Take; }
    // An access to a watched range; true stops the run once the accessing
    // instruction has completed (Stop::Watchpoint), false goes on.
    virtual bool onWatchpoint(const WatchHit&) { return true; }
    // Exception `exception` entered with its frame at `frame`, stacked return address `returnAddress`.
    virtual void onExceptionEntry(unsigned exception, std::uint32_t frame, std::uint32_t returnAddress) {
        (void)exception, (void)frame, (void)returnAddress;
    }
    // Exception `exception` returned with EXC_RETURN `excReturn`.
    virtual void onExceptionReturn(unsigned exception, std::uint32_t excReturn) { (void)exception, (void)excReturn; }

protected:
    ~Client() = default;
};

// A change of control flow, as an execution observer sees it.
struct Transfer {
    enum class Kind : std::uint8_t {
        Call,             // BL, BLX: `to` is the callee, LR holds the return address
        Return,           // BX, POP {pc} to an address (not an EXC_RETURN value)
        Jump,             // B, MOV PC, ADD PC: a tail call, a veneer, a jump table
        ExceptionEntry,   // `from` the return address, `to` the entry; told before the entry's cycles count
        ExceptionReturn,  // `from` the returning BX or POP, `to` where execution goes on
    };
    Kind kind = Kind::Jump;
    unsigned exception = 0;  // entries and returns: the exception entered or left
    std::uint32_t from = 0;  // the instruction (for Call, Return and Jump its cycles have counted)
    std::uint32_t to = 0;
};

// How often the instruction at a halfword of code ran, while observed.
struct ExecutionCount {
    std::uint64_t executed = 0;  // times it completed
    std::uint64_t taken = 0;     // a conditional branch: of those, times it branched
};

// Coverage and profiles. While an observer is installed the core runs a
// loop of its own that counts executions per instruction and tells the
// observer of every call, return, jump and exception; with none, the run
// loop has none of that.
class Observer {
public:
    virtual void onTransfer(const Transfer& transfer, const State& state) = 0;
    // reset(): the counters start again from zero.
    virtual void onReset(const State& state) { (void)state; }

protected:
    ~Observer() = default;
};

// Why run() or step() returned. The state is always at an instruction boundary.
enum class Stop : std::uint8_t {
    Limit,       // state().cycles reached the cycle limit
    Stepped,     // step(): one instruction executed, or an exception entered
    Breakpoint,  // pc is at a breakpoint; that instruction has not run
    Watchpoint,  // the last instruction hit a watchpoint (watchHit())
    Requested,   // requestStop()
    Idle,        // pc is at a `b .`, not executed (Config::stopAtIdleLoop)
    Sleep,       // WFI or WFE: the core sleeps until an exception is pending (or, for WFE, an event)
    Fault,       // the client held a fault (lastFault())
    Lockup,      // the core is locked up (lastFault())
};

class Cpu {
public:
    Cpu(const Config& config, Client& client);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // --- Memory

    // Every region holds its power-on fill; decoded code is dropped.
    void powerOnMemory();
    // Host view of [address, address + count) if it lies in one region, else nullptr.
    // After writing code through it, call invalidateCode().
    std::uint8_t* host(std::uint32_t address, std::size_t count);
    const std::uint8_t* host(std::uint32_t address, std::size_t count) const;
    // Debugger access to memory regions (no devices): false if any byte is
    // outside them. Writes drop the decoded code they cover.
    bool readMemory(std::uint32_t address, void* bytes, std::size_t count) const;
    bool writeMemory(std::uint32_t address, const void* bytes, std::size_t count);
    // Decoded code of [begin, end) is dropped (decoded again when executed).
    void invalidateCode(std::uint32_t begin, std::uint32_t end);

    // Accesses to [base, base + size) go to `device`. Both multiples of 256;
    // not over a region. unmapDevice makes the range a bus error again.
    void mapDevice(std::uint32_t base, std::uint32_t size, Device& device);
    void unmapDevice(std::uint32_t base, std::uint32_t size);

    // --- State

    const State& state() const { return state_; }
    // Any change of registers, masks or priorities: a pending exception that
    // becomes takeable is taken at the next instruction boundary.
    void setState(const State& state);
    // Architectural reset: registers zero, LR 0xFFFFFFFF, thread mode on
    // the main stack at `sp`, nothing pending or active, priorities 0,
    // counters zero, pc from `resetVector` (bit 0 is the Thumb bit).
    void reset(std::uint32_t sp, std::uint32_t resetVector);

    // --- Exceptions (callable from a device access: effective at the next instruction boundary)

    void setPending(unsigned exception);
    void clearPending(unsigned exception);
    bool isPending(unsigned exception) const { return (state_.pending >> exception) & 1; }
    // Priority byte of a configurable exception (SVCall, PendSV, SysTick, interrupts).
    void setPriority(unsigned exception, std::uint8_t priority);
    // The pending exception the core takes at the next boundary, or -1.
    int takeableException() const { return takeable_; }
    // Wakes a WFE (as SEV does).
    void sendEvent();

    // --- Execution

    // Runs until state().cycles >= cycleLimit or a stop. An exception due
    // at the boundary is taken before any instruction; a breakpoint at the
    // starting pc does not stop the run (its instruction runs).
    Stop run(std::uint64_t cycleLimit);
    // One instruction, or the entry of the exception due now (pc then at
    // its first instruction). A breakpoint at pc and the idle stop do not
    // apply; faults, watchpoints and lockup do.
    Stop step();
    // From a device access or a hook: the run ends at another cycle limit.
    void setCycleLimit(std::uint64_t cycleLimit);
    // From a device access or a hook: the run ends at the next instruction boundary.
    void requestStop();
    // Counts instructions and cycles as spent without executing anything
    // (a sleeping core).
    void addSpent(std::uint64_t instructions, std::uint64_t cycles) {
        state_.instructions += instructions;
        state_.cycles += cycles;
    }
    // Counts `iterations` runs of the loop of `length` 16-bit instructions
    // starting at `loop` as executed in `cycles` (an idle `b .`, a polling
    // loop whose reads would all return the same); while observed, each of
    // its instructions as executed that often, a conditional branch as taken.
    // (Inline: the board skips idle time in many small steps.)
    void addSpentIterations(std::uint32_t loop, unsigned length, std::uint64_t iterations, std::uint64_t cycles) {
        addSpent(iterations * length, cycles);
        if (observer_) countIterations(loop, length, iterations);
    }

    // --- Observing (see Observer)

    // nullptr: none. Execution counts start at zero when the first observer is installed.
    void setObserver(Observer* observer);
    // The counts of the `halfwords` halfwords from `address`, one per
    // halfword (a 32-bit instruction counts at its first), or nullptr when
    // they are not all in one region that executes or nothing was observed.
    const ExecutionCount* executionCounts(std::uint32_t address, std::size_t halfwords) const;

    // The fault the last Stop::Fault or Stop::Lockup was for (and the last one taken).
    const Fault& lastFault() const { return lastFault_; }

    // --- Debugging (each set or clear costs one decoded entry or a few page flags)

    void setBreakpoint(std::uint32_t address);
    void clearBreakpoint(std::uint32_t address);
    const std::vector<std::uint32_t>& breakpoints() const { return breakpoints_; }
    void setWatchpoint(const Watchpoint& watchpoint);
    void clearWatchpoint(const Watchpoint& watchpoint);
    const std::vector<Watchpoint>& watchpoints() const { return watchpoints_; }
    // The hit the last Stop::Watchpoint was for.
    const WatchHit& watchHit() const { return watchHit_; }

    // The decoded form of one halfword (internal; public for the decoder).
    struct Op {
        std::uint8_t code = 0;  // what to execute (0: not decoded yet)
        std::uint8_t a = 0;     // register fields
        std::uint8_t b = 0;
        std::uint8_t c = 0;
        std::uint32_t imm = 0;  // immediate, register list or absolute target
    };

private:
    struct FreeOps {
        void operator()(Op* ops) const;
    };
    // A region's host buffers; the first is tried inline by every access, the second by loads.
    struct MemoryRegion {
        std::uint32_t base = 0;
        std::uint32_t size = 0;  // 0: unused
        std::uint8_t* bytes = nullptr;
        std::uint8_t* pageFlags = nullptr;  // one per 256 bytes: kPage* bits (cpu.cpp)
        Op* ops = nullptr;                  // one per halfword and kEndOfRegion after them, if the region can execute
        // Offsets of the halfwords whose ops may be decoded; every other one
        // is kUndecoded, so dropping code outside them costs nothing.
        std::uint32_t decodedBegin = 0, decodedEnd = 0;
        Region config;
        std::unique_ptr<std::uint8_t[]> byteStore;
        std::unique_ptr<std::uint8_t[]> flagStore;
        // Zeroed by the allocator (all kUndecoded): pages of code never run
        // are never touched.
        std::unique_ptr<Op[], FreeOps> opStore;
        std::unique_ptr<ExecutionCount[]> counts;  // one per halfword, once observed
    };
    struct PageTable;
    enum class Access : std::uint8_t { Ok, Unmapped, ReadOnly };

    Stop execute(std::uint64_t cycleLimit, bool stepping);
    // The run loop, observed or not (execute.cpp).
    template <bool kObserved>
    Stop executeLoop(std::uint64_t startInstructions, std::uint64_t startCycles);
    MemoryRegion* codeRegionOf(std::uint32_t pc);
    void decodeAt(MemoryRegion& region, std::uint32_t pc);
    bool breakpointAt(std::uint32_t address) const;
    // The execution counts of addSpentIterations, while observed.
    void countIterations(std::uint32_t loop, unsigned length, std::uint64_t iterations);
    void updateAttention();
    void updateTakeable();
    int executionPriority() const;
    int priorityOf(unsigned exception) const;
    bool wakeable() const;
    bool privileged() const { return state_.handlerMode() || !(state_.control & kControlNpriv); }
    // Mode and CONTROL change with MSP and PSP kept (r[13] follows).
    void setModeAndControl(std::uint8_t ipsr, std::uint8_t control);

    // Loads and stores of instructions: loads from the first two regions
    // and stores to the first inline (execute.cpp; false: not served
    // there), the rest out of line (false: the access faulted).
    static std::uint8_t* fastHost(const MemoryRegion& region, std::uint32_t address, std::uint8_t slow);
    static std::uint8_t* fastSpan(const MemoryRegion& region, std::uint32_t address, std::uint32_t bytes,
                                  std::uint8_t slow);
    // `count` aligned words stored or loaded together (PUSH, POP, an
    // exception frame): their host bytes if every one of them would take
    // the inline path (memory.h), else nullptr (each word goes its own way).
    std::uint8_t* fastStoreWords(std::uint32_t address, unsigned count);
    const std::uint8_t* fastLoadWords(std::uint32_t address, unsigned count);
    template <unsigned Size>
    bool fastLoad(std::uint32_t address, std::uint32_t& value);
    template <unsigned Size>
    bool fastStore(std::uint32_t address, std::uint32_t value);
    bool loadSlow(std::uint32_t address, unsigned size, std::uint32_t& value);
    bool storeSlow(std::uint32_t address, unsigned size, std::uint32_t value);
    bool executeMultiple(const Op& op);
    bool unaligned(std::uint32_t address, unsigned size, bool write, std::uint32_t value);
    // Any access, memory or device, with watchpoints; no fault raised.
    Access read(std::uint32_t address, unsigned size, std::uint32_t& value, std::uint32_t pc);
    Access write(std::uint32_t address, unsigned size, std::uint32_t value, std::uint32_t pc);
    MemoryRegion* regionOf(std::uint32_t address, std::size_t count);
    const MemoryRegion* regionOf(std::uint32_t address, std::size_t count) const;
    Device* deviceAt(std::uint32_t address) const;
    void watchAccess(std::uint32_t address, unsigned size, bool write, std::uint32_t value, std::uint32_t pc);
    void markWatchedPages();
    void invalidateWritten(MemoryRegion& region, std::uint32_t offset, unsigned size);

    // Faults and exceptions (exceptions.cpp).
    // The fault is taken (HardFault entered, return address `returnAddress`),
    // held or locks the core up; the instruction does not complete.
    void raise(Fault fault, std::uint32_t returnAddress);
    void raise(FaultKind kind, std::uint32_t address = 0, std::uint32_t value = 0, std::uint8_t size = 0);
    void enterException(unsigned exception, std::uint32_t returnAddress);
    // BX, POP {pc}: the Thumb bit from bit 0, or an exception return.
    void bxWritePc(std::uint32_t target);
    void exceptionReturn(std::uint32_t excReturn);
    void executeMsr(const Op& op);
    void executeMrs(const Op& op);

    Config config_;
    Client& client_;
    Observer* observer_ = nullptr;
    State state_;
    MemoryRegion regions_[kMaxRegions];
    std::unique_ptr<PageTable> devices_;

    // The run loop goes on while cycles < effectiveLimit_: the cycle limit,
    // or 0 once anything needs the boundary's attention.
    std::uint64_t cycleLimit_ = 0;
    std::uint64_t effectiveLimit_ = 0;
    bool stepping_ = false;
    bool stopRequested_ = false;
    bool watchStopped_ = false;
    bool faultHeld_ = false;
    int takeable_ = -1;
    int entering_ = -1;  // the exception being entered, while its frame is pushed
    // The executing instruction (access contexts, faults).
    std::uint32_t instructionPc_ = 0;
    // A breakpoint at the run's first instruction does not stop it: that
    // instruction runs from its decoded form, put in the breakpoint's place
    // until the next boundary.
    Op* resumedBreakpoint_ = nullptr;
    std::uint32_t resumePc_ = 0;
    std::uint64_t resumeInstructions_ = ~std::uint64_t{0};
    Fault lastFault_;

    std::vector<std::uint32_t> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    bool watchOutsideMemory_ = false;  // some watchpoint covers more than memory: device accesses look
    WatchHit watchHit_;
};

}  // namespace tavrel::cpu
