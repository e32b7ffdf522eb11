#include "run_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bus.h"
#include "hex_text.h"
#include "peripheral.h"

namespace tavrel {

namespace {

constexpr std::uint16_t kBranchToSelf = 0xE7FE;  // `b .`
constexpr unsigned kSvcall = 11;
constexpr int kIntrSvc = 2;
constexpr int kIntrBkpt = 7;
constexpr int kIntrExceptionExit = 8;

}  // namespace

RunControl::RunControl(const Parts& parts)
    : emulator_(parts.emulator),
      clock_(parts.clock),
      locator_(parts.locator),
      exceptions_(parts.exceptions),
      components_(parts.components),
      bus_(parts.bus),
      clocks_(parts.clocks),
      reportLoud_(parts.reportLoud) {
    exceptions_.setStackAccess([this](std::uint32_t address, unsigned size, bool write) {
        if (!watchpoints_.empty()) watchAccess(address, size, write);
    });
}

Emulator::Client RunControl::client(RunControl& run) {
    Emulator::Client client{};
    client.block = [](uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        static_cast<RunControl*>(user)->onBlock(static_cast<std::uint32_t>(address), size);
    };
    client.interrupt = [](uc_engine*, std::uint32_t intno, void* user) {
        static_cast<RunControl*>(user)->onInterrupt(intno);
    };
    client.invalidMemory = [](uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                              void* user) {
        return static_cast<RunControl*>(user)->onInvalidMemory(type, static_cast<std::uint32_t>(address),
                                                               static_cast<unsigned>(size),
                                                               static_cast<std::uint32_t>(value));
    };
    client.read = [](uc_engine*, std::uint64_t offset, unsigned size, void* user) -> std::uint64_t {
        const auto& range = *static_cast<const Emulator::MmioRange*>(user);
        return static_cast<RunControl*>(range.user)->onRead(range.base + static_cast<std::uint32_t>(offset), size);
    };
    client.write = [](uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
        const auto& range = *static_cast<const Emulator::MmioRange*>(user);
        static_cast<RunControl*>(range.user)->onWrite(range.base + static_cast<std::uint32_t>(offset), size,
                                                      static_cast<std::uint32_t>(value));
    };
    client.user = &run;
    return client;
}

void RunControl::engineOpened() {
    locator_.forgetHooks();
    breakpointHooks_.clear();
    stepHook_.reset();
    watchHooks_.clear();
    for (std::uint32_t address : breakpoints_) addBreakpointHook(address);
    veneersCopied_ = false;
    if (veneerTable_)
        emulator_.addMemoryHook(&RunControl::onVeneerWrite, this, veneerTable_->begin, veneerTable_->end - 1,
                                UC_HOOK_MEM_WRITE);
    if (!watchpoints_.empty()) addWatchHooks();
}

// ---------------------------------------------------------------------------
// Runs

RunResult RunControl::run(Ticks deadline, const std::function<bool()>& done, Ticks slice) {
    return run(deadline, done, slice, kNever);
}

RunResult RunControl::runChecking(Ticks deadline, const std::function<bool()>& check, Ticks interval) {
    return run(deadline, check, kNever, interval);
}

// `done` is asked at every slice end, or (checkEvery given) only at the
// first slice end at or after each instant `checkEvery` past the previous
// question: where a run to that instant would have ended.
RunResult RunControl::run(Ticks deadline, const std::function<bool()>& done, Ticks slice, Ticks checkEvery) {
    if (stepHook_ && !stepping_) removeStepHook();
    stopWanted_ = false;
    stopRequested_ = false;
    loudThisRun_ = false;
    faultMark_ = exceptions_.reportCount();
    firstBlock_ = true;
    lastPoll_.valid = false;  // the host may have changed registers since
    breakpointSkip_ = emulator_.reg(UC_ARM_REG_PC);
    halt_ = Halt::None;
    watchHit_.reset();
    idleLoop_.reset();  // the host may have changed memory or registers since
    Ticks nextCheck = checkEvery == kNever ? 0 : clock_.now() + checkEvery;  // 0: at every slice end
    for (;;) {
        if (faultThisRun()) return {StopReason::Fault, clock_.now()};
        if (loudThisRun_) return {StopReason::Loud, clock_.now()};
        if (stopRequested_) return {StopReason::Stopped, clock_.now()};
        // Wherever the run stopped after a hit (the next instruction's hook,
        // a step, a breakpoint, a slice end), it reports the hit.
        if (pendingHit_) {
            watchHit_ = std::exchange(pendingHit_, std::nullopt);
            return {StopReason::Watchpoint, clock_.now()};
        }
        if (halt_ == Halt::Returned) return {StopReason::Returned, clock_.now()};
        if (halt_ == Halt::Address) return {StopReason::Address, clock_.now()};
        const Ticks t = clock_.now();
        if (done && t >= nextCheck) {
            if (done()) return {StopReason::Condition, t};
            if (checkEvery != kNever) nextCheck = t + checkEvery;
        }
        if (t >= deadline) return {StopReason::Deadline, t};
        if (auto exception = exceptions_.takeable()) {
            exceptions_.enter(*exception, emulator_.reg(UC_ARM_REG_PC));
            continue;
        }
        Ticks end = std::min(deadline, components_.earliestEvent());
        if (checkEvery != kNever) end = std::min(end, nextCheck);
        if (slice != kNever && t + slice < end) end = t + slice;
        runSlice(std::max(end, t + 1));
        components_.advanceTo(clock_.now());
    }
}

// The memory fault noted during the slice enters HardFault. When that entry
// fails the run stops with the core at the faulting instruction (the CPU
// emulator leaves its pc at the start of the block), where the report and
// a debugger say it stopped.
void RunControl::faultAtMemoryAccess() {
    exceptions_.fault(memoryFaultPc_, FaultReport::Kind::Memory, memoryFaultCause_, memoryFaultAddress_);
    if (faultThisRun()) emulator_.setReg(UC_ARM_REG_PC, memoryFaultPc_ | 1u);
}

RunResult RunControl::runToAddress(std::uint32_t address, Ticks timeout) {
    stopAddress_ = address & ~1u;
    const RunResult result = run(clock_.now() + timeout, {}, kNever);
    stopAddress_.reset();
    return result;
}

RunResult RunControl::runToReturnTrap(Ticks timeout) {
    toReturnTrap_ = true;
    const RunResult result = run(clock_.now() + timeout, {}, kNever);
    toReturnTrap_ = false;
    return result;
}

// The step hook stays from one step to the next (a debugger steps many
// times in a row: `stepi N`, a software watchpoint), so that the code
// translated with it is used again; the next run that is no step removes it.
RunResult RunControl::step(Ticks timeout) {
    if (!stepHook_) {
        stepHook_ = emulator_.addCodeHook(&RunControl::onStepInstruction, this, 1, 0);
        emulator_.dropAllTranslations();
    }
    stepInstructions_ = 0;
    stepping_ = true;
    const RunResult result = run(clock_.now() + timeout, {}, kNever);
    stepping_ = false;
    return result;
}

void RunControl::removeStepHook() {
    emulator_.deleteHook(*stepHook_);
    stepHook_.reset();
    emulator_.dropAllTranslations();
}

// Runs until about `end` (the first block boundary at or after it), an
// idle loop, a fault or a stop condition.
void RunControl::runSlice(Ticks end) {
    std::uint32_t pc = emulator_.reg(UC_ARM_REG_PC);
    // Still in the idle loop the previous slice ended in, no exception taken
    // since: the engine would find the loop again at once and stop there, so
    // time skips without starting it (a long idle run is cut by every event
    // and every look its caller takes).
    if (idleLoop_ == pc && !stepHook_ && !stopAddress_ && !breakpointHooks_.contains(pc)) {
        halt_ = Halt::Idle;
        if (clock_.now() < end) clock_.skipTo(end);
        return;
    }
    idleLoop_.reset();
    sliceEnd_ = end;
    planStops(clock_.retired());
    memoryFault_ = false;
    uc_err err;
    for (;;) {
        halt_ = Halt::None;
        locator_.endBlock();
        err = emulator_.start(pc);
        if (err != UC_ERR_OK || (halt_ != Halt::Rehook && halt_ != Halt::Due)) break;
        if (halt_ == Halt::Rehook) addBlockHooks();
        else addDueHook();
        pc = resumePc_;
    }
    removeDueHook();
    if (err != UC_ERR_OK) {
        if (memoryFault_) {
            clock_.retire(memoryFaultIndex_);
            locator_.endBlock();
            faultAtMemoryAccess();
        } else {
            const std::uint32_t at = emulator_.reg(UC_ARM_REG_PC);
            retireBefore(at);
            char cause[96];
            if (err == UC_ERR_INSN_INVALID)
                std::snprintf(cause, sizeof cause, "invalid instruction 0x%04x at 0x%08x", emulator_.fetch16(at), at);
            else
                std::snprintf(cause, sizeof cause, "%s at 0x%08x", uc_strerror(err), at);
            exceptions_.fault(at, FaultReport::Kind::Instruction, cause);
        }
        return;
    }
    if (memoryFault_) {
        faultAtMemoryAccess();
        return;
    }
    if (halt_ != Halt::None) emulator_.setReg(UC_ARM_REG_PC, resumePc_);
    if (halt_ == Halt::Idle) idleLoop_ = resumePc_;
    if (halt_ == Halt::None) {
        // WFI ends the run with PC past it: the core sleeps until an event.
        retireBefore(emulator_.reg(UC_ARM_REG_PC));
        halt_ = Halt::Idle;
    }
    if (halt_ == Halt::Idle && clock_.now() < end) clock_.skipTo(end);
}

void RunControl::planStops(std::uint64_t from) {
    const Ticks event = components_.earliestEvent();
    dueAtInstruction_ = event == kNever ? ~std::uint64_t{0} : std::max(from, clock_.firstInstructionFrom(event, eventIndex_));
    stopAtInstruction_ =
        std::min(dueAtInstruction_, std::max(from, clock_.firstInstructionFrom(sliceEnd_, sliceEndIndex_)));
}

// The block stopped for Halt::Due runs afresh with a hook on the instruction
// at which the exception source falls due.
void RunControl::addDueHook() {
    const std::uint32_t address = dueAddress_;
    removeDueHook();
    dueAddress_ = address;
    dueHook_ = emulator_.addCodeHook(&RunControl::onDueInstruction, this, address, address);
    emulator_.dropTranslations(address, address + 2);
}

// The hook goes with the slice, and so does the code translated with it.
void RunControl::removeDueHook() {
    if (!dueHook_) return;
    emulator_.deleteHook(*dueHook_);
    dueHook_.reset();
    emulator_.dropTranslations(dueAddress_, dueAddress_ + 2);
}

void RunControl::onDueInstruction(uc_engine*, std::uint64_t address64, std::uint32_t, void* user) {
    auto& run = *static_cast<RunControl*>(user);
    const auto pc = static_cast<std::uint32_t>(address64);
    if (run.clock_.retired() + run.locator_.indexOf(pc) < run.dueAtInstruction_) return;
    run.retireBefore(pc);
    run.stop(Halt::SliceEnd, pc);
}

// Ends the run; it resumes at `resumeAt`. Unicorn's own PC cannot be
// trusted after a stop from the block hook: while any code hook is
// installed (a breakpoint, a step) it leaves the PC of an earlier block
// there instead of the block that was not started.
void RunControl::stop(Halt reason, std::uint32_t resumeAt) {
    halt_ = reason;
    resumePc_ = resumeAt;
    emulator_.stop();
}

// Stops the run before the instruction at pc, inside the current block.
void RunControl::haltBefore(std::uint32_t pc) {
    retireBefore(pc);
    stop(Halt::Address, pc);
}

// ---------------------------------------------------------------------------
// Breakpoints and steps

void RunControl::setBreakpoint(std::uint32_t address) {
    address &= ~1u;
    if (std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end()) return;
    breakpoints_.push_back(address);
    addBreakpointHook(address);
}

void RunControl::clearBreakpoint(std::uint32_t address) {
    address &= ~1u;
    std::erase(breakpoints_, address);
    auto found = breakpointHooks_.find(address);
    if (found == breakpointHooks_.end()) return;
    emulator_.deleteHook(found->second);
    breakpointHooks_.erase(found);
    emulator_.dropTranslations(address, address + 2);
}

void RunControl::addBreakpointHook(std::uint32_t address) {
    breakpointHooks_[address] = emulator_.addCodeHook(&RunControl::onBreakpoint, this, address, address);
    emulator_.dropTranslations(address, address + 2);
}

void RunControl::onBreakpoint(uc_engine*, std::uint64_t address64, std::uint32_t, void* user) {
    auto& run = *static_cast<RunControl*>(user);
    const auto address = static_cast<std::uint32_t>(address64);
    if (run.breakpointSkip_ == address) {
        run.breakpointSkip_.reset();
        return;
    }
    run.haltBefore(address);
}

void RunControl::onHookedAccess(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    static_cast<RunControl*>(user)->locator_.executing(static_cast<std::uint32_t>(address));
}

// Start-up copies the table from its image; any write once it holds the image
// is reported (a stack that grew below its region is the usual writer).
void RunControl::onVeneerWrite(uc_engine*, uc_mem_type, std::uint64_t address64, int size, std::int64_t value,
                               void* user) {
    auto& run = *static_cast<RunControl*>(user);
    const VeneerTable& table = *run.veneerTable_;
    const std::uint32_t bytes = table.end - table.begin;
    if (!run.veneersCopied_) {
        const std::uint8_t* copy = run.emulator_.host(table.begin, bytes);
        const std::uint8_t* image = run.emulator_.host(table.image, bytes);
        run.veneersCopied_ = copy && image && std::memcmp(copy, image, bytes) == 0;
        if (!run.veneersCopied_) return;
    }
    const auto address = static_cast<std::uint32_t>(address64);
    run.beginAccess(address, static_cast<unsigned>(size), true);
    char text[160];
    std::snprintf(text, sizeof text,
                  "write of 0x%08x into the exception veneer table (0x%08x to 0x%08x) after start-up copied it, "
                  "sp 0x%08x",
                  static_cast<std::uint32_t>(value), table.begin, table.end, run.emulator_.reg(UC_ARM_REG_SP));
    run.reportLoud_(address, text);
    run.endAccess();
}

// The block stopped for Halt::Rehook runs afresh with its hooks (access_locator.h).
void RunControl::addBlockHooks() {
    for (std::uint32_t address : toHook_) {
        emulator_.addCodeHook(&RunControl::onHookedAccess, this, address, address);
        emulator_.dropTranslations(address, address + 2);
    }
    for (std::uint32_t address : toCheck_) {
        emulator_.addCodeHook(&RunControl::onUnmasked, this, address, address);
        emulator_.dropTranslations(address, address + 2);
    }
    locator_.hooked(toHook_, toCheck_);
    toHook_.clear();
    toCheck_.clear();
}

// Right after CPSIE or MSR: an exception PRIMASK held back is taken now.
void RunControl::onUnmasked(uc_engine*, std::uint64_t address64, std::uint32_t, void* user) {
    auto& run = *static_cast<RunControl*>(user);
    if (!run.exceptions_.takeable()) return;
    const auto pc = static_cast<std::uint32_t>(address64);
    run.retireBefore(pc);
    run.stop(Halt::SliceEnd, pc);
}

void RunControl::onStepInstruction(uc_engine*, std::uint64_t address64, std::uint32_t, void* user) {
    auto& run = *static_cast<RunControl*>(user);
    if (run.stepInstructions_++ > 0) run.haltBefore(static_cast<std::uint32_t>(address64));
}

// ---------------------------------------------------------------------------
// Watchpoints

// Setting or clearing one changes the hooks only for the first and the
// last: the hooks cover every address, and watchAccess picks out the
// watched ranges.
void RunControl::setWatchpoint(const Watchpoint& watchpoint) {
    if (std::find(watchpoints_.begin(), watchpoints_.end(), watchpoint) != watchpoints_.end()) return;
    watchpoints_.push_back(watchpoint);
    if (watchHooks_.empty()) addWatchHooks();
}

void RunControl::clearWatchpoint(const Watchpoint& watchpoint) {
    std::erase(watchpoints_, watchpoint);
    if (watchpoints_.empty() && !watchHooks_.empty()) removeWatchHooks();
}

void RunControl::addWatchHooks() {
    watchHooks_.push_back(emulator_.addCodeHook(&RunControl::onWatchedInstruction, this, 1, 0));
    // Begin above end: the whole address space.
    watchHooks_.push_back(emulator_.addMemoryHook(&RunControl::onWatchedMemory, this, 1, 0));
    emulator_.dropAllTranslations();
}

void RunControl::removeWatchHooks() {
    for (uc_hook hook : watchHooks_) emulator_.deleteHook(hook);
    watchHooks_.clear();
    emulator_.dropAllTranslations();
}

bool RunControl::watched(std::uint32_t address) const {
    return std::any_of(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
        return address - w.address < w.length;
    });
}

