#include "cli/served_session.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "board/board.h"
#include "cli/control_api.h"
#include "cli/monitor.h"
#include "cli/output_file.h"
#include "cli/pacing.h"
#include "cli/raw_console.h"
#include "debugging/vcd.h"

namespace tavrel::cli {

namespace {

// Board time of one slice when the board runs as fast as it goes (also a
// step): short enough that what a page asks is taken within a moment.
constexpr Ticks kFastSlice = millis(1);
constexpr auto kPacedWait = std::chrono::milliseconds(2);

// A page's WebSocket as a peer of the control API.
class PagePeer final : public ControlPeer {
public:
    PagePeer(WebServer& server, std::uint64_t page) : server_(server), page_(page) {}
    void send(const std::string& message) override { server_.send(page_, message); }

private:
    WebServer& server_;
    std::uint64_t page_;
};

// The pins' waveforms since time 0, written to a file of a directory of
// its own during the run, for the page's download.
class WaveformRecord {
public:
    explicit WaveformRecord(Pads& pads) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrel-sim-web-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw SetupError("--web: cannot make a directory for the waveforms");
        dir_ = pattern;
        file_ = std::make_unique<VcdFile>(pads, dir_ + "/waveforms.vcd", 0);
    }
    ~WaveformRecord() {
        file_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The file as it is at `now`, and the line that ends the dump there.
    WebServer::Waveforms snapshot(Ticks now) {
        file_->flushBefore(now);
        WebServer::Waveforms waves;
        waves.fd = ::open(file_->path().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (waves.fd >= 0 && ::fstat(waves.fd, &status) == 0) waves.size = std::size_t(status.st_size);
        waves.tail = "#" + std::to_string(wholeNanoseconds(now)) + "\n";
        return waves;
    }

private:
    std::string dir_;
    std::unique_ptr<VcdFile> file_;
};

class ServedSession {
public:
    ServedSession(Board& board, const Options& options, const SessionHooks& hooks, Monitor& monitor,
                  ServedListeners& listeners, ControlApi::FaultListener faultListener)
        : board_(board),
          hooks_(hooks),
          listeners_(listeners),
          api_(board, monitor, options.rawDel),
          pacer_(board.now()) {
        api_.setFaultListener(std::move(faultListener));
        if (listeners.web) waves_.emplace(board.pads());
    }

    int run() {
        const ConsolePoll debuggerConsole = [this](GdbServer::Activity activity) {
            // While a debugger runs the target, board time waits for real time.
            if (activity == GdbServer::Activity::TargetRunning)
                while (pacer_.allowed(board_.now()) < board_.now())
                    if (!serve(std::chrono::milliseconds(1))) return false;
            api_.publish();
            const bool goOn = serve(std::chrono::milliseconds(0));
            if (hooks_.afterRun) hooks_.afterRun();
            return goOn;
        };
        if (hooks_.debugger && !hooks_.debugger(true, debuggerConsole)) return endedByUser(board_);
        std::chrono::milliseconds wait(0);
        while (serve(wait)) {
            if (hooks_.debugger && !hooks_.debugger(false, debuggerConsole)) break;
            wait = runSlice();
            api_.publish();
        }
        reportLineErrors(board_);
        return stoppedBy_ ? reportAbnormalEnd(board_, *stoppedBy_) : endedByUser(board_);
    }

private:
    // Runs the board as far as the settings allow now; returns how long to
    // wait for input before the next slice.
    std::chrono::milliseconds runSlice() {
        const RunSettings& settings = api_.run();
        if (settings.speed != speed_ || settings.paused != paused_) {
            speed_ = settings.speed;
            paused_ = settings.paused;
            pacer_.restart(board_.now(), std::max(speed_, 1u));
        }
        if (stoppedBy_ && board_.pads().resets() != resetsAtStop_)
            stoppedBy_.reset();  // reset: the firmware runs again
        if (stoppedBy_ || (settings.paused && !settings.step)) return api_.untilNextState();
        const Ticks now = board_.now();
        const bool fast = settings.step || settings.speed == RunSettings::kAsFastAsPossible;
        const Ticks target = settings.step ? std::min(settings.step->until, now + kFastSlice)
                             : fast        ? now + kFastSlice
                                           : pacer_.allowed(now);
        if (target <= now) return kPacedWait;
        const RunResult result = board_.runUntil(target);
        if (hooks_.afterRun) hooks_.afterRun();
        if (result.reason != StopReason::Deadline) {
            // The firmware stopped (a fault, a loud report): the board stays
            // as it is for the pages to show, until a reset or the end.
            stoppedBy_ = result.reason;
            resetsAtStop_ = board_.pads().resets();
            api_.stopped(board_.fault()                 ? describe(*board_.fault())
                         : board_.loudReports().empty() ? toString(result.reason)
                                                        : describe(board_.loudReports().back()));
        }
        return fast ? std::chrono::milliseconds(0) : kPacedWait;
    }

    // Waits up to `wait` for pages and scripts, then takes what they sent;
    // false once the user ended the run.
    bool serve(std::chrono::milliseconds wait) {
        if (StopSignals::requested()) return false;
        std::vector<pollfd> fds;
        if (listeners_.web) fds.push_back({listeners_.web->wakeFd(), POLLIN, 0});
        if (listeners_.control) listeners_.control->addWaitFds(fds);
        ::poll(fds.data(), fds.size(), int(wait.count()));
        if (listeners_.web) {
            for (WebServer::Event& event : listeners_.web->takeEvents()) takePageEvent(event);
            listeners_.web->serveDownloads([this] { return waves_->snapshot(board_.now()); });
        }
        if (listeners_.control) listeners_.control->serve(api_);
        return !StopSignals::requested();
    }

    void takePageEvent(WebServer::Event& event) {
        using Kind = WebServer::Event::Kind;
        if (event.kind == Kind::Opened) {
            auto& peer = pages_[event.page] = std::make_unique<PagePeer>(*listeners_.web, event.page);
            api_.connect(*peer);
            return;
        }
        const auto it = pages_.find(event.page);
        if (it == pages_.end()) return;
        switch (event.kind) {
        case Kind::Message: api_.handle(*it->second, event.text); break;
        case Kind::Refused: ControlApi::refuse(*it->second, event.text); break;
        case Kind::Closed:
            api_.disconnect(*it->second);
            pages_.erase(it);
            break;
        case Kind::Opened: break;
        }
    }

    Board& board_;
    const SessionHooks& hooks_;
    ServedListeners& listeners_;
    StopSignals signals_;
    ControlApi api_;
    RealTimePacer pacer_;
    unsigned speed_ = 1;
    bool paused_ = false;
    std::optional<StopReason> stoppedBy_;
    std::size_t resetsAtStop_ = 0;
    std::map<std::uint64_t, std::unique_ptr<PagePeer>> pages_;
    std::optional<WaveformRecord> waves_;
};

}  // namespace

ServedListeners openServedListeners(const Options& options) {
    ServedListeners listeners;
    if (options.webPort) {
        listeners.web = std::make_unique<WebServer>(*options.webPort);
        std::fprintf(stderr, "tavrel-sim: board page on http://127.0.0.1:%u/\n", unsigned(listeners.web->port()));
    }
    if (options.controlPort) {
        listeners.control = std::make_unique<ControlPort>(*options.controlPort);
        std::fprintf(stderr, "tavrel-sim: control on 127.0.0.1:%u (JSON lines)\n", unsigned(listeners.control->port()));
    }
    return listeners;
}

int runServed(Board& board, const Options& options, const SessionHooks& hooks, Monitor& monitor,
              ServedListeners& listeners, ControlApi::FaultListener faultListener) {
    ServedSession session(board, options, hooks, monitor, listeners, std::move(faultListener));
    // This terminal takes no keys: the console is the page's and the API's.
    if (::isatty(STDIN_FILENO)) std::fprintf(stderr, "tavrel-sim: Ctrl-C ends the run\n");
    return session.run();
}

}  // namespace tavrel::cli
