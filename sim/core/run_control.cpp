#include "core/run_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/cpu/cycles.h"
#include "core/memory_map.h"
#include "core/peripheral.h"
#include "core/poll_loop.h"

namespace tavrel {

namespace {

constexpr std::uint16_t kBranchToSelf = 0xE7FE;  // `b .`

}  // namespace

// A register window's pages, or one model's, in the core's page table: the
// access goes to run control with the model already known.
struct RunControl::Port final : cpu::Device {
    Port(RunControl& run, Peripheral* model, Components::Slot slot) : run(run), model(model), slot(slot) {}
    // A model's last page may reach past it.
    Accessed at(std::uint32_t address) const {
        return model && model->contains(address) ? Accessed{model, slot} : Accessed{};
    }
    std::uint32_t read(std::uint32_t address, unsigned size, const cpu::AccessContext& context) override {
        return run.read(at(address), address, size, context);
    }
    void write(std::uint32_t address, unsigned size, std::uint32_t value, const cpu::AccessContext& context) override {
        run.write(at(address), address, size, value, context);
    }
    RunControl& run;
    Peripheral* model;
    Components::Slot slot;  // the model's among the components
};

RunControl::RunControl(const Parts& parts)
    : cpu_(parts.cpu),
      clock_(parts.clock),
      faults_(parts.faults),
      components_(parts.components),
      bus_(parts.bus),
      clocks_(parts.clocks),
      reportLoud_(parts.reportLoud),
      pollLoopAt_(kFlashSize / 2, PollLoopAt::Unknown) {}

RunControl::~RunControl() = default;

void RunControl::mapWindow(std::uint32_t base, std::uint32_t size) {
    ports_.push_back(std::make_unique<Port>(*this, nullptr, Components::kNoSlot));
    cpu_.mapDevice(base, size, *ports_.back());
}

void RunControl::mapModel(Peripheral& model) {
    constexpr std::uint32_t kPage = 0x100;
    const std::uint32_t first = model.base() & ~(kPage - 1);
    const std::uint32_t last = (model.base() + model.size() + kPage - 1) & ~(kPage - 1);
    ports_.push_back(std::make_unique<Port>(*this, &model, components_.slotOf(model)));
    cpu_.mapDevice(first, last - first, *ports_.back());
}

void RunControl::setVeneerTable(std::optional<VeneerTable> table) {
    if (veneerTable_) cpu_.clearWatchpoint({veneerTable_->begin, veneerTable_->end - veneerTable_->begin});
    veneerTable_ = table;
    if (veneerTable_) cpu_.setWatchpoint({veneerTable_->begin, veneerTable_->end - veneerTable_->begin});
}

void RunControl::reset() {
    veneersCopied_ = false;
    lastPoll_.valid = false;
    forgetFlash();
}

void RunControl::forgetFlash() { std::fill(pollLoopAt_.begin(), pollLoopAt_.end(), PollLoopAt::Unknown); }

// ---------------------------------------------------------------------------
// Runs

void RunControl::beginRun() {
    // The host may have changed anything since the last run.
    components_.allStale();
    idleLoopAt_.reset();
    stopRequested_ = false;
    loudThisRun_ = false;
    faultMark_ = faults_.reportCount();
    lastPoll_.valid = false;  // the host may have changed registers since
    halt_ = Halt::None;
    watchHit_.reset();
    watchStop_ = false;
}

std::optional<StopReason> RunControl::stopReason() const {
    if (faultThisRun()) return StopReason::Fault;
    if (loudThisRun_) return StopReason::Loud;
    if (stopRequested_) return StopReason::Stopped;
    if (watchStop_) return StopReason::Watchpoint;
    if (halt_ == Halt::Returned) return StopReason::Returned;
    if (halt_ == Halt::Address) return StopReason::Address;
    return std::nullopt;
}

RunResult RunControl::run(Ticks deadline, const std::function<bool()>& done, Ticks slice) {
    if (!done) return run(deadline, Check{}, slice, kNever);
    const Check asked = [&done] { return CheckAnswer{done(), 0}; };
    return run(deadline, asked, slice, kNever);
}

RunResult RunControl::runChecking(Ticks deadline, const Check& check, Ticks interval) {
    return run(deadline, check, kNever, interval);
}

// `check` is asked at every slice end, or (checkEvery given) only at the
// first slice end at or after each instant `checkEvery` past the previous
// question: where a run to that instant would have ended.
// Between runs every component stands at the present, quiet or not: what
// the host reads of them, and a snapshot, do not depend on where runs ended.
RunResult RunControl::run(Ticks deadline, const Check& check, Ticks slice, Ticks checkEvery) {
    beginRun();
    const RunResult result = runSlices(deadline, check, slice, checkEvery);
    components_.advanceTo(now());
    return result;
}

// A question the check's last answer holds for is left out; while the
// core idles, so are the slice ends it would have been asked at.
RunResult RunControl::runSlices(Ticks deadline, const Check& check, Ticks slice, Ticks checkEvery) {
    Ticks nextCheck = checkEvery == kNever ? 0 : now() + checkEvery;  // 0: at every slice end
    for (bool first = true;; first = false) {
        if (auto reason = stopReason()) return {*reason, now()};
        Ticks t = now();
        Ticks unchangedUntil = 0;  // the answer holds before it while only time passes
        if (check && t >= nextCheck) {
            const CheckAnswer answer = check();
            if (answer.stop) return {StopReason::Condition, t};
            if (checkEvery != kNever) {
                unchangedUntil = answer.unchangedUntil;
                nextCheck = t + checkEvery;
            } else {
                // `check` may have changed the board; a periodic check only looks (Board::runChecking).
                components_.allStale();
                idleLoopAt_.reset();
            }
        }
        if (t >= deadline) return {StopReason::Deadline, t};
        const Ticks event = components_.earliestEvent();
        if (unchangedUntil > t && idling()) {
            t = idleThroughChecks(std::min({deadline, event, unchangedUntil}), checkEvery);
            nextCheck = t + checkEvery;
        }
        Ticks end = std::min(deadline, event);
        if (checkEvery != kNever) end = std::min(end, nextCheck);
        if (slice != kNever && t + slice < end) end = t + slice;
        runSlice(std::max(end, t + 1), event, first);
        components_.advanceDue(now());
    }
}

// What runSlice finds when it starts: the idle loop the previous slice
// stopped at, or a sleep nothing pending can end.
bool RunControl::idling() const {
    const cpu::State& s = cpu_.state();
    if (cpu_.takeableException() >= 0) return false;
    if (s.sleeping) return s.pending == 0 && !s.eventRegister;
    return idleLoopAt_ == s.r[15];
}

// Each question's slice would have ended at the first idle boundary at or
// after its instant: a whole number of `b .` iterations (any cycle, asleep)
// past the previous question's, the same number every time, as MCLK cannot
// change meanwhile. Nothing else happens at those slice ends: no event is
// due, and what is not quiet is brought up at the next one as it would be there.
Ticks RunControl::idleThroughChecks(Ticks until, Ticks checkEvery) {
    const cpu::State& s = cpu_.state();
    clock_.setPeriod(s.cycles, clocks_.mclkPeriod());
    const std::uint64_t toNext = clock_.firstCycleFrom(now() + checkEvery) - s.cycles;
    constexpr std::uint64_t kIteration = cpu::cycles::kBranchTaken;
    const std::uint64_t step = s.sleeping ? toNext : (toNext + kIteration - 1) / kIteration * kIteration;
    const std::uint64_t untilCycle = clock_.firstCycleFrom(until);
    if (untilCycle <= s.cycles + step) return now();
    const std::uint64_t cycles = (untilCycle - s.cycles - 1) / step * step;  // the questions before `until`
    if (s.sleeping)
        cpu_.addSpent(0, cycles);
    else
        cpu_.addSpentIterations(s.r[15], 1, cycles / kIteration, cycles);
    return now();
}

RunResult RunControl::runToAddress(std::uint32_t address, Ticks timeout) {
    address &= ~1u;
    const bool temporary = std::find(breakpoints_.begin(), breakpoints_.end(), address) == breakpoints_.end();
    stopAddress_ = address;
    if (temporary) cpu_.setBreakpoint(address);
    const RunResult result = run(now() + timeout, {}, kNever);
    if (temporary) cpu_.clearBreakpoint(address);
    stopAddress_.reset();
    return result;
}

RunResult RunControl::runToReturnTrap(Ticks timeout) {
    toReturnTrap_ = true;
    const RunResult result = run(now() + timeout, {}, kNever);
    toReturnTrap_ = false;
    return result;
}

// One instruction: a due exception is entered first (the core's step does
// that alone), a sleeping core first waits for what wakes it.
RunResult RunControl::step(Ticks timeout) {
    beginRun();
    stepping_ = true;
    const Ticks deadline = now() + timeout;
    const std::uint64_t before = cpu_.state().instructions;
    components_.advanceTo(now());
    RunResult result;
    for (;;) {
        if (auto reason = stopReason()) {
            result = {*reason, now()};
            break;
        }
        if (cpu_.state().instructions != before) {
            result = {StopReason::Address, now()};
            break;
        }
        if (now() >= deadline) {
            result = {StopReason::Deadline, now()};
            break;
        }
        clock_.setPeriod(cpu_.state().cycles, clocks_.mclkPeriod());
        sliceLimit_ = clock_.firstCycleFrom(deadline);
        planLimit(components_.earliestEvent());
        if (atDefaultHandler()) {
            faults_.reachedDefaultHandler(cpu_);
        } else if (cpu_.state().sleeping && cpu_.takeableException() < 0) {
            skipIdle();
        } else if (const cpu::Stop stop = cpu_.step(); stop == cpu::Stop::Fault || stop == cpu::Stop::Lockup) {
            flushVeneerReport();
            if (!stopReason()) {
                result = {StopReason::Fault, now()};
                break;
            }
        }
        flushVeneerReport();
        components_.advanceTo(now());
    }
    stepping_ = false;
    return result;
}

// Default_handler's `b .` is where the firmware gives up: reaching it ends
// the run with the report, before a breakpoint there or a step sees it spin.
bool RunControl::atDefaultHandler() const {
    const std::uint32_t pc = cpu_.state().r[15];
    if (!defaultHandler_ || pc != *defaultHandler_ || cpu_.takeableException() >= 0) return false;
    const std::uint8_t* code = cpu_.host(pc, 2);
    return code && (code[0] | code[1] << 8) == kBranchToSelf;
}

bool RunControl::breakpointAt(std::uint32_t pc) const {
    const std::vector<std::uint32_t>& set = cpu_.breakpoints();
    return !set.empty() && std::find(set.begin(), set.end(), pc) != set.end();
}

// Runs until about `end` (the first instruction boundary at or after it),
// an idle loop, a fault or a stop condition.
void RunControl::runSlice(Ticks end, Ticks event, bool firstSlice) {
    // The host may have changed MCLK (a register written by a debugger or a test).
    clock_.setPeriod(cpu_.state().cycles, clocks_.mclkPeriod());
    sliceLimit_ = clock_.firstCycleFrom(end);
    planLimit(event);
    // Still in the idle loop the previous slice stopped at, with nothing to
    // take: its iterations are counted on without entering the core.
    if (idleLoopAt_ == cpu_.state().r[15] && cpu_.takeableException() < 0) return skipIdle();
    idleLoopAt_.reset();
    if (atDefaultHandler()) return faults_.reachedDefaultHandler(cpu_);
    // The core lets the instruction it starts at run past a breakpoint: only
    // the run's first slice may (a run resumed at a breakpoint gets past it).
    if (!firstSlice && cpu_.takeableException() < 0 && breakpointAt(cpu_.state().r[15])) {
        halt_ = Halt::Address;
        return;
    }
    const cpu::Stop stop = cpu_.run(cycleLimit_);
    flushVeneerReport();
    switch (stop) {
    case cpu::Stop::Breakpoint: halt_ = Halt::Address; return;
    case cpu::Stop::Idle: {
        const std::uint32_t pc = cpu_.state().r[15];
        if (atDefaultHandler()) return faults_.reachedDefaultHandler(cpu_);
        // A breakpoint on the loop sees every iteration.
        if (breakpointAt(pc)) {
            cpu_.step();
            return flushVeneerReport();
        }
        idleLoopAt_ = pc;
        return skipIdle();
    }
    case cpu::Stop::Sleep: return skipIdle();
    default:
        // Limit, a request, a watchpoint: nothing more to do here; a held
        // fault or a lockup has made its report (or is the call's return).
        return;
    }
}

void RunControl::planLimit(Ticks event) {
    std::uint64_t limit = sliceLimit_;
    if (event != kNever) limit = std::min(limit, clock_.firstCycleFrom(event));
    if (limit == cycleLimit_) return;
    cycleLimit_ = limit;
    if (inAccess_) cpu_.setCycleLimit(limit);
}

// An idle `b .` spins until an exception can be taken: its iterations up to
// the cycle limit are counted as executed, in whole iterations, so the core
// meets the limit at the very boundary a step-by-step run would. A
// sleeping core just spends the cycles.
void RunControl::skipIdle() {
    const cpu::State& s = cpu_.state();
    if (s.cycles >= cycleLimit_) return;
    const std::uint64_t cycles = cycleLimit_ - s.cycles;
    if (s.sleeping) return cpu_.addSpent(0, cycles);
    const std::uint64_t iterations = (cycles + cpu::cycles::kBranchTaken - 1) / cpu::cycles::kBranchTaken;
    cpu_.addSpentIterations(s.r[15], 1, iterations, iterations * cpu::cycles::kBranchTaken);
}

// ---------------------------------------------------------------------------
// Breakpoints and watchpoints: the core's own, each a decoded entry or a
// few page flags; a run's stop address shares a breakpoint with the user.

void RunControl::setBreakpoint(std::uint32_t address) {
    address &= ~1u;
    if (std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end()) return;
    breakpoints_.push_back(address);
    cpu_.setBreakpoint(address);
}

void RunControl::clearBreakpoint(std::uint32_t address) {
    address &= ~1u;
    const auto found = std::find(breakpoints_.begin(), breakpoints_.end(), address);
    if (found == breakpoints_.end()) return;
    breakpoints_.erase(found);
    if (stopAddress_ != address) cpu_.clearBreakpoint(address);
}

void RunControl::setWatchpoint(const Watchpoint& watchpoint) {
    if (std::find(watchpoints_.begin(), watchpoints_.end(), watchpoint) != watchpoints_.end()) return;
    watchpoints_.push_back(watchpoint);
    cpu_.setWatchpoint(watchpoint);
}

void RunControl::clearWatchpoint(const Watchpoint& watchpoint) {
    const auto found = std::find(watchpoints_.begin(), watchpoints_.end(), watchpoint);
    if (found == watchpoints_.end()) return;
    watchpoints_.erase(found);
    const bool veneers =
        veneerTable_ && watchpoint == Watchpoint{veneerTable_->begin, veneerTable_->end - veneerTable_->begin};
    if (!veneers) cpu_.clearWatchpoint(watchpoint);
}

// ---------------------------------------------------------------------------
// The core's hooks

cpu::FaultAction RunControl::onFault(const cpu::Fault& fault) {
    // call() returns through LR = the trap, which is no memory: the fetch is the return.
    if (toReturnTrap_ && fault.kind == cpu::FaultKind::FetchUnmapped && fault.address - kTrapBase < kTrapSize) {
        halt_ = Halt::Returned;
        return cpu::FaultAction::Hold;
    }
    return faults_.onFault(fault, cpu_.takeableException(), cpu_.state().r[13]);
}

bool RunControl::onWatchpoint(const cpu::WatchHit& hit) {
    const bool veneers =
        veneerTable_ && hit.watchpoint.address == veneerTable_->begin && hit.watchpoint.kind == cpu::WatchKind::Write;
    if (veneers) veneerWrite(hit);
    const Watchpoint watched{hit.watchpoint.address, hit.watchpoint.length,
                             static_cast<WatchKind>(hit.watchpoint.kind)};
    if (std::find(watchpoints_.begin(), watchpoints_.end(), watched) == watchpoints_.end()) return false;
    // The first hit of the instruction is the one reported.
    if (!watchStop_) watchHit_ = WatchHit{watched, std::max(hit.address, watched.address), hit.write};
    watchStop_ = true;
    return true;
}

void RunControl::onExceptionEntry(unsigned exception, std::uint32_t frame, std::uint32_t returnAddress) {
    const bool belowStack = faults_.entered(exception, frame, returnAddress, cpu_);
    if (belowStack && veneerReport_ && veneerReport_->address - frame < 32) veneerReport_.reset();
}

void RunControl::onExceptionReturn(unsigned exception, std::uint32_t) { faults_.returned(exception); }

// Start-up copies the table from its image; any write once it holds the
// image is reported (a stack that grew below its region is the usual
// writer). The core tells of a store once it has written.
void RunControl::veneerWrite(const cpu::WatchHit& hit) {
    const VeneerTable& table = *veneerTable_;
    const std::uint32_t bytes = table.end - table.begin;
    if (!veneersCopied_) {
        const std::uint8_t* copy = cpu_.host(table.begin, bytes);
        const std::uint8_t* image = cpu_.host(table.image, bytes);
        veneersCopied_ = copy && image && std::memcmp(copy, image, bytes) == 0;
        return;
    }
    if (veneerReport_) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "write of 0x%08x into the exception veneer table (0x%08x to 0x%08x) after start-up copied it, "
                  "sp 0x%08x",
                  hit.value, table.begin, table.end, cpu_.state().r[13]);
    veneerReport_ = LoudReport{now(), hit.pc, std::max(hit.address, table.begin), text};
    cpu_.requestStop();
}

