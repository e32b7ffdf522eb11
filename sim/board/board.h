// The simulated board: a Cortex-M0 (the ARMv6-M core of sim/core/cpu) with
// 16 KB SRAM at 0x20000000, flash from 0x10001000, the core's system
// control space and the register bus, plus whatever components are added
// (peripheral models, devices around the chip).
//
// Time model: every instruction takes the Cortex-M0's cycles (sim/core/cpu/
// cycles.h: data processing 1, loads and stores 2, a taken branch 3, ...;
// exception entry and return 16 each), and a cycle one MCLK period; MCLK
// follows the SCU model's CLKCR dividers (see ClockTree). An idle `b .`
// loop is skipped forward, in whole iterations counted as executed, to the
// next event or the run's deadline; a WFI sleeps there. A run ends at the
// first instruction boundary at or after its deadline. Runs are
// deterministic.
//
// Components are advanced (advanceTo) in the order they were added: before
// every bus access, to the time of the accessing instruction's first cycle,
// and at the end of every slice of a run. A slice ends right before the
// first instruction that starts once the earliest Component::nextEvent()
// is due, and the core takes a pending exception at the first instruction
// boundary where it is due and takeable (also right after the instruction
// that unmasked it or raised its priority), tail-chained when a handler
// returns.
//
// Exceptions as the device has them: exception n enters at SRAM address
// 0x20000000 + 4n (the veneer slot). A fault (an unmapped or unaligned
// access, an undefined instruction, ...) enters HardFault (3). Reaching
// `Default_handler` ends the run with a fault report.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "board/elf.h"
#include "core/board_view.h"
#include "core/bus.h"
#include "core/clock_tree.h"
#include "core/component.h"
#include "core/components.h"
#include "core/cpu/cpu.h"
#include "core/memory_map.h"
#include "core/run_types.h"
#include "core/sim_time.h"
#include "models/model_context.h"
#include "models/pads.h"

namespace tavrel {

namespace cpu {
class Observer;
struct ExecutionCount;
}  // namespace cpu

inline constexpr unsigned kCoreRegisterCount = 21;  // see Board::reg()

class Scs;
class Scu;
struct BoardDescription;

class Board final : public BoardView {
public:
    // Bare: the core's system control space and the SCU, no pin wired.
    Board();
    // The same with the pin multiplexer wired as `description` says; the
    // rest of the description is buildBoard()'s to add.
    explicit Board(const BoardDescription& description);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Components. add<T>(args...) constructs T(args...), or T(board, args...)
    // for a device on the board; a Peripheral is also attached to the bus and
    // its address pages are mapped. A microcontroller model is given
    // modelContext(its clock gate) among its arguments, not the board.
    template <class T, class... Args>
    T& add(Args&&... args) {
        std::unique_ptr<T> owned;
        if constexpr (std::is_constructible_v<T, Args&&...>)
            owned = std::make_unique<T>(std::forward<Args>(args)...);
        else
            owned = std::make_unique<T>(*this, std::forward<Args>(args)...);
        T& ref = *owned;
        adopt(std::move(owned));
        return ref;
    }
    template <class T>
    T& get() const {
        for (auto& c : components_.list())
            if (auto* p = dynamic_cast<T*>(c.get())) return *p;
        throw std::logic_error(std::string("board has no component ") + typeid(T).name());
    }
    // In the order they were added (the order of a snapshot's components).
    const std::vector<std::unique_ptr<Component>>& components() const { return components_.list(); }
    // What a model of the microcontroller sees of the board; `clockGate` is
    // its module's CGATSTAT0 bit (0: never gated).
    ModelContext modelContext(std::uint32_t clockGate = 0);
    Bus& bus() { return bus_; }
    Pads& pads() { return pads_; }
    const Pads& pads() const { return pads_; }
    ClockTree& clocks() { return clocks_; }
    Scs& scs() const { return *scs_; }
    // The description the board was built from, for those that show the
    // board (its named pins); throws std::logic_error on a bare board.
    const BoardDescription& description() const;
    Scu& scu() const { return *scu_; }

