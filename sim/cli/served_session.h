// The board served to pages and scripts (--web PORT, --control tcp:PORT):
// board time paced to real time at the speed they set, paused, run and
// stepped by them, until the user ends the run (Ctrl-C, a stop signal).
#pragma once
#include <memory>

#include "cli/control_port.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/web_server.h"

namespace tavrel {
class Board;
}

namespace tavrel::cli {

class Monitor;

struct ServedListeners {
    std::unique_ptr<WebServer> web;
    std::unique_ptr<ControlPort> control;
};

// Listens where the options ask; throws SetupError.
ServedListeners openServedListeners(const Options& options);

// Runs the session; returns the exit status. The simulation runs on this
// thread alone: what pages and scripts ask is carried out between slices.
// `faultListener` is told of the bridge faults the control API injects.
int runServed(Board& board, const Options& options, const SessionHooks& hooks, Monitor& monitor,
              ServedListeners& listeners, ControlApi::FaultListener faultListener = {});

}  // namespace tavrel::cli
