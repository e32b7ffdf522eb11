// The components of a board, in the order they were added: that is the
// order in which they are advanced and reset.
//
// Each component that register accesses can see has its quiet time
// (Component::quietUntil) and its next event cached, so that an access to
// one model advances only what must move and the next event is known
// without asking every component. A cached entry holds until the
// component changes: run control marks it stale after an access to it or
// an advance that ran; after a write, the written model's and those of the
// components whose times depend on what the write can change
// (Component::timesDependOn, writesChange); and every entry at the start
// of a run and wherever the host may have changed the board. A read
// without side effect while every component is quiet (quietAt) changes
// no entry: the accessed model is advanced to a time before its own quiet
// time, which leaves both its times as they were.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/component.h"

namespace tavrel {

class Components {
public:
    // A component's place among those register accesses can see.
    using Slot = std::size_t;
    static constexpr Slot kNoSlot = ~Slot{0};

    Component& add(std::unique_ptr<Component> component) {
        list_.push_back(std::move(component));
        Component* added = list_.back().get();
        if (added->watchesOnly())
            watchers_.push_back(added);
        else
            addSeenByAccesses(*added);
        allStale();
        return *added;
    }
    const std::vector<std::unique_ptr<Component>>& list() const { return list_; }
    // The slot of `component` (kNoSlot: a watcher, or not on this board).
    Slot slotOf(const Component& component) const {
        for (Slot slot = 0; slot < seenByAccesses_.size(); ++slot)
            if (seenByAccesses_[slot].component == &component) return slot;
        return kNoSlot;
    }

    // Brings every component up to t, quiet or not.
    void advanceTo(Ticks t) {
        for (auto& component : list_) component->advanceTo(t);
        allStale();
    }
    // Brings up to t what must move there: every component that register
    // accesses can see and that is not quiet at t, then the watchers.
    void advanceDue(Ticks t) {
        advanceForAccess(t, kNoSlot);
        for (Component* watcher : watchers_) watcher->advanceTo(t);
    }
    // The same before an access to the model in slot `accessed` (kNoSlot:
    // none), which is advanced whether quiet or not, as its registers are
    // about to be read or written; it is marked stale, as the access may
    // change it. Watchers are left to the end of the slice and to their readers.
    void advanceForAccess(Ticks t, Slot accessed) {
        if (t < quietUntil()) {
            if (accessed != kNoSlot) advance(accessed, t);
            return;
        }
        for (Slot slot = 0; slot < seenByAccesses_.size(); ++slot)
            if (slot == accessed || seenByAccesses_[slot].quietUntil <= t) advance(slot, t);
    }
    // After a register write to the model in slot `written` (kNoSlot: none, nothing changed).
    void written(Slot written) {
        if (written != kNoSlot) stale_ |= seenByAccesses_[written].staleAfterWrite;
    }
    // Whether every cached time holds and every component is quiet at t:
    // then nothing but the accessed model need move for an access at t.
    bool quietAt(Ticks t) const { return stale_ == 0 && t < quietUntil_; }
    void allStale() { stale_ = seenByAccesses_.empty() ? 0 : ~Slots{0} >> (kMaxSlots - seenByAccesses_.size()); }

    // The earliest Component::nextEvent: the cached ones and the watchers'
    // (asked every time: their readers change them between accesses).
    Ticks earliestEvent() {
        refresh();
        Ticks earliest = earliestEvent_;
        for (const Component* watcher : watchers_) earliest = std::min(earliest, watcher->nextEvent());
        return earliest;
    }
    void reset() {
        for (auto& component : list_) component->reset();
        allStale();
    }

private:
    // A set of slots, a bit each.
    using Slots = std::uint64_t;
    static constexpr Slot kMaxSlots = 64;
    static Slots bit(Slot slot) { return Slots{1} << slot; }

    struct Entry {
        Component* component;
        Influences dependsOn;     // Component::timesDependOn
        Influences writesChange;  // Component::writesChange
        Slots staleAfterWrite;    // the entries a write to this one leaves stale: its own and its dependants'
        Ticks quietUntil = 0;
        Ticks nextEvent = 0;
    };

    void addSeenByAccesses(Component& added) {
        const Slot slot = seenByAccesses_.size();
        if (slot == kMaxSlots) throw std::logic_error("components: more than 64 seen by register accesses");
        Entry entry{&added, added.timesDependOn(), added.writesChange(), bit(slot)};
        for (Slot other = 0; other < slot; ++other) {
            Entry& before = seenByAccesses_[other];
            if ((entry.dependsOn & before.writesChange) != 0) before.staleAfterWrite |= bit(slot);
            if ((before.dependsOn & entry.writesChange) != 0) entry.staleAfterWrite |= bit(other);
        }
        seenByAccesses_.push_back(entry);
    }
    void advance(Slot slot, Ticks t) {
        seenByAccesses_[slot].component->advanceTo(t);
        stale_ |= bit(slot);
    }
    Ticks quietUntil() {
        refresh();
        return quietUntil_;
    }
    void workOut(Entry& entry) {
        entry.quietUntil = entry.component->quietUntil();
        entry.nextEvent = entry.component->nextEvent();
    }
    // Works out the stale entries again, and the earliest of all. An access
    // leaves one entry stale: each earliest time is then found again only
    // if the entry's own moved later from it, else the entry's can only
    // come first.
    void refresh() {
        if (stale_ != 0) workOutStale();
    }
    void workOutStale() {
        if ((stale_ & (stale_ - 1)) != 0) {
            for (Slots left = stale_; left != 0; left &= left - 1) workOut(seenByAccesses_[std::countr_zero(left)]);
            quietUntil_ = earliest(&Entry::quietUntil);
            earliestEvent_ = earliest(&Entry::nextEvent);
        } else {
            Entry& entry = seenByAccesses_[std::countr_zero(stale_)];
            const Ticks quietBefore = entry.quietUntil, eventBefore = entry.nextEvent;
            workOut(entry);
            quietUntil_ = quietBefore == quietUntil_ && entry.quietUntil > quietBefore
                              ? earliest(&Entry::quietUntil)
                              : std::min(quietUntil_, entry.quietUntil);
            earliestEvent_ = eventBefore == earliestEvent_ && entry.nextEvent > eventBefore
                                 ? earliest(&Entry::nextEvent)
                                 : std::min(earliestEvent_, entry.nextEvent);
        }
        stale_ = 0;
    }
    Ticks earliest(Ticks Entry::*time) const {
        Ticks found = kNever;
        for (const Entry& entry : seenByAccesses_) found = std::min(found, entry.*time);
        return found;
    }

    std::vector<std::unique_ptr<Component>> list_;
    std::vector<Entry> seenByAccesses_;  // in the order added
    std::vector<Component*> watchers_;   // in the order added
    Slots stale_ = 0;                    // the entries to work out again
    Ticks quietUntil_ = 0;               // the earliest entry's, once refreshed
    Ticks earliestEvent_ = kNever;
};

}  // namespace tavrel
