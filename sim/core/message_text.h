// Texts from outside (file names, above all) inside one-line messages.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace tavrel {

// Control characters (a newline in a file name, say) as C escapes (\n,
// \t, \x1b), so that a message stays one line.
inline std::string escapedControls(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", b);
            out += escape;
        }
    }
    return out;
}

// A path in a message: as it is, or, when it holds control characters, in
// double quotes with them (and '"' and '\') escaped, so that the message
// stays one line and still names the file exactly.
inline std::string shownPath(const std::string& path) {
    if (escapedControls(path) == path) return path;
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return escapedControls(quoted) + "\"";
}

// The same where messages quote paths: 'path', or the double-quoted form.
inline std::string quotedPath(const std::string& path) {
    const std::string shown = shownPath(path);
    return shown == path ? "'" + path + "'" : shown;
}

}  // namespace tavrel
