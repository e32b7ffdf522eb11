// A readable way to state one row of a model's register table:
//   addRegister(Reg(0x10, "IOCR0").writable(0xF8F8F8F8).onWrite(...));
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "core/peripheral.h"

namespace tavrel {

// Collects one RegisterSpec: each setter overwrites its part and returns the same object, so calls
// chain and the last one for a part wins.
class Reg {
public:
    Reg(std::uint32_t offset, std::string name) {
        spec_.offset = offset;
        spec_.name = std::move(name);
    }
    Reg& reset(std::uint32_t value) { spec_.reset = value; return *this; }
    // Clears the writable mask too, so order matters: a later writable() sets bits again while
    // access stays ReadOnly.
    Reg& readOnly() { spec_.access = Access::ReadOnly; spec_.writable = 0; return *this; }
    Reg& writeOnly() { spec_.access = Access::WriteOnly; return *this; }
    Reg& writable(std::uint32_t mask) { spec_.writable = mask; return *this; }
    Reg& ignored(std::uint32_t mask) { spec_.ignored = mask; return *this; }
    Reg& onRead(std::function<std::uint32_t(std::uint32_t)> f) { spec_.onRead = std::move(f); return *this; }
    Reg& onWrite(std::function<void(std::uint32_t, std::uint32_t)> f) { spec_.onWrite = std::move(f); return *this; }
    Reg& stableUntil(std::function<Ticks(Ticks)> f) { spec_.stableUntil = std::move(f); return *this; }
    Reg& readEffect(std::string what) { spec_.readEffect = std::move(what); return *this; }
    // Implicit, so a chain can stand where a RegisterSpec is expected. It returns a copy, so the
    // builder keeps its row and later setters don't alter one already handed out.
    operator RegisterSpec() const { return spec_; }

private:
    RegisterSpec spec_;
};

}  // namespace tavrel
