// tavrel-bench: size and speed figures of a firmware image on the
// simulated board.
//
//   tavrel-bench [--sim PATH] [--baseline PATH] [image.elf]
//
// --sim: the tavrel-sim binary whose figures are taken (default: the one
// beside this program); --baseline: another build of it, run in turns with
// it over the binary cases and shown beside, to compare two builds.
//
// Sizes come from the image's section headers and layout symbols (the
// split of flash code and constant data from the link map beside the
// image, when there is one). Speeds are board seconds per host second over
// fixed cases (idle, help table, a typed session, the PWM at 30 kHz), each
// run from reset in a process of its own so its peak memory can be told:
// once on the board library as the tests drive it, once on the tavrel-sim
// binary as users run it (kBinaryCases, a row per case). A case the image
// cannot do (no main, no shell) is reported as such.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <elf.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "board/board.h"
#include "board/bridge_chip.h"
#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "debugging/insight/run_insights.h"
#include "debugging/vcd.h"
#include "reverse_bench.h"
#include "snapshot_bench.h"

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
    if (mapPath.size() > 4 && mapPath.compare(mapPath.size() - 4, 4, ".elf") == 0)
        mapPath.replace(mapPath.size() - 4, 4, ".map");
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

// ---------------------------------------------------------------- speed cases
//
// Each case runs in a process of its own (this program again, with
// --case), so its peak memory is its own and no case warms another.

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What a case reports back to the parent, one line on its standard output.
struct CaseResult {
    bool done = false;  // false: the case could not run to its end (see note)
    double boardSeconds = 0;
    double hostSeconds = 0;
    std::string note;
};

// Resident set of this process in MB, from /proc.
double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

constexpr const char* kBannerEnd = "'help'\r\n\r\n>";
constexpr double kMemoryCapMegabytes = 1024;  // a case that grows past this is stopped and reported

// A command of each kind the shell knows, the help table once among them.
constexpr const char* kSessionCommands[] = {
    "dis 1",   "dis 0",        "d",     "e",      "dir 1",  "dir 0",  "f",     "r",   "pwm 50 1000",
    "p 25",    "pwm 10 20000", "p 0",   "spi 2A", "s 60",   "dia",    "res",   "rev", "ctrl",
    "oldis 1", "oldis 0",      "sin 1", "sen 1",  "sdir 1", "spwm 1", "sin 0", "?",
};

struct CaseContext {
    Board& board;
    Terminal* terminal;  // null when the board has none or the image has no shell
};

bool stoppedCleanly(const Board& board, const RunResult& result, std::string& note) {
    if (result.reason == StopReason::Fault && board.fault()) note = describe(*board.fault());
    if (result.reason == StopReason::Loud && !board.loudReports().empty()) note = describe(board.loudReports().back());
    return result.reason != StopReason::Fault && result.reason != StopReason::Loud;
}

// Runs to `until` of board time in one-second stretches, stopping early
// when the process grows past the memory cap.
CaseResult runBoardTo(CaseContext& c, Ticks until) {
    CaseResult r;
    const Clock::time_point start = Clock::now();
    while (c.board.now() < until) {
        const RunResult run = c.board.runUntil(std::min(until, c.board.now() + millis(1000)), {}, kNever);
        if (!stoppedCleanly(c.board, run, r.note)) return r;
        if (residentMegabytes() > kMemoryCapMegabytes) {
            r.hostSeconds = secondsSince(start);
            r.boardSeconds = toSeconds(c.board.now());
            r.note = "stopped: over " + std::to_string(int(kMemoryCapMegabytes)) + " MB";
            return r;
        }
    }
    r.done = true;
    r.hostSeconds = secondsSince(start);
    r.boardSeconds = toSeconds(c.board.now());
    return r;
}

