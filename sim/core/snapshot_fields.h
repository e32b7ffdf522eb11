// What every model's saveState/loadState builds on: the state as a JSON
// value (written as CBOR in a snapshot file), long tables packed into byte
// strings, and the checks a loader makes.
//
// A loader trusts nothing: a missing key or a value of the wrong kind
// throws (nlohmann's exceptions, which the snapshot's reader turns into one
// line), and anything used as an index or a count is checked against what
// the model can hold before it is used.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrel::snapshot {

using Json = nlohmann::json;

// A snapshot whose contents cannot be the state of this board.
struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void require(bool holds, const std::string& what) {
    if (!holds) throw Damaged(what);
}

// An optional value: null when absent.
template <class T>
Json optional(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}
template <class T>
std::optional<T> optionalAt(const Json& in, const char* key) {
    const Json& value = in.at(key);
    if (value.is_null()) return std::nullopt;
    return value.get<T>();
}

// A whole number that must lie in [0, limit].
template <class T>
T bounded(const Json& in, const char* key, std::uint64_t limit) {
    const std::uint64_t value = in.at(key).get<std::uint64_t>();
    require(value <= limit, std::string(key) + " " + std::to_string(value) + " exceeds " + std::to_string(limit));
    return static_cast<T>(value);
}

// Little-endian fields one after another in a byte string: tables of
// thousands of entries (pin changes, SPI words) stay compact and fast.
class Packer {
public:
    Packer& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Packer& u16(std::uint16_t v) { return put(v, 2); }
    Packer& u32(std::uint32_t v) { return put(v, 4); }
    Packer& u64(std::uint64_t v) { return put(v, 8); }
    Json done() { return Json::binary(std::move(bytes_)); }

private:
    Packer& put(std::uint64_t v, unsigned size) {
        for (unsigned i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

class Unpacker {
public:
    // `entrySize` bytes per entry: the string must hold whole entries.
    Unpacker(const Json& in, std::size_t entrySize) : bytes_(in.get_binary()) {
        require(bytes_.size() % entrySize == 0, "a table of " + std::to_string(bytes_.size()) +
                                                    " bytes does not hold whole entries of " +
                                                    std::to_string(entrySize));
        entries_ = bytes_.size() / entrySize;
    }
    std::size_t entries() const { return entries_; }
    bool atEnd() const { return at_ == bytes_.size(); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }
    bool flag() {
        const std::uint8_t v = u8();
        require(v <= 1, "a flag holds " + std::to_string(v));
        return v != 0;
    }

private:
    std::uint64_t get(unsigned size) {
        require(bytes_.size() - at_ >= size, "a table ends inside an entry");
        std::uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i) v |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
        at_ += size;
        return v;
    }
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
    std::size_t entries_ = 0;
};

// Bytes of a fixed-size buffer.
inline Json bytes(const std::uint8_t* data, std::size_t count) {
    return Json::binary(std::vector<std::uint8_t>(data, data + count));
}
inline void bytesOf(const Json& value, const std::string& what, std::uint8_t* data, std::size_t count) {
    const auto& stored = value.get_binary();
    require(stored.size() == count,
            what + " holds " + std::to_string(stored.size()) + " bytes, not " + std::to_string(count));
    std::copy(stored.begin(), stored.end(), data);
}
inline void bytesAt(const Json& in, const char* key, std::uint8_t* data, std::size_t count) {
    bytesOf(in.at(key), key, data, count);
}

}  // namespace tavrel::snapshot
