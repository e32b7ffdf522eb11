// Coverage of the firmware from its execution counts (cpu::ExecutionCount:
// per instruction, how often it completed and, for a conditional branch,
// how often it branched), as an LCOV tracefile that `lcov --add-tracefile`
// merges and `genhtml` renders:
//   DA    a source line and how often execution entered its code from
//         elsewhere (the instructions' executions, less what came from the
//         same line by falling through or branching), so that counts of
//         separate runs add up as lcov adds them;
//   FN    a function of the symbol table at the line of its first instruction,
//   FNDA  how often that first instruction ran (calls and other entries);
//   BRDA  per conditional branch instruction two outcomes, branch 0 taken
//         and branch 1 not taken, '-' when the instruction never ran.
// Code without line information (a library built without it) has no records.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"

namespace tavrel {

class Board;
struct ElfImage;
class SourceLines;

// Execution counts of the code in flash and SRAM, summed over any number
// of observed boards (runs of the same image).
class CoverageCounts {
public:
    CoverageCounts();
    // Adds what the board has counted since it was first observed.
    void add(const Board& board);
    void add(const CoverageCounts& other);
    cpu::ExecutionCount at(std::uint32_t address) const;

private:
    std::vector<cpu::ExecutionCount> flash_;
    std::vector<cpu::ExecutionCount> sram_;
};

// The tracefile of `image` (its source lines read from the same file).
void writeLcov(std::ostream& out, const ElfImage& image, const SourceLines& lines, const CoverageCounts& counts,
               const std::string& testName);

}  // namespace tavrel
