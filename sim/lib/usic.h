// USIC0 of the QIR1100: two serial channels (channel 0 at 0x48000000,
// channel 1 at 0x48000200) with the module's shared 64-entry FIFO buffer.
//
// What is modelled:
// - The channel enable handshake (KSCFG), the fractional and normal clock
//   divider (FDR) and the baud-rate generator (BRG).
// - UART mode: frames built from SCTR/PCR/CCR leave bit by bit on the
//   channel's DOUT0 signal; frames arriving on the selected DX0 input are
//   sampled at the configured sample point (majority of three when PCR bit
//   0 is set) and go to the receive FIFO or RBUF at their stop bit.
// - SPI master mode: frames with select line, leading/trailing delay,
//   inter-word delay, next-frame delay, shift clock with passive level and
//   delay, MSB- or LSB-first words, full duplex, and SpiDevices on select
//   lines reached through the pins.
//
// Wiring: which outputs reach which pins and which pins the input stages
// hear comes from the board description, resolved in the constructor.
// - The transmit path FIFO -> TBUF -> shift register; the receive path
//   into a FIFO or the two RBUF buffers; FIFO placement, limits, events,
//   flush; protocol status flags and their clearing.
//
// Time: an access takes effect at Board::now(). Every level change of an
// output signal is recorded in the Pads with its exact virtual time; bit
// and clock edges come from rational steps of the channel's divider clock
// (stepTime), so they never drift. A word's edges are recorded as soon as
// it enters the shift register.
//
// What is not modelled fails loudly when the channel would use it: the
// operating modes I2S and I2C, dual/quad data lines, SPI slave mode, coded
// select lines, frame end mode, parity in SPI mode, continuous TBUF
// transmission, shift control other than "active at 1", and UART frames
// whose length differs from the word length. Interrupt node pointers (INPR)
// are stored but no channel event can be enabled, so no service request is
// ever raised.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"
#include "pads.h"
#include "peripheral.h"

namespace tavrel {

class Usic : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x48000000u;
    static constexpr std::uint32_t kChannelStride = 0x200u;
    static constexpr unsigned kChannels = 2;
    static constexpr unsigned kFifoEntries = 64;
    static constexpr std::uint32_t kModuleId = 0x00AAC001u;  // ID word at 0x48000008

    // Channel register offsets.
    static constexpr std::uint32_t kCcfg = 0x004;
    static constexpr std::uint32_t kId = 0x008;
    static constexpr std::uint32_t kKscfg = 0x00C;
    static constexpr std::uint32_t kFdr = 0x010;
    static constexpr std::uint32_t kBrg = 0x014;
    static constexpr std::uint32_t kInpr = 0x018;
    static constexpr std::uint32_t kDxcr0 = 0x01C;
    static constexpr std::uint32_t kSctr = 0x034;
    static constexpr std::uint32_t kTcsr = 0x038;
    static constexpr std::uint32_t kPcr = 0x03C;
    static constexpr std::uint32_t kCcr = 0x040;
    static constexpr std::uint32_t kCmtr = 0x044;
    static constexpr std::uint32_t kPsr = 0x048;
    static constexpr std::uint32_t kPscr = 0x04C;
    static constexpr std::uint32_t kRbufsr = 0x050;
    static constexpr std::uint32_t kRbuf = 0x054;
    static constexpr std::uint32_t kRbufd = 0x058;
    static constexpr std::uint32_t kRbuf0 = 0x05C;
    static constexpr std::uint32_t kRbuf1 = 0x060;
    static constexpr std::uint32_t kRbuf01sr = 0x064;
    static constexpr std::uint32_t kFmr = 0x068;
    static constexpr std::uint32_t kTbuf0 = 0x080;
    static constexpr std::uint32_t kByp = 0x100;
    static constexpr std::uint32_t kBypcr = 0x104;
    static constexpr std::uint32_t kTbctr = 0x108;
    static constexpr std::uint32_t kRbctr = 0x10C;
    static constexpr std::uint32_t kTrbptr = 0x110;
    static constexpr std::uint32_t kTrbsr = 0x114;
    static constexpr std::uint32_t kTrbscr = 0x118;
    static constexpr std::uint32_t kOutr = 0x11C;
    static constexpr std::uint32_t kOutdr = 0x120;
    static constexpr std::uint32_t kIn0 = 0x180;