void RunControl::watchAccess(std::uint32_t address, unsigned size, bool write) {
    if (pendingHit_) return;
    for (const Watchpoint& w : watchpoints_) {
        const bool kindMatches = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        const std::uint64_t end = std::uint64_t{address} + size;
        const bool overlaps = address < std::uint64_t{w.address} + w.length && w.address < end;
        if (kindMatches && overlaps) {
            pendingHit_ = WatchHit{w, std::max(address, w.address), write};
            return;
        }
    }
}

void RunControl::onWatchedInstruction(uc_engine*, std::uint64_t address64, std::uint32_t, void* user) {
    auto& run = *static_cast<RunControl*>(user);
    if (!run.pendingHit_) return;
    const auto pc = static_cast<std::uint32_t>(address64);
    run.retireBefore(pc);
    run.stop(Halt::Watch, pc);
}

void RunControl::onWatchedMemory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                                 void* user) {
    static_cast<RunControl*>(user)->watchAccess(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                                type == UC_MEM_WRITE);
}

// ---------------------------------------------------------------------------
// Hooks

void RunControl::onBlock(std::uint32_t address, std::uint32_t size) {
    // A new block starts only once the current one has run to its end.
    clock_.retire(locator_.blockCount());
    locator_.endBlock();
    const bool first = firstBlock_;
    firstBlock_ = false;
    if (!first) breakpointSkip_.reset();
    if (stopWanted_) return stop(Halt::Stop, address);
    // Before an idle loop can skip time: the hit's stop comes first.
    if (pendingHit_) return stop(Halt::Watch, address);
    if (address - kTrapBase < kTrapSize) {
        if (toReturnTrap_) return stop(Halt::Returned, address);
        // Not the device's memory: a fetch there faults as from any unmapped address.
        memoryFault_ = true;
        memoryFaultPc_ = address;
        memoryFaultIndex_ = 0;
        memoryFaultAddress_ = address;
        memoryFaultCause_ = "instruction fetch from " + hex(address) + ", which is unmapped";
        return stop(Halt::Fault, address);
    }
    if (stopAddress_ && address == *stopAddress_ && !first) return stop(Halt::Address, address);
    if (size == 2 && emulator_.fetch16(address) == kBranchToSelf) {
        if (defaultHandler_ && address == *defaultHandler_) {
            exceptions_.reachedDefaultHandler();
            return stop(Halt::Fault, address);
        }
        // A step, or a breakpoint on the loop, executes its branch like any other.
        if (!stepHook_ && !breakpointHooks_.contains(address)) return stop(Halt::Idle, address);
    }
    if (clock_.retired() >= stopAtInstruction_) return stop(Halt::SliceEnd, address);
    const unsigned count = locator_.startBlock(address, size);
    if (locator_.needsHooks()) {
        toHook_ = locator_.unhookedAccesses();
        toCheck_ = locator_.unhookedUnmasks();
        locator_.endBlock();
        firstBlock_ = first;  // the block has not started yet
        return stop(Halt::Rehook, address);
    }
    // An exception source falls due inside the block: the run stops right
    // before that instruction (a step stops there anyway).
    if (dueAtInstruction_ < clock_.retired() + count && !stepHook_) {
        const std::uint32_t due =
            locator_.instructionAddress(static_cast<unsigned>(dueAtInstruction_ - clock_.retired()));
        if (!dueHook_ || dueAddress_ != due) {
            dueAddress_ = due;
            locator_.endBlock();
            firstBlock_ = first;
            return stop(Halt::Due, address);
        }
    }
}

