// ELF32 little-endian ARM executables: program segments (placed at their
// load address), section headers and the symbol table.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "board.h"

namespace tavrel {

namespace {

// Reads a T at a byte offset. The bound is tested by subtraction, so a huge offset cannot wrap
// round and pass, and memcpy is used because file offsets need not be aligned for T.
template <class T>
T at(const std::vector<std::uint8_t>& file, std::size_t offset, const std::string& path) {
    if (offset > file.size() || file.size() - offset < sizeof(T))
        throw std::runtime_error(path + ": truncated ELF file");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// Returns an empty string when the index is outside the table or the table runs past the file, so
// a bad name never stops the load. The scan ends with the table even without a terminator: index 5
// in an 8-byte table reads at most 3 characters.
std::string stringAt(const std::vector<std::uint8_t>& file, std::size_t tableOffset, std::size_t tableSize,
                     std::uint32_t index) {
    if (index >= tableSize || tableOffset + tableSize > file.size()) return {};
    const char* begin = reinterpret_cast<const char*>(file.data() + tableOffset + index);
    return std::string(begin, strnlen(begin, tableSize - index));
}

}  // namespace

// A global or weak definition wins over a file-local symbol of the same name.
const Symbol* ElfImage::find(const std::string& name) const {
    const Symbol* local = nullptr;
    for (const Symbol& symbol : symbols) {
        if (symbol.name != name) continue;
        if (symbol.binding != STB_LOCAL) return &symbol;
        // Held back rather than returned, since a non-local definition may still follow; among
        // locals the first one wins.
        if (local == nullptr) local = &symbol;
    }
    return local;
}

const ElfImage::Section* ElfImage::findSection(const std::string& name) const {
    for (const Section& section : sections)
        if (section.name == name) return &section;
    return nullptr;
}

// Throws std::runtime_error, prefixed with the path, for a file that cannot be opened, is cut
// short or is of another kind. Missing section headers or symbols are no error and just leave
// those lists empty.
ElfImage loadElf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const auto header = at<Elf32_Ehdr>(file, 0, path);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) throw std::runtime_error(path + ": not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw std::runtime_error(path + ": not a 32-bit little-endian ELF file");
    if (header.e_machine != EM_ARM) throw std::runtime_error(path + ": not an ARM ELF file");
    if (header.e_type != ET_EXEC) throw std::runtime_error(path + ": not an executable (a relocatable object?)");

    ElfImage image;
    image.path = path;
    image.entry = header.e_entry;

    for (unsigned i = 0; i < header.e_phnum; ++i) {
        // Entries are stepped by the size the header states, not by sizeof, and the index is
        // widened so that the product is computed in size_t.
        const auto ph = at<Elf32_Phdr>(file, header.e_phoff + std::size_t{i} * header.e_phentsize, path);
        // Tests p_memsz, not p_filesz: a zero-initialised segment has no bytes in the file but
        // still occupies memory and must be kept.
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        if (ph.p_offset > file.size() || file.size() - ph.p_offset < ph.p_filesz)
            throw std::runtime_error(path + ": segment " + std::to_string(i) + " lies outside the file");
        ElfImage::Segment segment;
        segment.paddr = ph.p_paddr;
        segment.vaddr = ph.p_vaddr;
        segment.memsz = ph.p_memsz;
        // Only the bytes in the file are copied, so bytes can be shorter than memsz: p_filesz 0x20
        // with p_memsz 0x50 leaves 0x30 bytes for which the image holds no data.
        segment.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        image.segments.push_back(std::move(segment));
    }

    // Holds every header, null ones included, because e_shstrndx and sh_link are indexes into this
    // full table. image.sections leaves out the null ones, so its positions differ.
    std::vector<Elf32_Shdr> sections;
    for (unsigned i = 0; i < header.e_shnum; ++i)
        sections.push_back(at<Elf32_Shdr>(file, header.e_shoff + std::size_t{i} * header.e_shentsize, path));
    if (header.e_shstrndx < sections.size()) {
        const Elf32_Shdr& names = sections[header.e_shstrndx];
        for (const Elf32_Shdr& sh : sections) {
            if (sh.sh_type == SHT_NULL) continue;
            image.sections.push_back(ElfImage::Section{stringAt(file, names.sh_offset, names.sh_size, sh.sh_name),
                                                       sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_size});
        }
    }

    for (const Elf32_Shdr& sh : sections) {
        if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size()) continue;
        const Elf32_Shdr& strings = sections[sh.sh_link];
        // An entry size of zero gives no symbols instead of a division by zero. A table of 0x40
        // bytes with 16-byte entries has 4, of which 1 to 3 are read; entry 0 is the reserved null
        // symbol.
        const std::size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
        for (std::size_t k = 1; k < count; ++k) {
            const auto sym = at<Elf32_Sym>(file, sh.sh_offset + k * sh.sh_entsize, path);
            std::string name = stringAt(file, strings.sh_offset, strings.sh_size, sym.st_name);
            if (name.empty()) continue;
            // st_value is stored unchanged, so a Thumb function keeps bit 0 set. st_info packs two
            // fields: 0x12 splits into binding 1 (global) and type 2 (function).
            image.symbols.push_back(Symbol{std::move(name), sym.st_value, sym.st_size,
                                           static_cast<std::uint8_t>(ELF32_ST_TYPE(sym.st_info)),
                                           static_cast<std::uint8_t>(ELF32_ST_BIND(sym.st_info)), sym.st_shndx});
        }
    }
    return image;
}

}  // namespace tavrel
