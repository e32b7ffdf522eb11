#include "models/usic.h"

#include "models/usic_bits.h"
#include "models/usic_channel.h"

#include <stdexcept>

#include "core/board_view.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "core/hex_text.h"
#include "core/register_builder.h"
#include "models/scu.h"
#include "core/snapshot_fields.h"

namespace tavrel {

using namespace usic_bits;

namespace {


}  // namespace

Usic::Usic(const ModelContext& context, const ChipWiring& wiring)
    : Peripheral(context.board, kModelName, kBase, kChannels * kChannelStride), context_(context) {
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        channels_[ch] = std::make_unique<Channel>(*this, ch, wiring);
        addChannelRegisters(ch);
    }
    for (auto& channel : channels_) channel->bindRegisters();
}

Usic::~Usic() = default;

bool Usic::clockRunning() const { return context_.clockRunning(); }

Ticks Usic::accessTime() {
    const Ticks t = board_.now();
    advanceTo(t);
    return t;
}

// ---------------------------------------------------------------- table

void Usic::addChannelRegisters(unsigned ch) {
    addControlRegisters(ch);
    addStatusAndReceiveRegisters(ch);
    addBufferRegisters(ch);
}

Reg Usic::channelReg(unsigned ch, std::uint32_t offset, const std::string& name) const {
    return Reg(ch * kChannelStride + offset, "CH" + std::to_string(ch) + "_" + name);
}

// A write to a channel register takes effect only while the channel is
// enabled (KSCFG); otherwise it is undone and reported. (The words of the
// TBUF and IN arrays hold nothing the model reads, so only single registers
// need undoing.)
Usic::WriteFn Usic::guardedWrite(unsigned ch, std::optional<std::uint32_t> offset, const std::string& name,
                                 WriteFn behaviour) {
    return [this, ch, offset, name = "CH" + std::to_string(ch) + "_" + name,
            behaviour = std::move(behaviour)](std::uint32_t written, std::uint32_t previous) {
        accessTime();
        if (!channels_[ch]->enabled()) {
            if (offset) word(ch * kChannelStride + *offset) = previous;
            reportLoud("write of " + hex(written) + " to " + name + " while channel " + std::to_string(ch) +
                       " is disabled (KSCFG bit 0 reads 0)");
            return;
        }
        if (behaviour) behaviour(written, previous);
    };
}

Reg Usic::plainReg(unsigned ch, std::uint32_t offset, const std::string& name, std::uint32_t writableBits,
                   WriteFn behaviour) {
    return channelReg(ch, offset, name).writable(writableBits).onWrite(guardedWrite(ch, offset, name, std::move(behaviour)));
}

Reg Usic::arrayWordReg(unsigned ch, const std::string& name, WriteFn behaviour) {
    return Reg(0, "CH" + std::to_string(ch) + "_" + name)
        .writable(0xFFFFu)
        .onWrite(guardedWrite(ch, std::nullopt, name, std::move(behaviour)));
}

Reg Usic::readOnlyReg(unsigned ch, std::uint32_t offset, const std::string& name) const {
    return channelReg(ch, offset, name).readOnly();
}

// Generic, so that a register's read behaviour is one std::function call.
template <class Read>
std::function<std::uint32_t(std::uint32_t)> Usic::reading(Read read) {
    return [this, read](std::uint32_t stored) -> std::uint32_t {
        accessTime();
        return read(stored);
    };
}

std::function<Ticks(Ticks)> Usic::statusStable(unsigned ch) const {
    return [this, ch](Ticks t) { return channels_[ch]->statusStableUntil(t); };
}