void RunControl::onInterrupt(std::uint32_t intno) {
    const std::uint32_t pc = emulator_.reg(UC_ARM_REG_PC);
    retireBefore(pc);
    switch (intno) {
    case kIntrExceptionExit:
        if (!exceptions_.exceptionReturn(pc | 1u)) stop(Halt::Fault, emulator_.reg(UC_ARM_REG_PC));
        break;
    case kIntrSvc:
        if (!exceptions_.enter(kSvcall, pc)) stop(Halt::Fault, emulator_.reg(UC_ARM_REG_PC));
        break;
    case kIntrBkpt:
        exceptions_.fault(pc, FaultReport::Kind::Breakpoint, "breakpoint instruction at " + hex(pc));
        break;
    default:
        exceptions_.fault(pc, FaultReport::Kind::Instruction, "CPU exception " + std::to_string(intno) + " at " + hex(pc));
        break;
    }
    if (faultThisRun()) stop(Halt::Fault, emulator_.reg(UC_ARM_REG_PC));
}

bool RunControl::onInvalidMemory(uc_mem_type type, std::uint32_t address, unsigned size, std::uint32_t value) {
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    if (fetch) {
        memoryFaultPc_ = address;
        memoryFaultIndex_ = locator_.blockCount();
        memoryFaultCause_ = "instruction fetch from " + hex(address) +
                            (type == UC_MEM_FETCH_PROT ? ", which is not executable" : ", which is unmapped");
    } else {
        const AccessLocator::Located at = locator_.locate(address, size, write);
        memoryFaultIndex_ = at.index;
        memoryFaultPc_ = at.pc;
        char text[96];
        if (write)
            std::snprintf(text, sizeof text, "write of 0x%08x to %s address 0x%08x", value,
                          type == UC_MEM_WRITE_PROT ? "read-only" : "unmapped", address);
        else
            std::snprintf(text, sizeof text, "read from unmapped address 0x%08x", address);
        memoryFaultCause_ = text;
        if (!at.known) memoryFaultCause_ += " by an instruction of the block at " + hex(at.pc) + " that cannot be told";
    }
    memoryFaultAddress_ = address;
    memoryFault_ = true;
    return false;
}

