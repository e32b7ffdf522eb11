// Board snapshots as `monitor save`, --save-state and --load-state make and
// read them (saveSnapshot, loadSnapshot): the size of the file and its
// biggest parts, and the host time of a save and of a load onto a fresh
// board, for a board at rest and one in the middle of a session.
#include "snapshot_bench.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/snapshot.h"
#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "core/peripheral.h"

namespace tavrel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRepeats = 200;

double medianMs(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2] * 1e3;
}

std::string componentName(const Component& component) {
    if (const auto* model = dynamic_cast<const Peripheral*>(&component)) return model->name();
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(component).name(), nullptr, nullptr, &status);
    std::string text = status == 0 ? name : typeid(component).name();
    std::free(name);
    return text.substr(text.rfind(':') + 1);
}

// The parts of the board's state by encoded size, largest first.
void printParts(const Board& board) {
    nlohmann::json state;
    board.saveState(state);
    std::vector<std::pair<std::size_t, std::string>> parts;
    for (const auto& [name, value] : state.items()) {
        if (name != "components") {
            parts.emplace_back(nlohmann::json::to_cbor(value).size(), name);
            continue;
        }
        for (std::size_t i = 0; i < value.size(); ++i)
            parts.emplace_back(nlohmann::json::to_cbor(value[i]).size(), componentName(*board.components().at(i)));
    }
    std::sort(parts.rbegin(), parts.rend());
    std::printf("    largest parts:");
    for (std::size_t i = 0; i < std::min<std::size_t>(5, parts.size()); ++i)
        std::printf(" %s %zu B%s", parts[i].second.c_str(), parts[i].first,
                    i + 1 < std::min<std::size_t>(5, parts.size()) ? "," : "\n");
}

void measure(const char* name, const Board& board, const std::string& image) {
    std::vector<double> saves, loads;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < kRepeats; ++i) {
        const Clock::time_point start = Clock::now();
        bytes = saveSnapshot(board);
        saves.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const std::unique_ptr<Board> fresh = makeTavrelBoard();
    fresh->load(image);
    for (int i = 0; i < kRepeats; ++i) {
        const Clock::time_point start = Clock::now();
        loadSnapshot(*fresh, bytes);
        loads.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("  %-34s %8zu B %9.3f ms %9.3f ms\n", name, bytes.size(), medianMs(saves), medianMs(loads));
    printParts(board);
}

}  // namespace

void printSnapshotFigures(const std::string& image) {
    std::printf("Board snapshots (saveSnapshot, loadSnapshot onto a fresh board; median of %d):\n", kRepeats);
    std::printf("  %-34s %10s %12s %12s\n", "board", "size", "save", "load");
    const std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(image);
    board->runFor(millis(300));
    measure("at rest (banner printed, 300 ms)", *board, image);
    Terminal& terminal = board->get<Terminal>();
    terminal.type("help\rpwm 50 20000\rspi 2A\rdia\rrev\r");
    terminal.runUntilIdle(millis(30), millis(5000));
    measure("after a session, PWM running", *board, image);
}

}  // namespace tavrel
