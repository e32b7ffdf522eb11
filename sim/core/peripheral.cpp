// Register-table machinery shared by every memory-mapped model.
#include "core/peripheral.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "core/board_view.h"
#include "core/hex_text.h"
#include "core/snapshot_fields.h"

namespace tavrel {

Peripheral::Peripheral(BoardView& board, std::string name, std::uint32_t base, std::uint32_t size)
    : board_(board), name_(std::move(name)), base_(base), size_(size) {}

void Peripheral::addRegister(RegisterSpec entry) {
    if (entry.offset >= size_ || (entry.offset & 3u) != 0)
        throw std::logic_error(name_ + ": register " + entry.name + " at offset " + hex(entry.offset) +
                               " lies outside the block or is not word aligned");
    const std::uint32_t offset = entry.offset;
    const std::uint32_t reset = entry.reset;
    auto [it, added] = registers_.emplace(offset, Slot{std::move(entry), reset});
    if (!added) throw std::logic_error(name_ + ": two registers at offset " + hex(offset));
    if (byWord_.empty()) byWord_.assign(size_ / 4, nullptr);
    byWord_[offset / 4] = &it->second;
}

void Peripheral::addArray(std::uint32_t offset, unsigned count, const RegisterSpec& entry) {
    for (unsigned i = 0; i < count; ++i) {
        RegisterSpec element = entry;
        element.offset = offset + 4u * i;
        element.name = entry.name + "[" + std::to_string(i) + "]";
        addRegister(std::move(element));
    }
}

const RegisterSpec* Peripheral::registerAt(std::uint32_t offset) const {
    const Slot* found = slot(offset);
    return found ? &found->entry : nullptr;
}

void Peripheral::missingRegister(std::uint32_t offset) const {
    throw std::logic_error(name_ + ": no register at offset " + hex(offset));
}

void Peripheral::preset(std::uint32_t offset, std::uint32_t value) { word(offset) = value; }

void Peripheral::reset() {
    for (auto& [offset, slot] : registers_) slot.value = slot.entry.reset;
}

void Peripheral::saveRegisters(nlohmann::json& out) const {
    snapshot::Packer words;
    for (const auto& [offset, slot] : registers_) words.u32(slot.value);
    out["registers"] = words.done();
}

void Peripheral::loadRegisters(const nlohmann::json& in) {
    snapshot::Unpacker words(in.at("registers"), 4);
    snapshot::require(words.entries() == registers_.size(),
                      name_ + ": " + std::to_string(words.entries()) + " register words for " +
                          std::to_string(registers_.size()) + " registers");
    for (auto& [offset, slot] : registers_) slot.value = words.u32();
}

void Peripheral::reportLoud(const std::string& message) {
    board_.reportLoud(base_ + accessOffset_, name_ + ": " + message);
}

std::uint32_t Peripheral::busRead(std::uint32_t offset) {
    accessOffset_ = offset;
    Slot* found = slot(offset);
    if (!found) {
        reportLoud("read of offset " + hex(offset) + ", which holds no modelled register");
        return 0;
    }
    if (found->entry.onRead) return found->entry.onRead(found->value);
    return found->entry.access == Access::WriteOnly ? 0 : found->value;
}

void Peripheral::busWrite(std::uint32_t offset, std::uint32_t value) {
    accessOffset_ = offset;
    if (const std::string refusal = writeRefusal(offset, value); !refusal.empty()) return reportLoud(refusal);
    store(*slot(offset), value);
}

std::optional<std::uint32_t> Peripheral::inspect(std::uint32_t offset, std::string& refusal) const {
    const Slot* found = slot(offset);
    if (!found) {
        refusal = name_ + ": offset " + hex(offset) + " holds no modelled register";
        return std::nullopt;
    }
    const RegisterSpec& entry = found->entry;
    if (!entry.readEffect.empty()) {
        refusal = entry.name + ": reading it " + entry.readEffect + ", so the debugger does not";
        return std::nullopt;
    }
    if (entry.onRead) return entry.onRead(found->value);
    return entry.access == Access::WriteOnly ? 0 : found->value;
}

std::string Peripheral::debugWrite(std::uint32_t offset, std::uint32_t value) {
    accessOffset_ = offset;
    std::string refusal = writeRefusal(offset, value);
    if (refusal.empty()) store(*slot(offset), value);
    return refusal;
}

std::string Peripheral::writeRefusal(std::uint32_t offset, std::uint32_t value) const {
    const Slot* found = slot(offset);
    if (!found) return "write of " + hex(value) + " to offset " + hex(offset) + ", which holds no modelled register";
    const RegisterSpec& entry = found->entry;
    if (entry.access == Access::ReadOnly) return "write of " + hex(value) + " to read-only register " + entry.name;
    const std::uint32_t stray = value & ~(entry.writable | entry.ignored);
    if (stray != 0)
        return "write of " + hex(value) + " to " + entry.name + " sets bits " + hex(stray) +
               " that the model does not cover";
    return "";
}

void Peripheral::store(Slot& slot, std::uint32_t value) {
    const RegisterSpec& entry = slot.entry;
    const std::uint32_t previous = slot.value;
    const std::uint32_t written = value & entry.writable;
    slot.value = (previous & ~entry.writable) | written;
    if (entry.onWrite) entry.onWrite(written, previous);
}

}  // namespace tavrel
