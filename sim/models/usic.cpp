#include "models/usic.h"

#include "models/usic_channel.h"
#include "models/usic_fields.h"

#include <stdexcept>

#include "core/board_view.h"
#include "core/hex_text.h"
#include "core/snapshot_fields.h"
#include "models/model_context.h"
#include "models/pads.h"

namespace tavrel {

using namespace usic_fields;

Usic::Usic(const ModelContext& context, const ChipWiring& wiring)
    : Peripheral(context.board, {.name = kModelName,
                                 .base = kBase,
                                 .size = kChannels * kChannelStride,
                                 .gate = context.gate,
                                 .followsTime = true}),
      context_(context) {
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        channels_[ch] = std::make_unique<Channel>(*this, ch, wiring);
        addChannelRegisters(ch);
    }
    for (auto& channel : channels_) channel->bindRegisters();
}

Usic::~Usic() = default;

// ---------------------------------------------------------------- table

void Usic::addChannelRegisters(unsigned ch) {
    addControlRegisters(ch);
    addStatusAndReceiveRegisters(ch);
    addBufferRegisters(ch);
}

RegisterRow Usic::row(unsigned ch, std::uint32_t offset, const std::string& name) {
    return RegisterRow(ch * kChannelStride + offset, "CH" + std::to_string(ch) + "_" + name);
}

// A write to a channel register takes effect only while the channel is
// enabled (KSCFG); otherwise it changes nothing and is reported.
RegisterRow Usic::guardedRow(unsigned ch, std::uint32_t offset, const std::string& name) {
    return row(ch, offset, name).takesWritesWhen([this, ch](const RegisterRow& r, std::uint32_t value) -> std::string {
        if (channels_[ch]->enabled()) return "";
        return "write of " + hex(value) + " to " + r.name() + " while channel " + std::to_string(ch) +
               " is disabled (KSCFG bit 0 reads 0)";
    });
}

std::function<Ticks(Ticks)> Usic::statusStable(unsigned ch) const {
    return [this, ch](Ticks t) { return channels_[ch]->statusStableUntil(t); };
}

// Enable, divider, baud rate, interrupt pointers, input stages, shift, transmit and protocol control, mode.
void Usic::addControlRegisters(unsigned ch) {
    Channel& c = *channels_[ch];
    addRegister(row(ch, 0x000, "RESERVED0").readOnly());
    addRegister(row(ch, kCcfg, "CCFG").readOnly().reset(ccfg::kCapabilities));
    // Channel 0's reserved word at 0x008 is the module's ID register.
    addRegister(ch == 0 ? RegisterRow(kId, "ID").readOnly().reset(kModuleId) : row(ch, kId, "RESERVED2").readOnly());
    addRegister(row(ch, kKscfg, "KSCFG")
                    .fields(kscfg::kModuleEnable, kscfg::kModuleEnableWrite)
                    .onWrite([&c](std::uint32_t v, std::uint32_t old) { c.writeKscfg(v, old); }));
    addRegister(guardedRow(ch, kFdr, "FDR").fields(fdr::kStep, fdr::kMode));
    auto settingsChanged = [this, &c](std::uint32_t, std::uint32_t) { c.settingsChanged(board_.now()); };
    addRegister(guardedRow(ch, kBrg, "BRG")
                    .fields(brg::kPctq, brg::kDctq, brg::kPdiv, brg::kClockPassiveHigh, brg::kClockDelayed)
                    .onWrite(settingsChanged));
    // Interrupt node pointers: stored; no channel event can be enabled here,
    // so they never select a service request.
    addRegister(guardedRow(ch, kInpr, "INPR").fields(inpr::kNodePointers));
    // Input stages: the input switch and synchronisation are accepted, but
    // the model samples the selected source directly, so they have no effect.
    for (unsigned stage = 0; stage < 6; ++stage)
        addRegister(guardedRow(ch, kDxcr0 + 4 * stage, "DXCR" + std::to_string(stage))
                        .fields(dxcr::kSourceSelect, dxcr::kInputSwitch, dxcr::kSynchronise)
                        .ignores(dxcr::kLevel)
                        .onRead([&c, stage](std::uint32_t stored) { return c.readDxcr(stage, stored); }));
    addRegister(
        guardedRow(ch, kSctr, "SCTR")
            .fields(sctr::kMsbFirst, sctr::kPassiveHigh, sctr::kShiftControl, sctr::kFrameLength, sctr::kWordLength)
            .onWrite(settingsChanged));
    // Transmit control: single shot and transfer enable are modelled; the
    // hardware port control of the data line direction acts only with dual
    // or quad data lines and has no effect here.
    addRegister(guardedRow(ch, kTcsr, "TCSR")
                    .fields(tcsr::kPortControl, tcsr::kSingleShot, tcsr::kTransferEnable)
                    .ignores(tcsr::kDataValid)
                    .onRead([&c](std::uint32_t stored) { return c.readTcsr(stored); })
                    .onWrite([this, &c](std::uint32_t, std::uint32_t) { c.transmitControlChanged(board_.now()); }));
    // Protocol control: the bits of both protocols' settings are stored; each
    // protocol checks its own when a transfer starts.
    addRegister(guardedRow(ch, kPcr, "PCR").fields(pcr::kUartFields, pcr::kSpiFields).onWrite(settingsChanged));
    addRegister(guardedRow(ch, kCcr, "CCR")
                    .fields(ccr::kMode, ccr::kHpcen, ccr::kParity)
                    .onWrite([&c](std::uint32_t v, std::uint32_t old) { c.writeCcr(v, old); }));
    addRegister(guardedRow(ch, kCmtr, "CMTR"));  // capture mode timer: not modelled
}