void RunControl::flushVeneerReport() {
    if (!veneerReport_) return;
    reportLoud_(std::move(*veneerReport_));
    veneerReport_.reset();
    loudThisRun_ = true;
}

// ---------------------------------------------------------------------------
// Register accesses

// The accessed model, and every component an access can see that is not
// quiet then, is brought up to the accessing instruction's time first; the
// access may move the next event (or change MCLK from the accessing
// instruction on), so the cycle limit is planned again. A read without
// side effect while every component is quiet changes none of that: the
// model's rows bring it up to the instant themselves, and the limit stands.
std::uint32_t RunControl::read(Accessed accessed, std::uint32_t address, unsigned size, const cpu::AccessContext& at) {
    Peripheral* model = accessed.model;
    inAccess_ = true;
    accessPc_ = at.pc;
    const Ticks t = clock_.timeAt(at.cycle);
    const bool changesNothing = model && components_.quietAt(t) && model->readChangesNothing(address - model->base());
    if (!changesNothing) components_.advanceForAccess(t, accessed.slot);
    const std::uint32_t value = bus_.read(model, address, size);
    if (!changesNothing) planAfterAccess(at);
    if (fastForward_) {
        if (isFlashPollLoop(at.pc))
            skipIdenticalPolls(model, address, value, at);
        else
            lastPoll_.valid = false;
    }
    inAccess_ = false;
    return value;
}

