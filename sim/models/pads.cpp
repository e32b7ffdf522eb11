/*
 * Records how the sources behind each pin change level over virtual time, and works out from those
 * records what a pin shows at an instant or over a window. Modes, latches, peripheral signals and
 * outside levels are written separately; level() and edges() then pick the source by the mode in
 * force, and the PWM measurements build on that resolved result. Writes to one record must not go
 * back in time, because reads find their place by binary search. The waveforms step a revision
 * counter shared with Pads, which tells lastChange() when its cached answer is stale. forgetPast()
 * trims old changes once the history readers have named the earliest instant they still need.
 */
#include "models/pads.h"

#include <algorithm>
#include <stdexcept>

#include "core/snapshot_fields.h"

namespace tavrel {

// ---------------------------------------------------------------- Waveform

void Waveform::outOfOrder(Ticks t, Ticks last, const char* what) {
    throw std::logic_error(std::string("Waveform::") + what + ": time " + std::to_string(t) +
                           " precedes the last change at " + std::to_string(last));
}

// Leaves a stretch that already has an end alone, so a second setting at the same instant does not
// move it.
void Waveform::endStretch(Ticks t) {
    if (!openStretch()) return;
    if (stretches_.back().start == t)
        stretches_.pop_back();  // two settings at one instant: the later wins
    else
        stretches_.back().end = t;
}

void Waveform::setAmongChanges(Ticks t, bool level) {
    // The level the waveform already holds, with no stretch to end: nothing
    // changes (a change at t itself would be replaced by an equal one).
    if (stretches_.empty() && level == (changes_.empty() ? initial_ : changes_.back().level)) {
        // checkOrder() also looks at stretches, but there are none here, so it throws for this t.
        // An equal level at or after the last change returns without stepping the revision, and
        // answers cached from it stay valid.
        if (!changes_.empty() && t < changes_.back().time) checkOrder(t, "set");
        return;
    }
    changed();
    checkOrder(t, "set");
    endStretch(t);
    // Two changes at the same instant: the later one wins.
    if (!changes_.empty() && changes_.back().time == t) changes_.pop_back();
    // A change at a stretch's end is recorded even if it repeats the last recorded level, because
    // at() lets the stretch rule until a later change. With a change to high at 10 and a stretch
    // from 20, set(50, high) must store {50, high}, or at(60) would still follow the periodic
    // pattern.
    const bool stretchEndsHere = !stretches_.empty() && stretches_.back().end == t;
    const bool current = changes_.empty() ? initial_ : changes_.back().level;
    // A change undone at its own instant leaves no trace: with high from 10 and low from 20,
    // set(20, high) pops the entry at 20, finds the level already high and stores nothing.
    if (stretchEndsHere || current != level) changes_.push_back({t, level});
}

void Waveform::setInOrder(std::span<const Edge> changes) {
    // Appending in one go needs strictly rising times that all lie after the last change. Equal or
    // falling times, or a stretch, need the replacing and ending that set() does.
    const bool appended =
        stretches_.empty() && !changes.empty() && (changes_.empty() || changes.front().time > changes_.back().time) &&
        std::adjacent_find(changes.begin(), changes.end(),
                           [](const Edge& a, const Edge& b) { return b.time <= a.time; }) == changes.end();
    if (!appended) {
        // The last change is read again for each entry, since the previous set() may have moved
        // it. With the last change at 100, an entry at 90 is set at 100 and replaces the level
        // there.
        for (const Edge& change : changes)
            set(changes_.empty() ? change.time : std::max(change.time, changes_.back().time), change.level);
        return;
    }
    const std::size_t before = changes_.size();
    bool level = changes_.empty() ? initial_ : changes_.back().level;
    // Entries that repeat the current level are skipped, so neighbouring changes differ in level
    // and appendEdges() can hand them out as edges unchecked.
    for (const Edge& change : changes)
        if (change.level != level) {
            level = change.level;
            changes_.push_back(change);
        }
    if (changes_.size() != before) changed();
}

void Waveform::setPeriodic(Ticks t, Ticks origin, Ticks period, Ticks firstFor, bool first) {
    changed();
    checkOrder(t, "setPeriodic");
    // With firstFor at least 1 and below period, the period cannot be zero, which levelAt() and
    // appendEdges() divide by. An origin after t would make their t - origin wrong.
    if (origin > t || firstFor == 0 || firstFor >= period)
        throw std::logic_error("Waveform::setPeriodic: the pattern has no two levels or starts after t");
    if (openStretch()) {
        // Setting the running pattern again keeps the open stretch, so repeated settings add no
        // memory. Origins a whole number of periods apart give the same phase: with period 100,
        // origins 250 and 1050 differ by 800, and 800 % 100 is 0. The larger origin comes first so
        // the difference is not negative.
        const PeriodicStretch& s = stretches_.back();
        const bool samePattern = s.period == period && s.firstFor == firstFor && s.first == first &&
                                 (origin >= s.origin ? origin - s.origin : s.origin - origin) % period == 0;
        if (samePattern) return;
    }
    endStretch(t);
    // The new stretch replaces a change at its own start. at() prefers a stretch only if it starts
    // strictly after the latest change, so a change left at t would hide it.
    if (!changes_.empty() && changes_.back().time == t) changes_.pop_back();
    stretches_.push_back(PeriodicStretch{t, kNever, origin, period, firstFor, first});
}

bool Waveform::at(Ticks t) const {
    auto after =
        std::upper_bound(changes_.begin(), changes_.end(), t, [](Ticks time, const Edge& e) { return time < e.time; });
    if (stretches_.empty()) return after == changes_.begin() ? initial_ : std::prev(after)->level;
    auto stretchAfter = std::upper_bound(stretches_.begin(), stretches_.end(), t,
                                         [](Ticks time, const PeriodicStretch& s) { return time < s.start; });
    // Whichever began later, the latest change or the latest stretch, rules at t. The stretch's
    // end needs no test, because a change or another stretch begins there. With changes at 10 and
    // 50 and a stretch from 20 to 50, t = 30 falls to the stretch and t = 50 to the change.
    const bool inStretch = stretchAfter != stretches_.begin() &&
                           (after == changes_.begin() || std::prev(stretchAfter)->start > std::prev(after)->time);
    if (inStretch) return std::prev(stretchAfter)->levelAt(t);
    return after == changes_.begin() ? initial_ : std::prev(after)->level;
}

std::vector<Edge> Waveform::edges(Ticks from, Ticks to) const {
    std::vector<Edge> result;
    appendEdges(from, to, result);
    return result;
}

// Finds the first change after `from`, then either copies changes or merges them with the edges
// computed from the stretches. Edges are added behind what `out` already holds.
void Waveform::appendEdges(Ticks from, Ticks to, std::vector<Edge>& out, EdgeCursor* cursor) const {
    // The cursor counts forgotten changes too, so it stays valid across forgetBefore().
    const bool resume = cursor && cursor->waveform == this && cursor->next >= forgotten_ &&
                        cursor->next - forgotten_ <= changes_.size() &&
                        (cursor->next == forgotten_ || changes_[cursor->next - forgotten_ - 1].time <= from);
    // The cursor is only a hint. If the change before it lies at or before `from`, walking forward
    // reaches the right place; otherwise a binary search finds it. With 40 changes forgotten, a
    // cursor at 45 means index 5.
    auto change = resume ? changes_.begin() + static_cast<std::ptrdiff_t>(cursor->next - forgotten_)
                         : std::upper_bound(changes_.begin(), changes_.end(), from,
                                            [](Ticks time, const Edge& e) { return time < e.time; });
    while (change != changes_.end() && change->time <= from) ++change;
    // The place stored belongs to `from`, not `to`, so a later read can resume from it as long as
    // it starts no earlier than this one.
    if (cursor) *cursor = EdgeCursor{this, forgotten_ + static_cast<std::size_t>(change - changes_.begin())};
    if (stretches_.empty()) {  // changes from set() alone: each one is an edge
        for (; change != changes_.end() && change->time <= to; ++change) out.push_back(*change);
        return;
    }
    bool level = at(from);
    // Drops settings that do not alter the level, such as a change that ends a stretch at the
    // level the stretch had just reached.
    auto add = [&](Ticks t, bool next) {
        if (next == level) return;
        out.push_back({t, next});
        level = next;
    };
    // The edges of a stretch in (from, to], in time order.
    auto addStretch = [&](const PeriodicStretch& s) {
        // The end is exclusive: whatever happens at s.end comes from the change or stretch that
        // begins there.
        const Ticks last = std::min(to, s.end - 1);
        if (s.start > from) add(s.start, s.levelAt(s.start));
        const Ticks after = std::max(from, s.start);
        // Starts with the period that contains `after`, so earlier periods cost nothing. For
        // origin 100, period 10, firstFor 3, first high and a read of (125, 141], k starts at 2,
        // whose edges at 120 and 123 are past; then come 130 high, 133 low and 140 high, and 143
        // lies beyond the window.
        for (Ticks k = (after - s.origin) / s.period;; ++k) {
            const Ticks begin = s.origin + k * s.period;
            if (begin > last) break;
            if (begin > after) add(begin, s.first);
            const Ticks toggle = begin + s.firstFor;
            if (toggle > after && toggle <= last) add(toggle, !s.first);
        }
    };
    // The stretch in effect at `from`, if any, and those after it.
    auto stretch = std::upper_bound(stretches_.begin(), stretches_.end(), from,
                                    [](Ticks time, const PeriodicStretch& s) { return time < s.start; });
    // A stretch whose last instant is `from` itself has no edge left to give, so it is not stepped
    // back to.
    if (stretch != stretches_.begin() && std::prev(stretch)->end > from + 1) --stretch;
    while (true) {
        const bool changeNext = change != changes_.end() && change->time <= to;
        const bool stretchNext = stretch != stretches_.end() && stretch->start <= to;
        if (!changeNext && !stretchNext) break;
        // Both lists are in time order and do not overlap, so this merge keeps `out` sorted. A
        // stretch already running at `from` starts before any remaining change and is taken first.
        if (changeNext && (!stretchNext || change->time < stretch->start)) {
            add(change->time, change->level);
            ++change;
        } else {
            addStretch(*stretch);
            ++stretch;
        }
    }
}

void Waveform::clear(bool initial) {
    changed();
    initial_ = initial;
    changes_.clear();
    stretches_.clear();
    // Numbering restarts with the history. A cursor from before is checked again in appendEdges(),
    // so it cannot lead a read astray.
    forgotten_ = 0;
}

// Needs more than `keep` changes, which forgetBefore() checks; otherwise the subtraction below
// would wrap.
void Waveform::dropBefore(Ticks t, std::size_t keep) {
    const auto before =
        std::lower_bound(changes_.begin(), changes_.end(), t, [](const Edge& e, Ticks time) { return e.time < time; });
    const std::size_t droppable = std::min(static_cast<std::size_t>(before - changes_.begin()), changes_.size() - keep);
    // With 40 changes, 30 of them before t and keep 16, droppable is min(30, 24) = 24; that is no
    // less than the 16 that stay, so they go. With 20 changes at most 4 could go, so nothing moves
    // yet.
    if (droppable == 0 || droppable < changes_.size() - droppable) return;
    initial_ = changes_[droppable - 1].level;
    changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(droppable));
    // Counting the dropped changes keeps the numbers in readers' cursors valid. The revision is
    // not stepped, since the level from the kept changes on is the same.
    forgotten_ += droppable;
}

