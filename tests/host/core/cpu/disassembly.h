// Disassembly for failure messages: arm-none-eabi-objdump run on one
// instruction's bytes in a file under the test's temporary directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::lockstep {

// objdump's text of the instruction made of `halfwords` at `address`
// ("lsls r0, r1"), or the reason there is none.
std::string disassemble(const std::vector<std::uint16_t>& halfwords, std::uint32_t address);

}  // namespace tavrel::lockstep