// Every component an access can see is brought up to the accessing
// instruction's time first.
void RunControl::beginAccess(std::uint32_t address, unsigned size, bool write) {
    const AccessLocator::Located at = locator_.locate(address, size, write);
    accessPc_ = at.pc;
    accessIndex_ = at.index;
    clock_.beginAccess(at.index);
    components_.advanceForAccess(clock_.now());
    if (!at.known)
        reportLoud_(address, std::string("cannot tell which instruction of the block at ") + hex(at.pc) + " makes this " +
                                 (write ? "write" : "read") + "; its pc and time are the block's start");
}

void RunControl::endAccess() {
    clock_.setPeriod(clocks_.mclkPeriod());
    // The access may have moved the next event, or made a pending exception
    // takeable: that one is taken at the end of the block already running.
    const std::uint64_t next = clock_.index() + 1;
    planStops(next);
    if (exceptions_.takeable()) dueAtInstruction_ = stopAtInstruction_ = next;
    clock_.endAccess();
}

std::uint32_t RunControl::onRead(std::uint32_t address, unsigned size) {
    if (!watchpoints_.empty()) watchAccess(address, size, false);
    beginAccess(address, size, false);
    const std::uint32_t value = bus_.read(address, size);
    endAccess();
    skipIdenticalPolls(address, value);
    return value;
}

