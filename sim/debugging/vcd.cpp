// VCD writer: a header that declares one 1-bit wire per pin, the levels at
// the window's start ($dumpvars), then every change in time order.
#include "debugging/vcd.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "board/board_description.h"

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

}  // namespace

// One pin's levels in the dump's time unit, fed edge by edge: the level at
// the window's start, then each change that survives rounding to whole
// nanoseconds. Only the latest level can still change (by an edge in the
// same nanosecond), so every earlier one is final and leaves at once.
class VcdPinLevels {
public:
    VcdPinLevels(std::uint64_t startNs, bool level) : pending_(std::pair{startNs, level}) {}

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

VcdWriter::VcdWriter(std::ostream& out, const Pads& pads, Ticks from, const std::vector<VcdPin>& pins)
    : out_(out), pads_(pads), pins_(pins), writtenTo_(from), start_(wholeNanoseconds(from)) {
    out << "$version tavrel-sim $end\n";
    out << "$comment board pins:";
    for (const VcdPin& p : pins) out << ' ' << p.name << '=' << toString(p.pin);
    out << " $end\n";
    out << "$timescale 1 ns $end\n";
    out << "$scope module tavrel $end\n";
    for (std::size_t i = 0; i < pins.size(); ++i)
        out << "$var wire 1 " << identifier(i) << ' ' << pins[i].name << " $end\n";
    out << "$upscope $end\n";
    out << "$enddefinitions $end\n";
    for (const VcdPin& p : pins) levels_.emplace_back(start_, pads.level(p.pin, from));
}

VcdWriter::~VcdWriter() = default;

// Window by window, so that neither the edges nor the dump are held whole:
// each window's final levels, by time, each time with its pins in
// declaration order. A level leaves only once no later edge can fall in its
// nanosecond, so where the windows end does not change the dump.
void VcdWriter::writeUpTo(Ticks t, bool last) {
    constexpr Ticks kWindow = millis(10);
    while (writtenTo_ < t || last) {
        const Ticks windowEnd = t - writtenTo_ > kWindow ? writtenTo_ + kWindow : t;
        const bool final = last && windowEnd == t;
        for (std::size_t i = 0; i < pins_.size(); ++i) {
            auto keep = [&](const std::pair<std::uint64_t, bool>& level) {
                ready_.push_back({level.first, i, level.second});
            };
            edges_.clear();
            pads_.appendEdges(pins_[i].pin, writtenTo_, windowEnd, edges_);
            for (const Edge& edge : edges_) levels_[i].add(wholeNanoseconds(edge.time), edge.level, keep);
            levels_[i].flushBefore(final ? kNever : wholeNanoseconds(windowEnd), keep);
        }
        std::stable_sort(ready_.begin(), ready_.end(), [](const Change& a, const Change& b) { return a.ns < b.ns; });
        for (std::size_t k = 0; k < ready_.size();) {
            const std::uint64_t ns = ready_[k].ns;
            out_ << '#' << ns << '\n';
            if (ns == start_) out_ << "$dumpvars\n";
            for (; k < ready_.size() && ready_[k].ns == ns; ++k)
                out_ << (ready_[k].level ? '1' : '0') << identifier(ready_[k].pin) << '\n';
            if (ns == start_) out_ << "$end\n";
            lastWritten_ = ns;
        }
        ready_.clear();
        writtenTo_ = windowEnd;
        if (final) break;
    }
}

void VcdWriter::finish(Ticks to) {
    if (to < writtenTo_) throw std::invalid_argument("writeVcd: the window ends before it starts");
    writeUpTo(to, true);
    // The window's end, so a viewer shows the whole window.
    const std::uint64_t end = wholeNanoseconds(to);
    if (!lastWritten_ || *lastWritten_ < end) out_ << '#' << end << '\n';
}

void writeVcd(std::ostream& out, const Pads& pads, Ticks from, Ticks to, const std::vector<VcdPin>& pins) {
    if (to < from) throw std::invalid_argument("writeVcd: the window ends before it starts");
    VcdWriter writer(out, pads, from, pins);
    writer.finish(to);
}

// The file is written as the run goes: at each round of forgetting the
// pads ask it for the earliest instant it still reads, and it first writes
// what is final (everything before the present instant: a model serving
// an access now may still add an edge now).
VcdFile::VcdFile(Pads& pads, std::string path, Ticks from, std::vector<VcdPin> pins)
    : pads_(pads), path_(std::move(path)), pins_(std::move(pins)) {
    start(from);
    reader_ = pads.addHistoryReader([this](Ticks now) {
        if (pads_.resets() != resets_) start(0);  // a board reset: the waveforms start again at time 0
        if (!file_) return now;                   // nothing more can go in: finish() reports it
        if (now > writer_->writtenTo() + 1) writer_->writeUpTo(now - 1);
        return writer_->writtenTo();
    });
}

VcdFile::~VcdFile() { pads_.removeHistoryReader(reader_); }

void VcdFile::start(Ticks from) {
    writer_.reset();
    file_.close();  // what the old run left in the buffer goes out before the file is emptied
    file_.clear();
    file_.open(path_);
    resets_ = pads_.resets();
    writer_ = std::make_unique<VcdWriter>(file_, pads_, from, pins_);
}

void VcdFile::flushBefore(Ticks t) {
    if (pads_.resets() != resets_) start(0);
    if (t > writer_->writtenTo() + 1) writer_->writeUpTo(t - 1);
    file_.flush();
}

void VcdFile::finish(Ticks to) {
    if (pads_.resets() != resets_) start(0);
    if (file_) writer_->finish(to);
    file_.close();
    if (!file_) throw std::runtime_error("cannot write " + path_);
}

}  // namespace tavrel
