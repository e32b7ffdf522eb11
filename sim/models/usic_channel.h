// One channel of USIC0 (see usic.h): its transmit and receive buffers and
// FIFOs in the module's shared buffer, the transmitter that shifts words
// out, the UART receiver (usic_uart.cpp) and the SPI master
// (usic_spi.cpp). The module's register table calls a channel's register
// behaviour; the channel reads and writes its own words of that table.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/devices.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "models/usic.h"
#include "models/usic_fields.h"
#include "models/wiring.h"

namespace tavrel {

class Usic::Channel {
public:
    Channel(Usic& module, unsigned index, const ChipWiring& chip);

    void reset();
    // Before the next phase end or SPI word, on a quiet receive line, an
    // advance only moves the receiver's search point: the board advances
    // the module at every access, so that case is answered here.
    void advance(Ticks t) {
        if (t < nextTransmitEvent() && uartLineQuiet()) {
            uart_.searchFrom = t;
            return;
        }
        advanceEvents(t);
    }
    // Before the next phase end or SPI word, and while the UART receiver
    // has no line change to look at, an advance changes nothing outside
    // the channel's bookkeeping.
    Ticks quietUntil() const { return uartReceiverIdle() ? nextTransmitEvent() : 0; }
    // The channel's part of the module's snapshot.
    nlohmann::json saveState() const;
    void loadState(const nlohmann::json& in);

    // Register behaviour, called by the module's table.
    bool enabled() const;
    std::uint32_t& regRef(std::uint32_t offset) { return wordAt(offset); }
    // Looks up the channel's register words once the module's table is
    // complete: the channel reads them at every access.
    void bindRegisters();
    void writeKscfg(std::uint32_t value, std::uint32_t previous);
    void writeCcr(std::uint32_t value, std::uint32_t previous);
    void writeFifoControl(bool transmit, std::uint32_t value, std::uint32_t previous);
    void writeTbuf(std::uint32_t value);
    void writeIn(std::uint32_t value);
    void flushFifos(std::uint32_t trbscr);
    void settingsChanged(Ticks t) { updateIdleOutputs(t); }
    void transmitControlChanged(Ticks t) { tryStart(t); }
    std::uint32_t readOutr();
    std::uint32_t readOutdr() const;
    std::uint32_t readRbuf();
    std::uint32_t readRbufd() const;
    std::uint32_t readRbufSlot(unsigned slot) const { return rbuf_[slot].word; }
    std::uint32_t readRbufsr() const;
    std::uint32_t readRbuf01sr() const;
    std::uint32_t readTbuf() const { return tbufWord_; }
    std::uint32_t readTcsr(std::uint32_t stored) const;
    std::uint32_t readTrbsr() const;
    std::uint32_t readTrbptr() const;
    std::uint32_t readPsr() const;
    std::uint32_t readDxcr(unsigned stage, std::uint32_t stored) const;
    // Until when PSR and TRBSR read what they read at t.
    Ticks statusStableUntil(Ticks t) const;

    // What the module and the board's devices ask.
    struct Fifo;
    const Fifo& fifo(bool transmit) const { return transmit ? txFifo_ : rxFifo_; }
    unsigned fifoLevel(bool transmit) const;
    const std::vector<Overrun>& overruns() const { return overruns_; }
    bool transmitterIdle() const;
    void attachSpiDevice(unsigned selectLine, SpiDevice& device);
    void setReceiveTakenListener(std::function<void(Ticks)> listener) { receiveTaken_ = std::move(listener); }

