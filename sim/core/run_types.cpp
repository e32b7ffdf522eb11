/*
 * Turns the results of a board run into text for people and logs. The two describe() overloads
 * format the numbers of a report into a fixed buffer and then append the report's own text, while
 * the toString() overloads map enum values to fixed names. Nothing here keeps state, so the calls
 * can come in any order.
 */
#include "core/run_types.h"

#include <cstdio>

namespace tavrel {

std::string describe(const LoudReport& report) {
    char text[96];
    std::snprintf(text, sizeof text, "at %.6f ms, pc 0x%08x, address 0x%08x: ", toSeconds(report.time) * 1e3, report.pc,
                  report.address);
    // The message is joined outside the buffer, so its length is not bound by the 96 bytes.
    return text + report.message;
}

std::string describe(const FaultReport& report) {
    char text[128];
    const double ms = toSeconds(report.time) * 1e3;
    switch (report.kind) {
    case FaultReport::Kind::Lockup:
        std::snprintf(text, sizeof text, "lockup (a fault inside HardFault) at %.6f ms, first fault at pc 0x%08x: ", ms,
                      report.faultPc);
        break;
    case FaultReport::Kind::ExceptionStack:
        // No handler ran: the core stopped where the exception came, as a
        // debugger shows it.
        std::snprintf(text, sizeof text,
                      "exception %u could not be taken at %.6f ms, the firmware stopped at pc 0x%08x: ",
                      report.exception, ms, report.faultPc);
        break;
    // Memory, Instruction, Breakpoint and NoHandler share this wording; report.cause, appended
    // below, tells them apart.
    default:
        std::snprintf(text, sizeof text,
                      "exception %u reached Default_handler at %.6f ms, stacked pc 0x%08x: ", report.exception, ms,
                      report.faultPc);
    }
    return text + report.cause;
}

const char* toString(FaultReport::Kind kind) {
    switch (kind) {
    case FaultReport::Kind::Memory: return "memory";
    case FaultReport::Kind::Instruction: return "instruction";
    case FaultReport::Kind::Breakpoint: return "breakpoint";
    case FaultReport::Kind::NoHandler: return "no_handler";
    case FaultReport::Kind::Lockup: return "lockup";
    case FaultReport::Kind::ExceptionStack: return "exception_stack";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "?";
}

const char* toString(StopReason reason) {
    switch (reason) {
    case StopReason::Deadline: return "deadline";
    case StopReason::Condition: return "condition";
    case StopReason::Address: return "address";
    case StopReason::Returned: return "returned";
    case StopReason::Fault: return "fault";
    case StopReason::Loud: return "loud report";
    case StopReason::Stopped: return "stopped";
    case StopReason::Watchpoint: return "watchpoint";
    }
    return "?";
}

}  // namespace tavrel
