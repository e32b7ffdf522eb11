/*
 * Carries out text commands on a running board: a line is split into words, matched against one
 * table, its argument checked, and the table's handler called. check() stops after the checks, so
 * a line can be tested without being run, and execute() goes on to the handler. Handlers therefore
 * take their argument as already valid. A waveform recording is the one thing kept between
 * commands; it ends by command, by a board reset or in finish().
 */
#include "cli/monitor.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <stdexcept>
#include <vector>

#include "board/board.h"
#include "board/board_description.h"
#include "board/bridge_chip.h"
#include "board/snapshot.h"
#include "cli/board_state.h"
#include "cli/pin_names.h"
#include "cli/text_format.h"
#include "core/message_text.h"
#include "debugging/vcd.h"
#include "models/pin_mode.h"

namespace tavrel::cli {

namespace {

// The text must bring its own line end, whereas refused() adds one, so that exception messages can
// be handed to it as they are.
Monitor::Reply done(std::string text) { return {true, std::move(text)}; }
Monitor::Reply refused(std::string text) { return {false, std::move(text) + "\n"}; }

// Splits at any run of white space; blanks at either end yield no empty words. There is no
// quoting, so a file name with a space in it counts as two words.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

// Replies end their lines with a newline alone.
std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

}  // namespace

// Takes decimal or 0x-prefixed hex, and gives nullopt for anything else, signs and blanks
// included.
std::optional<std::uint8_t> parseByte(const std::string& text) {
    // A bare "0x" is too short to count as hex and then fails the decimal digit check on its 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Three digits are enough for 255 and keep the conversion far from overflow. Leading zeros
    // count too: "0x0FF" is accepted, "0x00FF" is not.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    for (const char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    // The base is given explicitly so that "010" means ten and not octal eight.
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    if (value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// ---------------------------------------------------------------- pins

std::string describePinDriver(const Board& board, PinName pin, Ticks t) {
    const Pads& pads = board.pads();
    // The mode is taken at time t like the latch below, so the text describes a single instant.
    const PinMode mode(pads.mode(pin, t));
    if (!mode.output()) return "input, level from outside the chip (high when nothing drives it)";
    const unsigned alternate = mode.alternate();
    const char* kind = mode.openDrain() ? "open-drain" : "push-pull";
    // Alternate 0 stands for a plain output, whose level comes from the latch and not from a
    // peripheral.
    if (alternate == 0) return format("%s output, latch %d", kind, pads.latch(pin, t));
    if (const auto signal = pads.alternateSignal(pin, alternate))
        return format("%s output, alternate %u: %s", kind, alternate,
                      board.description().wiring().route(*signal)->what);
    return format("%s output, alternate %u: nothing routed, driven low", kind, alternate);
}

// ---------------------------------------------------------------- commands

enum class Argument : std::uint8_t { None, Byte, Pin, File };

// One row of the command table. The argument kind decides what find() checks before the handler
// may run.
struct Monitor::Command {
    std::string_view words;  // the command's words, one space apart
    Argument argument;
    std::string_view usage;
    std::string_view help;  // "{pwm}" stands for the board's PWM pin
    Reply (Monitor::*run)(const std::string& argument);
};

std::span<const Monitor::Command> Monitor::commands() {
    // Built once and kept for the life of the program, so the pointers find() returns stay valid.
    // A handler that needs a checked argument must name its kind here, as the handlers for bytes
    // and pins use the parsed result without testing it again.
    static const Command kCommands[] = {
        {"help", Argument::None, "help", "this list", &Monitor::help},
        {"state", Argument::None, "state", "the board's state (what Ctrl-A s shows)", &Monitor::state},
        {"time", Argument::None, "time", "board time, instructions executed and cycles spent", &Monitor::time},
        {"pin", Argument::Pin, "pin NAME", "a pin's level and what drives it", &Monitor::pin},
        {"pwm", Argument::None, "pwm", "the PWM on {pwm} as measured, and at the bridge chip", &Monitor::pwm},
        {"bridge diagnosis", Argument::Byte, "bridge diagnosis 0xNN",
         "the bridge chip's faults from now on: those this diagnosis value reports", &Monitor::bridgeDiagnosis},
        {"bridge revision", Argument::Byte, "bridge revision 0xNN", "the bridge chip's revision value",
         &Monitor::bridgeRevision},
        {"bridge clear-fault", Argument::None, "bridge clear-fault",
         "every injected fault gone (latched ones stay until the firmware clears them)", &Monitor::bridgeClearFault},
        {"reset", Argument::None, "reset", "board reset: the firmware starts again from its image at time 0",
         &Monitor::reset},
        {"vcd start", Argument::File, "vcd start FILE", "record the pins' waveforms from now on", &Monitor::vcdStart},
        {"vcd stop", Argument::None, "vcd stop", "end the recording and write it to its file", &Monitor::vcdStop},
        {"save", Argument::File, "save FILE", "write the board's snapshot to FILE (--load-state starts from it)",
         &Monitor::save},
    };
    return kCommands;
}

// Returns the command with its argument filled in, or nullptr with the reason in error. The caller
// must pass error in empty, because the last line takes any text in it as a failure.
const Monitor::Command* Monitor::find(const BoardDescription& board, std::string_view line, std::string& argument,
                                      std::string& error) {
    const std::vector<std::string> given = words(line);
    if (given.empty()) {
        error = "empty command (help lists the commands)";
        return nullptr;
    }
    // The command whose words begin the line, the longest first ("bridge
    // diagnosis" before "bridge").
    const Command* match = nullptr;
    // Number of words the best match used up. For "bridge diagnosis 0x21" it ends at 2, which
    // leaves one word as the argument.
    std::size_t matched = 0;
    for (const Command& command : commands()) {
        const std::vector<std::string> needed = words(command.words);
        // The size test comes first because std::equal reads as many words from the line as the
        // command has.
        if (needed.size() <= given.size() && needed.size() > matched &&
            std::equal(needed.begin(), needed.end(), given.begin())) {
            match = &command;
            matched = needed.size();
        }
    }
    // When the first word is known, the message lists the usages that begin with it: "bridge"
    // alone names the three bridge commands.
    if (!match) {
        std::string known;
        for (const Command& command : commands())
            if (words(command.words)[0] == given[0]) known += (known.empty() ? "" : ", ") + std::string(command.usage);
        error = known.empty() ? "unknown command '" + given[0] + "' (help lists the commands)"
                              : "'" + std::string(line) + "' is not a command; " + given[0] + " takes: " + known;
        return nullptr;
    }
    // The count must fit exactly: "time now" has one word too many, and "save" alone has one too
    // few.
    const std::size_t extra = given.size() - matched;
    const std::size_t wanted = match->argument == Argument::None ? 0 : 1;
    if (extra != wanted) {
        error = wanted == 0 ? std::string(match->words) + " takes no argument" : "usage: " + std::string(match->usage);
        return nullptr;
    }
    argument = wanted ? given.back() : "";
    // Only the form is checked here. Whether a file can be written shows when its handler runs.
    switch (match->argument) {
    case Argument::Byte:
        if (!parseByte(argument)) error = "'" + argument + "' is not a byte value (0x00 to 0xFF)";
        break;
    case Argument::Pin:
        if (!findPin(board, argument))
            error = "unknown pin " + inQuotes(argument) + " (pins: " + pinNamesHelp(board) + ")";
        break;
    case Argument::None:
    case Argument::File: break;
    }
    return error.empty() ? match : nullptr;
}

Monitor::Monitor(Board& board) : board_(board) {}
Monitor::~Monitor() = default;

// Empty when the line would be accepted. It needs only the board's description, so nothing on a
// board is touched.
std::string Monitor::check(const BoardDescription& board, std::string_view line) {
    std::string argument, error;
    find(board, line, argument, error);
    return error;
}

Monitor::Reply Monitor::execute(std::string_view line) {
    std::string argument, error;
    const Command* command = find(board_.description(), line, argument, error);
    if (!command) return refused(error);
    // Told before the handler runs, thus before the command changes the board. Lines that find()
    // rejects are not passed on, but a command that its handler refuses, such as "vcd stop" with
    // no recording, is.
    if (commandListener_) commandListener_(line);
    return (this->*command->run)(argument);
}

Monitor::Reply Monitor::help(const std::string&) {
    const BoardDescription& board = board_.description();
    std::string text = "monitor commands:\n";
    for (const Command& command : commands()) {
        // A copy, since the table is shared and the placeholder is filled in for this board.
        std::string help(command.help);
        if (const std::size_t at = help.find("{pwm}"); at != std::string::npos)
            help.replace(at, 5, toString(board.pwmPin().pin));
        // The precision gives the length because a string_view need not end in a null character;
        // shorter usages are padded to 22 columns.
        text += format("  %-22.*s %s\n", int(command.usage.size()), command.usage.data(), help.c_str());
    }
    text += "pins: " + pinNamesHelp(board) + "\n";
    return done(text);
}

Monitor::Reply Monitor::state(const std::string&) {
    return done(withoutCarriageReturns(stateSummary(captureState(board_))));
}

Monitor::Reply Monitor::time(const std::string&) {
    const Ticks now = board_.now();
    return done(format("board time %.9f s (%llu ticks of 1/16384 us), %llu instructions, %llu cycles\n", toSeconds(now),
                       static_cast<unsigned long long>(now), static_cast<unsigned long long>(board_.instructions()),
                       static_cast<unsigned long long>(board_.cycles())));
}

Monitor::Reply Monitor::pin(const std::string& name) {
    // find() has already looked this name up on the same board description, so the result is there
    // to dereference.
    const PinName pin = *findPin(board_.description(), name);
    // Read once, so that level and driver belong to the same instant.
    const Ticks now = board_.now();
    return done(format("%s: %d (%s)\n", toString(pin).c_str(), board_.pads().level(pin, now),
                       describePinDriver(board_, pin, now).c_str()));
}

Monitor::Reply Monitor::pwm(const std::string&) {
    const Ticks now = board_.now();
    const BridgeChip& bridge = board_.get<BridgeChip>();
    const PwmMeasurement m = bridge.pwmInput(now);
    const std::string pin = toString(board_.description().pwmPin().pin);
    std::string text = m.constantLevel ? format("%s: constant %d\n", pin.c_str(), m.level)
                                       : format("%s: %.3f Hz, %.3f %%\n", pin.c_str(), m.frequencyHz, m.dutyPercent);
    // The first line tells what arrives at the chip's PWM input, this part what its output stage
    // makes of it. The stage can be active with a frequency of 0, and then the duty only tells
    // constantly on from constantly off.
    const BridgeChip::OutputStage stage = bridge.outputStage(now);
    text += format("bridge output stage: %s%s", toString(stage.stage), stage.spiControl ? " (SPI control)" : "");
    if (stage.stage != BridgeChip::Stage::Off && stage.pwmFrequencyHz == 0)
        text += format(", switched constantly %s", stage.pwmDutyPercent > 0 ? "on" : "off");
    else if (stage.stage != BridgeChip::Stage::Off)
        text += format(", %.3f Hz, %.3f %%", stage.pwmFrequencyHz, stage.pwmDutyPercent);
    return done(text + "\n");
}

Monitor::Reply Monitor::bridgeDiagnosis(const std::string& value) {
    BridgeChip& bridge = board_.get<BridgeChip>();
    bridge.injectDiagnosis(*parseByte(value));
    // The register is read back instead of repeating the given value, as faults latched earlier
    // may still show in it.
    return done(format("bridge: faults of 0x%02X present; the diagnosis register reads 0x%02X\n",
                       unsigned(*parseByte(value)), unsigned(bridge.diagnosis(board_.now()))));
}

Monitor::Reply Monitor::bridgeRevision(const std::string& value) {
    board_.get<BridgeChip>().setRevision(*parseByte(value));
    return done(format("bridge: revision 0x%02X\n", unsigned(*parseByte(value))));
}

Monitor::Reply Monitor::bridgeClearFault(const std::string&) {
    BridgeChip& bridge = board_.get<BridgeChip>();
    bridge.clearFaults();
    // Latched faults can keep this value from zero although no fault is present any more.
    return done(format("bridge: no fault present; the diagnosis register reads 0x%02X\n",
                       unsigned(bridge.diagnosis(board_.now()))));
}

Monitor::Reply Monitor::reset(const std::string&) {
    // Waveforms start again at time 0: a recording ends with the old run.
    std::string text;
    // The recording has to be closed before the reset, while now() still gives the old run's end
    // time.
    if (recording_) {
        Reply written = stopRecording(board_.now());
        // On a failed write the board is not reset. The recording is gone by then, so giving the
        // command again does reset it.
        if (!written.ok) return written;
        text = written.text;
    }
    board_.reset();
    return done(text + "board reset: the firmware starts again from its image, board time 0\n");
}

Monitor::Reply Monitor::vcdStart(const std::string& path) {
    // Tested before the file is opened, since opening empties it and the path could be that of the
    // running recording.
    if (recording_)
        return refused("a recording into " + quotedPath(recording_->file->path()) + " is running (vcd stop ends it)");
    // A file that cannot be written is better known now than at the end.
    if (!std::ofstream(path)) return refused("cannot write the waveforms to " + quotedPath(path));
    std::vector<VcdPin> pins;
    for (const NamedPin& named : board_.description().pins) pins.push_back({named.name, named.pin});
    // The start time is kept beside the file for the message that stopRecording() gives.
    recording_ = Recording{std::make_unique<VcdFile>(board_.pads(), path, board_.now(), std::move(pins)), board_.now()};
    return done(format("vcd: recording into %s from %.9f s\n", path.c_str(), toSeconds(board_.now())));
}

Monitor::Reply Monitor::vcdStop(const std::string&) {
    if (!recording_) return refused("no recording is running (vcd start FILE begins one)");
    return stopRecording(board_.now());
}

Monitor::Reply Monitor::save(const std::string& path) {
    try {
        writeSnapshotFile(board_, path);
    } catch (const std::runtime_error& e) {
        return refused(e.what());
    }
    return done(format("board saved to %s at %.9f s\n", path.c_str(), toSeconds(board_.now())));
}

// Requires a running recording; each caller tests for one first.
Monitor::Reply Monitor::stopRecording(Ticks to) {
    const Recording recording = std::move(*recording_);
    // Moving the contents out leaves recording_ still set, so it is cleared here. Doing so before
    // the write means a failure also ends the recording, and a new one can be started.
    recording_.reset();
    try {
        recording.file->finish(to);
    } catch (const std::runtime_error& e) {
        return refused(e.what());
    }
    return done(format("vcd: %.9f s to %.9f s written to %s\n", toSeconds(recording.from), toSeconds(to),
                       recording.file->path().c_str()));
}

// Ends a recording still running when the session is over. With none it succeeds, so calling it
// again does no harm.
bool Monitor::finish() {
    if (!recording_) return true;
    const Reply written = stopRecording(board_.now());
    if (!written.ok) std::fprintf(stderr, "tavrel-sim: %s", written.text.c_str());
    return written.ok;
}

}  // namespace tavrel::cli
