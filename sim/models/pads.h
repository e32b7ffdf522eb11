// The microcontroller's pins (pads) and what drives them over time.
//
// A pin's level at time t follows from its mode at t (set by the port model
// from the pin's IOCR byte): an input shows what the outside drives on it
// (idle high when nothing does); a general output shows its output latch;
// an alternate output shows the peripheral signal routed to it, if any.
// Peripheral outputs therefore reach the outside only through a pin
// configured for them, and a wrong mode shows up as a dead line.
//
// Every source keeps its history of level changes with virtual times, as far
// back as a reader of the past still needs it (Pads::forgetPast), so
// waveforms and measurements can be taken afterwards in bounded memory.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/sim_time.h"
#include "models/pin_mode.h"
#include "models/wiring.h"

namespace tavrel {

struct Edge {
    Ticks time = 0;
    bool level = false;  // level from `time` on
    bool operator==(const Edge&) const = default;
};

// A stretch of a periodic level: from `start` until `end` (exclusive;
// kNever while it lasts) the level is `first` for the first `firstFor`
// ticks of every period counted from `origin`, the other level for the rest.
struct PeriodicStretch {
    Ticks start = 0;
    Ticks end = kNever;
    Ticks origin = 0;  // a period begins here; origin <= start
    Ticks period = 0;
    Ticks firstFor = 0;  // 0 < firstFor < period
    bool first = false;
    bool levelAt(Ticks t) const { return (t - origin) % period < firstFor ? first : !first; }
};

class Waveform;

// A reader's place in a waveform's changes: a reader that moves forward in
// time starts each read from it instead of searching the whole history.
struct EdgeCursor {
    const Waveform* waveform = nullptr;
    std::size_t next = 0;  // number of the first change after the last read's start, counting forgotten ones
};

// A level over time. Changes are appended in time order; a change may lie in
// the future (an external device schedules a whole character at once). A
// periodic output is kept as stretches (setPeriodic), so its memory grows
// with the changes of its settings, not with time.
class Waveform {
public:
    explicit Waveform(bool initial = true) : initial_(initial) {}
    // A counter the waveform steps at every change (Pads: its revision).
    void countChangesIn(std::uint64_t* revision) { revision_ = revision; }
    // From t on; t must not precede the last change. A change after the
    // last one on a waveform without periodic stretches is the common case
    // (a serial output's bits): it is appended here.
    void set(Ticks t, bool level) {
        if (stretches_.empty() && (changes_.empty() || t > changes_.back().time)) {
            if (level != (changes_.empty() ? initial_ : changes_.back().level)) {
                changed();
                changes_.push_back({t, level});
            }
            return;
        }
        setAmongChanges(t, level);
    }
    // set() for each of `changes` in turn, a change before the last one
    // moved to it (a driver whose new levels take effect after what it
    // drove before). A serial frame's bits after the last change, with no
    // periodic stretch, are appended in one go and counted as one change.
    void setInOrder(std::span<const Edge> changes);
    // From t on, the periodic level of PeriodicStretch (start t), until the
    // next set() or a setPeriodic() with another pattern or phase.
    void setPeriodic(Ticks t, Ticks origin, Ticks period, Ticks firstFor, bool first);
    bool at(Ticks t) const;
    std::vector<Edge> edges(Ticks from, Ticks to) const;  // changes in (from, to]
    // The same, onto `out`, starting from `cursor` when it is this waveform's.
    void appendEdges(Ticks from, Ticks to, std::vector<Edge>& out, EdgeCursor* cursor = nullptr) const;
    // The changes set() made (a periodic stretch's edges are not among them).
    const std::vector<Edge>& changes() const { return changes_; }
    // Time of the last change; kNever while a periodic stretch lasts.
    Ticks lastChangeTime() const {
        if (openStretch()) return kNever;
        return changes_.empty() ? Ticks{0} : changes_.back().time;
    }
    bool initial() const { return initial_; }
    void clear(bool initial);
    // Drops the changes before t, all but the latest `keep` of them; the
    // level from the last dropped change on becomes the initial one. A read
    // from an instant before t afterwards sees only the changes kept. The
    // vector is compacted once the dropped part is as large as the rest, so
    // dropping costs constant time per change. A waveform with periodic
    // stretches keeps everything (its memory grows with settings anyway).
    // Most waveforms have nothing to drop: that is answered inline.
    void forgetBefore(Ticks t, std::size_t keep) {
        if (stretches_.empty() && changes_.size() > keep) dropBefore(t, keep);
    }

