// tavrel-sim's debugging aids as users run them: the real binary with
// --vcd, --trace, --gdb (a remote protocol client on a socket) and --pty
// (the console on a pseudo-terminal the test attaches to).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "board/board.h"

#include "sim_process.h"
#include "support/same_text.h"
#include "support/wait_until.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
const std::string kBanner = "Tavrel command line interface, Rev. 1.2, 2016-06-22\r\n";
constexpr auto kPatience = 20s;  // generous: the tests wait for events, not for time

class DebugOptions : public test::SimProcessTest {
protected:
    // Starts tavrel-sim with `args`; standard input from `input`, output and
    // errors into files.
    void start(const std::vector<std::string>& args, const std::string& input = "") {
        pid_ = startSim(args, input);
        ASSERT_GT(pid_, 0);
    }

    // Waits for the run to end; its exit status, -1 if it did not exit
    // normally (or not in time).
    int finish() {
        int status = 0;
        if (!test::waitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, kPatience)) {
            // Ended here, so that a run that hangs outlives neither the
            // test nor the next start().
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int run(const std::vector<std::string>& args, const std::string& input = "") {
        start(args, input);
        return finish();
    }

    // Waits until the file `name` contains `text`.
    bool fileShows(const std::string& name, const std::string& text) {
        return test::waitUntil([&] { return slurp(path(name)).find(text) != std::string::npos; }, kPatience);
    }

    // Reads from the socket or terminal `fd` into `screen` until it holds `text`.
    static bool readFor(int fd, std::string& screen, const std::string& text) {
        return readUntil(fd, screen, 0, text, std::chrono::duration<double>(kPatience).count());
    }

    // The port of `name` ("gdb", "console") in the port file, once it is
    // there; 0 if it never is.
    std::uint16_t portIn(const std::string& file, const std::string& name) {
        if (!fileShows(file, "\n")) return 0;
        std::istringstream lines(slurp(path(file)));
        std::string key;
        unsigned port = 0;
        while (lines >> key >> port)
            if (key == name) return std::uint16_t(port);
        return 0;
    }
};

TEST_F(DebugOptions, BadValuesGiveOneLineAndExitStatus2) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--console", "tcp:65536", kImage}, "--console: 'tcp:65536' is not 'pty' or 'tcp:PORT'"},
        {{"--console", "serial", kImage}, "--console: 'serial' is not 'pty' or 'tcp:PORT'"},
        {{"--console", "pty", "--batch", kImage}, "--batch excludes --console"},
        {{"--pty-link", "p", kImage}, "--pty-link needs --console pty"},
        {{"--scenario", "s.yaml", "--console-log", "c.txt", kImage}, "--console-log excludes --scenario"},
        {{"--gdb", "70000", kImage}, "--gdb: '70000' is not a TCP port"},
        {{"--gdb", kImage}, "is not a TCP port"},
        {{"--vcd", "", kImage}, "--vcd needs a file name"},
        {{"--batch", "--vcd", "/nonexistent/dir/pins.vcd", kImage}, "cannot write the waveforms"},
        {{"--batch", "--trace", "/nonexistent/dir/trace.txt", kImage}, "cannot write the trace"},
        {{"--trace", "t.txt", "--trace-range", "48000000", kImage}, "is not an address range"},
        {{"--trace", "t.txt", "--trace-range", "48000100:48000000", kImage}, "is not an address range"},
        {{"--trace", "t.txt", "--trace-range", "0x4800:zz", kImage}, "is not an address range"},
        {{"--trace-range", "0:100", kImage}, "--trace-range requires --trace"},
        {{"--pty", "--batch", kImage}, "--batch excludes --pty"},
        {{"--pty=1", kImage}, "pty was given a disallowed flag override"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run(c.args), 2);
        const std::string err = slurp(path("stderr"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST_F(DebugOptions, HelpListsTheDebugOptions) {
    ASSERT_EQ(run({"--help"}), 0);
    const std::string out = slurp(path("stdout"));
    for (const char* option : {"--gdb PORT", "--vcd FILE", "--trace FILE", "--trace-range LO:HI", "--pty"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}

TEST_F(DebugOptions, VcdOfABatchRunShowsTheConsoleTransmitting) {
    ASSERT_EQ(run({"--batch", "--vcd", path("pins.vcd"), kImage}, "rev\r"), 0) << slurp(path("stderr"));
    const std::string vcd = slurp(path("pins.vcd"));
    for (const char* pin : {"console_tx=P2.1", "console_rx=P2.2", "pwm=P2.10", "dis=P2.11", "led1=P1.0"})
        EXPECT_NE(vcd.find(pin), std::string::npos) << pin;

    // The identifier of console_tx, then its changes after the initial values.
    std::istringstream lines(vcd);
    std::string line, txId;
    int txChanges = 0;
    bool pastDumpvars = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, type, width, id, name;
        words >> kind >> type >> width >> id >> name;
        if (kind == "$var" && name == "console_tx") txId = id;
        if (line == "$end") pastDumpvars = true;
        if (pastDumpvars && !txId.empty() && line.size() == 1 + txId.size() && line.substr(1) == txId) ++txChanges;
    }
    ASSERT_FALSE(txId.empty()) << vcd.substr(0, 1000);
    // The banner alone is over a hundred characters, each with several edges.
    EXPECT_GT(txChanges, 200);
}

TEST_F(DebugOptions, VcdSignalsChooseThePinsAndSigrokDecodesTheConsole) {
    // Names in any case; the dump shows each by the board's name.
    ASSERT_EQ(run({"--batch", "--vcd", path("tx.vcd"), "--vcd-signals", "Console_TX,p2.3", kImage}, "rev\r"), 0)
        << slurp(path("stderr"));
    const std::string vcd = slurp(path("tx.vcd"));
    std::vector<std::string> names;
    std::istringstream lines(vcd);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string var, type, width, id, name;
        words >> var >> type >> width >> id >> name;
        if (var == "$var") names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"console_tx", "P2.3"})) << vcd.substr(0, 400);

    // A third-party decoder reads the console's bytes off the waveform.
    const std::string command =
        "sigrok-cli -i " + path("tx.vcd") + " -I vcd" + " -P uart:baudrate=115200:rx=console_tx -A uart=rx-data 2>&1";
    std::string decoded;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[64];
        while (std::fgets(line, sizeof line, pipe)) {
            unsigned byte = 0;
            if (std::sscanf(line, "uart-1: %x", &byte) == 1) decoded += char(byte);
        }
        pclose(pipe);
    }
    EXPECT_TRUE(test::sameText(decoded, slurp(path("stdout"))));

    // The message names the one item that is not a pin.
    for (const auto& [list, message] : std::vector<std::pair<std::string, std::string>>{
             {"pwm,motor", "'motor' is not a pin (pins: CONSOLE_TX, "},
             {"PWM,P4294967297.1", "'P4294967297.1' is not a pin"},
             {"p3.0", "'p3.0' is not a pin"},
             {"P2.16", "'P2.16' is not a pin"},
             {"dis,,dir", "an empty item in 'dis,,dir'"},
         }) {
        EXPECT_EQ(run({"--vcd", path("x.vcd"), "--vcd-signals", list, kImage}), 2) << list;
        EXPECT_EQ(slurp(path("stderr")).rfind("tavrel-sim: --vcd-signals: " + message, 0), 0u) << slurp(path("stderr"));
    }
}

