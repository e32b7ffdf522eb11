/*
 * Answers JSON requests from connected peers that control a simulated board, and streams console
 * bytes, pin changes, SPI words and PWM, bridge and state figures to those that subscribed. A
 * request goes from handle() through carryOut() to a handler, whose result or Refusal becomes the
 * answer; a step is answered later, by endStep(). Pause, run, step and speed requests set run_ and
 * do not advance the board themselves. publish() compares the board with marks of what was already
 * sent (consoleSent_, pinsSentTo_, spiSent_), which all peers share, so it has to be called again
 * and again while the board runs.
 */
#include "cli/control_api.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "board/board.h"
#include "board/board_description.h"
#include "board/bridge_chip.h"
#include "board/terminal.h"
#include "cli/monitor.h"
#include "cli/pin_names.h"
#include "cli/text_format.h"
#include "models/pads.h"

namespace tavrel::cli {

namespace {

using Json = nlohmann::ordered_json;

// Real time between two rounds of snapshots, whatever the board's own speed.
constexpr auto kStateInterval = std::chrono::milliseconds(33);  // about 30 a second
// How far back in real time the samples behind "real_speed" reach.
constexpr auto kSpeedWindow = std::chrono::seconds(1);
constexpr char kDeleteKey = 127;
constexpr char kBackspace = 8;
constexpr unsigned kMaxSpeed = 1000;
constexpr double kMaxStepMs = 3'600'000;  // an hour of board time
// Bounds the size of a scope answer; scope() keeps the latest edges and shortens its window to
// match.
constexpr std::size_t kMaxScopeEdges = 400;
constexpr unsigned kScopePeriods = 4;
constexpr std::size_t kConsoleBacklog = 64 * 1024;  // console output a subscriber gets from before

// A request the API does not carry out; `what` says why.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bytes that are not valid UTF-8 become replacement characters; with the library's default handler
// they would make the dump throw.
std::string dump(const Json& message) {
    // ASCII only, so a reader needs no idea of the text's encoding.
    return message.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Console bytes as a JSON string: each byte one character U+0000 to U+00FF.
std::string bytesAsText(std::string_view bytes) {
    // Bytes from 0x80 up take two UTF-8 bytes: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
    // 0x29). The reserved size is thus a lower bound, exact for plain ASCII.
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

// The reverse: a JSON string of characters U+0000 to U+00FF as bytes.
std::string textAsBytes(const std::string& text) {
    std::string bytes;
    // U+0080 to U+00FF have the lead byte 0xC2 or 0xC3, so the pair 0xC3 0xA9 gives 0xC0 | 0x29 =
    // 0xE9. Another lead byte means a character above U+00FF, which does not fit in one byte and
    // is refused.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            bytes += text[i];
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
            bytes += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            throw Refusal("text: each character is one byte, U+0000 to U+00FF");
        }
    }
    return bytes;
}

// nlohmann's messages begin with "[json.exception.parse_error.101] ".
std::string parseErrorText(const std::exception& e) {
    const std::string text = e.what();
    // The text after the first "] " is kept; without that mark the whole message is.
    const auto end = text.find("] ");
    return end == std::string::npos ? text : text.substr(end + 2);
}

// The reference points into `request`, so it must not outlive it. A missing field ends the request
// through the Refusal that handle() catches.
const Json& field(const Json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end()) throw Refusal(std::string("\"") + name + "\" is missing");
    return *it;
}

std::string stringField(const Json& request, const char* name) {
    const Json& value = field(request, name);
    if (!value.is_string()) throw Refusal(std::string("\"") + name + "\" is not a string");
    return value.get<std::string>();
}

// A figure that was not measured goes out as null, so that a reader can tell it from a measured 0.
Json optionalNumber(bool known, double value) { return known ? Json(value) : Json(nullptr); }

// A named pin's role as the hello message names it.
const char* roleName(PinRole role) {
    switch (role) {
    case PinRole::Signal: return "signal";
    case PinRole::Level: return "level";
    case PinRole::Pwm: return "pwm";
    }
    // Reached only by a value outside the three enumerators.
    return "?";
}

// Ties an event's name in a request to its bit in Subscription::events. The bits are tested with
// Console, Pins, Pwm, Bridge and State, so the table has to agree with those.
struct EventName {
    const char* name;
    unsigned bit;
};

// The failure codes of the short circuits the page has buttons for.
struct ShortCircuit {
    const char* name;
    std::uint8_t code;
};
// The codes match the single-fault entries of kCodes in diagnosisFlags(), so "scg1" injected here
// reads back as the flag SCG1.
constexpr ShortCircuit kShortCircuits[] = {{"scg1", 14}, {"scvs1", 13}, {"scg2", 11}, {"scvs2", 7}};

}  // namespace

