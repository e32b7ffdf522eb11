// Chrome trace-event JSON (the Perfetto UI and chrome://tracing read it):
// one process per board run, with these tracks
//   CPU          the call stacks' spans (functions, and exceptions as
//                "[SysTick]"), each with its cycles;
//   console in   each byte typed to the firmware, over its frame on the line;
//   console out  each byte the firmware printed;
//   SPI          each transfer (a select period) with its bytes both ways;
// and as counters the board description's control lines (its Level pins
// wired to a device, such as DIS and DIR) by their levels, and its PWM pin's
// duty in percent and frequency in Hz ("PWM duty %", "PWM Hz": per period,
// written when they change).
// Times are board time in microseconds from the run's start, resets included.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/bridge_chip.h"
#include "core/sim_time.h"
#include "debugging/insight/call_stacks.h"
#include "models/wiring.h"

namespace tavrel {

class Board;

// The file: events from any number of boards (threads) at once.
class TraceEventsFile {
public:
    // `write` takes the file's bytes in order.
    explicit TraceEventsFile(std::function<void(std::string_view)> write);
    // A process of its own for a board run; returns its pid.
    unsigned addProcess(const std::string& name);
    void add(const std::string& event);
    // The end of the JSON.
    void finish();

private:
    void flush();

    std::function<void(std::string_view)> write_;
    std::mutex mutex_;
    std::string buffer_;
    unsigned processes_ = 0;
    bool first_ = true;
};

// One board's tracks. Catches up as the board runs (a reader of the pins'
// past); beforeReset() must be called before every reset of the board
// (Board::addResetListener) and finish() at the end.
class BoardTrace final : public SpanSink {
public:
    BoardTrace(TraceEventsFile& file, Board& board, const CallStacks& stacks, const std::string& processName);
    ~BoardTrace();
    BoardTrace(const BoardTrace&) = delete;
    BoardTrace& operator=(const BoardTrace&) = delete;

    // What happened up to now goes in; later times follow on from it.
    void beforeReset();
    void finish();

    void onSpan(const Span& span) override;

private:
    // A control line's counter: its name and the level written last.
    struct Line {
        PinName pin;
        std::string counter;
        bool level = false;
    };
    struct Pwm {
        std::optional<Ticks> lastRise;
        std::optional<Ticks> lastFall;
        Ticks lastEdge = 0;
        Ticks period = 0;
        bool level = false;
        bool constant = false;  // what was written last is a constant level
        double duty = -1;
        double frequency = -1;
    };

    // The pins up to `to`; `final`: the SPI transfer under way too (console
    // bytes and SPI words come from listeners as they happen).
    void catchUp(Ticks to, bool final);
    void counter(const std::string& name, Ticks t, double value);
    void pwmEdge(Ticks t, bool level);
    void writePwm(Ticks t, double duty, double frequency);
    void startLevels();
    void spiWord(const BridgeChip::SpiWord& word);
    void writeTransfer();
    static std::uint64_t units(Ticks t);
    static std::string microseconds(std::uint64_t units);
    std::string timestamp(Ticks t) const;
    std::string duration(Ticks begin, Ticks end) const;
    std::string head(const char* phase, unsigned track, Ticks t) const;

    TraceEventsFile& file_;
    Board& board_;
    const CallStacks& stacks_;
    unsigned pid_;
    Ticks offset_ = 0;    // board time of the run before the latest reset
    Ticks caughtUp_ = 0;  // pins written up to here (board time since the latest reset)
    bool levelsKnown_ = false;
    std::vector<Line> lines_;
    PinName pwmPin_;
    std::string pwmCounter_;  // the PWM counters' names begin with it: "PWM"
    Pwm pwm_;
    std::vector<BridgeChip::SpiWord> transfer_;  // the words of the select period under way
    std::size_t reader_ = 0;
};

}  // namespace tavrel
