// The control API: small JSON messages that drive the board and report
// what it does, spoken by the board page over its WebSocket (--web) and by
// scripts as JSON lines over a socket (--control tcp:PORT).
//
// Every request is a JSON object with a "type" and an optional "id" (copied
// into the answer); each gets one answer, {"type":"ok",...} or
// {"type":"error","error":"why"}. Requests: monitor, type, subscribe, pause,
// run, step, speed, fault, state. Events go to the peers that subscribed:
// console (bytes as they come), pin (each change of the chosen pins, at its
// board time), spi and bridge, pwm, state (a snapshot about 30 times a
// second, for the page), reset and stopped. The README lists the fields.
//
// Only the simulation thread calls it, at the ends of slices: requests are
// taken there and events leave from there.
#pragma once
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_description.h"
#include "core/sim_time.h"

namespace tavrel {
class Board;
class BridgeChip;
}  // namespace tavrel

namespace tavrel::cli {

class Monitor;

// A peer of the control API: a page or a script.
class ControlPeer {
public:
    virtual ~ControlPeer() = default;
    // Queues one message (a JSON text without line end) for the peer; never blocks.
    virtual void send(const std::string& message) = 0;
};

// How the board is to run, as the peers set it.
struct RunSettings {
    static constexpr unsigned kAsFastAsPossible = 0;
    bool paused = false;
    unsigned speed = 1;  // times real time; kAsFastAsPossible
    // A step: run up to this board time, then pause and answer the peer.
    struct Step {
        Ticks until = 0;
        ControlPeer* peer = nullptr;
        nlohmann::ordered_json id;  // the request's, for the answer
    };
    std::optional<Step> step;
};

// The control API's bridge faults by name: "over-temperature", "scg1",
// "scvs1", "scg2", "scvs2", "clear". False: no such fault (nothing done).
bool knownBridgeFault(std::string_view name);
bool injectBridgeFault(BridgeChip& bridge, std::string_view name);

class ControlApi {
public:
    // A message longer than this is refused (it is not parsed).
    static constexpr std::size_t kMaxMessageBytes = 4096;
    // Names this protocol in the hello message; a change that drops or
    // redefines a message or field changes it.
    static constexpr const char* kFormat = "tavrel-sim-control/1";

    ControlApi(Board& board, Monitor& monitor, bool rawDel);
    ~ControlApi();
    ControlApi(const ControlApi&) = delete;
    ControlApi& operator=(const ControlApi&) = delete;
    // Told of every bridge fault a peer injects, once it is (for --record:
    // the board shows the faults now present).
    using FaultListener = std::function<void(std::string_view name)>;
    void setFaultListener(FaultListener listener) { faultListener_ = std::move(listener); }

    // A peer came: it is greeted. It gets no events until it subscribes.
    void connect(ControlPeer& peer);
    void disconnect(ControlPeer& peer);
    // One message from `peer`: carried out now (a step: started now,
    // answered once done), or refused with the reason.
    void handle(ControlPeer& peer, std::string_view message);
    // Answers a message that could not be taken whole (too long, binary).
    static void refuse(ControlPeer& peer, const std::string& reason);

    // After every stretch of board time: console bytes, pin changes, SPI
    // words and resets go out at once; the state and changed PWM and bridge
    // figures at most 30 times a second of real time. A step that reached
    // its end is answered.
    void publish();
    // The run stopped by itself (a fault, a loud report): said to every peer once.
    void stopped(const std::string& reason);

    RunSettings& run() { return run_; }
    const RunSettings& run() const { return run_; }
    // Real time until the next state is due, for a session that waits for input.
    std::chrono::milliseconds untilNextState() const;

private:
    enum Event : unsigned { Console = 1, Pins = 2, Pwm = 4, Bridge = 8, State = 16 };
    struct Subscription {
        unsigned events = 0;
        std::vector<std::pair<std::string, PinName>> pins;  // for Pins: name as asked, pin
        std::string lastPwm, lastBridge;                    // the figures last sent, to send changes only
    };
    using Json = nlohmann::ordered_json;

    Json carryOut(ControlPeer& peer, const Json& request, const std::string& type);
    Json subscribe(ControlPeer& peer, const Json& request);
    Json step(ControlPeer& peer, const Json& request, const Json& id);
    Json speed(const Json& request);
    Json fault(const Json& request);
    Json type(const Json& request);
    // Answers the running step with where it ended (`endedBy`: the request that ended it early).
    void endStep(const std::string& endedBy);

    void sendTo(unsigned events, const Json& message);
    void publishConsole();
    void publishPins(Ticks to);
    void publishSpi();
    void publishSnapshots();
    Json stateMessage() const;
    Json pwmFigures() const;
    Json bridgeFigures() const;
    Json scope() const;
    void sendLevels(ControlPeer& peer, const Subscription& subscription);

    Board& board_;
    Monitor& monitor_;
    const bool rawDel_;
    RunSettings run_;
    std::map<ControlPeer*, Subscription> peers_;

    std::string held_;             // typed before the firmware's first output
    std::size_t consoleSent_ = 0;  // console bytes published
    std::size_t spiSent_ = 0;      // SPI words published
    Ticks pinsSentTo_ = 0;         // pin changes published up to here
    std::size_t pinReader_ = 0;    // holds the pins' past from pinsSentTo_
    std::size_t resets_ = 0;       // board resets seen
    bool stoppedSaid_ = false;

    using Clock = std::chrono::steady_clock;
    Clock::time_point nextState_;
    // Board time against real time over the latest second, for the speed shown.
    std::deque<std::pair<Clock::time_point, Ticks>> speedSamples_;
    FaultListener faultListener_;
};

// The diagnosis register's faults by name (DIS, OT, CL, SCG1, ..., UV), as
// the firmware's `dia` names them; empty for 0xDF.
std::vector<std::string> diagnosisFlags(std::uint8_t value);
// The control register's set bits by name (OLDIS, SIN, SEN, SDIR, SPWM).
std::vector<std::string> controlFlags(std::uint8_t value);

}  // namespace tavrel::cli
