// The host's serial terminal on the console lines, 115200 baud 8N1.
//
// Sending: typed bytes go onto P2.2 (the pad's external waveform) as whole
// frames: start bit, eight data bits least significant first, stop bit, with
// bit edges at exact rational times of 1/115200 s. Two paces:
//   Typist   (default) the next byte starts once the firmware has taken the
//            previous one out of the console's receive buffer, so nothing
//            ever waits in the receive FIFO for long and nothing is lost.
//   FullRate bytes follow each other back to back at line rate; the firmware
//            takes one per 10 ms tick, so the 8-word receive FIFO overflows
//            as on the device (the USIC model counts those overruns).
//
// Receiving: P2.1 is decoded in virtual time. A falling edge starts a frame;
// each bit is sampled in its middle. A stop bit found low is a framing error
// (the decoder then waits for the line to go high again); a start bit found
// high in its middle is a false start. Every edge inside a frame must lie on
// the 115200 grid counted from the start edge, within kGridTolerance of a bit
// time; one that does not is logged as a rate error (the byte is still
// decoded). Errors go to errors(), bytes to received().
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/component.h"
#include "core/sim_time.h"
#include "models/pads.h"

namespace tavrel {

class Board;

class Terminal : public Component {
public:
    static constexpr std::uint64_t kBaud = 115200;
    static constexpr unsigned kFrameBits = 10;  // start, 8 data, stop
    // A frame's length on the line, rounded up to a whole tick.
    static constexpr Ticks kFrameTime = (kFrameBits * kTicksPerSecond + kBaud - 1) / kBaud;
    static constexpr double kGridTolerance = 1.0 / 16;  // of a bit time
    static constexpr std::size_t kReceivedKept = 64 * 1024;
    static constexpr std::size_t kErrorsKept = 100;

    enum class Pacing : std::uint8_t { Typist, FullRate };

    struct ReceivedByte {
        Ticks start = 0;  // time of the start edge
        std::uint8_t value = 0;
    };

    struct LineError {
        enum class Kind : std::uint8_t { Framing, Rate, FalseStart };
        Kind kind = Kind::Framing;
        Ticks time = 0;  // start edge of the frame concerned
        std::string detail;
    };

    explicit Terminal(Board& board);
    // The firmware took a character out of the console channel's receiver
    // at t (the board description connects this): the typist may go on.
    void characterTaken(Ticks t);

    void setPacing(Pacing pacing) { pacing_ = pacing; }
    Pacing pacing() const { return pacing_; }

    // Queues bytes for sending, the first starting one tick after now (board
    // time) at the earliest.
    void type(std::string_view bytes);
    // Where bytes to type come from once the queue is used up: asked for the
    // next byte at the board time the typist sends it (Typist: once the
    // firmware took the previous one; FullRate: when the line starts the
    // last frame sent, so that the next follows back to back), so the same
    // bytes give the same run however fast the source has them. It may wait
    // for a byte (board time stands meanwhile); nothing: the input ended.
    using Source = std::function<std::optional<std::uint8_t>()>;
    void typeFrom(Source source);
    // True while a typed byte is not yet on the line, or (Typist) the last
    // byte sent has not been taken yet, or (FullRate) is still being sent,
    // or the source may have more.
    bool inputPending() const;
    std::size_t bytesSent() const { return sent_; }
    std::size_t bytesTaken() const { return taken_; }
    // Bytes given to type() since the board was made: host input that
    // reverse debugging must see (it changes the board between runs).
    std::size_t bytesTyped() const { return typed_; }
    // The source's bytes are kept in order as it gives them, so that a re-run
    // of the past (reverse debugging) gets the same ones: after loading a
    // state of this run, rewindSource(n) gives them again from the n-th on
    // before the source is asked for more.
    std::size_t sourceBytesGiven() const { return sourceGiven_; }
    void rewindSource(std::size_t given) { sourceGiven_ = std::min(given, sourceLog_.size()); }

    // What the firmware printed: the latest bytes, at least kReceivedKept of
    // them (everything with setKeepAll); older ones are dropped so that a
    // long session stays small. Positions count every byte received since
    // reset.
    const std::string& received() const { return text_; }
    const std::vector<ReceivedByte>& receivedBytes() const { return bytes_; }  // the same bytes, with their times
    std::size_t receivedCount() const { return dropped_ + text_.size(); }
    std::size_t receivedDropped() const { return dropped_; }
    // The bytes received from position `from` on, as far as they are kept.
    std::string_view receivedSince(std::size_t from) const;
    void setKeepAll(bool keep) { keepAll_ = keep; }
    // Told of every byte on the line with the time of its start edge: each
    // typed one as it is sent, each printed one as it is decoded (trace
    // events). One listener or none.
    using ByteListener = std::function<void(bool typed, Ticks start, std::uint8_t value)>;
    void setByteListener(ByteListener listener) { byteListener_ = std::move(listener); }
    // Told of every input from outside as the terminal takes it: bytes given
    // to type(), a source installed by typeFrom(), each byte a source gives
    // live (not those given again from the log). One listener or none.
    // Bytes given to type() are told before they are queued, so that
    // inputPending() still says whether earlier input was being sent.
    enum class Input : std::uint8_t { Typed, SourceStarted, SourceByte };
    using InputListener = std::function<void(Input input, std::string_view bytes)>;
    void setInputListener(InputListener listener) { inputListener_ = std::move(listener); }
    // The first kErrorsKept line errors, and how many there were.
    const std::vector<LineError>& errors() const { return errors_; }
    std::size_t errorCount() const { return errorCount_; }
    // Latest time something happened on the console: the end of a byte
    // received or sent, or the firmware taking one.
    Ticks lastActivity() const { return lastActivity_; }

