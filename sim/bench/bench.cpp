// tavrel-bench: size and speed figures of a firmware image on the
// simulated board.
//
//   tavrel-bench [image.elf]
//
// Sizes come from the image's section headers and layout symbols (the
// split of flash code and constant data from the link map beside the
// image, when there is one). Speeds are simulated instructions per host
// second over stretches of board time; every stretch the image cannot do
// (no main, no console) is reported as such and skipped.
#include <chrono>
#include <cstdio>
#include <elf.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "board.h"
#include "tavrel_board.h"
#include "terminal.h"

using namespace tavrel;

namespace {

bool inFlash(std::uint32_t address) { return address >= kFlashBase && address - kFlashBase < kFlashSize; }
bool inSram(std::uint32_t address) { return address >= kSramBase && address - kSramBase < kSramSize; }

// Bytes of .rodata input sections placed in flash, from a GNU ld map file.
std::optional<std::uint32_t> constantDataFromMap(const std::string& mapPath) {
    std::ifstream map(mapPath);
    if (!map) return std::nullopt;
    std::uint32_t total = 0;
    std::string line;
    bool pendingName = false;  // a long input section name, its figures on the next line
    while (std::getline(map, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        const bool rodata = line.rfind(" .rodata", 0) == 0;
        if (!rodata && !pendingName) continue;
        std::string addressText = first, sizeText;
        if (rodata) words >> addressText;
        words >> sizeText;
        pendingName = rodata && sizeText.empty() && addressText == first;
        if (pendingName || sizeText.rfind("0x", 0) != 0) continue;
        const auto address = static_cast<std::uint32_t>(std::stoul(addressText, nullptr, 16));
        if (inFlash(address)) total += static_cast<std::uint32_t>(std::stoul(sizeText, nullptr, 16));
    }
    return total;
}

// Load address of a section's bytes: in flash for SRAM sections copied at reset.
std::uint32_t loadAddress(const ElfImage& image, const ElfImage::Section& section) {
    for (const auto& segment : image.segments)
        if (section.address >= segment.vaddr && section.address - segment.vaddr < segment.memsz)
            return segment.paddr + (section.address - segment.vaddr);
    return section.address;
}

void printSizes(const ElfImage& image) {
    std::printf("Sections (run address, load address, size):\n");
    std::uint32_t flashCode = 0, flashOther = 0, veneerLoad = 0, dataLoad = 0;
    std::uint32_t veneer = 0, data = 0, bss = 0, stack = 0, noInit = 0, sramOther = 0;
    for (const auto& s : image.sections) {
        if (!(s.flags & SHF_ALLOC) || s.size == 0) continue;
        const std::uint32_t load = loadAddress(image, s);
        std::printf("  %-16s 0x%08x  0x%08x  %6u\n", s.name.c_str(), s.address, load, s.size);
        if (inFlash(s.address)) {
            (s.name == ".text" ? flashCode : flashOther) += s.size;
        } else if (inSram(s.address)) {
            const bool loaded = s.type != SHT_NOBITS && inFlash(load);
            if (s.name == ".VENEER_Code") {
                veneer += s.size;
                if (loaded) veneerLoad += s.size;
            } else if (s.name == ".data" || s.name == ".ram_code") {
                data += s.size;
                if (loaded) dataLoad += s.size;
            } else if (s.name == ".bss") {
                bss += s.size;
            } else if (s.name == "Stack") {
                stack += s.size;
            } else if (s.name == ".no_init") {
                noInit += s.size;
            } else {
                sramOther += s.size;
            }
        }
    }
    std::uint32_t constants = flashOther;
    std::string split = "(no link map: constant data counted with the code)";
    std::string mapPath = image.path;
    if (mapPath.size() > 4 && mapPath.compare(mapPath.size() - 4, 4, ".elf") == 0) mapPath.replace(mapPath.size() - 4, 4, ".map");
    if (auto rodata = constantDataFromMap(mapPath); rodata && *rodata <= flashCode) {
        flashCode -= *rodata;
        constants += *rodata;
        split = "(code and constant data split by the link map)";
    }
    const Symbol* heapSize = image.find("Heap_Bank1_Size");
    const std::uint32_t flashTotal = flashCode + constants + veneerLoad + dataLoad;
    std::printf("Flash %s\n", split.c_str());
    std::printf("  text (header and code)  %6u B\n", flashCode);
    std::printf("  constant data           %6u B\n", constants);
    std::printf("  veneer load image       %6u B\n", veneerLoad);
    std::printf("  data load image         %6u B\n", dataLoad);
    std::printf("  total                   %6u B of %u\n", flashTotal, kFlashSize);
    std::printf("SRAM\n");
    std::printf("  veneer table            %6u B\n", veneer);
    std::printf("  data                    %6u B\n", data);
    std::printf("  bss                     %6u B\n", bss);
    std::printf("  stack                   %6u B\n", stack);
    if (heapSize)
        std::printf("  heap                    %6u B\n", heapSize->value);
    else
        std::printf("  heap                       n/a (no Heap_Bank1_Size)\n");
    std::printf("  .no_init                %6u B\n", noInit);
    if (sramOther) std::printf("  other                   %6u B\n", sramOther);
}

double hostSeconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void printSpeed(const char* what, Board& board, const std::function<void()>& work) {
    const std::uint64_t instructions = board.instructions();
    const Ticks time = board.now();
    const double host = hostSeconds(work);
    const std::uint64_t executed = board.instructions() - instructions;
    const double boardSeconds = toSeconds(board.now() - time);
    std::printf("%s\n  %llu instructions, %.3f s board time in %.3f s host time: %.1f M instructions/s, %.1f x real time\n",
                what, static_cast<unsigned long long>(executed), boardSeconds, host, executed / host / 1e6,
                boardSeconds / host);
}

bool stoppedCleanly(const Board& board, const RunResult& result) {
    if (result.reason == StopReason::Fault && board.fault()) std::printf("  stopped: %s\n", describe(*board.fault()).c_str());
    if (result.reason == StopReason::Loud && !board.loudReports().empty())
        std::printf("  stopped: %s\n", describe(board.loudReports().back()).c_str());
    return result.reason != StopReason::Fault && result.reason != StopReason::Loud;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : TAVREL_DEFAULT_IMAGE;
    std::unique_ptr<Board> board = makeTavrelBoard();
    try {
        board->load(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel-bench: %s\n", e.what());
        return 1;
    }
    std::printf("Image %s\n", path.c_str());
    printSizes(board->image());

    bool running = true;  // false once the image stopped on a fault or a loud report
    if (board->findSymbol("main")) {
        const RunResult result = board->runToSymbol("main", millis(1000));
        if (result.reason == StopReason::Address)
            std::printf("Reset to main: %llu instructions, %.3f ms board time\n",
                        static_cast<unsigned long long>(board->instructions()), toSeconds(board->now()) * 1e3);
        else
            std::printf("Reset to main: not reached (%s)\n", toString(result.reason));
        running = stoppedCleanly(*board, result);
    } else {
        std::printf("Reset to main: n/a (no main in the image)\n");
    }

    if (running) {
        RunResult idle;
        printSpeed("Running on from there for 2 s of board time (idle with the tick once the banner is out)", *board,
                   [&] { idle = board->runFor(millis(2000)); });
        running = stoppedCleanly(*board, idle);
    }

    Terminal* terminal = nullptr;
    try {
        terminal = &board->get<Terminal>();
    } catch (const std::logic_error&) {
    }
    if (terminal && board->findSymbol("show_help") && running) {
        // The help table is about 2,270 characters, 0.2 s at 115200 baud.
        const std::size_t before = terminal->received().size();
        terminal->type("help\r");
        RunResult result;
        printSpeed("Console output: \"help\" typed, then 500 ms of board time", *board,
                   [&] { result = board->runFor(millis(500)); });
        std::printf("  %zu bytes received\n", terminal->received().size() - before);
        stoppedCleanly(*board, result);
    } else {
        std::printf("Console output: n/a (no terminal, no shell, or the image stopped)\n");
    }

    if (board->findSymbol("probe_register_soak")) {
        board->reset();
        printSpeed("Compute stretch: probe_register_soak, 2,000,000 iterations", *board,
                   [&] { board->call("probe_register_soak", {2000000}, millis(60000)); });
    }
    return 0;
}
