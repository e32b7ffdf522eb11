// tavrel-sim as users run it, in batch mode: its options, its console
// bytes, its state file and its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>

#include <termios.h>
#include <unistd.h>

#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "json_schema.h"
#include "sim_process.h"

namespace tavrel {
namespace {

using Json = nlohmann::json;

// Starts the simulator as a child process and judges it by what a user can observe: exit status,
// console bytes, error lines and the JSON state file. A typical test hands arguments and typed
// input to run(), checks the status, then reads files back from its scratch directory. The status
// check comes first because the state is worth parsing just after a run that ended as expected.
// The statuses met here are 0 for done, 1 for a firmware fault or loud report, 2 for a refused
// start, 3 for input not taken and 4 for a failed write.
const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
// Ends with the first prompt, so an expected session continues straight from here with the echo of
// the first command, as in kBanner + "rev\r\n>0x21\r\n>".
const std::string kBanner =
    "\r\n\r\nTavrel command line interface, Rev. 1.2, 2016-06-22\r\n"
    "To display the list of available commands please enter '?' or 'help'\r\n\r\n>";

using test::SimRun;

// The same checks on the binary (TavrelSim) or on the front end's library
// in this process (FrontEnd): what only a process shows (its start, exit
// statuses, signals, terminals, closed standard streams) on the binary.
template <class Runner>
class TavrelSimTest : public Runner {
protected:
    Json stateFile(const std::string& name) { return Json::parse(this->slurp(this->path(name))); }
};
using TavrelSim = TavrelSimTest<test::SimProcessTest>;
using FrontEnd = TavrelSimTest<test::FrontEndTest>;

// Counts newline characters, so text after the last newline does not count: "a\nb" gives 1. A
// count of 1 together with the checked prefix therefore means one terminated line.
int lineCount(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

TEST_F(FrontEnd, UsageErrorsGiveOneLineAndExitStatus2) {
    std::ofstream(path("notes.txt")) << std::string(200, '-') << "\nnot a firmware image\n";
    std::filesystem::copy_file(kImage, path("image.elf"));
    std::ofstream(path("written")) << "x";
    std::filesystem::create_hard_link(path("written"), path("hard link"));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bridge-diag", "0x1FF", kImage}, "--bridge-diag: '0x1FF' is not a byte value"},
        {{"--bridge-rev", "rev", kImage}, "--bridge-rev: 'rev' is not a byte value"},
        {{"--settle-ms", "-5", kImage}, "--settle-ms: '-5' is not a number of milliseconds"},
        {{kImage, "--settle-ms"}, "--settle-ms: 1 required N missing"},
        {{"--batch=yes", kImage}, "batch was given a disallowed flag override"},
        {{"--frobnicate", kImage}, "unknown option --frobnicate"},
        {{kImage, kImage}, "more than one image given"},
        {{"--batch", path("missing.elf")}, "missing.elf: cannot open"},
        {{"--batch", path("notes.txt")}, "notes.txt: not an ELF file"},
        {{""}, "the image's path is empty"},
        {{"--batch", "--state-json", path("out"), "--vcd", path("./out"), kImage},
         "--state-json and --vcd name the same file"},
        {{"--batch", "--trace", path("written"), "--console-log", path("hard link"), kImage},
         "--trace and --console-log name the same file"},
        {{"--batch", "--state-json", path("image.elf"), path("image.elf")}, "--state-json names the file of the image"},
        // Control characters in a path are escaped, the path quoted.
        {{"--batch", path("new\nline.elf")}, "/new\\nline.elf\": cannot open"},
        {{"--batch", "--state-json", path("no\ndir/state.json"), kImage}, "/no\\ndir/state.json\": No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const SimRun r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tavrel-sim: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The binary's side of the table above: the message and the status.
TEST_F(TavrelSim, UsageErrorsEndTheProcessWithStatus2AndOneLine) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--frobnicate", kImage}, std::vector<std::string>{"--batch", path("missing.elf")}}) {
        SCOPED_TRACE(args[0]);
        const SimRun r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tavrel-sim: ", 0), 0u) << r.err;
    }
}

// Copies of the image with one header field changed, and what is not a
// file at all: each is refused before any run, naming the file and the fault.
TEST_F(FrontEnd, UnsoundImagesAreRefusedWithTheirReason) {
    std::ifstream in(kImage, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Elf32_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    ASSERT_GE(eh.e_phnum, 3) << "code and two more load segments";
    auto phdr = [&](std::vector<char>& bytes, unsigned i) {
        return reinterpret_cast<Elf32_Phdr*>(bytes.data() + eh.e_phoff + i * sizeof(Elf32_Phdr));
    };
    auto symtab = [&](std::vector<char>& bytes) -> Elf32_Shdr* {
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            auto* sh = reinterpret_cast<Elf32_Shdr*>(bytes.data() + eh.e_shoff + i * sizeof(Elf32_Shdr));
            if (sh->sh_type == SHT_SYMTAB) return sh;
        }
        return nullptr;
    };
    const struct {
        const char* name;
        std::function<void(std::vector<char>&)> change;
        const char* message;
    } cases[] = {
        {"memsz.elf", [&](auto& b) { phdr(b, 0)->p_memsz = 0xFFFFFFFFu; }, "segment 0 runs at 0x10001000"},
        {"phentsize.elf", [&](auto& b) { reinterpret_cast<Elf32_Ehdr*>(b.data())->e_phentsize = 0; },
         "program header entries of 0 bytes"},
        {"nosegments.elf", [&](auto& b) { reinterpret_cast<Elf32_Ehdr*>(b.data())->e_phnum = 0; },
         "no loadable segment"},
        {"nullcode.elf", [&](auto& b) { phdr(b, 0)->p_type = PT_NULL; }, "no segment holds the header at 0x10001000"},
        {"duplicate.elf", [&](auto& b) { *phdr(b, 1) = *phdr(b, 0); }, "overlap"},
        {"runoverlap.elf", [&](auto& b) { phdr(b, 2)->p_vaddr = phdr(b, 1)->p_vaddr; },
         "segments running at 0x2000000c and 0x2000000c overlap"},
        {"ehsize.elf", [&](auto& b) { reinterpret_cast<Elf32_Ehdr*>(b.data())->e_ehsize = 0xFFFF; },
         "an ELF header of 65535 bytes, not 52"},
        {"shstrndx.elf", [&](auto& b) { reinterpret_cast<Elf32_Ehdr*>(b.data())->e_shstrndx = 0xFFFF; },
         "section name table index 65535 is not among the"},
        {"peripheral.elf",
         [&](auto& b) {
             phdr(b, 1)->p_filesz = 0;
             phdr(b, 1)->p_vaddr = phdr(b, 1)->p_paddr = 0x40000000u;
         },
         "segment 1 runs at 0x40000000"},
        {"trap.elf", [&](auto& b) { phdr(b, 1)->p_vaddr = phdr(b, 1)->p_paddr = 0x0F000000u; },
         "segment 1 runs at 0x0f000000"},
        {"entsize0.elf", [&](auto& b) { symtab(b)->sh_entsize = 0; }, "symbol table entries of 0 bytes"},
        {"entsize1.elf", [&](auto& b) { symtab(b)->sh_entsize = 1; }, "symbol table entries of 1 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes = image;
        c.change(bytes);
        std::ofstream(path(c.name), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const SimRun r = run({"--batch", path(c.name)});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(path(c.name) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    std::filesystem::create_directory(path("image.d"));
    for (const std::string& file : {std::string("/dev/zero"), path("image.d")}) {
        const SimRun r = run({"--batch", file});
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_EQ(r.err, "tavrel-sim: " + file + ": not a regular file\n");
    }
}

TEST_F(FrontEnd, HelpDescribesTheOptions) {
    const SimRun r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: tavrel-sim [options] [image.elf]\n", 0), 0u);
    for (const char* option :
         {"--batch", "--settle-ms", "--state-json", "--bridge-diag", "--bridge-rev", "--full-rate", "--raw-del"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_NE(r.out.find("Exit status: 0 done"), std::string::npos);
    // The trace's counters by the board's pin names (the text wrapped as it may be).
    const std::string words = std::regex_replace(r.out, std::regex("\\s+"), " ");
    EXPECT_NE(words.find("the board's control lines and PWM pin (DIS, DIR and PWM);"), std::string::npos) << r.out;
}

TEST_F(TavrelSim, VersionIsOneLine) {
    const SimRun r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // The prefix ends in a space, so some text may follow the program name; what that text is
    // stays open, and a rebuild with another version still passes.
    EXPECT_EQ(r.out.rfind("tavrel-sim ", 0), 0u) << r.out;
    EXPECT_EQ(lineCount(r.out), 1) << r.out;
}

TEST_F(TavrelSim, BatchSessionPrintsTheConsoleByteForByte) {
    const SimRun r = run({"--batch", kImage}, "rev\rdia\r");
    EXPECT_EQ(r.status, 0) << r.err;
    // The return after a command comes back as "\r\n>", then the answer follows with its own
    // "\r\n>". So "rev" gives the echo, then ">0x21" on the next line, then the prompt after which
    // "dia" is echoed.
    EXPECT_EQ(r.out, kBanner + "rev\r\n>0x21\r\n>dia\r\n>0xDF (no failure)\r\n>");
    EXPECT_EQ(r.err, "");
}

TEST_F(TavrelSim, DefaultImageIsFoundRelativeToTheExecutable) {
    // A copy of the build tree elsewhere runs its own image.
    namespace fs = std::filesystem;
    const fs::path exe = path("tree/bin/tavrel-sim");
    // lexically_normal folds any ".." by text alone, so the path can be worked out before its
    // directories exist. The next two calls create them, as copy_file makes no directories.
    const fs::path image = (exe.parent_path() / TAVREL_DEFAULT_IMAGE_FROM_EXE).lexically_normal();
    fs::create_directories(exe.parent_path());
    fs::create_directories(image.parent_path());
    fs::copy_file(TAVREL_SIM, exe);
    fs::copy_file(kImage, image);
    std::ofstream(path("stdin")) << "rev\r";
    // This goes through the shell because the copied binary must run, with no image argument, so
    // that it looks for one from its own location. The exit status of the simulator is the
    // shell's, which makes a result of 0 cover both.
    const std::string command = exe.string() + " --batch <" + path("stdin") + " >" + path("out");
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(slurp(path("out")), kBanner + "rev\r\n>0x21\r\n>");
}

TEST_F(FrontEnd, BridgeOptionsPresetTheChip) {
    const SimRun r = run({"--bridge-diag", "0x5E", "--bridge-rev=0x5A", kImage}, "dia\rrev\rres\rdia\r");
    EXPECT_EQ(r.status, 0) << r.err;
    // The fixed diagnosis value stays through a clear.
    EXPECT_EQ(
        r.out,
        kBanner + "dia\r\n>0x5E (DIS, SCG1, \b\b)\r\n>rev\r\n>0x5A\r\n>res\r\n>dia\r\n>0x5E (DIS, SCG1, \b\b)\r\n>");
}

TEST_F(FrontEnd, StateFileDescribesTheBoardAfterTheSession) {
    const SimRun r = run({"--state-json", path("state.json"), kImage}, "dis 1\rpwm 50 1000\rsin 1\r");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json s = stateFile("state.json");

    EXPECT_EQ(s["pins"]["DIS"], 1);
    EXPECT_EQ(s["pins"]["LED2"], 1);
    EXPECT_EQ(s["pins"]["DIR"], 0);
    EXPECT_EQ(s["pins"]["LED1"], 0);

    EXPECT_NEAR(s["pwm"]["frequency_hz"], 1000, 0.5);
    EXPECT_NEAR(s["pwm"]["duty_percent"], 50, 0.1);
    EXPECT_EQ(s["pwm"]["slice"]["prescaler"], 0);
    EXPECT_EQ(s["pwm"]["slice"]["period"], 63999);
    EXPECT_EQ(s["pwm"]["slice"]["compare"], 32000);

    // "sin 1" reads the control register (two frames) and writes 0xE8; DIS is
    // high, so the first frame answers a diagnosis with bit 7 clear.
    const Json& bridge = s["bridge"];
    EXPECT_EQ(bridge["control"], 0x08);
    EXPECT_EQ(bridge["revision"], 0x21);
    EXPECT_EQ(bridge["diagnosis"], 0x5F);  // SPI control with SEN 0: disabled
    EXPECT_EQ(bridge["output_stage"], "off");
    EXPECT_EQ(bridge["spi_control"], true);
    const Json& spi = bridge["spi"];
    ASSERT_EQ(spi.size(), 3u);
    const int expected[][2] = {{0x60, 0x5F}, {0x60, 0x00}, {0xE8, 0x00}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spi[i]["mosi"], expected[i][0]);
        EXPECT_EQ(spi[i]["miso"], expected[i][1]);
        EXPECT_EQ(spi[i]["bits"], 8);
        EXPECT_EQ(spi[i]["frame"], double(i + 1));
    }
    EXPECT_LT(spi[0]["time_s"], spi[1]["time_s"]);
    EXPECT_LT(spi[2]["time_s"], s["time_s"]);

    EXPECT_EQ(s["console"]["bytes_typed"], 24);
    EXPECT_EQ(s["console"]["bytes_taken"], 24);
    EXPECT_EQ(s["console"]["rx_overruns"], 0);
    EXPECT_TRUE(s["console"]["line_errors"].empty());
    EXPECT_TRUE(s["fault"].is_null());
    EXPECT_TRUE(s["loud_reports"].empty());
}

// The PWM figures describe the pin at the end of the run: a stopped PWM
// (the pin low for the last 300 ms) and a pin that has been low for 4 s
// since start-up are constant low, not the last periods seen or a share of
// the level before start-up.
TEST_F(FrontEnd, StateFileGivesThePwmPinAsItIsAtTheEnd) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* input;
    } cases[] = {
        {"stopped after 3 %", {}, "p 3\rp\r"},
        {"low since start-up", {"--settle-ms", "4100"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--state-json", path("state.json"), kImage});
        const SimRun r = run(args, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        const Json s = stateFile("state.json");
        EXPECT_TRUE(s["pwm"]["frequency_hz"].is_null());
        EXPECT_EQ(s["pwm"]["duty_percent"], 0);
        EXPECT_EQ(s["pwm"]["constant_level"], 0);
        // Low since an edge during start-up or the stop, well before the end.
        EXPECT_LT(s["pwm"]["constant_since_s"].get<double>(), s["time_s"].get<double>() - 0.2);
        EXPECT_EQ(s["bridge"]["output_stage"], "reverse");
        EXPECT_EQ(s["bridge"]["pwm_frequency_hz"], 0);
        EXPECT_EQ(s["bridge"]["pwm_duty_percent"], 0);
    }
}

TEST_F(FrontEnd, FullRateTypingOverrunsTheReceiveFifo) {
    const std::string input(30, 'x');
    const SimRun paced = run({"--state-json", path("paced.json"), kImage}, input);
    ASSERT_EQ(paced.status, 0) << paced.err;
    EXPECT_EQ(paced.out, kBanner + std::string(19, 'x'));  // the line holds 19 characters
    EXPECT_EQ(stateFile("paced.json")["console"]["rx_overruns"], 0);

    const SimRun fast = run({"--full-rate", "--state-json", path("fast.json"), kImage}, input);
    ASSERT_EQ(fast.status, 0) << fast.err;
    ASSERT_EQ(fast.out.rfind(kBanner, 0), 0u);
    const std::string echoed = fast.out.substr(kBanner.size());
    EXPECT_EQ(echoed, std::string(echoed.size(), 'x'));
    // 8 words wait in the FIFO; one more only if a tick took one meanwhile.
    EXPECT_GE(echoed.size(), 8u);
    EXPECT_LE(echoed.size(), 9u);
    const Json state = stateFile("fast.json");
    const Json& console = state["console"];
    EXPECT_EQ(console["bytes_typed"], 30);
    EXPECT_EQ(console["rx_overruns"], double(30 - echoed.size()));
}

TEST_F(TavrelSim, FirmwareFaultOrLoudReportEndsTheRunWithStatus1) {
    const struct {
        const char* program;
        const char* report;  // how stderr begins
        const char* address;
    } cases[] = {
        {"cli_fault", "tavrel-sim: firmware fault: ", "0x60000000"},
        {"cli_loud", "tavrel-sim: register access stopped the run: ", "0x40050000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string program = TAVREL_FIRMWARE_DIR "/tests/cli_probe/" + std::string(c.program) + ".elf";
        const SimRun r = run({"--state-json", path("state.json"), program});
        // Status 1 does not mean a missing state file: the file is still written and is where the
        // details of the stop are read from below.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.report, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.address), std::string::npos) << r.err;

        const Json s = stateFile("state.json");
        const bool fault = !s["fault"].is_null();
        EXPECT_EQ(fault, std::string(c.program) == "cli_fault");
        // at(0) throws on an empty list, where operator[] on a const array would be undefined. The
        // fault is a single object or null, while loud reports form a list.
        const Json& report = fault ? s["fault"] : s["loud_reports"].at(0);
        EXPECT_EQ(report["address_hex"], c.address);
        EXPECT_NE(report["text"].get<std::string>().find(c.address), std::string::npos) << report;
        // The accessing instruction is in main, which does nothing else.
        const ElfImage image = loadElf(program);
        const Symbol* main = image.find("main");
        ASSERT_NE(main, nullptr);
        // The symbol value of a Thumb function has bit 0 set, while the reported pc does not.
        // Clearing it turns 0x10001101, say, into 0x10001100, and the valid range runs from there
        // up to, but not including, start plus size.
        EXPECT_GE(report["pc"], main->value & ~1u) << report;
        EXPECT_LT(report["pc"], (main->value & ~1u) + main->size) << report;
        if (fault) {
            EXPECT_EQ(report["kind"], "memory");
            EXPECT_EQ(report["exception"], 3);  // HardFault
        }
    }
}

TEST_F(FrontEnd, StateFileFollowsItsSchema) {
    // A run that fills every part: SPI words, a fault-free end, PWM running.
    const SimRun r = run({"--state-json", path("state.json"), kImage}, "pwm 25 2000\rdia\rsin 1\r");
    ASSERT_EQ(r.status, 0) << r.err;
    const test::JsonSchema schema(Json::parse(slurp(TAVREL_SOURCE_DIR "/docs/state.schema.json")));
    const Json state = stateFile("state.json");
    EXPECT_EQ(schema.check(state), std::vector<std::string>{}) << state.dump(2);
    EXPECT_EQ(state["pwm"]["frequency_hz"], 2000.0);
    EXPECT_EQ(state["bridge"]["spi"][0]["mosi_hex"], "0x00");
    EXPECT_LT(state["bridge"]["spi"][0]["frame_selected_s"], state["bridge"]["spi"][0]["time_s"]);
    // dia is the deepest of these paths (the SPI exchange under its printing).
    EXPECT_EQ(state["stack"]["peak_bytes"], 644) << state["stack"];
    EXPECT_EQ(state["stack"]["size_bytes"], 1028) << state["stack"];

    // A fault fills the fault object; the PWM was never started: no frequency.
    const SimRun f = run({"--state-json", path("fault.json"), TAVREL_FIRMWARE_DIR "/tests/cli_probe/cli_fault.elf"});
    ASSERT_EQ(f.status, 1);
    const Json faulted = stateFile("fault.json");
    EXPECT_EQ(schema.check(faulted), std::vector<std::string>{}) << faulted.dump(2);
    EXPECT_TRUE(faulted["pwm"]["frequency_hz"].is_null());

    // A loud report fills its list.
    const SimRun l = run({"--state-json", path("loud.json"), TAVREL_FIRMWARE_DIR "/tests/cli_probe/cli_loud.elf"});
    ASSERT_EQ(l.status, 1);
    const Json loud = stateFile("loud.json");
    EXPECT_EQ(schema.check(loud), std::vector<std::string>{}) << loud.dump(2);
    EXPECT_EQ(loud["loud_reports"].size(), 1u);

    // The checker does find what breaks the schema.
    Json broken = state;
    broken["pins"]["DIS"] = 2;
    broken["bridge"]["spi"][0]["mosi_hex"] = "0x0";
    broken["console"]["extra"] = 1;
    broken.erase("time_s");
    EXPECT_EQ(schema.check(broken).size(), 4u) << ::testing::PrintToString(schema.check(broken));
}

TEST_F(TavrelSim, OutputFilesAreCheckedBeforeTheRunAndFailedWritesNamed) {
    // A path that cannot be opened: refused before anything runs.
    const SimRun early = run({"--batch", "--state-json", "/nonexistent/dir/state.json", kImage}, "rev\r");
    EXPECT_EQ(early.status, 2);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err,
              "tavrel-sim: cannot write the state to '/nonexistent/dir/state.json': No such file or "
              "directory\n");

    // A write that fails (a full disk): the run's status is 4, the path named.
    for (const char* option : {"--state-json", "--vcd", "--trace"}) {
        SCOPED_TRACE(option);
        const SimRun r = run({"--batch", option, "/dev/full", kImage}, "rev\r");
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, kBanner + "rev\r\n>0x21\r\n>");
        EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
    }
}

// A standard output that fails (not one its reader closed) is a simulator
// error, as an output file is; the run still writes its files.
TEST_F(TavrelSim, FailingStandardOutputIsAnErrorWithStatus4) {
    std::ofstream(path("stdin")) << "rev\r";
    const std::string command = std::string(TAVREL_SIM) + " --batch --state-json " + path("state.json") + " <" +
                                path("stdin") + " >/dev/full 2>" + path("stderr") + "; echo $? >" + path("status");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(slurp(path("status")), "4\n");
    EXPECT_EQ(slurp(path("stderr")),
              "tavrel-sim: cannot write the console output to standard output: No space left on device\n");
    EXPECT_EQ(stateFile("state.json")["console"]["bytes_taken"], 4);
}

// A closed standard stream gets /dev/null: the state file opened later
// does not take its descriptor (and the console's bytes or the messages
// with it).
TEST_F(TavrelSim, ClosedStandardStreamsDoNotLendTheirDescriptorsToOutputFiles) {
    std::ofstream(path("stdin")) << "rev\r";
    const struct {
        const char* closed;
        const char* redirections;
    } cases[] = {
        {"stdin", " <&- >out 2>err"},
        {"stdout", " <stdin >&- 2>err"},
        {"stderr", " <stdin >out 2>&-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closed);
        // The console goes quiet without the text: a message on standard error, status 5.
        const std::string command = "cd " + path("") + " && " + TAVREL_SIM +
                                    " --batch --state-json state.json --expect-text NEVER " + kImage + c.redirections +
                                    "; echo $? >status";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(slurp(path("status")), "5\n");
        const std::string state = slurp(path("state.json"));
        EXPECT_TRUE(Json::accept(state)) << state.substr(0, 200);
        std::filesystem::remove(path("state.json"));
    }
}

// A stop signal that is there before main() runs (pending, blocked, when
// tavrel-sim starts: the shell sends it to itself, then execs) ends the run
// as a later one does: files written, status 0.
TEST_F(TavrelSim, AStopSignalFromTheFirstInstantEndsTheRunWithItsFiles) {
    std::ofstream(path("stdin")) << "rev\r";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, path("stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> words{"/bin/sh",
                                   "-c",
                                   "kill -TERM $$ && exec \"$0\" \"$@\"",
                                   TAVREL_SIM,
                                   "--batch",
                                   "--state-json",
                                   path("state.json"),
                                   "--vcd",
                                   path("pins.vcd"),
                                   kImage};
    std::vector<char*> argv = test::argvOf(words);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &files, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(slurp(path("stderr")).find("tavrel-sim: ended by signal 15"), std::string::npos) << slurp(path("stderr"));
    EXPECT_EQ(stateFile("state.json")["time_s"], 0.0) << "ended before the board ran";
    EXPECT_NE(slurp(path("pins.vcd")).find("$enddefinitions"), std::string::npos);
}

TEST_F(FrontEnd, SettleTimeBelowTheTickIsNotMistakenForInputNotTaken) {
    const SimRun r = run({"--batch", "--settle-ms", "5", kImage}, "dia\r");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "dia\r\n>0xDF (no failure)\r\n>");
}

TEST_F(FrontEnd, FullRateOverrunsAreReportedOnStandardError) {
    std::string lines;
    for (int i = 0; i < 20; ++i) lines += "dia\r";
    const SimRun r = run({"--batch", "--full-rate", "--state-json", path("state.json"), kImage}, lines);
    EXPECT_EQ(r.status, 0) << r.err;  // the device loses them the same way
    const Json state = stateFile("state.json");
    const int lost = state["console"]["rx_overruns"];
    EXPECT_GT(lost, 0);
    EXPECT_EQ(r.err, "tavrel-sim: " + std::to_string(lost) +
                         " of 80 typed bytes were lost: the console's receive FIFO was full\n");
}

TEST_F(TavrelSim, InputTheFirmwareNeverTakesEndsTheRunWithStatus3) {
    const std::string silent = TAVREL_FIRMWARE_DIR "/tests/cli_probe/cli_silent.elf";
    const SimRun r = run({"--batch", "--settle-ms", "50", silent}, "rev\r");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tavrel-sim: the firmware took 0 of 4 input bytes, then the console stayed quiet\n");
    // The same silent console without input ends with 0, which ties status 3 to the bytes left
    // over and not to the missing output.
    EXPECT_EQ(run({"--batch", "--settle-ms", "50", silent}).status, 0);  // nothing to type: fine
}

TEST_F(TavrelSim, InteractiveConsoleRunsInRawModeAndRestoresTheTerminal) {
    const OnTerminal sim = startSimOnTerminal({"--state-json", path("state.json"), kImage});
    ASSERT_GT(sim.pid, 0);
    const int master = sim.master, slave = sim.slave, pid = sim.pid;
    const termios& before = sim.settingsBefore;

    std::string screen;
    auto typeKeys = [&](const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    };
    EXPECT_TRUE(readUntil(master, screen, 0, kBanner)) << screen;
    std::size_t mark = screen.size();
    typeKeys("rev\r");
    EXPECT_TRUE(readUntil(master, screen, mark, "rev\r\n>0x21\r\n>")) << screen.substr(mark);

    mark = screen.size();
    typeKeys("dx\x7f");  // Backspace arrives as DEL and is sent as 8
    EXPECT_TRUE(readUntil(master, screen, mark, "dx\b \b")) << screen.substr(mark);

    mark = screen.size();
    typeKeys("\x01s");  // the state on lines of its own, then the line being typed again
    EXPECT_TRUE(readUntil(master, screen, mark, "\r\n-- board at ")) << screen.substr(mark);
    EXPECT_TRUE(readUntil(master, screen, mark, "line errors\r\n>dx\b \b")) << screen.substr(mark);
    EXPECT_NE(screen.find("bridge: reverse, switched constantly off", mark), std::string::npos) << screen.substr(mark);
    EXPECT_NE(screen.find("PWM P2.10: constant low  (slice CC42 running", mark), std::string::npos)
        << screen.substr(mark);

    mark = screen.size();
    typeKeys("\x01q");  // no command: said so, then the line again
    EXPECT_TRUE(readUntil(master, screen, mark, "\r\ntavrel-sim: Ctrl-A q is no command (Ctrl-A h lists them)\r\n>d"))
        << screen.substr(mark);

    mark = screen.size();
    typeKeys("\r");  // the line is "d": DIS high
    EXPECT_TRUE(readUntil(master, screen, mark, "\r\n>")) << screen.substr(mark);
    mark = screen.size();
    typeKeys("\x01x");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Quitting ends the console's line, so the shell's prompt starts a new one.
    EXPECT_TRUE(readUntil(master, screen, mark, "\r\n")) << screen.substr(mark);
    EXPECT_EQ(screen.substr(mark), "\r\n");

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    close(master);
    close(slave);
    EXPECT_EQ(stateFile("state.json")["pins"]["DIS"], 1);
}

}  // namespace
}  // namespace tavrel
