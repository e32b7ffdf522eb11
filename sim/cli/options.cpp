#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tavrel::cli {

namespace {

std::optional<unsigned long> parseNumber(const std::string& text, int base) {
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

// "LO:HI" in hex (0x prefix optional), LO below HI.
bool parseAddressRange(const std::string& text, std::uint32_t& from, std::uint32_t& to) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const auto lo = parseNumber(text.substr(0, colon), 16);
    const auto hi = parseNumber(text.substr(colon + 1), 16);
    if (!lo || !hi || *hi > 0xFFFFFFFFu || *lo >= *hi) return false;
    from = static_cast<std::uint32_t>(*lo);
    to = static_cast<std::uint32_t>(*hi);
    return true;
}

}  // namespace

std::string parseOptions(int argc, const char* const* argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string inlineValue;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
                hasInlineValue = true;
            }
        }
        auto value = [&](std::string& out) -> std::string {
            if (hasInlineValue) {
                out = inlineValue;
                return "";
            }
            if (i + 1 >= argc) return arg + " needs a value";
            out = argv[++i];
            return "";
        };
        auto byteOption = [&](std::optional<std::uint8_t>& out) -> std::string {
            std::string text;
            if (auto error = value(text); !error.empty()) return error;
            const auto number = parseNumber(text, 0);
            if (!number || *number > 0xFF) return arg + ": '" + text + "' is not a byte value (0x00 to 0xFF)";
            out = static_cast<std::uint8_t>(*number);
            return "";
        };
        auto fileName = [&](std::string& out) -> std::string {
            if (auto error = value(out); !error.empty()) return error;
            return out.empty() ? arg + " needs a file name" : "";
        };
        auto flag = [&](bool& out) -> std::string {
            if (hasInlineValue) return arg + " takes no value";
            out = true;
            return "";
        };

        std::string error;
        if (arg == "--batch") {
            error = flag(options.batch);
        } else if (arg == "--full-rate") {
            error = flag(options.fullRate);
        } else if (arg == "--raw-del") {
            error = flag(options.rawDel);
        } else if (arg == "--help" || arg == "-h") {
            error = flag(options.help);
        } else if (arg == "--settle-ms") {
            std::string text;
            error = value(text);
            if (error.empty()) {
                const auto number = parseNumber(text, 10);
                if (!number || *number > 3'600'000)
                    error = arg + ": '" + text + "' is not a number of milliseconds (0 to 3600000)";
                else
                    options.settleMs = static_cast<unsigned>(*number);
            }
        } else if (arg == "--state-json") {
            error = fileName(options.stateJsonPath);
        } else if (arg == "--vcd") {
            error = fileName(options.vcdPath);
        } else if (arg == "--trace") {
            error = fileName(options.tracePath);
        } else if (arg == "--trace-range") {
            std::string text;
            error = value(text);
            if (error.empty() && !parseAddressRange(text, options.traceFrom, options.traceTo))
                error = arg + ": '" + text + "' is not an address range LO:HI (hex, LO below HI)";
        } else if (arg == "--gdb") {
            std::string text;
            error = value(text);
            if (error.empty()) {
                const auto number = parseNumber(text, 10);
                if (!number || *number == 0 || *number > 65535)
                    error = arg + ": '" + text + "' is not a TCP port (1 to 65535)";
                else
                    options.gdbPort = static_cast<std::uint16_t>(*number);
            }
        } else if (arg == "--pty") {
            error = flag(options.pty);
        } else if (arg == "--bridge-diag") {
            error = byteOption(options.bridgeDiagnosis);
        } else if (arg == "--bridge-rev") {
            error = byteOption(options.bridgeRevision);
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
        } else if (!options.image.empty()) {
            error = "more than one image given ('" + options.image + "' and '" + arg + "')";
        } else {
            options.image = arg;
        }
        if (!error.empty()) return error;
    }
    if (options.pty && options.batch) return "--pty and --batch exclude each other";
    if (options.tracePath.empty() && (options.traceFrom != 0 || options.traceTo != 0xFFFFFFFFu))
        return "--trace-range needs --trace";
    return "";
}

const char* usageText() {
    return "usage: tavrel-sim [options] [image.elf]\n"
           "Runs a Tavrel firmware image on the simulated board (default image: " TAVREL_DEFAULT_IMAGE ").\n"
           "\n"
           "Interactive when standard input is a terminal: the console in this terminal,\n"
           "board time paced to real time. Keys: Ctrl-A x quit, Ctrl-A s board state,\n"
           "Ctrl-A h help, Ctrl-A Ctrl-A sends Ctrl-A. Backspace (DEL) is sent as 8.\n"
           "\n"
           "  --batch             console input from standard input, output to standard\n"
           "                      output byte for byte (also the default when standard\n"
           "                      input is not a terminal); typing starts with the\n"
           "                      firmware's first output; ends when the input is used up\n"
           "                      and the console has been quiet for the settle time\n"
           "  --settle-ms N       settle time in ms of board time (default 300)\n"
           "  --state-json FILE   on exit, write the board's state as JSON to FILE\n"
           "  --bridge-diag 0xNN  the bridge chip reports this diagnosis value for the\n"
           "                      whole run (a fault that stays)\n"
           "  --bridge-rev 0xNN   the bridge chip's revision value (default 0x21)\n"
           "  --full-rate         type at full line rate instead of waiting for the\n"
           "                      firmware to take each character\n"
           "  --raw-del           send Backspace as typed (DEL, 127)\n"
           "  --gdb PORT          start halted at reset and serve one gdb client on\n"
           "                      127.0.0.1:PORT (gdb-multiarch: set architecture\n"
           "                      armv6-m, target remote :PORT); the console stays live\n"
           "                      while the target runs; detach to run on, kill to end\n"
           "  --vcd FILE          on exit, write the pins' waveforms (VCD, from time 0)\n"
           "  --trace FILE        write every register access to FILE as it happens\n"
           "  --trace-range LO:HI trace only addresses LO up to (not including) HI, hex\n"
           "  --pty               the console on a new pseudo-terminal (its path is printed\n"
           "                      on standard error) for screen, picocom or minicom; every\n"
           "                      key is passed on; Ctrl-C here ends the run\n"
           "  --help              this text\n"
           "\n"
           "Exit status: 0 done; 1 firmware fault or register access no model covers;\n"
           "2 bad command line or image; 3 the firmware stopped taking input (batch);\n"
           "4 the simulator itself failed.\n";
}

}  // namespace tavrel::cli
