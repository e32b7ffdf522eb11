// Run control: runs in slices up to a deadline, the emulator's hooks
// (blocks, register accesses, interrupts, invalid memory), stops (an
// address, a call's return, a breakpoint, a single step, a request), and
// taking pending exceptions between slices.
//
// A run ends only at a block boundary, at a breakpoint or after a step; a
// stop asked for while an access is served (a loud report, requestStop)
// takes effect at the next block: stopping inside an access would leave
// Unicorn with a half-executed block. Wherever a run stops, the next one
// resumes at the instruction that has not run yet, so how a run is cut up
// never changes what executes.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "access_locator.h"
#include "board.h"
#include "components.h"
#include "emulator.h"
#include "exception_unit.h"
#include "instruction_clock.h"

namespace tavrel {

class RunControl {
public:
    struct Parts {
        Emulator& emulator;
        InstructionClock& clock;
        AccessLocator& locator;
        ExceptionUnit& exceptions;
        Components& components;
        Bus& bus;
        const ClockTree& clocks;
        // A loud report (Board::reportLoud): address, message.
        std::function<void(std::uint32_t, const std::string&)> reportLoud;
    };
    explicit RunControl(const Parts& parts);
    // The engine calls these; pass it client() when it is made.
    static Emulator::Client client(RunControl& run);

    // After the engine was opened afresh: breakpoint hooks again.
    void engineOpened();
    void setDefaultHandler(std::optional<std::uint32_t> address) { defaultHandler_ = address; }
    // The exception veneer table in SRAM, [begin, end), and its load image
    // in flash: once start-up has copied it (the table equals the image), a
    // write into it is a loud report with the writing instruction and SP.
    struct VeneerTable {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t image;
    };
    void setVeneerTable(std::optional<VeneerTable> table) { veneerTable_ = table; }

    // Runs until the deadline, `done` (asked between slices of at most
    // `slice`), a stop or a report.
    RunResult run(Ticks deadline, const std::function<bool()>& done, Ticks slice);
    // Runs until the deadline, a stop, a report or `check`, asked every
    // `interval` counted from the previous question (see Board::runChecking).
    RunResult runChecking(Ticks deadline, const std::function<bool()>& check, Ticks interval);
    RunResult runToAddress(std::uint32_t address, Ticks timeout);
    // A run that ends when execution reaches the host's return trap.
    RunResult runToReturnTrap(Ticks timeout);
    RunResult step(Ticks timeout);

    void setBreakpoint(std::uint32_t address);
    void clearBreakpoint(std::uint32_t address);
    const std::vector<std::uint32_t>& breakpoints() const { return breakpoints_; }

    void setWatchpoint(const Watchpoint& watchpoint);
    void clearWatchpoint(const Watchpoint& watchpoint);
    const std::vector<Watchpoint>& watchpoints() const { return watchpoints_; }
    const std::optional<WatchHit>& watchpointHit() const { return watchHit_; }

    // A loud report or a component's request ends the run at the next block.
    void loudReported() { loudThisRun_ = stopWanted_ = true; }
    void requestStop() { stopRequested_ = stopWanted_ = true; }

    // Inside an access: the accessing instruction.
    std::uint32_t accessPc() const { return accessPc_; }

    // Fast-forward of polling loops (see Board::setFastForward).
    void setFastForward(bool on) { fastForward_ = on; }
    bool fastForward() const { return fastForward_; }

private:
    RunResult run(Ticks deadline, const std::function<bool()>& done, Ticks slice, Ticks checkEvery);
    // Why the emulator last stopped, as far as the hooks know.
    // Rehook: a block about to run needs hooks first (access_locator.h).
    // Due: an exception source falls due inside a block about to run; it
    // runs afresh with a hook on that instruction.
    enum class Halt { None, SliceEnd, Idle, Address, Returned, Fault, Stop, Watch, Rehook, Due };

    void runSlice(Ticks end);
    void faultAtMemoryAccess();
    // Where the slice stops and where an exception source next falls due,
    // from instruction `from` on (`from` itself when nothing is left to run).
    void planStops(std::uint64_t from);
    void stop(Halt reason, std::uint32_t resumeAt);
    void haltBefore(std::uint32_t pc);
    // Counts the current block as executed up to (not including) pc.
    void retireBefore(std::uint32_t pc) {
        clock_.retire(locator_.indexOf(pc));
        locator_.endBlock(pc);
    }
    bool faultThisRun() const { return exceptions_.reportCount() != faultMark_; }
    void addBreakpointHook(std::uint32_t address);
    void removeStepHook();
    void addWatchHooks();
    void removeWatchHooks();
    // An access of the running instruction: a hit is kept until the next
    // instruction starts, where the run stops.
    void watchAccess(std::uint32_t address, unsigned size, bool write);
    bool watched(std::uint32_t address) const;

