// Names code addresses after the image's functions: "uart_print+0x1a"
// (C++ functions by their plain name: "waitWhileBusy+0x6").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel {

struct ElfImage;

class CodeLocations {
public:
    explicit CodeLocations(const ElfImage& image);

    // "function+0xOFFSET" ("function" at its first instruction); "?" where
    // no function of the image covers `pc`.
    std::string describe(std::uint32_t pc) const;

    struct Function {
        std::uint32_t start = 0;
        std::uint32_t size = 0;
        std::string name;
        bool contains(std::uint32_t pc) const { return pc - start < size; }
    };
    // The function covering `pc`, or nullptr.
    const Function* find(std::uint32_t pc) const;
    const std::vector<Function>& functions() const { return functions_; }

private:
    std::vector<Function> functions_;  // by start address
};

}  // namespace tavrel
