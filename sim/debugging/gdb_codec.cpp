/*
 * Converts between raw bytes and packet text, keeping no state between calls. The decoders build
 * on each other: wordFromHex() uses fromHex(), which uses parseHex(), so one bad digit fails the
 * outermost call and no partial result gets out. unescapeBinary() undoes escapeBinary().
 */
#include "debugging/gdb_codec.h"

#include <charconv>

namespace tavrel::gdb {

std::string hexByte(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[value >> 4], kDigits[value & 15]};
}

std::string toHex(std::string_view bytes) {
    std::string text;
    for (char c : bytes) text += hexByte(static_cast<std::uint8_t>(c));
    return text;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    return toHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string wordToHex(std::uint32_t value) {
    std::string text;
    // Lowest byte first, whatever the host's byte order: 0x20001000 becomes "00100020".
    for (int i = 0; i < 4; ++i) text += hexByte(static_cast<std::uint8_t>(value >> (8 * i)));
    return text;
}

std::optional<std::uint32_t> parseHex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars() stops quietly at the first non-digit, so "12g" would pass as 0x12 without the
    // check on `end`.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> unescapeBinary(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '}') {
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
            continue;
        }
        // Steps onto the escaped byte; a '}' at the very end has none.
        if (++i == text.size()) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(text[i] ^ 0x20));
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = parseHex(text.substr(i, 2));
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

std::optional<std::uint32_t> wordFromHex(std::string_view text) {
    const auto bytes = fromHex(text);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
    // reach the sign bit.
    return std::uint32_t{(*bytes)[0]} | std::uint32_t{(*bytes)[1]} << 8 | std::uint32_t{(*bytes)[2]} << 16 |
           std::uint32_t{(*bytes)[3]} << 24;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parsePair(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto first = parseHex(text.substr(0, comma));
    // A second comma lands in this part and makes parseHex() fail.
    const auto second = parseHex(text.substr(comma + 1));
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
}

// Summed over the payload as it travels, so escaping has to come first: Connection::send() takes
// text that is already escaped.
std::uint8_t checksum(std::string_view payload) {
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<std::uint8_t>(c);
    return static_cast<std::uint8_t>(sum);
}

std::string escapeBinary(std::string_view data) {
    std::string text;
    for (char c : data) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            text += '}';
            // '#' (0x23) goes out as '}' and 0x03, so no bare '#' ends the packet early.
            text += static_cast<char>(c ^ 0x20);
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace tavrel::gdb
