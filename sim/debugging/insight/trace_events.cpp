/*
 * Turns what boards do into trace-event JSON and passes it to a callback in large pieces. Spans,
 * console bytes and SPI words reach a BoardTrace as they are reported, while catchUp() reads pin
 * changes in batches from the pads' history, so events may enter the file out of time order.
 * caughtUp_ marks how far the pins are written, and offset_ carries time across resets. The boards
 * share one buffer under the file's mutex. Each board's finish() has to come before the file's,
 * which closes the JSON array.
 */
#include "debugging/insight/trace_events.h"

#include <cmath>
#include <cstdio>

#include "board/board.h"
#include "board/board_description.h"
#include "board/bridge_chip.h"
#include "board/terminal.h"

namespace tavrel {

namespace {

// head() takes track 0 to mean an event without a tid, so no track may have that number.
constexpr unsigned kCpuTrack = 1;
constexpr unsigned kConsoleInTrack = 2;
constexpr unsigned kConsoleOutTrack = 3;
constexpr unsigned kSpiTrack = 4;
constexpr std::size_t kFlushBytes = 1 << 16;
// A console frame: start bit, eight data bits, stop bit.
constexpr Ticks kConsoleFrame = 10 * kTicksPerSecond / Terminal::kBaud;

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A console byte as its event's name: the character, or its code.
std::string byteName(std::uint8_t value) {
    if (value >= 0x20 && value < 0x7F) return std::string(1, static_cast<char>(value));
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string hexBytes(const std::vector<std::uint16_t>& words) {
    std::string out;
    for (std::uint16_t w : words) {
        char text[8];
        // Two digits are the minimum, not the limit: 0x05 gives "05" and 0x1ff gives "1ff".
        std::snprintf(text, sizeof text, "%s%02x", out.empty() ? "" : " ", w);
        out += text;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The file

TraceEventsFile::TraceEventsFile(std::function<void(std::string_view)> write) : write_(std::move(write)) {
    buffer_ = "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n";
}

unsigned TraceEventsFile::addProcess(const std::string& name) {
    unsigned pid;
    {
        // Held for the number only: add() below locks the same mutex, which is not recursive, so
        // keeping it would deadlock.
        std::lock_guard lock(mutex_);
        pid = ++processes_;
    }
    // Left without its closing brace; each event below appends its own fields and closes the
    // object.
    const std::string process = "{\"ph\":\"M\",\"pid\":" + std::to_string(pid);
    add(process + ",\"name\":\"process_name\",\"args\":{\"name\":" + jsonString(name) + "}}");
    add(process + ",\"name\":\"process_sort_index\",\"args\":{\"sort_index\":" + std::to_string(pid) + "}}");
    const std::pair<unsigned, const char*> tracks[] = {
        {kCpuTrack, "CPU"}, {kConsoleInTrack, "console in"}, {kConsoleOutTrack, "console out"}, {kSpiTrack, "SPI"}};
    for (const auto& [tid, trackName] : tracks)
        add(process + ",\"tid\":" + std::to_string(tid) + ",\"name\":\"thread_name\",\"args\":{\"name\":\"" +
            trackName + "\"}}");
    return pid;
}

void TraceEventsFile::add(const std::string& event) {
    std::lock_guard lock(mutex_);
    // The comma goes before each event but the first, since JSON allows none after the last.
    if (!first_) buffer_ += ",\n";
    first_ = false;
    buffer_ += event;
    if (buffer_.size() >= kFlushBytes) flush();
}

void TraceEventsFile::finish() {
    std::lock_guard lock(mutex_);
    buffer_ += "\n]}\n";
    flush();
}

// Callers hold mutex_, which keeps the pieces in order and write_ on one thread at a time.
void TraceEventsFile::flush() {
    write_(buffer_);
    buffer_.clear();
}

// ---------------------------------------------------------------------------
// A board's tracks

BoardTrace::BoardTrace(TraceEventsFile& file, Board& board, const CallStacks& stacks, const std::string& processName)
    : file_(file), board_(board), stacks_(stacks), pid_(file.addProcess(processName)), caughtUp_(board.now()) {
    for (const NamedPin& line : board.description().controlLines()) lines_.push_back({line.pin, upperCaseName(line)});
    const NamedPin& pwm = board.description().pwmPin();
    pwmPin_ = pwm.pin;
    pwmCounter_ = upperCaseName(pwm);
    reader_ = board.pads().addHistoryReader([this](Ticks now) {
        // Stops one tick short of `now` and reports how far it got. With caughtUp_ at 100, a call
        // at 101 writes nothing and one at 102 writes up to 101.
        if (now > caughtUp_ + 1) catchUp(now - 1, false);
        return caughtUp_;
    });
    board.get<BridgeChip>().setWordListener([this](const BridgeChip::SpiWord& word) { spiWord(word); });
    board.get<Terminal>().setByteListener([this](bool typed, Ticks start, std::uint8_t value) {
        file_.add(head("X", typed ? kConsoleInTrack : kConsoleOutTrack, start) +
                  ",\"dur\":" + duration(start, start + kConsoleFrame) + ",\"name\":" + jsonString(byteName(value)) +
                  ",\"args\":{\"byte\":" + std::to_string(value) + "}}");
    });
}

// The levels the pins start from (at the start, and after a reset).
void BoardTrace::startLevels() {
    const Pads& pads = board_.pads();
    for (Line& line : lines_) line.level = pads.level(line.pin, caughtUp_);
    // Drops edge times from before a reset, which belong to the earlier clock. The new duty of -1
    // is further than 0.05 from any percentage, so the next writePwm() is sure to write.
    pwm_ = Pwm{};
    pwm_.level = pads.level(pwmPin_, caughtUp_);
    pwm_.lastEdge = caughtUp_;
    for (const Line& line : lines_) counter(line.counter, caughtUp_, line.level);
    levelsKnown_ = true;
}

BoardTrace::~BoardTrace() {
    // The callbacks capture this object, so they must be gone before it is. Nothing is written
    // here; what is still pending needs finish() first.
    board_.get<Terminal>().setByteListener(nullptr);
    board_.get<BridgeChip>().setWordListener(nullptr);
    board_.pads().removeHistoryReader(reader_);
}

// Times in the file: microseconds with four decimals, rounded down, a
// duration as the difference of its rounded ends, so that spans nested in
// board time stay nested in the file.
std::uint64_t BoardTrace::units(Ticks t) {
    // Counts in ten-thousandths of a microsecond. Whole microseconds and the remainder are scaled
    // separately, which keeps the product small for long runs. With 168 ticks per microsecond,
    // 1000 ticks are 5 and 160 left over: 50000 + 9523 = 59523, written as "5.9523".
    return t / kTicksPerMicro * 10000 + t % kTicksPerMicro * 10000 / kTicksPerMicro;
}

std::string BoardTrace::microseconds(std::uint64_t units) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%04llu", static_cast<unsigned long long>(units / 10000),
                  static_cast<unsigned long long>(units % 10000));
    return text;
}

std::string BoardTrace::timestamp(Ticks t) const { return microseconds(units(offset_ + t)); }

std::string BoardTrace::duration(Ticks begin, Ticks end) const {
    return microseconds(units(offset_ + end) - units(offset_ + begin));
}

std::string BoardTrace::head(const char* phase, unsigned track, Ticks t) const {
    // The object stays open for the caller to add fields and close.
    return std::string("{\"ph\":\"") + phase + "\",\"pid\":" + std::to_string(pid_) +
           (track ? ",\"tid\":" + std::to_string(track) : std::string()) + ",\"ts\":" + timestamp(t);
}

void BoardTrace::counter(const std::string& name, Ticks t, double value) {
    char number[32];
    std::snprintf(number, sizeof number, "%.6g", value);
    file_.add(head("C", 0, t) + ",\"name\":" + jsonString(name) + ",\"args\":{\"value\":" + number + "}}");
}

void BoardTrace::onSpan(const Span& span) {
    const bool exception = span.key.kind == FrameKey::Kind::Exception;
    file_.add(head("X", kCpuTrack, span.beginTime) + ",\"dur\":" + duration(span.beginTime, span.endTime) +
              ",\"name\":" + jsonString(stacks_.name(span.key)) + ",\"cat\":\"" +
              (exception ? "exception" : "function") + "\",\"args\":{\"cycles\":" +
              std::to_string(span.endCycle - span.beginCycle) + ",\"depth\":" + std::to_string(span.depth) + "}}");
}

void BoardTrace::writePwm(Ticks t, double duty, double frequency) {
    // Compares with the values last written, not last measured, so a slow drift is written once it
    // adds up. At 1000 Hz a change of up to 1 Hz is ignored. For a frequency of 0 the tolerance is
    // 0 as well.
    if (std::fabs(duty - pwm_.duty) < 0.05 && std::fabs(frequency - pwm_.frequency) <= 0.001 * frequency) return;
    pwm_.duty = duty;
    pwm_.frequency = frequency;
    counter(pwmCounter_ + " duty %", t, duty);
    counter(pwmCounter_ + " Hz", t, frequency);
}

// Per period (rising edge to rising edge) its duty and frequency.
void BoardTrace::pwmEdge(Ticks t, bool level) {
    if (level) {
        // A period is known only at its closing rise, so it is written back at the rise that began
        // it. Rises at 0 and 1000 with a fall at 250 give a duty of 25 % at time 0.
        if (pwm_.lastRise && pwm_.lastFall && *pwm_.lastFall > *pwm_.lastRise) {
            pwm_.period = t - *pwm_.lastRise;
            writePwm(*pwm_.lastRise,
                     100.0 * static_cast<double>(*pwm_.lastFall - *pwm_.lastRise) / static_cast<double>(pwm_.period),
                     static_cast<double>(kTicksPerSecond) / static_cast<double>(pwm_.period));
        }
        pwm_.lastRise = t;
    } else {
        pwm_.lastFall = t;
    }
    pwm_.level = level;
    pwm_.lastEdge = t;
    pwm_.constant = false;
}

void BoardTrace::catchUp(Ticks to, bool final) {
    if (to < caughtUp_) return;
    // Read at caughtUp_, before any edge is applied, because the edges below are compared with
    // these levels.
    if (!levelsKnown_) startLevels();
    const Pads& pads = board_.pads();
    std::vector<Edge> edges;
    for (Line& line : lines_) {
        edges.clear();
        pads.appendEdges(line.pin, caughtUp_, to, edges);
        for (const Edge& e : edges) {
            // Only a change of level is written; an edge that repeats the current one adds
            // nothing.
            if (e.level == line.level) continue;
            line.level = e.level;
            counter(line.counter, e.time, line.level);
        }
    }
    edges.clear();
    pads.appendEdges(pwmPin_, caughtUp_, to, edges);
    for (const Edge& e : edges)
        if (e.level != pwm_.level) pwmEdge(e.time, e.level);
    // A level held for two periods (or from the start) is a constant duty.
    if (!pwm_.constant && to - pwm_.lastEdge > 2 * pwm_.period) {
        // Dated back to the last edge, with 0 Hz. With a period of 1000 and the last edge at 5000,
        // this happens once `to` reaches 7001. Until a full period has been seen, the period is 0
        // and any time past the last edge is enough. The next edge clears the flag.
        pwm_.constant = true;
        writePwm(pwm_.lastEdge, pwm_.level ? 100 : 0, 0);
    }
    caughtUp_ = to;

    if (final) writeTransfer();
}

// The words of one select period, once a later one has begun or at the end.
void BoardTrace::spiWord(const BridgeChip::SpiWord& word) {
    // Words held here share one frame, so comparing with the first is enough.
    if (!transfer_.empty() && transfer_.front().frame != word.frame) writeTransfer();
    transfer_.push_back(word);
}

void BoardTrace::writeTransfer() {
    if (transfer_.empty()) return;
    std::vector<std::uint16_t> sent, received;
    for (const BridgeChip::SpiWord& w : transfer_) {
        received.push_back(w.received);
        sent.push_back(w.sent);
    }
    // The span runs from the select to the time of the last word. Directions are the chip's: what
    // it received is MOSI.
    const Ticks begin = transfer_.front().frameSelected;
    file_.add(head("X", kSpiTrack, begin) + ",\"dur\":" + duration(begin, transfer_.back().time) +
              ",\"name\":\"transfer\",\"args\":{\"mosi\":\"" + hexBytes(received) + "\",\"miso\":\"" + hexBytes(sent) +
              "\"}}");
    transfer_.clear();
}

void BoardTrace::beforeReset() {
    // Must precede the changes below, since timestamps use offset_. After a reset at 500 ticks, an
    // event at 20 is written as 520. Passing true also writes the open transfer, so its words
    // cannot mix with those after the reset.
    catchUp(board_.now(), true);
    offset_ += board_.now();
    caughtUp_ = 0;
    levelsKnown_ = false;
}

void BoardTrace::finish() { catchUp(board_.now(), true); }

}  // namespace tavrel
