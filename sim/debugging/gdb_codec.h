// The GDB remote serial protocol's encodings: bytes and words as hex
// digits, packet checksums, and the escapes of binary data.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::gdb {

std::string hexByte(std::uint8_t value);  // two lower-case digits
std::string toHex(std::string_view bytes);
std::string toHex(const std::vector<std::uint8_t>& bytes);
// A register value as the target holds it in memory: little-endian bytes.
std::string wordToHex(std::uint32_t value);

// Hex digits, upper or lower case, as a number; none for anything else
// (empty, another character, more than 32 bits).
std::optional<std::uint32_t> parseHex(std::string_view text);
// Pairs of hex digits as bytes; none for an odd count or a non-digit.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);
// Four bytes of hex, little-endian, as a word.
std::optional<std::uint32_t> wordFromHex(std::string_view text);
// "a,b" as two hex numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parsePair(std::string_view text);

// The sum of a payload's bytes modulo 256, as a packet's "#xx" carries it.
std::uint8_t checksum(std::string_view payload);
// The data of a binary packet (X): '}' escapes the next byte (XOR 0x20);
// none when the escape has no byte after it.
std::optional<std::vector<std::uint8_t>> unescapeBinary(std::string_view text);
// Escapes the characters that frame packets ($ # } *), for binary replies.
std::string escapeBinary(std::string_view data);

}  // namespace tavrel::gdb