nlohmann::json Waveform::saveState() const {
    // The entry layouts must match loadState(): 8 + 1 = 9 bytes for a change and 5 * 8 + 1 = 41
    // for a stretch.
    snapshot::Packer changes;
    for (const Edge& e : changes_) changes.u64(e.time).u8(e.level);
    snapshot::Packer stretches;
    for (const PeriodicStretch& s : stretches_)
        stretches.u64(s.start).u64(s.end).u64(s.origin).u64(s.period).u64(s.firstFor).u8(s.first);
    return {
        {"initial", initial_}, {"changes", changes.done()}, {"stretches", stretches.done()}, {"forgotten", forgotten_}};
}

// The loaded history must keep the order every reader relies on.
void Waveform::loadState(const nlohmann::json& in) {
    changed();
    initial_ = in.at("initial").get<bool>();
    changes_.clear();
    stretches_.clear();
    snapshot::Unpacker changes(in.at("changes"), 9);
    for (std::size_t i = 0; i < changes.entries(); ++i) {
        const Ticks time = changes.u64();
        snapshot::require(changes_.empty() || changes_.back().time < time, "a pin's changes out of time order");
        changes_.push_back({time, changes.flag()});
    }
    snapshot::Unpacker stretches(in.at("stretches"), 41);
    for (std::size_t i = 0; i < stretches.entries(); ++i) {
        PeriodicStretch s;
        s.start = stretches.u64();
        s.end = stretches.u64();
        s.origin = stretches.u64();
        s.period = stretches.u64();
        s.firstFor = stretches.u64();
        s.first = stretches.flag();
        // These are the conditions setPeriodic() keeps for a new stretch, plus stretches that do
        // not overlap, which the binary searches by start time depend on.
        snapshot::require(s.origin <= s.start && s.start < s.end && s.firstFor > 0 && s.firstFor < s.period &&
                              (stretches_.empty() || stretches_.back().end <= s.start),
                          "a pin's periodic stretch that cannot be");
        stretches_.push_back(s);
    }
    forgotten_ = in.at("forgotten").get<std::size_t>();
}