void RunControl::write(Accessed accessed, std::uint32_t address, unsigned size, std::uint32_t value,
                       const cpu::AccessContext& at) {
    inAccess_ = true;
    accessPc_ = at.pc;
    components_.advanceForAccess(clock_.timeAt(at.cycle), accessed.slot);
    bus_.write(accessed.model, address, size, value);
    components_.written(accessed.slot);
    planAfterAccess(at);
    inAccess_ = false;
}

void RunControl::planAfterAccess(const cpu::AccessContext& at) {
    clock_.setPeriod(at.cycle, clocks_.mclkPeriod());
    planLimit(components_.earliestEvent());
}

// ---------------------------------------------------------------------------
// Fast-forward of polling loops

// Small, to be inlined: every register read asks, mostly at code that is
// no polling loop.
bool RunControl::isFlashPollLoop(std::uint32_t pc) {
    if (pc - kFlashBase >= kFlashSize - kPollLoopBytes) return false;
    const PollLoopAt known = pollLoopAt_[(pc - kFlashBase) / 2];
    return known == PollLoopAt::Unknown ? learnPollLoopAt(pc) : known == PollLoopAt::Yes;
}

bool RunControl::learnPollLoopAt(std::uint32_t pc) {
    const std::uint8_t* code = cpu_.host(pc, kPollLoopBytes);
    std::uint16_t halfwords[kPollLoopInstructions];
    for (unsigned i = 0; i < kPollLoopInstructions; ++i)
        halfwords[i] = static_cast<std::uint16_t>(code[2 * i] | code[2 * i + 1] << 8);
    const bool loop = isPollLoop(pc, halfwords);
    pollLoopAt_[(pc - kFlashBase) / 2] = loop ? PollLoopAt::Yes : PollLoopAt::No;
    return loop;
}