    struct Overrun {
        Ticks time = 0;
        std::uint16_t word = 0;  // the word that was lost
    };

    Usic(Board& board, const BoardDescription& description);

    bool clockRunning() const override;
    void advanceTo(Ticks t) override;
    void reset() override;

    // A slave on channel `channel`'s select line `selectLine` (0 to 7); the
    // board must route that line to a pin. The slave drives the pin the
    // channel's DX0 hears.
    void attachSpiDevice(unsigned channel, unsigned selectLine, SpiDevice& device);
    // Called with the time whenever the firmware takes a received word from
    // the channel (OUTR with a receive FIFO, RBUF without).
    void setReceiveTakenListener(unsigned channel, std::function<void(Ticks)> listener);

    unsigned rxFifoLevel(unsigned channel) const { return channels_.at(channel).rx.level; }
    unsigned txFifoLevel(unsigned channel) const { return channels_.at(channel).tx.level; }
    unsigned rxOverruns(unsigned channel) const { return unsigned(channels_.at(channel).overruns.size()); }
    const std::vector<Overrun>& overrunLog(unsigned channel) const { return channels_.at(channel).overruns; }
    // True while nothing is being shifted and nothing waits in TBUF.
    bool transmitterIdle(unsigned channel) const;

private:
    // One FIFO's place in the shared buffer and its fill state.
    struct Fifo {
        unsigned base = 0;
        unsigned size = 0;  // entries; 0 = no FIFO
        unsigned limit = 0;
        bool limitOnRise = false;  // LOF: event when the level rises above the limit
        unsigned readIndex = 0;    // relative to base
        unsigned level = 0;
    };
    // The divider clock of a frame: f_FD periods counted from an origin.
    struct DividerClock {
        Ticks origin = 0;
        std::uint64_t numerator = 1;    // ticks per f_FD period = numerator / denominator
        std::uint64_t denominator = 1;
        Ticks at(std::uint64_t periods) const { return stepTime(origin, periods, numerator, denominator); }
    };
    enum class TxPhase : std::uint8_t {
        Idle,
        UartFrame,   // a UART frame is on the line until phaseEnd
        Leading,     // SPI: select active, leading delay
        SpiWord,     // SPI: a word is shifted until phaseEnd
        InterWord,   // SPI: inter-word delay
        Trailing,    // SPI: trailing delay, then the select line goes inactive
        NextFrame,   // SPI: next-frame delay
    };
    struct ReceiveBuffer {
        bool valid = false;
        std::uint32_t word = 0;    // data in bits 0-15
        std::uint32_t status = 0;  // RBUFSR image: word length, start of frame, parity error
    };
    struct Channel {
        Fifo tx, rx;
        bool tbufValid = false;
        std::uint16_t tbufWord = 0;
        std::array<ReceiveBuffer, 2> rbuf{};
        unsigned rbufOldest = 0;
        std::uint32_t lastReceived = 0;  // what an empty OUTR/RBUF returns

        // Transmitter.
        TxPhase phase = TxPhase::Idle;
        Ticks phaseEnd = kNever;
        DividerClock clock;
        std::uint64_t cursor = 0;  // f_FD periods since clock.origin
        std::uint16_t shiftWord = 0;
        unsigned bitsInFrame = 0;
        bool frameActive = false;   // SPI: the internal select signal MSLS
        bool firstWordOfFrame = false;
        std::vector<SpiDevice*> selectedDevices;  // devices that saw the frame begin
        bool deviceDrivesMiso = false;

        // SPI receive of the word being shifted.
        Ticks spiReceiveAt = kNever;
        std::vector<Ticks> spiSampleTimes;

        // UART receiver.
        bool receiverOn = false;
        Ticks rxSearchFrom = 0;
        std::optional<Ticks> rxFrameStart;
        bool rxStartSignalled = false;

        std::vector<Overrun> overruns;
        std::function<void(Ticks)> receiveTaken;
    };