namespace {

// Level of every peripheral signal while its peripheral is in reset state:
// the serial data and clock outputs at their reset passive level 0, the
// select output inactive (not inverted), the timer output passive low.
constexpr bool kSignalResetLevel = false;

}  // namespace

// ---------------------------------------------------------------- Pads

Pads::Pads() {
    // Each waveform gets a pointer to this object's counter, so a write through signal() or
    // external() also makes cached lastChange() answers stale.
    for (auto* group : {&latches_, &external_})
        for (Waveform& w : *group) w.countChangesIn(&revision_);
    for (Waveform& w : signals_) w.countChangesIn(&revision_);
    reset();
}

void Pads::wire(const ChipWiring& wiring) {
    // lastChange() covers the signals routed to a pin, so new routes must outdate its cached
    // answers even though no level changed.
    ++revision_;
    for (auto& routes : routes_) routes.clear();
    for (const OutputRow& row : wiring.outputs) at(routes_, row.pin).push_back({row.alternate, row.signal});
}

void Pads::reset() {
    ++revision_;
    // The constructor calls reset() too, so a reader finds 1 here before any later reset. Routes
    // and history readers are kept.
    ++resets_;
    for (auto& timeline : modes_) timeline.clear();
    for (auto& latch : latches_) latch.clear(false);
    for (auto& outside : external_) outside.clear(true);
    for (auto& signal : signals_) signal.clear(kSignalResetLevel);
}

