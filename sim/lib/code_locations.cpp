/*
 * Turns a program counter into a function name plus offset, from the symbols of a loaded ELF
 * image. The constructor collects and sorts the functions once; describe() relies on that order
 * for its binary search.
 */
#include "code_locations.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board.h"

namespace tavrel {

namespace {

// C++ names as the source spells them, without parameters or the
// anonymous namespace, so that a name is one word; C names unchanged.
std::string demangled(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !text) return name;
    std::string out = text;
    std::free(text);
    const std::string anonymous = "(anonymous namespace)::";
    // This must come before the cut at the first '(', since the anonymous prefix itself contains
    // one: "a::(anonymous namespace)::f(int)" becomes "a::f".
    for (auto at = out.find(anonymous); at != std::string::npos; at = out.find(anonymous)) out.erase(at, anonymous.size());
    return out.substr(0, out.find('('));
}

}  // namespace

CodeLocations::CodeLocations(const ElfImage& image) {
    for (const Symbol& symbol : image.symbols)
        if (symbol.type == STT_FUNC && symbol.size > 0)
            functions_.push_back({symbol.value & ~1u, symbol.size, demangled(symbol.name)});  // bit 0: Thumb state
    std::sort(functions_.begin(), functions_.end(),
              [](const Function& a, const Function& b) { return a.start < b.start; });
}

std::string CodeLocations::describe(std::uint32_t pc) const {
    // Finds the first function starting after pc, so the one before it is the only candidate. With
    // a function at 0x100 of size 0x20, pc 0x11a gives "+0x1a", while 0x120 is past its end and
    // gives "?".
    auto after = std::upper_bound(functions_.begin(), functions_.end(), pc,
                                  [](std::uint32_t address, const Function& f) { return address < f.start; });
    if (after == functions_.begin()) return "?";
    const Function& f = *std::prev(after);
    if (pc - f.start >= f.size) return "?";
    if (pc == f.start) return f.name;
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", pc - f.start);
    return f.name + offset;
}

}  // namespace tavrel