namespace {

// Returns a pointer into the static table, or null for a name that is not a short circuit.
const ShortCircuit* findShortCircuit(std::string_view name) {
    const auto found = std::find_if(std::begin(kShortCircuits), std::end(kShortCircuits),
                                    [&](const ShortCircuit& s) { return name == s.name; });
    return found == std::end(kShortCircuits) ? nullptr : found;
}

}  // namespace

// Accepts the same names as injectBridgeFault() but needs no bridge, so a name can be checked
// beforehand. A fault added to one has to be added to the other, unless it goes into
// kShortCircuits, which both search.
bool knownBridgeFault(std::string_view name) {
    return name == "over-temperature" || name == "clear" || findShortCircuit(name);
}

// Returns false, with the bridge untouched, for an unknown name.
bool injectBridgeFault(BridgeChip& bridge, std::string_view name) {
    if (name == "over-temperature")
        bridge.setOverTemperature(true);
    else if (name == "clear")
        bridge.clearFaults();
    // One failure code at a time, as the chip reports it: a short replaces the one before.
    else if (const ShortCircuit* shortCircuit = findShortCircuit(name))
        bridge.setFailureCode(shortCircuit->code);
    else
        return false;
    return true;
}

// The three upper flags are active low: a cleared bit 7, 6 or 4 reports DIS, OT or CL. The low
// four bits are one code, looked up as a whole, that can stand for two faults. For example 0x9A
// has bit 6 clear and the code 10, which gives OT, SCG1 and SCG2.
std::vector<std::string> diagnosisFlags(std::uint8_t value) {
    if (value == BridgeChip::kHealthyDiagnosis) return {};
    std::vector<std::string> flags;
    if (!(value & 0x80)) flags.push_back("DIS");
    if (!(value & 0x40)) flags.push_back("OT");
    if (!(value & 0x10)) flags.push_back("CL");
    struct Code {
        std::uint8_t code;
        std::vector<std::string> names;
    };
    static const Code kCodes[] = {{14, {"SCG1"}}, {13, {"SCVS1"}},         {12, {"OL"}},
                                  {11, {"SCG2"}}, {10, {"SCG1", "SCG2"}},  {9, {"SCVS1", "SCG2"}},
                                  {7, {"SCVS2"}}, {6, {"SCVS1", "SCVS2"}}, {3, {"UV"}}};
    // A code that is not in the table adds no flag; the upper bits' flags still stand.
    for (const Code& c : kCodes)
        if ((value & 0x0F) == c.code) flags.insert(flags.end(), c.names.begin(), c.names.end());
    return flags;
}

// Here a set bit is a flag, listed from bit 4 down: 0x14 gives OLDIS, then SEN. Bits 5 to 7 are
// ignored.
std::vector<std::string> controlFlags(std::uint8_t value) {
    static const char* const kBits[] = {"SPWM", "SDIR", "SEN", "SIN", "OLDIS"};  // bit 0 up
    std::vector<std::string> flags;
    for (int bit = 4; bit >= 0; --bit)
        if (value & (1u << bit)) flags.push_back(kBits[bit]);
    return flags;
}

namespace {
constexpr EventName kEvents[] = {{"console", 1}, {"pins", 2}, {"pwm", 4}, {"bridge", 8}, {"state", 16}};
}