// Whether nothing needs to see the iterations of the polling loop at pc one
// by one: a step, a breakpoint in it, a watchpoint or a trace of the
// register, reads queued for it, a stop under way.
bool RunControl::pollIterationsUnwatched(std::uint32_t pc, std::uint32_t address) const {
    if (stepping_ || loudThisRun_ || stopRequested_) return false;
    for (const Watchpoint& w : watchpoints_)
        if (address - w.address < w.length || w.address - address < 4) return false;
    for (std::uint32_t b : cpu_.breakpoints())
        if (b - pc < kPollLoopBytes) return false;
    return !bus_.traces(address) && !bus_.hasQueuedReads(address);
}

// A read at the start of a flash polling loop (poll_loop.h) that returns
// what the previous iteration read: the iterations up to the register's
// next possible change (its model's stableUntil) or the cycle limit are
// counted as executed, exactly as if they had run.
void RunControl::skipIdenticalPolls(const Peripheral* model, std::uint32_t address, std::uint32_t value,
                                    const cpu::AccessContext& at) {
    const std::uint64_t instruction = cpu_.state().instructions;
    const bool repeated = lastPoll_.valid && lastPoll_.pc == at.pc && lastPoll_.address == address &&
                          lastPoll_.value == value && lastPoll_.instruction + kPollLoopInstructions == instruction;
    const std::uint64_t iterationCycles = at.cycle - lastPoll_.cycle;
    lastPoll_ = PollRead{true, at.pc, address, value, instruction, at.cycle};
    if (!repeated || iterationCycles == 0 || !model || !pollIterationsUnwatched(at.pc, address)) return;
    const Ticks t = clock_.timeAt(at.cycle);
    const Ticks stable = model->stableUntil(address - model->base(), t);
    if (stable <= t || cycleLimit_ <= at.cycle) return;
    // Skipped iteration j (1..n) reads at t + j x iteration, before the
    // register can change, and starts before the cycle limit.
    const Ticks iteration = clock_.period() * iterationCycles;
    std::uint64_t iterations = (cycleLimit_ - at.cycle - 1) / iterationCycles;
    if (stable != kNever) iterations = std::min<std::uint64_t>(iterations, (stable - t - 1) / iteration);
    cpu_.addSpentIterations(at.pc, kPollLoopInstructions, iterations, iterations * iterationCycles);
    lastPoll_.instruction += iterations * kPollLoopInstructions;
    lastPoll_.cycle += iterations * iterationCycles;
}

}  // namespace tavrel
