// Base of every memory-mapped model: a register table and the bus side.
//
// A model states its block once (name, place, clock gate, whether its
// state moves with time) and each of its registers once, as a RegisterRow
// built in one chain:
//   addRegister(RegisterRow(kBrg, "BRG").fields(brg::kPctq, brg::kDctq, brg::kPdiv).onWrite(...));
// A row names every bit a write may set: the fields it stores, the bits it
// ignores, the command bits that set or clear bits of another register.
// Anything else fails loudly: an offset that is not in the table, a write
// to a read-only register, a 1 written to a bit no field covers, an access
// narrower than 32 bits, an access while the module's clock is gated.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/board_view.h"
#include "core/component.h"
#include "core/register_field.h"
#include "core/sim_time.h"

namespace tavrel {

enum class Access : std::uint8_t { ReadOnly, ReadWrite, WriteOnly };

class RegisterRow {
public:
    using ReadFn = std::function<std::uint32_t(std::uint32_t stored)>;
    using WriteFn = std::function<void(std::uint32_t written, std::uint32_t previous)>;
    // The report for a write the row does not take now ("" when it does).
    using WriteGuard = std::function<std::string(const RegisterRow& row, std::uint32_t value)>;

    RegisterRow(std::uint32_t offset, std::string name) : offset_(offset), name_(std::move(name)) {}

    RegisterRow& reset(std::uint32_t value) {
        reset_ = value;
        return *this;
    }
    // A write fails loudly.
    RegisterRow& readOnly() {
        access_ = Access::ReadOnly;
        return *this;
    }
    // Reads 0; a write's bits go to its commands and behaviour, nothing is stored.
    RegisterRow& writeOnly() {
        access_ = Access::WriteOnly;
        return *this;
    }
    // The fields a write stores (of a write-only row: the bits its behaviour takes).
    template <class... Fields>
    RegisterRow& fields(Fields... f) {
        writable_ |= maskOf(f...);
        return *this;
    }
    // Fields read-modify-write code may carry back (status bits, fields the
    // model keeps fixed, reserved bits): what a write puts there is dropped.
    template <class... Fields>
    RegisterRow& ignores(Fields... f) {
        ignored_ |= maskOf(f...);
        return *this;
    }
    // Command bits: a 1 written there sets (or clears) the same bit of the
    // register at `target` in this table.
    template <class... Fields>
    RegisterRow& setsIn(std::uint32_t target, Fields... f) {
        return command(target, maskOf(f...), 0);
    }
    template <class... Fields>
    RegisterRow& clearsIn(std::uint32_t target, Fields... f) {
        return command(target, 0, maskOf(f...));
    }
    // Writes are taken only while `guard` says so; one it refuses is
    // reported with its text and changes nothing.
    RegisterRow& takesWritesWhen(WriteGuard guard) {
        guard_ = std::move(guard);
        return *this;
    }
    // The value a read returns, given the stored word. Absent: the stored word.
    RegisterRow& onRead(ReadFn f) {
        read_ = std::move(f);
        return *this;
    }
    // Runs after a write has been checked, stored and its commands applied,
    // with the written word (its fields' bits) and the word stored before.
    RegisterRow& onWrite(WriteFn f) {
        write_ = std::move(f);
        return *this;
    }
    // Until when (exclusive) reads keep returning what a read at `now`
    // returns, as long as nothing else accesses the model meanwhile; the
    // board skips identical polls up to then. Only for reads without side
    // effects. Absent: the value may change at any moment.
    RegisterRow& stableUntil(std::function<Ticks(Ticks now)> f) {
        stableUntil_ = std::move(f);
        return *this;
    }
    // What a read changes besides answering (e.g. "takes the oldest word
    // out of the receive FIFO"); unstated when reading changes nothing, so
    // a debugger may read the register.
    RegisterRow& readEffect(std::string what) {
        readEffect_ = std::move(what);
        return *this;
    }

    std::uint32_t offset() const { return offset_; }
    const std::string& name() const { return name_; }

private:
    friend class Peripheral;
    RegisterRow& command(std::uint32_t target, std::uint32_t sets, std::uint32_t clears);

    // What every access looks at first, together at the front.
    Access access_ = Access::ReadWrite;
    std::uint32_t offset_;
    ReadFn read_;
    std::uint32_t writable_ = 0;
    std::uint32_t ignored_ = 0;
    std::uint32_t sets_ = 0;
    std::uint32_t clears_ = 0;
    std::optional<std::uint32_t> commandTarget_;
    WriteGuard guard_;
    WriteFn write_;
    std::function<Ticks(Ticks)> stableUntil_;
    std::string name_;
    std::string readEffect_;
    std::uint32_t reset_ = 0;
};

// Where a module's clock is switched off: a bit of a gating register's
// stored word (the SCU's CGATSTAT0) that reads 1 while the clock stands.
// The word belongs to the model that owns the register, which lives as
// long as the board.
struct ClockGate {
    const std::uint32_t* status = nullptr;  // none: the clock always runs
    std::uint32_t bit = 0;
    bool running() const { return status == nullptr || (*status & bit) == 0; }
};

// A model's block: its name, where it lies, its clock gate, and whether its
// state moves with time.
struct RegisterBlock {
    std::string name;
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    ClockGate gate = {};
    // The model computes state lazily up to the instant it is advanced to
    // (advanceTo): every access first brings it to the access's time, so its
    // registers answer for that instant whoever accesses them.
    bool followsTime = false;
};

class Peripheral : public Component {
public:
    Peripheral(BoardView& board, RegisterBlock block);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return block_.name; }
    std::uint32_t base() const { return block_.base; }
    std::uint32_t size() const { return block_.size; }
    bool contains(std::uint32_t address) const { return address >= base() && address - base() < size(); }