// An interactive run writes its waveforms while it goes: what the console
// printed is in the file before the run ends, and the file at the end
// continues what was there.
TEST_F(DebugOptions, VcdIsWrittenDuringTheRun) {
    start({"--console", "pty", "--pty-link", path("console"), "--vcd", path("pins.vcd"), kImage});
    ASSERT_TRUE(fileShows("stderr", "tavrel-sim: console on /dev/pts/"));
    const int fd = open(path("console").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    std::string screen;
    ASSERT_TRUE(readFor(fd, screen, "'help'\r\n\r\n>")) << screen;
    ASSERT_EQ(write(fd, "help\rhelp\r", 10), 10);
    ASSERT_TRUE(readFor(fd, screen, "Command Argument1")) << screen;
    ASSERT_TRUE(readUntil(fd, screen, screen.find("Command Argument1") + 1, "Command Argument1", 20)) << screen;
    // Two help tables are some 200 kB of console edges: far more than a file buffer holds.
    EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::file_size(path("pins.vcd")) >= 100'000; }, kPatience));
    const std::string during = slurp(path("pins.vcd"));
    EXPECT_GE(during.size(), 100'000u);
    close(fd);
    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    const std::string after = slurp(path("pins.vcd"));
    EXPECT_TRUE(test::sameText(after.substr(0, during.size()), during));
    EXPECT_GT(after.size(), during.size());
}

TEST_F(DebugOptions, TraceListsTheBootsProtectedWritesAndKeepsToItsRange) {
    ASSERT_EQ(run({"--batch", "--trace", path("all.txt"), kImage}), 0) << slurp(path("stderr"));
    const std::string all = slurp(path("all.txt"));
    EXPECT_EQ(all.rfind("# ", 0), 0u);
    EXPECT_NE(all.find("W    0x40010024  SCU.PASSWD          0x000000c0"), std::string::npos);
    EXPECT_NE(all.find("W    0x40010024  SCU.PASSWD          0x000000c3"), std::string::npos);
    EXPECT_NE(all.find("USIC0.CH0_"), std::string::npos);

    // SCU alone: PASSWD still there, no USIC access.
    ASSERT_EQ(run({"--batch", "--trace", path("scu.txt"), "--trace-range", "0x40010000:40011000", kImage}), 0);
    const std::string scu = slurp(path("scu.txt"));
    EXPECT_NE(scu.find("SCU.PASSWD"), std::string::npos);
    EXPECT_EQ(scu.find("USIC0."), std::string::npos);
    EXPECT_LT(scu.size(), all.size());
}

// One line of the register trace, taken apart.
struct TraceLine {
    std::uint32_t pc = 0;
    std::string function;  // as the line names it
    std::string kind, address, name, value;
    std::uint64_t repeats = 1;
};
std::vector<TraceLine> traceLines(const std::string& text) {
    std::vector<TraceLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        TraceLine t;
        std::string time, unit, cycleWord, cycle, instrWord, instr, pcWord, pc, times;
        words >> time >> unit >> cycleWord >> cycle >> instrWord >> instr >> pcWord >> pc >> t.function >> t.kind >>
            t.address >> t.name >> t.value >> times;
        t.pc = std::uint32_t(std::stoul(pc, nullptr, 16));
        if (!times.empty()) t.repeats = std::stoull(times.substr(1));
        lines.push_back(t);
    }
    return lines;
}

TEST_F(DebugOptions, TraceNamesTheFunctionsAndCollapsesPolls) {
    ASSERT_EQ(run({"--batch", "--trace", path("trace.txt"), kImage}, "dia\r"), 0) << slurp(path("stderr"));
    const std::vector<TraceLine> lines = traceLines(slurp(path("trace.txt")));
    ASSERT_FALSE(lines.empty());

    // Each pc is named as the image's symbol table places it.
    const ElfImage image = loadElf(kImage);
    auto expectedName = [&](std::uint32_t pc) -> std::string {
        for (const Symbol& s : image.symbols) {
            const std::uint32_t start = s.value & ~1u;
            if (s.type == 2 /* STT_FUNC */ && pc >= start && pc < start + s.size) {
                char offset[16];
                std::snprintf(offset, sizeof offset, "+0x%x", pc - start);
                return s.name + (pc == start ? "" : offset);
            }
        }
        return "?";
    };
    std::uint64_t polls = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TraceLine& t = lines[i];
        if (const std::string name = expectedName(t.pc); name.rfind("_Z", 0) != 0) {  // C++ names: demangled
            EXPECT_EQ(t.function, name) << i;
        }
        if (i > 0 && t.kind == "R") {  // no two lines are the same read
            const TraceLine& before = lines[i - 1];
            EXPECT_FALSE(before.kind == "R" && before.pc == t.pc && before.address == t.address &&
                         before.value == t.value)
                << i;
        }
        if (t.name == "USIC0.CH0_TRBSR") polls += t.repeats;
    }
    // The console's status polls dominate the accesses, not the lines.
    EXPECT_GT(polls, 10 * lines.size());

    // Only the console channel's writes.
    ASSERT_EQ(run({"--batch", "--trace", path("writes.txt"), "--trace-filter", "usic0,w", kImage}, "dia\r"), 0);
    const std::vector<TraceLine> writes = traceLines(slurp(path("writes.txt")));
    ASSERT_FALSE(writes.empty());
    for (const TraceLine& t : writes) {
        EXPECT_EQ(t.kind, "W");
        EXPECT_EQ(t.name.rfind("USIC0.", 0), 0u) << t.name;
    }
    EXPECT_EQ(run({"--batch", "--trace", path("x.txt"), "--trace-filter", "UART", kImage}), 2);
    EXPECT_NE(slurp(path("stderr")).find("--trace-filter: the board has no model 'UART' (it has "), std::string::npos)
        << slurp(path("stderr"));
}

// A connection to 127.0.0.1:`port`; -1 if none could be made.
int connectLocal(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

// A minimal GDB remote protocol client.
class GdbClient {
public:
    bool connectTo(std::uint16_t port) {
        fd_ = connectLocal(port);
        return fd_ >= 0;
    }
    ~GdbClient() {
        if (fd_ >= 0) close(fd_);
    }

    void send(const std::string& payload) {
        unsigned sum = 0;
        for (char c : payload) sum += static_cast<unsigned char>(c);
        char checksum[3];
        std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
        sendRaw("$" + payload + "#" + checksum);
    }
    void sendRaw(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // The payload of the next packet, acknowledged; "<closed>" if the
    // connection ends or nothing comes.
    std::string reply() {
        std::string packet;
        enum { Outside, Payload, Checksum } part = Outside;
        int checksumDigits = 0;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(std::chrono::milliseconds(kPatience).count())) <= 0) return "<closed>";
            char c;
            if (read(fd_, &c, 1) != 1) return "<closed>";
            if (part == Outside && c == '$') {
                part = Payload;
            } else if (part == Payload && c == '#') {
                part = Checksum;
            } else if (part == Payload) {
                packet += c;
            } else if (part == Checksum && ++checksumDigits == 2) {
                sendRaw("+");
                return packet;
            }
        }
    }

private:
    int fd_ = -1;
};

// Word register value as gdb sends it: eight hex digits, least significant byte first.
std::uint32_t targetWord(const std::string& hex) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | std::stoul(hex.substr(2 * i, 2), nullptr, 16);
    return value;
}

class GdbOption : public DebugOptions {
protected:
    void TearDown() override {
        closeTerminal();
        DebugOptions::TearDown();
    }

    // Starts a run waiting for gdb (`mode`: its other options, e.g.
    // --batch) on a port the system picks, and connects `gdb` to it unless
    // it is null. With `onTerminal`, tavrel-sim runs on a terminal
    // (terminal_) as from a shell, and its errors go there too (into
    // screen_); else its standard input is `input`.
    void startWithGdb(GdbClient* gdb, const std::vector<std::string>& mode = {"--batch"}, bool onTerminal = false,
                      const std::string& input = "") {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--gdb", "0", kImage});
        const std::string waiting = "tavrel-sim: waiting for gdb on 127.0.0.1:";
        std::string said;  // what tavrel-sim said, up to the end of that line
        if (onTerminal) {
            terminal_ = startSimOnTerminal(args);
            pid_ = terminal_.pid;
            ASSERT_GT(pid_, 0);
            screen_.clear();
            if (readFor(terminal_.master, screen_, waiting))
                readUntil(terminal_.master, screen_, screen_.find(waiting), "\n",
                          std::chrono::duration<double>(kPatience).count());
            said = screen_;
        } else {
            start(args, input);
            test::waitUntil(
                [&] {
                    said = slurp(path("stderr"));
                    const auto at = said.find(waiting);
                    return at != std::string::npos && said.find('\n', at) != std::string::npos;
                },
                kPatience);
        }
        const auto at = said.find(waiting);
        ASSERT_NE(at, std::string::npos) << said;
        port_ = std::to_string(std::stoul(said.substr(at + waiting.size())));
        if (gdb) {
            ASSERT_TRUE(gdb->connectTo(gdbPort()));
        }
    }

    std::uint16_t gdbPort() const { return std::uint16_t(std::stoi(port_)); }

