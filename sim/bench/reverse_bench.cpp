// Reverse debugging as the gdb stub does it (ExecutionHistory): a session
// of 60 board seconds run in the stub's 1 ms slices with history kept, then
// the host time of reverse-stepi (bs) and of reverse-continue (bc) to the
// last write of a watched variable, with the checkpoints' count and memory.
#include "reverse_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "debugging/execution_history.h"

namespace tavrel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// 60 board seconds: the banner, then a shell command every 5 s.
double runSession(Board& board, ExecutionHistory* history) {
    Terminal& terminal = board.get<Terminal>();
    const char* commands[] = {"help\r", "pwm 50 20000\r", "spi 2A\r", "dia\r", "rev\r", "pwm 20 1000\r"};
    const Clock::time_point start = Clock::now();
    for (unsigned second = 0; second < 60; second += 5) {
        board.runUntil(
            millis(1000ull * (second + 5)),
            [&] {
                if (history) history->recorded();
                return false;
            },
            millis(1));
        terminal.type(commands[(second / 5) % std::size(commands)]);
        if (history) history->frontEndRan();
    }
    return secondsSince(start);
}

}  // namespace

void printReverseFigures(const std::string& image) {
    std::printf("Reverse debugging after a 60 board-second session (1 ms slices, as under gdb):\n");
    {
        const std::unique_ptr<Board> board = makeTavrelBoard();
        board->load(image);
        std::printf("  session without history          %9.3f s\n", runSession(*board, nullptr));
    }
    const std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(image);
    ExecutionHistory history(*board);
    const double took = runSession(*board, &history);
    std::printf("  session with history             %9.3f s  (%zu checkpoints, %.1f MB)\n", took,
                history.checkpointCount(), double(history.bytes()) / 1e6);
    std::vector<double> steps;
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point start = Clock::now();
        history.stepBack();
        steps.push_back(secondsSince(start));
    }
    std::sort(steps.begin(), steps.end());
    std::printf("  reverse-stepi (bs), 20 in a row  %9.3f ms median, %.3f ms worst\n", steps[steps.size() / 2] * 1e3,
                steps.back() * 1e3);
    board->setWatchpoint(Watchpoint{board->symbol("_ZZ15SysTick_HandlerE5nchar"), 4, WatchKind::Write});
    const Clock::time_point start = Clock::now();
    const ExecutionHistory::Move move = history.continueBack();
    std::printf("  reverse-continue (bc) to the last write of a watched variable %9.3f ms (%s, %.3f s board time)\n",
                secondsSince(start) * 1e3, move.result.reason == StopReason::Watchpoint ? "found" : "not found",
                double(board->now()) / double(kTicksPerSecond));
}

}  // namespace tavrel