    // One FIFO's place in the shared buffer and its fill state.
    struct Fifo {
        unsigned base = 0;
        unsigned size = 0;  // entries; 0 = no FIFO
        unsigned limit = 0;
        bool limitOnRise = false;  // LOF: event when the level rises above the limit
        unsigned readIndex = 0;    // relative to base
        unsigned level = 0;
    };

private:
    // The divider clock of a frame: f_FD periods counted from an origin.
    struct DividerClock {
        Ticks origin = 0;
        std::uint64_t numerator = 1;  // ticks per f_FD period = numerator / denominator
        std::uint64_t denominator = 1;
        Ticks at(std::uint64_t periods) const { return stepTime(origin, periods, numerator, denominator); }
    };
    enum class TxPhase : std::uint8_t {
        Idle,
        UartFrame,  // a UART frame is on the line until phaseEnd
        Leading,    // SPI: select active, leading delay
        SpiWord,    // SPI: a word is shifted until phaseEnd
        InterWord,  // SPI: inter-word delay
        Trailing,   // SPI: trailing delay, then the select line goes inactive
        NextFrame,  // SPI: next-frame delay
    };
    struct ReceiveBuffer {
        bool valid = false;
        std::uint32_t word = 0;    // data in bits 0-15
        std::uint32_t status = 0;  // RBUFSR image: word length, start of frame, parity error
    };
    struct Transmitter {
        TxPhase phase = TxPhase::Idle;
        Ticks phaseEnd = kNever;
        DividerClock clock;
        std::uint64_t cursor = 0;  // f_FD periods since clock.origin
        std::uint16_t shiftWord = 0;
    };
    struct UartReceiver {
        bool on = false;
        Ticks searchFrom = 0;  // no start bit before this
        std::optional<Ticks> frameStart;
        bool startSignalled = false;
    };
    // A UART frame's format (SCTR, PCR, CCR): bit 0 is the start bit, then
    // the data bits, the parity bit if any, the stop bits.
    struct UartFormat {
        unsigned wordLength = 8;
        bool msbFirst = false;
        bool hasParity = false;
        bool oddParity = false;
        unsigned stopBits = 1;
        static constexpr unsigned kMostBits = 1 + 16 + 1 + 2;
        unsigned lastBit() const { return wordLength + (hasParity ? 1 : 0) + stopBits; }
        // The frame that carries `word`, bit k the level of frame bit k.
        std::uint32_t frameLine(std::uint16_t word) const;
        // The bit of the word that goes i-th onto the line.
        unsigned dataIndex(unsigned i) const { return msbFirst ? wordLength - 1 - i : i; }
        bool parityBit(std::uint16_t data) const;
    };
    // The bit timing of a UART frame that starts at a falling edge.
    struct UartFrameTiming {
        DividerClock clock;
        std::uint64_t quantum = 1;     // f_FD periods per time quantum
        std::uint64_t bitPeriods = 1;  // f_FD periods per bit
        unsigned samplePoint = 0;      // in quanta of the bit
        bool majority = false;
        Ticks sampleTime(unsigned bit) const { return clock.at(bit * bitPeriods + samplePoint * quantum); }
    };
    struct SpiMaster {
        unsigned bitsInFrame = 0;
        bool frameActive = false;  // the internal select signal MSLS
        bool firstWordOfFrame = false;
        std::vector<SpiDevice*> selectedDevices;  // devices that saw the frame begin
        bool deviceDrivesMiso = false;
        // Receive of the word being shifted.
        Ticks receiveAt = kNever;
        std::vector<Ticks> sampleTimes;
    };
    // An output signal and the pin the board routes it to.
    struct Output {
        Signal signal;
        PinName pin;
    };
    static constexpr unsigned kSelectLines = 8;
    static constexpr unsigned kInputStages = 6;
    static constexpr unsigned kInputSources = 8;
    // The channel's wiring on the board, looked up once: the models ask for it at every advance.
    struct Wiring {
        std::optional<Output> dataOut, clockOut;
        std::array<std::optional<Output>, kSelectLines> select{};
        std::array<std::array<std::optional<PinName>, kInputSources>, kInputStages> inputs{};
        std::optional<PinName> dataIn;           // where a slave on a select line answers
        std::map<unsigned, SpiDevice*> devices;  // by select line
    };

    std::uint32_t reg(std::uint32_t offset) const { return wordAt(offset); }
    // An offset the table has no register at goes to the module, which fails
    // loudly. Inlined: the channel reads its registers at every access, mostly
    // at constant offsets, where the bounds check folds away.
    [[gnu::always_inline]] std::uint32_t& wordAt(std::uint32_t offset) const {
        std::uint32_t* bound = offset < kChannelStride && offset % 4 == 0 ? words_[offset / 4] : nullptr;
        return bound ? *bound : module_.word(base_ + offset);
    }
    unsigned mode() const;

    // FIFOs in the shared buffer.
    void push(bool transmit, std::uint32_t value);
    std::uint32_t pop(bool transmit);
    void fifoEvent(bool transmit, unsigned before, unsigned after);

    // Transmit path, both protocols.
    bool transferEnabled() const;
    std::optional<DividerClock> dividerClock(Ticks origin) const;
    bool dividerRuns() const;  // dividerClock gives a clock
    std::string unmodelledSetting() const;
    void refillTbuf();
    void loadShifter();
    bool nextWordReady();
    void tryStart(Ticks t);
    void finishPhase(Ticks t);
    Ticks nextTransmitEvent() const { return std::min(tx_.phaseEnd, spi_.receiveAt); }
    // The phase ends and SPI words up to t, then the receiver.
    void advanceEvents(Ticks t);

