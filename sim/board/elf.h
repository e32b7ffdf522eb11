// The firmware image: an ELF file's loadable segments, symbols and sections.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel {

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;      // STT_*
    std::uint8_t binding = 0;   // STB_*
    std::uint16_t section = 0;  // section index (SHN_ABS for absolute symbols)
};

struct ElfImage {
    struct Segment {
        std::uint32_t paddr = 0;  // load address: the bytes go here
        std::uint32_t vaddr = 0;
        std::vector<std::uint8_t> bytes;
        std::uint32_t memsz = 0;
    };
    struct Section {
        std::string name;
        std::uint32_t type = 0;     // SHT_*
        std::uint32_t flags = 0;    // SHF_*
        std::uint32_t address = 0;  // run address
        std::uint32_t size = 0;
    };
    std::string path;
    std::uint32_t entry = 0;
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;
    std::vector<Section> sections;
    const Symbol* find(const std::string& name) const;
    const Section* findSection(const std::string& name) const;
};
ElfImage loadElf(const std::string& path);  // throws std::runtime_error with a one-line reason

}  // namespace tavrel
