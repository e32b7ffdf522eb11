/*
 * Runs one serial channel between its registers and the pins. A word written to TBUF, or to IN and
 * through the transmit FIFO, waits in TBUF until tryStart or the end of a transmit phase hands it
 * to the UART or SPI engine; received words come back through receiveWord into the receive FIFO or
 * the two RBUF buffers. Both FIFOs are rings in the module's shared buffer, so placement is
 * checked against the other channel too. Register writes act at the board's current time, while
 * advanceEvents carries out pending phase ends and receipts at their own times. Latched flags live
 * in the stored PSR and TRBSR words; fill levels and idle states are worked out at each read.
 */
#include "models/usic_channel.h"

#include <algorithm>
#include <stdexcept>

#include "core/board_view.h"
#include "core/hex_text.h"
#include "core/snapshot_fields.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "models/usic_fields.h"

namespace tavrel {

using namespace usic_fields;

Usic::Channel::Channel(Usic& module, unsigned index, const ChipWiring& chip)
    : module_(module), board_(module.board_), context_(module.context_), index_(index), base_(index * kChannelStride) {
    // Signals are looked up under the module's name and a channel prefix, for example "CH1.SELO3".
    // An output the board description does not know stays empty, and drive and reachesPin then
    // pass over it.
    const std::string& model = module.name();
    const std::string prefix = "CH" + std::to_string(index) + ".";
    auto output = [&](const std::string& name) -> std::optional<Output> {
        const auto signal = chip.signal(model, prefix + name);
        if (!signal) return std::nullopt;
        return Output{*signal, chip.route(*signal)->pin};
    };
    wiring_.dataOut = output("DOUT0");
    wiring_.clockOut = output("SCLKOUT");
    for (unsigned line = 0; line < kSelectLines; ++line) wiring_.select[line] = output("SELO" + std::to_string(line));
    for (unsigned stage = 0; stage < kInputStages; ++stage)
        for (unsigned source = 0; source < kInputSources; ++source)
            wiring_.inputs[stage][source] = chip.inputPin(model, prefix + "DX" + std::to_string(stage), source);
    // The first wired DX0 source, counting up from 0, becomes the data input for SPI slaves,
    // whatever source DXCR0 selects. Without one, attachSpiDevice refuses every slave.
    for (const auto& pin : wiring_.inputs[0])
        if (pin && !wiring_.dataIn) wiring_.dataIn = pin;
    // The UART receiver reads its input from the frame it samples, or from where it looks for a start bit.
    context_.pads.addHistoryReader([this](Ticks) { return uart_.frameStart.value_or(uart_.searchFrom); });
}

// Runs once the register table holds the rows of both channels, and keeps a pointer to each stored
// word, indexed by offset / 4: TCSR at 0x038 is entry 14. Offsets without a register get a null
// entry.
void Usic::Channel::bindRegisters() {
    for (std::uint32_t offset = 0; offset < kChannelStride; offset += 4)
        words_[offset / 4] = module_.registerAt(base_ + offset) ? &module_.word(base_ + offset) : nullptr;
}

// Clears the channel's own state only. Usic::reset has already reset the registers and clears the
// shared buffer afterwards. Wiring, attached slaves and the receive listener stay as they are, and
// so does the settings memo of nextWordReady, which holds register values and not a state of the
// channel.
void Usic::Channel::reset() {
    txFifo_ = rxFifo_ = Fifo{};
    tbufValid_ = false;
    tbufWord_ = 0;
    rbuf_ = {};
    rbufOldest_ = 0;
    lastReceived_ = 0;
    tx_ = Transmitter{};
    uart_ = UartReceiver{};
    quietLine_ = {};
    spi_ = SpiMaster{};
    overruns_.clear();
}

// Everything but the wiring, which the constructor made; the SPI slaves
// that saw the frame begin are named by their select lines.
nlohmann::json Usic::Channel::saveState() const {
    auto saveFifo = [](const Fifo& f) -> nlohmann::json {
        return {{"base", f.base},
                {"size", f.size},
                {"limit", f.limit},
                {"limit_on_rise", f.limitOnRise},
                {"read_index", f.readIndex},
                {"level", f.level}};
    };
    nlohmann::json out;
    out["tx_fifo"] = saveFifo(txFifo_);
    out["rx_fifo"] = saveFifo(rxFifo_);
    out["tbuf_valid"] = tbufValid_;
    out["tbuf_word"] = tbufWord_;
    out["rbuf"] = nlohmann::json::array();
    for (const ReceiveBuffer& r : rbuf_) out["rbuf"].push_back({r.valid, r.word, r.status});
    out["rbuf_oldest"] = rbufOldest_;
    out["last_received"] = lastReceived_;
    out["tx"] = {{"phase", static_cast<unsigned>(tx_.phase)},
                 {"phase_end", tx_.phaseEnd},
                 {"clock", {tx_.clock.origin, tx_.clock.numerator, tx_.clock.denominator}},
                 {"cursor", tx_.cursor},
                 {"shift_word", tx_.shiftWord}};
    out["uart"] = {{"on", uart_.on},
                   {"search_from", uart_.searchFrom},
                   {"frame_start", snapshot::optional(uart_.frameStart)},
                   {"start_signalled", uart_.startSignalled}};
    nlohmann::json selected = nlohmann::json::array();
    for (const SpiDevice* device : spi_.selectedDevices)
        for (const auto& [line, attached] : wiring_.devices)
            if (attached == device) selected.push_back(line);
    out["spi"] = {{"bits_in_frame", spi_.bitsInFrame},
                  {"frame_active", spi_.frameActive},
                  {"first_word_of_frame", spi_.firstWordOfFrame},
                  {"selected_lines", std::move(selected)},
                  {"device_drives_miso", spi_.deviceDrivesMiso},
                  {"receive_at", spi_.receiveAt},
                  {"sample_times", spi_.sampleTimes}};
    // Each overrun takes 10 bytes, 8 for the time and 2 for the word; loadState unpacks with the
    // same entry size and order.
    snapshot::Packer overruns;
    for (const Overrun& o : overruns_) overruns.u64(o.time).u16(o.word);
    out["overruns"] = overruns.done();
    return out;
}

// Expects the same slaves to be attached as when the state was saved, because selected slaves are
// stored by line number and looked up in the wiring. The stored registers and the shared buffer
// are loaded by the module before this runs.
void Usic::Channel::loadState(const nlohmann::json& in) {
    auto loadFifo = [](const nlohmann::json& j) {
        Fifo f;
        f.base = snapshot::bounded<unsigned>(j, "base", kFifoEntries - 1);
        f.size = snapshot::bounded<unsigned>(j, "size", kFifoEntries);
        // The size must be 0 or a power of two: 8 & 7 is 0 and passes, 6 & 5 is 4 and is refused.
        // Together with the end check, this keeps each ring index inside the 64 entries.
        snapshot::require((f.size & (f.size - 1)) == 0 && f.base + f.size <= kFifoEntries,
                          "USIC0: a FIFO outside the buffer");
        f.limit = snapshot::bounded<unsigned>(j, "limit", fifoctr::kLimit.max());
        f.limitOnRise = j.at("limit_on_rise").get<bool>();
        // The read index must lie inside the ring; a FIFO that is switched off has no entries, so
        // only 0 is accepted.
        f.readIndex = snapshot::bounded<unsigned>(j, "read_index", f.size ? f.size - 1 : 0);
        f.level = snapshot::bounded<unsigned>(j, "level", f.size);
        return f;
    };
    txFifo_ = loadFifo(in.at("tx_fifo"));
    rxFifo_ = loadFifo(in.at("rx_fifo"));
    tbufValid_ = in.at("tbuf_valid").get<bool>();
    tbufWord_ = snapshot::bounded<std::uint16_t>(in, "tbuf_word", kData.max());
    const nlohmann::json& rbuf = in.at("rbuf");
    snapshot::require(rbuf.is_array() && rbuf.size() == rbuf_.size(), "USIC0: not two receive buffers");
    for (std::size_t i = 0; i < rbuf_.size(); ++i)
        rbuf_[i] = ReceiveBuffer{rbuf[i].at(0).get<bool>(), rbuf[i].at(1).get<std::uint32_t>(),
                                 rbuf[i].at(2).get<std::uint32_t>()};
    rbufOldest_ = snapshot::bounded<unsigned>(in, "rbuf_oldest", 1);
    lastReceived_ = in.at("last_received").get<std::uint32_t>();

    const nlohmann::json& tx = in.at("tx");
    // The number is bounded before the cast, so that no value beyond NextFrame reaches the switch
    // in finishPhase.
    tx_.phase = static_cast<TxPhase>(snapshot::bounded<unsigned>(tx, "phase", unsigned(TxPhase::NextFrame)));
    tx_.phaseEnd = tx.at("phase_end").get<Ticks>();
    const nlohmann::json& clock = tx.at("clock");
    tx_.clock =
        DividerClock{clock.at(0).get<Ticks>(), clock.at(1).get<std::uint64_t>(), clock.at(2).get<std::uint64_t>()};
    snapshot::require(tx_.clock.denominator > 0, "USIC0: a divider clock with denominator 0");
    tx_.cursor = tx.at("cursor").get<std::uint64_t>();
    tx_.shiftWord = snapshot::bounded<std::uint16_t>(tx, "shift_word", kData.max());

    const nlohmann::json& uart = in.at("uart");
    uart_.on = uart.at("on").get<bool>();
    uart_.searchFrom = uart.at("search_from").get<Ticks>();
    quietLine_ = {};  // the search point may lie before the one the line was found quiet at
    uart_.frameStart = snapshot::optionalAt<Ticks>(uart, "frame_start");
    uart_.startSignalled = uart.at("start_signalled").get<bool>();

    const nlohmann::json& spi = in.at("spi");
    spi_.bitsInFrame = spi.at("bits_in_frame").get<unsigned>();
    spi_.frameActive = spi.at("frame_active").get<bool>();
    spi_.firstWordOfFrame = spi.at("first_word_of_frame").get<bool>();
    spi_.selectedDevices.clear();
    for (const nlohmann::json& line : spi.at("selected_lines")) {
        const auto device = wiring_.devices.find(line.get<unsigned>());
        snapshot::require(device != wiring_.devices.end(), "USIC0: no SPI slave on a select line the snapshot names");
        spi_.selectedDevices.push_back(device->second);
    }
    spi_.deviceDrivesMiso = spi.at("device_drives_miso").get<bool>();
    snapshot::require(!spi_.deviceDrivesMiso || wiring_.dataIn, "USIC0: a slave drives no data input");
    spi_.receiveAt = spi.at("receive_at").get<Ticks>();
    spi_.sampleTimes = spi.at("sample_times").get<std::vector<Ticks>>();
    snapshot::require(spi_.sampleTimes.size() <= 16, "USIC0: more samples than a word has bits");
    // A pending receipt builds its word from the sample times, so it cannot stand without them;
    // kNever means that none is pending.
    snapshot::require(spi_.receiveAt == kNever || !spi_.sampleTimes.empty(), "USIC0: a receive without samples");

    snapshot::Unpacker overruns(in.at("overruns"), 10);
    overruns_.clear();
    for (std::size_t i = 0; i < overruns.entries(); ++i) {
        const Ticks time = overruns.u64();
        overruns_.push_back(Overrun{time, overruns.u16()});
    }
}

// The module's guarded rows ask this before they take a write, and transferEnabled asks it before
// a word may start.
bool Usic::Channel::enabled() const { return kscfg::kModuleEnable.in(reg(kKscfg)); }
unsigned Usic::Channel::mode() const { return ccr::kMode.of(reg(kCcr)); }
unsigned Usic::Channel::fifoLevel(bool transmit) const { return fifo(transmit).level; }

// The delay after an SPI frame counts as idle here, since nothing is shifted in it, although
// tryStart does not begin a new frame until that delay is over.
bool Usic::Channel::transmitterIdle() const {
    return (tx_.phase == TxPhase::Idle || tx_.phase == TxPhase::NextFrame) && !tbufValid_;
}

// The line must be routed to a pin and the channel must have a wired DX0 input, or this throws.
// Only a pointer is kept, so the device must outlive its use by the channel; attaching to the same
// line again replaces the earlier device.
void Usic::Channel::attachSpiDevice(unsigned selectLine, SpiDevice& device) {
    if (selectLine >= kSelectLines || !wiring_.select[selectLine] || !wiring_.dataIn)
        throw std::logic_error("Usic::attachSpiDevice: channel " + std::to_string(index_) + " select line " +
                               std::to_string(selectLine) + " does not leave the chip");
    wiring_.devices[selectLine] = &device;
}

// ---------------------------------------------------------------- registers

std::uint32_t Usic::Channel::readTcsr(std::uint32_t stored) const {
    // The data valid bit comes from tbufValid_ at each read, so it cannot lag behind a word that
    // has moved on to the shift register.
    return stored | (tbufValid_ ? tcsr::kDataValid.mask() : 0u);
}

// Shows the word RBUF would give without taking it: the buffer stays valid and the listener is not
// called. lastReceived_ may come from OUTR and then carries length and indication bits above the
// data, which kData.of strips.
std::uint32_t Usic::Channel::readRbufd() const {
    const ReceiveBuffer& oldest = rbuf_[rbufOldest_];
    return oldest.valid ? oldest.word : kData.of(lastReceived_);
}

std::uint32_t Usic::Channel::readRbuf01sr() const {
    // Both halves of the register have the same layout, so slot 1 also uses the valid flag of slot
    // 0; the put into the upper half moves it to its place.
    auto image = [](const ReceiveBuffer& r) { return r.status | (r.valid ? rbufsr::kValid0.mask() : 0u); };
    return rbufsr::kHalves.at(0).put(image(rbuf_[0])) | rbufsr::kHalves.at(1).put(image(rbuf_[1]));
}

// A look at the word OUTR would give next: neither the read index nor the level moves, and an
// empty FIFO raises no error event.
std::uint32_t Usic::Channel::readOutdr() const {
    return rxFifo_.level > 0 ? module_.buffer_[rxFifo_.base + rxFifo_.readIndex] : lastReceived_;
}

void Usic::Channel::writeKscfg(std::uint32_t value, std::uint32_t previous) {
    // The enable bit changes only when the write-enable bit is set as well. Writing 3 enables the
    // channel, 2 disables it, and 1 leaves it as it was.
    const bool enable = kscfg::kModuleEnable.in(kscfg::kModuleEnableWrite.in(value) ? value : previous);
    regRef(kKscfg) = kscfg::kModuleEnable.put(enable);  // the write-enable bit reads 0
    // Only the change from disabled to enabled tries a start, for a word that was left waiting in
    // TBUF.
    if (enable && !kscfg::kModuleEnable.in(previous)) tryStart(board_.now());
}

// Both refusals come before any state changes. The new value is already in the register when this
// runs, so a refused write has to put the previous one back.
void Usic::Channel::writeCcr(std::uint32_t value, std::uint32_t previous) {
    const unsigned newMode = ccr::kMode.of(value);
    if (newMode != ccr::kIdle && newMode != ccr::kSpi && newMode != ccr::kUart) {
        regRef(kCcr) = previous;
        module_.reportLoud("CCR operating mode " + std::to_string(newMode) +
                           " is not modelled (0 idle, 1 SPI, 2 UART)");
        return;
    }
    if (ccr::kParity.of(value) == 1) {
        regRef(kCcr) = previous;
        module_.reportLoud("CCR parity mode 1 is reserved");
        return;
    }
    const Ticks t = board_.now();
    // Only a real mode change restarts the receiver: a frame being sampled is dropped and the
    // search for a start bit begins at the time of the write, so earlier edges do not count.
    // Rewriting the same mode leaves a reception alone.
    if (newMode != ccr::kMode.of(previous)) {
        uart_.on = newMode == ccr::kUart;
        uart_.searchFrom = t;
        uart_.frameStart.reset();
    }
    // A word written to TBUF while the channel was idle can go out as soon as a protocol is
    // chosen.
    tryStart(t);
}

// Switches a FIFO on or off, or changes only the limit of a running one, which keeps its contents.
// Each refusal restores the register and leaves the FIFO as it was.
void Usic::Channel::writeFifoControl(bool transmit, std::uint32_t value, std::uint32_t previous) {
    Fifo& f = transmit ? txFifo_ : rxFifo_;
    const std::uint32_t offset = transmit ? kTbctr : kRbctr;
    const char* name = transmit ? "TBCTR" : "RBCTR";
    const unsigned oldCode = fifoctr::kSize.of(previous);
    const unsigned newCode = fifoctr::kSize.of(value);
    const unsigned pointer = fifoctr::kPointer.of(value);
    auto refuse = [&](const std::string& why) {
        regRef(offset) = previous;
        module_.reportLoud(std::string(name) + " write of " + hex(value) + ": " + why);
    };
    if (newCode == fifoctr::kReservedSize) return refuse("size code 7 is reserved");
    if (oldCode != 0 && newCode != 0 && (newCode != oldCode || pointer != fifoctr::kPointer.of(previous)))
        return refuse("a FIFO in use is moved or resized; switch it off (size 0) first");
    if (oldCode == 0 && newCode != 0) {
        // Size code n stands for 2^n entries. Code 3 at pointer 56 takes entries 56 to 63 and
        // fits, since 56 + 8 is 64; at pointer 60 it would end at 68 and is refused.
        const unsigned size = 1u << newCode;
        if (pointer + size > kFifoEntries)
            return refuse("entries " + std::to_string(pointer) + " to " + std::to_string(pointer + size - 1) +
                          " lie outside the 64-entry buffer");
        if (!module_.placementFree(*this, transmit, pointer, size))
            return refuse("entries " + std::to_string(pointer) + " to " + std::to_string(pointer + size - 1) +
                          " overlap another FIFO");
        f = Fifo{.base = pointer, .size = size};
    } else if (newCode == 0) {
        f = Fifo{};  // switched off: whatever it held is gone
    }
    // The limit is set after the size handling, because switching on or off replaces the whole
    // Fifo and would wipe it.
    f.limit = fifoctr::kLimit.of(value);
    f.limitOnRise = fifoctr::kLimitOnRise.in(value);
    if (transmit) {
        refillTbuf();
        tryStart(board_.now());
    }
}

// All 32 TBUF addresses lead here. Without a FIFO, a write replaces a word that is still waiting
// in TBUF; with one, the write is reported and dropped, so that it cannot overtake the queued
// words.
void Usic::Channel::writeTbuf(std::uint32_t value) {
    if (txFifo_.size != 0) {
        module_.reportLoud("TBUF written while the transmit FIFO feeds it");
        return;
    }
    tbufWord_ = kData.of(value);
    tbufValid_ = true;
    tryStart(board_.now());
}

// A word that finds the FIFO full is dropped and leaves only the latched error event as a trace.
void Usic::Channel::writeIn(std::uint32_t value) {
    if (txFifo_.size == 0) {
        module_.reportLoud("IN written while the channel has no transmit FIFO (TBCTR size 0)");
        return;
    }
    if (txFifo_.level == txFifo_.size) {
        regRef(kTrbsr) |= trbsr::kTxErrorEvent.mask();  // the word is lost
        return;
    }
    // The word always passes through the FIFO, even when TBUF is empty, so the limit event sees
    // both steps. With limit 1 and LOF = 0, a word into an empty FIFO raises the level to 1, the
    // refill takes it back to 0, and the standard event is set at once.
    push(true, kData.of(value));
    refillTbuf();
    tryStart(board_.now());
}

// Dropping the level is enough, as entries outside it are not read. A word already in TBUF or the
// shift register still goes out, and no standard event is raised, because fifoEvent is not called.
void Usic::Channel::flushFifos(std::uint32_t trbscr) {
    if (trbscr::kFlushReceive.in(trbscr)) rxFifo_.level = rxFifo_.readIndex = 0;
    if (trbscr::kFlushTransmit.in(trbscr)) txFifo_.level = txFifo_.readIndex = 0;
}

std::uint32_t Usic::Channel::readOutr() {
    if (rxFifo_.size == 0) {
        module_.reportLoud("OUTR read while the channel has no receive FIFO (RBCTR size 0)");
        return lastReceived_;
    }
    if (rxFifo_.level == 0) {
        regRef(kTrbsr) |= trbsr::kRxErrorEvent.mask();  // read from an empty FIFO: the last word again
        return lastReceived_;
    }
    // The FIFO entry, with its length and indication bits, is remembered for later reads of an
    // empty FIFO. The listener is called after the pop, so it already sees the lower level.
    lastReceived_ = pop(false);
    if (receiveTaken_) receiveTaken_(board_.now());
    return lastReceived_;
}

std::uint32_t Usic::Channel::readRbuf() {
    if (rxFifo_.size != 0) {
        module_.reportLoud("RBUF read while the receive FIFO takes the received words (read OUTR)");
        return kData.of(lastReceived_);
    }
    ReceiveBuffer& oldest = rbuf_[rbufOldest_];
    if (!oldest.valid) return kData.of(lastReceived_);
    oldest.valid = false;
    lastReceived_ = oldest.word;
    // The buffers are used in turn, so the other one is next. With both full and slot 0 oldest,
    // this read frees slot 0 and makes slot 1 the oldest; the next word then goes to (1 + 1) % 2,
    // slot 0 again, and order is kept.
    rbufOldest_ ^= 1u;
    if (receiveTaken_) receiveTaken_(board_.now());
    return lastReceived_;
}

// The status belongs to the oldest waiting word, but the valid flags show both buffers, so
// software can see that a second word waits.
std::uint32_t Usic::Channel::readRbufsr() const {
    const ReceiveBuffer& oldest = rbuf_[rbufOldest_];
    return (oldest.valid ? oldest.status : 0u) | (rbuf_[0].valid ? rbufsr::kValid0.mask() : 0u) |
           (rbuf_[1].valid ? rbufsr::kValid1.mask() : 0u);
}

std::uint32_t Usic::Channel::readTrbsr() const {
    // Only the event bits are taken from the stored word; fill flags and levels follow the FIFOs.
    std::uint32_t value = reg(kTrbsr) & trbsr::kEvents.mask();
    if (rxFifo_.level == 0) value |= trbsr::kRxEmpty.mask();
    // A FIFO that is switched off has level and size both 0. Without the size test it would read
    // as full as well as empty.
    if (rxFifo_.size != 0 && rxFifo_.level == rxFifo_.size) value |= trbsr::kRxFull.mask();
    if (txFifo_.level == 0) value |= trbsr::kTxEmpty.mask();
    if (txFifo_.size != 0 && txFifo_.level == txFifo_.size) value |= trbsr::kTxFull.mask();
    return value | trbsr::kRxLevel.put(rxFifo_.level) | trbsr::kTxLevel.put(txFifo_.level);
}

std::uint32_t Usic::Channel::readTrbptr() const {
    auto pointers = [](const Fifo& f) -> std::pair<std::uint32_t, std::uint32_t> {
        if (f.size == 0) return {0, 0};
        const std::uint32_t out = f.base + f.readIndex;
        // With base 16, size 8, read index 6 and level 3, the out pointer is 22 and the in pointer
        // wraps to 16 + 9 % 8 = 17. The pointers are equal both when the FIFO is empty and when it
        // is full.
        const std::uint32_t in = f.base + (f.readIndex + f.level) % f.size;
        return std::pair{in, out};
    };
    const auto [txIn, txOut] = pointers(txFifo_);
    const auto [rxIn, rxOut] = pointers(rxFifo_);
    return trbptr::kTxIn.put(txIn) | trbptr::kTxOut.put(txOut) | trbptr::kRxIn.put(rxIn) | trbptr::kRxOut.put(rxOut);
}

std::uint32_t Usic::Channel::readPsr() const {
    std::uint32_t value = reg(kPsr);
    // Status bits that follow the channel's state rather than latch.
    if (mode() == ccr::kUart) {
        if (tx_.phase == TxPhase::Idle && !tbufValid_) value |= psr::kTxIdle.mask();
        if (!uart_.frameStart) value |= psr::kRxIdle.mask();
        if (tx_.phase == TxPhase::UartFrame) value |= psr::kBusy.mask();
    } else if (mode() == ccr::kSpi && spi_.frameActive) {
        value |= psr::kSelectActive.mask();
    }
    return value;
}

// The level is taken from the pin that the stored source field selects, at the time of the read,
// so a change of source shows at once.
std::uint32_t Usic::Channel::readDxcr(unsigned stage, std::uint32_t stored) const {
    const auto pin = wiring_.inputs[stage][dxcr::kSourceSelect.of(stored)];
    const bool level = pin ? context_.pads.level(*pin, board_.now()) : true;
    return stored | (level ? dxcr::kLevel.mask() : 0u);
}

// PSR and TRBSR follow the transmitter's phases, the SPI receive instant
// and the UART receiver, which starts a frame at a falling edge on its
// input: up to the earliest of those, a read at t reads the same. Edges
// the terminal has scheduled are looked for only a short way ahead.
Ticks Usic::Channel::statusStableUntil(Ticks t) const {
    constexpr Ticks kLookahead = millis(1);
    // Both times are kNever while nothing is pending, so an idle transmitter sets no bound.
    Ticks until = std::min(tx_.phaseEnd, spi_.receiveAt);
    if (!uart_.on) return until;
    if (uart_.frameStart) return t;  // a frame being sampled: not worth working out
    const auto pin = inputPin();
    // No change after the search point means no start edge to find, so only the transmitter's
    // times count.
    if (!pin || context_.pads.lastChange(*pin) <= uart_.searchFrom) return until;
    const std::vector<Edge> ahead = context_.pads.edges(*pin, uart_.searchFrom, t + kLookahead);
    // When no edge is found, the answer reaches only as far as the search did, 1 ms past t. The
    // caller has to ask again from there.
    return std::min(until, ahead.empty() ? t + kLookahead : ahead.front().time);
}

// The caller must know that the FIFO is on and has room. In a full ring the index comes back to
// the read index and the oldest word would be overwritten; with size 0 the modulo would divide by
// zero.
void Usic::Channel::push(bool transmit, std::uint32_t value) {
    Fifo& f = transmit ? txFifo_ : rxFifo_;
    module_.buffer_[f.base + (f.readIndex + f.level) % f.size] = value;
    ++f.level;
    fifoEvent(transmit, f.level - 1, f.level);
}

// The caller must have checked that the level is above 0, since the unsigned level would wrap. The
// event check comes last, when index and level are already consistent.
std::uint32_t Usic::Channel::pop(bool transmit) {
    Fifo& f = transmit ? txFifo_ : rxFifo_;
    const std::uint32_t value = module_.buffer_[f.base + f.readIndex];
    f.readIndex = (f.readIndex + 1) % f.size;
    --f.level;
    fifoEvent(transmit, f.level + 1, f.level);
    return value;
}

// A FIFO's standard event comes when its fill level crosses the limit: on
// the way up past it (LOF = 1) or on the way down below it (LOF = 0).
void Usic::Channel::fifoEvent(bool transmit, unsigned before, unsigned after) {
    const Fifo& f = transmit ? txFifo_ : rxFifo_;
    // With limit 2, LOF = 1 gives the event on the step from 2 to 3 and LOF = 0 on the step from 2
    // to 1. With limit 0 and LOF = 0 it cannot come, as no level lies below 0.
    const bool crossed =
        f.limitOnRise ? (before == f.limit && after == f.limit + 1) : (before == f.limit && after + 1 == f.limit);
    if (crossed) regRef(kTrbsr) |= transmit ? trbsr::kTxStandardEvent.mask() : trbsr::kRxStandardEvent.mask();
}

// Compares with 0 and not with 1 on purpose of the later check: 0 means off and the word waits
// silently, while other values pass here so that unmodelledSetting can report them.
bool Usic::Channel::transferEnabled() const {
    const unsigned m = mode();
    return enabled() && (m == ccr::kSpi || m == ccr::kUart) && tcsr::kTransferEnable.of(reg(kTcsr)) != 0 &&
           sctr::kShiftControl.of(reg(kSctr)) != 0;
}

// Gives the divider period as a fraction of ticks, so that no rounding builds up over many steps.
// Normal mode with step 1000 gives 24 MCLK periods; fractional mode with step 768 gives 1024 /
// 768, one and a third. dividerRuns has ruled out step 0 in fractional mode, so the denominator is
// not 0.
std::optional<Usic::Channel::DividerClock> Usic::Channel::dividerClock(Ticks origin) const {
    if (!dividerRuns()) return std::nullopt;
    const std::uint32_t fdr = reg(kFdr);
    const unsigned step = fdr::kStep.of(fdr);
    const std::uint64_t mclk = context_.clocks.mclkPeriod();
    // f_FD = MCLK / (1024 - step) in normal mode, MCLK x step / 1024 in fractional mode.
    if (fdr::kMode.of(fdr) == fdr::kNormal) return DividerClock{origin, mclk * (1024 - step), 1};
    return DividerClock{origin, mclk * 1024, step};
}

// Normal mode, or fractional mode with a step: the other modes and step 0 give no clock.
bool Usic::Channel::dividerRuns() const {
    const std::uint32_t fdr = reg(kFdr);
    return fdr::kMode.of(fdr) == fdr::kNormal || (fdr::kMode.of(fdr) == fdr::kFractional && fdr::kStep.of(fdr) != 0);
}

// The first setting, if any, under which this model cannot shift a word in
// the channel's current mode.
std::string Usic::Channel::unmodelledSetting() const {
    // An empty result means that the word can be shifted. nextWordReady calls this only after
    // transferEnabled, so the mode is UART or SPI, and the last branch can take anything but UART
    // as SPI.
    const std::uint32_t sctr = reg(kSctr), tcsr = reg(kTcsr), pcr = reg(kPcr), ccr = reg(kCcr);
    if (!dividerRuns()) return "the divider (FDR " + hex(reg(kFdr)) + ") delivers no clock";
    if (sctr::kShiftControl.of(sctr) != 1) return "SCTR shift control mode other than 1 is not modelled";
    if (tcsr::kTransferEnable.of(tcsr) != 1) return "TCSR transfer enable other than 1 is not modelled";
    if (!tcsr::kSingleShot.in(tcsr)) return "continuous transmission of TBUF (TCSR bit 8 clear) is not modelled";
    if (ccr::kHpcen.of(ccr) != 0) return "dual and quad data lines (CCR bits 6-7) are not modelled";
    if (mode() == ccr::kUart) {
        if (sctr::kFrameLength.of(sctr) != sctr::kWordLength.of(sctr))
            return "UART frames longer than one word are not modelled";
        // The PCR row stores the bits of both protocols, so bits left over from SPI use show up
        // here.
        if (const std::uint32_t other = pcr & ~pcr::kUartFields.mask(); other != 0)
            return "PCR bits " + hex(other) + " are not modelled in UART mode";
        const unsigned samplePoint = pcr::kSamplePoint.of(pcr);
        // DCTQ holds the number of time quanta per bit less one. With DCTQ 15 a bit has 16 quanta
        // and sample points 0 to 15 are accepted; majority sampling refuses 0 and 1 as well.
        const unsigned quanta = brg::kDctq.of(reg(kBrg)) + 1;
        if (samplePoint >= quanta || (pcr::kMajoritySampling.in(pcr) && samplePoint < 2))
            return "the sample point " + std::to_string(samplePoint) + " lies outside the bit";
    } else {
        if (!pcr::kSelectEnable.in(pcr)) return "SPI slave mode (PCR bit 0 clear) is not modelled";
        if (!pcr::kDirectSelect.in(pcr)) return "coded select lines (PCR bit 1 clear) are not modelled";
        if (pcr::kFrameEndMode.in(pcr)) return "frame end mode (PCR bit 3) is not modelled";
        if (pcr::kCtqsel1.of(pcr) == 3) return "inter-word delays counted in MCLK periods are not modelled";
        if (ccr::kParity.of(ccr) != 0) return "parity in SPI mode is not modelled";
    }
    return {};
}

// Does nothing without a FIFO, with TBUF still occupied or with an empty FIFO, so callers need no
// checks of their own. The pop may raise the transmit FIFO's standard event.
void Usic::Channel::refillTbuf() {
    if (txFifo_.size == 0 || tbufValid_ || txFifo_.level == 0) return;
    tbufWord_ = kData.of(pop(true));
    tbufValid_ = true;
}

// Expects a valid word in TBUF. The valid flag must be cleared before the refill, which does
// nothing while TBUF is occupied.
void Usic::Channel::loadShifter() {
    tx_.shiftWord = tbufWord_;
    tbufValid_ = false;
    regRef(kPsr) |= psr::kTransmitBuffer.mask();
    refillTbuf();
}

// True when a word waits in TBUF and the channel can shift it now; a word
// that waits under a setting the model does not cover is reported.
bool Usic::Channel::nextWordReady() {
    // A word held back only because transfers are off is not reported.
    if (!tbufValid_ || !transferEnabled()) return false;
    // The check follows these registers alone: settings it took once are
    // not checked again until one of them changes.
    const std::array<std::uint32_t, 6> settings{reg(kFdr), reg(kBrg), reg(kSctr), reg(kTcsr), reg(kPcr), reg(kCcr)};
    // The six registers are the ones unmodelledSetting reads; a new check there that reads another
    // register needs it in this list too. Settings that fail are not remembered, so the next
    // attempt checks and reports them again.
    if (modelledSettings_ == settings) return true;
    if (const std::string problem = unmodelledSetting(); !problem.empty()) {
        module_.reportLoud("channel " + std::to_string(index_) + " cannot shift: " + problem);
        return false;
    }
    modelledSettings_ = settings;
    return true;
}

// Starts a frame from rest only. In any other phase the waiting word is left to finishPhase, which
// picks it up when the phase ends, so register writes can call this whether or not a word is being
// shifted.
void Usic::Channel::tryStart(Ticks t) {
    if (tx_.phase != TxPhase::Idle || !nextWordReady()) return;
    if (mode() == ccr::kUart)
        startUartFrame(t, false);
    else
        startSpiFrame(t);
}

// The caller has already cleared phaseEnd. A step that begins a new phase has to set a new end, or
// the transmitter gets no further event.
void Usic::Channel::finishPhase(Ticks t) {
    switch (tx_.phase) {
    case TxPhase::UartFrame:
        regRef(kPsr) |= psr::kTransmitFrameFinished.mask();
        tx_.phase = TxPhase::Idle;
        // The next frame starts at the exact end of the last one, so a filled transmit FIFO gives
        // frames without a gap.
        if (nextWordReady()) startUartFrame(t, true);
        break;
    case TxPhase::Leading:
    case TxPhase::InterWord: beginSpiWord(t); break;
    case TxPhase::SpiWord: endSpiWord(t); break;
    case TxPhase::Trailing: endSpiFrame(t); break;
    case TxPhase::NextFrame:
        // The phase must be Idle before the call, because tryStart returns in any other phase.
        tx_.phase = TxPhase::Idle;
        tryStart(t);
        break;
    case TxPhase::Idle: break;
    }
}

// Handles each event at its own time, in order, up to and including t. One call over a long
// stretch can thus finish a frame, start the next and finish that as well.
void Usic::Channel::advanceEvents(Ticks t) {
    while (nextTransmitEvent() <= t) {
        // When both fall on the same instant the receipt comes first, so the word is stored before
        // the end of the phase can begin another one.
        if (spi_.receiveAt <= tx_.phaseEnd) {
            const Ticks at = spi_.receiveAt;
            spi_.receiveAt = kNever;
            receiveSpiWord(at);
        } else {
            const Ticks at = tx_.phaseEnd;
            // Cleared before the handler runs, which may set the next end; clearing it afterwards
            // would lose that, and leaving it would repeat the same event.
            tx_.phaseEnd = kNever;
            finishPhase(at);
        }
    }
    advanceUartReceiver(t);
}

// A source the board does not wire is a dead line at the idle (high) level.
bool Usic::Channel::inputLevel(Ticks t) const {
    const auto pin = inputPin();
    return pin ? context_.pads.level(*pin, t) : true;
}

void Usic::Channel::receiveWord(Ticks t, std::uint16_t data, bool alternate, bool startOfFrame, bool parityError) {
    const unsigned lengthCode = sctr::kWordLength.of(reg(kSctr));
    bool stored = false;
    if (rxFifo_.size != 0) {
        if (rxFifo_.level < rxFifo_.size) {
            // An 8-bit word 0x41 has length code 7 and is stored as 0x70041, or as 0x170041 with
            // the indication bit. SPI start of frame and UART parity error share that bit.
            push(false, kData.put(data) | outr::kLength.put(lengthCode) |
                            ((startOfFrame || parityError) ? outr::kIndication.mask() : 0u));
            stored = true;
        }
    } else {
        const unsigned waiting = unsigned(rbuf_[0].valid) + unsigned(rbuf_[1].valid);
        if (waiting < 2) {
            // The word goes behind those already waiting: with slot 1 oldest and one word waiting,
            // (1 + 1) % 2 gives slot 0.
            rbuf_[(rbufOldest_ + waiting) % 2] =
                ReceiveBuffer{true, data,
                              rbufsr::kLength.put(lengthCode) | (startOfFrame ? rbufsr::kStartOfFrame.mask() : 0u) |
                                  (parityError ? rbufsr::kParityError.mask() : 0u)};
            stored = true;
        }
    }
    if (!stored) {
        // As on the device: a word that finds no room is lost.
        overruns_.push_back(Overrun{t, data});
        // A lost word sets the data lost flag and an entry in the log, but neither receive flag,
        // and the words already stored stay untouched.
        regRef(kPsr) |= psr::kDataLost.mask();
        return;
    }
    regRef(kPsr) |= alternate ? psr::kAlternateReceive.mask() : psr::kReceive.mask();
}

// An output the board does not route to a pin is not recorded.
void Usic::Channel::drive(const std::optional<Output>& output, std::span<const Edge> changes) {
    if (!output) return;
    // A settings change while a word is on the line takes effect after it.
    context_.pads.signal(output->signal).setInOrder(changes);
}

// A select line's pin level: the internal select signal on an enabled line,
// inverted when PCR bit 2 is set.
bool Usic::Channel::selectLevel(unsigned line, bool active) const {
    const std::uint32_t pcr = reg(kPcr);
    const bool lineEnabled = pcr::kSelectLines.at(line).in(pcr);
    // The comparison works as an exclusive or. With inversion set, the selected line is low and
    // the idle or disabled lines are high; without it, the other way round.
    return (active && lineEnabled) != (pcr::kSelectInverted.in(pcr));
}

// Passive levels follow SCTR, BRG and PCR whenever no word is on the line.
void Usic::Channel::updateIdleOutputs(Ticks t) {
    const Wiring& w = wiring_;
    const bool shifting = tx_.phase == TxPhase::UartFrame || tx_.phase == TxPhase::SpiWord;
    // The edges of a word are recorded ahead when it enters the shift register, so a passive level
    // must not be put among them. Select lines do not depend on this: they follow frameActive,
    // which callers must have updated first.
    if (!shifting) {
        drive(w.dataOut, t, sctr::kPassiveHigh.in(reg(kSctr)));
        drive(w.clockOut, t, brg::kClockPassiveHigh.in(reg(kBrg)));
    }
    for (unsigned line = 0; line < kSelectLines; ++line) drive(w.select[line], t, selectLevel(line, spi_.frameActive));
}

// The pin must be an output at time t and its alternate function must select this very signal; a
// pin that is switched to another function does not carry it.
bool Usic::Channel::reachesPin(const std::optional<Output>& output, Ticks t) const {
    if (!output) return false;
    const PinMode mode(context_.pads.mode(output->pin, t));
    return mode.output() && context_.pads.alternateSignal(output->pin, mode.alternate()) == output->signal;
}

}  // namespace tavrel
