/*
 * Turns a command line into one run and its exit status. tavrelSim reads the options, then either
 * passes scenario files to runScenarioFiles or builds a single board, loads the image and any
 * snapshot, and attaches recorders, output files and listeners before one of four session kinds
 * runs. What goes wrong with the options, the image or the setup ends in kExitUsage before board
 * time is run. After a run the outputs are finished in a set order, and a failure there shows in
 * the status only if the run itself ended with kExitOk.
 */
#include "cli/tavrel_sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "board/board.h"
#include "board/bridge_chip.h"
#include "board/snapshot.h"
#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "cli/board_state.h"
#include "cli/console_port.h"
#include "cli/debug_aids.h"
#include "cli/input_record.h"
#include "cli/insight_files.h"
#include "cli/junit_report.h"
#include "cli/monitor.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/raw_console.h"
#include "cli/run_files.h"
#include "cli/scenario.h"
#include "cli/scenario_recorder.h"
#include "cli/scenario_runner.h"
#include "cli/served_session.h"
#include "cli/session.h"
#include "core/message_text.h"

namespace tavrel::cli {

namespace {

// A one-line message on standard error; control characters that came in
// with a name from outside are escaped, so that it stays one line.
void printError(const std::string& text) { std::fprintf(stderr, "tavrel-sim: %s\n", escapedControls(text).c_str()); }

// The build's image, beside the executable's directory as the build lays them out.
std::string defaultImage() {
    // With an error code read_symlink does not throw; when the link cannot be read, the path is
    // returned as it is and so counts from the working directory.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return TAVREL_DEFAULT_IMAGE_FROM_EXE;
    // Resolves ".." by text alone, without looking at the disk: an executable /b/cli/sim and a
    // relative path ../img would give /b/img.
    return (exe.parent_path() / TAVREL_DEFAULT_IMAGE_FROM_EXE).lexically_normal().string();
}

}  // namespace

// Works in the order report file, scenarios, image, run, so that each kind of bad input is found
// before the first scenario starts.
int runScenarioFiles(const Options& options) {
    std::optional<OutputFile> junit;
    try {
        if (!options.junitPath.empty()) junit.emplace(options.junitPath, "the JUnit report");
    } catch (const SetupError& e) {
        printError(e.what());
        return kExitUsage;
    }
    // Closes the file as well as writing it, so it may be called once per run: either for the
    // refused files or for the results. Without a report to write it counts as success.
    auto writeReport = [&](const std::vector<ScenarioResult>& results) {
        if (!junit) return true;
        std::ostringstream xml;
        writeJunitReport(xml, results);
        junit->write(xml.str());
        return junit->close();
    };

    std::vector<Scenario> scenarios;
    std::vector<ScenarioResult> refused;
    // A file that fails to load does not end the loop, so one run names the faults of all the bad
    // files.
    for (const std::string& file : shardFiles(options.scenarioFiles, options.insights.shard)) {
        try {
            scenarios.push_back(loadScenario(file, tavrelBoard()));
        } catch (const ScenarioError& e) {
            for (const std::string& reason : e.reasons) printError(reason);
            refused.push_back(notLoaded(file, e.reasons));
        }
    }
    // One refused file is enough to run none. The report then holds the refused files only, and
    // its own success is not looked at because the status is a failure already.
    if (!refused.empty()) {
        writeReport(refused);
        return kExitBadScenario;
    }
    std::optional<InsightFiles> insights;
    // This board runs no scenario: loading the image into it finds a bad image once, ahead of the
    // runs, and gives the insights the image they need.
    const std::unique_ptr<Board> imageCheck = makeTavrelBoard();
    try {
        imageCheck->load(options.image);
        insights.emplace(options.insights, imageCheck->image());
    } catch (const std::exception& e) {
        printError(e.what());
        return kExitUsage;
    }
    ScenarioSettings settings;
    // Captures insights by reference, so insights has to outlive runScenarios. The
    // shared_ptr<void> lets the holder end the observation by dropping it, without knowing its
    // type.
    settings.observe = [&insights](Board& board, const std::string& name) -> std::shared_ptr<void> {
        return insights->observe(board, name);
    };
    settings.image = options.image;
    // Without the option the default of ScenarioSettings stays in force.
    if (options.timeoutMs) settings.timeout = millis(*options.timeoutMs);
    settings.timeoutExitCode = options.timeoutExitCode;
    settings.bridgeDiagnosis = options.bridgeDiagnosis;
    settings.bridgeRevision = options.bridgeRevision;
    settings.fullRate = options.fullRate;
    settings.fastForward = !options.noFastForward;
    settings.loadState = options.timeTravel.loadState;
    settings.saveOnFailDir = options.timeTravel.saveOnFailDir;
    const std::vector<ScenarioResult> results = runScenarios(scenarios, settings, options.jobs);
    const int status = overallStatus(results);
    const bool written = insights->finish();
    // writeReport stands first so that it is called whatever the status; with the status test in
    // front, a failed run would leave no report. A lost output turns only kExitOk into
    // kExitSimulatorError, so a scenario's failure is never hidden.
    if ((!writeReport(results) || !written) && status == kExitOk) return kExitSimulatorError;
    return status;
}

namespace {

// Standard input is a terminal and this process is not in its background:
// the terminal can take the Ctrl-A commands. Started in the background of
// its controlling terminal (`tavrel-sim --pty &`), raw mode would stop the
// process (SIGTTOU); a terminal that controls no job here cannot.
bool inForegroundOfATerminal() {
    if (::isatty(STDIN_FILENO) != 1) return false;
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    // tcgetpgrp gives -1 when the terminal is not the controlling one of this process; no job
    // control can stop it there, so that counts as foreground.
    return foreground < 0 || foreground == ::getpgrp();
}

// Descriptors 0 to 2 that are closed (`>&-`) get /dev/null: a file opened
// later would otherwise take the descriptor and get the console's bytes or
// the messages.
void putNullOnClosedStandardStreams() {
    // Goes upwards because open returns the lowest free descriptor: with 0 and 2 closed, the first
    // open yields 0 and the next yields 2, each already in place. Only a different number needs
    // the dup2, and the spare one is then closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace

int tavrelSim(int argc, char** argv) {
    // First of all: a stop signal from the first instant ends the run as
    // later ones do, with its files written.
    std::optional<StopSignals> stopSignals(std::in_place);
    putNullOnClosedStandardStreams();
    // A console reader that goes away (a closed pipe, a dropped connection)
    // is noticed at the write, and the run goes on to write its outputs.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    // An empty string from parseOptions means success.
    if (const std::string error = parseOptions(argc, argv, options); !error.empty()) {
        printError(error + " (see --help)");
        return kExitUsage;
    }
    // Options that are answered with a text alone end here, before an image is looked for.
    if (!options.reply.empty()) {
        std::fputs(options.reply.c_str(), stdout);
        return kExitOk;
    }
    if (options.image.empty()) options.image = defaultImage();
    if (!options.scenarioFiles.empty()) {
        // Scenario runs end at a stop signal as any program does.
        stopSignals.reset();
        // A signal that came while stopSignals was in place was only noted, so it is raised again.
        // This has to follow the reset, or it would merely be noted once more.
        if (const int signal = StopSignals::received()) std::raise(signal);
        return runScenarioFiles(options);
    }

    try {
        const std::unique_ptr<Board> board = makeTavrelBoard();
        try {
            board->load(options.image);
        } catch (const std::exception& e) {
            printError(e.what());
            return kExitUsage;
        }
        // The snapshot goes in after the image and before the bridge, pacing and fast-forward
        // settings, so that loading it cannot undo what the command line asks for.
        if (!options.timeTravel.loadState.empty()) {
            try {
                loadSnapshotFile(*board, options.timeTravel.loadState);
            } catch (const SnapshotError& e) {
                std::fprintf(stderr, "tavrel-sim: %s\n", e.what());
                return kExitUsage;
            }
        }
        BridgeChip& bridge = board->get<BridgeChip>();
        if (options.bridgeDiagnosis) bridge.setFixedDiagnosis(options.bridgeDiagnosis);
        if (options.bridgeRevision) bridge.setRevision(*options.bridgeRevision);
        board->get<Terminal>().setPacing(options.fullRate ? Terminal::Pacing::FullRate : Terminal::Pacing::Typist);
        board->setFastForward(!options.noFastForward);

        Monitor monitor(*board);
        std::vector<RecordedInput> replay;
        if (!options.timeTravel.replay.empty()) {
            try {
                replay = loadInputRecord(*board, options.timeTravel.replay);
            } catch (const InputRecordError& e) {
                std::fprintf(stderr, "tavrel-sim: %s\n", e.what());
                return kExitUsage;
            }
        }
        // Declared empty outside the try block so that they last through the session. They are
        // destroyed in reverse order, so a new member of this group belongs after whatever it
        // refers to.
        std::optional<DebugAids> aids;
        // After the aids: it lets go of their write listener when it goes.
        std::optional<InputRecorder> recorder;
        std::optional<ScenarioRecorder> scenarioRecorder;  // follows the recorder: it goes first
        std::unique_ptr<ConsolePort> port;
        std::optional<RunFiles> files;
        std::optional<InsightFiles> insights;
        ServedListeners served;  // --web, --control
        try {
            files.emplace(*board, options);
            insights.emplace(options.insights, board->image());
            aids.emplace(*board, options, monitor);
            if (options.console == Options::ConsoleKind::Pty) port = openPtyPort(options.ptyLink);
            if (options.console == Options::ConsoleKind::Tcp) port = openTcpPort(options.consolePort);
            if (port) std::fprintf(stderr, "tavrel-sim: console on %s\n", port->where().c_str());
            served = openServedListeners(options);
            // The scenario recorder is built on the input recorder, so --record-scenario needs one
            // even when --record is not given.
            if (!options.timeTravel.record.empty() || !options.timeTravel.recordScenario.empty())
                recorder.emplace(*board, monitor, *aids, options.timeTravel.record);
            if (!options.timeTravel.recordScenario.empty())
                scenarioRecorder.emplace(
                    *board, *recorder, options.timeTravel.recordScenario,
                    ScenarioRecorder::Setup{options.image, options.timeTravel.loadState, options.fullRate,
                                            options.bridgeDiagnosis, options.bridgeRevision});
            // Comes last because the port numbers are known only once the listeners are open; a
            // listener that was not asked for is passed as nullopt.
            files->writePorts(aids->gdbPort(), port ? port->tcpPort() : std::nullopt,
                              served.web ? std::optional(served.web->port()) : std::nullopt,
                              served.control ? std::optional(served.control->port()) : std::nullopt);
        } catch (const SetupError& e) {
            printError(e.what());
            return kExitUsage;
        }

        // Each step wraps the hooks before it, so the session sees one set: the debug aids
        // innermost, then the console log, then the scenario recorder if there is one.
        SessionHooks hooks = files->withConsoleLog(aids->hooks());
        if (scenarioRecorder) hooks = scenarioRecorder->withOutput(hooks);
        std::unique_ptr<RunInsights::Observed> observed =
            insights->observe(*board, std::filesystem::path(options.image).filename().string());
        int status = kExitOk;
        // The first match wins: replay, then served, then a pty or TCP console, then this
        // terminal. Input from a pipe fails the isatty test and so runs as batch, as do --batch
        // and the quick checks on a terminal.
        if (!options.timeTravel.replay.empty())
            status = runReplay(*board, replay, hooks, monitor);
        else if (options.served())
            status = runServed(
                *board, options, hooks, monitor, served,
                recorder ? ControlApi::FaultListener([&](std::string_view name) { recorder->bridgeFault(name); })
                         : ControlApi::FaultListener{});
        else if (port)
            status = runInteractive(*board, options, hooks, {port.get(), inForegroundOfATerminal()}, monitor);
        else if (!options.batch && !options.quickChecks() && ::isatty(STDIN_FILENO))
            status = runInteractive(*board, options, hooks, ConsoleLine{}, monitor);
        else
            status = runBatch(*board, options, hooks);

        // The scenario recorder finishes before the recorder it draws on. Both finish calls stand
        // ahead of the status test, so they also run after a failed session.
        if (scenarioRecorder && !scenarioRecorder->finish() && status == kExitOk) status = kExitSimulatorError;
        if (recorder && !recorder->finish() && status == kExitOk) status = kExitSimulatorError;
        // Ends the observation before insights->finish() completes its files.
        observed.reset();
        bool written = files->finish(*board, port.get());
        // The call stands to the left of && so that it runs even when an earlier output failed;
        // the other way round, one failure would leave the remaining outputs unfinished.
        written = insights->finish() && written;
        written = monitor.finish() && written;
        written = aids->finish() && written;
        if (!written && status == kExitOk) status = kExitSimulatorError;
        return status;
    } catch (const std::exception& e) {
        // Reached by exceptions that no inner handler took, including those thrown while the
        // session runs.
        printError(std::string("simulator error: ") + e.what());
        return kExitSimulatorError;
    }
}

}  // namespace tavrel::cli
