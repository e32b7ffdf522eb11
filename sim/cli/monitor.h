// The monitor: one small command language for the simulated board itself
// (not the firmware), used from the interactive console (Ctrl-A m), from gdb
// (`monitor ...`, the qRcmd packet) and from a scenario's `monitor:` step.
//
// A command acts at the board's present instant, between two stretches of
// board time, so it may run while the firmware runs (a fault injected
// between two ticks). `help` lists the commands.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/sim_time.h"
#include "debugging/vcd.h"
#include "models/pads.h"

namespace tavrel {
class Board;
struct BoardDescription;
}  // namespace tavrel

namespace tavrel::cli {

class Monitor {
public:
    struct Reply {
        bool ok = true;    // false: the command was refused or failed; text says why
        std::string text;  // lines, each ending in '\n'
    };

    explicit Monitor(Board& board);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Runs one command line.
    Reply execute(std::string_view line);
    // Told of every command line before it runs (an input from outside the
    // firmware, for --record). One listener or none.
    using CommandListener = std::function<void(std::string_view line)>;
    void setCommandListener(CommandListener listener) { commandListener_ = std::move(listener); }
    // What is wrong with `line` as a command on a board of that description
    // (unknown word, missing or bad argument); empty when execute() would
    // take it. Needs no board.
    static std::string check(const BoardDescription& board, std::string_view line);

    // Writes a waveform recording still running (the run is over); false,
    // with the reason on stderr, when it cannot be written.
    bool finish();

private:
    struct Recording {
        std::unique_ptr<VcdFile> file;  // written as the board runs
        Ticks from = 0;
    };
    struct Command;
    static std::span<const Command> commands();
    static const Command* find(const BoardDescription& board, std::string_view line, std::string& argument,
                               std::string& error);
    Reply stopRecording(Ticks to);

    Reply help(const std::string&);
    Reply state(const std::string&);
    Reply time(const std::string&);
    Reply pin(const std::string& name);
    Reply pwm(const std::string&);
    Reply bridgeDiagnosis(const std::string& value);
    Reply bridgeRevision(const std::string& value);
    Reply bridgeClearFault(const std::string&);
    Reply reset(const std::string&);
    Reply vcdStart(const std::string& path);
    Reply vcdStop(const std::string&);
    Reply save(const std::string& path);

    Board& board_;
    std::optional<Recording> recording_;
    CommandListener commandListener_;
};

// A byte value as the monitor and scenario files write it: 0xNN in hex or
// NN in decimal, 0 to 255.
std::optional<std::uint8_t> parseByte(const std::string& text);

// What drives `pin` at t, in words: its mode and the source of its level.
std::string describePinDriver(const Board& board, PinName pin, Ticks t);

}  // namespace tavrel::cli
