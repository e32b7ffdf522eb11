// Call stacks as the firmware executes them, every cycle charged to the
// stack it was spent in. Frames come from what the core tells an observer:
// a call (BL, BLX) pushes the callee; a return (BX, POP {pc}) pops back to
// the frame it returns into; an exception entry pushes a frame of its own
// ("[SysTick]"), left by its exception return. A jump out of the running
// function (a tail call, the exception veneer's MOV PC) makes the frame the
// function jumped to. Where the host moved pc (a reset, Board::call, gdb),
// the next transfer names the top frame after the code it came from.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/code_locations.h"
#include "core/cpu/cpu.h"
#include "core/sim_time.h"

namespace tavrel {

class Board;

// What a frame stands for: a function of the image, an exception, or code
// outside every function (by its address).
struct FrameKey {
    enum class Kind : std::uint8_t { Function, Exception, Address };
    Kind kind = Kind::Function;
    std::uint32_t value = 0;  // function start, exception number or address
    bool operator==(const FrameKey&) const = default;
};

// A frame's span, told when it ends: its entry and exit in cycles and board
// time (since the latest reset; a span does not reach across one). Spans
// without cycles are not told.
struct Span {
    FrameKey key;
    unsigned depth = 0;  // 0 for the outermost frame
    std::uint64_t beginCycle = 0;
    std::uint64_t endCycle = 0;
    Ticks beginTime = 0;
    Ticks endTime = 0;
};

class SpanSink {
public:
    virtual void onSpan(const Span& span) = 0;

protected:
    ~SpanSink() = default;
};

class CallStacks final : public cpu::Observer {
public:
    // Cycles are charged from the board's count now on.
    CallStacks(Board& board, const CodeLocations& code);

    void setSpanSink(SpanSink* sink) { sink_ = sink; }
    // Charges the cycles since the last transfer and ends every open span
    // (the stacks stay: the run may go on).
    void flush();

    // "main", "[SysTick]", "0x20000010".
    std::string name(const FrameKey& key) const;

    // Cycles per stack, outermost frame first (what flush() has charged).
    struct Charged {
        std::vector<FrameKey> stack;
        std::uint64_t cycles = 0;
    };
    std::vector<Charged> charged() const;

    // cpu::Observer
    void onTransfer(const cpu::Transfer& transfer, const cpu::State& state) override;
    void onReset(const cpu::State& state) override;

private:
    static constexpr std::size_t kMaxDepth = 256;
    struct Node {
        std::uint32_t parent;  // kNoNode for an outermost frame
        FrameKey key;
        std::uint64_t cycles = 0;
    };
    struct Frame {
        std::uint32_t node;
        const CodeLocations::Function* function;  // nullptr for an exception or unknown code
        bool exception;
        std::uint32_t returnAddress;  // where its caller goes on (a frame jumped to has none: 1)
        std::uint64_t beginCycle;
        Ticks beginTime;
    };
    static constexpr std::uint32_t kNoNode = ~std::uint32_t{0};
    static constexpr std::uint32_t kNoReturn = 1;  // no instruction address is odd

    std::uint32_t node(std::uint32_t parent, const FrameKey& key);
    FrameKey keyOf(std::uint32_t address, const CodeLocations::Function*& function) const;
    void charge(std::uint64_t cycles);
    void push(const FrameKey& key, const CodeLocations::Function* function, bool exception, std::uint32_t returnAddress,
              std::uint64_t cycle);
    void pop(std::uint64_t cycle, Ticks time);
    // Replaces the top frame by the code at `address` (a jump out of it).
    void moveTo(std::uint32_t address, std::uint64_t cycle);
    // Makes the top frame the one `from` runs in.
    void syncTo(std::uint32_t from, std::uint64_t cycle);

    Board& board_;
    const CodeLocations& code_;
    SpanSink* sink_ = nullptr;
    std::vector<Node> nodes_;
    struct NodeHash {
        std::size_t operator()(const std::pair<std::uint32_t, std::uint64_t>& k) const {
            return std::hash<std::uint64_t>()(k.second * 0x9E3779B97F4A7C15ull ^ k.first);
        }
    };
    std::unordered_map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t, NodeHash> children_;
    std::vector<Frame> stack_;
    std::uint64_t lastCycle_ = 0;
    Ticks lastTime_ = 0;  // board time at lastCycle_
};

}  // namespace tavrel
