#include "board/code_locations.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "board/board.h"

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
    for (auto at = out.find(anonymous); at != std::string::npos; at = out.find(anonymous))
        out.erase(at, anonymous.size());
    return out.substr(0, out.find('('));
}

}  // namespace

CodeLocations::CodeLocations(const ElfImage& image) {
    // Weak aliases of a function (the handlers that are the default one)
    // come first, so that find() names the function by its own name.
    std::vector<std::pair<bool, Function>> found;
    for (const Symbol& symbol : image.symbols)
        if (symbol.type == STT_FUNC && symbol.size > 0)
            found.push_back({symbol.binding != STB_WEAK,
                             {symbol.value & ~1u, symbol.size, demangled(symbol.name)}});  // bit 0: Thumb state
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second.start, a.first, a.second.name) < std::tie(b.second.start, b.first, b.second.name);
    });
    for (auto& [strong, function] : found) functions_.push_back(std::move(function));
}

const CodeLocations::Function* CodeLocations::find(std::uint32_t pc) const {
    auto after = std::upper_bound(functions_.begin(), functions_.end(), pc,
                                  [](std::uint32_t address, const Function& f) { return address < f.start; });
    if (after == functions_.begin()) return nullptr;
    const Function& f = *std::prev(after);
    return f.contains(pc) ? &f : nullptr;
}

std::string CodeLocations::describe(std::uint32_t pc) const {
    const Function* found = find(pc);
    if (!found) return "?";
    const Function& f = *found;
    if (pc == f.start) return f.name;
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", pc - f.start);
    return f.name + offset;
}

}  // namespace tavrel