    // Types on the terminal tavrel-sim runs on.
    void type(const std::string& keys) {
        ASSERT_EQ(write(terminal_.master, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    void closeTerminal() {
        for (int& fd : {std::ref(terminal_.master), std::ref(terminal_.slave)}) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    // Board time at the end, from the state file.
    double endTime() { return nlohmann::json::parse(slurp(path("state.json")))["time_s"].get<double>(); }

    // Runs gdb-multiarch in batch mode on the image against the run, with
    // these commands after `target remote`; what it printed.
    std::string runGdb(const std::vector<std::string>& commands) {
        std::string line =
            "timeout 60 gdb-multiarch -nx -batch -ex 'set architecture armv6-m' -ex 'target remote :" + port_ + "'";
        for (const std::string& command : commands) line += " -ex '" + command + "'";
        line += " " + kImage + " 2>&1";
        std::string output;
        if (FILE* pipe = popen(line.c_str(), "r")) {
            char chunk[512];
            while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
            pclose(pipe);
        }
        return output;
    }

    std::string port_;
    OnTerminal terminal_;
    std::string screen_;  // what tavrel-sim wrote on its terminal
};

TEST_F(GdbOption, StartsHaltedAtResetRunsTheConsoleWhileContinuedAndRunsOnAfterDetach) {
    const ElfImage image = loadElf(kImage);
    const Symbol* reset = image.find("Reset_Handler");
    ASSERT_NE(reset, nullptr);

    GdbClient gdb;
    ASSERT_NO_FATAL_FAILURE(startWithGdb(&gdb, {"--batch", "--state-json", path("state.json")}));
    gdb.send("pf");
    const std::string pc = gdb.reply();
    ASSERT_EQ(pc.size(), 8u) << pc;
    EXPECT_EQ(targetWord(pc), reset->value & ~1u);
    EXPECT_EQ(slurp(path("stdout")), "");  // halted: no board time yet

    gdb.send("c");
    // The console is served while the target runs under gdb.
    EXPECT_TRUE(fileShows("stdout", kBanner)) << slurp(path("stdout"));
    gdb.sendRaw("\x03");
    const std::string stop = gdb.reply();
    EXPECT_TRUE(!stop.empty() && (stop[0] == 'S' || stop[0] == 'T')) << stop;
    gdb.send("D");
    EXPECT_EQ(gdb.reply(), "OK");
    // The batch run goes on to its end as without gdb.
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_EQ(slurp(path("stdout")).rfind(kBanner), slurp(path("stdout")).find(kBanner));
    EXPECT_GT(nlohmann::json::parse(slurp(path("state.json")))["time_s"].get<double>(), 0.0);
}

// --gdb-no-halt: the README's port-file script runs the firmware at once;
// gdb-multiarch attaching later halts it where it is.
TEST_F(GdbOption, WithoutHaltTheFirmwareRunsUntilGdbMultiarchAttaches) {
    start({"--console", "tcp:0", "--gdb", "0", "--gdb-no-halt", "--port-file", path("ports"), "--console-log",
           path("console.txt"), kImage});
    const std::uint16_t port = portIn("ports", "gdb");
    ASSERT_NE(port, 0) << slurp(path("stderr"));
    port_ = std::to_string(port);
    EXPECT_TRUE(fileShows(
        "stderr", "tavrel-sim: serving gdb on 127.0.0.1:" + port_ + "; the firmware runs until a client attaches\n"));
    EXPECT_TRUE(fileShows("console.txt", kBanner)) << "the firmware runs without a client";
    const std::string output = runGdb({"monitor time", "monitor time", "info symbol $pc", "kill"});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    // Attached, the target stands: both readings of board time agree, and
    // past the banner.
    const auto first = output.find("board time ");
    ASSERT_NE(first, std::string::npos) << output;
    const std::string time = output.substr(first, output.find('\n', first) - first);
    EXPECT_NE(output.find(time, first + 1), std::string::npos) << output;
    EXPECT_GT(std::stod(time.substr(std::strlen("board time "))), 0.0) << time;
    EXPECT_EQ(output.find("Reset_Handler"), std::string::npos) << output;
    EXPECT_EQ(slurp(path("stderr")).find("waiting for gdb"), std::string::npos) << slurp(path("stderr"));
}

TEST_F(DebugOptions, GdbNoHaltNeedsGdb) {
    EXPECT_EQ(run({"--gdb-no-halt", "--batch", kImage}), 2);
    EXPECT_NE(slurp(path("stderr")).find("--gdb-no-halt requires --gdb"), std::string::npos) << slurp(path("stderr"));
}

TEST_F(GdbOption, KillEndsTheRunWithStatus0) {
    GdbClient gdb;
    ASSERT_NO_FATAL_FAILURE(startWithGdb(&gdb));
    gdb.send("vKill;1");
    gdb.reply();
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_EQ(slurp(path("stdout")), "");
}

TEST_F(GdbOption, PortZeroTakesAFreePortNamedInThePortFile) {
    start({"--batch", "--gdb", "0", "--port-file", path("ports"), kImage});
    const std::uint16_t port = portIn("ports", "gdb");
    ASSERT_NE(port, 0) << slurp(path("stderr"));
    EXPECT_EQ(slurp(path("ports")), "gdb " + std::to_string(port) + "\n");
    // The line on standard error may come after the port file.
    EXPECT_TRUE(fileShows("stderr", "waiting for gdb on 127.0.0.1:" + std::to_string(port) + "\n"))
        << slurp(path("stderr"));
    GdbClient gdb;
    ASSERT_TRUE(gdb.connectTo(port));
    gdb.send("vKill;1");
    gdb.reply();
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_FALSE(std::filesystem::exists(path("ports")));  // a later run's script will not read it
}

// How far a run has got when the user ends it.
enum class Phase { Waiting, Stopped, Running, InThePast };  // in the past: stepped back (bs)

TEST_F(GdbOption, StopSignalsEndTheRunAtOnceWhileWaitingForGdbAndWhileAttached) {
    for (const int signal : {SIGTERM, SIGINT}) {
        for (const Phase phase : {Phase::Waiting, Phase::Stopped, Phase::Running, Phase::InThePast}) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", phase " + std::to_string(int(phase)));
            GdbClient gdb;
            ASSERT_NO_FATAL_FAILURE(startWithGdb(phase == Phase::Waiting ? nullptr : &gdb,
                                                 {"--batch", "--state-json", path("state.json"), "--vcd",
                                                  path("pins.vcd"), "--trace", path("trace.txt")}));
            if (phase == Phase::Running || phase == Phase::InThePast) {
                gdb.send("c");
                EXPECT_TRUE(fileShows("stdout", kBanner));
            }
            if (phase == Phase::InThePast) {
                gdb.sendRaw("\x03");
                EXPECT_EQ(gdb.reply().substr(0, 3), "T02");
                gdb.send("bs");
                EXPECT_EQ(gdb.reply().substr(0, 3), "T05");
            } else if (phase == Phase::Stopped) {
                gdb.send("qAttached");
                EXPECT_EQ(gdb.reply(), "1");
            }
            kill(pid_, signal);
            if (phase == Phase::Running) {
                EXPECT_EQ(gdb.reply(), "W00") << "gdb learns that the target has gone";
            }
            EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
            EXPECT_NE(slurp(path("stderr")).find("tavrel-sim: ended by signal " + std::to_string(signal)),
                      std::string::npos)
                << slurp(path("stderr"));
            EXPECT_GE(endTime(), 0.0);
            EXPECT_NE(slurp(path("pins.vcd")).find("$enddefinitions"), std::string::npos);
            const std::string trace = slurp(path("trace.txt"));
            EXPECT_EQ(trace.rfind("# ", 0), 0u) << trace.substr(0, 200);
            if (phase == Phase::Running || phase == Phase::InThePast) {
                EXPECT_NE(trace.find("SCU.PASSWD"), std::string::npos) << "the accesses made under gdb";
            }
            for (const char* file : {"state.json", "pins.vcd", "trace.txt"}) std::filesystem::remove(path(file));
        }
    }
}

// A connection to 127.0.0.1:`port` with small fixed buffers, set before
// connecting (as the stub fixes its own): how much gets through before both
// directions are full does not depend on how far the kernel would let them
// grow. -1 if none could be made.
int connectWithFixedBuffers(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int bufferBytes = 16 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

// Sends `bytes` over and over without waiting, until the peer has taken
// nothing for 100 ms; how many bytes went out. Nothing if the peer still
// took them after `limit` bytes (or kPatience).
std::optional<std::size_t> sendUntilHeldBack(int fd, const std::string& bytes, std::size_t limit) {
    std::size_t sent = 0;
    int refusedInARow = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (refusedInARow < 50 && sent < limit && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            refusedInARow = 0;
        } else {
            ++refusedInARow;
            std::this_thread::sleep_for(2ms);
        }
    }
    if (refusedInARow < 50) return std::nullopt;
    return sent;
}

TEST_F(GdbOption, AClientThatReadsNoRepliesDoesNotHoldTheRunWhenItEnds) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr));
    const int fd = connectWithFixedBuffers(gdbPort());
    ASSERT_GE(fd, 0);
    // Register reads until the stub can send no more replies and stops
    // taking requests: both directions' buffers full.
    const std::string request = "$g#67";
    EXPECT_TRUE(sendUntilHeldBack(fd, request, std::size_t(1) << 30)) << "the stub kept reading";
    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    close(fd);
}