// resets_ starts at the pads' present count, so publish() does not announce resets from before
// this object existed.
ControlApi::ControlApi(Board& board, Monitor& monitor, bool rawDel)
    : board_(board), monitor_(monitor), rawDel_(rawDel), resets_(board.pads().resets()) {
    // The callback tells the pads up to which time the pin history has been sent. It captures
    // `this`, which is why the destructor has to remove it.
    pinReader_ = board_.pads().addHistoryReader([this](Ticks) { return pinsSentTo_; });
}

ControlApi::~ControlApi() { board_.pads().removeHistoryReader(pinReader_); }

// Registers the peer with an empty subscription: until it subscribes it gets its answers and the
// "reset" and "stopped" messages, but no events. peers_ keeps the bare pointer, so disconnect()
// has to come before the peer is destroyed.
void ControlApi::connect(ControlPeer& peer) {
    peers_[&peer] = {};
    Json events = Json::array();
    for (const EventName& e : kEvents) events.push_back(e.name);
    // The board's named pins and the devices they lead to, so that a peer
    // (the page) draws the pins of this board: the state's "pins" has the
    // Level pins and the PWM pin by these names.
    Json pins = Json::array();
    for (const NamedPin& named : board_.description().pins)
        pins.push_back({{"name", named.name},
                        {"pin", toString(named.pin)},
                        {"role", roleName(named.role)},
                        {"device", named.device ? Json(named.device) : Json(nullptr)}});
    peer.send(dump({{"type", "hello"},
                    {"format", kFormat},
                    {"version", TAVREL_SIM_VERSION},
                    {"events", events},
                    {"max_message_bytes", kMaxMessageBytes},
                    {"pins", pins}}));
}

// A step the peer started runs on to its end; clearing its peer keeps endStep() from answering
// through a dangling pointer.
void ControlApi::disconnect(ControlPeer& peer) {
    peers_.erase(&peer);
    if (run_.step && run_.step->peer == &peer) run_.step->peer = nullptr;
}

// For messages whose "id" and type could not be read; other refusals are answered at the end of
// handle(), which returns both.
void ControlApi::refuse(ControlPeer& peer, const std::string& reason) {
    peer.send(dump({{"type", "error"}, {"error", reason}}));
}

void ControlApi::handle(ControlPeer& peer, std::string_view message) {
    // Checked before parsing, so an oversized message costs no parsing work.
    if (message.size() > kMaxMessageBytes)
        return refuse(peer,
                      format("a message of %zu bytes is too long (at most %zu)", message.size(), kMaxMessageBytes));
    Json request;
    try {
        request = Json::parse(message);
    } catch (const Json::parse_error& e) {
        return refuse(peer, "not JSON: " + parseErrorText(e));
    }
    if (!request.is_object()) return refuse(peer, "a message is a JSON object with a \"type\"");
    // Taken before the request is carried out, so that a refusal carries it too. It can be any
    // JSON value and is returned unchanged.
    const Json id = request.contains("id") ? request["id"] : Json(nullptr);
    std::string type;
    Json answer;
    try {
        type = stringField(request, "type");
        answer = carryOut(peer, request, type);
        // A null answer is step()'s sign that endStep() will reply later.
        if (answer.is_null()) return;  // answered once done
    } catch (const Refusal& e) {
        answer = {{"type", "error"}, {"error", e.what()}};
    }
    // The JSON type keeps insertion order, so "type", "request" and "id" come first and the
    // handler's own fields follow. "request" is left out if the type itself was missing or not a
    // string.
    Json out = {{"type", answer["type"]}};
    if (!type.empty()) out["request"] = type;
    if (!id.is_null()) out["id"] = id;
    for (auto& [key, value] : answer.items())
        if (key != "type") out[key] = value;
    peer.send(dump(out));
}

