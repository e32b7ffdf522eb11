// Register-table machinery shared by every memory-mapped model.
#include "core/peripheral.h"

#include <optional>
#include <stdexcept>

#include "core/board_view.h"
#include "core/hex_text.h"
#include "core/snapshot_fields.h"

namespace tavrel {

RegisterRow& RegisterRow::command(std::uint32_t target, std::uint32_t sets, std::uint32_t clears) {
    // Calls for the same target add up, so a row may both set and clear bits of one register; a
    // second target is refused because the row stores only one.
    if (commandTarget_ && *commandTarget_ != target)
        throw std::logic_error(name_ + ": command bits for two registers (" + hex(*commandTarget_) + ", " +
                               hex(target) + ")");
    commandTarget_ = target;
    sets_ |= sets;
    clears_ |= clears;
    return *this;
}

// Both vectors get one slot per 32-bit word, so a block of 0x40 bytes has 16. gateIn() hands out
// pointers into values_, so it must not be resized afterwards.
Peripheral::Peripheral(BoardView& board, RegisterBlock block)
    : board_(board), block_(std::move(block)), rowAt_(block_.size / 4, nullptr), values_(block_.size / 4, 0) {}

void Peripheral::addRegister(RegisterRow row) {
    const std::uint32_t offset = row.offset_;
    auto refuse = [&](const std::string& why) {
        throw std::logic_error(name() + ": register " + row.name_ + " at offset " + hex(offset) + " " + why);
    };
    if (offset >= size() || (offset & 3u) != 0) refuse("lies outside the block or is not word aligned");
    if (row.access_ == Access::ReadOnly && row.writable_ != 0) refuse("is read-only but names fields a write stores");
    // Each bit may have one role only: stored, ignored, set command or clear command. A bit named
    // both in fields() and ignores() is refused, for example.
    if ((row.writable_ & row.ignored_) != 0 || ((row.sets_ | row.clears_) & (row.writable_ | row.ignored_)) != 0 ||
        (row.sets_ & row.clears_) != 0)
        refuse("gives a bit two meanings");
    // The target has to be added before the row that commands it, which lets write() look it up
    // later without failing. A row cannot target itself, since it is not in the table yet.
    if (row.commandTarget_ && !rowFor(*row.commandTarget_))
        refuse("commands bits of offset " + hex(*row.commandTarget_) + ", which holds no register (yet)");
    // The row is moved from here on, hence the copy of its offset taken at the top.
    auto [it, added] = rows_.emplace(offset, std::move(row));
    if (!added) throw std::logic_error(name() + ": two registers at offset " + hex(offset));
    // Map nodes stay where they are as later rows are added, so this pointer remains valid.
    rowAt_[offset / 4] = &it->second;
    values_[offset / 4] = it->second.reset_;
}

// With offset 0x20 and count 3, the elements land at 0x20, 0x24 and 0x28, and each passes the
// checks of addRegister().
void Peripheral::addArray(std::uint32_t offset, unsigned count, const RegisterRow& row) {
    for (unsigned i = 0; i < count; ++i) {
        RegisterRow element = row;
        element.offset_ = offset + 4u * i;
        element.name_ = row.name_ + "[" + std::to_string(i) + "]";
        addRegister(std::move(element));
    }
}

const RegisterRow* Peripheral::registerAt(std::uint32_t offset) const { return rowFor(offset); }

void Peripheral::missingRegister(std::uint32_t offset) const {
    throw std::logic_error(name() + ": no register at offset " + hex(offset));
}

void Peripheral::preset(std::uint32_t offset, std::uint32_t value) { word(offset) = value; }

void Peripheral::reset() {
    for (const auto& [offset, row] : rows_) values_[offset / 4] = row.reset_;
}

void Peripheral::saveRegisters(nlohmann::json& out) const {
    snapshot::Packer words;
    // Words go out in ascending offset order without their offsets, so loadRegisters() must walk
    // the same table in the same order.
    for (const auto& [offset, row] : rows_) words.u32(values_[offset / 4]);
    out["registers"] = words.done();
}

void Peripheral::loadRegisters(const nlohmann::json& in) {
    snapshot::Unpacker words(in.at("registers"), 4);
    // The count is checked before the loop, so a mismatch leaves the stored words untouched.
    snapshot::require(words.entries() == rows_.size(), name() + ": " + std::to_string(words.entries()) +
                                                           " register words for " + std::to_string(rows_.size()) +
                                                           " registers");
    for (const auto& [offset, row] : rows_) values_[offset / 4] = words.u32();
}

// The address comes from accessOffset_, so an access must set it before anything can report.
void Peripheral::reportLoud(const std::string& message) {
    board_.reportLoud(base() + accessOffset_, name() + ": " + message);
}

std::uint32_t Peripheral::unmodelledRead(std::uint32_t offset) {
    reportLoud("read of offset " + hex(offset) + ", which holds no modelled register");
    return 0;
}

void Peripheral::busWrite(std::uint32_t offset, std::uint32_t value) {
    accessOffset_ = offset;
    const RegisterRow* row = rowFor(offset);
    if (!rulesTake(row, value)) [[unlikely]]
        return reportLoud(writeRefusal(offset, value));
    write(*row, value);
}

std::optional<std::uint32_t> Peripheral::inspect(std::uint32_t offset, std::string& refusal) {
    const RegisterRow* row = rowFor(offset);
    if (!row) {
        refusal = name() + ": offset " + hex(offset) + " holds no modelled register";
        return std::nullopt;
    }
    if (!row->readEffect_.empty()) {
        refusal = row->name_ + ": reading it " + row->readEffect_ + ", so the debugger does not";
        return std::nullopt;
    }
    catchUp();
    return readValue(*row, offset);
}

std::string Peripheral::debugWrite(std::uint32_t offset, std::uint32_t value) {
    accessOffset_ = offset;
    const RegisterRow* row = rowFor(offset);
    if (!rulesTake(row, value)) return writeRefusal(offset, value);
    write(*row, value);
    return "";
}

std::string Peripheral::writeRefusal(std::uint32_t offset, std::uint32_t value) const {
    const RegisterRow* found = rowFor(offset);
    if (!found) return "write of " + hex(value) + " to offset " + hex(offset) + ", which holds no modelled register";
    const RegisterRow& row = *found;
    if (row.access_ == Access::ReadOnly) return "write of " + hex(value) + " to read-only register " + row.name_;
    return "write of " + hex(value) + " to " + row.name_ + " sets bits " + hex(strayBits(row, value)) +
           " that the model does not cover";
}

void Peripheral::write(const RegisterRow& row, std::uint32_t value) {
    // Time is caught up first, so the guard and the previous word reflect the instant of this
    // write.
    catchUp();
    if (row.guard_)
        if (const std::string refusal = row.guard_(row, value); !refusal.empty()) return reportLoud(refusal);
    std::uint32_t& stored = values_[row.offset_ / 4];
    const std::uint32_t previous = stored;
    const std::uint32_t written = value & row.writable_;
    // With writable bits 0x0F, ignored bits 0xF0 and 0xA5 stored, writing 0x3C keeps 0xA0 and
    // stores 0x0C, giving 0xAC.
    if (row.access_ != Access::WriteOnly) stored = (previous & ~row.writable_) | written;
    if (row.commandTarget_) {
        std::uint32_t& target = word(*row.commandTarget_);
        // Only 1 bits act: a target of 0x5, written with 0x6 where 0x2 sets and 0x4 clears,
        // becomes 0x3. The target's own guard and write behaviour do not run.
        target = (target | (value & row.sets_)) & ~(value & row.clears_);
    }
    if (row.write_) row.write_(written, previous);
}

}  // namespace tavrel