void Pads::saveState(nlohmann::json& out) const {
    snapshot::Packer modes;
    nlohmann::json latches = nlohmann::json::array(), external = nlohmann::json::array(),
                   signals = nlohmann::json::array();
    for (std::size_t pin = 0; pin < modes_.size(); ++pin) {
        // All pins share one list, each entry carrying its pin number: 1 + 8 + 1 = 10 bytes, the
        // size loadState() unpacks by.
        for (const auto& [time, iocrByte] : modes_[pin]) modes.u8(std::uint8_t(pin)).u64(time).u8(iocrByte);
        latches.push_back(latches_[pin].saveState());
        external.push_back(external_[pin].saveState());
    }
    for (const Waveform& w : signals_) signals.push_back(w.saveState());
    out["modes"] = modes.done();
    out["latches"] = std::move(latches);
    out["external"] = std::move(external);
    out["signals"] = std::move(signals);
}

void Pads::loadState(const nlohmann::json& in) {
    ++revision_;
    for (auto& timeline : modes_) timeline.clear();
    snapshot::Unpacker modes(in.at("modes"), 10);
    for (std::size_t i = 0; i < modes.entries(); ++i) {
        const std::uint8_t pin = modes.u8();
        const Ticks time = modes.u64();
        const std::uint8_t iocrByte = modes.u8();
        // The pin number is tested first because it indexes modes_. Times must rise strictly
        // within each pin, as mode() searches them.
        snapshot::require(pin < modes_.size() && (modes_[pin].empty() || modes_[pin].back().first < time),
                          "a pin's modes out of order");
        modes_[pin].emplace_back(time, iocrByte);
    }
    const nlohmann::json &latches = in.at("latches"), &external = in.at("external"), &signals = in.at("signals");
    snapshot::require(
        latches.size() == latches_.size() && external.size() == external_.size() && signals.size() == signals_.size(),
        "the pins or signals are not this board's");
    for (std::size_t pin = 0; pin < latches_.size(); ++pin) {
        latches_[pin].loadState(latches[pin]);
        external_[pin].loadState(external[pin]);
    }
    for (std::size_t s = 0; s < signals_.size(); ++s) signals_[s].loadState(signals[s]);
}