Json ControlApi::carryOut(ControlPeer& peer, const Json& request, const std::string& type) {
    if (type == "monitor") {
        const Monitor::Reply reply = monitor_.execute(stringField(request, "command"));
        // Strips the trailing newlines of the monitor's reply. If the text is nothing but
        // newlines, find_last_not_of gives npos, npos + 1 wraps to 0 and the reason is empty.
        if (!reply.ok) throw Refusal(reply.text.substr(0, reply.text.find_last_not_of('\n') + 1));
        return {{"type", "ok"}, {"text", reply.text}};
    }
    if (type == "type") return this->type(request);
    if (type == "subscribe") return subscribe(peer, request);
    if (type == "pause" || type == "run") {
        // Done before the answer to this request is built, so the step's own answer goes out
        // first, with "ended_by" set to "pause" or "run".
        if (run_.step) endStep(type);  // the step ends here; its peer hears where
        run_.paused = type == "pause";
        return {{"type", "ok"}, {"time_s", toSeconds(board_.now())}};
    }
    if (type == "step") return step(peer, request, request.contains("id") ? request["id"] : Json(nullptr));
    if (type == "speed") return speed(request);
    if (type == "fault") return fault(request);
    if (type == "state") {
        Json answer = stateMessage();
        answer["type"] = "ok";
        return answer;
    }
    throw Refusal("unknown type '" + type + "' (monitor, type, subscribe, pause, run, step, speed, fault, state)");
}

Json ControlApi::type(const Json& request) {
    // Converted before anything else, so text with a character above U+00FF is refused as a whole
    // and no part of it is typed.
    std::string bytes = textAsBytes(stringField(request, "text"));
    // As keys typed at the console: Backspace (DEL) goes as 8 unless --raw-del.
    if (!rawDel_) std::replace(bytes.begin(), bytes.end(), kDeleteKey, kBackspace);
    Terminal& terminal = board_.get<Terminal>();
    // Bytes typed before the firmware has set up its console would be lost:
    // they wait for its first output, as at the interactive console.
    if (terminal.receivedCount() == 0)
        held_ += bytes;
    else
        terminal.type(bytes);
    // Counts bytes, not UTF-8 units, and includes bytes that are still held.
    return {{"type", "ok"}, {"bytes", bytes.size()}};
}

Json ControlApi::subscribe(ControlPeer& peer, const Json& request) {
    const Json& events = field(request, "events");
    if (!events.is_array()) throw Refusal("\"events\" is not a list");
    // Built aside and stored only after all checks have passed, so a refused request leaves the
    // peer's earlier subscription in force.
    Subscription subscription;
    Json names = Json::array();
    for (const Json& event : events) {
        const auto known = std::find_if(std::begin(kEvents), std::end(kEvents), [&](const EventName& e) {
            return event.is_string() && event.get<std::string>() == e.name;
        });
        if (known == std::end(kEvents))
            throw Refusal("unknown event " + event.dump() + " (console, pins, pwm, bridge, state)");
        subscription.events |= known->bit;
        names.push_back(known->name);
    }
    Json pins = Json::array();
    if (request.contains("pins")) {
        if (!(subscription.events & Pins)) throw Refusal("\"pins\" needs the event \"pins\"");
        if (!request["pins"].is_array()) throw Refusal("\"pins\" is not a list");
        for (const Json& name : request["pins"]) {
            // A name that is not a string is refused in the same way as an unknown pin.
            const std::optional<PinName> pin =
                name.is_string() ? findPin(board_.description(), name.get<std::string>()) : std::nullopt;
            if (!pin)
                throw Refusal("unknown pin " + name.dump() + " (pins: " + pinNamesHelp(board_.description()) + ")");
            subscription.pins.emplace_back(name.get<std::string>(), *pin);
        }
    } else if (subscription.events & Pins) {
        for (const NamedPin& named : board_.description().pins)
            if (named.role == PinRole::Level) subscription.pins.emplace_back(named.name, named.pin);
    }
    for (const auto& pin : subscription.pins) pins.push_back(pin.first);
    if (request.contains("console_backlog") && !request["console_backlog"].is_boolean())
        throw Refusal("\"console_backlog\" is not true or false");
    const bool backlog = request.value("console_backlog", false);
    // Replaces the earlier subscription rather than adding to it. The remembered PWM and bridge
    // texts start empty again, so the next round sends both figures even if they have not changed.
    Subscription& kept = peers_[&peer] = std::move(subscription);
    // The levels now, so the peer knows where the changes start from; the
    // PWM and bridge figures follow with the next round.
    sendLevels(peer, kept);
    if ((kept.events & Console) && backlog) {
        // What the console printed before (its latest part), as a terminal
        // that comes late gets a backlog: the banner, the last prompt.
        const std::size_t from = consoleSent_ - std::min(consoleSent_, kConsoleBacklog);
        const std::string_view since = board_.get<Terminal>().receivedSince(from);
        // Cuts off the bytes received but not yet published. With 100200 received and 100000 sent,
        // the last 200 are left to publishConsole(), which would otherwise send them to this peer
        // a second time.
        const std::string_view latest =
            since.substr(0, since.size() - (board_.get<Terminal>().receivedCount() - consoleSent_));
        if (!latest.empty()) peer.send(dump({{"type", "console"}, {"data", bytesAsText(latest)}}));
    }
    return {{"type", "ok"}, {"events", names}, {"pins", pins}};
}

