// Register trace lines from the bus trace and the models' register tables.
#include "debugging/access_log.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "board/code_locations.h"
#include "core/peripheral.h"
#include "debugging/vcd.h"

namespace tavrel {

namespace {

std::string registerName(std::uint32_t address, const Bus& bus) {
    const Peripheral* model = bus.find(address);
    if (!model) return "-";
    // The mask applies to the offset from the model's base, for the lookup only. A byte access at
    // base + 0x12 looks up 0x10, but prints +0x12 if no register is found there.
    const std::uint32_t offset = (address - model->base()) & ~3u;  // narrow accesses: the word they fall in
    if (const RegisterRow* row = model->registerAt(offset)) return model->name() + "." + row->name();
    char text[24];
    std::snprintf(text, sizeof text, "+0x%x", address - model->base());
    return model->name() + text;
}

}  // namespace

std::string formatAccess(const BusAccess& access, const Bus& bus, const CodeLocations* code) {
    const std::uint64_t nanoseconds = wholeNanoseconds(access.time);  // as in the pins' dump
    // The size is in bytes: a 2-byte write gives W16, a 4-byte one plain W.
    const std::string kind =
        std::string(access.write ? "W" : "R") + (access.size == 4 ? "" : std::to_string(access.size * 8));
    // The leading space separates the name from the pc and counts towards the 36-column field;
    // without code locations both text and width are empty.
    const std::string where = code ? " " + code->describe(access.pc) : "";
    char text[256];
    // 1234567 ns prints as 1234.567; %03llu keeps the zeros, so 5 ns is 0.005. The registerName
    // temporary lives until the call returns, so its c_str() stays valid.
    std::snprintf(text, sizeof text,
                  "%7llu.%03llu us  cycle %-10llu instr %-10llu pc 0x%08x%-*s  %-3s  0x%08x  %-18s  0x%08x",
                  static_cast<unsigned long long>(nanoseconds / 1000),
                  static_cast<unsigned long long>(nanoseconds % 1000), static_cast<unsigned long long>(access.cycle),
                  static_cast<unsigned long long>(access.instruction), access.pc, code ? 36 : 0, where.c_str(),
                  kind.c_str(), access.address, registerName(access.address, bus).c_str(), access.value);
    return text;
}

const char* const kAccessLogColumns =
    "# time (board) | cycle | instructions before | accessing instruction | kind | address | register | value";

// No code locations are passed on, so these lines show the bare pc.
void writeAccessLog(std::ostream& out, const std::vector<BusAccess>& trace, const Bus& bus) {
    out << kAccessLogColumns << '\n';
    for (const BusAccess& access : trace) out << formatAccess(access, bus) << '\n';
}

void writeAccessLogFile(const std::string& path, const std::vector<BusAccess>& trace, const Bus& bus) {
    std::ofstream file(path);
    if (!file) throw std::runtime_error("cannot write " + path);
    writeAccessLog(file, trace, bus);
    // Closing flushes what is still buffered, so a write error may show only in the check after
    // it.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace tavrel
