// VCD writer: a header that declares one 1-bit wire per pin, the levels at
// the window's start ($dumpvars), then every change in time order.
#include "vcd.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tavrel {

namespace {

// VCD identifier codes are short strings of printable characters ('!' to '~').
std::string identifier(std::size_t index) {
    constexpr std::size_t kFirst = '!', kCount = '~' - '!' + 1;
    std::string code;
    do {
        code += static_cast<char>(kFirst + index % kCount);
        index /= kCount;
    } while (index > 0);
    return code;
}

// One pin's levels in the dump's time unit, fed edge by edge: the level at
// the window's start, then each change that survives rounding to whole
// nanoseconds. Only the latest level can still change (by an edge in the
// same nanosecond), so every earlier one is final and leaves at once.
class PinLevels {
public:
    PinLevels(std::uint64_t startNs, bool level) : pending_(std::pair{startNs, level}) {}

    // `final` receives each level that can no longer change.
    template <class Final>
    void add(std::uint64_t ns, bool level, Final&& final) {
        if (pending_ && pending_->first == ns) {
            pending_->second = level;
            // A change undone within the same nanosecond is no change.
            if (written_ == level) pending_.reset();
            return;
        }
        if (level == (pending_ ? pending_->second : *written_)) return;  // no change of the level
        flush(final);
        pending_ = std::pair{ns, level};
    }
    // The pending level, once no edge before `ns` can come.
    template <class Final>
    void flushBefore(std::uint64_t ns, Final&& final) {
        if (pending_ && pending_->first < ns) flush(final);
    }

private:
    template <class Final>
    void flush(Final&& final) {
        if (!pending_) return;
        final(*pending_);
        written_ = pending_->second;
        pending_.reset();
    }
    std::optional<std::pair<std::uint64_t, bool>> pending_;  // the latest level, still open to edges in its nanosecond
    std::optional<bool> written_;                            // the last level that left
};

}  // namespace

std::uint64_t wholeNanoseconds(Ticks t) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * 1'000'000'000u / kTicksPerSecond);
}

const std::vector<VcdPin>& boardPins() {
    static const std::vector<VcdPin> kPins = [] {
        std::vector<VcdPin> pins;
        for (const NamedPin& p : tavrelBoard().pins) pins.push_back({p.name, p.pin});
        return pins;
    }();
    return kPins;
}

void writeVcd(std::ostream& out, const Pads& pads, Ticks from, Ticks to, const std::vector<VcdPin>& pins) {
    if (to < from) throw std::invalid_argument("writeVcd: the window ends before it starts");
    out << "$version tavrel-sim $end\n";
    out << "$comment board pins:";
    for (const VcdPin& p : pins) out << ' ' << p.name << '=' << toString(p.pin);
    out << " $end\n";
    out << "$timescale 1 ns $end\n";
    out << "$scope module tavrel $end\n";
    for (std::size_t i = 0; i < pins.size(); ++i) out << "$var wire 1 " << identifier(i) << ' ' << pins[i].name << " $end\n";
    out << "$upscope $end\n";
    out << "$enddefinitions $end\n";

    // Window by window, so that neither the edges nor the dump are held
    // whole: each window's final levels, by time, each time with its pins in
    // declaration order.
    constexpr Ticks kWindow = millis(10);
    const std::uint64_t start = wholeNanoseconds(from);
    std::vector<PinLevels> levels;
    for (const VcdPin& p : pins) levels.emplace_back(start, pads.level(p.pin, from));
    struct Change {
        std::uint64_t ns;
        std::size_t pin;
        bool level;
    };
    std::vector<Change> ready;
    std::optional<std::uint64_t> lastWritten;
    auto write = [&] {
        std::stable_sort(ready.begin(), ready.end(), [](const Change& a, const Change& b) { return a.ns < b.ns; });
        for (std::size_t k = 0; k < ready.size();) {
            const std::uint64_t t = ready[k].ns;
            out << '#' << t << '\n';
            if (t == start) out << "$dumpvars\n";
            for (; k < ready.size() && ready[k].ns == t; ++k)
                out << (ready[k].level ? '1' : '0') << identifier(ready[k].pin) << '\n';
            if (t == start) out << "$end\n";
            lastWritten = t;
        }
        ready.clear();
    };
    for (Ticks windowStart = from;; windowStart += kWindow) {
        const Ticks windowEnd = to - windowStart > kWindow ? windowStart + kWindow : to;
        for (std::size_t i = 0; i < pins.size(); ++i) {
            auto keep = [&](const std::pair<std::uint64_t, bool>& level) { ready.push_back({level.first, i, level.second}); };
            for (const Edge& edge : pads.edges(pins[i].pin, windowStart, windowEnd))
                levels[i].add(wholeNanoseconds(edge.time), edge.level, keep);
            const bool last = windowEnd == to;
            levels[i].flushBefore(last ? kNever : wholeNanoseconds(windowEnd), keep);
        }
        write();
        if (windowEnd == to) break;
    }
    // The window's end, so a viewer shows the whole window.
    const std::uint64_t end = wholeNanoseconds(to);
    if (!lastWritten || *lastWritten < end) out << '#' << end << '\n';
}

void writeVcdFile(const std::string& path, const Pads& pads, Ticks from, Ticks to, const std::vector<VcdPin>& pins) {
    std::ofstream file(path);
    if (!file) throw std::runtime_error("cannot write " + path);
    writeVcd(file, pads, from, to, pins);
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace tavrel