std::size_t Pads::addHistoryReader(HistoryReader reader) {
    readers_.emplace(nextReader_, std::move(reader));
    // Ids only count up and are not reused, so removing an old id again cannot remove a newer
    // reader.
    return nextReader_++;
}

void Pads::removeHistoryReader(std::size_t id) { readers_.erase(id); }

void Pads::forgetPast(Ticks now) {
    Ticks horizon = now;
    // Each reader is given `now`, not the horizon so far, and the slowest one decides. The calls
    // come before the keepAll_ test because readers must catch up even when nothing is dropped. A
    // reader must not remove itself here, as the loop is walking readers_.
    for (auto& [id, reader] : readers_) horizon = std::min(horizon, reader(now));  // each catches up first
    if (keepAll_) return;
    for (auto* group : {&latches_, &external_})
        for (Waveform& w : *group) w.forgetBefore(horizon, kKeptChanges);
    for (Waveform& w : signals_) w.forgetBefore(horizon, kKeptChanges);
}

void Pads::setMode(PinName pin, Ticks t, std::uint8_t iocrByte) {
    ++revision_;
    auto& timeline = at(modes_, pin);
    if (!timeline.empty() && t < timeline.back().first)
        throw std::logic_error("Pads::setMode: time goes backwards on " + toString(pin));
    // As in a waveform, the later of two settings at one instant wins, and one that restores the
    // previous byte leaves no entry. A pin with no entry counts as mode 0, the same default mode()
    // returns.
    if (!timeline.empty() && timeline.back().first == t) timeline.pop_back();
    const std::uint8_t current = timeline.empty() ? 0 : timeline.back().second;
    if (current != iocrByte) timeline.emplace_back(t, iocrByte);
}

void Pads::setLatch(PinName pin, Ticks t, bool level) { at(latches_, pin).set(t, level); }

std::uint8_t Pads::mode(PinName pin, Ticks t) const {
    const auto& timeline = at(modes_, pin);
    auto after = std::upper_bound(timeline.begin(), timeline.end(), t,
                                  [](Ticks time, const auto& entry) { return time < entry.first; });
    return after == timeline.begin() ? 0 : std::prev(after)->second;
}

bool Pads::latch(PinName pin, Ticks t) const { return at(latches_, pin).at(t); }

// Alternate 0 selects the output latch; the other alternates go through the board's routes.
bool Pads::sourceLevel(PinName pin, std::uint8_t iocrByte, Ticks t) const {
    const PinMode mode(iocrByte);
    const bool outside = at(external_, pin).at(t);
    if (!mode.output()) return outside;
    bool driven = false;  // an alternate the board does not route drives nothing high
    if (mode.alternate() == 0)
        driven = at(latches_, pin).at(t);
    else if (auto s = alternateSignal(pin, mode.alternate()))
        driven = signal(*s).at(t);
    // Open drain: a high output releases the line to whatever the outside drives.
    return mode.openDrain() ? driven && outside : driven;
}