    // The history kept, for a board snapshot. A reader's cursor into the
    // loaded history is looked up again (its next read finds its place).
    nlohmann::json saveState() const;
    void loadState(const nlohmann::json& in);

private:
    bool openStretch() const { return !stretches_.empty() && stretches_.back().end == kNever; }
    // set() at or before the last change, or with periodic stretches.
    void setAmongChanges(Ticks t, bool level);
    // forgetBefore() on a waveform of changes alone, more than `keep` of them.
    void dropBefore(Ticks t, std::size_t keep);
    // Ends an open stretch at t (or drops it when it starts at t).
    void endStretch(Ticks t);
    void checkOrder(Ticks t, const char* what) const {
        const Ticks last = std::max(changes_.empty() ? Ticks{0} : changes_.back().time,
                                    stretches_.empty() ? Ticks{0} : stretches_.back().start);
        if (t < last) outOfOrder(t, last, what);
    }
    [[noreturn]] static void outOfOrder(Ticks t, Ticks last, const char* what);

    void changed() {
        if (revision_) ++*revision_;
    }

    bool initial_;
    std::uint64_t* revision_ = nullptr;
    // Changes from set(), and the periodic stretches; neither lies inside a
    // stretch of the other, and a stretch that set() ended has a change at
    // its end (the level it holds from there).
    std::vector<Edge> changes_;
    std::vector<PeriodicStretch> stretches_;
    std::size_t forgotten_ = 0;  // changes dropped since the last clear()
};

class Pads {
public:
    static constexpr unsigned kPorts = 3;
    static constexpr unsigned kPinsPerPort = 16;

    Pads();
    // The waveforms count their changes in this object's revision.
    Pads(const Pads&) = delete;
    Pads& operator=(const Pads&) = delete;
    void reset();
    // The pin multiplexer's routes from the board's description.
    void wire(const ChipWiring& wiring);

    // Port model side: the pin's IOCR byte from t on, and its output latch.
    void setMode(PinName pin, Ticks t, std::uint8_t iocrByte);
    void setLatch(PinName pin, Ticks t, bool level);
    std::uint8_t mode(PinName pin, Ticks t) const;
    bool latch(PinName pin, Ticks t) const;

    // Peripheral side: the signal before the pin multiplexer.
    Waveform& signal(Signal s) { return signals_[static_cast<unsigned>(s)]; }
    const Waveform& signal(Signal s) const { return signals_[static_cast<unsigned>(s)]; }

    // Outside side: what a device drives onto the pin (seen while it is an input).
    Waveform& external(PinName pin) { return at(external_, pin); }

    // Resolved pin level and its changes in (from, to].
    bool level(PinName pin, Ticks t) const;
    std::vector<Edge> edges(PinName pin, Ticks from, Ticks to) const;
    // The same onto `out`: a caller that keeps its vector allocates nothing
    // while the pin's mode stays.
    void appendEdges(PinName pin, Ticks from, Ticks to, std::vector<Edge>& out, EdgeCursor* cursor = nullptr) const;
    bool isOutput(PinName pin, Ticks t) const { return PinMode(mode(pin, t)).output(); }

    // Readers of the past (the terminal's decoder, a serial receiver, a
    // waveform file being written, a test step): each says, given the
    // present instant, the earliest instant it may still read; it may first
    // catch up to the present. forgetPast() drops what all of them are past,
    // keeping the latest kKeptChanges of every source, which is what a
    // measurement of the latest periods (measurePwmAt) looks back over.
    using HistoryReader = std::function<Ticks(Ticks now)>;
    static constexpr std::size_t kKeptChanges = 16;
    std::size_t addHistoryReader(HistoryReader reader);
    void removeHistoryReader(std::size_t id);
    void forgetPast(Ticks now);
    // Nothing is dropped while set (to compare outputs with and without
    // forgetting); the readers still catch up.
    void setKeepAllHistory(bool keep) { keepAll_ = keep; }
    // How many times reset() ran: a reader of the past tells from it that history began again.
    std::size_t resets() const { return resets_; }
    // Stepped at every change of a mode, a latch, an outside level or a
    // signal: what a reader worked out from the pads holds while it stays.
    std::uint64_t revision() const { return revision_; }
    // Time of the latest recorded change of the pin's mode or of anything it
    // can show (outside, latch, routed signals); 0 when there is none. No
    // level change of the pin lies after it.
    // Kept per pin until anything on the pads changes: the models ask for
    // it at every access.
    Ticks lastChange(PinName pin) const {
        LastChange& seen = at(lastChangeSeen_, pin);
        if (seen.revision != revision_) seen = {revision_, latestChange(pin)};
        return seen.time;
    }
    // Every pin's mode timeline, latch, outside level and every signal,
    // with the history kept (what the readers of the past still need and
    // the latest kKeptChanges). The wiring and the readers are the board's.
    void saveState(nlohmann::json& out) const;
    void loadState(const nlohmann::json& in);