// A flood of packets in no-acknowledgement mode, many to a write. From a
// client that reads no replies, the stub takes a bounded amount and holds
// the rest back; from one that reads them, it answers on and on. Either
// way a stop signal ends the run at once, files written.
TEST_F(GdbOption, APacketFloodIsHeldBackAndAStopSignalStillEndsTheRun) {
    std::string flood;
    while (flood.size() < 64 * 1024) flood += "$qAttached#8f";
    for (const bool readsReplies : {false, true}) {
        SCOPED_TRACE(readsReplies ? "reads the replies" : "reads no replies");
        ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr, {"--batch", "--state-json", path("state.json")}));
        const int fd = connectWithFixedBuffers(gdbPort());
        ASSERT_GE(fd, 0);
        const std::string noAck = "$QStartNoAckMode#b0";
        ASSERT_EQ(send(fd, noAck.data(), noAck.size(), MSG_NOSIGNAL), ssize_t(noAck.size()));
        if (!readsReplies) {
            const std::optional<std::size_t> taken = sendUntilHeldBack(fd, flood, std::size_t(256) << 20);
            // What the buffers on both sides hold, the stub's queue and the
            // requests whose replies fill the buffers back.
            ASSERT_TRUE(taken) << "the stub kept reading";
            EXPECT_LT(*taken, std::size_t(4) << 20);
            kill(pid_, SIGTERM);
            EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
        } else {
            // Replies drained and packets sent until the run has ended.
            std::atomic<std::size_t> sent{0};
            std::thread reader([fd] {
                char chunk[4096];
                while (recv(fd, chunk, sizeof chunk, 0) > 0) {}
            });
            std::thread flooder([&] {
                for (ssize_t n; (n = send(fd, flood.data(), flood.size(), MSG_NOSIGNAL)) > 0;) sent += std::size_t(n);
            });
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (sent < (std::size_t(1) << 20) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            kill(pid_, SIGTERM);
            EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
            shutdown(fd, SHUT_RDWR);  // ends both threads, also if the run did not end
            flooder.join();
            reader.join();
        }
        EXPECT_TRUE(fileShows("stderr", "tavrel-sim: ended by signal 15"));
        EXPECT_TRUE(std::filesystem::exists(path("state.json")));
        std::filesystem::remove(path("state.json"));
        close(fd);
    }
}

TEST_F(GdbOption, OnTheTerminalCtrlAxEndsTheRunWaitingOrAttachedAndCtrlCWhileWaiting) {
    const struct {
        const char* keys;
        Phase phase;
    } cases[] = {
        {"\x01x", Phase::Waiting},
        {"\x03", Phase::Waiting},
        {"\x01x", Phase::Stopped},
        {"\x01x", Phase::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys[0] == 1 ? "Ctrl-A x" : "Ctrl-C") + ", phase " + std::to_string(int(c.phase)));
        GdbClient gdb;
        ASSERT_NO_FATAL_FAILURE(
            startWithGdb(c.phase == Phase::Waiting ? nullptr : &gdb, {"--state-json", path("state.json")}, true));
        if (c.phase == Phase::Running) {
            gdb.send("c");
            // Keys and packets come on separate lines, in no order between
            // them: typed before the stub has taken the "c", the keys end
            // the run while the target is still stopped. The banner shows
            // that it runs.
            ASSERT_TRUE(readFor(terminal_.master, screen_, kBanner)) << screen_;
            gdb.send("qAttached");  // not answered while the target runs
        } else if (c.phase == Phase::Stopped) {
            gdb.send("qAttached");
            EXPECT_EQ(gdb.reply(), "1");
        }
        type(c.keys);
        if (c.phase == Phase::Running) {
            EXPECT_EQ(gdb.reply(), "W00");
        }
        EXPECT_EQ(finish(), 0) << screen_;
        EXPECT_GE(endTime(), 0.0);
        std::filesystem::remove(path("state.json"));
        closeTerminal();
    }
}

TEST_F(GdbOption, AFaultThenKillOrDetachReportsTheFaultAndExits1) {
    const ElfImage image = loadElf(kImage);
    char breakAtMain[32];
    std::snprintf(breakAtMain, sizeof breakAtMain, "Z0,%x,2", image.find("main")->value & ~1u);
    for (const char* last : {"k", "D"}) {
        SCOPED_TRACE(last);
        GdbClient gdb;
        ASSERT_NO_FATAL_FAILURE(startWithGdb(&gdb));
        gdb.send(breakAtMain);
        EXPECT_EQ(gdb.reply(), "OK");
        gdb.send("c");  // to main: the exception veneers are in place
        EXPECT_EQ(gdb.reply().substr(0, 3), "T05");
        gdb.send("Pf=00000000");  // a fetch from address 0: a hard fault
        EXPECT_EQ(gdb.reply(), "OK");
        gdb.send("c");
        EXPECT_EQ(gdb.reply().substr(0, 1), "O") << "the fault report on gdb's console";
        EXPECT_EQ(gdb.reply().substr(0, 3), "T0b");
        gdb.send(last);
        EXPECT_EQ(finish(), 1) << slurp(path("stderr"));
        EXPECT_NE(slurp(path("stderr")).find("tavrel-sim: firmware fault: exception 3 reached Default_handler"),
                  std::string::npos)
            << slurp(path("stderr"));
    }
}

TEST_F(GdbOption, ALaterClientIsServedAndASecondOneWhileOneIsAttachedRefused) {
    GdbClient first;
    ASSERT_NO_FATAL_FAILURE(startWithGdb(&first, {"--pty"}));
    first.send("qAttached");
    EXPECT_EQ(first.reply(), "1");

    GdbClient second;
    ASSERT_TRUE(second.connectTo(gdbPort()));
    second.send("qAttached");
    EXPECT_EQ(second.reply(), "<closed>");
    EXPECT_TRUE(fileShows("stderr", "tavrel-sim: gdb: refused a second client; one is attached already\n"));

    first.send("D");
    EXPECT_EQ(first.reply(), "OK");
    GdbClient later;
    ASSERT_TRUE(later.connectTo(gdbPort()));
    later.send("qAttached");
    EXPECT_EQ(later.reply(), "1") << "served once the first has gone";
    later.send("k");
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
}

// Each client closes without detaching, the target stopped or running, and
// the next connects at once: it is served, not refused as a second client,
// however the two arrive.
TEST_F(GdbOption, AClientRightAfterOneThatClosedWithoutDetachingIsServed) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr, {"--pty"}));
    for (int i = 0; i < 100; ++i) {
        GdbClient client;
        ASSERT_TRUE(client.connectTo(gdbPort()));
        client.send("qAttached");
        ASSERT_EQ(client.reply(), "1") << "client " << i << "\n" << slurp(path("stderr"));
        if (i % 2) client.send("c");
    }
    GdbClient last;
    ASSERT_TRUE(last.connectTo(gdbPort()));
    last.send("k");
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_EQ(slurp(path("stderr")).find("refused"), std::string::npos) << slurp(path("stderr"));
}

// On the terminal in raw mode, the simulator's own lines start on a fresh
// line (also after the console's prompt) and end in CR LF.
TEST_F(GdbOption, OnTheTerminalStatusLinesStartAFreshLineAndEndInCrLf) {
    GdbClient first;
    ASSERT_NO_FATAL_FAILURE(startWithGdb(&first, {}, true));
    EXPECT_TRUE(
        readFor(terminal_.master, screen_, "to quit\r\ntavrel-sim: waiting for gdb on 127.0.0.1:" + port_ + "\r\n"))
        << screen_;
    first.send("c");
    EXPECT_TRUE(readFor(terminal_.master, screen_, "'help'\r\n\r\n>")) << screen_;
    GdbClient second;
    ASSERT_TRUE(second.connectTo(gdbPort()));
    EXPECT_TRUE(readFor(terminal_.master, screen_,
                        "'help'\r\n\r\n>\r\ntavrel-sim: gdb: refused a second client; one is attached already\r\n"))
        << screen_;
    first.sendRaw("\x03");
    EXPECT_EQ(first.reply().substr(0, 3), "T02");
    first.send("k");
    EXPECT_EQ(finish(), 0) << screen_;
}

TEST_F(GdbOption, GdbMultiarchRunsMonitorCommandsAndShowsTheSystemRegisters) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr));
    const std::string output =
        runGdb({"monitor time", "monitor nonsense", "info registers msp psp primask control", "kill"});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    for (const char* shown :
         {"board time 0.000000000 s", "unknown command \'nonsense\'", "Protocol error with Rcmd",
          "msp            0x20000520", "psp            0x0", "primask        0x0", "control        0x0"})
        EXPECT_NE(output.find(shown), std::string::npos) << shown << " in\n" << output;
}

