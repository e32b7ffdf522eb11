/*
 * Follows the control transfers the core reports and keeps two structures: a live stack of open
 * frames, and a tree whose nodes each stand for one distinct call path. For each transfer,
 * onTransfer() first corrects the top frame, then charges the elapsed cycles to that frame's node,
 * and only then changes the stack. Spans go to the sink when a frame is popped or flushed, while
 * cycle totals stay in the tree, also across resets. charged() turns the tree back into stacks.
 */
#include "debugging/insight/call_stacks.h"

#include <algorithm>
#include <cstdio>

#include "board/board.h"

namespace tavrel {

namespace {

// The usual names of the exceptions; interrupts by their number.
std::string exceptionName(unsigned exception) {
    switch (exception) {
    case 2: return "[NMI]";
    case 3: return "[HardFault]";
    case 11: return "[SVCall]";
    case 14: return "[PendSV]";
    case 15: return "[SysTick]";
    default: break;
    }
    char text[24];
    std::snprintf(text, sizeof text, "[IRQ %u]", exception - cpu::kFirstInterrupt);
    return text;
}

// The kind fills the upper half, so equal values of different kinds stay distinct: exception 15
// packs to 0x10000000F, function start 15 to 0xF.
std::uint64_t packed(const FrameKey& key) { return std::uint64_t(key.kind) << 32 | key.value; }

}  // namespace

CallStacks::CallStacks(Board& board, const CodeLocations& code)
    : board_(board), code_(code), lastCycle_(board.cycles()), lastTime_(board.now()) {}

std::string CallStacks::name(const FrameKey& key) const {
    switch (key.kind) {
    case FrameKey::Kind::Function:
        if (const CodeLocations::Function* f = code_.find(key.value)) return f->name;
        break;
    case FrameKey::Kind::Exception: return exceptionName(key.value);
    case FrameKey::Kind::Address: break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", key.value);
    return text;
}

// Finds or creates the tree node for a key under a parent. The current size of nodes_ is the index
// a new node will get, so the push must follow directly. A function called from two parents has
// two nodes.
std::uint32_t CallStacks::node(std::uint32_t parent, const FrameKey& key) {
    const auto [found, added] = children_.try_emplace({parent, packed(key)}, static_cast<std::uint32_t>(nodes_.size()));
    if (added) nodes_.push_back({parent, key});
    return found->second;
}

FrameKey CallStacks::keyOf(std::uint32_t address, const CodeLocations::Function*& function) const {
    function = code_.find(address);
    if (function) return {FrameKey::Kind::Function, function->start};
    return {FrameKey::Kind::Address, address};
}

// Must run before the stack changes, as the frame on top takes all cycles since the last charge.
// With an empty stack they go to no node, but the base still advances.
void CallStacks::charge(std::uint64_t cycle) {
    const std::uint64_t spent = cycle - lastCycle_;
    lastCycle_ = cycle;
    lastTime_ = board_.now();
    if (!stack_.empty()) nodes_[stack_.back().node].cycles += spent;
}

void CallStacks::push(const FrameKey& key, const CodeLocations::Function* function, bool exception,
                      std::uint32_t returnAddress, std::uint64_t cycle) {
    if (stack_.size() >= kMaxDepth) return;  // runaway recursion: the deepest frame takes the rest
    const std::uint32_t parent = stack_.empty() ? kNoNode : stack_.back().node;
    stack_.push_back({node(parent, key), function, exception, returnAddress, cycle, board_.now()});
}

void CallStacks::pop(std::uint64_t cycle, Ticks time) {
    // Copied because the frame is still needed after its removal; the size left is then its depth,
    // 0 for the outermost.
    const Frame frame = stack_.back();
    stack_.pop_back();
    if (sink_ && cycle > frame.beginCycle)
        sink_->onSpan({nodes_[frame.node].key, static_cast<unsigned>(stack_.size()), frame.beginCycle, cycle,
                       frame.beginTime, time});
}

void CallStacks::moveTo(std::uint32_t address, std::uint64_t cycle) {
    const CodeLocations::Function* function = nullptr;
    const FrameKey key = keyOf(address, function);
    if (!stack_.empty() && nodes_[stack_.back().node].key == key) return;
    std::uint32_t returnAddress = kNoReturn;
    if (!stack_.empty() && !stack_.back().exception) {
        // The new frame inherits the return address: if A calls B to return to 0x100 and B jumps
        // to C, C's return to 0x100 still finds its frame. An exception frame is not replaced; the
        // handler goes on top of it.
        returnAddress = stack_.back().returnAddress;
        pop(cycle, board_.now());
    }
    push(key, function, false, returnAddress, cycle);
}

void CallStacks::syncTo(std::uint32_t from, std::uint64_t cycle) {
    if (stack_.empty()) return moveTo(from, cycle);
    const Frame& top = stack_.back();
    if (top.exception) {
        // Between an exception's entry and its veneer's jump there is no function.
        if (code_.find(from)) moveTo(from, cycle);
        return;
    }
    // Unknown code is left only for a known function, so running on through it does not make a
    // frame per address.
    if (top.function ? !top.function->contains(from) : code_.find(from) != nullptr) moveTo(from, cycle);
}

void CallStacks::onTransfer(const cpu::Transfer& t, const cpu::State& state) {
    using Kind = cpu::Transfer::Kind;
    // Entry is told before its cycles count, so they go to the exception's frame.
    const std::uint64_t cycle = state.cycles;
    // A corrected frame begins at the last charge, so the cycles charged next fall inside its
    // span.
    syncTo(t.from, lastCycle_);
    charge(cycle);
    switch (t.kind) {
    case Kind::Call: {
        const CodeLocations::Function* function = nullptr;
        const FrameKey key = keyOf(t.to, function);
        // Bit 0 of the link register is the Thumb bit; cleared, 0x08000105 becomes 0x08000104,
        // which can equal a return's target.
        push(key, function, false, state.r[14] & ~1u, cycle);
        break;
    }
    case Kind::Return: {
        // Back into the frame below the one whose caller goes on at `to`.
        for (std::size_t i = stack_.size(); i-- > 0 && !stack_[i].exception;) {
            if (stack_[i].returnAddress != t.to) continue;
            while (stack_.size() > i) pop(cycle, board_.now());
            return;
        }
        // No frame above the nearest exception expects this address, so the target is treated like
        // a jump.
        moveTo(t.to, cycle);
        break;
    }
    // A jump out of unknown code changes nothing here; syncTo() names the frame at the next
    // transfer if that comes from a known function.
    case Kind::Jump:
        if (!stack_.empty() && stack_.back().exception) {
            if (code_.find(t.to)) moveTo(t.to, cycle);
        } else if (!stack_.empty() && stack_.back().function && !stack_.back().function->contains(t.to)) {
            moveTo(t.to, cycle);
        }
        break;
    case Kind::ExceptionEntry: push({FrameKey::Kind::Exception, t.exception}, nullptr, true, t.from, cycle); break;
    case Kind::ExceptionReturn:
        // Closes the innermost frame of this exception with every handler frame above it; without
        // a match the stack stays as it is.
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (!stack_[i].exception || nodes_[stack_[i].node].key.value != t.exception) continue;
            while (stack_.size() > i) pop(cycle, board_.now());
            break;
        }
        break;
    }
}

void CallStacks::onReset(const cpu::State& state) {
    // The counters start again: what was open ends at the last transfer
    // (or at a flush() just before the reset).
    while (!stack_.empty()) pop(lastCycle_, lastTime_);
    // Without a new base, the next charge would subtract the old count from a smaller one and
    // wrap.
    lastCycle_ = state.cycles;
    lastTime_ = board_.now();
}

void CallStacks::flush() {
    charge(board_.cycles());
    for (std::size_t depth = stack_.size(); depth-- > 0;) {
        Frame& frame = stack_[depth];
        if (sink_ && lastCycle_ > frame.beginCycle)
            sink_->onSpan({nodes_[frame.node].key, static_cast<unsigned>(depth), frame.beginCycle, lastCycle_,
                           frame.beginTime, lastTime_});
        // Later spans adjoin this one: a frame begun at 100, flushed at 500 and popped at 800
        // gives 100 to 500 and 500 to 800.
        frame.beginCycle = lastCycle_;
        frame.beginTime = lastTime_;
    }
}

std::vector<CallStacks::Charged> CallStacks::charged() const {
    std::vector<Charged> out;
    for (const Node& n : nodes_) {
        // A node holds only cycles spent with its own frame on top, so a caller without any is
        // skipped here but still appears in its callees' stacks.
        if (n.cycles == 0) continue;
        Charged c{{}, n.cycles};
        for (const Node* at = &n;; at = &nodes_[at->parent]) {
            c.stack.push_back(at->key);
            if (at->parent == kNoNode) break;
        }
        std::reverse(c.stack.begin(), c.stack.end());
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace tavrel
