// What a run of the board ends with and why: the reports that stop it (a
// loud report, a fault), the reason a run stopped and the watchpoint hit.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/cpu/cpu.h"
#include "core/sim_time.h"

namespace tavrel {

// A loud report: an access or write that no model covers, a write the
// hardware would ignore, an access to a gated module. Ends the run.
struct LoudReport {
    Ticks time = 0;
    std::uint32_t pc = 0;
    std::uint32_t address = 0;
    std::string message;
};
std::string describe(const LoudReport& report);

// The firmware reached Default_handler's endless loop, or an exception
// could not be taken (ExceptionStack: no handler ran, the core stopped at
// faultPc).
struct FaultReport {
    enum class Kind : std::uint8_t {
        Memory,          // a load, store or fetch outside what is mapped or writable (see address)
        Instruction,     // an instruction the core cannot execute
        Breakpoint,      // a BKPT instruction
        NoHandler,       // an exception whose vector is Default_handler
        Lockup,          // a fault inside HardFault
        ExceptionStack,  // exception entry or return with a stack the core cannot use
    };
    unsigned exception = 0;     // exception number being handled
    std::uint32_t faultPc = 0;  // return address stacked on entry (the faulting instruction for a fault);
                                // ExceptionStack: where the core stopped (EXC_RETURN for a return)
    std::string cause;          // what the host saw (e.g. "read from unmapped address 0x50000000")
    Ticks time = 0;
    Kind kind = Kind::NoHandler;
    std::optional<std::uint32_t> address;  // the data or fetch address of a Memory fault
};
std::string describe(const FaultReport& report);
const char* toString(FaultReport::Kind kind);

enum class StopReason {
    Deadline,    // the time limit was reached
    Condition,   // the caller's condition became true
    Address,     // execution reached the requested address
    Returned,    // a call() returned
    Fault,       // the board's fault report
    Loud,        // the board's loud reports
    Stopped,     // a component asked to stop
    Watchpoint,  // an access hit a watchpoint
};
const char* toString(StopReason reason);

// A watched range of addresses (memory or registers) and the accesses it
// stops on: the core's own record, so run control hands it on as it is.
using WatchKind = cpu::WatchKind;
using Watchpoint = cpu::Watchpoint;

// The access that hit a watchpoint.
struct WatchHit {
    Watchpoint watchpoint;
    std::uint32_t address = 0;  // the first accessed address inside the watched range
    bool write = false;
};

struct RunResult {
    StopReason reason = StopReason::Deadline;
    Ticks time = 0;
};

// What a run's periodic check says (Board::runChecking): end the run now,
// or not yet, and before which board instant its answer stays no as long
// as the board only lets time pass (the core idles, no component has an
// event): run control need not ask it before then.
struct CheckAnswer {
    bool stop = false;
    Ticks unchangedUntil = 0;
};

}  // namespace tavrel
