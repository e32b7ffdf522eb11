/*
 * Compares two strings and, when they differ, builds a short report around the first differing
 * byte. sameText finds that byte, derives its line and column from the line feeds before it in the
 * actual text, and has excerpt quote the same byte range of both sides. Since both texts agree up
 * to that byte, one start offset serves both.
 */
#include "support/same_text.h"

#include <algorithm>
#include <cstdio>

namespace tavrel::test {
namespace {

constexpr std::size_t kBefore = 40;  // bytes shown before the first difference
constexpr std::size_t kAfter = 40;   // and from it on

// `text` from `from` for up to `length` bytes, quoted, with control and
// non-ASCII bytes as C escapes so that line ends and escape sequences show.
std::string excerpt(const std::string& text, std::size_t from, std::size_t length) {
    std::string shown = from > 0 ? "..\"" : "\"";
    const std::size_t end = std::min(text.size(), from + length);
    for (std::size_t i = from; i < end; ++i) {
        // Goes through unsigned char so that bytes from 0x80 up compare as large values and print
        // as two hex digits, not as sign-extended negatives.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (c == '"' || c == '\\')
            shown += {'\\', char(c)};
        else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown += char(c);
        }
    }
    // The dots stand outside the quotes, so a cut-off excerpt can't be confused with text that
    // itself contains dots.
    shown += end < text.size() ? "\".." : "\"";
    return shown;
}

}  // namespace

::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // The four-iterator form stops at the shorter end, so for a prefix the offset equals the
    // shorter text's length.
    const auto differs = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first;
    const std::size_t offset = std::size_t(differs - actual.begin());
    const std::size_t line = 1 + std::size_t(std::count(actual.begin(), differs, '\n'));
    // The search starts one byte before the difference, so a line feed that is itself the
    // differing byte still belongs to the line it ends. Offset 0 is handled apart because offset -
    // 1 would wrap. With a difference at byte 7 and a line feed at byte 6, the column is 1 + 7 - 7
    // = 1.
    const std::size_t lineStart = offset == 0 ? std::string::npos : actual.rfind('\n', offset - 1);
    const std::size_t column = 1 + offset - (lineStart == std::string::npos ? 0 : lineStart + 1);
    const std::size_t from = offset > kBefore ? offset - kBefore : 0;
    return ::testing::AssertionFailure() << "the texts differ first at byte " << offset << " (line " << line
                                         << ", column " << column << "); actual has " << actual.size()
                                         << " bytes, expected " << expected.size() << "\n"
                                         << "    actual: " << excerpt(actual, from, kBefore + kAfter) << "\n"
                                         << "  expected: " << excerpt(expected, from, kBefore + kAfter);
}

}  // namespace tavrel::test
