#include "board/terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "board/board.h"
#include "board/board_description.h"
#include "core/snapshot_fields.h"
#include "models/pads.h"

namespace tavrel {

namespace {

constexpr unsigned kStopBit = 9;

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Level of bit k (0 start, 1..8 data, 9 stop) of the frame carrying `value`.
bool frameBit(std::uint8_t value, unsigned k) {
    if (k == 0) return false;
    if (k == kStopBit) return true;
    return (value >> (k - 1)) & 1u;
}

}  // namespace

Terminal::Terminal(Board& board) : board_(board) {
    // The decoder reads the transmit line from its frame's start edge, or from where it got to.
    board.pads().addHistoryReader([this](Ticks) { return state_ == DecodeState::InFrame ? frameStart_ : decodedTo_; });
}

Ticks Terminal::bitEdge(Ticks start, std::uint64_t k) { return stepTime(start, k, kTicksPerSecond, kBaud); }

Ticks Terminal::bitMiddle(Ticks start, std::uint64_t k) {
    return stepTime(start, 2 * k + 1, kTicksPerSecond, 2 * kBaud);
}

void Terminal::type(std::string_view bytes) {
    // Told first: the listener sees whether earlier input was still pending.
    if (inputListener_) inputListener_(Input::Typed, bytes);
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
    typed_ += bytes.size();
    sendWaiting(board_.now());
}

void Terminal::typeFrom(Source source) {
    source_ = std::move(source);
    sourceLog_.clear();
    sourceGiven_ = 0;
    sourceEnded_ = false;
    if (inputListener_) inputListener_(Input::SourceStarted, {});
    sendWaiting(board_.now());
}

std::optional<std::uint8_t> Terminal::nextFromSource() {
    if (sourceGiven_ < sourceLog_.size()) return sourceLog_[sourceGiven_++];
    if (!source_ || sourceEnded_) return std::nullopt;
    const std::optional<std::uint8_t> next = source_();
    if (!next) {
        sourceEnded_ = true;
        return std::nullopt;
    }
    sourceLog_.push_back(*next);
    ++sourceGiven_;
    if (inputListener_) inputListener_(Input::SourceByte, std::string_view(reinterpret_cast<const char*>(&*next), 1));
    return next;
}

bool Terminal::inputPending() const {
    if (!queue_.empty() || hasSource()) return true;
    if (pacing_ == Pacing::Typist) return taken_ < sent_;
    return lineFreeAt_ > board_.now();
}

void Terminal::characterTaken(Ticks t) {
    ++taken_;
    lastActivity_ = std::max(lastActivity_, t);
    sendWaiting(t);
}

void Terminal::sendWaiting(Ticks t) {
    Waveform& line = board_.pads().external(kConsoleRx);
    for (;;) {
        if (pacing_ == Pacing::Typist && taken_ < sent_) return;
        if (queue_.empty()) {
            // FullRate asks its source for one byte per frame, as the line starts the last one.
            if (!hasSource() || asking_ || (pacing_ == Pacing::FullRate && sent_ > 0 && t < lastFrameStart_)) return;
            // While the source waits, its caller may bring this terminal up to date.
            asking_ = true;
            const std::optional<std::uint8_t> next = nextFromSource();
            asking_ = false;
            if (!next) return;
            queue_.push_back(*next);
        }
        const std::uint8_t value = queue_.front();
        queue_.pop_front();
        // A byte starts after the present instant (the receiver may already
        // have looked at the line up to now). One that follows the previous
        // byte directly continues its burst, so bit times are counted from
        // one origin and never drift.
        const Ticks earliest = t + 1;
        if (earliest > lineFreeAt_ || sent_ == 0) {
            burstOrigin_ = earliest;
            burstBits_ = 0;
        }
        bool level = true;  // idle
        for (unsigned k = 0; k < kFrameBits; ++k) {
            const bool bit = frameBit(value, k);
            if (bit != level) line.set(bitEdge(burstOrigin_, burstBits_ + k), bit);
            level = bit;
        }
        ++sent_;
        board_.inputsChanged();
        lastFrameStart_ = bitEdge(burstOrigin_, burstBits_);
        if (byteListener_) byteListener_(true, lastFrameStart_, value);
        burstBits_ += kFrameBits;
        lineFreeAt_ = bitEdge(burstOrigin_, burstBits_);
        lastActivity_ = std::max(lastActivity_, lineFreeAt_);
    }
}

// The line is final only before the present instant: a model serving an
// access at t may still add an edge at t itself.
void Terminal::advanceTo(Ticks t) {
    // Between frames on a line found without a change after the decoder's
    // point at the pads' present revision (every slice of an idle run):
    // nothing to decode.
    if (state_ != DecodeState::InFrame && quietAtRevision_ == board_.pads().revision())
        decodedTo_ = std::max(decodedTo_, t > 0 ? t - 1 : 0);
    else if (t > 0)
        decodeUpTo(t - 1);
    if (pacing_ == Pacing::FullRate && queue_.empty() && t >= lastFrameStart_ && hasSource()) sendWaiting(t);
}

// Asked at every access: the typist's pace answers first.
Ticks Terminal::nextEvent() const {
    return pacing_ == Pacing::FullRate && queue_.empty() && hasSource() ? lastFrameStart_ : kNever;
}

// The line's edges up to t are fetched once, from where decoding stands
// (a frame's start edge, or the search point), and decoded in one pass.
void Terminal::decodeUpTo(Ticks t) {
    const Ticks from = state_ == DecodeState::InFrame ? frameStart_ : decodedTo_;
    if (state_ == DecodeState::InFrame ? t < bitMiddle(frameStart_, kStopBit) : t <= decodedTo_) return;
    // A line without a change since the decoder got to is the common case.
    if (state_ != DecodeState::InFrame && board_.pads().lastChange(kConsoleTx) <= decodedTo_) {
        decodedTo_ = t;
        quietAtRevision_ = board_.pads().revision();
        return;
    }
    edges_.clear();
    board_.pads().appendEdges(kConsoleTx, from, t, edges_, &cursor_);
    std::size_t next = 0;  // the first edge after decodedTo_ (or after the frame's start edge)
    for (;;) {
        if (state_ == DecodeState::InFrame) {
            const Ticks s = frameStart_;
            const Ticks stopMiddle = bitMiddle(s, kStopBit);
            if (t < stopMiddle) return;
            // The frame's edges: those up to the middle of its stop bit.
            const std::size_t first = next;
            std::size_t end = first;
            while (end < edges_.size() && edges_[end].time <= stopMiddle) ++end;
            const std::optional<std::uint16_t> onGrid = levelsOnGrid(s, first, end);
            const std::uint16_t levels = onGrid ? *onGrid : sampledLevels(s, first, end);
            if ((levels & 1u) != 0) {
                lineError({LineError::Kind::FalseStart, s, "line high again in the middle of the start bit"});
                state_ = DecodeState::Idle;
                decodedTo_ = s;
                continue;
            }
            const auto value = static_cast<std::uint8_t>(levels >> 1);
            if (!onGrid) checkGrid(s, value, first, end);

            decodedTo_ = stopMiddle;
            lastActivity_ = std::max(lastActivity_, bitEdge(s, kFrameBits));
            next = end;
            if (((levels >> kStopBit) & 1u) == 0) {
                char detail[64];
                std::snprintf(detail, sizeof detail, "byte 0x%02X: stop bit low", value);
                lineError({LineError::Kind::Framing, s, detail});
                state_ = DecodeState::WaitHigh;
                continue;
            }
            receive(s, value);
            state_ = DecodeState::Idle;
            continue;
        }

        if (t <= decodedTo_) return;
        const bool wanted = state_ == DecodeState::WaitHigh;  // rising edge ends the wait, falling starts a frame
        while (next < edges_.size() && (edges_[next].time <= decodedTo_ || edges_[next].level != wanted)) ++next;
        if (next == edges_.size()) {
            decodedTo_ = t;
            return;
        }
        decodedTo_ = edges_[next].time;
        ++next;
        if (wanted) {
            state_ = DecodeState::Idle;
        } else {
            frameStart_ = decodedTo_;
            state_ = DecodeState::InFrame;
        }
    }
}

// The bit an edge of the frame starting at s lies at, when it lies on the
// bit grid counted from the start edge clearly within the tolerance. Exact
// integer arithmetic: positions in units of 1 / kTicksPerSecond of a bit;
// the margin lies far beyond the rounding of the measurement in checkGrid.
std::optional<unsigned> Terminal::gridBit(Ticks s, Ticks edge) {
    constexpr auto kTolerance = static_cast<std::uint64_t>(kGridTolerance * double(kTicksPerSecond));
    constexpr std::uint64_t kMargin = 16;
    const std::uint64_t scaled = (edge - s) * kBaud;
    const std::uint64_t bit = (scaled + kTicksPerSecond / 2) / kTicksPerSecond;
    const std::uint64_t nearest = bit * kTicksPerSecond;
    const std::uint64_t off = scaled > nearest ? scaled - nearest : nearest - scaled;
    if (off + kMargin >= kTolerance) return std::nullopt;
    return unsigned(bit);
}

// The levels in the middles of bits 0 to 9 (bit k of the result) of the
// frame starting at s (edges_[first, end)), when all its edges lie on the
// grid: each edge sets the level from the bit it lies at on. Nothing when
// one lies near or past the tolerance.
std::optional<std::uint16_t> Terminal::levelsOnGrid(Ticks s, std::size_t first, std::size_t end) const {
    constexpr std::uint32_t kFrame = (1u << kFrameBits) - 1;
    std::uint32_t levels = 0;  // low from the start edge on
    for (std::size_t i = first; i < end; ++i) {
        const std::optional<unsigned> bit = gridBit(s, edges_[i].time);
        if (!bit) return std::nullopt;
        const std::uint32_t fromBit = (kFrame << *bit) & kFrame;
        levels = edges_[i].level ? levels | fromBit : levels & ~fromBit;
    }
    return std::uint16_t(levels);
}

// The same sampled in the middle of each bit, the frame being low from its start edge on.
std::uint16_t Terminal::sampledLevels(Ticks s, std::size_t first, std::size_t end) const {
    std::uint16_t levels = 0;
    bool level = false;
    std::size_t passed = first;
    for (unsigned k = 0; k < kFrameBits; ++k) {
        const Ticks middle = bitMiddle(s, k);
        for (; passed < end && edges_[passed].time <= middle; ++passed) level = edges_[passed].level;
        if (level) levels |= std::uint16_t(1u << k);
    }
    return levels;
}

// Every edge of the frame starting at s (edges_[first, end)) belongs on the
// bit grid counted from its start edge. The common frame is cleared by
// gridBit; one near or past the tolerance is measured as reported.
void Terminal::checkGrid(Ticks s, std::uint8_t value, std::size_t first, std::size_t end) {
    bool near = false;
    for (std::size_t i = first; i < end && !near; ++i) near = !gridBit(s, edges_[i].time);
    if (!near) return;
    double worst = 0;
    for (std::size_t i = first; i < end; ++i) {
        const double position = double(edges_[i].time - s) * double(kBaud) / double(kTicksPerSecond);
        worst = std::max(worst, std::fabs(position - std::round(position)));
    }
    if (worst > kGridTolerance) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "byte 0x%02X: an edge lies %.3f bit times off the 115200 grid", value,
                      worst);
        lineError({LineError::Kind::Rate, s, detail});
    }
}