    void onBlock(std::uint32_t address, std::uint32_t size);
    void onInterrupt(std::uint32_t intno);
    bool onInvalidMemory(uc_mem_type type, std::uint32_t address, unsigned size, std::uint32_t value);
    void beginAccess(std::uint32_t address, unsigned size, bool write);
    void endAccess();
    std::uint32_t onRead(std::uint32_t address, unsigned size);
    void onWrite(std::uint32_t address, unsigned size, std::uint32_t value);
    static void onBreakpoint(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void onStepInstruction(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void onWatchedInstruction(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void onWatchedMemory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                                void* user);
    static void onHookedAccess(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void onUnmasked(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void onDueInstruction(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void onVeneerWrite(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                              void* user);
    void addBlockHooks();
    void addDueHook();
    void removeDueHook();
    bool pollIterationsUnwatched(std::uint32_t address) const;
    void skipIdenticalPolls(std::uint32_t address, std::uint32_t value);

    Emulator& emulator_;
    InstructionClock& clock_;
    AccessLocator& locator_;
    ExceptionUnit& exceptions_;
    Components& components_;
    Bus& bus_;
    const ClockTree& clocks_;
    std::function<void(std::uint32_t, const std::string&)> reportLoud_;

    // The run.
    Halt halt_ = Halt::None;
    std::uint32_t resumePc_ = 0;  // where a run stopped by a hook resumes
    // The slice stops at the first block boundary from stopAtInstruction_
    // on, and exactly before dueAtInstruction_, the first instruction that
    // starts once the next component event is due (or right after an access
    // that made an exception takeable), so that a pending exception is taken
    // there however the run is cut up or stepped.
    std::uint64_t stopAtInstruction_ = 0;
    std::uint64_t dueAtInstruction_ = 0;
    InstructionClock::IndexCache sliceEndIndex_;
    InstructionClock::IndexCache eventIndex_;
    std::optional<uc_hook> dueHook_;
    std::uint32_t dueAddress_ = 0;
    Ticks sliceEnd_ = 0;
    bool stopWanted_ = false;  // a loud report or requestStop during this run
    bool stopRequested_ = false;
    bool loudThisRun_ = false;
    std::uint64_t faultMark_ = 0;  // fault reports before this run
    bool firstBlock_ = false;
    bool toReturnTrap_ = false;
    std::optional<std::uint32_t> stopAddress_;
    // The idle `b .` the last slice of this run ended in (none for WFI).
    std::optional<std::uint32_t> idleLoop_;
    std::optional<std::uint32_t> defaultHandler_;

    // The access being served.
    std::uint32_t accessPc_ = 0;
    unsigned accessIndex_ = 0;  // in its block

    // Fast-forward of polling loops: the latest read at a loop's start.
    struct PollRead {
        bool valid = false;
        std::uint32_t block = 0;
        std::uint32_t address = 0;
        std::uint32_t value = 0;
        std::uint64_t index = 0;  // instruction index of the read
    };
    bool fastForward_ = true;
    PollRead lastPoll_;

    // Debugging: one bounded code hook per breakpoint, and while stepping a
    // code hook on every instruction. Code translated before a hook was
    // added or deleted is dropped from Unicorn's cache, so the change takes
    // effect there too and neither costs anything while absent.
    std::vector<std::uint32_t> breakpoints_;
    std::map<std::uint32_t, uc_hook> breakpointHooks_;
    std::optional<std::uint32_t> breakpointSkip_;  // the run's start instruction, until it has run
    std::optional<uc_hook> stepHook_;
    bool stepping_ = false;  // the run is a step
    unsigned stepInstructions_ = 0;
    // Watchpoints: while any is set, a code hook on every instruction (the
    // stop comes right after the accessing one) and one memory hook on
    // every address, which the engine calls for memory only; register
    // accesses are checked where they are served.
    std::vector<Watchpoint> watchpoints_;
    std::vector<uc_hook> watchHooks_;
    std::optional<WatchHit> pendingHit_;  // seen during the running instruction
    std::optional<WatchHit> watchHit_;    // the hit the last run stopped for
    std::optional<VeneerTable> veneerTable_;
    bool veneersCopied_ = false;
    // What the block stopped for Halt::Rehook needs hooked: loads and
    // stores, and the instructions after CPSIE or MSR.
    std::vector<std::uint32_t> toHook_;
    std::vector<std::uint32_t> toCheck_;

    // Fault seen by the invalid-memory hook.
    bool memoryFault_ = false;
    std::string memoryFaultCause_;
    std::uint32_t memoryFaultAddress_ = 0;
    std::uint32_t memoryFaultPc_ = 0;
    unsigned memoryFaultIndex_ = 0;
};

}  // namespace tavrel