// The levels are all read at the same `now`, so together they form one consistent picture.
void ControlApi::sendLevels(ControlPeer& peer, const Subscription& subscription) {
    const Ticks now = board_.now();
    for (const auto& [name, pin] : subscription.pins)
        peer.send(dump({{"type", "pin"},
                        {"pin", name},
                        {"level", int(board_.pads().level(pin, now))},
                        {"time_s", toSeconds(now)}}));
}

Json ControlApi::step(ControlPeer& peer, const Json& request, const Json& id) {
    // There is one step for the whole board, not one per peer.
    if (run_.step) throw Refusal("a step is running (pause or run ends it)");
    const Json& ms = field(request, "ms");
    if (!ms.is_number() || !(ms.get<double>() > 0) || ms.get<double>() > kMaxStepMs)
        throw Refusal("\"ms\" is not a duration in milliseconds (above 0, at most 3600000)");
    const Ticks duration = static_cast<Ticks>(std::llround(ms.get<double>() * double(kTicksPerMilli)));
    // At least one tick, since a tiny duration can round to 0 and publish() would then end the
    // step with no board time passed.
    run_.step = RunSettings::Step{board_.now() + std::max<Ticks>(duration, 1), &peer, id};
    // A step has to run even from a paused board; publish() pauses it again at the end.
    run_.paused = false;
    return nullptr;
}

// Needs a running step. It builds the whole answer itself, with the "id" kept from the request,
// because handle() returned long before. If the peer has gone, the step is just cleared.
void ControlApi::endStep(const std::string& endedBy) {
    if (run_.step->peer) {
        Json answer = {{"type", "ok"}, {"request", "step"}};
        if (!run_.step->id.is_null()) answer["id"] = run_.step->id;
        answer["time_s"] = toSeconds(board_.now());
        if (!endedBy.empty()) answer["ended_by"] = endedBy;
        run_.step->peer->send(dump(answer));
    }
    run_.step.reset();
}

Json ControlApi::speed(const Json& request) {
    const Json& speed = field(request, "speed");
    // Comparing with a JSON value of another type is simply false, so a number goes on to the next
    // test. A fraction, even 2.0, is not an integer and is refused.
    if (speed == "max") {
        run_.speed = RunSettings::kAsFastAsPossible;
    } else if (speed.is_number_integer() && speed.get<long long>() >= 1 && speed.get<long long>() <= kMaxSpeed) {
        run_.speed = static_cast<unsigned>(speed.get<long long>());
    } else {
        throw Refusal("\"speed\" is a number 1 to 1000 (times real time) or \"max\"");
    }
    return {{"type", "ok"}, {"speed", speed}};
}

Json ControlApi::fault(const Json& request) {
    const std::string name = stringField(request, "fault");
    BridgeChip& bridge = board_.get<BridgeChip>();
    if (!injectBridgeFault(bridge, name))
        throw Refusal("unknown fault '" + name + "' (over-temperature, scg1, scvs1, scg2, scvs2, clear)");
    // The listener hears of accepted faults only, after the bridge has taken them; the diagnosis
    // in the answer is read after that.
    if (faultListener_) faultListener_(name);
    const std::uint8_t diagnosis = bridge.diagnosis(board_.now());
    return {{"type", "ok"}, {"diagnosis", diagnosis}, {"diagnosis_hex", format("0x%02X", unsigned(diagnosis))}};
}

