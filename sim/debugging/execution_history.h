// Execution history for reverse debugging: checkpoints of the board taken
// while a debugger runs it, and deterministic re-execution from them.
//
// A position in the run is its instruction and cycle count. The board's
// state at any earlier position is reached by loading the latest
// checkpoint before it and running forward to it: the board is
// deterministic, so the re-run is the run. What changes the board from
// outside (a debugger's register or memory write, a monitor command, bytes
// typed at the console) is followed by a checkpoint of its own, which a
// re-run loads when it gets there instead of running past it; bytes the
// console's input source gave while running are given again from the
// terminal's log. So the past is replayed exactly as it ran.
//
// Memory is bounded: once the checkpoints take more than the budget (or
// those made by spacing are more than 256), every other one is dropped and
// the spacing doubles, so the spacing adapts to the run's length; an
// input's checkpoint is kept until only such remain, then history begins
// later.
//
// While the debugger is in the past, the present (the furthest position
// run) is kept as a checkpoint; running forward replays up to it and goes
// on live from there. The rest of the session (console, pacing, trace
// files) sees only the present.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/board.h"

namespace tavrel {

class Terminal;

class ExecutionHistory {
public:
    struct Position {
        std::uint64_t instructions = 0;
        std::uint64_t cycles = 0;
        auto operator<=>(const Position&) const = default;
    };

    // How a move through history ended.
    enum class Outcome {
        Stopped,       // at the target, or where `result` says (a hit, a fault)
        HistoryStart,  // the target lay before the first checkpoint: the board is there
    };
    struct Move {
        Outcome outcome = Outcome::Stopped;
        RunResult result;
        std::optional<WatchHit> watch;  // the hit, for StopReason::Watchpoint
    };

    static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;
    static constexpr std::uint64_t kFirstSpacing = 20'000;  // instructions

    // History begins at the board's state now.
    explicit ExecutionHistory(Board& board, std::size_t budgetBytes = kDefaultBudget);

    Position position() const { return {board_.instructions(), board_.cycles()}; }
    bool inPast() const { return present_.has_value(); }

    // While running forward in the present (between slices, after a stop):
    // a checkpoint once the spacing has passed.
    void recorded();
    // The board was changed from outside at the present position.
    void inputApplied();
    // Called after the session's front end ran (it may have typed console bytes).
    void frontEndRan();

    // One instruction back: the state before the last instruction ran.
    Move stepBack();
    // Back to the latest breakpoint or watchpoint hit before the position
    // (a watchpoint: right after the instruction that made the access, as
    // a forward run stops; gdb steps back over that instruction itself to
    // show the value before it).
    Move continueBack();
    // From the past: one instruction forward, or forward until a hit or the
    // present (then `reachedPresent`, and the run goes on live).
    Move stepForward();
    Move continueForward(bool& reachedPresent);
    // Leaves the past for the present (the debugger left).
    void returnToPresent();

    std::size_t checkpointCount() const { return checkpoints_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    struct Checkpoint {
        Position position;
        std::vector<std::uint8_t> state;  // Board::saveState as CBOR
        std::size_t sourceGiven = 0;      // the console source's bytes given by then
        bool input = false;               // taken right after an input from outside
    };
    // Where a hit found by a re-run puts the debugger.
    struct Landing {
        std::uint64_t instructions = 0;
        std::optional<std::uint32_t> pc;  // then run on to this address (an exception entered)
        RunResult result;
        std::optional<WatchHit> watch;
    };

    Checkpoint take(bool input) const;
    void add(Checkpoint checkpoint);
    void thin();
    void load(const Checkpoint& checkpoint);
    // Enters the past: the present is kept.
    void leavePresent();
    // The last checkpoint at or before `target`.
    std::size_t checkpointAtOrBefore(Position target) const;
    // Runs forward from the board's position to `instructions` (no
    // checkpoint lies between), stopping at a hit when `stopAtHits`.
    // Returns the stop when it was not the target.
    std::optional<RunResult> runTo(std::uint64_t instructions, bool stopAtHits);
    Move landAt(const Landing& landing);
    Board& board_;
    Terminal* terminal_ = nullptr;  // the console's, if the board has one
    std::size_t budget_;
    std::uint64_t spacing_ = kFirstSpacing;
    std::vector<Checkpoint> checkpoints_;
    std::size_t bytes_ = 0;
    std::optional<Checkpoint> present_;
    std::size_t typedSeen_ = 0;
};

}  // namespace tavrel