    // Test helpers: run the board until the condition holds or `timeout` of
    // board time has passed; true if the condition holds. A fault or loud
    // report also ends the run (false).
    bool runUntilReceived(std::string_view suffix, Ticks timeout);  // output ends with suffix
    bool runUntilIdle(Ticks quiet, Ticks timeout);                  // input used up, nothing for `quiet`
    // Types `input`, runs until idle and returns what the firmware printed
    // meanwhile.
    std::string transact(std::string_view input, Ticks quiet = millis(30), Ticks timeout = millis(5000));

    // Component
    void advanceTo(Ticks t) override;
    Ticks nextEvent() const override;
    // Decoding the transmit line changes nothing the firmware sees; typed
    // bytes are scheduled onto the receive line whole when they are sent.
    bool watchesOnly() const override { return true; }
    void reset() override;
    // The typed bytes still queued are saved; a source (typeFrom) is the
    // session's and is not: loading a state keeps the session's source.
    void saveState(nlohmann::json& out) const override;
    void loadState(const nlohmann::json& in) override;

private:
    // Time of bit edge k of a frame starting at `start` (k = 0 start bit,
    // 1..8 data, 9 stop, 10 end), and of the middle of bit k.
    static Ticks bitEdge(Ticks start, std::uint64_t k);
    static Ticks bitMiddle(Ticks start, std::uint64_t k);
    void sendWaiting(Ticks t);
    void decodeUpTo(Ticks t);
    static std::optional<unsigned> gridBit(Ticks s, Ticks edge);
    std::optional<std::uint16_t> levelsOnGrid(Ticks s, std::size_t first, std::size_t end) const;
    std::uint16_t sampledLevels(Ticks s, std::size_t first, std::size_t end) const;
    void checkGrid(Ticks s, std::uint8_t value, std::size_t first, std::size_t end);
    void receive(Ticks start, std::uint8_t value);
    void lineError(LineError error);
    bool hasSource() const { return sourceGiven_ < sourceLog_.size() || (source_ && !sourceEnded_); }
    // The source's next byte: from the log while a re-run of the past is
    // behind what it gave; nothing once the input ended.
    std::optional<std::uint8_t> nextFromSource();

    Board& board_;
    Pacing pacing_ = Pacing::Typist;

    std::deque<std::uint8_t> queue_;
    Source source_;
    std::vector<std::uint8_t> sourceLog_;  // every byte source_ gave, in order
    std::size_t sourceGiven_ = 0;          // bytes of the log sent so far
    bool sourceEnded_ = false;             // source_ said the input ended after the whole log
    std::size_t typed_ = 0;
    bool asking_ = false;       // source_ is being asked for a byte
    Ticks lastFrameStart_ = 0;  // start of the last byte sent
    std::size_t sent_ = 0;
    std::size_t taken_ = 0;
    Ticks lineFreeAt_ = 0;         // end of the stop bit of the last byte sent
    Ticks burstOrigin_ = 0;        // start of the first of the bytes sent back to back
    std::uint64_t burstBits_ = 0;  // bit times sent since burstOrigin_

    enum class DecodeState : std::uint8_t { Idle, InFrame, WaitHigh };
    DecodeState state_ = DecodeState::Idle;
    Ticks decodedTo_ = 0;
    // The pads' revision at which the line had no change after decodedTo_:
    // while it stays, moving decodedTo_ on decodes nothing.
    static constexpr std::uint64_t kUnknownRevision = ~std::uint64_t{0};
    std::uint64_t quietAtRevision_ = kUnknownRevision;
    std::vector<Edge> edges_;  // the transmit line's edges being decoded, kept to spare allocations
    EdgeCursor cursor_;        // where decoding is in the line's history
    Ticks frameStart_ = 0;
    std::string text_;
    std::vector<ReceivedByte> bytes_;
    std::size_t dropped_ = 0;  // received bytes no longer kept
    bool keepAll_ = false;
    ByteListener byteListener_;
    InputListener inputListener_;
    std::vector<LineError> errors_;
    std::size_t errorCount_ = 0;
    Ticks lastActivity_ = 0;
};

const char* toString(Terminal::LineError::Kind kind);  // "framing", "rate", "false start"

}  // namespace tavrel