// ---------------------------------------------------------------- events

void ControlApi::sendTo(unsigned events, const Json& message) {
    std::optional<std::string> text;
    for (auto& [peer, subscription] : peers_) {
        if (!(subscription.events & events)) continue;
        if (!text) text = dump(message);
        peer->send(*text);
    }
}

// The order matters: a reset is handled before the marks are used, and the events of a step go out
// before its answer.
void ControlApi::publish() {
    const Ticks now = board_.now();
    if (board_.pads().resets() != resets_) {
        // A board reset: its console, pins and SPI words start again at time 0.
        resets_ = board_.pads().resets();
        consoleSent_ = spiSent_ = 0;
        pinsSentTo_ = 0;
        speedSamples_.clear();
        stoppedSaid_ = false;
        for (auto& [peer, subscription] : peers_) peer->send(dump({{"type", "reset"}}));
    }
    Terminal& terminal = board_.get<Terminal>();
    // The first output shows that the firmware's console is up, so the keys held by type() can go
    // in now.
    if (!held_.empty() && terminal.receivedCount() > 0) {
        terminal.type(held_);
        held_.clear();
    }
    terminal.advanceTo(now);
    publishConsole();
    if (now > pinsSentTo_ + 1) publishPins(now - 1);  // a change at `now` itself may still come
    publishSpi();
    // The empty reason leaves "ended_by" out, which tells the peer that the step ran its full
    // length. Pausing before the snapshots lets a state sent in this round already say so.
    if (run_.step && now >= run_.step->until) {
        endStep("");
        run_.paused = true;
    }
    publishSnapshots();
}

// Can be called repeatedly: the peers hear the first reason, and nothing more until a reset clears
// stoppedSaid_.
void ControlApi::stopped(const std::string& reason) {
    if (stoppedSaid_) return;
    stoppedSaid_ = true;
    for (auto& [peer, subscription] : peers_) peer->send(dump({{"type", "stopped"}, {"reason", reason}}));
}

void ControlApi::publishConsole() {
    const Terminal& terminal = board_.get<Terminal>();
    // Fewer bytes than were sent means the terminal has started again, so its output is sent from
    // the beginning.
    if (terminal.receivedCount() < consoleSent_) consoleSent_ = 0;
    if (terminal.receivedCount() == consoleSent_) return;
    sendTo(Console, {{"type", "console"}, {"data", bytesAsText(terminal.receivedSince(consoleSent_))}});
    consoleSent_ = terminal.receivedCount();
}

// Sends the changes since pinsSentTo_ up to `to`, merged over a peer's pins into one time order.
void ControlApi::publishPins(Ticks to) {
    const Pads& pads = board_.pads();
    for (auto& [peer, subscription] : peers_) {
        if (!(subscription.events & Pins)) continue;
        struct Change {
            Ticks time;
            // Points into the peer's subscription, which does not change while this loop runs.
            const std::string* name;
            bool level;
        };
        std::vector<Change> changes;
        for (const auto& [name, pin] : subscription.pins)
            for (const Edge& edge : pads.edges(pin, pinsSentTo_, to)) changes.push_back({edge.time, &name, edge.level});
        // Edges were collected pin by pin. The stable sort puts them in time order, and changes at
        // the same tick keep the order of the subscribed pins.
        std::stable_sort(changes.begin(), changes.end(),
                         [](const Change& a, const Change& b) { return a.time < b.time; });
        for (const Change& c : changes)
            peer->send(
                dump({{"type", "pin"}, {"pin", *c.name}, {"level", int(c.level)}, {"time_s", toSeconds(c.time)}}));
    }
    // Moved on even if nobody subscribes to pins, so the pads learn that the older history has
    // been read.
    pinsSentTo_ = to;
}

