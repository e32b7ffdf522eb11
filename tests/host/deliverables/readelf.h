// What arm-none-eabi-readelf says about a delivered object module: its
// symbols, sections and relocations, parsed from `readelf -sW`, `-SW`, `-rW`.
#pragma once
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel::readelf {

// The path stands inside single quotes in the shell command, so spaces survive but the path itself
// must not contain a single quote. Standard error is merged in, so a complaint from readelf comes
// back as part of the text.
inline std::string run(const std::string& options, const std::string& path) {
    const std::string command = "arm-none-eabi-readelf " + options + " '" + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    return output;
}

struct SymbolRow {
    std::string name;
    std::string type;     // FUNC, OBJECT, NOTYPE, SECTION, FILE
    std::string binding;  // LOCAL, GLOBAL, WEAK
    std::string index;    // section number, UND or ABS
    unsigned size = 0;
    bool defined() const { return index != "UND"; }
};

inline std::vector<SymbolRow> symbols(const std::string& path) {
    std::vector<SymbolRow> rows;
    std::istringstream lines(run("-sW", path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, value, size, vis;
        SymbolRow row;
        if (!(fields >> number >> value >> size >> row.type >> row.binding >> vis >> row.index)) continue;
        // Entries start with "<n>:"; the heading row starts with "Num:".
        if (number.size() < 2 || number.back() != ':' || number.find_first_not_of("0123456789") != number.size() - 1)
            continue;
        // Rows without a name, such as the null entry 0, still fill the seven fields above, so the
        // name is read on its own and such rows are dropped.
        fields >> row.name;
        if (row.name.empty()) continue;
        // Base 0 takes the size as plain decimal or with a 0x prefix, so 16 and 0x10 both give 16.
        row.size = static_cast<unsigned>(std::stoul(size, nullptr, 0));
        rows.push_back(row);
    }
    return rows;
}

struct SectionRow {
    unsigned number = 0;
    std::string name;
    std::string type;
    unsigned size = 0;
    std::string flags;
};

inline std::vector<SectionRow> sections(const std::string& path) {
    std::vector<SectionRow> rows;
    std::istringstream lines(run("-SW", path));
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('[');
        const auto close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        SectionRow row;
        try {
            // stoul skips the padding in a number such as "[ 1]" and throws on letters.
            row.number = static_cast<unsigned>(std::stoul(line.substr(open + 1, close - open - 1)));
        } catch (const std::exception&) {
            continue;  // the "[Nr]" heading
        }
        std::istringstream fields(line.substr(close + 1));
        std::string address, offset, size, entry;
        if (!(fields >> row.name >> row.type >> address >> offset >> size >> entry)) continue;
        std::vector<std::string> rest;
        for (std::string word; fields >> word;) rest.push_back(word);
        // The words after the entry size are flags, link, info and alignment: "WA 0 0 4" gives
        // four, "0 0 1" gives three.
        if (rest.size() == 4) row.flags = rest[0];  // Flg is blank for sections without flags
        // The size column is hexadecimal without a prefix, so the base is given: 000010 means 16.
        row.size = static_cast<unsigned>(std::stoul(size, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}

struct RelocationRow {
    std::string section;  // the relocation section, e.g. .rel.text.SystemInit
    std::string type;
    std::string symbol;
};

inline std::vector<RelocationRow> relocations(const std::string& path) {
    std::vector<RelocationRow> rows;
    std::istringstream lines(run("-rW", path));
    std::string current;
    const std::string heading = "Relocation section '";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(heading, 0) == 0) {
            // substr takes a length, so the heading's 20 characters come off the position of the
            // closing quote: for .rel.text.SystemInit the quote is at 40 and 20 characters are
            // copied.
            current = line.substr(heading.size(), line.find('\'', heading.size()) - heading.size());
            continue;
        }
        std::istringstream fields(line);
        std::string offset, info, value;
        RelocationRow row;
        row.section = current;
        if (!(fields >> offset >> info >> row.type)) continue;
        // The column heading line also yields three words; its third, "Type", fails this test.
        if (row.type.rfind("R_ARM_", 0) != 0) continue;
        // The symbol value is read only to step over it to the name.
        fields >> value >> row.symbol;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace tavrel::readelf
