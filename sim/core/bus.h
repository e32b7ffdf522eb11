// The register bus: routes the CPU's accesses to peripheral and core
// registers to their models, traces them, and lets tests shape what the
// registers read.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/peripheral.h"
#include "core/sim_time.h"

namespace tavrel {

class BoardView;

struct BusAccess {
    Ticks time = 0;
    std::uint32_t pc = 0;
    std::uint32_t address = 0;
    std::uint8_t size = 4;
    std::uint32_t value = 0;
    bool write = false;
    std::uint64_t cycle = 0;        // the accessing instruction's first cycle (cycles spent before it)
    std::uint64_t instruction = 0;  // instructions executed before the accessing one

    bool operator==(const BusAccess&) const = default;
};

std::string describe(const BusAccess& access);  // "W 0x48000010 = 0x000080b1 @pc 0x10001234"

class Bus {
public:
    explicit Bus(BoardView& board) : board_(board) {}

    void attach(Peripheral& model);
    Peripheral* find(std::uint32_t address) const;
    const std::vector<Peripheral*>& models() const { return models_; }

    // CPU side: called from the core's device ports. The board advances
    // every component to the access's time before it passes an access on,
    // so a model sees its own state (and its neighbours') up to date. Every
    // component has then seen time t included: a level change the access
    // itself causes belongs after t (a device decoding (from, t] will not
    // look at t again).
    // Unknown addresses, accesses narrower than 32 bits and accesses to a
    // gated model are reported to BoardView::reportLoud; such a read returns 0.
    std::uint32_t read(std::uint32_t address, unsigned size) { return read(find(address), address, size); }
    void write(std::uint32_t address, unsigned size, std::uint32_t value) {
        write(find(address), address, size, value);
    }
    // The same with the model covering the address (nullptr: none) known.
    // Inline: the usual read (an aligned word of a model whose clock runs,
    // no value queued, no trace) goes straight to the model.
    std::uint32_t read(Peripheral* model, std::uint32_t address, unsigned size) {
        if (model && size == 4 && (address & 3u) == 0 && model->clockRunning() && queued_.empty() && !tracing_)
            [[likely]]
            return model->busRead(address - model->base());
        return readChecked(model, address, size);
    }
    void write(Peripheral* model, std::uint32_t address, unsigned size, std::uint32_t value);

    // Debugger side, aligned words, neither traced nor taken from queued
    // values: Peripheral::inspect and Peripheral::debugWrite of the model
    // there; what the CPU's access would have reported (no model, a gated
    // clock, a write its behaviour reports) is refused with the reason
    // instead, and the firmware's reports get nothing.
    std::optional<std::uint32_t> inspect(std::uint32_t address, std::string& refusal);
    std::string debugWrite(std::uint32_t address, std::uint32_t value);

    // Trace of every access while enabled, optionally limited to [from, to).
    void startTrace(std::uint32_t from = 0, std::uint32_t to = 0xFFFFFFFFu);
    void stopTrace() { tracing_ = false; }
    bool traces(std::uint32_t address) const {
        return tracing_ && !traceSuspended_ && address >= traceFrom_ && address < traceTo_;
    }
    // While reverse debugging re-runs the past, its accesses are not traced again.
    void suspendTrace(bool suspended) { traceSuspended_ = suspended; }
    const std::vector<BusAccess>& trace() const { return trace_; }
    void clearTrace() { trace_.clear(); }

    // Fixture: the next reads of `address` return these values in order
    // (the model is not asked), then the model answers again.
    void queueReads(std::uint32_t address, std::vector<std::uint32_t> values);
    bool hasQueuedReads(std::uint32_t address) const { return queued_.contains(address); }
    // Fixture: set or read a register's stored word without side effects.
    void preset(std::uint32_t address, std::uint32_t value);
    std::uint32_t peek(std::uint32_t address) const;

private:
    std::uint32_t readChecked(Peripheral* model, std::uint32_t address, unsigned size);
    void record(std::uint32_t address, unsigned size, std::uint32_t value, bool write);
    // The model that takes a debugger's access to `address`, or why there is none.
    Peripheral* debuggerTarget(std::uint32_t address, std::string& refusal) const;

    BoardView& board_;
    std::vector<Peripheral*> models_;
    mutable Peripheral* lastFound_ = nullptr;
    std::map<std::uint32_t, std::deque<std::uint32_t>> queued_;
    bool tracing_ = false;
    bool traceSuspended_ = false;
    std::uint32_t traceFrom_ = 0;
    std::uint32_t traceTo_ = 0;
    std::vector<BusAccess> trace_;
};

}  // namespace tavrel