// A stack pointer outside SRAM: the push faults and HardFault cannot be
// entered. gdb, the fault text and `monitor state` name the same place.
TEST_F(GdbOption, AnExceptionThatCannotBeTakenStopsWhereGdbShowsAndMonitorStateSaysSo) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr));
    const std::string output = runGdb({"break shell_init", "continue", "set $sp = 0x30000000", "continue",
                                       "info registers pc", "monitor state", "kill"});
    EXPECT_EQ(finish(), 1) << slurp(path("stderr"));
    EXPECT_NE(output.find("Program received signal SIGSEGV"), std::string::npos) << output;
    unsigned pc = 0;
    const std::size_t pcLine = output.rfind("\npc ");
    ASSERT_NE(pcLine, std::string::npos) << output;
    ASSERT_EQ(std::sscanf(output.c_str() + pcLine, "\npc %x", &pc), 1) << output;
    char stopped[96];
    std::snprintf(stopped, sizeof stopped, "fault: exception_stack at pc 0x%08X: exception 3 could not be taken at ",
                  pc);
    EXPECT_NE(output.find(stopped), std::string::npos) << stopped << " in\n" << output;
    std::snprintf(stopped, sizeof stopped, ", the firmware stopped at pc 0x%08x: memory fault: ", pc);
    EXPECT_NE(output.find(stopped), std::string::npos) << stopped << " in\n" << output;
    EXPECT_EQ(output.find("Default_handler"), std::string::npos) << output;
    EXPECT_NE(slurp(path("stderr")).find(stopped), std::string::npos) << slurp(path("stderr"));
}

TEST_F(GdbOption, GdbMultiarchReadsRegistersWithoutSideEffectsAndSaysWhyItRefusesOthers) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr));
    // CLKCR refuses the write while the protection is closed: gdb's error,
    // not the firmware's, so the run goes on and ends with status 0.
    const std::string output =
        runGdb({"set var *(unsigned *)0x40010300 = 0xffffffff", "break shell_init", "continue", "x/16xw 0x48000000",
                "x/xw 0x4800011c", "set var *(unsigned *)0x40040224 = 1", "kill"});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_NE(output.find("Cannot access memory at address 0x40010300"), std::string::npos) << output;
    EXPECT_NE(output.find("Breakpoint 1, shell_init"), std::string::npos) << output;
    // The console channel's first 16 registers, DXCR and TCSR among them.
    EXPECT_NE(output.find("0x48000030:\t0x"), std::string::npos) << output;
    EXPECT_NE(output.find("Cannot access memory at address 0x4800011c"), std::string::npos) << output;
    EXPECT_NE(output.find("Cannot access memory at address 0x40040224"), std::string::npos) << output;
    const std::string err = slurp(path("stderr"));
    EXPECT_NE(err.find("tavrel-sim: gdb: CH0_OUTR: reading it takes the oldest word out of the receive FIFO"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tavrel-sim: gdb: write of 0x00000001 to read-only register P2_IN"), std::string::npos) << err;
    EXPECT_NE(err.find("tavrel-sim: gdb: write of 0xffffffff to 0x40010300 refused: SCU: write to CLKCR while the "
                       "protected bits are closed (PASSWD)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("register access stopped the run"), std::string::npos) << err;
}

TEST_F(GdbOption, GdbMultiarchHardwareWatchpointsOnSramAndARegister) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr));
    const std::string output =
        runGdb({"watch SystemCoreClock", "continue", "delete", "rwatch *(unsigned *)0x48000114", "continue", "kill"});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    for (const char* shown :
         {"Hardware watchpoint 1: SystemCoreClock", "New value = 32000000", "in QIR_SCU_CLOCK_ScaleMCLKFrequency",
          "Hardware read watchpoint 2: *(unsigned *)0x48000114", "in uart_print"})
        EXPECT_NE(output.find(shown), std::string::npos) << shown << " in\n" << output;
    EXPECT_EQ(output.find("Could not insert"), std::string::npos) << output;
}

TEST_F(GdbOption, GdbMultiarchSaysWhenMoreWatchpointsThanTheStubTakesAreSet) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr));
    std::vector<std::string> commands;
    for (unsigned i = 0; i < 65; ++i) commands.push_back("watch *(unsigned *)" + std::to_string(0x10001000u + 4 * i));
    commands.insert(commands.end(), {"continue", "delete 1", "tbreak main", "continue", "kill"});
    const std::string output = runGdb(commands);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_NE(output.find("Could not insert hardware watchpoint 65."), std::string::npos) << output;
    EXPECT_NE(output.find("Temporary breakpoint 66, main ()"), std::string::npos) << "64 fit once one is gone\n"
                                                                                  << output;
    EXPECT_TRUE(fileShows("stderr", "tavrel-sim: gdb: watchpoint at 0x10001100 refused: 64 are set"));
}

// A breakpoint in a command's code, reached from the console, then detach:
// the firmware finishes the command and goes on as without gdb.
TEST_F(GdbOption, GdbMultiarchBreakInACommandThenDetachLeavesTheFirmwareRunning) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr, {"--state-json", path("state.json")}, true));
    std::string output;
    std::thread gdb([&] { output = runGdb({"break show_diagnosis", "continue", "detach"}); });
    const bool banner = readUntil(terminal_.master, screen_, 0, kBanner);
    if (banner) type("dia\r");
    gdb.join();
    ASSERT_TRUE(banner) << screen_;
    EXPECT_NE(output.find("Breakpoint 1, show_diagnosis ()"), std::string::npos) << output;
    EXPECT_NE(output.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << output;
    EXPECT_TRUE(readUntil(terminal_.master, screen_, 0, ">dia\r\n>0xDF (no failure)\r\n>")) << screen_;
    type("\x01x");
    EXPECT_EQ(finish(), 0) << screen_;
    EXPECT_TRUE(nlohmann::json::parse(slurp(path("state.json")))["fault"].is_null()) << slurp(path("state.json"));
    closeTerminal();
}

TEST_F(GdbOption, GdbMultiarchCtrlCStopsALongStepi) {
    // gdb passes Ctrl-C to the stub while it waits for a step to end; one
    // landing while gdb exchanges other packets between steps can end as
    // gdb's own "Quit" (seen under the sanitizers' slower stub). Either way the stepping must stop at once; the interrupt
    // must reach the stub and come back as SIGINT in one of a few tries.
    std::string output;
    for (int attempt = 0; attempt < 5 && output.find("Program received signal SIGINT") == std::string::npos;
         ++attempt) {
        ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr, {"--batch", "--trace", path("trace.txt")}));
        std::remove(path("gdb.txt").c_str());  // "attached" below must be this try's
        // gdb as a user runs it; its output in a file; Ctrl-C is its SIGINT.
        const std::string line =
            "exec gdb-multiarch -nx -batch -ex 'set architecture armv6-m' -ex 'target remote :" + port_ +
            "' -ex 'stepi 3000000' -ex 'info registers pc' -ex kill " + kImage + " > " + path("gdb.txt") + " 2>&1";
        const pid_t gdb = fork();
        if (gdb == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(gdb, 0);
        EXPECT_TRUE(fileShows("gdb.txt", "Reset_Handler ()")) << "attached";
        // The start-up code's first register access, some hundreds of steps
        // in: gdb is stepping, far from the three millionth step.
        EXPECT_TRUE(fileShows("trace.txt", "SCU.PASSWD")) << "stepping";
        kill(gdb, SIGINT);
        int status = 0;
        if (!test::waitUntil([&] { return waitpid(gdb, &status, WNOHANG) != 0; }, kPatience)) {
            kill(gdb, SIGKILL);
            waitpid(gdb, &status, 0);
            ADD_FAILURE() << "gdb went on stepping after Ctrl-C";
        }
        output = slurp(path("gdb.txt"));
        EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    }
    EXPECT_NE(output.find("Program received signal SIGINT"), std::string::npos) << output;
}

