/*
 * Records the inputs that reach the board from outside and plays them back at the same points of a
 * later run. InputRecorder listens to the terminal, the monitor and the debugging aids, and its
 * write() stamps each input with board time and instruction count as one JSON line.
 * loadInputRecord() checks the whole file before anything runs. runReplay() then brings the board
 * to each stamp and applies the input there, so the order of the lines is the order of the run.
 */
#include "cli/input_record.h"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "board/board.h"
#include "board/bridge_chip.h"
#include "board/snapshot.h"
#include "board/terminal.h"
#include "cli/control_api.h"
#include "cli/debug_aids.h"
#include "cli/monitor.h"
#include "cli/output_file.h"
#include "core/message_text.h"

namespace tavrel::cli {

namespace {

constexpr const char* kFormat = "tavrel-input-record";

struct KindName {
    RecordedInput::Kind kind;
    const char* name;
};
// Read both ways: write() looks up the name for a kind and parseInput() the kind for a name. A new
// kind must be added here, or its lines are written without a "kind" and the record no longer
// loads.
constexpr KindName kKindNames[] = {
    {RecordedInput::Kind::Type, "type"},
    {RecordedInput::Kind::Source, "source"},
    {RecordedInput::Kind::SourceByte, "source-byte"},
    {RecordedInput::Kind::Monitor, "monitor"},
    {RecordedInput::Kind::Fault, "fault"},
    {RecordedInput::Kind::Register, "register"},
    {RecordedInput::Kind::Memory, "memory"},
    {RecordedInput::Kind::End, "end"},
};

// Shared by write() and parseInput(), so both agree on which lines hold a "bytes" field.
bool carriesBytes(RecordedInput::Kind kind) {
    return kind == RecordedInput::Kind::Type || kind == RecordedInput::Kind::SourceByte ||
           kind == RecordedInput::Kind::Memory;
}

// Bytes in hex: typed bytes need not be text, and JSON strings must be.
std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Taken as unsigned: a byte of 0x80 or more in a signed char would shift to a negative index.
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Undoes toHex() and takes only the lower-case digits it writes: "1b" gives 1 * 16 + 11 = 27.
// Empty text gives an empty string, while an odd length or a foreign character gives nullopt.
std::optional<std::string> fromHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Throws on the first thing that does not fit; loadInputRecord() turns that into a message with
// the line's number.
RecordedInput parseInput(const std::string& line) {
    // With exceptions off, text that is not JSON gives a discarded value, which the is_object()
    // test below turns away.
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("t") || !entry["t"].is_number_unsigned() || !entry.contains("i") ||
        !entry["i"].is_number_unsigned() || !entry.contains("kind") || !entry["kind"].is_string())
        throw std::invalid_argument("not an input line");
    RecordedInput input;
    input.time = entry["t"].get<Ticks>();
    input.instructions = entry["i"].get<std::uint64_t>();
    const std::string kind = entry["kind"].get<std::string>();
    const KindName* named = nullptr;
    for (const KindName& k : kKindNames)
        if (kind == k.name) named = &k;
    if (!named) throw std::invalid_argument("unknown input kind");
    input.kind = named->kind;
    // Kinds that match no branch here or below, such as Source and End, are complete with their
    // stamp.
    if (carriesBytes(input.kind)) {
        if (!entry.contains("bytes") || !entry["bytes"].is_string()) throw std::invalid_argument("no bytes");
        const std::optional<std::string> bytes = fromHex(entry["bytes"].get<std::string>());
        if (!bytes) throw std::invalid_argument("bytes not in hex");
        input.text = *bytes;
    } else if (input.kind == RecordedInput::Kind::Monitor) {
        if (!entry.contains("command") || !entry["command"].is_string()) throw std::invalid_argument("no command");
        input.text = entry["command"].get<std::string>();
    } else if (input.kind == RecordedInput::Kind::Fault) {
        if (!entry.contains("fault") || !entry["fault"].is_string() ||
            !knownBridgeFault(entry["fault"].get<std::string>()))
            throw std::invalid_argument("no fault");
        input.text = entry["fault"].get<std::string>();
    }
    // The range is checked on the 64-bit value before it is narrowed, so 0x100000000 is refused
    // and does not become 0.
    auto word = [&entry](const char* key) {
        if (!entry.contains(key) || !entry[key].is_number_unsigned() || entry[key].get<std::uint64_t>() > 0xFFFFFFFFu)
            throw std::invalid_argument("no word");
        return entry[key].get<std::uint32_t>();
    };
    if (input.kind == RecordedInput::Kind::Register) {
        input.target = word("index");
        input.value = word("value");
    }
    if (input.kind == RecordedInput::Kind::Memory) input.target = word("address");
    return input;
}

}  // namespace