// Gives candidate instants for appendEdges(), not finished edges. For open drain the outside's and
// the driver's changes are simply joined: unsorted, perhaps with duplicates, and some hidden while
// the other side holds the line low.
std::vector<Edge> Pads::sourceEdges(PinName pin, std::uint8_t iocrByte, Ticks from, Ticks to) const {
    const PinMode mode(iocrByte);
    std::vector<Edge> candidates = at(external_, pin).edges(from, to);
    if (mode.output()) {
        std::vector<Edge> driven;
        if (mode.alternate() == 0)
            driven = at(latches_, pin).edges(from, to);
        else if (auto s = alternateSignal(pin, mode.alternate()))
            driven = signal(*s).edges(from, to);
        if (!mode.openDrain()) return driven;
        candidates.insert(candidates.end(), driven.begin(), driven.end());
    }
    return candidates;
}

bool Pads::level(PinName pin, Ticks t) const { return sourceLevel(pin, mode(pin, t), t); }

std::vector<Edge> Pads::edges(PinName pin, Ticks from, Ticks to) const {
    std::vector<Edge> result;
    appendEdges(pin, from, to, result);
    return result;
}

void Pads::appendEdges(PinName pin, Ticks from, Ticks to, std::vector<Edge>& out, EdgeCursor* cursor) const {
    // lastChange() is kNever while a periodic stretch runs, and lies in the future for levels
    // scheduled ahead, so neither case is skipped here.
    if (lastChange(pin) <= from) return;  // the common case of a quiet line, answered cheaply
    // A mode that stays and shows one source: the pin's edges are that source's.
    const auto& timeline = at(modes_, pin);
    const std::uint8_t startMode = mode(pin, from);
    // Open drain is left out because its level depends on two sources at once. The cursor is
    // passed on only here; if the mode has since selected another waveform, the cursor no longer
    // matches and the place is searched again.
    if (const PinMode stays(startMode); (timeline.empty() || timeline.back().first <= from) && !stays.openDrain()) {
        if (!stays.output())
            at(external_, pin).appendEdges(from, to, out, cursor);
        else if (stays.alternate() == 0)
            at(latches_, pin).appendEdges(from, to, out, cursor);
        else if (auto s = alternateSignal(pin, stays.alternate()))
            signal(*s).appendEdges(from, to, out, cursor);
        return;
    }
    // Candidate instants: mode changes and the changes of every source the
    // pin selects in between; the resolved level is evaluated at each.
    std::vector<Ticks> instants;
    Ticks segmentStart = from;
    std::uint8_t segmentMode = startMode;
    auto addSegment = [&](Ticks end) {
        for (const Edge& e : sourceEdges(pin, segmentMode, segmentStart, end)) instants.push_back(e.time);
    };
    for (const auto& [time, iocrByte] : timeline) {
        if (time <= from) continue;
        if (time > to) break;
        // Each segment covers the instants after its start, so the mode change is added on its
        // own. For a read of (0, 100] with a mode change at 50, the candidates come from (0, 49],
        // 50 itself and (50, 100].
        addSegment(time - 1);
        instants.push_back(time);
        segmentStart = time;
        segmentMode = iocrByte;
    }
    addSegment(to);
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());

    // Comparing resolved levels removes candidates that change nothing, such as a switch from an
    // input held high to a latch that is also high.
    bool current = level(pin, from);
    for (Ticks t : instants) {
        const bool next = level(pin, t);
        if (next != current) out.push_back({t, next});
        current = next;
    }
}

// ---------------------------------------------------------------- measurePwm