    // Register table.
    void addChannelRegisters(unsigned ch);
    std::uint32_t reg(unsigned ch, std::uint32_t offset) const { return word(ch * kChannelStride + offset); }
    std::uint32_t& regRef(unsigned ch, std::uint32_t offset) { return word(ch * kChannelStride + offset); }
    bool enabled(unsigned ch) const { return (reg(ch, kKscfg) & 1u) != 0; }
    unsigned mode(unsigned ch) const { return reg(ch, kCcr) & 0xFu; }
    Ticks accessTime();

    // Register behaviour.
    void writeKscfg(unsigned ch, std::uint32_t value, std::uint32_t previous);
    void writeCcr(unsigned ch, std::uint32_t value, std::uint32_t previous);
    void writeFifoControl(unsigned ch, bool transmit, std::uint32_t value, std::uint32_t previous);
    void writeTbuf(unsigned ch, std::uint32_t value);
    void writeIn(unsigned ch, std::uint32_t value);
    void writeTrbscr(unsigned ch, std::uint32_t value);
    std::uint32_t readOutr(unsigned ch);
    std::uint32_t readRbuf(unsigned ch);
    std::uint32_t readRbufsr(unsigned ch) const;
    std::uint32_t readTrbsr(unsigned ch) const;
    std::uint32_t readTrbptr(unsigned ch) const;
    std::uint32_t readPsr(unsigned ch) const;
    std::uint32_t readDxcr(unsigned ch, unsigned stage, std::uint32_t stored) const;
    Ticks statusStableUntil(unsigned ch, Ticks t) const;

    // FIFOs in the shared buffer.
    bool placementFree(unsigned ch, bool transmit, unsigned base, unsigned size);
    void push(unsigned ch, bool transmit, std::uint32_t value);
    std::uint32_t pop(unsigned ch, bool transmit);
    void fifoEvent(unsigned ch, bool transmit, unsigned before, unsigned after);

    // Transmitter.
    bool transferEnabled(unsigned ch) const;
    std::optional<DividerClock> dividerClock(unsigned ch, Ticks origin) const;
    std::string unmodelledSetting(unsigned ch) const;
    void refillTbuf(unsigned ch);
    void loadShifter(unsigned ch);
    bool nextWordReady(unsigned ch);
    void tryStart(unsigned ch, Ticks t);
    void startUartFrame(unsigned ch, Ticks t, bool continuing);
    void startSpiFrame(unsigned ch, Ticks t);
    void beginSpiWord(unsigned ch, Ticks t);
    void receiveSpiWord(unsigned ch, Ticks t);
    void endSpiWord(unsigned ch, Ticks t);
    void endSpiFrame(unsigned ch, Ticks t);
    void finishPhase(unsigned ch, Ticks t);
    void advanceChannel(unsigned ch, Ticks t);
    std::uint64_t spiDelayPeriods(unsigned ch, bool betweenWords) const;

    // Receiver.
    void advanceUartReceiver(unsigned ch, Ticks t);
    std::optional<PinName> inputPin(unsigned ch) const;
    bool inputLevel(unsigned ch, Ticks t) const;
    void receiveWord(unsigned ch, Ticks t, std::uint16_t data, bool alternate, bool startOfFrame, bool parityError);

    // Output signals.
    struct Output {
        Signal signal;
        PinName pin;
    };
    static constexpr unsigned kSelectLines = 8;
    static constexpr unsigned kInputStages = 6;
    static constexpr unsigned kInputSources = 8;
    // A channel's wiring on the board, looked up once: the models ask for it at every advance.
    struct Wiring {
        std::optional<Output> dataOut, clockOut;
        std::array<std::optional<Output>, kSelectLines> select{};
        std::array<std::array<std::optional<PinName>, kInputSources>, kInputStages> inputs{};
        std::optional<PinName> dataIn;  // where a slave on a select line answers
        std::map<unsigned, SpiDevice*> devices;  // by select line
    };
    void drive(const std::optional<Output>& output, Ticks t, bool level);
    void updateIdleOutputs(unsigned ch, Ticks t);
    bool selectLevel(unsigned ch, unsigned line, bool active) const;
    bool reachesPin(const std::optional<Output>& output, Ticks t) const;

    std::array<Channel, kChannels> channels_;
    std::array<Wiring, kChannels> wiring_;
    std::array<std::uint32_t, kFifoEntries> buffer_{};
    std::uint32_t clockGate_;
    Ticks advancedTo_ = 0;
};

}  // namespace tavrel
