/*
 * Turns the command line into an Options value with the CLI11 library, or into a one-line message
 * saying what is wrong with it. parseOptions builds the parser, has addOptions and
 * addServedOptions declare the options, then parses. The text of most options goes through a small
 * converter that writes straight into the caller's Options through a captured reference, so that
 * object must outlive the parse. Options that exclude or need each other are tied by the pointers
 * returned when they were added, which fixes the order of declaration. Rules the library is not
 * given, such as two outputs on one file, are checked after the parse.
 */
#include "cli/options.h"

#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "cli/pin_names.h"
#include "core/message_text.h"

namespace tavrel::cli {

namespace {

// Reads the whole text as one unsigned number or gives nothing. The first character must be a hex
// digit because strtoul itself would skip leading white space and take a sign, turning "-1" into a
// huge value. Base 0 lets the prefix choose, so "0x21" and "33" are the same number and "010" is
// 8.
std::optional<unsigned long> parseNumber(const std::string& text, int base) {
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    // Also catches text with no digit of the base: "a" in base 10 passes the test of the first
    // character, but strtoul stops at once and leaves end on the "a". "0x" alone fails too,
    // stopping at the "x".
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

// "LO:HI" in hex (0x prefix optional), LO below HI.
bool parseAddressRange(const std::string& text, std::uint32_t& from, std::uint32_t& to) {
    // Splits at the first colon, so a second one lands in the HI part and makes it no number. The
    // results are written only once both halves have passed, and a refused text leaves the range
    // as it was.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const auto lo = parseNumber(text.substr(0, colon), 16);
    const auto hi = parseNumber(text.substr(colon + 1), 16);
    // Bounding HI is enough for both, as LO must be below it. An unsigned long may be wider than
    // 32 bits, so without the bound the casts below could cut a large value down to a
    // valid-looking address. "100:100" is refused, because HI is not part of the range and nothing
    // would be left.
    if (!lo || !hi || *hi > 0xFFFFFFFFu || *lo >= *hi) return false;
    from = static_cast<std::uint32_t>(*lo);
    to = static_cast<std::uint32_t>(*hi);
    return true;
}

// "USIC0,SCU,w": the models named (upper case) and, with r or w alone,
// only reads or only writes.
bool parseTraceFilter(const std::string& text, TraceSelection& selection) {
    // Collects the r and w marks apart from the selection, whose own flags both start as true.
    // "usic0,w" gives the model USIC0 with reads off and writes on. Model names are not checked
    // against a list here, so any other word is taken as a model.
    bool reads = false, writes = false;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold for non-ASCII text.
        for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (item == "R")
            reads = true;
        else if (item == "W")
            writes = true;
        else if (!item.empty())
            selection.models.push_back(item);
        else
            return false;
    }
    // With neither mark the defaults stay and both directions are traced. Naming both, "r,w",
    // comes to the same.
    if (reads || writes) {
        selection.reads = reads;
        selection.writes = writes;
    }
    // An empty text gives no items at all and is refused here, since it would select nothing in
    // particular.
    return reads || writes || !selection.models.empty();
}

// "pwm,dis,P2.3": the pins by their names (pin_names.h); what is wrong
// names the one item that is not a pin.
std::string parseVcdSignals(const std::string& text, std::vector<VcdPin>& pins) {
    // The list replaces what is there: Options starts out with all board pins, and adding to them
    // would make a shorter choice impossible.
    pins.clear();
    std::size_t at = 0;
    // The loop body runs at least once, so an empty text is looked up as one empty item instead of
    // passing as an empty list.
    do {
        // With no further comma find returns npos, and min turns that into the end of the text, so
        // the last item needs no case of its own.
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        const auto pin = findNamedPin(tavrelBoard(), item);
        if (!pin)
            return item.empty() ? "an empty item in '" + text + "'"
                                : "'" + item + "' is not a pin (pins: " + pinNamesHelp(tavrelBoard()) + ")";
        pins.push_back(*pin);
        // Steps over the comma. After the last item this is size + 1 and the loop ends. After a
        // trailing comma it is exactly size, so "pwm," (size 4) goes round again at 4 with an
        // empty item.
        at = end + 1;
    } while (at <= text.size());
    return "";
}

// An option whose text `convert` turns into its value; `convert` returns
// false when the text is not one, and the error says what was expected.
CLI::Option* addConverted(CLI::App& app, const std::string& name, const std::string& description,
                          const std::string& valueName, const std::string& expected,
                          std::function<bool(const std::string&)> convert) {
    // Messages use the first of the names: "-j,--jobs" gives "-j". Without a comma, find returns
    // npos and the whole name is kept.
    const std::string flag = name.substr(0, name.find(','));
    return app
        .add_option_function<std::string>(
            name,
            [flag, expected, convert = std::move(convert)](const std::string& text) {
                // Runs while the library parses. ValidationError is a ParseError, so parseOptions
                // catches it and returns its text, for example "--web: '70000' is not a TCP port
                // (0 to 65535)".
                if (!convert(text)) throw CLI::ValidationError(flag + ": '" + text + "' is not " + expected);
            },
            description)
        ->type_name(valueName);
}

// Takes hex or decimal through base 0. The optional stays empty when the option is not given,
// which keeps "not given" apart from a given 0x00. `out` is captured by reference and written
// during the parse.
CLI::Option* addByte(CLI::App& app, const std::string& name, const std::string& description,
                     std::optional<std::uint8_t>& out) {
    return addConverted(app, name, description, "0xNN", "a byte value (0x00 to 0xFF)", [&out](const std::string& text) {
        const auto number = parseNumber(text, 0);
        if (!number || *number > 0xFF) return false;
        out = static_cast<std::uint8_t>(*number);
        return true;
    });
}

// An option whose value may be any text but the empty one; `what` names
// what it needs ("a file name").
CLI::Option* addNonEmpty(CLI::App& app, const std::string& name, const std::string& description,
                         const std::string& valueName, const std::string& what, std::string& out) {
    // In Options an empty string stands for an option that was not given. Accepting an empty value
    // would therefore drop the request without a word, so it is refused with, for example, "--vcd
    // needs a file name".
    const std::string flag = name.substr(0, name.find(','));
    return app
        .add_option_function<std::string>(
            name,
            [flag, what, &out](const std::string& text) {
                if (text.empty()) throw CLI::ValidationError(flag + " needs " + what);
                out = text;
            },
            description)
        ->type_name(valueName);
}

CLI::Option* addFile(CLI::App& app, const std::string& name, const std::string& description, std::string& out) {
    return addNonEmpty(app, name, description, "FILE", "a file name", out);
}

// A flag, refused with a value ("--batch=1").
CLI::Option* addFlag(CLI::App& app, const std::string& name, bool& out, const std::string& description) {
    return app.add_flag(name, out, description)->disable_flag_override();
}

// Option names take the first 24 columns, which leaves 80 - 24 = 56 for the wrapped texts beside
// them.
constexpr std::size_t kHelpColumn = 24;
constexpr std::size_t kHelpWidth = 80;

// `text` broken into lines of at most `width` characters at spaces: its
// words (split at any white space) joined by one space or a line break.
std::string wrapped(const std::string& text, std::size_t width) {
    // Works word by word and writes a separator only before a word that follows another on the
    // same line, so the result has no space at either end. Line breaks in the input count as white
    // space and are lost.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    std::size_t lineLength = 0;
    for (auto at = text.begin(); at != text.end();) {
        if (isSpace(*at)) {
            ++at;
            continue;
        }
        const auto end = std::find_if(at, text.end(), isSpace);
        const auto length = static_cast<std::size_t>(end - at);
        // The 1 is the space that would join the word to the line. At width 56 a line of 50 still
        // takes a word of 5 (50 + 1 + 5 = 56), while one of 6 starts a new line. A word longer
        // than the width gets a line to itself and is not cut, because an empty line takes
        // whatever comes.
        if (lineLength > 0 && lineLength + 1 + length > width) {
            out += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out.append(at, end);
        lineLength += length;
        at = end;
    }
    return out;
}

// The usage line first, then what the program does (the library's default
// puts the description above the usage line); option texts wrapped to the
// terminal's usual 80 columns.
class UsageFormatter : public CLI::Formatter {
public:
    UsageFormatter() { column_width(kHelpColumn); }
    std::string make_option_desc(const CLI::Option* option) const override {
        return wrapped(CLI::Formatter::make_option_desc(option), kHelpWidth - kHelpColumn);
    }
    // Empty because make_usage prints the description itself; returning it here as well would show
    // it twice.
    std::string make_description(const CLI::App*) const override { return ""; }
    std::string make_usage(const CLI::App* app, std::string) const override {
        return "usage: tavrel-sim [options] [image.elf]\n" + app->get_description() + "\n";
    }
};

// Its line breaks are set by hand and printed as they stand, because only option texts go through
// wrapped(). It reaches the help through get_description() in make_usage.
constexpr const char* kDescription =
    "Runs a Tavrel firmware image on the simulated board (default image: tavrel-image.elf\n"
    "of the build, found from where tavrel-sim is).\n"
    "\n"
    "Interactive when standard input is a terminal: the console in this terminal,\n"
    "board time paced to real time. Keys: Ctrl-A x quit, Ctrl-A s board state,\n"
    "Ctrl-A m monitor command, Ctrl-A h help, Ctrl-A Ctrl-A sends Ctrl-A.\n"
    "Backspace (DEL) is sent as 8.\n"
    "\n"
    "With --scenario, runs scenario files (YAML) instead, each on a fresh board,\n"
    "and reports PASS or FAIL for each: tavrel-sim [image.elf] --scenario FILE...";

// The statuses repeat the values of the kExit constants in options.h, so a change to one must be
// made in the other.
constexpr const char* kFooter =
    "Exit status: 0 done (every scenario passed), also when ended by Ctrl-A x,\n"
    "SIGINT, SIGTERM, SIGHUP, SIGQUIT or gdb's kill; 1 firmware fault or register\n"
    "access no model covers (also when the run was ended after one); 2 bad\n"
    "command line or image; 3 the firmware stopped taking input (batch); 4 the\n"
    "simulator itself failed; 5 an expectation failed (a scenario step,\n"
    "--expect-text not printed, --fail-text printed); 6 timeout (a wait step, or\n"
    "--timeout-ms reached; see --timeout-exit-code); 7 a scenario file that does\n"
    "not load (nothing is run). With several scenario files, the status of the\n"
    "first that did not pass.";

struct ServedOptions {
    CLI::Option* web;
    CLI::Option* control;
};

// --web and --control: the board served to a browser page and to scripts.
// `unserved`: the options of a run that is not served (the console here,
// an end of its own), which these exclude.
ServedOptions addServedOptions(CLI::App& app, Options& options, std::initializer_list<CLI::Option*> unserved) {
    CLI::Option* web =
        addConverted(app, "--web",
                     "serve the board page on http://127.0.0.1:PORT/ (0: any free port, printed on standard error "
                     "and written to --port-file): the board drawn live, the PWM scope, the bridge chip with "
                     "fault buttons, the console, pause/run/speed and the waveforms so far; board time paced to "
                     "real time; Ctrl-C ends the run",
                     "PORT", "a TCP port (0 to 65535)",
                     [&options](const std::string& text) {
                         // Port 0 is a valid value meaning any free port. That is why webPort and
                         // controlPort are optionals and served() asks whether they hold a value,
                         // not whether it is nonzero.
                         const auto number = parseNumber(text, 10);
                         if (!number || *number > 65535) return false;
                         options.webPort = static_cast<std::uint16_t>(*number);
                         return true;
                     })
            ->group("Served");
    CLI::Option* control =
        addConverted(app, "--control",
                     "serve the control API as JSON lines on 127.0.0.1:PORT (0: any free port) for scripts: "
                     "monitor commands, typing, events of pins, console, PWM and bridge, pause, run and step",
                     "tcp:PORT", "'tcp:PORT' (PORT 0 to 65535)",
                     [&options](const std::string& text) {
                         // rfind with position 0 tests only for the prefix. "tcp:" alone passes
                         // it, but leaves an empty number, which parseNumber refuses.
                         if (text.rfind("tcp:", 0) != 0) return false;
                         const auto number = parseNumber(text.substr(4), 10);
                         if (!number || *number > 65535) return false;
                         options.controlPort = static_cast<std::uint16_t>(*number);
                         return true;
                     })
            ->group("Served");
    // A served run has its console in the page and the API, and no end of its own.
    for (CLI::Option* served : {web, control})
        for (CLI::Option* other : unserved) served->excludes(other);
    // The two are not set to exclude each other above, so one run can be given both the page and
    // the control API.
    return {web, control};
}

// Returns the options the time-travel options exclude or need. Options are
// excluded and needed through the pointers they were added as: by name,
// each would be looked up among all the options added so far.
EarlierOptions addOptions(CLI::App& app, Options& options) {
    // An option can only be tied to one that already exists, so the order of declarations matters:
    // batch comes before console, and scenario after the ones it excludes. An exclusion holds both
    // ways in CLI11 and is stated once, while needs() works only from the option it is called on.
    CLI::Option* batch =
        addFlag(app, "--batch", options.batch,
                "console input from standard input, output to standard output byte for byte (also the "
                "default when standard input is not a terminal); typing starts with the firmware's first "
                "output; ends when the input is used up and the console has been quiet for the settle time. "
                "While typed input waits and the console stays quiet for 1 s of board time (or the settle "
                "time if longer), the firmware has stopped taking input: exit status 3")
            ->group("Console");
    addConverted(app, "--settle-ms", "settle time in ms of board time (default 300)", "N",
                 "a number of milliseconds (0 to 3600000)",
                 [&options](const std::string& text) {
                     const auto number = parseNumber(text, 10);
                     // The limit is tested before the cast to unsigned. Where unsigned long has 64
                     // bits, 4294967596 would otherwise shrink to 300 and pass for a sensible
                     // settle time.
                     if (!number || *number > 3'600'000) return false;
                     options.settleMs = static_cast<unsigned>(*number);
                     return true;
                 })
        ->group("Console");
    addFlag(app, "--full-rate", options.fullRate,
            "type at full line rate instead of waiting for the firmware to take each character")
        ->group("Console");
    addFlag(app, "--raw-del", options.rawDel, "send Backspace as typed (DEL, 127)")->group("Console");
    CLI::Option* console =
        addConverted(app, "--console",
                     "where the console is: 'pty', a new pseudo-terminal (its path is printed on standard error) "
                     "for screen, picocom or tio; 'tcp:PORT', a TCP listener on 127.0.0.1 for nc, telnet or a "
                     "script (PORT 0: any free port). Every key from there is passed on; clients may come and go; "
                     "output no client reads is held for the next one (64 KiB, older bytes dropped). This "
                     "terminal keeps Ctrl-A x, s, h and m; Ctrl-C ends the run",
                     "WHERE", "'pty' or 'tcp:PORT' (PORT 0 to 65535)",
                     [&options](const std::string& text) {
                         if (text == "pty") {
                             options.console = Options::ConsoleKind::Pty;
                             return true;
                         }
                         if (text.rfind("tcp:", 0) != 0) return false;
                         const auto number = parseNumber(text.substr(4), 10);
                         if (!number || *number > 65535) return false;
                         // Kind and port are set together, after the port has been accepted, so a
                         // bad port does not leave a half-made choice.
                         options.console = Options::ConsoleKind::Tcp;
                         options.consolePort = static_cast<std::uint16_t>(*number);
                         return true;
                     })
            ->group("Console")
            ->excludes(batch);
    // Writes the same field as --console, so the two exclude each other; otherwise one would
    // override the other.
    CLI::Option* pty =
        app.add_flag_callback(
               "--pty", [&options] { options.console = Options::ConsoleKind::Pty; }, "short for --console pty")
            ->disable_flag_override()
            ->group("Console")
            ->excludes(batch)
            ->excludes(console);
    addFile(app, "--pty-link",
            "with --console pty: a symbolic link FILE to the pseudo-terminal, for a fixed name "
            "(removed at the end)",
            options.ptyLink)
        ->group("Console");
    CLI::Option* consoleLog =
        addFile(app, "--console-log", "write the firmware's console output to FILE as it comes, whatever the console",
                options.consoleLogPath)
            ->group("Console");
    CLI::Option* portFile =
        addFile(app, "--port-file",
                "once every listener is up, write the TCP ports bound to FILE, one 'gdb PORT', 'console PORT', "
                "'web PORT' or 'control PORT' line each, so that scripts can use port 0",
                options.portFile)
            ->group("Console");

    addByte(app, "--bridge-diag", "the bridge chip reports this diagnosis value for the whole run (a fault that stays)",
            options.bridgeDiagnosis)
        ->group("Board");
    addByte(app, "--bridge-rev", "the bridge chip's revision value (default 0x21)", options.bridgeRevision)
        ->group("Board");

    CLI::Option* stateJson =
        addFile(app, "--state-json",
                "on exit, write the board's state as JSON to FILE (its fields: docs/state.schema.json)",
                options.stateJsonPath)
            ->group("Outputs");
    CLI::Option* vcd = addFile(app, "--vcd", "on exit, write the pins' waveforms (VCD, from time 0)", options.vcdPath)
                           ->group("Outputs");
    // Does not use addConverted, whose message could only say that the whole text is wrong.
    // parseVcdSignals returns a reason that names the single bad item, and that is passed on.
    app.add_option_function<std::string>(
           "--vcd-signals",
           [&options](const std::string& text) {
               if (const std::string error = parseVcdSignals(text, options.vcdPins); !error.empty())
                   throw CLI::ValidationError("--vcd-signals: " + error);
           },
           "the pins in the waveforms, comma-separated: board pins (" + pinNamesHelp(tavrelBoard()) +
               "; all board pins by default)")
        ->type_name("LIST")
        ->group("Outputs")
        ->needs(vcd);
    CLI::Option* trace =
        addFile(app, "--trace",
                "write every register access to FILE as it happens, naming the accessing function; a run of "
                "identical reads (a poll) is one line with its count",
                options.tracePath)
            ->group("Outputs");
    addConverted(
        app, "--trace-range", "trace only addresses LO up to (not including) HI, hex", "LO:HI",
        "an address range LO:HI (hex, LO below HI)",
        [&options](const std::string& text) { return parseAddressRange(text, options.trace.from, options.trace.to); })
        ->group("Outputs")
        ->needs(trace);
    // Fills the models and the read and write flags of the same TraceSelection whose addresses
    // --trace-range sets, so the two options can be combined in either order.
    addConverted(app, "--trace-filter",
                 "trace only the accesses LIST names, comma-separated: models (SCU, SCS, PORTS, USIC0, CCU40) "
                 "and 'r' (reads) or 'w' (writes); e.g. USIC0,w",
                 "LIST", "a list of model names and r or w",
                 [&options](const std::string& text) { return parseTraceFilter(text, options.trace); })
        ->group("Outputs")
        ->needs(trace);

    CLI::Option* gdb =
        addConverted(app, "--gdb",
                     "start halted at reset and serve gdb on 127.0.0.1:PORT (0: any free port, printed on standard "
                     "error and written to --port-file) (gdb-multiarch: set "
                     "architecture armv6-m, target remote :PORT), one client at a time; the console stays live "
                     "while the target runs; detach to run on (a later client halts it again), kill to end",
                     "PORT", "a TCP port (0 to 65535)",
                     [&options](const std::string& text) {
                         const auto number = parseNumber(text, 10);
                         if (!number || *number > 65535) return false;
                         options.gdbPort = static_cast<std::uint16_t>(*number);
                         return true;
                     })
            ->group("Debugging");
    addFlag(app, "--gdb-no-halt", options.gdbNoHalt,
            "with --gdb: do not halt at reset; the firmware runs from the start, and a client that attaches "
            "halts it where it is")
        ->group("Debugging")
        ->needs(gdb);
    addFlag(app, "--no-fast-forward", options.noFastForward,
            "run every iteration of the firmware's register polling loops instead of skipping identical "
            "ones (same results, slower; for comparing)")
        ->group("Debugging");

    // Takes one or more words after it, -1 meaning no upper limit. An image therefore has to stand
    // before it: in "--scenario a.yaml image.elf" both words become scenario files.
    CLI::Option* scenario =
        app.add_option("--scenario", options.scenarioFiles,
                       "run the scenario files (YAML: steps in board time), each on a fresh board; a file "
                       "that does not load stops the run before anything runs")
            ->type_name("FILE")
            ->expected(1, -1)
            ->group("Scenarios and checks");
    // Each of these concerns the console, debugger or output file of one single board, while a
    // scenario run makes a fresh board for each file and may run several at once.
    for (CLI::Option* other : {batch, pty, console, consoleLog, portFile, gdb, stateJson, vcd, trace})
        scenario->excludes(other);
    addConverted(app, "-j,--jobs", "scenario files run at once (default 1)", "N", "a number of jobs (1 to 256)",
                 [&options](const std::string& text) {
                     const auto number = parseNumber(text, 10);
                     // Zero is refused as well, since with no job at all no scenario file could
                     // run.
                     if (!number || *number == 0 || *number > 256) return false;
                     options.jobs = static_cast<unsigned>(*number);
                     return true;
                 })
        ->group("Scenarios and checks")
        ->needs(scenario);
    addInsightOptions(app, options.insights, scenario);
    addFile(app, "--junit", "write a JUnit XML report of the scenarios to FILE (one test case per file)",
            options.junitPath)
        ->group("Scenarios and checks")
        ->needs(scenario);
    // Shares the group and exclusions of the two text checks. They do not demand --batch, because
    // a run whose standard input is not a terminal is a batch run without it.
    auto addText = [&](const std::string& name, const std::string& description, std::string& out) {
        return addNonEmpty(app, name, description, "TEXT", "a text", out)
            ->group("Scenarios and checks")
            ->excludes(scenario)
            ->excludes(pty)
            ->excludes(console);
    };
    CLI::Option* expectText = addText("--expect-text",
                                      "batch: end the run as passed once the console has printed TEXT (status 5 if it "
                                      "goes quiet without)",
                                      options.expectText);
    CLI::Option* failText = addText(
        "--fail-text", "batch: end the run as failed (status 5) once the console has printed TEXT", options.failText);
    // Unlike the two text options this one does not exclude --scenario: there the limit applies to
    // each scenario. Its maximum of 1000000000 still fits a 32-bit unsigned.
    CLI::Option* timeoutMs =
        addConverted(app, "--timeout-ms", "end a batch run, or each scenario, after N ms of board time (status 6)", "N",
                     "a number of milliseconds (1 to 1000000000)",
                     [&options](const std::string& text) {
                         const auto number = parseNumber(text, 10);
                         if (!number || *number == 0 || *number > 1'000'000'000) return false;
                         options.timeoutMs = static_cast<unsigned>(*number);
                         return true;
                     })
            ->group("Scenarios and checks")
            ->excludes(pty)
            ->excludes(console);
    // Does not need --timeout-ms, because a wait step in a scenario can also end in a timeout. The
    // upper limit of 255 is the largest exit status a POSIX parent normally sees.
    addConverted(app, "--timeout-exit-code", "the exit status of a timeout instead of 6", "N",
                 "an exit status (0 to 255)",
                 [&options](const std::string& text) {
                     const auto number = parseNumber(text, 10);
                     if (!number || *number > 255) return false;
                     options.timeoutExitCode = static_cast<int>(*number);
                     return true;
                 })
        ->group("Scenarios and checks");
    // Comes after the others because its exclusions take their pointers.
    const ServedOptions served =
        addServedOptions(app, options, {batch, console, pty, scenario, expectText, failText, timeoutMs});
    // Filled by position with pointers of one type, so the order must follow that of
    // EarlierOptions; a swap would still compile and tie the time-travel options to the wrong
    // ones.
    return {scenario, console, pty, served.web, served.control, gdb};
}

// True when `a` and `b` are one regular file (also through links), or
// one path that does not exist yet. Devices (/dev/null) may take several.
bool sameFile(const std::string& a, const std::string& b) {
    // The word struct is required here, since stat is also the name of the function called below.
    struct stat first {
    }, second{};
    // When both exist, equal device and inode numbers mean one file, whatever the names, so hard
    // and symbolic links are caught. Testing one of them for being a regular file is enough, as
    // both are then the same. Two uses of /dev/null match in number but are not regular, and so
    // count as different.
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // Reached when at least one path cannot be examined, usually because it is yet to be created.
    // weakly_canonical resolves the part that exists and tidies the rest, so with an existing
    // directory out, "out/./t.log" and "out/t.log" are equal. The error code form keeps a failure
    // from throwing; such paths count as different.
    std::error_code error;
    const std::filesystem::path canonicalA = std::filesystem::weakly_canonical(a, error);
    if (error) return false;
    const std::filesystem::path canonicalB = std::filesystem::weakly_canonical(b, error);
    return !error && canonicalA == canonicalB;
}

// Two outputs written to one file would corrupt each other, and an output
// on an input would destroy it: refused, naming both.
std::string sharedOutputError(const Options& options) {
    // Holds a reference into the Options object, not a copy, so these entries are good only while
    // that object lives and its scenario list is unchanged.
    struct Named {
        const char* flag;
        const std::string& path;
    };
    // An output takes part in the comparison only through its row in this table, so a new output
    // option needs a row as well.
    const Named outputs[] = {
        {"--state-json", options.stateJsonPath}, {"--vcd", options.vcdPath},
        {"--trace", options.tracePath},          {"--console-log", options.consoleLogPath},
        {"--port-file", options.portFile},       {"--junit", options.junitPath},
        {"--record", options.timeTravel.record}, {"--record-scenario", options.timeTravel.recordScenario}};
    std::vector<Named> inputs;
    // An empty image means the default one, whose path is not known at this point.
    if (!options.image.empty()) inputs.push_back({"the image", options.image});
    for (const std::string& file : options.scenarioFiles) inputs.push_back({"--scenario", file});
    // Compares each output only with those before it, so a pair is tested once and none with
    // itself. With --vcd and --trace both on "x", the match comes at i = 2, j = 1 and the message
    // names --vcd first. Inputs are not compared with one another, so a scenario file may be
    // listed twice.
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        if (outputs[i].path.empty()) continue;
        for (std::size_t j = 0; j < i; ++j)
            if (!outputs[j].path.empty() && sameFile(outputs[i].path, outputs[j].path))
                return std::string(outputs[j].flag) + " and " + outputs[i].flag + " name the same file " +
                       quotedPath(outputs[i].path);
        for (const Named& input : inputs)
            if (sameFile(outputs[i].path, input.path))
                return std::string(outputs[i].flag) + " names the file of " + input.flag + ", " +
                       quotedPath(input.path);
    }
    return "";
}

}  // namespace

// An empty result does not yet mean that there is something to run: for --help and --version it
// comes with options.reply filled, which the caller has to look at first. After an error, options
// may be partly filled.
std::string parseOptions(int argc, const char* const* argv, Options& options) {
    CLI::App app(kDescription, "tavrel-sim");
    app.formatter(std::make_shared<UsageFormatter>());
    app.footer(kFooter);
    app.allow_extras();  // the image, and words that are none, are checked below
    app.set_help_flag("--help,-h", "print this help and exit");
    app.set_version_flag("--version", "tavrel-sim " TAVREL_SIM_VERSION, "print the version and exit");
    // addOptions runs first, as an argument of this call, so the options that the time-travel ones
    // exclude or need already exist.
    addTimeTravelOptions(app, options.timeTravel, addOptions(app, options));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help and version requests are exceptions derived from ParseError, so their handlers
        // must stand before the general one, which would otherwise return them as errors.
        options.reply = app.help();
        return "";
    } catch (const CLI::CallForVersion& e) {
        options.reply = std::string(e.what()) + "\n";
        return "";
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    // Tested on the result, because either --console pty or --pty will do and both set this field.
    // Done after the parse, it does not depend on the order of the words.
    if (!options.ptyLink.empty() && options.console != Options::ConsoleKind::Pty)
        return "--pty-link needs --console pty";
    for (const std::string& word : app.remaining()) {
        // What the parser did not recognise ends up here. A lone "-" has size 1 and is taken as an
        // image path, not as an option.
        if (word.size() > 1 && word[0] == '-') return "unknown option " + word;
        if (word.empty()) return "the image's path is empty";
        // A filled image means an earlier word was taken already, so this relies on the caller
        // passing Options with an empty image.
        if (!options.image.empty())
            return "more than one image given (" + quotedPath(options.image) + " and " + quotedPath(word) + ")";
        options.image = word;
    }
    // Must come last: the image is one of the inputs compared, and it is known only after the loop
    // above.
    return sharedOutputError(options);
}

}  // namespace tavrel::cli