PwmMeasurement measurePwm(const Pads& pads, PinName pin, Ticks from, Ticks to) {
    PwmMeasurement m;
    const std::vector<Edge> edges = pads.edges(pin, from, to);
    if (edges.empty()) {
        m.constantLevel = true;
        // Without an edge in (from, to], the level at `from` holds for the whole window.
        m.level = pads.level(pin, from);
        m.dutyPercent = m.level ? 100.0 : 0.0;
        return m;
    }
    std::vector<Ticks> rising;
    for (const Edge& e : edges)
        if (e.level) rising.push_back(e.time);

    // The high time in [start, end), walking the edges.
    auto highTime = [&](Ticks start, Ticks end) {
        Ticks high = 0;
        bool level = pads.level(pin, start);
        Ticks since = start;
        for (const Edge& e : edges) {
            // Edges at or before `start` are already part of the level read there. With edges 10
            // high, 13 low and 20 high, the span from 10 to 20 counts 3 high ticks, a duty of 30
            // %.
            if (e.time <= start) continue;
            if (e.time >= end) break;
            if (level) high += e.time - since;
            level = e.level;
            since = e.time;
        }
        if (level) high += end - since;
        return high;
    };

    if (rising.size() < 2) {
        // No full period in the window: report the high share of the window.
        m.dutyPercent = to > from ? 100.0 * double(highTime(from, to)) / double(to - from) : 0.0;
        return m;
    }
    const Ticks start = rising.front();
    const Ticks end = rising.back();
    // n rising edges enclose n - 1 periods. The span runs from rising edge to rising edge, so
    // partial periods at the window's ends do not distort the duty.
    m.frequencyHz = double(rising.size() - 1) / toSeconds(end - start);
    m.dutyPercent = 100.0 * double(highTime(start, end)) / double(end - start);
    return m;
}

PwmMeasurement measurePwmAt(const Pads& pads, PinName pin, Ticks t, unsigned periods) {
    // The latest edges, gathered back from the pin's last change in
    // stretches of board time that grow up to kLongestStretch, until they
    // hold `periods` whole periods or reach time 0: neither a fast signal's
    // whole history nor a long quiet time is gathered at once.
    constexpr Ticks kLongestStretch = millis(64);
    std::vector<Edge> edges;  // oldest first
    std::vector<Ticks> rising;
    // Starting at the last change skips a quiet time before t. While a periodic stretch runs that
    // change is kNever, and the search starts at t.
    Ticks end = std::min(t, pads.lastChange(pin));
    // Whole periods need one more rising edge than their number, hence <=. The stretches are 1, 2,
    // 4 and so on up to 64 ms.
    for (Ticks stretch = kTicksPerMilli; end > 0 && rising.size() <= periods;
         stretch = std::min(2 * stretch, kLongestStretch)) {
        const Ticks from = end > stretch ? end - stretch : 0;
        std::vector<Edge> older = pads.edges(pin, from, end);
        std::vector<Ticks> olderRising;
        for (const Edge& e : older)
            if (e.level) olderRising.push_back(e.time);
        edges.insert(edges.begin(), older.begin(), older.end());
        rising.insert(rising.begin(), olderRising.begin(), olderRising.end());
        // edges() leaves out its `from` and includes its `to`, so adjoining stretches neither
        // repeat nor lose an edge.
        end = from;
    }
    PwmMeasurement m;
    const Ticks lastChange = edges.empty() ? 0 : edges.back().time;
    const bool wholePeriodSeen = rising.size() >= 2;
    // The last period is the measure of silence. With rising edges at 100 and 200 and the last
    // falling edge at 230, t = 250 still counts as running, but from t = 330 the pin is constant
    // low since 230.
    if (!wholePeriodSeen || t - lastChange >= rising.back() - rising[rising.size() - 2]) {
        m.constantLevel = true;
        m.level = pads.level(pin, t);
        m.dutyPercent = m.level ? 100.0 : 0.0;
        m.constantSince = lastChange;
        return m;
    }
    // The last stretch gathered may hold more edges than asked for. With 6 rising edges and
    // periods 3, counting starts at rising[2].
    const std::size_t counted = std::min<std::size_t>(periods, rising.size() - 1);
    const Ticks start = rising[rising.size() - 1 - counted];
    // The window leaves out its first instant, so it begins one tick early to include the rising
    // edge at `start`. Gathered edges lie after time 0, so start - 1 does not wrap.
    return measurePwm(pads, pin, start - 1, rising.back());
}

}  // namespace tavrel