InputRecorder::InputRecorder(Board& board, Monitor& monitor, DebugAids& aids, const std::string& path)
    : board_(board), monitor_(monitor), aids_(aids), path_(path) {
    if (!path.empty()) {
        out_.open(path, std::ios::binary | std::ios::trunc);
        if (!out_) throw SetupError("cannot write the input record " + path);
        // The checksum ties the record to its firmware: on another image the same stamps would
        // fall on other instructions.
        const nlohmann::json header = {
            {"format", kFormat}, {"version", kInputRecordVersion}, {"image", imageChecksum(board)}};
        out_ << header.dump() << '\n';
    }
    // The listeners are set even without a path, since write() also feeds the follower.
    board.get<Terminal>().setInputListener([this](Terminal::Input input, std::string_view bytes) {
        switch (input) {
        case Terminal::Input::Typed: write(RecordedInput::Kind::Type, bytes); break;
        case Terminal::Input::SourceStarted: write(RecordedInput::Kind::Source, {}); break;
        case Terminal::Input::SourceByte: write(RecordedInput::Kind::SourceByte, bytes); break;
        }
    });
    monitor.setCommandListener([this](std::string_view line) { write(RecordedInput::Kind::Monitor, line); });
    // A register write stores its index as target along with the value; a memory write stores the
    // address as target and its bytes as text.
    aids.setWriteListener([this](const DebuggerWrite& w) {
        if (w.kind == DebuggerWrite::Kind::Register)
            write(RecordedInput::Kind::Register, {}, w.target, w.value);
        else
            write(RecordedInput::Kind::Memory,
                  std::string_view(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size()), w.target);
    });
}

// The listeners hold this object's address, so they must be cleared before it goes. The board, the
// monitor and the aids have to outlive the recorder.
InputRecorder::~InputRecorder() {
    board_.get<Terminal>().setInputListener({});
    monitor_.setCommandListener({});
    aids_.setWriteListener({});
}

// The stamp is read from the board at the moment of the call, so an input must be reported before
// the board runs on.
void InputRecorder::write(RecordedInput::Kind kind, std::string_view text, std::uint32_t target, std::uint32_t value) {
    if (follower_) follower_({kind, board_.now(), board_.instructions(), std::string(text), target, value});
    if (!out_.is_open()) return;
    nlohmann::json entry = {{"t", board_.now()}, {"i", board_.instructions()}};
    for (const KindName& k : kKindNames)
        if (k.kind == kind) entry["kind"] = k.name;
    if (carriesBytes(kind)) entry["bytes"] = toHex(text);
    if (kind == RecordedInput::Kind::Monitor) entry["command"] = std::string(text);
    if (kind == RecordedInput::Kind::Fault) entry["fault"] = std::string(text);
    if (kind == RecordedInput::Kind::Register) {
        entry["index"] = target;
        entry["value"] = value;
    }
    if (kind == RecordedInput::Kind::Memory) entry["address"] = target;
    // Flushed at once: a run that dies still leaves its inputs so far.
    out_ << entry.dump() << '\n' << std::flush;
}

// The end line also carries a stamp, which makes a replay run on to where the recorded run stopped
// after its last input.
bool InputRecorder::finish() {
    write(RecordedInput::Kind::End, {});
    if (!out_.is_open()) return true;
    out_.close();
    // Stream errors stick, so this one test after close() also catches a write that failed much
    // earlier in the run.
    if (out_) return true;
    std::fprintf(stderr, "tavrel-sim: cannot write the input record %s\n", escapedControls(path_).c_str());
    return false;
}