// Types `input` once the banner is out and runs until the console is idle.
CaseResult typeAndRun(CaseContext& c, const std::string& input) {
    CaseResult r;
    if (!c.terminal) {
        r.note = "n/a (no shell)";
        return r;
    }
    const Clock::time_point start = Clock::now();
    if (!c.terminal->runUntilReceived(kBannerEnd, millis(1000))) {
        r.note = "no banner";
        return r;
    }
    const std::size_t before = c.terminal->receivedCount();
    c.terminal->type(input);
    if (!c.terminal->runUntilIdle(millis(30), millis(600000))) {
        r.note = "console not idle";
        return r;
    }
    r.done = true;
    r.hostSeconds = secondsSince(start);
    r.boardSeconds = toSeconds(c.board.now());
    r.note = std::to_string(c.terminal->receivedCount() - before) + " bytes out";
    return r;
}

std::string repeated(const std::string& text, unsigned times) {
    std::string all;
    for (unsigned i = 0; i < times; ++i) all += text;
    return all;
}

std::string sessionInput() {
    std::string lines;
    for (const char* command : kSessionCommands) lines += std::string(command) + "\r";
    return lines;
}

// Boot, the typed command and the PWM running, all in the host time.
CaseResult pwmFor(CaseContext& c, Ticks duration) {
    const Clock::time_point start = Clock::now();
    CaseResult typed = typeAndRun(c, "pwm 50 30000\r");
    if (!typed.done) return typed;
    CaseResult r = runBoardTo(c, duration);
    r.hostSeconds = secondsSince(start);
    return r;
}

// An hour of PWM, then stopped for an hour, then the pin's figures as the
// state file takes them (the stopped pin's last change is found without
// gathering the hour of edges before it).
CaseResult pwmStoppedThenMeasured(CaseContext& c) {
    const Clock::time_point start = Clock::now();
    CaseResult r = pwmFor(c, millis(3'600'000));
    if (!r.done) return r;
    c.terminal->type("p\r");
    r = runBoardTo(c, millis(7'200'000));
    if (!r.done) return r;
    const PwmMeasurement pin = c.board.get<BridgeChip>().pwmInput(c.board.now());
    r.hostSeconds = secondsSince(start);
    r.note = pin.constantLevel ? "pin " + std::string(pin.level ? "high" : "low") + " since " +
                                     std::to_string(toSeconds(pin.constantSince)) + " s"
                               : "pin still toggling";
    return r;
}

struct SpeedCase {
    const char* name;
    CaseResult (*run)(CaseContext&);
};

