// The source lines of an image's code, from its DWARF line table (read
// with elfutils' libdw): which file and line each address range of code
// was compiled from.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrel {

class SourceLines {
public:
    struct Range {
        std::uint32_t begin = 0;  // [begin, end) of run addresses
        std::uint32_t end = 0;
        std::uint32_t file = 0;  // index into files()
        std::uint32_t line = 0;
    };
    // A contiguous stretch of code the line table describes (one sequence).
    struct Sequence {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
    };

    // Throws std::runtime_error with a one-line reason (also for an image
    // without debugging information).
    explicit SourceLines(const std::string& elfPath);

    // Absolute, normalised paths.
    const std::vector<std::string>& files() const { return files_; }
    // Sorted by begin; none empty (once keepOnly has dropped what the linker left out, none overlapping).
    const std::vector<Range>& ranges() const { return ranges_; }
    const std::vector<Sequence>& sequences() const { return sequences_; }
    // Drops what is no code of the image: the line table still describes
    // the functions the linker left out, at the addresses it gave them (0).
    void keepOnly(const std::function<bool(std::uint32_t begin, std::uint32_t end)>& isCode);
    // The range holding `address`, or nullptr.
    const Range* find(std::uint32_t address) const;

private:
    std::vector<std::string> files_;
    std::vector<Range> ranges_;
    std::vector<Sequence> sequences_;
};

}  // namespace tavrel
