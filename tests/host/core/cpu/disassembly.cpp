/*
 * Turns one instruction into readable text by writing its halfwords to a file, running objdump on
 * it and picking the matching line from the output. Failures do not throw; they come back as a
 * placeholder text.
 */
#include "core/cpu/disassembly.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace tavrel::lockstep {

std::string disassemble(const std::vector<std::uint16_t>& halfwords, std::uint32_t address) {
    // The process id keeps test processes running side by side from overwriting each other's file.
    const std::string path = ::testing::TempDir() + "/lockstep-insn-" + std::to_string(getpid()) + ".bin";
    {
        // The inner scope closes the file, so its bytes are written out before objdump reads them.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(halfwords.data()), static_cast<std::streamsize>(2 * halfwords.size()));
    }
    char command[512];
    std::snprintf(command, sizeof command,
                  "arm-none-eabi-objdump -D -b binary -marm -Mforce-thumb --adjust-vma=0x%08x '%s' 2>&1", address,
                  path.c_str());
    std::string text;
    if (FILE* pipe = popen(command, "r")) {
        std::array<char, 512> line;
        char prefix[16];
        // Only the line starting with this address is kept, which passes over objdump's headers
        // and error messages.
        std::snprintf(prefix, sizeof prefix, "%x:", address);
        while (std::fgets(line.data(), static_cast<int>(line.size()), pipe)) {
            std::string s(line.data());
            const auto start = s.find_first_not_of(' ');
            if (text.empty() && start != std::string::npos &&
                s.compare(start, std::string(prefix).size(), prefix) == 0) {
                // "10001234:\t4088      \tlsls\tr0, r1": keep what follows the encoding.
                const auto tab = s.find('\t', s.find('\t') + 1);
                text = tab == std::string::npos ? s.substr(start) : s.substr(tab + 1);
                while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
                for (char& c : text)
                    if (c == '\t') c = ' ';
            }
        }
        pclose(pipe);
    }
    std::remove(path.c_str());
    return text.empty() ? "(objdump gave no text)" : text;
}

}  // namespace tavrel::lockstep
