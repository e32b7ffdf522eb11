// The register bus: routing, checks that apply to every model, the trace,
// queued read values and fixture access to stored words.
#include "core/bus.h"

#include <cstdio>
#include <stdexcept>

#include "core/board_view.h"
#include "core/hex_text.h"
#include "core/peripheral.h"

namespace tavrel {

namespace {

std::string where(const Peripheral& model, std::uint32_t address) { return model.name() + " (" + hex(address) + ")"; }

}  // namespace

// A 32-bit access carries no width: a word read starts with "R 0x", a halfword write with "W16
// 0x". The longest line has 42 characters, so the buffer does not cut it.
std::string describe(const BusAccess& access) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%s 0x%08x = 0x%08x @pc 0x%08x", access.write ? "W" : "R",
                  access.size == 4   ? ""
                  : access.size == 2 ? "16"
                                     : "8",
                  access.address, access.value, access.pc);
    return text;
}

// Keeps a pointer, not a copy, so the model must live as long as the bus uses it.
void Bus::attach(Peripheral& model) {
    for (Peripheral* other : models_) {
        // The ranges are half-open: a model at 0x1000 of size 0x100 and one at 0x1100 are
        // neighbours, not an overlap.
        const bool overlap =
            model.base() < other->base() + other->size() && other->base() < model.base() + model.size();
        if (overlap) throw std::logic_error("bus: " + model.name() + " overlaps " + other->name());
    }
    models_.push_back(&model);
}

// Since attach() rejects overlaps, at most one model covers an address and the remembered one
// gives the same answer as a search. A miss leaves it remembered.
Peripheral* Bus::find(std::uint32_t address) const {
    // A polling loop asks for the same model again and again.
    if (lastFound_ && lastFound_->contains(address)) return lastFound_;
    for (Peripheral* model : models_)
        if (model->contains(address)) return lastFound_ = model;
    return nullptr;
}

// The caller passes the model it found, or null. A refused read is reported, yields 0 and is still
// recorded.
std::uint32_t Bus::readChecked(Peripheral* model, std::uint32_t address, unsigned size) {
    std::uint32_t value = 0;
    if (model == nullptr) {
        board_.reportLoud(address, "read of " + hex(address) + ", which no register model covers");
    } else if (size != 4 || (address & 3u) != 0) {
        board_.reportLoud(address, std::to_string(size * 8) + "-bit read of " + where(*model, address) +
                                       ": its registers take aligned 32-bit accesses only");
    } else if (!model->clockRunning()) {
        board_.reportLoud(address, "read of " + where(*model, address) + " while its clock is gated");
    } else if (auto queued = queued_.empty() ? queued_.end() : queued_.find(address); queued != queued_.end()) {
        // A queued value replaces the model's read, so busRead() and its effects are skipped. With
        // 1 and 2 queued, two reads give 1 and 2 and the third asks the model. A refused read uses
        // up no value.
        value = queued->second.front();
        queued->second.pop_front();
        // Empty queues are removed, so front() above always has an element.
        if (queued->second.empty()) queued_.erase(queued);
    } else {
        value = model->busRead(address - model->base());
    }
    record(address, size, value, false);
    return value;
}

void Bus::write(Peripheral* model, std::uint32_t address, unsigned size, std::uint32_t value) {
    // Recorded ahead of the checks, so a refused write shows in the trace too.
    record(address, size, value, true);
    if (model == nullptr) {
        board_.reportLoud(address,
                          "write of " + hex(value) + " to " + hex(address) + ", which no register model covers");
    } else if (size != 4 || (address & 3u) != 0) {
        board_.reportLoud(address, std::to_string(size * 8) + "-bit write to " + where(*model, address) +
                                       ": its registers take aligned 32-bit accesses only");
    } else if (!model->clockRunning()) {
        board_.reportLoud(address,
                          "write of " + hex(value) + " to " + where(*model, address) + " while its clock is gated");
    } else {
        model->busWrite(address - model->base(), value);
    }
}

// Applies the checks of a program's access, but explains a failure in refusal instead of reporting
// it loudly. refusal is left untouched when a model is returned.
Peripheral* Bus::debuggerTarget(std::uint32_t address, std::string& refusal) const {
    Peripheral* model = find(address);
    if (model == nullptr)
        refusal = hex(address) + ": no register model covers it";
    else if ((address & 3u) != 0)
        refusal = where(*model, address) + ": its registers take aligned 32-bit accesses only";
    else if (!model->clockRunning())
        refusal = where(*model, address) + ": its clock is gated";
    else
        return model;
    return nullptr;
}

// Neither records the access nor uses up queued read values.
std::optional<std::uint32_t> Bus::inspect(std::uint32_t address, std::string& refusal) {
    Peripheral* model = debuggerTarget(address, refusal);
    if (!model) return std::nullopt;
    return model->inspect(address - model->base(), refusal);
}

// Returns an empty string on success, otherwise the reason.
std::string Bus::debugWrite(std::uint32_t address, std::uint32_t value) {
    std::string refusal;
    Peripheral* model = debuggerTarget(address, refusal);
    if (!model) return refusal;
    const std::string reported =
        board_.divertLoudReports([&] { refusal = model->debugWrite(address - model->base(), value); });
    // The model's own refusal takes precedence; a diverted report is used only when the model gave
    // none.
    if (!refusal.empty() || reported.empty()) return refusal;
    return "write of " + hex(value) + " to " + hex(address) + " refused: " + reported;
}

// Accesses already in trace_ are kept.
void Bus::startTrace(std::uint32_t from, std::uint32_t to) {
    tracing_ = true;
    traceFrom_ = from;
    traceTo_ = to;
}

void Bus::record(std::uint32_t address, unsigned size, std::uint32_t value, bool write) {
    if (!traces(address)) return;
    // Time, pc and counts are read from the board as it stands, so this must run during the access
    // itself.
    trace_.push_back(BusAccess{board_.now(), board_.currentPc(), address, static_cast<std::uint8_t>(size), value, write,
                               board_.cycles(), board_.instructions()});
}

void Bus::queueReads(std::uint32_t address, std::vector<std::uint32_t> values) {
    // Without this, the lookup below would create an empty queue, and readChecked() would take the
    // front of it.
    if (values.empty()) return;
    auto& queue = queued_[address];
    queue.insert(queue.end(), values.begin(), values.end());
}

// Skips the clock and alignment checks, and an uncovered address throws instead of ending the run
// with a loud report.
void Bus::preset(std::uint32_t address, std::uint32_t value) {
    Peripheral* model = find(address);
    if (model == nullptr) throw std::logic_error("bus: no model covers " + hex(address));
    model->preset(address - model->base(), value);
}

// Gives the model's stored word, without regard to values queued for that address.
std::uint32_t Bus::peek(std::uint32_t address) const {
    Peripheral* model = find(address);
    if (model == nullptr) throw std::logic_error("bus: no model covers " + hex(address));
    return model->stored(address - model->base());
}

}  // namespace tavrel
