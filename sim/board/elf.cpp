// ELF32 little-endian ARM executables: program segments (placed at their
// load address), section headers and the symbol table.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "board/board.h"
#include "core/hex_text.h"
#include "core/message_text.h"

namespace tavrel {

namespace {

// Far above any image the device can hold with its symbols and debugging
// information, so reading stops at once on something that is no image.
constexpr std::size_t kMaxImageFile = std::size_t{64} << 20;

// `shown`: the file's name as messages show it.
template <class T>
T at(const std::vector<std::uint8_t>& file, std::size_t offset, const std::string& shown) {
    if (offset > file.size() || file.size() - offset < sizeof(T))
        throw std::runtime_error(shown + ": truncated ELF file");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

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
        if (local == nullptr) local = &symbol;
    }
    return local;
}

const ElfImage::Section* ElfImage::findSection(const std::string& name) const {
    for (const Section& section : sections)
        if (section.name == name) return &section;
    return nullptr;
}

namespace {

// The image file: a regular file of at most kMaxImageFile bytes.
std::vector<std::uint8_t> readImageFile(const std::string& path) {
    const std::string shown = shownPath(path);  // in messages
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) throw std::runtime_error(shown + ": cannot open");
    if (!std::filesystem::is_regular_file(status)) throw std::runtime_error(shown + ": not a regular file");
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) throw std::runtime_error(shown + ": cannot read");
    if (size > kMaxImageFile)
        throw std::runtime_error(shown + ": larger than " + std::to_string(kMaxImageFile >> 20) + " MB, not an image");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(shown + ": cannot open");
    std::vector<std::uint8_t> file(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!in) throw std::runtime_error(shown + ": cannot read");
    return file;
}

bool within(std::uint64_t address, std::uint64_t size, std::uint32_t base, std::uint32_t regionSize) {
    return address >= base && address + size <= std::uint64_t{base} + regionSize;
}
// [address, address + size) lies in flash or in SRAM.
bool inMemory(std::uint64_t address, std::uint64_t size) {
    return within(address, size, kFlashBase, kFlashSize) || within(address, size, kSramBase, kSramSize);
}

bool overlap(std::uint32_t a, std::uint64_t aSize, std::uint32_t b, std::uint64_t bSize) {
    return aSize != 0 && bSize != 0 && a < b + bSize && b < a + aSize;
}

// Program segments as the device can hold them: file bytes and run region
// in flash or SRAM, no two segments' bytes in the same place nor two
// running in the same place, and one of them holding the header (initial
// SP and reset vector) at the start of flash.
void checkSegments(const ElfImage& image, const std::string& shown) {
    if (image.segments.empty()) throw std::runtime_error(shown + ": no loadable segment");
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const ElfImage::Segment& a = image.segments[i];
        for (std::size_t j = 0; j < i; ++j) {
            const ElfImage::Segment& b = image.segments[j];
            if (overlap(a.paddr, a.bytes.size(), b.paddr, b.bytes.size()))
                throw std::runtime_error(shown + ": load segments at " + hex(b.paddr) + " and " + hex(a.paddr) +
                                         " overlap");
            if (overlap(a.vaddr, a.memsz, b.vaddr, b.memsz))
                throw std::runtime_error(shown + ": segments running at " + hex(b.vaddr) + " and " + hex(a.vaddr) +
                                         " overlap");
        }
    }
    const bool header = std::any_of(image.segments.begin(), image.segments.end(), [](const ElfImage::Segment& s) {
        return s.bytes.size() >= 8 && s.paddr == kFlashBase;
    });
    if (!header) throw std::runtime_error(shown + ": no segment holds the header at " + hex(kFlashBase));
}

}  // namespace

