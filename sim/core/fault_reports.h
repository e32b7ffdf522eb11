// The board's view of the core's faults and exceptions: the fault that
// entered HardFault (reported once the firmware reaches Default_handler),
// a lockup, faults the board stops on at once (an exception frame the core
// cannot push or pop), the exceptions being handled in the order they were
// entered, and the loud report of a frame pushed below the stack region.
#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/run_types.h"

namespace tavrel {

class FaultReports {
public:
    // The time of a report (Board::now).
    explicit FaultReports(std::function<Ticks()> now) : now_(std::move(now)) {}
    // The lowest address of the stack region, if the image has one: an
    // entry whose frame goes below it is reported loudly (address,
    // message, pc) and still made, as the device would.
    using LoudReporter = std::function<void(std::uint32_t, const std::string&, std::uint32_t)>;
    void setStackBottom(std::optional<std::uint32_t> bottom, LoudReporter report) {
        stackBottom_ = bottom;
        reportLoud_ = std::move(report);
    }
    // Nothing active. Fault reports are kept.
    void reset();

    // The core's fault: Take enters HardFault, Hold ends the run with the
    // report made (a lockup, an exception frame that cannot be pushed or
    // popped). `takeable` is the exception the core was about to take, `sp`
    // the stack pointer.
    cpu::FaultAction onFault(const cpu::Fault& fault, int takeable, std::uint32_t sp);
    // An exception entered with its frame at `frame`; true if the frame went below the stack region.
    bool entered(unsigned exception, std::uint32_t frame, std::uint32_t returnAddress, const cpu::Cpu& cpu);
    void returned(unsigned exception);
    // The firmware reached Default_handler's loop.
    void reachedDefaultHandler(const cpu::Cpu& cpu);

    // What a board snapshot keeps: the exceptions entered, the fault
    // waiting to be reported, the reports made. The stack bottom is the image's.
    void saveState(nlohmann::json& out) const;
    void loadState(const nlohmann::json& in);

    const std::vector<unsigned>& active() const { return active_; }
    // The last fault report, and how many were made (a run stops on a new one).
    const std::optional<FaultReport>& report() const { return report_; }
    std::uint64_t reportCount() const { return reportCount_; }

private:
    void reportFault(unsigned exception, std::uint32_t pc, const std::string& cause, FaultReport::Kind kind,
                     std::optional<std::uint32_t> address = std::nullopt);

    std::function<Ticks()> now_;
    std::optional<std::uint32_t> stackBottom_;
    LoudReporter reportLoud_;
    std::vector<unsigned> active_;
    bool enteringHardFault_ = false;
    // The fault that entered HardFault, reported if it reaches Default_handler.
    std::optional<FaultReport> lastFault_;
    std::optional<FaultReport> report_;
    std::uint64_t reportCount_ = 0;
};

// What the board says of a fault: its kind, the cause text and the data or
// fetch address of a memory fault.
struct FaultText {
    FaultReport::Kind kind;
    std::string cause;
    std::optional<std::uint32_t> address;
};
FaultText describeFault(const cpu::Fault& fault);

}  // namespace tavrel