const SpeedCase kSpeedCases[] = {
    {"idle 10 s", [](CaseContext& c) { return runBoardTo(c, millis(10'000)); }},
    {"idle 100 s", [](CaseContext& c) { return runBoardTo(c, millis(100'000)); }},
    {"help typed ten times", [](CaseContext& c) { return typeAndRun(c, repeated("help\r", 10)); }},
    {"session of 26 commands x10", [](CaseContext& c) { return typeAndRun(c, repeated(sessionInput(), 10)); }},
    // Memory stays flat as a session grows; the pads keeping every console
    // and SPI change is what it was before they forgot what all readers are past.
    {"session of 26 commands x100", [](CaseContext& c) { return typeAndRun(c, repeated(sessionInput(), 100)); }},
    {"  the same, VCD written alongside",
     [](CaseContext& c) {
         VcdFile vcd(c.board.pads(), "/dev/null", 0);
         CaseResult r = typeAndRun(c, repeated(sessionInput(), 100));
         vcd.finish(c.board.now());
         return r;
     }},
    {"  the same, all pin history kept",
     [](CaseContext& c) {
         c.board.pads().setKeepAllHistory(true);
         return typeAndRun(c, repeated(sessionInput(), 100));
     }},
    // --coverage, and --profile with --trace-events: the observed run loop,
    // the files written at the end included.
    {"  the same, coverage counted",
     [](CaseContext& c) {
         const Clock::time_point start = Clock::now();
         RunInsights insights(c.board.image(), {.coverage = true});
         auto observed = insights.observe(c.board, "bench");
         CaseResult r = typeAndRun(c, repeated(sessionInput(), 100));
         observed.reset();
         std::ostringstream lcov;
         insights.writeLcov(lcov, SourceLines(c.board.image().path), "bench");
         r.hostSeconds = secondsSince(start);
         return r;
     }},
    {"  the same, profile and trace events",
     [](CaseContext& c) {
         const Clock::time_point start = Clock::now();
         std::size_t traceBytes = 0;
         TraceEventsFile trace([&traceBytes](std::string_view bytes) { traceBytes += bytes.size(); });
         RunInsights insights(c.board.image(), {.profile = true, .trace = &trace});
         auto observed = insights.observe(c.board, "bench");
         CaseResult r = typeAndRun(c, repeated(sessionInput(), 100));
         observed.reset();
         trace.finish();
         std::ostringstream profile;
         insights.writeProfile(profile);
         r.hostSeconds = secondsSince(start);
         r.note += ", trace " + std::to_string(traceBytes / 1024 / 1024) + " MB";
         return r;
     }},
    {"PWM 30 kHz for 100 s", [](CaseContext& c) { return pwmFor(c, millis(100'000)); }},
    {"PWM 30 kHz for 1 board hour", [](CaseContext& c) { return pwmFor(c, millis(3'600'000)); }},
    {"PWM 1 h, stopped 1 h, measured", pwmStoppedThenMeasured},
};

// The child side: builds the board, runs one case, prints one line.
int runCase(const std::string& image, unsigned index, bool fastForward) {
    std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(image);
    board->setFastForward(fastForward);
    Terminal* terminal = nullptr;
    if (board->findSymbol("show_help")) terminal = &board->get<Terminal>();
    CaseContext context{*board, terminal};
    CaseResult r = kSpeedCases[index].run(context);
    if (const auto stack = board->stackUse())
        r.note += (r.note.empty() ? "" : ", ") + std::string("peak stack ") + std::to_string(stack->peakBytes) +
                  " of " + std::to_string(stack->sizeBytes) + " B";
    std::printf("%d %.9f %.9f %s\n", r.done ? 1 : 0, r.boardSeconds, r.hostSeconds, r.note.c_str());
    return 0;
}

// Reset to main: the start-up code's instructions and board time.
int runToMain(const std::string& image) {
    std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(image);
    if (board->runToSymbol("main", millis(1000)).reason != StopReason::Address) {
        std::printf("0 0 0 main not reached\n");
        return 0;
    }
    std::printf("1 %llu %.9f\n", static_cast<unsigned long long>(board->instructions()), toSeconds(board->now()));
    return 0;
}

// Reset to the first banner byte on the console line, counting host time
// from the board's construction.
int runFirstByte(const std::string& image) {
    const Clock::time_point start = Clock::now();
    std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(image);
    Terminal& terminal = board->get<Terminal>();
    const RunResult run = board->runUntil(millis(1000), [&] {
        terminal.advanceTo(board->now());
        return !terminal.receivedBytes().empty();
    });
    if (run.reason != StopReason::Condition) {
        std::printf("0 0 0 no console output\n");
        return 0;
    }
    std::printf("1 %.9f %.9f\n", toSeconds(terminal.receivedBytes().front().start), secondsSince(start));
    return 0;
}

struct ChildRun {
    std::string output;
    double peakMegabytes = 0;
    double wallSeconds = 0;
    double firstOutputSeconds = 0;  // to the first byte on its standard output (not quiet)
    bool exited = false;
};

// Runs `argv` as a child process, standard input from `input` (a file;
// empty: this one's); its standard output, peak memory and wall time.
ChildRun runChild(const std::vector<std::string>& args, bool quiet, const std::string& input = "") {
    ChildRun result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return result;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!input.empty()) {
            const int in = open(input.c_str(), O_RDONLY);
            dup2(in, STDIN_FILENO);
        }
        dup2(pipeEnds[1], STDOUT_FILENO);
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
        }
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    char chunk[512];
    ssize_t n;
    while ((n = read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
        if (result.output.empty()) result.firstOutputSeconds = secondsSince(start);
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wallSeconds = secondsSince(start);
    result.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

struct CaseFigures {
    bool finished = false;  // the child printed its line
    bool done = false;
    double board = 0, host = 0, peakMegabytes = 0;
    std::string note;
};

CaseFigures runSpeedCase(const std::string& self, const std::string& image, unsigned index, bool fastForward) {
    const ChildRun child = runChild({self, "--case", std::to_string(index), fastForward ? "on" : "off", image}, false);
    CaseFigures f;
    int done = 0;
    char note[256] = "";
    const int fields = std::sscanf(child.output.c_str(), "%d %lf %lf %255[^\n]", &done, &f.board, &f.host, note);
    f.finished = child.exited && fields >= 3;
    f.done = done != 0;
    f.peakMegabytes = child.peakMegabytes;
    f.note = f.finished ? note : child.output;
    return f;
}

void printSpeedCases(const std::string& image) {
    const std::string self = selfPath();
    std::printf(
        "Speed of the board library (sim/board, driven as the tests drive it: the console polled every\n"
        "100 us of board time; each case from reset, in a process of its own; peak memory of that\n"
        "process; the same case with the fast-forward of polling loops off, and the ratio of host times)\n");
    std::printf("  %-30s %9s %8s %11s %8s | %8s %8s %9s\n", "case", "board s", "host s", "x real time", "peak MB",
                "FF off s", "peak MB", "on/off");
    for (unsigned i = 0; i < std::size(kSpeedCases); ++i) {
        const CaseFigures on = runSpeedCase(self, image, i, true);
        const CaseFigures off = runSpeedCase(self, image, i, false);
        if (!on.finished || !off.finished) {
            std::printf("  %-30s did not finish (%s)\n", kSpeedCases[i].name, (on.finished ? off : on).note.c_str());
            continue;
        }
        std::printf("  %-30s %9.3f %8.3f %11.1f %8.1f | %8.3f %8.1f %8.1fx  %s%s\n", kSpeedCases[i].name, on.board,
                    on.host, on.host > 0 ? on.board / on.host : 0.0, on.peakMegabytes, off.host, off.peakMegabytes,
                    on.host > 0 ? off.host / on.host : 0.0, on.done ? "" : "NOT DONE: ", on.note.c_str());
    }

    const ChildRun toMain = runChild({self, "--to-main", image}, false);
    int reached = 0;
    unsigned long long instructions = 0;
    double boardToMain = 0;
    if (toMain.exited &&
        std::sscanf(toMain.output.c_str(), "%d %llu %lf", &reached, &instructions, &boardToMain) == 3 && reached)
        std::printf("Reset to main: %llu instructions, %.3f ms board time\n", instructions, boardToMain * 1e3);
    else
        std::printf("Reset to main: n/a (%s)\n", toMain.output.c_str());

    const ChildRun first = runChild({self, "--first-byte", image}, false);
    int done = 0;
    double board = 0, host = 0;
    if (first.exited && std::sscanf(first.output.c_str(), "%d %lf %lf", &done, &board, &host) == 3 && done)
        std::printf(
            "Reset to the first banner byte: %.3f ms board time, %.3f ms host time (board built, image loaded, run)\n",
            board * 1e3, host * 1e3);
    else
        std::printf("Reset to the first banner byte: n/a (%s)\n", first.output.c_str());
}

// ---------------------------------------------------------------- the binary
//
// tavrel-sim as users run it: `--batch` with the input from a file, from
// process start to exit, the median of several runs; board time from the
// state file the run writes.

// What a case's figure is, and its goal beside it.
enum class Figure {
    RealTime,           // board time / host time; the goal is a floor
    MillionsPerSecond,  // board instructions per host second; a floor
    NanosPerRead,       // host time per register read of the loop (8 of 9 instructions); a ceiling
};

struct BinaryCase {
    const char* name;
    std::vector<std::string> args;  // besides --batch, --state-json and the image
    std::string (*input)();
    int runs;          // the median of this many
    const char* loop;  // a bench_loops image instead of the firmware (null: the firmware)
    Figure figure;
    double goal;  // 0: none
};

std::string noInput() { return std::string(); }

const BinaryCase kBinaryCases[] = {
    {"idle 100 s", {"--settle-ms", "100000"}, noInput, 5, nullptr, Figure::RealTime, 0},
    {"idle 1000 s", {"--settle-ms", "1000000"}, noInput, 5, nullptr, Figure::RealTime, 20000},
    {"help typed ten times", {}, [] { return repeated("help\r", 10); }, 5, nullptr, Figure::RealTime, 200},
    {"session of 26 commands x10", {}, [] { return repeated(sessionInput(), 10); }, 5, nullptr, Figure::RealTime, 300},
    {"PWM 30 kHz for 100 s",
     {"--settle-ms", "100000"},
     [] { return std::string("pwm 50 30000\r"); },
     5,
     nullptr,
     Figure::RealTime,
     0},
    {"PWM 30 kHz for 1000 s",
     {"--settle-ms", "1000000"},
     [] { return std::string("pwm 50 30000\r"); },
     5,
     nullptr,
     Figure::RealTime,
     10000},
    // Memory stays flat as output grows: 0.2 MB and 4.5 MB of it.
    {"help typed 100 times", {}, [] { return repeated("help\r", 100); }, 3, nullptr, Figure::RealTime, 0},
    {"help typed 2,000 times", {}, [] { return repeated("help\r", 2000); }, 1, nullptr, Figure::RealTime, 0},
    // The goal: 100,000 commands under 32 MB.
    {"100,022 commands (26 x3847)", {}, [] { return repeated(sessionInput(), 3847); }, 1, nullptr, Figure::RealTime, 0},
    // The loops run from reset until the settle time ends the run (no console output).
    {"compute loop", {"--settle-ms", "100000"}, noInput, 5, "bench_compute.elf", Figure::MillionsPerSecond, 300},
    {"SRAM store loop", {"--settle-ms", "100000"}, noInput, 5, "bench_store.elf", Figure::MillionsPerSecond, 300},
    {"register read loop (SCU)", {"--settle-ms", "1000"}, noInput, 5, "bench_read.elf", Figure::NanosPerRead, 25},
};

struct StateFigures {
    double seconds = 0;  // the run's end
    double instructions = 0;
};

// "time_s" and "instructions" of a state file, the first of each in it: the run's end.
StateFigures stateFileFigures(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    auto number = [&](const char* key) {
        const std::size_t at = s.find(key);
        return at == std::string::npos ? 0 : std::atof(s.c_str() + at + std::strlen(key));
    };
    return {number("\"time_s\": "), number("\"instructions\": ")};
}

// One case on one binary: the median host time of its runs, the state
// file's figures and the peak memory; nullopt if a run did not exit with 0.
struct BinaryFigures {
    double host = 0;
    double peak = 0;
    StateFigures end;
};

// The figure alone, as a number: larger is better for every kind but NanosPerRead.
double figureValue(const BinaryCase& c, const BinaryFigures& f) {
    switch (c.figure) {
    case Figure::RealTime: return f.host > 0 ? f.end.seconds / f.host : 0.0;
    case Figure::MillionsPerSecond: return f.host > 0 ? f.end.instructions / f.host / 1e6 : 0.0;
    case Figure::NanosPerRead: return f.host * 1e9 / (f.end.instructions * 8.0 / 9.0);
    }
    return 0;
}

// The figure of a case and its goal, "figure unit (goal >= x)".
std::string figureText(const BinaryCase& c, const BinaryFigures& f) {
    const char* unit = c.figure == Figure::RealTime            ? "x real time"
                       : c.figure == Figure::MillionsPerSecond ? "M instr/s  "
                                                               : "ns a read  ";
    char text[96];
    std::snprintf(text, sizeof text, "%9.1f %s", figureValue(c, f), unit);
    std::string out = text;
    if (c.goal > 0) {
        std::snprintf(text, sizeof text, c.figure == Figure::NanosPerRead ? "  (goal <= %.0f)" : "  (goal >= %.0f)",
                      c.goal);
        out += text;
    }
    return out;
}

// Process start to the first console byte on standard output, the fastest of `runs`.
double firstOutputSeconds(const std::string& sim, const std::string& image, const std::string& input, int runs) {
    double fastest = 1e9;
    for (int i = 0; i < runs; ++i) {
        const ChildRun run = runChild({sim, "--batch", image}, false, input);
        if (run.exited && !run.output.empty()) fastest = std::min(fastest, run.firstOutputSeconds);
    }
    return fastest;
}

// Runs a case `c.runs` times on each binary, taking turns, so that a
// loaded machine weighs on both alike.
std::vector<std::optional<BinaryFigures>> runBinaryCase(const BinaryCase& c, const std::vector<std::string>& sims,
                                                        const std::string& image, const std::string& dir) {
    const std::string input = dir + "/input";
    std::ofstream(input, std::ios::binary) << c.input();
    std::vector<std::vector<double>> hostSeconds(sims.size());
    std::vector<std::optional<BinaryFigures>> figures(sims.size(), BinaryFigures{});
    for (int i = 0; i < c.runs; ++i) {
        for (std::size_t k = 0; k < sims.size(); ++k) {
            if (!figures[k]) continue;
            const std::string state = dir + "/state" + std::to_string(k) + ".json";
            std::vector<std::string> args{sims[k], "--batch", "--state-json", state};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(c.loop ? std::string(TAVREL_BENCH_LOOPS_DIR) + "/" + c.loop : image);
            const ChildRun run = runChild(args, true, input);
            if (!run.exited) {
                figures[k].reset();
                continue;
            }
            hostSeconds[k].push_back(run.wallSeconds);
            figures[k]->peak = std::max(figures[k]->peak, run.peakMegabytes);
            figures[k]->end = stateFileFigures(state);
            std::remove(state.c_str());
        }
    }
    for (std::size_t k = 0; k < sims.size(); ++k) {
        if (!figures[k]) continue;
        std::sort(hostSeconds[k].begin(), hostSeconds[k].end());
        figures[k]->host = hostSeconds[k][hostSeconds[k].size() / 2];
    }
    std::remove(input.c_str());
    return figures;
}

// `baseline`: another tavrel-sim (an earlier build) whose figures are shown
// beside, from the same runs taken in turns.
void printBinaryCases(const std::string& sim, const std::string& image, const std::string& baseline) {
    char pattern[] = "/tmp/tavrel-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    const std::string dir = pattern, input = dir + "/input";
    std::vector<std::string> sims{sim};
    if (!baseline.empty()) sims.push_back(baseline);
    std::printf(
        "Speed of the tavrel-sim binary (%s --batch, input from a file, output to /dev/null;\n"
        "host time from process start to exit, the median of the runs; peak memory of the process)\n",
        sim.c_str());
    if (!baseline.empty())
        std::printf(
            "Beside it, the baseline %s, run in turns with it; \"vs\" is this binary's figure over the baseline's\n",
            baseline.c_str());
    std::printf("  %-30s %4s %9s %8s %8s  %s\n", "case", "runs", "board s", "host s", "peak MB", "figure");
    for (const BinaryCase& c : kBinaryCases) {
        const auto figures = runBinaryCase(c, sims, image, dir);
        if (!figures[0]) {
            std::printf("  %-30s did not finish with status 0\n", c.name);
            continue;
        }
        const BinaryFigures& f = *figures[0];
        std::printf("  %-30s %4d %9.3f %8.3f %8.1f  %s", c.name, c.runs, f.end.seconds, f.host, f.peak,
                    figureText(c, f).c_str());
        if (figures.size() > 1) {
            if (figures[1])
                std::printf("  | baseline %9.1f, vs %.2fx", figureValue(c, *figures[1]),
                            figureValue(c, f) / figureValue(c, *figures[1]));
            else
                std::printf("  | baseline did not finish");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::ofstream(input, std::ios::binary) << "help\r";
    for (const std::string& binary : sims)
        std::printf(
            "%s --batch, process start to the first banner byte on standard output: %.2f ms "
            "(fastest of 20; goal <= 5)\n",
            binary.c_str(), firstOutputSeconds(binary, image, input, 20) * 1e3);
    std::remove(input.c_str());
    rmdir(dir.c_str());

    // A process start of the front end: loading and linking it, no board.
    constexpr int kStarts = 20;
    double fastest = 1e9;
    for (int i = 0; i < kStarts; ++i) fastest = std::min(fastest, runChild({sim, "--help"}, true).wallSeconds);
    std::printf("tavrel-sim --help, process start to exit: %.2f ms (fastest of %d)\n", fastest * 1e3, kStarts);
}

// Debugger single steps from reset (what gdb sends for `stepi N` and a
// software watchpoint): in a row, where the step hook stays from one step
// to the next, and each followed by an empty run, which removes it, so the
// next step adds it again and the code is translated afresh, as every step
// did before the hook stayed.
void printStepFigures(const std::string& image) {
    constexpr int kSteps = 100'000;
    auto stepsPerSecond = [&](bool runBetween) {
        const std::unique_ptr<Board> board = makeTavrelBoard();
        board->load(image);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kSteps; ++i) {
            if (board->step().reason != StopReason::Address) return 0.0;
            if (runBetween) board->runFor(0);
        }
        return kSteps / secondsSince(start);
    };
    const double inARow = stepsPerSecond(false);
    const double withRuns = stepsPerSecond(true);
    std::printf(
        "Single steps from reset (%d): %.0f per host second in a row, %.0f with an empty run after each, "
        "%.1fx\n",
        kSteps, inARow, withRuns, withRuns > 0 ? inARow / withRuns : 0.0);
}

}  // namespace

// Whatever fails (an image that does not load, a child mode's malformed
// argument) ends the program with one line, not an abort.
int main(int argc, char** argv) try {
    if (argc >= 5 && std::string(argv[1]) == "--case")
        return runCase(argv[4], static_cast<unsigned>(std::stoul(argv[2])), std::string(argv[3]) == "on");
    if (argc >= 3 && std::string(argv[1]) == "--first-byte") return runFirstByte(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "--to-main") return runToMain(argv[2]);

    const std::string self = selfPath();
    std::string sim = self.substr(0, self.rfind('/') + 1) + "tavrel-sim";  // beside this program
    std::vector<std::string> rest(argv + 1, argv + argc);
    std::string baseline;
    while (rest.size() >= 2 && (rest[0] == "--sim" || rest[0] == "--baseline")) {
        (rest[0] == "--sim" ? sim : baseline) = rest[1];
        rest.erase(rest.begin(), rest.begin() + 2);
    }
    const std::string path = rest.empty() ? TAVREL_DEFAULT_IMAGE : rest[0];
    std::unique_ptr<Board> board = makeTavrelBoard();
    board->load(path);
    std::printf("Image %s\n", path.c_str());
    printSizes(board->image());
    if (!board->findSymbol("main")) {
        std::printf("Speed: n/a (no main in the image)\n");
        return 0;
    }
    board.reset();  // the cases build their own boards; this process stays small
    std::fflush(stdout);
    printSpeedCases(path);
    printBinaryCases(sim, path, baseline);
    printStepFigures(path);
    printSnapshotFigures(path);
    printReverseFigures(path);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "tavrel-bench: %s\n", e.what());
    return 1;
}