    // Receive path, both protocols.
    const std::optional<PinName>& inputPin() const {
        return wiring_.inputs[0][usic_fields::dxcr::kSourceSelect.of(reg(kDxcr0))];
    }
    bool inputLevel(Ticks t) const;
    void receiveWord(Ticks t, std::uint16_t data, bool alternate, bool startOfFrame, bool parityError);

    // UART engine (usic_uart.cpp).
    void startUartFrame(Ticks t, bool continuing);
    // The receiver is off, or between frames on a line without a change
    // since its search point. Asked at every access: the answer is kept
    // while the pads and the input selection stay, as the search point
    // only moves on.
    bool uartLineQuiet() const {
        if (!uart_.on) return true;
        if (uart_.frameStart) return false;
        if (quietLine_.padsRevision == context_.pads.revision() && quietLine_.dxcr0 == reg(kDxcr0)) return true;
        return uartLineQuietNow();
    }
    bool uartLineQuietNow() const;
    // Quiet, or not set up to receive: an advance only moves the search point.
    bool uartReceiverIdle() const { return uartLineQuiet() || !uartReceiverSetUp(); }
    bool uartReceiverSetUp() const;
    void advanceUartReceiver(Ticks t);
    std::optional<Ticks> findStartBit(Ticks to) const;
    UartFrameTiming uartFrameTiming(Ticks frameStart) const;
    // The sample instants of the start bit and the last stop bit of the
    // frame starting at frameStart, under the present settings: worked out
    // again only when the frame or a setting they follow changes, as the
    // receiver asks at every access while a frame comes in.
    struct UartSamples {
        Ticks frameStart = kNever;
        std::array<std::uint32_t, 5> settings{};  // FDR, BRG, PCR, SCTR, CCR
        Ticks mclkPeriod = 0;
        Ticks startBit = 0;
        Ticks lastBit = 0;
    };
    const UartSamples& uartSamples(Ticks frameStart) const;
    bool sampleUartBit(const UartFrameTiming& timing, unsigned bit) const;
    void receiveUartFrame(const UartFrameTiming& timing, const UartFormat& format);
    UartFormat uartFormat() const;

    // SPI engine (usic_spi.cpp).
    std::uint64_t spiDelayPeriods(bool betweenWords) const;
    void startSpiFrame(Ticks t);
    void beginSpiWord(Ticks t);
    void receiveSpiWord(Ticks t);
    void endSpiWord(Ticks t);
    void endSpiFrame(Ticks t);

    // Output signals.
    void drive(const std::optional<Output>& output, Ticks t, bool level) {
        const Edge change{t, level};
        drive(output, std::span(&change, 1));
    }
    // Level changes in time order.
    void drive(const std::optional<Output>& output, std::span<const Edge> changes);
    void updateIdleOutputs(Ticks t);
    bool selectLevel(unsigned line, bool active) const;
    bool reachesPin(const std::optional<Output>& output, Ticks t) const;

    Usic& module_;
    BoardView& board_;
    const ModelContext& context_;
    const unsigned index_;
    const std::uint32_t base_;  // offset of the channel's block in the module
    Wiring wiring_;
    std::array<std::uint32_t*, kChannelStride / 4> words_{};  // by word offset; null where no register is
    // FDR, BRG, SCTR, TCSR, PCR and CCR as a word was last shifted under them (unmodelledSetting found nothing).
    std::optional<std::array<std::uint32_t, 6>> modelledSettings_;

    Fifo txFifo_, rxFifo_;
    bool tbufValid_ = false;
    std::uint16_t tbufWord_ = 0;
    std::array<ReceiveBuffer, 2> rbuf_{};
    unsigned rbufOldest_ = 0;
    std::uint32_t lastReceived_ = 0;  // what an empty OUTR/RBUF returns
    Transmitter tx_;
    UartReceiver uart_;
    // Where the receiver last found its line quiet (uartLineQuiet).
    struct QuietLine {
        std::uint64_t padsRevision = ~std::uint64_t{0};
        std::uint32_t dxcr0 = 0;
    };
    mutable QuietLine quietLine_;
    mutable UartSamples uartSamples_;
    SpiMaster spi_;
    std::vector<Overrun> overruns_;
    std::function<void(Ticks)> receiveTaken_;
};

}  // namespace tavrel