ElfImage loadElf(const std::string& path) {
    const std::vector<std::uint8_t> file = readImageFile(path);
    const std::string shown = shownPath(path);  // in messages

    const auto header = at<Elf32_Ehdr>(file, 0, shown);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) throw std::runtime_error(shown + ": not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw std::runtime_error(shown + ": not a 32-bit little-endian ELF file");
    if (header.e_machine != EM_ARM) throw std::runtime_error(shown + ": not an ARM ELF file");
    if (header.e_type != ET_EXEC) throw std::runtime_error(shown + ": not an executable (a relocatable object?)");

    if (header.e_ehsize != sizeof(Elf32_Ehdr))
        throw std::runtime_error(shown + ": an ELF header of " + std::to_string(header.e_ehsize) + " bytes, not " +
                                 std::to_string(sizeof(Elf32_Ehdr)));
    if (header.e_phnum != 0 && header.e_phentsize != sizeof(Elf32_Phdr))
        throw std::runtime_error(shown + ": program header entries of " + std::to_string(header.e_phentsize) +
                                 " bytes, not " + std::to_string(sizeof(Elf32_Phdr)));
    if (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf32_Shdr))
        throw std::runtime_error(shown + ": section header entries of " + std::to_string(header.e_shentsize) +
                                 " bytes, not " + std::to_string(sizeof(Elf32_Shdr)));

    ElfImage image;
    image.path = path;
    image.entry = header.e_entry;

    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const auto ph = at<Elf32_Phdr>(file, header.e_phoff + std::size_t{i} * header.e_phentsize, shown);
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        const std::string segmentName = shown + ": segment " + std::to_string(i);
        if (ph.p_offset > file.size() || file.size() - ph.p_offset < ph.p_filesz)
            throw std::runtime_error(segmentName + " lies outside the file");
        if (ph.p_filesz > ph.p_memsz) throw std::runtime_error(segmentName + " has more file bytes than memory bytes");
        if (!inMemory(ph.p_vaddr, ph.p_memsz))
            throw std::runtime_error(segmentName + " runs at " + hex(ph.p_vaddr) + ", " + std::to_string(ph.p_memsz) +
                                     " bytes, outside flash and SRAM");
        if (ph.p_filesz != 0 && !inMemory(ph.p_paddr, ph.p_filesz))
            throw std::runtime_error(segmentName + " loads at " + hex(ph.p_paddr) + ", " + std::to_string(ph.p_filesz) +
                                     " bytes, outside flash and SRAM");
        ElfImage::Segment segment;
        segment.paddr = ph.p_paddr;
        segment.vaddr = ph.p_vaddr;
        segment.memsz = ph.p_memsz;
        segment.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        image.segments.push_back(std::move(segment));
    }
    checkSegments(image, shown);

    // SHN_UNDEF: no section names. SHN_XINDEX (extended numbering) and any
    // other index past the table: the header is unsound.
    if (header.e_shstrndx != SHN_UNDEF && header.e_shstrndx >= header.e_shnum)
        throw std::runtime_error(shown + ": section name table index " + std::to_string(header.e_shstrndx) +
                                 " is not among the " + std::to_string(header.e_shnum) + " sections");
    std::vector<Elf32_Shdr> sections;
    for (unsigned i = 0; i < header.e_shnum; ++i)
        sections.push_back(at<Elf32_Shdr>(file, header.e_shoff + std::size_t{i} * header.e_shentsize, shown));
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
        if (sh.sh_entsize != sizeof(Elf32_Sym))
            throw std::runtime_error(shown + ": symbol table entries of " + std::to_string(sh.sh_entsize) +
                                     " bytes, not " + std::to_string(sizeof(Elf32_Sym)));
        const std::size_t count = sh.sh_size / sh.sh_entsize;
        for (std::size_t k = 1; k < count; ++k) {
            const auto sym = at<Elf32_Sym>(file, sh.sh_offset + k * sh.sh_entsize, shown);
            std::string name = stringAt(file, strings.sh_offset, strings.sh_size, sym.st_name);
            if (name.empty()) continue;
            image.symbols.push_back(Symbol{std::move(name), sym.st_value, sym.st_size,
                                           static_cast<std::uint8_t>(ELF32_ST_TYPE(sym.st_info)),
                                           static_cast<std::uint8_t>(ELF32_ST_BIND(sym.st_info)), sym.st_shndx});
        }
    }
    return image;
}

}  // namespace tavrel
