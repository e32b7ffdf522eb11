/*
 * Turns a board's state into one CBOR document and back, in memory or through a file. Saving wraps
 * the state with a format tag, a version, a checksum of the firmware image and a CRC of the state
 * itself. Loading checks these in that order and hands the state to the board only at the end. The
 * file functions are thin layers over the in-memory pair, and loading reports each failure it
 * recognises as a SnapshotError.
 */
#include "board/snapshot.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "board/board.h"
#include "core/message_text.h"
#include "core/snapshot_fields.h"

namespace tavrel {

namespace {

constexpr const char* kFormat = "tavrel-board-snapshot";

// Table-driven, reflected CRC-32, low bit first; the table is built once, on the first call. Empty
// input gives 0.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Leading zeros are kept, so equal hashes give equal text: 0x1F becomes "000000000000001f".
std::string hex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string imageChecksum(const Board& board) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    auto add = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3ull; };
    for (const ElfImage::Segment& segment : board.image().segments) {
        // The load address goes in low byte first whatever the host's byte order: 0x10001000 adds
        // 00, 10, 00, 10. Run address, memsz and symbols do not count, but the order of segments
        // does.
        for (int i = 0; i < 4; ++i) add(static_cast<std::uint8_t>(segment.paddr >> (8 * i)));
        for (std::uint8_t byte : segment.bytes) add(byte);
    }
    return hex64(hash);
}

std::vector<std::uint8_t> saveSnapshot(const Board& board) {
    nlohmann::json state;
    board.saveState(state);
    nlohmann::json document;
    document["format"] = kFormat;
    document["version"] = kSnapshotVersion;
    document["image"] = {{"path", board.image().path}, {"checksum", imageChecksum(board)}};
    document["time_ticks"] = board.now();
    document["instructions"] = board.instructions();
    document["cycles"] = board.cycles();
    // Must come before the move below, which gives the state away. Loading encodes the parsed
    // state again, so the check relies on that giving the same bytes.
    document["board_crc32"] = crc32(nlohmann::json::to_cbor(state));
    document["board"] = std::move(state);
    return nlohmann::json::to_cbor(document);
}

void loadSnapshot(Board& board, const std::vector<std::uint8_t>& bytes) {
    nlohmann::json document;
    try {
        document = nlohmann::json::from_cbor(bytes);
    } catch (const nlohmann::json::exception& e) {
        throw SnapshotError(std::string("not a board snapshot, or damaged: ") + e.what());
    }
    try {
        // The type and key tests come first so that other CBOR data gets this message.
        // SnapshotErrors thrown in this block pass both handlers below unchanged.
        if (!document.is_object() || !document.contains("format") || document["format"] != kFormat)
            throw SnapshotError("not a board snapshot (no \"format\": \"" + std::string(kFormat) + "\")");
        const nlohmann::json& version = document.at("version");
        if (!version.is_number_unsigned() || version.get<unsigned>() != kSnapshotVersion)
            throw SnapshotError("a snapshot of format version " + version.dump() + "; this tavrel-sim reads version " +
                                std::to_string(kSnapshotVersion));
        const std::string taken = document.at("image").at("checksum").get<std::string>();
        if (taken != imageChecksum(board))
            throw SnapshotError("taken on another image (" +
                                shownPath(document.at("image").at("path").get<std::string>()) + ", checksum " +
                                shownPath(taken) + "), not on " + shownPath(board.image().path) + " (checksum " +
                                imageChecksum(board) + ")");
        const nlohmann::json& state = document.at("board");
        if (crc32(nlohmann::json::to_cbor(state)) != document.at("board_crc32").get<std::uint32_t>())
            throw SnapshotError("damaged: the board's state does not match its checksum");
        // Last on purpose: nothing before this line touches the board.
        board.loadState(state);
    } catch (const nlohmann::json::exception& e) {
        throw SnapshotError(std::string("damaged: ") + e.what());
    } catch (const snapshot::Damaged& e) {
        throw SnapshotError(std::string("damaged: ") + e.what());
    }
}

void writeSnapshotFile(const Board& board, const std::string& path) {
    // Built before the file is opened, so an exception while saving leaves an existing file as it
    // was.
    const std::vector<std::uint8_t> bytes = saveSnapshot(board);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the one test below covers a failed open, write or flush.
    file.close();
    if (!file) throw std::runtime_error("cannot write the snapshot " + quotedPath(path));
}

void loadSnapshotFile(Board& board, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw SnapshotError(shownPath(path) + ": cannot read the snapshot");
    // An empty file gives no bytes, which the CBOR parser then refuses.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
        loadSnapshot(board, bytes);
    } catch (const SnapshotError& e) {
        throw SnapshotError(shownPath(path) + ": " + e.what());
    }
}

}  // namespace tavrel