// Enable, divider, baud rate, interrupt pointers, input stages, shift, transmit and protocol control, mode.
void Usic::addControlRegisters(unsigned ch) {
    addRegister(readOnlyReg(ch, 0x000, "RESERVED0"));
    addRegister(readOnlyReg(ch, kCcfg, "CCFG").reset(kChannelCapabilities));
    // Channel 0's reserved word at 0x008 is the module's ID register.
    addRegister(ch == 0 ? Reg(kId, "ID").readOnly().reset(kModuleId) : readOnlyReg(ch, kId, "RESERVED2"));
    addRegister(channelReg(ch, kKscfg, "KSCFG").writable(kModuleEnable | kModuleEnableWrite).onWrite([this, ch](std::uint32_t v, std::uint32_t old) {
        channels_[ch]->writeKscfg(v, old);
    }));
    // Divider: step (0-9) and mode (14-15).
    addRegister(plainReg(ch, kFdr, "FDR", 0xC3FFu));
    // Baud-rate generator: PCTQ, DCTQ, PDIV, shift clock passive level and delay.
    addRegister(plainReg(ch, kBrg, "BRG", 0xC3FF7F00u, [this, ch](std::uint32_t, std::uint32_t) {
        channels_[ch]->settingsChanged(board_.now());
    }));
    // Interrupt node pointers: stored; no channel event can be enabled here,
    // so they never select a service request.
    addRegister(plainReg(ch, kInpr, "INPR", 0x77777u));
    // Input stages: source select (0-2), input switch (4) and synchronisation
    // (6) are accepted; the model samples the selected source directly, so
    // bits 4 and 6 have no effect.
    for (unsigned stage = 0; stage < 6; ++stage) {
        const std::uint32_t offset = kDxcr0 + 4 * stage;
        addRegister(plainReg(ch, offset, "DXCR" + std::to_string(stage), 0x57u)
                        .ignored(kDxcrLevel)
                        .onRead(reading([this, ch, stage](std::uint32_t stored) { return channels_[ch]->readDxcr(stage, stored); })));
    }
    // Shift control: bit order, passive data level, shift control mode, frame and word length.
    addRegister(plainReg(ch, kSctr, "SCTR", 0x0F3F0303u, [this, ch](std::uint32_t, std::uint32_t) {
        channels_[ch]->settingsChanged(board_.now());
    }));
    // Transmit control: single shot (8) and transfer enable (10-11) are
    // modelled; bit 4 (hardware port control of the data line direction) only
    // acts with dual or quad data lines and has no effect here.
    addRegister(plainReg(ch, kTcsr, "TCSR", 0x0D10u, [this, ch](std::uint32_t, std::uint32_t) { channels_[ch]->transmitControlChanged(board_.now()); })
                    .ignored(kTcsrDataValid)
                    .onRead(reading([this, ch](std::uint32_t stored) { return channels_[ch]->readTcsr(stored); })));
    // Protocol control: the bits of both protocols' settings are stored; each
    // protocol checks its own when a transfer starts.
    addRegister(plainReg(ch, kPcr, "PCR", 0x01FF1FFFu, [this, ch](std::uint32_t, std::uint32_t) {
        channels_[ch]->settingsChanged(board_.now());
    }));
    addRegister(plainReg(ch, kCcr, "CCR", 0x3CFu, [this, ch](std::uint32_t v, std::uint32_t old) { channels_[ch]->writeCcr(v, old); }));
    addRegister(plainReg(ch, kCmtr, "CMTR", 0));  // capture mode timer: not modelled
}

// Protocol status and its clearing, the receive buffers.
void Usic::addStatusAndReceiveRegisters(unsigned ch) {
    addRegister(channelReg(ch, kPsr, "PSR").writable(0).onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readPsr(); })).stableUntil(statusStable(ch)));
    // Bits 17-31 carry no flag: a write of ones there clears nothing.
    addRegister(plainReg(ch, kPscr, "PSCR", kPsrFlags, [this, ch](std::uint32_t v, std::uint32_t) { channels_[ch]->writePscr(v); })
                    .writeOnly()
                    .ignored(~kPsrFlags));
    addRegister(readOnlyReg(ch, kRbufsr, "RBUFSR").onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readRbufsr(); })));
    addRegister(readOnlyReg(ch, kRbuf, "RBUF")
                    .onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readRbuf(); }))
                    .readEffect("takes the oldest received word out of the receive buffer"));
    addRegister(readOnlyReg(ch, kRbufd, "RBUFD").onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readRbufd(); })));
    for (unsigned slot = 0; slot < 2; ++slot)
        addRegister(readOnlyReg(ch, slot == 0 ? kRbuf0 : kRbuf1, "RBUF" + std::to_string(slot))
                        .onRead(reading([this, ch, slot](std::uint32_t) { return channels_[ch]->readRbufSlot(slot); })));
    addRegister(readOnlyReg(ch, kRbuf01sr, "RBUF01SR").onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readRbuf01sr(); })));
    addRegister(plainReg(ch, kFmr, "FMR", 0).writeOnly());  // flag modification: not modelled
    addArray(ch * kChannelStride + 0x06C, 5, readOnlyReg(ch, 0, "RESERVED6C"));
}