void ControlApi::publishSpi() {
    // spiSent_ counts every word since reset; the log keeps the latest ones.
    const BridgeChip& chip = board_.get<BridgeChip>();
    const std::vector<BridgeChip::SpiWord>& log = chip.spiLog();
    // The number of the oldest word still in the log: with 1000 words counted and 256 kept it is
    // 744. If spiSent_ is 700, it is raised to 744 and words 700 to 743 are skipped; the index
    // into the log then starts at 0.
    const std::size_t firstKept = chip.spiWordCount() - log.size();
    if (chip.spiWordCount() < spiSent_) spiSent_ = 0;
    spiSent_ = std::max(spiSent_, firstKept);
    for (; spiSent_ < chip.spiWordCount(); ++spiSent_) {
        const BridgeChip::SpiWord& w = log[spiSent_ - firstKept];
        sendTo(Bridge, {{"type", "spi"},
                        {"mosi", w.received},
                        {"miso", w.sent},
                        {"bits", w.bits},
                        {"frame", w.frame},
                        {"time_s", toSeconds(w.time)}});
    }
}

// How long a caller may wait before the next round is due; 0 once it is overdue, never negative.
std::chrono::milliseconds ControlApi::untilNextState() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextState_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

void ControlApi::publishSnapshots() {
    const Clock::time_point now = Clock::now();
    // Paced by real time, so a paused board still reports its state.
    if (now < nextState_) return;
    nextState_ = now + kStateInterval;
    // Pairs of real and board time. Old ones are dropped below, but two always stay, the fewest
    // that give a speed.
    speedSamples_.emplace_back(now, board_.now());
    while (speedSamples_.size() > 2 && now - speedSamples_.front().first > kSpeedWindow) speedSamples_.pop_front();

    // Each peer gets the figures when they differ from what it got last.
    auto sendChanged = [](ControlPeer& peer, std::string& last, const std::string& now) {
        if (now == last) return;
        peer.send(now);
        last = now;
    };
    std::optional<std::string> pwm, bridge;  // made once a round, if anyone wants them
    for (auto& [peer, subscription] : peers_) {
        if (subscription.events & Pwm) {
            if (!pwm) pwm = dump({{"type", "pwm"}, {"pwm", pwmFigures()}});
            sendChanged(*peer, subscription.lastPwm, *pwm);
        }
        if (subscription.events & Bridge) {
            if (!bridge) bridge = dump({{"type", "bridge"}, {"bridge", bridgeFigures()}});
            sendChanged(*peer, subscription.lastBridge, *bridge);
        }
    }
    // Sent each round without a comparison, unlike the two figures above.
    sendTo(State, stateMessage());
}

Json ControlApi::pwmFigures() const {
    const PwmMeasurement m = board_.get<BridgeChip>().pwmInput(board_.now());
    // A constant pin has no frequency but does have a duty: 100 if high, 0 if low. If it is
    // neither constant nor measured, both go out as null.
    const bool measured = !m.constantLevel && m.frequencyHz > 0;
    return {{"pin", toString(board_.description().pwmPin().pin)},
            {"frequency_hz", optionalNumber(measured, m.frequencyHz)},
            {"duty_percent", m.constantLevel ? Json(m.level ? 100.0 : 0.0) : optionalNumber(measured, m.dutyPercent)},
            {"constant_level", m.constantLevel ? Json(int(m.level)) : Json(nullptr)}};
}

Json ControlApi::bridgeFigures() const {
    const BridgeChip& bridge = board_.get<BridgeChip>();
    // One time for both the diagnosis and the output stage, so the two describe the same moment.
    const Ticks now = board_.now();
    const std::uint8_t diagnosis = bridge.diagnosis(now);
    const BridgeChip::OutputStage stage = bridge.outputStage(now);
    return {{"diagnosis", diagnosis},
            {"diagnosis_hex", format("0x%02X", unsigned(diagnosis))},
            {"diagnosis_flags", diagnosisFlags(diagnosis)},
            {"control", bridge.control()},
            {"control_hex", format("0x%02X", unsigned(bridge.control()))},
            {"control_flags", controlFlags(bridge.control())},
            {"revision", bridge.revision()},
            {"revision_hex", format("0x%02X", unsigned(bridge.revision()))},
            {"output_stage", toString(stage.stage)},
            {"spi_control", stage.spiControl},
            {"pwm_frequency_hz", stage.pwmFrequencyHz},
            {"pwm_duty_percent", stage.pwmDutyPercent}};
}