    // Bus side. Offsets are relative to base(). Problems are reported to the
    // board (BoardView::reportLoud), which stops the run.
    // Inline: every read of every register comes here.
    std::uint32_t busRead(std::uint32_t offset) {
        accessOffset_ = offset;
        const RegisterRow* row = rowFor(offset);
        if (!row) [[unlikely]]
            return unmodelledRead(offset);
        catchUp();
        return readValue(*row, offset);
    }
    void busWrite(std::uint32_t offset, std::uint32_t value);

    // Debugger side, changing nothing the firmware could tell: the value a
    // read of the register returns, when reading it has no side effect;
    // otherwise nothing, with the reason in `refusal`. (A model that
    // follows time is brought up to the present first, as for any access.)
    std::optional<std::uint32_t> inspect(std::uint32_t offset, std::string& refusal);
    // Debugger side: a write under the same rules and with the same
    // behaviour as the CPU's, except that a write the rules refuse is not
    // reported but refused: returns why ("" once written).
    std::string debugWrite(std::uint32_t offset, std::uint32_t value);

    // False while the module's clock is gated: the bus then reports every
    // access instead of passing it on.
    bool clockRunning() const { return block_.gate.running(); }

    // reset() restores the table's reset values; a model that overrides it
    // calls Peripheral::reset() first.
    void reset() override;

    // Fixture access: stored word of a register, without read behaviour;
    // preset a stored word without write behaviour or checks.
    std::uint32_t stored(std::uint32_t offset) const {
        if (!rowFor(offset)) [[unlikely]]
            missingRegister(offset);
        return values_[offset / 4];
    }
    void preset(std::uint32_t offset, std::uint32_t value);
    const RegisterRow* registerAt(std::uint32_t offset) const;
    // Whether a read of the register at `offset` changes nothing (no
    // RegisterRow::readEffect) but bringing a model that follows time up
    // to the access's instant.
    bool readChangesNothing(std::uint32_t offset) const {
        const RegisterRow* row = rowFor(offset);
        return row && row->readEffect_.empty();
    }
    // The register's RegisterRow::stableUntil at `now`; `now` itself when
    // it states none.
    Ticks stableUntil(std::uint32_t offset, Ticks now) const {
        const RegisterRow* row = rowFor(offset);
        return row && row->stableUntil_ ? row->stableUntil_(now) : now;
    }

protected:
    // The stored word of every register, for the model's saveState and
    // loadState (which add the model's own state beside them).
    void saveRegisters(nlohmann::json& out) const;
    void loadRegisters(const nlohmann::json& in);

    void addRegister(RegisterRow row);
    // `count` registers at offset, offset + 4, ...; the name gets "[i]" and
    // the behaviour functions are shared.
    void addArray(std::uint32_t offset, unsigned count, const RegisterRow& row);
    std::uint32_t& word(std::uint32_t offset) {
        if (!rowFor(offset)) [[unlikely]]
            missingRegister(offset);
        return values_[offset / 4];
    }
    // The gate a bit of this block's register at `offset` makes (for a gating register).
    ClockGate gateIn(std::uint32_t offset, std::uint32_t bit) const { return {&values_.at(offset / 4), bit}; }
    std::uint32_t word(std::uint32_t offset) const { return stored(offset); }
    // Reports a loud failure for this model at the current access.
    void reportLoud(const std::string& message);

    BoardView& board_;

private:
    RegisterBlock block_;
    std::map<std::uint32_t, RegisterRow> rows_;  // the table, by offset
    // By word offset: the row there (null where no register is) and the
    // stored word, side by side for every register of the block.
    std::vector<const RegisterRow*> rowAt_;
    std::vector<std::uint32_t> values_;
    // Inline: models read their own registers on every access.
    const RegisterRow* rowFor(std::uint32_t offset) const {
        return offset < size() && (offset & 3u) == 0 ? rowAt_[offset / 4] : nullptr;
    }
    [[noreturn]] void missingRegister(std::uint32_t offset) const;
    // Reports a read of an offset that holds no register; it reads 0.
    std::uint32_t unmodelledRead(std::uint32_t offset);
    // Brings a model that follows time up to the access's instant.
    void catchUp() {
        if (block_.followsTime) advanceTo(board_.now());
    }
    // Inline: every read of every register comes here.
    std::uint32_t readValue(const RegisterRow& row, std::uint32_t offset) const {
        const std::uint32_t stored = values_[offset / 4];
        if (row.read_) return row.read_(stored);
        return row.access_ == Access::WriteOnly ? 0 : stored;
    }
    // The bits of `value` that no field, ignored field or command of the row covers.
    static std::uint32_t strayBits(const RegisterRow& row, std::uint32_t value) {
        return value & ~(row.writable_ | row.ignored_ | row.sets_ | row.clears_);
    }
    // Whether the write rules take `value` for `row` (null: no register there).
    static bool rulesTake(const RegisterRow* row, std::uint32_t value) {
        return row && row->access_ != Access::ReadOnly && strayBits(*row, value) == 0;
    }
    // Why the write rules refuse `value` at `offset` (no register there,
    // read-only, bits the row does not cover); only for a write they refuse.
    std::string writeRefusal(std::uint32_t offset, std::uint32_t value) const;
    // A write the rules took: the row's guard, then the stored fields, the
    // commands and the behaviour.
    void write(const RegisterRow& row, std::uint32_t value);
    std::uint32_t accessOffset_ = 0;  // offset of the access being served, for reports
};

}  // namespace tavrel