    // The signal an alternate output mode routes to the pin, if the board has one.
    std::optional<Signal> alternateSignal(PinName pin, unsigned alternate) const {
        for (const Route& route : at(routes_, pin))
            if (route.alternate == alternate) return route.signal;
        return std::nullopt;
    }

private:
    struct Route {
        unsigned alternate;
        Signal signal;
    };
    template <class T>
    static T& at(std::array<T, kPorts * kPinsPerPort>& table, PinName pin) {
        return table[pin.port * kPinsPerPort + pin.number];
    }
    template <class T>
    static const T& at(const std::array<T, kPorts * kPinsPerPort>& table, PinName pin) {
        return table[pin.port * kPinsPerPort + pin.number];
    }
    // lastChange() worked out.
    Ticks latestChange(PinName pin) const {
        const auto& timeline = at(modes_, pin);
        Ticks last = std::max({timeline.empty() ? Ticks{0} : timeline.back().first, at(external_, pin).lastChangeTime(),
                               at(latches_, pin).lastChangeTime()});
        for (const Route& route : at(routes_, pin))
            last = std::max(last, signals_[static_cast<unsigned>(route.signal)].lastChangeTime());
        return last;
    }

    // Level of the source that `iocrByte` selects for the pin at t.
    bool sourceLevel(PinName pin, std::uint8_t iocrByte, Ticks t) const;
    std::vector<Edge> sourceEdges(PinName pin, std::uint8_t iocrByte, Ticks from, Ticks to) const;

    std::array<std::vector<std::pair<Ticks, std::uint8_t>>, kPorts * kPinsPerPort> modes_;
    std::array<Waveform, kPorts * kPinsPerPort> latches_;
    std::array<Waveform, kPorts * kPinsPerPort> external_;
    std::array<Waveform, static_cast<unsigned>(Signal::Count)> signals_;
    // Per pin, the signals the multiplexer can route to it.
    std::array<std::vector<Route>, kPorts * kPinsPerPort> routes_;
    std::map<std::size_t, HistoryReader> readers_;
    std::size_t nextReader_ = 0;
    bool keepAll_ = false;
    std::size_t resets_ = 0;
    // Stepped at every change of a mode, a latch, an outside level or a signal.
    std::uint64_t revision_ = 0;
    struct LastChange {
        std::uint64_t revision = ~std::uint64_t{0};
        Ticks time = 0;
    };
    mutable std::array<LastChange, kPorts * kPinsPerPort> lastChangeSeen_;
};

// Holds the pins' past from an instant on while it lives (a reader that
// does not move), for example over one step of a test.
class HistoryHold {
public:
    HistoryHold(Pads& pads, Ticks from) : pads_(pads), id_(pads.addHistoryReader([from](Ticks) { return from; })) {}
    ~HistoryHold() { pads_.removeHistoryReader(id_); }
    HistoryHold(const HistoryHold&) = delete;
    HistoryHold& operator=(const HistoryHold&) = delete;

private:
    Pads& pads_;
    std::size_t id_;
};

// Measured PWM figures of a pin over a window: from the last complete
// periods' rising edges.
struct PwmMeasurement {
    double frequencyHz = 0;  // 0 when fewer than two rising edges
    double dutyPercent = 0;  // share of the high level over the window's full periods
    bool constantLevel = false;
    bool level = false;       // the level when constant
    Ticks constantSince = 0;  // when constant: the pin's last change (0: none)
};
PwmMeasurement measurePwm(const Pads& pads, PinName pin, Ticks from, Ticks to);

// What the pin does at t: frequency and duty over its latest `periods`
// whole periods (rising edge to rising edge; fewer when it has shown fewer),
// or a constant level since its last change once it has held that level
// for a whole period of its own, or when it never showed a whole period.
PwmMeasurement measurePwmAt(const Pads& pads, PinName pin, Ticks t, unsigned periods);

}  // namespace tavrel