// Past twice the window, the older half goes: each byte is moved at most once.
void Terminal::receive(Ticks start, std::uint8_t value) {
    if (!keepAll_ && text_.size() >= 2 * kReceivedKept) {
        const std::size_t drop = text_.size() - kReceivedKept;
        text_.erase(0, drop);
        bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(drop));
        dropped_ += drop;
    }
    bytes_.push_back({start, value});
    text_.push_back(static_cast<char>(value));
    if (byteListener_) byteListener_(false, start, value);
}

void Terminal::lineError(LineError error) {
    if (errors_.size() < kErrorsKept) errors_.push_back(std::move(error));
    ++errorCount_;
}

std::string_view Terminal::receivedSince(std::size_t from) const {
    return std::string_view(text_).substr(std::min(text_.size(), from > dropped_ ? from - dropped_ : 0));
}

void Terminal::reset() {
    queue_.clear();
    source_ = nullptr;
    sourceLog_.clear();
    sourceGiven_ = 0;
    sourceEnded_ = false;
    lastFrameStart_ = 0;
    sent_ = 0;
    taken_ = 0;
    lineFreeAt_ = 0;
    burstOrigin_ = 0;
    burstBits_ = 0;
    state_ = DecodeState::Idle;
    decodedTo_ = 0;
    quietAtRevision_ = kUnknownRevision;
    cursor_ = {};
    frameStart_ = 0;
    text_.clear();
    bytes_.clear();
    dropped_ = 0;
    errors_.clear();
    errorCount_ = 0;
    lastActivity_ = 0;
}

