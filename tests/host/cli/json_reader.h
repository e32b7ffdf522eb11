// A small JSON reader for checking the front end's state files: objects,
// arrays, strings (with the escapes the writer uses), numbers, true, false,
// null. Throws std::runtime_error on anything else.
#pragma once
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::test {

// One parsed value of whichever kind; only the field that belongs to the kind is filled and the
// others keep their defaults. A null is therefore the same as a default object.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Lookup never inserts: a missing key, or a value that is not an object, throws and so fails
    // the calling test with the key's name.
    const Json& operator[](const std::string& key) const {
        const auto it = members.find(key);
        if (kind != Kind::Object || it == members.end()) throw std::runtime_error("no member '" + key + "'");
        return it->second;
    }
    const Json& operator[](std::size_t index) const {
        if (kind != Kind::Array || index >= items.size()) throw std::runtime_error("no item " + std::to_string(index));
        return items[index];
    }
};

class JsonReader {
public:
    // Reads exactly one value and allows only white space after it. For "1 2" the value ends at
    // offset 1, the space is skipped, and offset 2 is still short of the size 3, so it fails.
    static Json parse(std::string_view text) {
        JsonReader reader(text);
        Json value = reader.value();
        reader.skipSpace();
        if (reader.pos_ != text.size()) reader.fail("text after the value");
        return value;
    }

private:
    explicit JsonReader(std::string_view text) : text_(text) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
    }
    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' ||
                                       text_[pos_] == '\t'))
            ++pos_;
    }
    // Consumes the character only on a match, but skips leading white space either way, so a
    // failed attempt can be followed by another for a different character.
    bool take(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }
    // Skips no white space and does not look at what follows the word. In "truex" the word matches
    // and the x is left for the caller to reject.
    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    std::string string() {
        expect('"');
        std::string out;
        // An escaped quote is consumed inside the loop together with its backslash, so only a bare
        // quote or the end of the text stops it. At the end of the text, the expect below reports
        // the missing quote.
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c == '\\') {
                if (pos_ >= text_.size()) fail("cut escape");
                const char e = text_[pos_++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case '"': case '\\': case '/': c = e; break;
                case 'u':
                    if (pos_ + 4 > text_.size()) fail("cut \\u escape");
                    c = static_cast<char>(std::stoi(std::string(text_.substr(pos_, 4)), nullptr, 16));
                    pos_ += 4;
                    break;
                default: fail("unknown escape");
                }
            }
            out += c;
        }
        expect('"');
        return out;
    }

    // Recursive descent: the first character after white space selects the kind, and objects and
    // arrays call back into this function for their contents. On return the position is just past
    // the value, which the separator checks rely on.
    Json value() {
        skipSpace();
        if (pos_ >= text_.size()) fail("missing value");
        Json v;
        const char c = text_[pos_];
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++pos_;
            // The empty object is handled first because the loop below demands a key. That also
            // makes a trailing comma an error, as another key must follow each comma.
            if (take('}')) return v;
            do {
                skipSpace();
                std::string key = string();
                expect(':');
                // A repeated key overwrites the earlier value, so the last one wins.
                v.members[key] = value();
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            v.kind = Json::Kind::Array;
            ++pos_;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else if (word("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
        } else if (word("false")) {
            v.kind = Json::Kind::Bool;
        } else if (word("null")) {
            v.kind = Json::Kind::Null;
        } else {
            // The view need not end in a null character, which strtod requires, so up to 40
            // characters are copied into a string first.
            const std::string rest(text_.substr(pos_, 40));
            char* end = nullptr;
            v.number = std::strtod(rest.c_str(), &end);
            if (end == rest.c_str()) fail("not a value");
            v.kind = Json::Kind::Number;
            // Advances by only what strtod used: for "12,3" that is 2, leaving the comma for the
            // enclosing array or object.
            pos_ += static_cast<std::size_t>(end - rest.c_str());
        }
        return v;
    }

    // The view does not own its text, which must outlive the reader; parsed values hold their own
    // copies.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace tavrel::test
