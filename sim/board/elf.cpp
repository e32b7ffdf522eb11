// ELF32 little-endian ARM executables: program segments (placed at their
// load address), section headers and the symbol table.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "board/board.h"
#include "core/hex_text.h"
#include "core/message_text.h"

namespace tavrel {

namespace {

// Far above any image the device can hold with its symbols and debugging
// information, so reading stops at once on something that is no image.
constexpr std::size_t kMaxImageFile = std::size_t{64} << 20;

// The open image file. Its parts are read as they are needed: the
// debugging information, most of the file, is not read to load the image.
class ImageFile {
public:
    ImageFile(const std::string& path, std::string shown);
    ~ImageFile() { ::close(fd_); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    std::uint64_t size() const { return size_; }
    const std::string& shown() const { return shown_; }  // the file's name as messages show it
    bool holds(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && size_ - offset >= count; }
    // `count` bytes at `offset`, which the caller has checked the file holds.
    void read(std::uint64_t offset, void* to, std::size_t count) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string shown_;
};

// A regular file of at most kMaxImageFile bytes.
ImageFile::ImageFile(const std::string& path, std::string shown) : shown_(std::move(shown)) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) throw std::runtime_error(shown_ + ": cannot open");
    if (!std::filesystem::is_regular_file(status)) throw std::runtime_error(shown_ + ": not a regular file");
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(shown_ + ": cannot open");
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) {
        ::close(fd_);
        throw std::runtime_error(shown_ + ": cannot read");
    }
    size_ = static_cast<std::uint64_t>(opened.st_size);
    if (size_ > kMaxImageFile) {
        ::close(fd_);
        throw std::runtime_error(shown_ + ": larger than " + std::to_string(kMaxImageFile >> 20) + " MB, not an image");
    }
}

void ImageFile::read(std::uint64_t offset, void* to, std::size_t count) const {
    auto* bytes = static_cast<char*>(to);
    while (count > 0) {
        const ssize_t got = ::pread(fd_, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A file that shrinks while it is read is as unreadable as one that fails.
        if (got <= 0) throw std::runtime_error(shown_ + ": cannot read");
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
}

template <class T>
T at(const ImageFile& file, std::uint64_t offset) {
    if (!file.holds(offset, sizeof(T))) throw std::runtime_error(file.shown() + ": truncated ELF file");
    T value;
    file.read(offset, &value, sizeof(T));
    return value;
}

// The entries of a table of `count` at `offset` up to the first the file
// does not hold: one read for the whole table.
template <class T>
std::vector<T> entriesAt(const ImageFile& file, std::uint64_t offset, std::size_t count) {
    if (offset > file.size()) return {};
    const std::size_t held = std::min<std::uint64_t>(count, (file.size() - offset) / sizeof(T));
    std::vector<T> entries(held);
    file.read(offset, entries.data(), held * sizeof(T));
    return entries;
}

// A string table's bytes, none when the file does not hold all of it.
std::vector<char> stringTable(const ImageFile& file, const Elf32_Shdr& section) {
    if (!file.holds(section.sh_offset, section.sh_size)) return {};
    std::vector<char> table(section.sh_size);
    file.read(section.sh_offset, table.data(), table.size());
    return table;
}

std::string stringAt(const std::vector<char>& table, std::uint32_t index) {
    if (index >= table.size()) return {};
    return std::string(table.data() + index, strnlen(table.data() + index, table.size() - index));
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
    const std::string shown = shownPath(path);  // in messages
    const ImageFile file(path, shown);

    const auto header = at<Elf32_Ehdr>(file, 0);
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

    const auto programHeaders = entriesAt<Elf32_Phdr>(file, header.e_phoff, header.e_phnum);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        if (i >= programHeaders.size()) throw std::runtime_error(shown + ": truncated ELF file");
        const Elf32_Phdr& ph = programHeaders[i];
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        const std::string segmentName = shown + ": segment " + std::to_string(i);
        if (!file.holds(ph.p_offset, ph.p_filesz)) throw std::runtime_error(segmentName + " lies outside the file");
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
        segment.bytes.resize(ph.p_filesz);
        file.read(ph.p_offset, segment.bytes.data(), segment.bytes.size());
        image.segments.push_back(std::move(segment));
    }
    checkSegments(image, shown);

    // SHN_UNDEF: no section names. SHN_XINDEX (extended numbering) and any
    // other index past the table: the header is unsound.
    if (header.e_shstrndx != SHN_UNDEF && header.e_shstrndx >= header.e_shnum)
        throw std::runtime_error(shown + ": section name table index " + std::to_string(header.e_shstrndx) +
                                 " is not among the " + std::to_string(header.e_shnum) + " sections");
    const auto sections = entriesAt<Elf32_Shdr>(file, header.e_shoff, header.e_shnum);
    if (sections.size() < header.e_shnum) throw std::runtime_error(shown + ": truncated ELF file");
    if (header.e_shstrndx < sections.size()) {
        const std::vector<char> names = stringTable(file, sections[header.e_shstrndx]);
        for (const Elf32_Shdr& sh : sections) {
            if (sh.sh_type == SHT_NULL) continue;
            image.sections.push_back(
                ElfImage::Section{stringAt(names, sh.sh_name), sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_size});
        }
    }

    for (const Elf32_Shdr& sh : sections) {
        if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size()) continue;
        if (sh.sh_entsize != sizeof(Elf32_Sym))
            throw std::runtime_error(shown + ": symbol table entries of " + std::to_string(sh.sh_entsize) +
                                     " bytes, not " + std::to_string(sizeof(Elf32_Sym)));
        const std::size_t count = sh.sh_size / sh.sh_entsize;
        const auto symbols = entriesAt<Elf32_Sym>(file, sh.sh_offset, count);
        if (count > 1 && symbols.size() < count) throw std::runtime_error(shown + ": truncated ELF file");
        const std::vector<char> strings = stringTable(file, sections[sh.sh_link]);
        for (std::size_t k = 1; k < count; ++k) {
            const Elf32_Sym& sym = symbols[k];
            std::string name = stringAt(strings, sym.st_name);
            if (name.empty()) continue;
            image.symbols.push_back(Symbol{std::move(name), sym.st_value, sym.st_size,
                                           static_cast<std::uint8_t>(ELF32_ST_TYPE(sym.st_info)),
                                           static_cast<std::uint8_t>(ELF32_ST_BIND(sym.st_info)), sym.st_shndx});
        }
    }
    return image;
}

}  // namespace tavrel