void RunControl::onWrite(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (!watchpoints_.empty()) watchAccess(address, size, true);
    beginAccess(address, size, true);
    bus_.write(address, size, value);
    endAccess();
}

// ---------------------------------------------------------------------------
// Fast-forward of polling loops

// Whether nothing needs to see the iterations of the polling loop in the
// current block one by one: a step, a breakpoint or run-to address in it, a
// trace of the register, reads queued for it, a stop under way.
bool RunControl::pollIterationsUnwatched(std::uint32_t address) const {
    if (stepHook_ || stopWanted_ || watched(address)) return false;
    if (stopAddress_ && locator_.inBlock(*stopAddress_)) return false;
    for (const auto& entry : breakpointHooks_)
        if (locator_.inBlock(entry.first)) return false;
    return !bus_.traces(address) && !bus_.hasQueuedReads(address);
}

// A read at the start of a flash polling loop (poll_loop.h) that returns
// what the previous iteration read: the iterations up to the register's
// next possible change (its model's stableUntil), the next event or the
// slice end are counted as executed, exactly as if they had run.
void RunControl::skipIdenticalPolls(std::uint32_t address, std::uint32_t value) {
    if (!fastForward_ || accessIndex_ != 0 || !locator_.inFlashPollLoop()) {
        lastPoll_.valid = false;
        return;
    }
    const std::uint64_t index = clock_.retired();
    const bool repeated = lastPoll_.valid && lastPoll_.block == locator_.blockAddress() &&
                          lastPoll_.address == address && lastPoll_.value == value &&
                          lastPoll_.index + kPollLoopInstructions == index;
    lastPoll_ = PollRead{true, locator_.blockAddress(), address, value, index};
    if (!repeated || !pollIterationsUnwatched(address)) return;
    const Peripheral* model = bus_.find(address);
    const Ticks t = clock_.now();
    const Ticks stable = model ? model->stableUntil(address - model->base(), t) : t;
    if (stable <= t || stopAtInstruction_ <= index) return;
    // Skipped iteration j (1..n) reads at t + j x iteration, before the
    // register can change, and starts its block at index + 3j, before the
    // instruction at which the slice stops.
    const Ticks iteration = clock_.period() * kPollLoopInstructions;
    std::uint64_t iterations = (stopAtInstruction_ - index - 1) / kPollLoopInstructions;
    if (stable != kNever) iterations = std::min<std::uint64_t>(iterations, (stable - t - 1) / iteration);
    clock_.fastForward(iterations * kPollLoopInstructions);
    lastPoll_.index = clock_.retired();
}

}  // namespace tavrel