TEST_F(GdbOption, OnAPtyBoardTimeKeepsToRealTimeWhileGdbRunsTheTarget) {
    GdbClient gdb;
    const auto started = std::chrono::steady_clock::now();  // no board time can pass before this
    ASSERT_NO_FATAL_FAILURE(
        startWithGdb(&gdb, {"--pty", "--state-json", path("state.json"), "--console-log", path("console.log")}));
    gdb.send("c");
    EXPECT_TRUE(fileShows("console.log", kBanner)) << "the target ran";
    gdb.sendRaw("\x03");
    EXPECT_EQ(gdb.reply().substr(0, 3), "T02");
    gdb.send("k");
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    const std::chrono::duration<double> real = std::chrono::steady_clock::now() - started;
    // The banner's characters took their time on the line (10 bits each at
    // 115200 baud), and board time cannot have outrun the time the test took.
    EXPECT_GE(endTime(), double(kBanner.size()) * 10 / 115200);
    EXPECT_LE(endTime(), real.count()) << "board time ran ahead of real time";
}

TEST_F(DebugOptions, PtyCarriesTheConsoleAndSignalsEndTheRunCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        start({"--pty", "--state-json", path("state.json"), kImage});
        ASSERT_TRUE(fileShows("stderr", "tavrel-sim: console on /dev/pts/"));
        const std::string err = slurp(path("stderr"));
        const auto from = err.find("/dev/pts/");
        const std::string pts = err.substr(from, err.find('\n', from) - from);
        const int fd = open(pts.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << pts;

        std::string screen;
        EXPECT_TRUE(readFor(fd, screen, kBanner + "To display")) << screen;
        ASSERT_EQ(write(fd, "?\r", 2), 2);
        EXPECT_TRUE(readFor(fd, screen, "Command Argument1        Argument2")) << screen;
        close(fd);

        kill(pid_, signal);
        EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
        EXPECT_GT(nlohmann::json::parse(slurp(path("state.json")))["time_s"].get<double>(), 0.0);
    }
}

// What the console sends first to every TCP client: WILL ECHO and WILL
// SUPPRESS-GO-AHEAD, then CR and erase-line for a raw client's terminal.
const std::string kTelnetOffer = "\xff\xfb\x01\xff\xfb\x03\r\x1b[K";

TEST_F(DebugOptions, ConsoleOnTcpKeepsOutputForLateClientsSpeaksTelnetAndTakesReconnections) {
    start({"--console", "tcp:0", "--port-file", path("ports"), "--console-log", path("console.log"), "--state-json",
           path("state.json"), kImage});
    const std::uint16_t port = portIn("ports", "console");
    ASSERT_NE(port, 0) << slurp(path("stderr"));
    EXPECT_NE(slurp(path("stderr")).find("console on 127.0.0.1:" + std::to_string(port)), std::string::npos);
    // The banner went out with no client: the first client still gets it,
    // after the telnet offer.
    ASSERT_TRUE(fileShows("console.log", "'help'\r\n\r\n>"));
    int fd = connectLocal(port);
    ASSERT_GE(fd, 0);
    std::string screen;
    EXPECT_TRUE(readFor(fd, screen, kBanner)) << screen;
    EXPECT_EQ(screen.rfind(kTelnetOffer + "\r\n\r\n" + kBanner, 0), 0u) << screen;

    // A telnet client: it takes the offer (DO SUPPRESS-GO-AHEAD), its own
    // offer of TERMINAL-TYPE is refused and its subnegotiation dropped; its
    // CR LF and CR NUL are one line end each (an extra LF would run an
    // empty line); IAC IAC is the data byte 255, after which a LF is data.
    const char telnetBytes[] = "\xff\xfd\x03\xff\xfb\x18\xff\xfa\x18\x00xterm\xff\xf0";
    const std::string telnet(telnetBytes, sizeof telnetBytes - 1);
    ASSERT_EQ(write(fd, telnet.data(), telnet.size()), ssize_t(telnet.size()));
    EXPECT_TRUE(readFor(fd, screen, "\xff\xfe\x18")) << "DONT TERMINAL-TYPE";
    ASSERT_EQ(write(fd, "rev\r\n", 5), 5);
    ASSERT_EQ(write(fd, "dia\r\0", 5), 5);
    EXPECT_TRUE(readFor(fd, screen, "rev\r\n>0x21\r\n>dia\r\n>0xDF (no failure)\r\n>")) << screen;
    ASSERT_EQ(write(fd, "\r\xff\xff\n", 4), 4);
    EXPECT_TRUE(readFor(fd, screen, "\xff\r\n>")) << "the LF after the byte 255 is a line end";
    // A second client meanwhile is told and let go.
    const int second = connectLocal(port);
    ASSERT_GE(second, 0);
    std::string refused;
    EXPECT_TRUE(readFor(second, refused, "tavrel-sim: the console has a client already\r\n")) << refused;
    close(second);
    close(fd);

    // The next client, plain bytes as nc sends them.
    fd = connectLocal(port);
    ASSERT_GE(fd, 0);
    screen.clear();
    ASSERT_EQ(write(fd, "rev\r", 4), 4);
    EXPECT_TRUE(readFor(fd, screen, "rev\r\n>0x21\r\n>")) << screen;
    close(fd);

    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    // The log holds the firmware's bytes alone, whoever read them.
    const std::string log = slurp(path("console.log"));
    EXPECT_EQ(log.rfind("\r\n\r\n" + kBanner, 0), 0u) << log;
    EXPECT_NE(log.find(">rev\r\n>0x21\r\n>dia\r\n>0xDF (no failure)\r\n>"), std::string::npos) << log;
    const nlohmann::json state = nlohmann::json::parse(slurp(path("state.json")));
    EXPECT_EQ(state["console"]["bytes_received"], log.size());
    EXPECT_EQ(state["console"]["dropped_bytes"], 0);
    // rev CR, dia CR, CR 255 LF, rev CR.
    EXPECT_EQ(state["console"]["bytes_typed"], 15);
}

// Starts `command` (found on PATH) with standard input from the file
// `input` and standard output on a pipe, whose reading end goes to
// `output`; the process id, or -1.
pid_t startWithOutputPipe(const std::vector<std::string>& command, const std::string& input, int& output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&files, pipeFds[0]);
    std::vector<std::string> words = command;
    std::vector<char*> argv = test::argvOf(words);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    close(pipeFds[1]);
    output = pipeFds[0];
    return pid;
}

// `printf 'rev\r' | nc -N`: nc closes its sending side at the end of its
// input and waits for the reply, which still comes; the next client then
// takes over from it.
TEST_F(DebugOptions, AConsoleClientThatClosedItsSendingSideStillGetsTheReply) {
    start({"--console", "tcp:0", "--port-file", path("ports"), "--console-log", path("console.log"), kImage});
    const std::uint16_t port = portIn("ports", "console");
    ASSERT_NE(port, 0) << slurp(path("stderr"));
    ASSERT_TRUE(fileShows("console.log", "'help'\r\n\r\n>"));
    for (const char* command : {"rev\r", "dia\r"}) {
        SCOPED_TRACE(command);
        std::ofstream(path("typed"), std::ios::binary) << command;
        int output = -1;
        const pid_t nc = startWithOutputPipe({"nc", "-N", "127.0.0.1", std::to_string(port)}, path("typed"), output);
        ASSERT_GT(nc, 0);
        std::string screen;
        const std::string reply =
            std::string(command) == "rev\r" ? "rev\r\n>0x21\r\n>" : "dia\r\n>0xDF (no failure)\r\n>";
        EXPECT_TRUE(readFor(output, screen, reply)) << screen;
        EXPECT_EQ(screen.find("a client already"), std::string::npos) << screen;
        kill(nc, SIGTERM);
        waitpid(nc, nullptr, 0);
        close(output);
    }
    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
}

// The real telnet client: in character mode from the first key, so the
// firmware takes (and echoes) each key as it is pressed, and telnet does
// not echo them itself.
TEST_F(DebugOptions, TelnetIsInCharacterModeFromTheFirstKey) {
    start({"--console", "tcp:0", "--port-file", path("ports"), "--console-log", path("console.log"), kImage});
    const std::uint16_t port = portIn("ports", "console");
    ASSERT_NE(port, 0) << slurp(path("stderr"));
    ASSERT_TRUE(fileShows("console.log", "'help'\r\n\r\n>"));
    OnTerminal telnet = startOnTerminal("telnet", {"127.0.0.1", std::to_string(port)});
    ASSERT_GT(telnet.pid, 0);
    std::string screen;
    EXPECT_TRUE(readFor(telnet.master, screen, "'help'\r\n\r\n>")) << screen;
    ASSERT_EQ(write(telnet.master, "re", 2), 2);
    EXPECT_TRUE(fileShows("console.log", "'help'\r\n\r\n>re")) << "taken before Enter:\n" << slurp(path("console.log"));
    ASSERT_EQ(write(telnet.master, "v\r", 2), 2);
    EXPECT_TRUE(readFor(telnet.master, screen, ">rev\r\n>0x21\r\n>")) << screen;
    EXPECT_EQ(screen.find("rev"), screen.rfind("rev")) << "shown once, as the firmware echoed it:\n" << screen;
    kill(telnet.pid, SIGTERM);
    waitpid(telnet.pid, nullptr, 0);
    close(telnet.master);
    close(telnet.slave);
    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_NE(slurp(path("console.log")).find(">rev\r\n>0x21\r\n>"), std::string::npos);
}