    // Image. load() copies segment bytes to their load addresses and resets.
    void load(const std::string& elfPath);
    const ElfImage& image() const { return image_; }
    std::uint32_t symbol(const std::string& name) const;  // throws if absent
    std::optional<std::uint32_t> findSymbol(const std::string& name) const;

    // Power-on reset: components to reset state, memory reloaded from the
    // image (erased flash reads 0xFF; SRAM powers up holding 0xA5 bytes,
    // so data nobody initialised stands out), SP from header word 0, PC
    // from header word 1, time 0.
    void reset();

    // The whole board's state for a snapshot (snapshot.h), and back: the
    // core, SRAM, the flash pages that differ from the image, the CPU's
    // parts, the reports, the pins with the history kept and every
    // component. Breakpoints and watchpoints are the debugger's and stay as
    // they are. loadState expects the image the state was saved on (the
    // snapshot file checks that) and throws on anything else it finds.
    void saveState(nlohmann::json& out) const;
    void loadState(const nlohmann::json& in);

    // Run control. Every run also stops on a fault or a loud report.
    RunResult runFor(Ticks duration);
    // `done` is checked between slices of at most `slice` ticks.
    RunResult runUntil(Ticks deadline, const std::function<bool()>& done = {}, Ticks slice = micros(100));
    // Runs to `deadline`, asking `check` every `interval` of board time
    // counted from the previous question (the first `interval` after the
    // start), at the first slice end at or after that instant: where a run
    // to it would have ended. So a caller that looks at the board at steps
    // of `interval` sees it at the same instants without ending a run at
    // each. Stops (StopReason::Condition) once `check` says so. An answer
    // that holds until a later instant while only time passes spares the
    // questions before it as long as the core idles and no component has
    // an event, and the slice ends they would have needed: the check is
    // asked at the same instants as before whenever its answer could differ.
    RunResult runChecking(Ticks deadline, const std::function<CheckAnswer()>& check, Ticks interval);
    RunResult runToAddress(std::uint32_t address, Ticks timeout);
    RunResult runToSymbol(const std::string& name, Ticks timeout = millis(100));
    // Calls a function by symbol with up to four word arguments (AAPCS) on
    // the current stack and runs it to its return. Returns r0. Throws
    // std::runtime_error if it does not return in time or the run stops.
    std::uint32_t call(const std::string& function, const std::vector<std::uint32_t>& args = {},
                       Ticks timeout = millis(1000));
    // Asked by a component (inside an access or advanceTo) to end the run.
    void requestStop();
    // Told by a device that drives a pin from outside the microcontroller
    // (the terminal's typing) when it changes what it drives: the models
    // work out again until when they are quiet (Component::quietUntil).
    void inputsChanged() { components_.allStale(); }
    // Fast-forward of polling loops (on by default): iterations that read a
    // register its model states stable are counted as run instead of being
    // run; time, instruction and cycle counts and every model's view stay the same.
    void setFastForward(bool on);
    bool fastForward() const;

    // Debugging. A run stops (StopReason::Address) before the instruction
    // at a breakpoint executes, except at the instruction the run starts
    // at, so a run resumed at a breakpoint gets past it. Breakpoints stay
    // set across reset() and load().
    void setBreakpoint(std::uint32_t address);
    void clearBreakpoint(std::uint32_t address);
    const std::vector<std::uint32_t>& breakpoints() const;
    // A run stops (StopReason::Watchpoint) right after an instruction that
    // accessed a watched address as the watchpoint's kind says: SRAM, flash
    // or a peripheral register, the exception frame's stacking included.
    // Watchpoints stay set across reset() and load(); only accesses to
    // the pages they lie in take the core's slower, checked path.
    void setWatchpoint(const Watchpoint& watchpoint);
    void clearWatchpoint(const Watchpoint& watchpoint);
    const std::vector<Watchpoint>& watchpoints() const;
    // The hit the last run stopped for.
    const std::optional<WatchHit>& watchpointHit() const;
    // Executes one instruction; an exception that is due is entered first
    // and its first instruction is the one executed. StopReason::Address
    // once done (pc is then the next instruction), or why not (fault, loud
    // report, deadline: a WFI sleeping past the timeout).
    RunResult step(Ticks timeout = millis(100));

