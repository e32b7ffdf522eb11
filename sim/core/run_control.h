// Run control: runs the core in slices up to a deadline, serves its
// register accesses (the device ports behind the core's page table),
// handles what stops it (an address, a call's return, a breakpoint, a
// single step, a watchpoint, a request, a fault), skips idle loops and
// sleep to the next event, and fast-forwards polling loops.
//
// The core stops only at instruction boundaries, and every access knows
// its instruction (pc and first cycle), so wherever a run stops the next
// one resumes at the instruction that has not run yet, and how a run is
// cut up never changes what executes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock_tree.h"
#include "core/components.h"
#include "core/cpu/cpu.h"
#include "core/cycle_clock.h"
#include "core/fault_reports.h"
#include "core/run_types.h"

namespace tavrel {

class Peripheral;

class RunControl : public cpu::Client {
public:
    struct Parts {
        cpu::Cpu& cpu;  // constructed after run control (it is the core's client)
        CycleClock& clock;
        FaultReports& faults;
        Components& components;
        Bus& bus;
        const ClockTree& clocks;
        // A loud report made (BoardView::reportLoud does the same with the time and pc of now).
        std::function<void(LoudReport)> reportLoud;
    };
    explicit RunControl(const Parts& parts);
    ~RunControl();

    // Register windows: every access in [base, base + size) goes to run
    // control, and to the bus with the model of its page, if any.
    void mapWindow(std::uint32_t base, std::uint32_t size);
    void mapModel(Peripheral& model);

    void setDefaultHandler(std::optional<std::uint32_t> address) { defaultHandler_ = address; }
    // The exception veneer table in SRAM, [begin, end), and its load image
    // in flash: once start-up has copied it (the table equals the image), a
    // write into it is a loud report with the writing instruction and SP.
    struct VeneerTable {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t image;
    };
    void setVeneerTable(std::optional<VeneerTable> table);
    // Power-on reset of what run control keeps about the firmware.
    void reset();
    // What a board snapshot keeps of it: whether start-up has copied the
    // veneer table. What it learnt of the code is learnt again.
    void saveState(nlohmann::json& out) const { out = {{"veneers_copied", veneersCopied_}}; }
    void loadState(const nlohmann::json& in) {
        veneersCopied_ = in.at("veneers_copied").get<bool>();
        lastPoll_.valid = false;
        forgetFlash();
    }
    // Flash changed (load, reset, a host write): what was learnt of its code is stale.
    void forgetFlash();

    // Board time: the time of the core's cycle count (inside an access, the
    // accessing instruction's first cycle).
    Ticks now() const { return clock_.timeAt(cpu_.state().cycles); }

    // Runs until the deadline, `done` (asked between slices of at most
    // `slice`), a stop or a report.
    RunResult run(Ticks deadline, const std::function<bool()>& done, Ticks slice);
    // Runs until the deadline, a stop, a report or `check`, asked every
    // `interval` counted from the previous question (see Board::runChecking).
    using Check = std::function<CheckAnswer()>;
    RunResult runChecking(Ticks deadline, const Check& check, Ticks interval);
    RunResult runToAddress(std::uint32_t address, Ticks timeout);
    // A run that ends when execution returns to the host's return trap.
    RunResult runToReturnTrap(Ticks timeout);
    RunResult step(Ticks timeout);

    void setBreakpoint(std::uint32_t address);
    void clearBreakpoint(std::uint32_t address);
    const std::vector<std::uint32_t>& breakpoints() const { return breakpoints_; }

    void setWatchpoint(const Watchpoint& watchpoint);
    void clearWatchpoint(const Watchpoint& watchpoint);
    const std::vector<Watchpoint>& watchpoints() const { return watchpoints_; }
    const std::optional<WatchHit>& watchpointHit() const { return watchHit_; }

    // A loud report or a component's request ends the run at the next instruction boundary.
    void loudReported() {
        loudThisRun_ = true;
        cpu_.requestStop();
    }
    void requestStop() {
        stopRequested_ = true;
        cpu_.requestStop();
    }

    // Inside an access: the accessing instruction; else the next one.
    std::uint32_t currentPc() const { return inAccess_ ? accessPc_ : cpu_.state().r[15]; }

    // Fast-forward of polling loops (see Board::setFastForward).
    void setFastForward(bool on) { fastForward_ = on; }
    bool fastForward() const { return fastForward_; }

private:
    // The access path (the device ports call these): the model covering
    // the address and its slot among the components, or neither.
    struct Accessed {
        Peripheral* model = nullptr;
        Components::Slot slot = Components::kNoSlot;
    };
    std::uint32_t read(Accessed accessed, std::uint32_t address, unsigned size, const cpu::AccessContext& at);
    void write(Accessed accessed, std::uint32_t address, unsigned size, std::uint32_t value,
               const cpu::AccessContext& at);
    // After an access that may have changed MCLK or moved the next event.
    void planAfterAccess(const cpu::AccessContext& at);

