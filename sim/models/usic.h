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
//
// Parts: usic.cpp holds the module (register table, shared FIFO buffer);
// usic_channel.cpp a channel's buffers, FIFOs, transmit path, receive path
// and outputs; usic_uart.cpp and usic_spi.cpp the two protocol engines.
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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/peripheral.h"
#include "models/devices.h"
#include "models/model_context.h"
#include "models/pads.h"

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

    static constexpr const char* kModelName = "USIC0";

    Usic(const ModelContext& context, const ChipWiring& wiring);
    ~Usic() override;

    void advanceTo(Ticks t) override;
    Ticks quietUntil() const override;
    // The channels' dividers run on PCLK, their receivers watch input pins,
    // and their transmitters drive output pins.
    Influences timesDependOn() const override { return influence::kClocks | influence::kPins; }
    Influences writesChange() const override { return influence::kPins; }
    void reset() override;
    void saveState(nlohmann::json& out) const override;
    void loadState(const nlohmann::json& in) override;

    // A slave on channel `channel`'s select line `selectLine` (0 to 7); the
    // board must route that line to a pin. The slave drives the pin the
    // channel's DX0 hears.
    void attachSpiDevice(unsigned channel, unsigned selectLine, SpiDevice& device);
    // Called with the time whenever the firmware takes a received word from
    // the channel (OUTR with a receive FIFO, RBUF without).
    void setReceiveTakenListener(unsigned channel, std::function<void(Ticks)> listener);

    unsigned rxFifoLevel(unsigned channel) const;
    unsigned txFifoLevel(unsigned channel) const;
    unsigned rxOverruns(unsigned channel) const { return unsigned(overrunLog(channel).size()); }
    const std::vector<Overrun>& overrunLog(unsigned channel) const;
    // True while nothing is being shifted and nothing waits in TBUF.
    bool transmitterIdle(unsigned channel) const;

private:
    // One channel: its buffers, transmitter, UART receiver and SPI master (usic_channel.h).
    class Channel;
    friend class Channel;

    // The register table of channel `ch`, in three groups.
    void addChannelRegisters(unsigned ch);
    void addControlRegisters(unsigned ch);
    void addStatusAndReceiveRegisters(unsigned ch);
    void addBufferRegisters(unsigned ch);
    static RegisterRow row(unsigned ch, std::uint32_t offset, const std::string& name);
    RegisterRow guardedRow(unsigned ch, std::uint32_t offset, const std::string& name);
    std::function<Ticks(Ticks)> statusStable(unsigned ch) const;
    // True when entries [base, base + size) of the shared buffer belong to no
    // FIFO but the one `owner` is placing (`transmit` says which of its two).
    bool placementFree(const Channel& owner, bool transmit, unsigned base, unsigned size) const;

    std::array<std::unique_ptr<Channel>, kChannels> channels_;
    std::array<std::uint32_t, kFifoEntries> buffer_{};
    ModelContext context_;
    Ticks advancedTo_ = 0;
};

}  // namespace tavrel