TEST_F(DebugOptions, LaunchingTerminalKeepsTheCommandKeysWhileTheConsoleIsOnASocket) {
    const OnTerminal sim = startSimOnTerminal({"--console", "tcp:0", "--port-file", path("ports"), kImage});
    pid_ = sim.pid;
    ASSERT_GT(pid_, 0);
    std::string screen;
    EXPECT_TRUE(readFor(sim.master, screen, "tavrel-sim: console on 127.0.0.1:")) << screen;
    // Said once the terminal is in raw mode: keys typed before would be flushed.
    EXPECT_TRUE(readFor(sim.master, screen, "Ctrl-A x to quit\r\n")) << screen;
    const std::uint16_t port = portIn("ports", "console");
    ASSERT_NE(port, 0);

    // A plain key here goes nowhere, and that is said.
    ASSERT_EQ(write(sim.master, "d", 1), 1);
    EXPECT_TRUE(readFor(sim.master, screen,
                        "the console is on 127.0.0.1:" + std::to_string(port) + "; here only Ctrl-A commands"))
        << screen;
    // The console's client types; the state shown here follows.
    const int fd = connectLocal(port);
    ASSERT_GE(fd, 0);
    std::string console;
    ASSERT_EQ(write(fd, "dis 1\r", 6), 6);
    EXPECT_TRUE(readFor(fd, console, "dis 1\r\n>")) << console;
    ASSERT_EQ(write(sim.master, "\x01s", 2), 2);
    EXPECT_TRUE(readFor(sim.master, screen, "DIS 1  DIR 0")) << screen;
    // The state went out whole on the terminal before the console's next
    // reply was typed: had any of it gone to the console, it came first.
    const std::size_t mark = console.size();
    ASSERT_EQ(write(fd, "rev\r", 4), 4);
    EXPECT_TRUE(readUntil(fd, console, mark, "rev\r\n>0x21\r\n>")) << console;
    EXPECT_EQ(console.find("-- board at"), std::string::npos) << console;  // not on the console
    close(fd);

    ASSERT_EQ(write(sim.master, "\x01x", 2), 2);
    EXPECT_EQ(finish(), 0);
    close(sim.master);
    close(sim.slave);
}

TEST_F(DebugOptions, PtyHoldsOutputForTheNextReaderBehindAFixedLink) {
    start({"--console", "pty", "--pty-link", path("console"), "--console-log", path("console.log"), kImage});
    ASSERT_TRUE(fileShows("stderr", "tavrel-sim: console on /dev/pts/"));
    ASSERT_TRUE(std::filesystem::is_symlink(path("console")));
    ASSERT_TRUE(fileShows("console.log", "'help'\r\n\r\n>"));

    // A terminal program flushes pending input when it sets up the line;
    // the banner sent before it came is not lost for that.
    auto attach = [&] {
        const int fd = open(path("console").c_str(), O_RDWR | O_NOCTTY);
        termios settings{};
        tcgetattr(fd, &settings);
        cfmakeraw(&settings);
        tcsetattr(fd, TCSAFLUSH, &settings);
        return fd;
    };
    int fd = attach();
    ASSERT_GE(fd, 0);
    std::string screen;
    EXPECT_TRUE(readFor(fd, screen, kBanner)) << screen;

    // Three help tables (more than the terminal's own buffer) while nobody
    // reads: all of them reach the next reader.
    ASSERT_EQ(write(fd, "?\r?\r?\r", 6), 6);
    EXPECT_TRUE(readFor(fd, screen, "?\r\n>")) << screen;  // the keys were taken
    close(fd);
    const std::string table = "Command Argument1        Argument2";
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const std::string log = slurp(path("console.log"));
            std::size_t count = 0;
            for (auto at = log.find(table); at != std::string::npos; at = log.find(table, at + 1)) ++count;
            return count == 3 && log.size() >= 3 && log.compare(log.size() - 3, 3, "\r\n>") == 0;
        },
        kPatience))
        << "the three tables in the log";
    fd = attach();
    screen.clear();
    const std::string log = slurp(path("console.log"));
    EXPECT_TRUE(readFor(fd, screen, log.substr(log.size() - 200))) << screen.size();
    close(fd);

    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_FALSE(std::filesystem::exists(path("console")));  // the link goes with the run
}

}  // namespace
}  // namespace tavrel

namespace tavrel {
namespace {

// --coverage and --profile of a run gdb drives: what ran up to the
// breakpoint, and nothing after it.
TEST_F(GdbOption, CoverageAndProfileOfARunUnderGdb) {
    ASSERT_NO_FATAL_FAILURE(
        startWithGdb(nullptr, {"--batch", "--coverage", path("gdb.info"), "--profile", path("gdb.prof")}));
    const std::string output = runGdb({"break shell_init", "continue", "kill"});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr")) << output;
    const std::string lcov = slurp(path("gdb.info"));
    EXPECT_NE(lcov.find("FNDA:1,main\n"), std::string::npos) << lcov;
    EXPECT_NE(lcov.find("FNDA:0,shell_init\n"), std::string::npos) << "stopped at its first instruction";
    EXPECT_NE(lcov.find("FNDA:0,SysTick_Handler\n"), std::string::npos);
    EXPECT_NE(slurp(path("gdb.prof")).find("Reset_Handler;main;VELK_Init "), std::string::npos);
}

// ---------------------------------------------------------------------------
// Reverse debugging with gdb-multiarch

// The text gdb printed between the markers `from` and `to` (echo lines).
std::string between(const std::string& output, const std::string& from, const std::string& to) {
    const auto begin = output.find(from);
    const auto end = output.find(to, begin);
    if (begin == std::string::npos || end == std::string::npos) return "<" + from + " or " + to + " missing>";
    return output.substr(begin + from.size(), end - begin - from.size());
}

// Each instruction stepped back has the registers a forward run had there,
// and stepping forward again gives the same state once more; a run
// forward from the past stops at a breakpoint as the first run did.
TEST_F(GdbOption, GdbMultiarchReverseStepiRestoresTheRegistersOfTheForwardRun) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr, {"--batch"}, false, "dia\r"));
    std::vector<std::string> script = {"break show_diagnosis", "continue"};
    auto registersAs = [&](const std::string& name) {
        script.insert(script.end(), {"echo @" + name + "\\n", "info registers", "echo @end\\n"});
    };
    for (int i = 0; i < 4; ++i) {
        registersAs("forward" + std::to_string(i));
        if (i < 3) script.push_back("stepi");
    }
    for (int i = 2; i >= 0; --i) {
        script.push_back("reverse-stepi");
        registersAs("back" + std::to_string(i));
    }
    script.push_back("stepi");
    registersAs("again1");
    // Back to the start of history, then forward to the breakpoint again.
    script.insert(script.end(), {"delete", "reverse-continue", "echo @start\\n", "info registers pc", "echo @end\\n",
                                 "break show_diagnosis", "continue"});
    registersAs("replayed0");
    script.push_back("kill");
    const std::string output = runGdb(script);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));

    ASSERT_NE(between(output, "@forward0\n", "@end").find("<show_diagnosis()>"), std::string::npos) << output;
    for (int i = 0; i < 3; ++i) {
        const std::string forward = between(output, "@forward" + std::to_string(i) + "\n", "@end");
        EXPECT_NE(forward, between(output, "@forward" + std::to_string(i + 1) + "\n", "@end")) << "stepi moved on";
        EXPECT_EQ(between(output, "@back" + std::to_string(i) + "\n", "@end"), forward) << output;
    }
    EXPECT_EQ(between(output, "@again1\n", "@end"), between(output, "@forward1\n", "@end")) << output;
    EXPECT_NE(output.find("No more reverse-execution history."), std::string::npos) << output;
    EXPECT_NE(between(output, "@start\n", "@end").find("<Reset_Handler()>"), std::string::npos) << output;
    EXPECT_EQ(between(output, "@replayed0\n", "@end"), between(output, "@forward0\n", "@end")) << output;
}

