// printf-style formatting into a std::string, for the front end's reports.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace tavrel::cli {

__attribute__((format(printf, 1, 2))) inline std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// A value from outside (a scenario file, a command) in a message; a long
// one shortened, so that the message stays a readable line.
inline std::string clipped(std::string_view text, std::size_t shown = 60) {
    if (text.size() <= shown) return std::string(text);
    return std::string(text.substr(0, shown)) + "... (" + std::to_string(text.size()) + " bytes)";
}
inline std::string inQuotes(std::string_view text) { return "'" + clipped(text) + "'"; }

}  // namespace tavrel::cli
