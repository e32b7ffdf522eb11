// The core's exception model: what is pending and active, which pending
// exception the core takes, entry (the frame on the main stack, IPSR, LR
// = EXC_RETURN, the SRAM veneer slot) and return, faults, and the report
// made when the firmware reaches Default_handler.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "emulator.h"
#include "instruction_clock.h"

namespace tavrel {

class ExceptionUnit {
public:
    ExceptionUnit(Emulator& emulator, const InstructionClock& clock) : emulator_(emulator), clock_(clock) {}
    // The configurable priorities come from the SCS model.
    void setPriorities(const Scs& scs) { scs_ = &scs; }
    // Told of the frame's words as entry pushes them and return pops them:
    // the CPU's own stack accesses, which watchpoints see.
    using StackAccess = std::function<void(std::uint32_t address, unsigned size, bool write)>;
    void setStackAccess(StackAccess observer) { stackAccess_ = std::move(observer); }
    // The lowest address of the stack region, if the image has one: an
    // entry whose frame would go below it is reported loudly (address,
    // message, pc) and still made, as the device would.
    using LoudReporter = std::function<void(std::uint32_t, const std::string&, std::uint32_t)>;
    void setStackBottom(std::optional<std::uint32_t> bottom, LoudReporter report) {
        stackBottom_ = bottom;
        reportLoud_ = std::move(report);
    }
    // Nothing pending or active. Fault reports are kept.
    void reset();

    void setPending(unsigned exception) { pendingMask_ |= std::uint64_t{1} << exception; }
    bool isPending(unsigned exception) const { return (pendingMask_ >> exception) & 1; }
    const std::vector<unsigned>& active() const { return active_; }

    // The pending exception the core would take now, if any. Asked at every
    // access: PRIMASK is read only once an exception would otherwise win (a
    // tick pending while its handler runs is the common case).
    std::optional<unsigned> takeable() const {
        if (pendingMask_ == 0) return std::nullopt;
        return takeableAmongPending();
    }

    // Entry with the given return address; false (and a fault report) when
    // the frame cannot be pushed.
    bool enter(unsigned exception, std::uint32_t returnPc);
    // The handler branched to EXC_RETURN; a pending exception that now wins
    // is tail-chained. False (and a fault report) when it cannot return.
    bool exceptionReturn(std::uint32_t excReturn);
    // A fault at pc: HardFault, or lockup inside HardFault. `address` is
    // the data or fetch address of a memory fault.
    void fault(std::uint32_t pc, FaultReport::Kind kind, const std::string& cause,
               std::optional<std::uint32_t> address = std::nullopt);
    // The firmware reached Default_handler's loop.
    void reachedDefaultHandler();

    // The last fault report, and how many were made (a run stops on a new one).
    const std::optional<FaultReport>& report() const { return report_; }
    std::uint64_t reportCount() const { return reportCount_; }

private:
    int priorityOf(unsigned exception) const;
    int executionPriority() const;
    std::optional<unsigned> takeableAmongPending() const;
    void reportFault(unsigned exception, std::uint32_t pc, const std::string& cause,
                     FaultReport::Kind kind = FaultReport::Kind::ExceptionStack,
                     std::optional<std::uint32_t> address = std::nullopt);

    Emulator& emulator_;
    const InstructionClock& clock_;
    const Scs* scs_ = nullptr;
    StackAccess stackAccess_;
    std::optional<std::uint32_t> stackBottom_;
    LoudReporter reportLoud_;
    std::uint64_t pendingMask_ = 0;
    std::vector<unsigned> active_;
    // The fault that entered HardFault, reported if it reaches Default_handler.
    std::optional<FaultReport> lastFault_;
    std::optional<FaultReport> report_;
    std::uint64_t reportCount_ = 0;
};

}  // namespace tavrel