// Protocol status and its clearing, the receive buffers.
void Usic::addStatusAndReceiveRegisters(unsigned ch) {
    Channel& c = *channels_[ch];
    addRegister(row(ch, kPsr, "PSR").onRead([&c](std::uint32_t) { return c.readPsr(); }).stableUntil(statusStable(ch)));
    // Bits 17-31 carry no flag: a write of ones there clears nothing.
    addRegister(guardedRow(ch, kPscr, "PSCR")
                    .writeOnly()
                    .clearsIn(ch * kChannelStride + kPsr, psr::kFlags)
                    .ignores(psr::kNoFlags));
    addRegister(row(ch, kRbufsr, "RBUFSR").readOnly().onRead([&c](std::uint32_t) { return c.readRbufsr(); }));
    addRegister(row(ch, kRbuf, "RBUF")
                    .readOnly()
                    .onRead([&c](std::uint32_t) { return c.readRbuf(); })
                    .readEffect("takes the oldest received word out of the receive buffer"));
    addRegister(row(ch, kRbufd, "RBUFD").readOnly().onRead([&c](std::uint32_t) { return c.readRbufd(); }));
    for (unsigned slot = 0; slot < 2; ++slot)
        addRegister(row(ch, slot == 0 ? kRbuf0 : kRbuf1, "RBUF" + std::to_string(slot))
                        .readOnly()
                        .onRead([&c, slot](std::uint32_t) { return c.readRbufSlot(slot); }));
    addRegister(row(ch, kRbuf01sr, "RBUF01SR").readOnly().onRead([&c](std::uint32_t) { return c.readRbuf01sr(); }));
    addRegister(guardedRow(ch, kFmr, "FMR").writeOnly());  // flag modification: not modelled
    addArray(ch * kChannelStride + 0x06C, 5, row(ch, 0, "RESERVED6C").readOnly());
}

// TBUF, bypass, the FIFOs' control, status and data words.
void Usic::addBufferRegisters(unsigned ch) {
    Channel& c = *channels_[ch];
    addArray(ch * kChannelStride + kTbuf0, 32,
             guardedRow(ch, 0, "TBUF")
                 .fields(kData)
                 .onRead([&c](std::uint32_t) { return c.readTbuf(); })
                 .onWrite([&c](std::uint32_t v, std::uint32_t) { c.writeTbuf(v); }));
    addRegister(guardedRow(ch, kByp, "BYP"));      // bypass data: not modelled
    addRegister(guardedRow(ch, kBypcr, "BYPCR"));  // bypass control: not modelled
    for (bool transmit : {true, false})
        addRegister(
            guardedRow(ch, transmit ? kTbctr : kRbctr, transmit ? "TBCTR" : "RBCTR")
                .fields(fifoctr::kPointer, fifoctr::kLimit, fifoctr::kSize, fifoctr::kLimitOnRise)
                .onWrite([&c, transmit](std::uint32_t v, std::uint32_t old) { c.writeFifoControl(transmit, v, old); }));
    addRegister(row(ch, kTrbptr, "TRBPTR").readOnly().onRead([&c](std::uint32_t) { return c.readTrbptr(); }));
    addRegister(
        row(ch, kTrbsr, "TRBSR").onRead([&c](std::uint32_t) { return c.readTrbsr(); }).stableUntil(statusStable(ch)));
    addRegister(guardedRow(ch, kTrbscr, "TRBSCR")
                    .writeOnly()
                    .clearsIn(ch * kChannelStride + kTrbsr, trbsr::kEvents)
                    .fields(trbscr::kFlushReceive, trbscr::kFlushTransmit)
                    .onWrite([&c](std::uint32_t v, std::uint32_t) { c.flushFifos(v); }));
    addRegister(row(ch, kOutr, "OUTR")
                    .readOnly()
                    .onRead([&c](std::uint32_t) { return c.readOutr(); })
                    .readEffect("takes the oldest word out of the receive FIFO"));
    addRegister(row(ch, kOutdr, "OUTDR").readOnly().onRead([&c](std::uint32_t) { return c.readOutdr(); }));
    addArray(ch * kChannelStride + 0x124, 23, row(ch, 0, "RESERVED124").readOnly());
    // Transmit FIFO inputs: the entry number is the word's transmit control
    // information, which no modelled transmit control mode uses.
    addArray(ch * kChannelStride + kIn0, 32,
             guardedRow(ch, 0, "IN").writeOnly().fields(kData).onWrite([&c](std::uint32_t v, std::uint32_t) {
                 c.writeIn(v);
             }));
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
