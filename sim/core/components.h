// The components of a board, in the order they were added: that is the
// order in which they are advanced and reset.
#pragma once
#include <algorithm>
#include <memory>
#include <vector>

#include "core/component.h"

namespace tavrel {

class Components {
public:
    Component& add(std::unique_ptr<Component> component) {
        list_.push_back(std::move(component));
        if (!list_.back()->watchesOnly()) seenByAccesses_.push_back(list_.back().get());
        return *list_.back();
    }
    const std::vector<std::unique_ptr<Component>>& list() const { return list_; }

    // Brings every component up to t.
    void advanceTo(Ticks t) {
        for (auto& component : list_) component->advanceTo(t);
    }
    // Brings up to t what a register access can see: all but the watchers.
    void advanceForAccess(Ticks t) {
        for (Component* component : seenByAccesses_) component->advanceTo(t);
    }
    Ticks earliestEvent() const {
        Ticks earliest = kNever;
        for (const auto& component : list_) earliest = std::min(earliest, component->nextEvent());
        return earliest;
    }
    void reset() {
        for (auto& component : list_) component->reset();
    }

private:
    std::vector<std::unique_ptr<Component>> list_;
    std::vector<Component*> seenByAccesses_;  // in the same order
};

}  // namespace tavrel