// "Who wrote this value?": a watchpoint and reverse-continue stop at the
// store that last wrote the shell's character count, with the value before
// it; stepi redoes the store. reverse-finish returns to the call, and
// writes are refused in the past.
TEST_F(GdbOption, GdbMultiarchReverseContinueFindsTheLastWriteOfAWatchedVariable) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr, {"--batch"}, false, "dia\r"));
    const std::string output = runGdb({"break bridge_read",
                                       "continue",
                                       "reverse-finish",
                                       "echo @caller\n",
                                       "info registers pc",
                                       "echo @end\n",
                                       "delete",
                                       "print \'SysTick_Handler::nchar\'",
                                       "watch \'SysTick_Handler::nchar\'",
                                       "reverse-continue",
                                       "echo @writer\n",
                                       "x/i $pc",
                                       "print \'SysTick_Handler::nchar\'",
                                       "echo @end\n",
                                       "stepi",
                                       "echo @redone\n",
                                       "print \'SysTick_Handler::nchar\'",
                                       "echo @end\n",
                                       "set var \'SysTick_Handler::nchar\' = 9",
                                       "echo @refused\n",
                                       "print \'SysTick_Handler::nchar\'",
                                       "echo @end\n",
                                       "kill"});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    // The call of bridge_read in show_diagnosis.
    const std::string caller = between(output, "@caller\n", "@end");
    EXPECT_NE(caller.find("<show_diagnosis()+"), std::string::npos) << output;
    // "dia" typed: three characters counted when the command ran.
    ASSERT_NE(output.find("$1 = 3"), std::string::npos) << output;
    const std::string writer = between(output, "@writer\n", "@end");
    EXPECT_NE(writer.find("<SysTick_Handler()+"), std::string::npos) << output;
    EXPECT_NE(writer.find("str\t"), std::string::npos) << output;
    EXPECT_NE(writer.find("= 2"), std::string::npos) << output;
    EXPECT_NE(output.find("Old value = 3\nNew value = 2"), std::string::npos) << output;
    EXPECT_NE(between(output, "@redone\n", "@end").find("= 3"), std::string::npos) << output;
    EXPECT_NE(between(output, "@refused\n", "@end").find("= 3"), std::string::npos) << output;
    EXPECT_NE(slurp(path("stderr")).find("the target is in the past"), std::string::npos) << slurp(path("stderr"));
}

// reverse-nexti steps back over a call; nexti from there replays the call
// and stops where the present is, after it, without running on live.
TEST_F(GdbOption, GdbMultiarchNextiFromThePastStopsAtThePresent) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(nullptr, {"--batch"}, false, "dia\r"));
    const std::string output =
        runGdb({"break bridge_read", "continue", "finish", "delete", "echo @present\n", "info registers", "echo @end\n",
                "reverse-nexti", "echo @call\n", "x/i $pc", "echo @end\n", "nexti", "echo @again\n", "info registers",
                "echo @end\n", "kill"});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_NE(between(output, "@call\n", "@end").find("bl\t"), std::string::npos) << output;
    const std::string present = between(output, "@present\n", "@end");
    EXPECT_NE(present.find("<show_diagnosis()+"), std::string::npos) << output;
    EXPECT_EQ(between(output, "@again\n", "@end"), present) << output;
}

// --record over a console session typed at moments the host decides, then
// --replay without a client: console, state file and trace are the same.
TEST_F(DebugOptions, ReplayOfARecordedConsoleSessionIsByteIdentical) {
    start({"--console", "tcp:0", "--port-file", path("ports"), "--record", path("session.rec"), "--console-log",
           path("live.log"), "--save-state", path("live.state"), "--trace", path("live.trace"), kImage});
    const std::uint16_t port = portIn("ports", "console");
    ASSERT_NE(port, 0) << slurp(path("stderr"));
    ASSERT_TRUE(fileShows("live.log", "'help'\r\n\r\n>"));
    const int fd = connectLocal(port);
    ASSERT_GE(fd, 0);
    std::string screen;
    ASSERT_EQ(write(fd, "rev\r", 4), 4);
    EXPECT_TRUE(readFor(fd, screen, "0x21\r\n>")) << screen;
    ASSERT_EQ(write(fd, "di", 2), 2);
    ASSERT_EQ(write(fd, "a\r", 2), 2);
    EXPECT_TRUE(readFor(fd, screen, "(no failure)\r\n>")) << screen;
    close(fd);
    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));

    EXPECT_EQ(run({"--replay", path("session.rec"), "--console-log", path("replay.log"), "--save-state",
                   path("replay.state"), "--trace", path("replay.trace"), kImage}),
              0)
        << slurp(path("stderr"));
    EXPECT_NE(slurp(path("replay.log")).find("dia\r\n>0xDF (no failure)\r\n>"), std::string::npos);
    EXPECT_EQ(slurp(path("replay.log")), slurp(path("live.log")));
    EXPECT_TRUE(slurp(path("replay.state")) == slurp(path("live.state"))) << "the state files differ";
    EXPECT_TRUE(slurp(path("replay.trace")) == slurp(path("live.trace"))) << "the traces differ";
    EXPECT_EQ(slurp(path("stdout")), slurp(path("live.log"))) << "the replay's console is on standard output";
}

// A batch run's input is recorded as the firmware took it: the replay
// needs no standard input and ends where the recorded run ended.
TEST_F(DebugOptions, ReplayOfABatchRunNeedsNoInput) {
    ASSERT_EQ(run({"--batch", "--record", path("batch.rec"), "--save-state", path("live.state"), "--trace",
                   path("live.trace"), kImage},
                  "rev\rdia\r"),
              0)
        << slurp(path("stderr"));
    const std::string live = slurp(path("stdout"));
    EXPECT_NE(live.find("dia\r\n>0xDF (no failure)\r\n>"), std::string::npos) << live;
    ASSERT_EQ(run({"--replay", path("batch.rec"), "--save-state", path("replay.state"), "--trace", path("replay.trace"),
                   kImage}),
              0)
        << slurp(path("stderr"));
    EXPECT_EQ(slurp(path("stdout")), live);
    EXPECT_TRUE(slurp(path("replay.state")) == slurp(path("live.state"))) << "the state files differ";
    EXPECT_TRUE(slurp(path("replay.trace")) == slurp(path("live.trace"))) << "the traces differ";
}

// A record that is not one, of another image, or cut short is refused
// with one line, exit 2.
TEST_F(DebugOptions, ReplayRefusesBadRecords) {
    const std::string header = "{\"format\":\"tavrel-input-record\",\"version\":1,\"image\":";
    ASSERT_EQ(run({"--batch", "--record", path("good.rec"), kImage}), 0) << slurp(path("stderr"));
    const std::string good = slurp(path("good.rec"));
    const std::string body = good.substr(good.find('\n') + 1);
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"garbage\n", "is not an input record"},
        {"", "is not an input record"},
        {header + "\"0000000000000000\"}\n" + body, "was recorded on another image"},
        {"{\"format\":\"tavrel-input-record\",\"version\":9}\n", "another format version"},
        {good.substr(0, good.rfind("{\"i\"")), "is truncated"},
        {good.substr(0, good.size() - 5) + "\n", "is damaged: line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        {
            std::ofstream out(path("bad.rec"), std::ios::binary);
            out << c.text;
        }
        EXPECT_EQ(run({"--replay", path("bad.rec"), kImage}), 2);
        const std::string err = slurp(path("stderr"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// gdb's monitor commands and its register and memory writes are recorded
// where they came in; the replay, without gdb, runs the same.
TEST_F(GdbOption, ReplayOfARecordedGdbSessionIsByteIdentical) {
    ASSERT_NO_FATAL_FAILURE(startWithGdb(
        nullptr,
        {"--batch", "--record", path("gdb.rec"), "--save-state", path("live.state"), "--trace", path("live.trace")},
        false, "dia\r"));
    runGdb({"monitor bridge diagnosis 0x40", "break bridge_read", "continue", "delete",
            "set {unsigned int}$sp = 0x5a5a5a5a", "set $r4 = 0x1234", "detach"});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    const std::string live = slurp(path("stdout"));
    const std::string record = slurp(path("gdb.rec"));
    for (const char* kind : {"\"monitor\"", "\"memory\"", "\"register\""})
        EXPECT_NE(record.find(kind), std::string::npos) << kind << "\n" << record;
    start({"--replay", path("gdb.rec"), "--save-state", path("replay.state"), "--trace", path("replay.trace"), kImage});
    EXPECT_EQ(finish(), 0) << slurp(path("stderr"));
    EXPECT_EQ(slurp(path("stdout")), live);
    EXPECT_TRUE(slurp(path("replay.state")) == slurp(path("live.state"))) << "the state files differ";
    EXPECT_TRUE(slurp(path("replay.trace")) == slurp(path("live.trace"))) << "the traces differ";
}

}  // namespace
}  // namespace tavrel
