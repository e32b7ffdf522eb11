// Base of every memory-mapped model: a register table and the bus side.
//
// A model states each of its registers once, as a RegisterSpec: offset,
// reset value, access, the bits a write may change, and optional read and
// write behaviour. Anything else fails loudly: an offset that is not in the
// table, a write to a read-only register, a 1 written to a bit the model
// does not cover, an access narrower than 32 bits.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/component.h"
#include "core/sim_time.h"

namespace tavrel {

class BoardView;

enum class Access : std::uint8_t { ReadOnly, ReadWrite, WriteOnly };

struct RegisterSpec {
    std::uint32_t offset = 0;
    std::string name;
    std::uint32_t reset = 0;
    Access access = Access::ReadWrite;
    // Bits a write stores. A write that sets any other bit is reported,
    // unless the bit is in `ignored`.
    std::uint32_t writable = 0xFFFFFFFFu;
    // Bits that read-modify-write code may carry back (status bits, fields
    // the model keeps fixed): written values there are dropped silently.
    std::uint32_t ignored = 0;
    // Value returned by a read, given the stored word. Absent: the stored word.
    std::function<std::uint32_t(std::uint32_t stored)> onRead = {};
    // Called after a write has been checked and stored, with the written
    // word (masked to `writable`) and the word stored before.
    std::function<void(std::uint32_t written, std::uint32_t previous)> onWrite = {};
    // Until when (exclusive) reads keep returning what a read at `now`
    // returns, as long as nothing else accesses the model meanwhile; the
    // board skips identical polls up to then. Only for reads without side
    // effects. Absent: the value may change at any moment.
    std::function<Ticks(Ticks now)> stableUntil = {};
    // What a read changes besides answering (e.g. "takes the oldest word
    // out of the receive FIFO"); empty when reading changes nothing, so a
    // debugger may read the register.
    std::string readEffect = {};
};

class Peripheral : public Component {
public:
    Peripheral(BoardView& board, std::string name, std::uint32_t base, std::uint32_t size);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }
    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }
    bool contains(std::uint32_t address) const { return address >= base_ && address - base_ < size_; }

    // Bus side. Offsets are relative to base(). Problems are reported to the
    // board (BoardView::reportLoud), which stops the run.
    std::uint32_t busRead(std::uint32_t offset);
    void busWrite(std::uint32_t offset, std::uint32_t value);

    // Debugger side, changing nothing the firmware could tell: the value a
    // read of the register returns, when reading it has no side effect;
    // otherwise nothing, with the reason in `refusal`.
    std::optional<std::uint32_t> inspect(std::uint32_t offset, std::string& refusal) const;
    // Debugger side: a write under the same rules and with the same
    // behaviour as the CPU's, except that a write the rules refuse is not
    // reported but refused: returns why ("" once written).
    std::string debugWrite(std::uint32_t offset, std::uint32_t value);

    // False while the module's clock is gated: the bus then reports every
    // access instead of passing it on.
    virtual bool clockRunning() const { return true; }

    // advanceTo() is called before every access to the model and whenever
    // the board advances time. reset() restores the table's reset values;
    // a model that overrides it calls Peripheral::reset() first.
    void reset() override;

    // Fixture access: stored word of a register, without read behaviour;
    // preset a stored word without write behaviour or checks.
    std::uint32_t stored(std::uint32_t offset) const {
        const Slot* found = slot(offset);
        if (!found) missingRegister(offset);
        return found->value;
    }
    void preset(std::uint32_t offset, std::uint32_t value);
    const RegisterSpec* registerAt(std::uint32_t offset) const;
    // The register's RegisterSpec::stableUntil at `now`; `now` itself when
    // it states none.
    Ticks stableUntil(std::uint32_t offset, Ticks now) const {
        const Slot* found = slot(offset);
        return found && found->entry.stableUntil ? found->entry.stableUntil(now) : now;
    }

protected:
    // The stored word of every register, for the model's saveState and
    // loadState (which add the model's own state beside them).
    void saveRegisters(nlohmann::json& out) const;
    void loadRegisters(const nlohmann::json& in);

    void addRegister(RegisterSpec entry);
    // `count` registers at offset, offset + 4, ...; the name gets "[i]" and
    // the behaviour functions are shared (use index(offset) to tell them apart).
    void addArray(std::uint32_t offset, unsigned count, const RegisterSpec& entry);
    std::uint32_t& word(std::uint32_t offset) {
        Slot* found = slot(offset);
        if (!found) missingRegister(offset);
        return found->value;
    }
    std::uint32_t word(std::uint32_t offset) const { return stored(offset); }
    // Reports a loud failure for this model at the current access.
    void reportLoud(const std::string& message);

    BoardView& board_;

private:
    std::string name_;
    std::uint32_t base_;
    std::uint32_t size_;
    struct Slot {
        RegisterSpec entry;
        std::uint32_t value;
    };
    std::map<std::uint32_t, Slot> registers_;
    // Fast lookup: slot of each word offset (null where no register is).
    std::vector<Slot*> byWord_;
    // Inline: models read their own registers on every access.
    Slot* slot(std::uint32_t offset) const {
        return offset < size_ && (offset & 3u) == 0 && !byWord_.empty() ? byWord_[offset / 4] : nullptr;
    }
    [[noreturn]] void missingRegister(std::uint32_t offset) const;
    // Why the write rules refuse `value` at `offset` (no register there,
    // read-only, bits the model does not cover); "" when they take it.
    std::string writeRefusal(std::uint32_t offset, std::uint32_t value) const;
    // Stores a write the rules took and runs its behaviour.
    void store(Slot& slot, std::uint32_t value);
    std::uint32_t accessOffset_ = 0;  // offset of the access being served, for reports
};

}  // namespace tavrel