// TBUF, bypass, the FIFOs' control, status and data words.
void Usic::addBufferRegisters(unsigned ch) {
    addArray(ch * kChannelStride + kTbuf0, 32, arrayWordReg(ch, "TBUF", [this, ch](std::uint32_t v, std::uint32_t) { channels_[ch]->writeTbuf(v); })
                                 .onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readTbuf(); })));
    addRegister(plainReg(ch, kByp, "BYP", 0));      // bypass data: not modelled
    addRegister(plainReg(ch, kBypcr, "BYPCR", 0));  // bypass control: not modelled
    for (bool transmit : {true, false}) {
        const std::uint32_t offset = transmit ? kTbctr : kRbctr;
        addRegister(plainReg(ch, offset, transmit ? "TBCTR" : "RBCTR", 0x17003F3Fu,
                          [this, ch, transmit](std::uint32_t v, std::uint32_t old) {
                              channels_[ch]->writeFifoControl(transmit, v, old);
                          }));
    }
    addRegister(readOnlyReg(ch, kTrbptr, "TRBPTR").onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readTrbptr(); })));
    addRegister(channelReg(ch, kTrbsr, "TRBSR").writable(0).onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readTrbsr(); })).stableUntil(statusStable(ch)));
    addRegister(plainReg(ch, kTrbscr, "TRBSCR", kFifoEvents | kFlushReceive | kFlushTransmit,
                      [this, ch](std::uint32_t v, std::uint32_t) { channels_[ch]->writeTrbscr(v); })
                    .writeOnly());
    addRegister(readOnlyReg(ch, kOutr, "OUTR")
                    .onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readOutr(); }))
                    .readEffect("takes the oldest word out of the receive FIFO"));
    addRegister(readOnlyReg(ch, kOutdr, "OUTDR").onRead(reading([this, ch](std::uint32_t) { return channels_[ch]->readOutdr(); })));
    addArray(ch * kChannelStride + 0x124, 23, readOnlyReg(ch, 0, "RESERVED124"));
    // Transmit FIFO inputs: the entry number is the word's transmit control
    // information, which no modelled transmit control mode uses.
    addArray(ch * kChannelStride + kIn0, 32, arrayWordReg(ch, "IN", [this, ch](std::uint32_t v, std::uint32_t) { channels_[ch]->writeIn(v); })
                               .onRead([](std::uint32_t) { return 0u; }));
}

// ---------------------------------------------------------------- channels

void Usic::attachSpiDevice(unsigned channel, unsigned selectLine, SpiDevice& device) {
    channels_.at(channel)->attachSpiDevice(selectLine, device);
}

void Usic::setReceiveTakenListener(unsigned channel, std::function<void(Ticks)> listener) {
    channels_.at(channel)->setReceiveTakenListener(std::move(listener));
}

unsigned Usic::rxFifoLevel(unsigned channel) const { return channels_.at(channel)->fifoLevel(false); }
unsigned Usic::txFifoLevel(unsigned channel) const { return channels_.at(channel)->fifoLevel(true); }
const std::vector<Usic::Overrun>& Usic::overrunLog(unsigned channel) const { return channels_.at(channel)->overruns(); }
bool Usic::transmitterIdle(unsigned channel) const { return channels_.at(channel)->transmitterIdle(); }

void Usic::reset() {
    Peripheral::reset();
    for (auto& channel : channels_) channel->reset();
    buffer_.fill(0);
    advancedTo_ = 0;
}

void Usic::saveState(nlohmann::json& out) const {
    saveRegisters(out);
    snapshot::Packer buffer;
    for (std::uint32_t entry : buffer_) buffer.u32(entry);
    out["buffer"] = buffer.done();
    out["advanced_to"] = advancedTo_;
    out["channels"] = nlohmann::json::array();
    for (const auto& channel : channels_) out["channels"].push_back(channel->saveState());
}

void Usic::loadState(const nlohmann::json& in) {
    loadRegisters(in);
    snapshot::Unpacker buffer(in.at("buffer"), 4);
    snapshot::require(buffer.entries() == kFifoEntries, "USIC0: the FIFO buffer is not 64 entries");
    for (std::uint32_t& entry : buffer_) entry = buffer.u32();
    advancedTo_ = in.at("advanced_to").get<Ticks>();
    const nlohmann::json& channels = in.at("channels");
    snapshot::require(channels.is_array() && channels.size() == kChannels, "USIC0: not two channels");
    for (unsigned ch = 0; ch < kChannels; ++ch) channels_[ch]->loadState(channels[ch]);
}

bool Usic::placementFree(const Channel& owner, bool transmit, unsigned base, unsigned size) const {
    for (const auto& channel : channels_)
        for (bool otherTransmit : {true, false}) {
            if (channel.get() == &owner && otherTransmit == transmit) continue;
            const Channel::Fifo& f = channel->fifo(otherTransmit);
            if (f.size != 0 && base < f.base + f.size && f.base < base + size) return false;
        }
    return true;
}

// The board advances every component before an access, and the access's
// behaviour asks again for the same instant: at an instant already reached
// there is nothing left to do (every phase end lies after it, and the
// receiver has looked at its line up to it).
void Usic::advanceTo(Ticks t) {
    if (t <= advancedTo_) return;
    advancedTo_ = t;
    for (auto& channel : channels_) channel->advance(t);
}

Ticks Usic::quietUntil() const {
    Ticks earliest = kNever;
    for (const auto& channel : channels_) earliest = std::min(earliest, channel->quietUntil());
    return earliest;
}

}  // namespace tavrel
