// Board snapshots: the whole board's state (Board::saveState) in a file, to
// start a later run from instead of from reset.
//
// The file is one CBOR map, readable by any CBOR tool:
//   format        "tavrel-board-snapshot"
//   version       kSnapshotVersion; a file of another version is refused
//   image         {path, checksum}: the image the board ran (checksum: FNV-1a
//                 64 of its loaded segments, as hex); a snapshot loads only
//                 onto the same image
//   time_ticks, instructions, cycles   where the board was (for the reader)
//   board_crc32   CRC-32 of the CBOR encoding of `board`
//   board         the state: memory as byte strings, long tables packed
// A damaged or truncated file is refused as such, never half-read.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel {

class Board;

inline constexpr unsigned kSnapshotVersion = 2;

// A snapshot that cannot be loaded here; what() is one line saying why.
struct SnapshotError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The image's checksum as snapshots carry it.
std::string imageChecksum(const Board& board);

std::vector<std::uint8_t> saveSnapshot(const Board& board);
// Throws SnapshotError: not a snapshot, another format version, another
// image, damaged. The board is changed only by a snapshot that passed those checks.
void loadSnapshot(Board& board, const std::vector<std::uint8_t>& bytes);

// The same with files; errors name the path. writeSnapshotFile throws
// std::runtime_error when the file cannot be written.
void writeSnapshotFile(const Board& board, const std::string& path);
void loadSnapshotFile(Board& board, const std::string& path);

}  // namespace tavrel