    // Why the slice ended, beyond what the core says.
    enum class Halt { None, Address, Returned };

    // cpu::Client
    cpu::FaultAction onFault(const cpu::Fault& fault) override;
    bool onWatchpoint(const cpu::WatchHit& hit) override;
    void onExceptionEntry(unsigned exception, std::uint32_t frame, std::uint32_t returnAddress) override;
    void onExceptionReturn(unsigned exception, std::uint32_t excReturn) override;

    RunResult run(Ticks deadline, const Check& check, Ticks slice, Ticks checkEvery);
    RunResult runSlices(Ticks deadline, const Check& check, Ticks slice, Ticks checkEvery);
    void beginRun();
    // The core idles (an idle `b .` or asleep) with nothing to take.
    bool idling() const;
    // While idling, the questions every `checkEvery` that fall before
    // `until` pass at once: the core spends the cycles up to the last of
    // them as slices ending at each would. Returns that instant (now if none).
    Ticks idleThroughChecks(Ticks until, Ticks checkEvery);
    // Why the run must stop now, if it must.
    std::optional<StopReason> stopReason() const;
    // `event`: the earliest component event, as the slice was planned with.
    void runSlice(Ticks end, Ticks event, bool firstSlice);
    // The core's cycle limit: the slice end, or the first cycle once the
    // next component event (`event`) is due, whichever comes first.
    void planLimit(Ticks event);
    bool faultThisRun() const { return faults_.reportCount() != faultMark_; }
    bool breakpointAt(std::uint32_t pc) const;
    bool atDefaultHandler() const;
    // Idle `b .` iterations (counted as executed) or sleep up to the cycle limit.
    void skipIdle();
    void veneerWrite(const cpu::WatchHit& hit);
    // The veneer table's report waits for the end of the writing instruction
    // or exception entry: an entry's frame below the stack region has its
    // own report, which says more.
    void flushVeneerReport();
    bool pollIterationsUnwatched(std::uint32_t pc, std::uint32_t address) const;
    bool isFlashPollLoop(std::uint32_t pc);
    bool learnPollLoopAt(std::uint32_t pc);
    void skipIdenticalPolls(const Peripheral* model, std::uint32_t address, std::uint32_t value,
                            const cpu::AccessContext& at);

    cpu::Cpu& cpu_;
    CycleClock& clock_;
    FaultReports& faults_;
    Components& components_;
    Bus& bus_;
    const ClockTree& clocks_;
    std::function<void(LoudReport)> reportLoud_;

    // The register windows' device ports, one per model, and one for the
    // pages no model covers.
    struct Port;
    std::vector<std::unique_ptr<Port>> ports_;

    // The run.
    Halt halt_ = Halt::None;
    std::uint64_t sliceLimit_ = 0;  // first cycle at or after the slice end
    std::uint64_t cycleLimit_ = 0;  // what the core runs to (sliceLimit_ or an earlier event)
    bool stopRequested_ = false;
    std::optional<std::uint32_t> idleLoopAt_;  // the `b .` the core stopped at in the last slice
    bool loudThisRun_ = false;
    std::uint64_t faultMark_ = 0;  // fault reports before this run
    bool toReturnTrap_ = false;
    std::optional<std::uint32_t> stopAddress_;
    std::optional<std::uint32_t> defaultHandler_;

    // The access being served.
    bool inAccess_ = false;
    std::uint32_t accessPc_ = 0;

    // Fast-forward of polling loops: the latest read at a loop's start.
    struct PollRead {
        bool valid = false;
        std::uint32_t pc = 0;
        std::uint32_t address = 0;
        std::uint32_t value = 0;
        std::uint64_t instruction = 0;  // the read's instruction index
        std::uint64_t cycle = 0;        // and first cycle
    };
    bool fastForward_ = true;
    PollRead lastPoll_;
    // Per flash halfword: whether a polling loop starts there.
    enum class PollLoopAt : std::uint8_t { Unknown, No, Yes };
    std::vector<PollLoopAt> pollLoopAt_;

    // Debugging. The core holds the breakpoints (the user's and a run's
    // stop address) and the watchpoints (the user's and the veneer table's).
    std::vector<std::uint32_t> breakpoints_;
    bool stepping_ = false;
    std::vector<Watchpoint> watchpoints_;
    std::optional<WatchHit> watchHit_;  // the hit the last run stopped for
    bool watchStop_ = false;            // a user watchpoint was hit in this run
    std::optional<VeneerTable> veneerTable_;
    bool veneersCopied_ = false;
    std::optional<LoudReport> veneerReport_;
};

}  // namespace tavrel
