/*
 * Reads an ELF file's DWARF line table into address ranges, each with a file index and a line, and
 * looks addresses up in them by binary search. The constructor walks the rows of each unit and
 * sorts the result by address. keepOnly() is meant to run before find(), which looks at a single
 * candidate range and so needs ranges that don't overlap.
 */
#include "debugging/insight/source_lines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

namespace tavrel {

namespace {

struct OpenFile {
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

struct DwarfDeleter {
    void operator()(Dwarf* dwarf) const { dwarf_end(dwarf); }
};

// The line table's file name, absolute: relative names are the unit's
// compilation directory's.
std::string absolutePath(const char* name, const char* compilationDirectory) {
    // "../src/a.c" in "/work/build" becomes "/work/src/a.c". The normalising is purely textual, so
    // symbolic links are not resolved.
    std::filesystem::path path(name);
    if (path.is_relative() && compilationDirectory) path = std::filesystem::path(compilationDirectory) / path;
    return path.lexically_normal().string();
}

}  // namespace

SourceLines::SourceLines(const std::string& elfPath) {
    // Declared before the Dwarf handle, so it is destroyed after it and the descriptor stays open
    // until dwarf_end() has run.
    OpenFile file(elfPath);
    if (file.fd < 0) throw std::runtime_error(elfPath + ": cannot open");
    std::unique_ptr<Dwarf, DwarfDeleter> dwarf(dwarf_begin(file.fd, DWARF_C_READ));
    if (!dwarf) throw std::runtime_error(elfPath + ": no source lines for coverage (" + dwarf_errmsg(-1) + ")");
    // Shared by all units, so a header that several of them include gets one index in files_.
    std::map<std::string, std::uint32_t> fileIndex;
    Dwarf_CU* unit = nullptr;
    Dwarf_Die unitDie;
    while (dwarf_get_units(dwarf.get(), unit, &unit, nullptr, nullptr, &unitDie, nullptr) == 0) {
        Dwarf_Lines* lines = nullptr;
        std::size_t count = 0;
        if (dwarf_getsrclines(&unitDie, &lines, &count) != 0) continue;
        Dwarf_Attribute attribute;
        const char* directory = dwarf_formstring(dwarf_attr(&unitDie, DW_AT_comp_dir, &attribute));
        std::uint32_t sequenceBegin = 0;
        bool inSequence = false;
        for (std::size_t i = 0; i < count; ++i) {
            Dwarf_Line* row = dwarf_onesrcline(lines, i);
            Dwarf_Addr address = 0;
            bool endSequence = false;
            dwarf_lineaddr(row, &address);
            dwarf_lineendsequence(row, &endSequence);
            const auto at = static_cast<std::uint32_t>(address);
            // Rows at 0x100, 0x104, 0x104 and an end row at 0x10a give the sequence [0x100, 0x10a)
            // and the ranges [0x100, 0x104) and [0x104, 0x10a), the second with the line of the
            // third row.
            if (!inSequence) sequenceBegin = at;
            inSequence = !endSequence;
            if (endSequence) {
                if (at > sequenceBegin) sequences_.push_back({sequenceBegin, at});
                continue;
            }
            // A row covers up to the next one's address (rows of one address
            // but the last describe no code).
            Dwarf_Addr next = 0;
            if (i + 1 >= count || dwarf_lineaddr(dwarf_onesrcline(lines, i + 1), &next) != 0 || next <= address)
                continue;
            int line = 0;
            dwarf_lineno(row, &line);
            const char* name = dwarf_linesrc(row, nullptr, nullptr);
            if (!name || line <= 0) continue;
            const std::string path = absolutePath(name, directory);
            const auto [entry, added] = fileIndex.emplace(path, static_cast<std::uint32_t>(files_.size()));
            if (added) files_.push_back(path);
            ranges_.push_back({at, static_cast<std::uint32_t>(next), entry->second, static_cast<std::uint32_t>(line)});
        }
    }
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::sort(sequences_.begin(), sequences_.end(),
              [](const Sequence& a, const Sequence& b) { return a.begin < b.begin; });
}

void SourceLines::keepOnly(const std::function<bool(std::uint32_t begin, std::uint32_t end)>& isCode) {
    // Erasing keeps the sorted order find() needs. files_ stays whole, so the file indexes remain
    // valid, though a file may be left without ranges.
    std::erase_if(ranges_, [&](const Range& r) { return !isCode(r.begin, r.end); });
    std::erase_if(sequences_, [&](const Sequence& s) { return !isCode(s.begin, s.end); });
}

const SourceLines::Range* SourceLines::find(std::uint32_t address) const {
    // The candidate is the last range that begins at or before the address. With [0x100, 0x104)
    // and [0x104, 0x10a), 0x104 finds the second; 0x10a also lands on it but fails the end check,
    // as does an address in a gap.
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                  [](std::uint32_t a, const Range& r) { return a < r.begin; });
    if (after == ranges_.begin()) return nullptr;
    const Range& r = *std::prev(after);
    return address < r.end ? &r : nullptr;
}

}  // namespace tavrel
