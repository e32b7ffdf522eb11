#include "debugging/insight/coverage.h"

#include <elf.h>

#include <algorithm>
#include <map>
#include <optional>

#include "board/board.h"
#include "board/code_locations.h"
#include "core/memory_map.h"
#include "debugging/insight/source_lines.h"

namespace tavrel {

namespace {

void addCounts(std::vector<cpu::ExecutionCount>& into, const cpu::ExecutionCount* from) {
    if (!from) return;
    for (std::size_t i = 0; i < into.size(); ++i) {
        into[i].executed += from[i].executed;
        into[i].taken += from[i].taken;
    }
}

bool isWide(std::uint16_t hw) { return (hw >> 11) >= 0x1D; }
bool isConditionalBranch(std::uint16_t hw) { return (hw & 0xF000u) == 0xD000u && ((hw >> 8) & 0xFu) < 0xE; }

// The image's code as it runs: bytes at run addresses, executable sections,
// and the ARM mapping symbols that tell code ($t) from data ($d).
class ImageCode {
public:
    explicit ImageCode(const ElfImage& image) : image_(image) {
        for (const Symbol& s : image.symbols)
            if (s.type == STT_NOTYPE &&
                (s.name == "$d" || s.name.rfind("$d.", 0) == 0 || s.name == "$t" || s.name.rfind("$t.", 0) == 0))
                mapping_.push_back({s.value, s.name[1] == 'd'});
        std::sort(mapping_.begin(), mapping_.end());
    }
    bool isCode(std::uint32_t begin, std::uint32_t end) const {
        for (const ElfImage::Section& s : image_.sections)
            if ((s.flags & SHF_EXECINSTR) && (s.flags & SHF_ALLOC) && begin >= s.address && end <= s.address + s.size)
                return true;
        return false;
    }
    bool isData(std::uint32_t address) const {
        auto after = std::upper_bound(mapping_.begin(), mapping_.end(), std::pair{address, true});
        return after != mapping_.begin() && std::prev(after)->second;
    }
    std::optional<std::uint16_t> halfword(std::uint32_t address) const {
        for (const ElfImage::Segment& s : image_.segments)
            if (address - s.vaddr + 2 <= s.bytes.size() && address >= s.vaddr)
                return static_cast<std::uint16_t>(s.bytes[address - s.vaddr] | s.bytes[address - s.vaddr + 1] << 8);
        return std::nullopt;
    }

private:
    const ElfImage& image_;
    std::vector<std::pair<std::uint32_t, bool>> mapping_;  // address, data
};

struct Instruction {
    std::uint32_t address;
    std::uint16_t hw;
    std::uint16_t second;  // of a 32-bit instruction
    const SourceLines::Range* range;
    cpu::ExecutionCount count;
    std::uint32_t next() const { return address + (isWide(hw) ? 4 : 2); }
};

// Where execution goes from an instruction, as often as the counts say:
// on to the next one, and to a branch's target.
struct Flow {
    std::uint64_t fallthrough = 0;
    std::uint64_t branch = 0;
    std::uint32_t target = 0;
};

Flow flowOf(const Instruction& i) {
    const std::uint16_t hw = i.hw;
    const std::uint64_t executed = i.count.executed;
    if (isConditionalBranch(hw)) {
        const auto offset = static_cast<std::int32_t>(static_cast<std::int8_t>(hw & 0xFFu)) * 2;
        return {executed - i.count.taken, i.count.taken, i.address + 4 + static_cast<std::uint32_t>(offset)};
    }
    if ((hw & 0xF800u) == 0xE000u) {  // B
        const std::int32_t offset = (static_cast<std::int32_t>(hw << 21) >> 21) * 2;
        return {0, executed, i.address + 4 + static_cast<std::uint32_t>(offset)};
    }
    const bool bx = (hw & 0xFF87u) == 0x4700u;
    const bool popPc = (hw & 0xFF00u) == 0xBD00u;
    const bool writesPc = (hw & 0xFF87u) == 0x4687u || (hw & 0xFF87u) == 0x4487u;  // MOV PC, ADD PC
    if (bx || popPc || writesPc) return {};
    // Everything else goes on to the next instruction; a call (BL, BLX) once it returns.
    return {executed, 0, 0};
}

struct Branch {
    std::uint32_t address;
    cpu::ExecutionCount count;
};

struct LineRecord {
    std::uint64_t count = 0;
    std::vector<Branch> branches;
};

struct FunctionRecord {
    std::uint32_t line;
    std::string name;
    std::uint64_t entries;
};

struct FileRecord {
    std::map<std::uint32_t, LineRecord> lines;
    std::vector<FunctionRecord> functions;
};

}  // namespace

CoverageCounts::CoverageCounts() : flash_(kFlashSize / 2), sram_(kSramSize / 2) {}

void CoverageCounts::add(const Board& board) {
    addCounts(flash_, board.executionCounts(kFlashBase, flash_.size()));
    addCounts(sram_, board.executionCounts(kSramBase, sram_.size()));
}

void CoverageCounts::add(const CoverageCounts& other) {
    addCounts(flash_, other.flash_.data());
    addCounts(sram_, other.sram_.data());
}

cpu::ExecutionCount CoverageCounts::at(std::uint32_t address) const {
    if (address - kFlashBase < kFlashSize) return flash_[(address - kFlashBase) / 2];
    if (address - kSramBase < kSramSize) return sram_[(address - kSramBase) / 2];
    return {};
}

void writeLcov(std::ostream& out, const ElfImage& image, const SourceLines& allLines, const CoverageCounts& counts,
               const std::string& testName) {
    const ImageCode code(image);
    SourceLines lines = allLines;
    lines.keepOnly([&](std::uint32_t begin, std::uint32_t end) { return code.isCode(begin, end); });
    std::map<std::string, FileRecord> files;

    // Every instruction of every stretch of code with lines, decoded from
    // its start (data in between skipped), so code that never ran counts too.
    std::vector<Instruction> instructions;
    for (const SourceLines::Sequence& sequence : lines.sequences()) {
        for (std::uint32_t at = sequence.begin; at < sequence.end;) {
            const auto hw = code.halfword(at);
            if (!hw || code.isData(at)) {
                at += 2;
                continue;
            }
            const std::uint16_t second = isWide(*hw) ? code.halfword(at + 2).value_or(0) : 0;
            if (const SourceLines::Range* range = lines.find(at))
                instructions.push_back({at, *hw, second, range, counts.at(at)});
            at += isWide(*hw) ? 4 : 2;
        }
    }

    // A line's count is how often execution entered it from elsewhere: per
    // instruction, its executions less what came from the same line along
    // the code's own paths (the instruction before, a branch to it). So the
    // counts add up over runs, as lcov adds them.
    std::map<std::uint32_t, std::uint64_t> sameLineInflow;
    const auto sameLine = [&](const Instruction& from, std::uint32_t to) {
        const SourceLines::Range* target = lines.find(to);
        return target && target->file == from.range->file && target->line == from.range->line;
    };
    for (const Instruction& i : instructions) {
        const Flow flow = flowOf(i);
        if (flow.fallthrough > 0 && sameLine(i, i.next())) sameLineInflow[i.next()] += flow.fallthrough;
        if (flow.branch > 0 && sameLine(i, flow.target)) sameLineInflow[flow.target] += flow.branch;
    }
    for (const Instruction& i : instructions) {
        LineRecord& line = files[lines.files()[i.range->file]].lines[i.range->line];
        const std::uint64_t inflow = sameLineInflow[i.address];
        // More from the same line than ran: a call on the line that has not returned yet.
        line.count += i.count.executed > inflow ? i.count.executed - inflow : 0;
        if (isConditionalBranch(i.hw)) line.branches.push_back({i.address, i.count});
    }

    // One record per function address: CodeLocations lists a function's
    // weak aliases before it.
    const CodeLocations locations(image);
    const auto& functions = locations.functions();
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const CodeLocations::Function& f = functions[i];
        if (i + 1 < functions.size() && functions[i + 1].start == f.start) continue;
        const SourceLines::Range* range = lines.find(f.start);
        if (!range) continue;
        files[lines.files()[range->file]].functions.push_back({range->line, f.name, counts.at(f.start).executed});
    }

