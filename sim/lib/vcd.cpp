// VCD writer: a header that declares one 1-bit wire per pin, the levels at
// the window's start ($dumpvars), then every change in time order.
#include "vcd.h"

#include <fstream>
#include <map>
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

// A pin's levels in the dump's time unit: the level at the window's start,
// then each change that survives rounding to whole nanoseconds.
std::vector<std::pair<std::uint64_t, bool>> levelsInNanoseconds(const Pads& pads, PinName pin, Ticks from, Ticks to) {
    std::vector<std::pair<std::uint64_t, bool>> levels{{wholeNanoseconds(from), pads.level(pin, from)}};
    for (const Edge& edge : pads.edges(pin, from, to)) {
        const std::uint64_t t = wholeNanoseconds(edge.time);
        if (levels.back().first == t) levels.back().second = edge.level;
        else levels.emplace_back(t, edge.level);
        // A change undone within the same nanosecond, or a change to the
        // level already written, is no change.
        if (levels.size() > 1 && levels[levels.size() - 2].second == levels.back().second) levels.pop_back();
    }
    return levels;
}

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

    // Changes by time, each time with its pins in declaration order.
    std::map<std::uint64_t, std::vector<std::pair<std::size_t, bool>>> changes;
    for (std::size_t i = 0; i < pins.size(); ++i)
        for (const auto& [t, level] : levelsInNanoseconds(pads, pins[i].pin, from, to)) changes[t].emplace_back(i, level);

    const std::uint64_t start = wholeNanoseconds(from);
    for (const auto& [t, list] : changes) {
        out << '#' << t << '\n';
        if (t == start) out << "$dumpvars\n";
        for (const auto& [i, level] : list) out << (level ? '1' : '0') << identifier(i) << '\n';
        if (t == start) out << "$end\n";
    }
    // The window's end, so a viewer shows the whole window.
    const std::uint64_t end = wholeNanoseconds(to);
    if (changes.empty() || changes.rbegin()->first < end) out << '#' << end << '\n';
}

void writeVcdFile(const std::string& path, const Pads& pads, Ticks from, Ticks to, const std::vector<VcdPin>& pins) {
    std::ofstream file(path);
    if (!file) throw std::runtime_error("cannot write " + path);
    writeVcd(file, pads, from, to, pins);
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace tavrel