// The PWM pin over its latest few periods (a few milliseconds while it is
// constant): its level at the window's start and the times of its changes.
Json ControlApi::scope() const {
    const Ticks now = board_.now();
    const PwmMeasurement m = board_.get<BridgeChip>().pwmInput(now);
    // At 20 kHz four periods make 200 microseconds; a constant or unmeasured pin gets 4 ms. The
    // clamp below keeps the window between 10 microseconds and 1 second, so a 1 Hz signal shows
    // one period, not four.
    const double seconds = !m.constantLevel && m.frequencyHz > 0 ? kScopePeriods / m.frequencyHz : 0.004;
    const Ticks span =
        std::clamp<Ticks>(static_cast<Ticks>(seconds * double(kTicksPerSecond)), micros(10), kTicksPerSecond);
    // Early in a run the window starts at 0, since subtracting the span would go below the start
    // of board time.
    Ticks from = now > span ? now - span : 0;
    const PinName pwmPin = board_.description().pwmPin().pin;
    std::vector<Edge> edges = board_.pads().edges(pwmPin, from, now);
    if (edges.size() > kMaxScopeEdges) {
        edges.erase(edges.begin(), edges.end() - kMaxScopeEdges);
        // The window now starts one tick before the oldest edge kept, so "level" is the level
        // before that edge and the reader can toggle it at each time in "edges_us".
        from = edges.front().time - 1;
    }
    Json times = Json::array();
    for (const Edge& e : edges) times.push_back(double(e.time - from) / double(kTicksPerMicro));
    return {{"pin", toString(pwmPin)},
            {"from_s", toSeconds(from)},
            {"span_us", double(now - from) / double(kTicksPerMicro)},
            {"level", int(board_.pads().level(pwmPin, from))},
            {"edges_us", times}};
}

Json ControlApi::stateMessage() const {
    const Ticks now = board_.now();
    const Pads& pads = board_.pads();
    Json realSpeed = nullptr;
    // Board time over real time between the oldest and newest sample: 0.5 s of board time in 1 s
    // gives 0.5. It stays null with fewer than two samples, with no real time between them, or if
    // board time went backwards.
    if (speedSamples_.size() >= 2) {
        const auto& [realFrom, boardFrom] = speedSamples_.front();
        const auto& [realTo, boardTo] = speedSamples_.back();
        const double real = std::chrono::duration<double>(realTo - realFrom).count();
        if (real > 0 && boardTo >= boardFrom) realSpeed = toSeconds(boardTo - boardFrom) / real;
    }
    Json fault = nullptr;
    // A fault of the board takes precedence; without one, the latest loud report is shown.
    if (board_.fault())
        fault = describe(*board_.fault());
    else if (!board_.loudReports().empty())
        fault = describe(board_.loudReports().back());
    // The Level pins, then the PWM pin, by their names in the description.
    Json pins = Json::object();
    for (const NamedPin& named : board_.description().pins)
        if (named.role == PinRole::Level) pins[named.name] = int(pads.level(named.pin, now));
    const NamedPin& pwm = board_.description().pwmPin();
    pins[pwm.name] = int(pads.level(pwm.pin, now));
    return {{"type", "state"},
            {"time_s", toSeconds(now)},
            {"instructions", board_.instructions()},
            {"paused", run_.paused && !run_.step},
            {"speed", run_.speed == RunSettings::kAsFastAsPossible ? Json("max") : Json(run_.speed)},
            {"real_speed", realSpeed},
            {"pins", pins},
            {"pwm", pwmFigures()},
            {"bridge", bridgeFigures()},
            {"scope", scope()},
            {"fault", fault}};
}

}  // namespace tavrel::cli