    for (const auto& [path, file] : files) {
        out << "TN:" << testName << "\nSF:" << path << "\n";
        std::size_t hitFunctions = 0;
        for (const FunctionRecord& f : file.functions) out << "FN:" << f.line << ',' << f.name << "\n";
        for (const FunctionRecord& f : file.functions) {
            out << "FNDA:" << f.entries << ',' << f.name << "\n";
            hitFunctions += f.entries > 0;
        }
        out << "FNF:" << file.functions.size() << "\nFNH:" << hitFunctions << "\n";
        std::size_t branches = 0, hitBranches = 0;
        for (const auto& [number, line] : file.lines) {
            for (std::size_t block = 0; block < line.branches.size(); ++block) {
                const cpu::ExecutionCount& c = line.branches[block].count;
                const std::uint64_t outcomes[2] = {c.taken, c.executed - c.taken};
                for (unsigned branch = 0; branch < 2; ++branch) {
                    out << "BRDA:" << number << ',' << block << ',' << branch << ',';
                    if (c.executed == 0)
                        out << '-';
                    else
                        out << outcomes[branch];
                    out << "\n";
                    ++branches;
                    hitBranches += outcomes[branch] > 0;
                }
            }
        }
        if (branches > 0) out << "BRF:" << branches << "\nBRH:" << hitBranches << "\n";
        std::size_t hitLines = 0;
        for (const auto& [number, line] : file.lines) {
            out << "DA:" << number << ',' << line.count << "\n";
            hitLines += line.count > 0;
        }
        out << "LF:" << file.lines.size() << "\nLH:" << hitLines << "\nend_of_record\n";
    }
}

}  // namespace tavrel