std::vector<RecordedInput> loadInputRecord(const Board& board, const std::string& path) {
    const std::string name = escapedControls(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputRecordError("cannot read the input record " + name);
    std::string line;
    if (!std::getline(in, line)) throw InputRecordError(name + " is not an input record (it is empty)");
    const nlohmann::json header = nlohmann::json::parse(line, nullptr, false);
    // A missing field reads as null, which equals none of the expected values, so an incomplete
    // header ends in one of these messages and not in a JSON exception.
    if (!header.is_object() || header.value("format", nlohmann::json()) != kFormat)
        throw InputRecordError(name + " is not an input record");
    if (header.value("version", nlohmann::json()) != kInputRecordVersion)
        throw InputRecordError(name + " is an input record of another format version (" +
                               header.value("version", nlohmann::json()).dump() + "; this simulator reads " +
                               std::to_string(kInputRecordVersion) + ")");
    if (header.value("image", nlohmann::json()) != imageChecksum(board))
        throw InputRecordError(name + " was recorded on another image (checksum " +
                               header.value("image", nlohmann::json()).dump() + ", this image's " +
                               imageChecksum(board) + ")");
    std::vector<RecordedInput> inputs;
    for (std::size_t number = 2; std::getline(in, line); ++number) {
        // Tested before parsing: even a blank line after the end makes the record damaged.
        if (!inputs.empty() && inputs.back().kind == RecordedInput::Kind::End)
            throw InputRecordError(name + " is damaged: line " + std::to_string(number) + " follows the end");
        try {
            inputs.push_back(parseInput(line));
        } catch (const std::exception&) {
            throw InputRecordError(name + " is damaged: line " + std::to_string(number) + " is not an input");
        }
    }
    // A record whose run died has no end line and is refused here, though its inputs up to then
    // are in the file.
    if (inputs.empty() || inputs.back().kind != RecordedInput::Kind::End)
        throw InputRecordError(name + " is truncated: it has no end line");
    return inputs;
}

namespace {

// Runs the board to where an input came in: to its board time (a run ends
// at the first instruction boundary at or after it, where the recorded run
// stood), then instruction by instruction if the count is still short.
// False, with the reason on stderr, when the run went elsewhere.
bool runToInput(Board& board, const RecordedInput& input, const SessionHooks& hooks, RunResult& result) {
    result = board.runUntil(input.time);
    if (result.reason != StopReason::Deadline) return false;
    // Several instruction counts can share one board time. For a stamp of time 5000 and
    // instruction 120, a board that stops at 5000 with 118 takes two more steps, provided time
    // stands still. Once time moves on the loop ends, and the comparison below fails.
    while (board.instructions() < input.instructions && board.now() == input.time) {
        result = board.step(millis(1));
        if (result.reason != StopReason::Deadline && result.reason != StopReason::Address) return false;
    }
    // Called before the comparison, so the hook also runs when the replay has left the record.
    if (hooks.afterRun) hooks.afterRun();
    if (board.now() == input.time && board.instructions() == input.instructions) return true;
    std::fprintf(stderr,
                 "tavrel-sim: the replay left the record: the input recorded at %llu ticks, instruction %llu "
                 "came at %llu ticks, instruction %llu\n",
                 static_cast<unsigned long long>(input.time), static_cast<unsigned long long>(input.instructions),
                 static_cast<unsigned long long>(board.now()), static_cast<unsigned long long>(board.instructions()));
    return false;
}

}  // namespace

int runReplay(Board& board, const std::vector<RecordedInput>& inputs, const SessionHooks& hooks, Monitor& monitor) {
    Terminal& terminal = board.get<Terminal>();
    std::size_t written = terminal.receivedCount();  // from a snapshot: what comes after it
    auto forward = [&] {
        terminal.advanceTo(board.now());
        // A count below what was already written means the terminal began counting afresh, so all
        // it holds now is new.
        if (terminal.receivedCount() < written) written = 0;
        const std::string_view text = terminal.receivedSince(written);
        written = terminal.receivedCount();
        // write() may take only part of the text, so it is repeated from where it stopped. If
        // stdout fails, the rest of this text is dropped and the replay goes on.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    };
    // The console input's bytes, given as the firmware takes them, in order.
    std::string sourceBytes;
    // Gathered before the run because the source is asked for bytes while the board runs, ahead of
    // the loop reaching their lines.
    for (const RecordedInput& input : inputs)
        if (input.kind == RecordedInput::Kind::SourceByte) sourceBytes += input.text;
    std::size_t sourceGiven = 0;
    for (const RecordedInput& input : inputs) {
        // The board is not brought to these stamps, so their times are not compared with the
        // replay.
        if (input.kind == RecordedInput::Kind::SourceByte) continue;  // taken by the source at its time
        RunResult result;
        if (!runToInput(board, input, hooks, result)) {
            forward();
            // Deadline together with false means the board ran normally but missed the stamp,
            // which runToInput() has already reported on stderr.
            return result.reason == StopReason::Deadline ? kExitSimulatorError
                                                         : reportAbnormalEnd(board, result.reason);
        }
        switch (input.kind) {
        case RecordedInput::Kind::Type: terminal.type(input.text); break;
        case RecordedInput::Kind::Source:
            // Refers to the locals of this function, so the terminal may call it only while the
            // replay runs. A second Source line carries on from the byte where the first one
            // stopped, and nullopt says that none are left.
            terminal.typeFrom([&]() -> std::optional<std::uint8_t> {
                if (sourceGiven >= sourceBytes.size()) return std::nullopt;
                return static_cast<std::uint8_t>(sourceBytes[sourceGiven++]);
            });
            break;
        case RecordedInput::Kind::Monitor: monitor.execute(input.text); break;
        case RecordedInput::Kind::Fault: injectBridgeFault(board.get<BridgeChip>(), input.text); break;
        case RecordedInput::Kind::Register:
            applyDebuggerWrite(board, {DebuggerWrite::Kind::Register, input.target, input.value, {}});
            break;
        case RecordedInput::Kind::Memory:
            applyDebuggerWrite(board, {DebuggerWrite::Kind::Memory, input.target, 0,
                                       std::vector<std::uint8_t>(input.text.begin(), input.text.end())});
            break;
        case RecordedInput::Kind::SourceByte:
        // Nothing is applied for End: running the board to its stamp was its whole effect.
        case RecordedInput::Kind::End: break;
        }
        // Passes on the output so far after each input, so text appears while the replay runs.
        forward();
    }
    reportLineErrors(board);
    // A replay that matched to its end still reports an abnormal end if the board holds a fault or
    // a loud report, so reproducing a failure does not exit with kExitOk.
    return board.fault() || !board.loudReports().empty() ? reportAbnormalEnd(board, StopReason::Stopped) : kExitOk;
}

}  // namespace tavrel::cli