void Terminal::saveState(nlohmann::json& out) const {
    out["queue"] = nlohmann::json::binary(std::vector<std::uint8_t>(queue_.begin(), queue_.end()));
    out["last_frame_start"] = lastFrameStart_;
    out["sent"] = sent_;
    out["taken"] = taken_;
    out["line_free_at"] = lineFreeAt_;
    out["burst_origin"] = burstOrigin_;
    out["burst_bits"] = burstBits_;
    out["decode_state"] = static_cast<unsigned>(state_);
    out["decoded_to"] = decodedTo_;
    out["frame_start"] = frameStart_;
    snapshot::Packer received;
    for (const ReceivedByte& b : bytes_) received.u64(b.start).u8(b.value);
    out["received"] = received.done();
    out["received_dropped"] = dropped_;
    out["errors"] = nlohmann::json::array();
    for (const LineError& e : errors_) out["errors"].push_back({static_cast<unsigned>(e.kind), e.time, e.detail});
    out["error_count"] = errorCount_;
    out["last_activity"] = lastActivity_;
}

void Terminal::loadState(const nlohmann::json& in) {
    const auto& queue = in.at("queue").get_binary();
    queue_.assign(queue.begin(), queue.end());
    asking_ = false;
    lastFrameStart_ = in.at("last_frame_start").get<Ticks>();
    sent_ = in.at("sent").get<std::size_t>();
    taken_ = in.at("taken").get<std::size_t>();
    lineFreeAt_ = in.at("line_free_at").get<Ticks>();
    burstOrigin_ = in.at("burst_origin").get<Ticks>();
    burstBits_ = in.at("burst_bits").get<std::uint64_t>();
    state_ = static_cast<DecodeState>(snapshot::bounded<unsigned>(in, "decode_state", unsigned(DecodeState::WaitHigh)));
    decodedTo_ = in.at("decoded_to").get<Ticks>();
    quietAtRevision_ = kUnknownRevision;  // the decoder's point may lie before the one the line was quiet from
    frameStart_ = in.at("frame_start").get<Ticks>();
    cursor_ = {};  // where the decoder is in the line's history is looked up again
    snapshot::Unpacker received(in.at("received"), 9);
    bytes_.clear();
    text_.clear();
    for (std::size_t i = 0; i < received.entries(); ++i) {
        const Ticks start = received.u64();
        const std::uint8_t value = received.u8();
        bytes_.push_back({start, value});
        text_.push_back(static_cast<char>(value));
    }
    dropped_ = in.at("received_dropped").get<std::size_t>();
    errors_.clear();
    for (const nlohmann::json& e : in.at("errors")) {
        const auto kind = e.at(0).get<unsigned>();
        snapshot::require(kind <= unsigned(LineError::Kind::FalseStart), "terminal: an unknown line error");
        errors_.push_back({static_cast<LineError::Kind>(kind), e.at(1).get<Ticks>(), e.at(2).get<std::string>()});
    }
    errorCount_ = in.at("error_count").get<std::size_t>();
    lastActivity_ = in.at("last_activity").get<Ticks>();
}

bool Terminal::runUntilReceived(std::string_view suffix, Ticks timeout) {
    auto done = [&] {
        advanceTo(board_.now());
        return endsWith(text_, suffix);
    };
    if (done()) return true;
    return board_.runUntil(board_.now() + timeout, done).reason == StopReason::Condition;
}

bool Terminal::runUntilIdle(Ticks quiet, Ticks timeout) {
    auto done = [&] {
        const Ticks now = board_.now();
        advanceTo(now);
        return !inputPending() && state_ == DecodeState::Idle && now >= lastActivity_ + quiet;
    };
    if (done()) return true;
    return board_.runUntil(board_.now() + timeout, done).reason == StopReason::Condition;
}

std::string Terminal::transact(std::string_view input, Ticks quiet, Ticks timeout) {
    const std::size_t mark = receivedCount();
    type(input);
    runUntilIdle(quiet, timeout);
    return std::string(receivedSince(mark));
}

const char* toString(Terminal::LineError::Kind kind) {
    switch (kind) {
    case Terminal::LineError::Kind::Framing: return "framing";
    case Terminal::LineError::Kind::Rate: return "rate";
    case Terminal::LineError::Kind::FalseStart: return "false start";
    }
    return "?";
}

}  // namespace tavrel