    // Execution observing for coverage and profiles (cpu::Observer): one
    // observer or none; see cpu::Cpu::setObserver and executionCounts.
    void setExecutionObserver(cpu::Observer* observer);
    // Told at the start of every reset(), while the board still holds what
    // ran before it (console bytes, pin history, cycle count). Returns an id
    // for removeResetListener.
    std::size_t addResetListener(std::function<void()> listener);
    void removeResetListener(std::size_t id);
    const cpu::ExecutionCount* executionCounts(std::uint32_t address, std::size_t halfwords) const;

    // Memory (flash and SRAM), host side.
    std::uint32_t read32(std::uint32_t address) const;
    void write32(std::uint32_t address, std::uint32_t value);
    std::uint8_t read8(std::uint32_t address) const;
    void write8(std::uint32_t address, std::uint8_t value);
    std::vector<std::uint8_t> readBytes(std::uint32_t address, std::size_t count) const;
    void writeBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    std::uint32_t readSymbol32(const std::string& name) const { return read32(symbol(name)); }

    // How deep the stack has grown since reset: the image's Stack section
    // powers up holding 0xA5 bytes, so the lowest word of it that no longer
    // does marks the peak (a pushed 0xA5A5A5A5 word reads as unused).
    // nullopt when the image has no Stack section.
    struct StackUse {
        std::uint32_t peakBytes = 0;
        std::uint32_t sizeBytes = 0;
    };
    std::optional<StackUse> stackUse() const;

    // Core registers: r0..r12 = 0..12, sp = 13, lr = 14, pc = 15, xPSR = 16,
    // then the system registers msp = 17, psp = 18, primask = 19, control = 20.
    // A write to xPSR changes only its N, Z, C and V flags: the exception
    // number and the Thumb bit belong to the board's exception model.
    std::uint32_t reg(unsigned index) const;
    void setReg(unsigned index, std::uint32_t value);

    // Time and progress, from reset: instructions executed and processor
    // cycles spent (an idle loop's skipped iterations included in both, a
    // WFI's sleep in the cycles). Inside an access: the accessing
    // instruction's time and first cycle, and the instructions before it.
    Ticks now() const override;
    std::uint64_t instructions() const override;
    std::uint64_t cycles() const override;
    std::uint32_t currentPc() const override;  // inside an access: the accessing instruction

    // Exceptions. A model marks an exception pending; the core takes it
    // once its priority beats the running one and PRIMASK allows. The SCS
    // model passes on the priority byte of each configurable exception.
    void setPending(unsigned exception) override;
    void setPriority(unsigned exception, std::uint8_t priority) override;
    bool isPending(unsigned exception) const;
    // Exception numbers being handled, outermost first (empty in thread mode).
    const std::vector<unsigned>& activeExceptions() const;

    // Reports. Reports are kept for the board's lifetime (reset included);
    // a run stops on a report made during that run.
    // reportLoud (BoardView): the pc is the accessing instruction's unless given.
    const std::vector<LoudReport>& loudReports() const { return loud_; }
    // Runs `access`, a debugger's, with loud reports diverted: what the
    // models report meanwhile is the debugger's error, not the firmware's,
    // so it is neither kept nor stops a run. Returns the first report's
    // message ("" if none).
    std::string divertLoudReports(const std::function<void()>& access) override;
    const std::optional<FaultReport>& fault() const;

private:
    void makeLoudReport(std::uint32_t address, const std::string& message, std::optional<std::uint32_t> pc) override;

    // The CPU's parts: the core, the cycle clock, fault reports and run
    // control (board.cpp).
    struct Core;
    void adopt(std::unique_ptr<Component> component);

    Bus bus_;
    Pads pads_;
    ClockTree clocks_;
    ElfImage image_;
    Components components_;
    std::vector<LoudReport> loud_;
    std::optional<std::string> diverted_;  // while a debugger's access runs: its first report
    const BoardDescription* description_ = nullptr;
    Scs* scs_ = nullptr;
    Scu* scu_ = nullptr;
    std::unique_ptr<Core> core_;
    std::vector<std::pair<std::size_t, std::function<void()>>> resetListeners_;
    std::size_t nextResetListener_ = 0;
};

}  // namespace tavrel
