// tavrel-cpu-bench: speed of the core alone (no board) on three loops, in
// million instructions per host second, median of five runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/cpu/cpu.h"

namespace {

using namespace tavrel::cpu;

constexpr std::uint32_t kFlash = 0x10001000u;
constexpr std::uint32_t kSram = 0x20000000u;
constexpr std::uint32_t kDevice = 0x40010000u;
constexpr std::uint64_t kCycles = 300'000'000;

struct Bench : Client, Device {
    std::uint32_t read(std::uint32_t, unsigned, const AccessContext&) override { return 0; }
    void write(std::uint32_t, unsigned, std::uint32_t, const AccessContext&) override {}
};

struct Loop {
    const char* name;
    std::vector<std::uint16_t> code;  // runs from kFlash with r1 = `r1` until the cycle limit
    std::uint32_t r1;
};

double millionsPerSecond(const Loop& loop) {
    Bench bench;
    Config config;
    config.regions = {{kSram, 0x4000, Region::Read | Region::Write | Region::Execute, 0},
                      {kFlash, 0x10000, Region::Read | Region::Execute, 0xFF}};
    Cpu cpu(config, bench);
    cpu.mapDevice(kDevice, 0x1000, bench);
    cpu.writeMemory(kFlash, loop.code.data(), 2 * loop.code.size());
    std::vector<double> rates;
    for (int run = 0; run < 5; ++run) {
        cpu.reset(kSram + 0x4000, kFlash | 1u);
        State state = cpu.state();
        state.r[1] = loop.r1;
        cpu.setState(state);
        const auto begin = std::chrono::steady_clock::now();
        cpu.run(kCycles);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        rates.push_back(static_cast<double>(cpu.state().instructions) / took.count() / 1e6);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

}  // namespace

int main() {
    // The loops of the board's bench images (tests/firmware/bench_loops),
    // so the two figures compare: eight work instructions and `b` back.
    const Loop loops[] = {
        // adds r0, r0, r1; eors r2, r0; lsls r3, r2, #3; adds r0, r0, r3; eors r2, r0;
        // lsrs r3, r2, #5; adds r0, r0, r3; eors r2, r0; b .-16
        {"compute loop", {0x1840, 0x4042, 0x00D3, 0x18C0, 0x4042, 0x0953, 0x18C0, 0x4042, 0xE7F6}, 3},
        // str r0, [r1, #0] ... str r0, [r1, #24]; adds r0, #1; b .-16
        {"SRAM store loop", {0x6008, 0x6048, 0x6088, 0x60C8, 0x6108, 0x6148, 0x6188, 0x3001, 0xE7F6}, kSram + 0x100},
        // ldr r0, [r1] eight times; b .-16 (a device that answers at once)
        {"device register read loop",
         {0x6808, 0x6808, 0x6808, 0x6808, 0x6808, 0x6808, 0x6808, 0x6808, 0xE7F6},
         kDevice},
    };
    std::printf("core alone, million instructions per second (median of 5):\n");
    for (const Loop& loop : loops) std::printf("  %-28s %8.0f\n", loop.name, millionsPerSecond(loop));
    return 0;
}
