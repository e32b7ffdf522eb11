#include "usic.h"

#include <algorithm>
#include <bit>

#include "board.h"
#include "hex_text.h"
#include "register_builder.h"
#include "scu.h"

namespace tavrel {

namespace {

// KSCFG
constexpr std::uint32_t kModuleEnable = 1u << 0;
constexpr std::uint32_t kModuleEnableWrite = 1u << 1;  // MODEN takes the written value only with this bit
// FDR
constexpr std::uint32_t kFdrStepMask = 0x3FFu;
constexpr unsigned kFdrModeShift = 14;
constexpr unsigned kDividerNormal = 1;
constexpr unsigned kDividerFractional = 2;
// BRG
constexpr unsigned kBrgPctqShift = 8;
constexpr unsigned kBrgDctqShift = 10;
constexpr unsigned kBrgPdivShift = 16;
constexpr std::uint32_t kBrgClockPassiveHigh = 1u << 30;
constexpr std::uint32_t kBrgClockDelayed = 1u << 31;
// SCTR
constexpr std::uint32_t kSctrMsbFirst = 1u << 0;
constexpr std::uint32_t kSctrPassiveHigh = 1u << 1;
constexpr unsigned kSctrTrmShift = 8;
constexpr unsigned kSctrFleShift = 16;
constexpr unsigned kSctrWleShift = 24;
constexpr unsigned kUnlimitedFrame = 63;  // frame length field 63: the frame ends only when no word waits
// TCSR
constexpr std::uint32_t kTcsrDataValid = 1u << 7;
constexpr std::uint32_t kTcsrSingleShot = 1u << 8;
constexpr unsigned kTcsrTdenShift = 10;
// PCR, UART mode
constexpr std::uint32_t kPcrMajoritySampling = 1u << 0;
constexpr std::uint32_t kPcrTwoStopBits = 1u << 1;
constexpr unsigned kPcrSamplePointShift = 8;
constexpr std::uint32_t kPcrUartBits = 0x1F03u;
// PCR, SPI mode
constexpr std::uint32_t kPcrSelectEnable = 1u << 0;   // master select signal generated
constexpr std::uint32_t kPcrDirectSelect = 1u << 1;   // SELO lines follow the select signal directly
constexpr std::uint32_t kPcrSelectInverted = 1u << 2;
constexpr std::uint32_t kPcrFrameEndMode = 1u << 3;
constexpr unsigned kPcrCtqsel1Shift = 4;
constexpr unsigned kPcrPctq1Shift = 6;
constexpr unsigned kPcrDctq1Shift = 8;
constexpr unsigned kPcrSeloShift = 16;
constexpr std::uint32_t kPcrInterWordDelay = 1u << 24;
// CCR
constexpr unsigned kModeIdle = 0;
constexpr unsigned kModeSpi = 1;
constexpr unsigned kModeUart = 2;
constexpr unsigned kCcrHpcenShift = 6;
constexpr unsigned kCcrParityShift = 8;
constexpr unsigned kParityEven = 2;
constexpr unsigned kParityOdd = 3;
// PSR
constexpr std::uint32_t kPsrTxIdle = 1u << 0;       // UART
constexpr std::uint32_t kPsrRxIdle = 1u << 1;       // UART
constexpr std::uint32_t kPsrSelectActive = 1u << 0; // SPI: MSLS
constexpr std::uint32_t kPsrSelectEvent = 1u << 2;  // SPI: MSLS changed
constexpr std::uint32_t kPsrFormatError0 = 1u << 5;
constexpr std::uint32_t kPsrFormatError1 = 1u << 6;
constexpr std::uint32_t kPsrReceiveFrameFinished = 1u << 7;
constexpr std::uint32_t kPsrTransmitFrameFinished = 1u << 8;
constexpr std::uint32_t kPsrBusy = 1u << 9;
constexpr std::uint32_t kPsrReceiverStart = 1u << 10;
constexpr std::uint32_t kPsrDataLost = 1u << 11;
constexpr std::uint32_t kPsrTransmitShift = 1u << 12;
constexpr std::uint32_t kPsrTransmitBuffer = 1u << 13;
constexpr std::uint32_t kPsrReceive = 1u << 14;
constexpr std::uint32_t kPsrAlternateReceive = 1u << 15;
constexpr std::uint32_t kPsrFlags = 0x1FFFFu;
// TRBSR
constexpr std::uint32_t kRxStandardEvent = 1u << 0;
constexpr std::uint32_t kRxErrorEvent = 1u << 1;
constexpr std::uint32_t kRxEmpty = 1u << 3;
constexpr std::uint32_t kRxFull = 1u << 4;
constexpr std::uint32_t kTxStandardEvent = 1u << 8;
constexpr std::uint32_t kTxErrorEvent = 1u << 9;
constexpr std::uint32_t kTxEmpty = 1u << 11;
constexpr std::uint32_t kTxFull = 1u << 12;
constexpr std::uint32_t kFifoEvents = 0x307u;
// TRBSCR
constexpr std::uint32_t kFlushReceive = 1u << 14;
constexpr std::uint32_t kFlushTransmit = 1u << 15;
// TBCTR / RBCTR
constexpr std::uint32_t kFifoPointerMask = 0x3Fu;
constexpr unsigned kFifoLimitShift = 8;
constexpr unsigned kFifoSizeShift = 24;
constexpr std::uint32_t kFifoLimitOnRise = 1u << 28;
// Received word images: OUTR carries the word length - 1 in bits 16-19 and
// the start-of-frame (SPI) or parity error (UART) indication in bit 20;
// RBUFSR carries the word length - 1 in bits 0-3, start of frame in bit 6,
// parity error in bit 9 and the valid flags of the two buffers in 13 and 14.
constexpr unsigned kOutrLengthShift = 16;
constexpr std::uint32_t kOutrIndication = 1u << 20;
constexpr std::uint32_t kRbufsrStartOfFrame = 1u << 6;
constexpr std::uint32_t kRbufsrParityError = 1u << 9;
constexpr std::uint32_t kRbufsrValid0 = 1u << 13;
constexpr std::uint32_t kRbufsrValid1 = 1u << 14;
// DXCR: bit 15 shows the level of the selected input.
constexpr std::uint32_t kDxcrLevel = 1u << 15;
// CCFG: SPI and UART protocols, receive and transmit FIFOs available.
constexpr std::uint32_t kChannelCapabilities = 0xC3u;

constexpr unsigned field(std::uint32_t value, unsigned shift, std::uint32_t mask) { return (value >> shift) & mask; }

constexpr const char* kModelName = "USIC0";

}  // namespace

Usic::Usic(Board& board, const BoardDescription& description)
    : Peripheral(board, kModelName, kBase, kChannels * kChannelStride),
      clockGate_(description.model(kModelName).clockGate) {
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        addChannelRegisters(ch);
        Wiring& w = wiring_[ch];
        const std::string prefix = "CH" + std::to_string(ch) + ".";
        auto output = [&](const std::string& name) -> std::optional<Output> {
            const auto signal = description.signal(kModelName, prefix + name);
            if (!signal) return std::nullopt;
            return Output{*signal, description.route(*signal)->pin};
        };
        w.dataOut = output("DOUT0");
        w.clockOut = output("SCLKOUT");
        for (unsigned line = 0; line < kSelectLines; ++line) w.select[line] = output("SELO" + std::to_string(line));
        for (unsigned stage = 0; stage < kInputStages; ++stage)
            for (unsigned source = 0; source < kInputSources; ++source)
                w.inputs[stage][source] = description.inputPin(kModelName, prefix + "DX" + std::to_string(stage), source);
        for (const auto& pin : w.inputs[0])
            if (pin && !w.dataIn) w.dataIn = pin;
    }
}

bool Usic::clockRunning() const { return board_.scu().peripheralClockRunning(clockGate_); }

Ticks Usic::accessTime() {
    const Ticks t = board_.now();
    advanceTo(t);
    return t;
}

// ---------------------------------------------------------------- table

void Usic::addChannelRegisters(unsigned ch) {
    const std::uint32_t b = ch * kChannelStride;
    const std::string p = "CH" + std::to_string(ch) + "_";
    using WriteFn = std::function<void(std::uint32_t, std::uint32_t)>;
    // A write to a channel register takes effect only while the channel is
    // enabled (KSCFG); otherwise it is undone and reported. (The words of
    // the TBUF and IN arrays hold nothing the model reads, so only single
    // registers need undoing.)
    auto guarded = [this, ch, p](std::optional<std::uint32_t> offset, std::string name, WriteFn behaviour) -> WriteFn {
        return [this, ch, offset, name = p + name, behaviour](std::uint32_t written, std::uint32_t previous) {
            accessTime();
            if (!enabled(ch)) {
                if (offset) regRef(ch, *offset) = previous;
                reportLoud("write of " + hex(written) + " to " + name + " while channel " + std::to_string(ch) +
                           " is disabled (KSCFG bit 0 reads 0)");
                return;
            }
            if (behaviour) behaviour(written, previous);
        };
    };
    // Generic, so that a register's read behaviour is one std::function call.
    auto reading = [this](auto f) {
        return [this, f](std::uint32_t stored) -> std::uint32_t {
            accessTime();
            return f(stored);
        };
    };
    auto plain = [&](std::uint32_t offset, const std::string& name, std::uint32_t writableBits, WriteFn behaviour = {}) {
        return Reg(b + offset, p + name).writable(writableBits).onWrite(guarded(offset, name, std::move(behaviour)));
    };
    auto arrayWord = [&](const std::string& name, WriteFn behaviour) {
        return Reg(0, p + name).writable(0xFFFFu).onWrite(guarded(std::nullopt, name, std::move(behaviour)));
    };
    auto readOnly = [&](std::uint32_t offset, const std::string& name) { return Reg(b + offset, p + name).readOnly(); };

    addRegister(readOnly(0x000, "RESERVED0"));
    addRegister(readOnly(kCcfg, "CCFG").reset(kChannelCapabilities));
    // Channel 0's reserved word at 0x008 is the module's ID register.
    addRegister(ch == 0 ? Reg(kId, "ID").readOnly().reset(kModuleId) : readOnly(kId, "RESERVED2"));
    addRegister(Reg(b + kKscfg, p + "KSCFG").writable(kModuleEnable | kModuleEnableWrite).onWrite([this, ch](std::uint32_t v, std::uint32_t old) {
        writeKscfg(ch, v, old);
    }));
    // Divider: step (0-9) and mode (14-15).
    addRegister(plain(kFdr, "FDR", 0xC3FFu));
    // Baud-rate generator: PCTQ, DCTQ, PDIV, shift clock passive level and delay.
    addRegister(plain(kBrg, "BRG", 0xC3FF7F00u, [this, ch](std::uint32_t, std::uint32_t) {
        updateIdleOutputs(ch, board_.now());
    }));
    // Interrupt node pointers: stored; no channel event can be enabled here,
    // so they never select a service request.
    addRegister(plain(kInpr, "INPR", 0x77777u));
    // Input stages: source select (0-2), input switch (4) and synchronisation
    // (6) are accepted; the model samples the selected source directly, so
    // bits 4 and 6 have no effect.
    for (unsigned stage = 0; stage < 6; ++stage) {
        const std::uint32_t offset = kDxcr0 + 4 * stage;
        addRegister(plain(offset, "DXCR" + std::to_string(stage), 0x57u)
                        .ignored(kDxcrLevel)
                        .onRead(reading([this, ch, stage](std::uint32_t stored) { return readDxcr(ch, stage, stored); })));
    }
    // Shift control: bit order, passive data level, shift control mode, frame and word length.
    addRegister(plain(kSctr, "SCTR", 0x0F3F0303u, [this, ch](std::uint32_t, std::uint32_t) {
        updateIdleOutputs(ch, board_.now());
    }));
    // Transmit control: single shot (8) and transfer enable (10-11) are
    // modelled; bit 4 (hardware port control of the data line direction) only
    // acts with dual or quad data lines and has no effect here.
    addRegister(plain(kTcsr, "TCSR", 0x0D10u, [this, ch](std::uint32_t, std::uint32_t) { tryStart(ch, board_.now()); })
                    .ignored(kTcsrDataValid)
                    .onRead(reading([this, ch](std::uint32_t stored) {
                        return stored | (channels_[ch].tbufValid ? kTcsrDataValid : 0u);
                    })));
    // Protocol control: the bits of both protocols' settings are stored; each
    // protocol checks its own when a transfer starts.
    addRegister(plain(kPcr, "PCR", 0x01FF1FFFu, [this, ch](std::uint32_t, std::uint32_t) {
        updateIdleOutputs(ch, board_.now());
    }));
    addRegister(plain(kCcr, "CCR", 0x3CFu, [this, ch](std::uint32_t v, std::uint32_t old) { writeCcr(ch, v, old); }));
    addRegister(plain(kCmtr, "CMTR", 0));  // capture mode timer: not modelled
    auto statusStable = [this, ch](Ticks t) { return statusStableUntil(ch, t); };
    addRegister(Reg(b + kPsr, p + "PSR").writable(0).onRead(reading([this, ch](std::uint32_t) { return readPsr(ch); })).stableUntil(statusStable));
    // Bits 17-31 carry no flag: a write of ones there clears nothing.
    addRegister(plain(kPscr, "PSCR", kPsrFlags, [this, ch](std::uint32_t v, std::uint32_t) {
                    regRef(ch, kPsr) &= ~v;
                }).writeOnly().ignored(~kPsrFlags));
    addRegister(readOnly(kRbufsr, "RBUFSR").onRead(reading([this, ch](std::uint32_t) { return readRbufsr(ch); })));
    addRegister(readOnly(kRbuf, "RBUF")
                    .onRead(reading([this, ch](std::uint32_t) { return readRbuf(ch); }))
                    .readEffect("takes the oldest received word out of the receive buffer"));
    addRegister(readOnly(kRbufd, "RBUFD").onRead(reading([this, ch](std::uint32_t) {
        const Channel& c = channels_[ch];
        const ReceiveBuffer& oldest = c.rbuf[c.rbufOldest];
        return oldest.valid ? oldest.word : c.lastReceived & 0xFFFFu;
    })));
    for (unsigned slot = 0; slot < 2; ++slot)
        addRegister(readOnly(slot == 0 ? kRbuf0 : kRbuf1, "RBUF" + std::to_string(slot))
                        .onRead(reading([this, ch, slot](std::uint32_t) { return channels_[ch].rbuf[slot].word; })));
    addRegister(readOnly(kRbuf01sr, "RBUF01SR").onRead(reading([this, ch](std::uint32_t) {
        const Channel& c = channels_[ch];
        auto image = [](const ReceiveBuffer& r) { return r.status | (r.valid ? kRbufsrValid0 : 0u); };
        return image(c.rbuf[0]) | image(c.rbuf[1]) << 16;
    })));
    addRegister(plain(kFmr, "FMR", 0).writeOnly());  // flag modification: not modelled
    addArray(b + 0x06C, 5, readOnly(0, "RESERVED6C"));
    addArray(b + kTbuf0, 32, arrayWord("TBUF", [this, ch](std::uint32_t v, std::uint32_t) { writeTbuf(ch, v); })
                                 .onRead(reading([this, ch](std::uint32_t) { return std::uint32_t{channels_[ch].tbufWord}; })));
    addRegister(plain(kByp, "BYP", 0));      // bypass data: not modelled
    addRegister(plain(kBypcr, "BYPCR", 0));  // bypass control: not modelled
    for (bool transmit : {true, false}) {
        const std::uint32_t offset = transmit ? kTbctr : kRbctr;
        addRegister(plain(offset, transmit ? "TBCTR" : "RBCTR", 0x17003F3Fu,
                          [this, ch, transmit](std::uint32_t v, std::uint32_t old) {
                              writeFifoControl(ch, transmit, v, old);
                          }));
    }
    addRegister(readOnly(kTrbptr, "TRBPTR").onRead(reading([this, ch](std::uint32_t) { return readTrbptr(ch); })));
    addRegister(Reg(b + kTrbsr, p + "TRBSR").writable(0).onRead(reading([this, ch](std::uint32_t) { return readTrbsr(ch); })).stableUntil(statusStable));
    addRegister(plain(kTrbscr, "TRBSCR", kFifoEvents | kFlushReceive | kFlushTransmit,
                      [this, ch](std::uint32_t v, std::uint32_t) { writeTrbscr(ch, v); })
                    .writeOnly());
    addRegister(readOnly(kOutr, "OUTR")
                    .onRead(reading([this, ch](std::uint32_t) { return readOutr(ch); }))
                    .readEffect("takes the oldest word out of the receive FIFO"));
    addRegister(readOnly(kOutdr, "OUTDR").onRead(reading([this, ch](std::uint32_t) {
        const Channel& c = channels_[ch];
        return c.rx.level > 0 ? buffer_[c.rx.base + c.rx.readIndex] : c.lastReceived;
    })));
    addArray(b + 0x124, 23, readOnly(0, "RESERVED124"));
    // Transmit FIFO inputs: the entry number is the word's transmit control
    // information, which no modelled transmit control mode uses.
    addArray(b + kIn0, 32, arrayWord("IN", [this, ch](std::uint32_t v, std::uint32_t) { writeIn(ch, v); })
                               .onRead([](std::uint32_t) { return 0u; }));
}

// ---------------------------------------------------------------- wiring

void Usic::attachSpiDevice(unsigned channel, unsigned selectLine, SpiDevice& device) {
    Wiring& w = wiring_.at(channel);
    if (selectLine >= kSelectLines || !w.select[selectLine] || !w.dataIn)
        throw std::logic_error("Usic::attachSpiDevice: channel " + std::to_string(channel) + " select line " +
                               std::to_string(selectLine) + " does not leave the chip");
    w.devices[selectLine] = &device;
}

void Usic::setReceiveTakenListener(unsigned channel, std::function<void(Ticks)> listener) {
    channels_.at(channel).receiveTaken = std::move(listener);
}

bool Usic::transmitterIdle(unsigned channel) const {
    const Channel& c = channels_.at(channel);
    return (c.phase == TxPhase::Idle || c.phase == TxPhase::NextFrame) && !c.tbufValid;
}

void Usic::reset() {
    Peripheral::reset();
    for (Channel& c : channels_) {
        auto listener = std::move(c.receiveTaken);
        c = Channel{};
        c.receiveTaken = std::move(listener);
    }
    buffer_.fill(0);
    advancedTo_ = 0;
}

// ---------------------------------------------------------------- registers

void Usic::writeKscfg(unsigned ch, std::uint32_t value, std::uint32_t previous) {
    const std::uint32_t enable = (value & kModuleEnableWrite) ? value & kModuleEnable : previous & kModuleEnable;
    regRef(ch, kKscfg) = enable;  // the write-enable bit reads 0
    if (enable && !(previous & kModuleEnable)) tryStart(ch, accessTime());
}

void Usic::writeCcr(unsigned ch, std::uint32_t value, std::uint32_t previous) {
    const unsigned newMode = value & 0xFu;
    if (newMode != kModeIdle && newMode != kModeSpi && newMode != kModeUart) {
        regRef(ch, kCcr) = previous;
        reportLoud("CCR operating mode " + std::to_string(newMode) + " is not modelled (0 idle, 1 SPI, 2 UART)");
        return;
    }
    if (field(value, kCcrParityShift, 3) == 1) {
        regRef(ch, kCcr) = previous;
        reportLoud("CCR parity mode 1 is reserved");
        return;
    }
    const Ticks t = board_.now();
    Channel& c = channels_[ch];
    if (newMode != (previous & 0xFu)) {
        c.receiverOn = newMode == kModeUart;
        c.rxSearchFrom = t;
        c.rxFrameStart.reset();
    }
    tryStart(ch, t);
}

void Usic::writeFifoControl(unsigned ch, bool transmit, std::uint32_t value, std::uint32_t previous) {
    Fifo& f = transmit ? channels_[ch].tx : channels_[ch].rx;
    const std::uint32_t offset = transmit ? kTbctr : kRbctr;
    const char* name = transmit ? "TBCTR" : "RBCTR";
    const unsigned oldCode = field(previous, kFifoSizeShift, 7);
    const unsigned newCode = field(value, kFifoSizeShift, 7);
    const unsigned pointer = value & kFifoPointerMask;
    auto refuse = [&](const std::string& why) {
        regRef(ch, offset) = previous;
        reportLoud(std::string(name) + " write of " + hex(value) + ": " + why);
    };
    if (newCode == 7) return refuse("size code 7 is reserved");
    if (oldCode != 0 && newCode != 0 && (newCode != oldCode || pointer != (previous & kFifoPointerMask)))
        return refuse("a FIFO in use is moved or resized; switch it off (size 0) first");
    if (oldCode == 0 && newCode != 0) {
        const unsigned size = 1u << newCode;
        if (pointer + size > kFifoEntries)
            return refuse("entries " + std::to_string(pointer) + " to " + std::to_string(pointer + size - 1) +
                          " lie outside the 64-entry buffer");
        if (!placementFree(ch, transmit, pointer, size))
            return refuse("entries " + std::to_string(pointer) + " to " + std::to_string(pointer + size - 1) +
                          " overlap another FIFO");
        f = Fifo{.base = pointer, .size = size};
    } else if (newCode == 0) {
        f = Fifo{};  // switched off: whatever it held is gone
    }
    f.limit = field(value, kFifoLimitShift, 0x3F);
    f.limitOnRise = (value & kFifoLimitOnRise) != 0;
    if (transmit) {
        refillTbuf(ch);
        tryStart(ch, board_.now());
    }
}

bool Usic::placementFree(unsigned ch, bool transmit, unsigned base, unsigned size) {
    for (unsigned other = 0; other < kChannels; ++other)
        for (bool otherTransmit : {true, false}) {
            if (other == ch && otherTransmit == transmit) continue;
            const Fifo& f = otherTransmit ? channels_[other].tx : channels_[other].rx;
            if (f.size != 0 && base < f.base + f.size && f.base < base + size) return false;
        }
    return true;
}

void Usic::writeTbuf(unsigned ch, std::uint32_t value) {
    Channel& c = channels_[ch];
    if (c.tx.size != 0) {
        reportLoud("TBUF written while the transmit FIFO feeds it");
        return;
    }
    c.tbufWord = value & 0xFFFFu;
    c.tbufValid = true;
    tryStart(ch, board_.now());
}

void Usic::writeIn(unsigned ch, std::uint32_t value) {
    Channel& c = channels_[ch];
    if (c.tx.size == 0) {
        reportLoud("IN written while the channel has no transmit FIFO (TBCTR size 0)");
        return;
    }
    if (c.tx.level == c.tx.size) {
        regRef(ch, kTrbsr) |= kTxErrorEvent;  // the word is lost
        return;
    }
    push(ch, true, value & 0xFFFFu);
    refillTbuf(ch);
    tryStart(ch, board_.now());
}

void Usic::writeTrbscr(unsigned ch, std::uint32_t value) {
    Channel& c = channels_[ch];
    regRef(ch, kTrbsr) &= ~(value & kFifoEvents);
    if (value & kFlushReceive) c.rx.level = c.rx.readIndex = 0;
    if (value & kFlushTransmit) c.tx.level = c.tx.readIndex = 0;
}

std::uint32_t Usic::readOutr(unsigned ch) {
    Channel& c = channels_[ch];
    if (c.rx.size == 0) {
        reportLoud("OUTR read while the channel has no receive FIFO (RBCTR size 0)");
        return c.lastReceived;
    }
    if (c.rx.level == 0) {
        regRef(ch, kTrbsr) |= kRxErrorEvent;  // read from an empty FIFO: the last word again
        return c.lastReceived;
    }
    c.lastReceived = pop(ch, false);
    if (c.receiveTaken) c.receiveTaken(board_.now());
    return c.lastReceived;
}

std::uint32_t Usic::readRbuf(unsigned ch) {
    Channel& c = channels_[ch];
    if (c.rx.size != 0) {
        reportLoud("RBUF read while the receive FIFO takes the received words (read OUTR)");
        return c.lastReceived & 0xFFFFu;
    }
    ReceiveBuffer& oldest = c.rbuf[c.rbufOldest];
    if (!oldest.valid) return c.lastReceived & 0xFFFFu;
    oldest.valid = false;
    c.lastReceived = oldest.word;
    c.rbufOldest ^= 1u;
    if (c.receiveTaken) c.receiveTaken(board_.now());
    return c.lastReceived;
}

std::uint32_t Usic::readRbufsr(unsigned ch) const {
    const Channel& c = channels_[ch];
    const ReceiveBuffer& oldest = c.rbuf[c.rbufOldest];
    return (oldest.valid ? oldest.status : 0u) | (c.rbuf[0].valid ? kRbufsrValid0 : 0u) |
           (c.rbuf[1].valid ? kRbufsrValid1 : 0u);
}

std::uint32_t Usic::readTrbsr(unsigned ch) const {
    const Channel& c = channels_[ch];
    std::uint32_t value = reg(ch, kTrbsr) & kFifoEvents;
    if (c.rx.level == 0) value |= kRxEmpty;
    if (c.rx.size != 0 && c.rx.level == c.rx.size) value |= kRxFull;
    if (c.tx.level == 0) value |= kTxEmpty;
    if (c.tx.size != 0 && c.tx.level == c.tx.size) value |= kTxFull;
    return value | c.rx.level << 16 | c.tx.level << 24;
}

std::uint32_t Usic::readTrbptr(unsigned ch) const {
    const Channel& c = channels_[ch];
    auto pointers = [](const Fifo& f) -> std::uint32_t {
        if (f.size == 0) return 0;
        const std::uint32_t out = f.base + f.readIndex;
        const std::uint32_t in = f.base + (f.readIndex + f.level) % f.size;
        return in | out << 8;
    };
    return pointers(c.tx) | pointers(c.rx) << 16;
}

std::uint32_t Usic::readPsr(unsigned ch) const {
    const Channel& c = channels_[ch];
    std::uint32_t value = reg(ch, kPsr);
    // Status bits that follow the channel's state rather than latch.
    if (mode(ch) == kModeUart) {
        if (c.phase == TxPhase::Idle && !c.tbufValid) value |= kPsrTxIdle;
        if (!c.rxFrameStart) value |= kPsrRxIdle;
        if (c.phase == TxPhase::UartFrame) value |= kPsrBusy;
    } else if (mode(ch) == kModeSpi && c.frameActive) {
        value |= kPsrSelectActive;
    }
    return value;
}

std::uint32_t Usic::readDxcr(unsigned ch, unsigned stage, std::uint32_t stored) const {
    const auto pin = wiring_[ch].inputs[stage][stored & 7u];
    const bool level = pin ? board_.pads().level(*pin, board_.now()) : true;
    return stored | (level ? kDxcrLevel : 0u);
}

// PSR and TRBSR follow the transmitter's phases, the SPI receive instant
// and the UART receiver, which starts a frame at a falling edge on its
// input: up to the earliest of those, a read at t reads the same. Edges
// the terminal has scheduled are looked for only a short way ahead.
Ticks Usic::statusStableUntil(unsigned ch, Ticks t) const {
    constexpr Ticks kLookahead = millis(1);
    const Channel& c = channels_[ch];
    Ticks until = std::min(c.phaseEnd, c.spiReceiveAt);
    if (!c.receiverOn) return until;
    if (c.rxFrameStart) return t;  // a frame being sampled: not worth working out
    const auto pin = inputPin(ch);
    if (!pin || board_.pads().lastChange(*pin) <= c.rxSearchFrom) return until;
    const std::vector<Edge> ahead = board_.pads().edges(*pin, c.rxSearchFrom, t + kLookahead);
    return std::min(until, ahead.empty() ? t + kLookahead : ahead.front().time);
}

// ---------------------------------------------------------------- FIFOs

void Usic::push(unsigned ch, bool transmit, std::uint32_t value) {
    Fifo& f = transmit ? channels_[ch].tx : channels_[ch].rx;
    buffer_[f.base + (f.readIndex + f.level) % f.size] = value;
    ++f.level;
    fifoEvent(ch, transmit, f.level - 1, f.level);
}

std::uint32_t Usic::pop(unsigned ch, bool transmit) {
    Fifo& f = transmit ? channels_[ch].tx : channels_[ch].rx;
    const std::uint32_t value = buffer_[f.base + f.readIndex];
    f.readIndex = (f.readIndex + 1) % f.size;
    --f.level;
    fifoEvent(ch, transmit, f.level + 1, f.level);
    return value;
}

// A FIFO's standard event comes when its fill level crosses the limit: on
// the way up past it (LOF = 1) or on the way down below it (LOF = 0).
void Usic::fifoEvent(unsigned ch, bool transmit, unsigned before, unsigned after) {
    const Fifo& f = transmit ? channels_[ch].tx : channels_[ch].rx;
    const bool crossed = f.limitOnRise ? (before == f.limit && after == f.limit + 1)
                                       : (before == f.limit && after + 1 == f.limit);
    if (crossed) regRef(ch, kTrbsr) |= transmit ? kTxStandardEvent : kRxStandardEvent;
}

// ---------------------------------------------------------------- transmitter

bool Usic::transferEnabled(unsigned ch) const {
    const unsigned m = mode(ch);
    return enabled(ch) && (m == kModeSpi || m == kModeUart) && field(reg(ch, kTcsr), kTcsrTdenShift, 3) != 0 &&
           field(reg(ch, kSctr), kSctrTrmShift, 3) != 0;
}

std::optional<Usic::DividerClock> Usic::dividerClock(unsigned ch, Ticks origin) const {
    const std::uint32_t fdr = reg(ch, kFdr);
    const unsigned step = fdr & kFdrStepMask;
    const std::uint64_t mclk = board_.clocks().mclkPeriod();
    switch (field(fdr, kFdrModeShift, 3)) {
    case kDividerNormal:  // f_FD = MCLK / (1024 - step)
        return DividerClock{origin, mclk * (1024 - step), 1};
    case kDividerFractional:  // f_FD = MCLK x step / 1024
        if (step == 0) return std::nullopt;
        return DividerClock{origin, mclk * 1024, step};
    default:
        return std::nullopt;
    }
}

// The first setting, if any, under which this model cannot shift a word in
// the channel's current mode.
std::string Usic::unmodelledSetting(unsigned ch) const {
    const std::uint32_t sctr = reg(ch, kSctr), tcsr = reg(ch, kTcsr), pcr = reg(ch, kPcr), ccr = reg(ch, kCcr);
    if (!dividerClock(ch, 0)) return "the divider (FDR " + hex(reg(ch, kFdr)) + ") delivers no clock";
    if (field(sctr, kSctrTrmShift, 3) != 1) return "SCTR shift control mode other than 1 is not modelled";
    if (field(tcsr, kTcsrTdenShift, 3) != 1) return "TCSR transfer enable other than 1 is not modelled";
    if (!(tcsr & kTcsrSingleShot)) return "continuous transmission of TBUF (TCSR bit 8 clear) is not modelled";
    if (field(ccr, kCcrHpcenShift, 3) != 0) return "dual and quad data lines (CCR bits 6-7) are not modelled";
    if (mode(ch) == kModeUart) {
        if (field(sctr, kSctrFleShift, 0x3F) != field(sctr, kSctrWleShift, 0xF))
            return "UART frames longer than one word are not modelled";
        if (pcr & ~kPcrUartBits) return "PCR bits " + hex(pcr & ~kPcrUartBits) + " are not modelled in UART mode";
        const unsigned samplePoint = field(pcr, kPcrSamplePointShift, 0x1F);
        const unsigned quanta = field(reg(ch, kBrg), kBrgDctqShift, 0x1F) + 1;
        if (samplePoint >= quanta || ((pcr & kPcrMajoritySampling) && samplePoint < 2))
            return "the sample point " + std::to_string(samplePoint) + " lies outside the bit";
    } else {
        if (!(pcr & kPcrSelectEnable)) return "SPI slave mode (PCR bit 0 clear) is not modelled";
        if (!(pcr & kPcrDirectSelect)) return "coded select lines (PCR bit 1 clear) are not modelled";
        if (pcr & kPcrFrameEndMode) return "frame end mode (PCR bit 3) is not modelled";
        if (field(pcr, kPcrCtqsel1Shift, 3) == 3) return "inter-word delays counted in MCLK periods are not modelled";
        if (field(ccr, kCcrParityShift, 3) != 0) return "parity in SPI mode is not modelled";
    }
    return {};
}

void Usic::refillTbuf(unsigned ch) {
    Channel& c = channels_[ch];
    if (c.tx.size == 0 || c.tbufValid || c.tx.level == 0) return;
    c.tbufWord = pop(ch, true) & 0xFFFFu;
    c.tbufValid = true;
}

void Usic::loadShifter(unsigned ch) {
    Channel& c = channels_[ch];
    c.shiftWord = c.tbufWord;
    c.tbufValid = false;
    regRef(ch, kPsr) |= kPsrTransmitBuffer;
    refillTbuf(ch);
}

// True when a word waits in TBUF and the channel can shift it now; a word
// that waits under a setting the model does not cover is reported.
bool Usic::nextWordReady(unsigned ch) {
    if (!channels_[ch].tbufValid || !transferEnabled(ch)) return false;
    if (const std::string problem = unmodelledSetting(ch); !problem.empty()) {
        reportLoud("channel " + std::to_string(ch) + " cannot shift: " + problem);
        return false;
    }
    return true;
}

void Usic::tryStart(unsigned ch, Ticks t) {
    if (channels_[ch].phase != TxPhase::Idle || !nextWordReady(ch)) return;
    if (mode(ch) == kModeUart)
        startUartFrame(ch, t, false);
    else
        startSpiFrame(ch, t);
}

void Usic::startUartFrame(unsigned ch, Ticks t, bool continuing) {
    Channel& c = channels_[ch];
    const DividerClock clock = *dividerClock(ch, t);
    // Back-to-back frames keep counting from the first one's origin, so
    // their edges carry no rounding from one frame to the next.
    if (!continuing || clock.numerator != c.clock.numerator || clock.denominator != c.clock.denominator) {
        c.clock = clock;
        c.cursor = 0;
    }
    loadShifter(ch);
    regRef(ch, kPsr) |= kPsrTransmitShift;

    const std::uint32_t sctr = reg(ch, kSctr), brg = reg(ch, kBrg), pcr = reg(ch, kPcr);
    const unsigned wordLength = field(sctr, kSctrWleShift, 0xF) + 1;
    const std::uint64_t bitPeriods = std::uint64_t{field(brg, kBrgPctqShift, 3) + 1} *
                                     (field(brg, kBrgDctqShift, 0x1F) + 1) * (field(brg, kBrgPdivShift, 0x3FF) + 1);
    const unsigned parity = field(reg(ch, kCcr), kCcrParityShift, 3);
    const std::uint16_t data = c.shiftWord & ((1u << wordLength) - 1);

    std::vector<bool> bits{false};  // start bit
    for (unsigned i = 0; i < wordLength; ++i) {
        const unsigned index = (sctr & kSctrMsbFirst) ? wordLength - 1 - i : i;
        bits.push_back((data >> index) & 1u);
    }
    if (parity == kParityEven || parity == kParityOdd)
        bits.push_back((std::popcount(data) & 1) != (parity == kParityOdd));
    bits.insert(bits.end(), (pcr & kPcrTwoStopBits) ? 2 : 1, true);

    const auto& out = wiring_[ch].dataOut;
    for (std::size_t k = 0; k < bits.size(); ++k) drive(out, c.clock.at(c.cursor + k * bitPeriods), bits[k]);
    c.cursor += bits.size() * bitPeriods;
    c.phaseEnd = c.clock.at(c.cursor);
    drive(out, c.phaseEnd, (sctr & kSctrPassiveHigh) != 0);
    c.phase = TxPhase::UartFrame;
}

// SPI delays in f_FD periods. Leading and trailing delay: (PCTQ + 1) x
// (DCTQ + 1) periods of the divider output f_PDIV (half a shift clock
// period). Inter-word and next-frame delay: (PCTQ1 + 1) x (DCTQ1 + 1)
// periods of the clock PCR bits 4-5 select (0 f_PDIV, 1 f_FD, 2 the shift clock).
std::uint64_t Usic::spiDelayPeriods(unsigned ch, bool betweenWords) const {
    const std::uint32_t brg = reg(ch, kBrg), pcr = reg(ch, kPcr);
    const std::uint64_t halfClock = field(brg, kBrgPdivShift, 0x3FF) + 1;
    if (!betweenWords) return (field(brg, kBrgPctqShift, 3) + 1) * (field(brg, kBrgDctqShift, 0x1F) + 1) * halfClock;
    const unsigned select = field(pcr, kPcrCtqsel1Shift, 3);
    const std::uint64_t unit = select == 0 ? halfClock : select == 1 ? 1 : 2 * halfClock;
    return (field(pcr, kPcrPctq1Shift, 3) + 1) * (field(pcr, kPcrDctq1Shift, 0x1F) + 1) * unit;
}

void Usic::startSpiFrame(unsigned ch, Ticks t) {
    Channel& c = channels_[ch];
    c.clock = *dividerClock(ch, t);
    c.cursor = 0;
    c.bitsInFrame = 0;
    c.frameActive = true;
    c.firstWordOfFrame = true;
    regRef(ch, kPsr) |= kPsrSelectEvent;
    const Wiring& w = wiring_[ch];
    for (unsigned line = 0; line < kSelectLines; ++line) drive(w.select[line], t, selectLevel(ch, line, true));
    c.selectedDevices.clear();
    for (auto [line, device] : w.devices) {
        const bool lineEnabled = (reg(ch, kPcr) >> (kPcrSeloShift + line)) & 1u;
        if (lineEnabled && reachesPin(w.select[line], t)) {
            device->frame(t, true);
            c.selectedDevices.push_back(device);
        }
    }
    loadShifter(ch);
    c.cursor += spiDelayPeriods(ch, false);
    c.phase = TxPhase::Leading;
    c.phaseEnd = c.clock.at(c.cursor);
}

// Shift clock: with passive level 0 and no delay it rises at the start of
// each bit (data out changes there) and falls in its middle (data in is
// sampled there); BRG bit 31 delays the clock by half a bit, so it rises in
// the middle of the bit; BRG bit 30 inverts it. Data in is always sampled in
// the middle of the bit.
void Usic::beginSpiWord(unsigned ch, Ticks t) {
    Channel& c = channels_[ch];
    const std::uint32_t sctr = reg(ch, kSctr), brg = reg(ch, kBrg);
    const unsigned wordLength = field(sctr, kSctrWleShift, 0xF) + 1;
    const std::uint64_t half = field(brg, kBrgPdivShift, 0x3FF) + 1;
    const bool passive = (brg & kBrgClockPassiveHigh) != 0;
    const bool delayed = (brg & kBrgClockDelayed) != 0;
    regRef(ch, kPsr) |= kPsrTransmitShift | kPsrReceiverStart;

    // The word as it appears on the wire, first bit as the most significant.
    std::uint16_t wire = 0;
    for (unsigned i = 0; i < wordLength; ++i) {
        const unsigned index = (sctr & kSctrMsbFirst) ? wordLength - 1 - i : i;
        wire = static_cast<std::uint16_t>(wire << 1 | ((c.shiftWord >> index) & 1u));
    }

    std::optional<std::uint16_t> answer;
    const Wiring& w = wiring_[ch];
    if (!c.selectedDevices.empty() && reachesPin(w.clockOut, t) && reachesPin(w.dataOut, t))
        for (SpiDevice* device : c.selectedDevices) answer = device->exchange(t, wire, wordLength);

    const auto& out = w.dataOut;
    const auto& clockOut = w.clockOut;
    c.spiSampleTimes.clear();
    for (unsigned i = 0; i < wordLength; ++i) {
        const Ticks start = c.clock.at(c.cursor + 2 * half * i);
        const Ticks middle = c.clock.at(c.cursor + 2 * half * i + half);
        const bool bit = (wire >> (wordLength - 1 - i)) & 1u;
        drive(out, start, bit);
        if (answer) {
            board_.pads().external(*w.dataIn).set(start, (*answer >> (wordLength - 1 - i)) & 1u);
            c.deviceDrivesMiso = true;
        }
        drive(clockOut, delayed ? middle : start, !passive);
        drive(clockOut, delayed ? c.clock.at(c.cursor + 2 * half * (i + 1)) : middle, passive);
        c.spiSampleTimes.push_back(middle);
    }
    c.cursor += 2 * half * wordLength;
    c.phaseEnd = c.clock.at(c.cursor);
    drive(out, c.phaseEnd, (sctr & kSctrPassiveHigh) != 0);
    c.spiReceiveAt = c.spiSampleTimes.back();
    c.phase = TxPhase::SpiWord;
}

void Usic::receiveSpiWord(unsigned ch, Ticks t) {
    Channel& c = channels_[ch];
    const std::uint32_t sctr = reg(ch, kSctr);
    const unsigned wordLength = unsigned(c.spiSampleTimes.size());
    std::uint16_t data = 0;
    for (unsigned i = 0; i < wordLength; ++i) {
        const unsigned index = (sctr & kSctrMsbFirst) ? wordLength - 1 - i : i;
        if (inputLevel(ch, c.spiSampleTimes[i])) data |= 1u << index;
    }
    // The first word of a frame is an alternate receive, the others standard ones.
    receiveWord(ch, t, data, c.firstWordOfFrame, c.firstWordOfFrame, false);
    c.firstWordOfFrame = false;
}

void Usic::endSpiWord(unsigned ch, Ticks t) {
    Channel& c = channels_[ch];
    const std::uint32_t sctr = reg(ch, kSctr);
    c.bitsInFrame += field(sctr, kSctrWleShift, 0xF) + 1;
    const unsigned frameLength = field(sctr, kSctrFleShift, 0x3F);
    const bool frameFull = frameLength != kUnlimitedFrame && c.bitsInFrame >= frameLength + 1;
    if (!frameFull && nextWordReady(ch)) {
        loadShifter(ch);
        if (reg(ch, kPcr) & kPcrInterWordDelay) {
            c.cursor += spiDelayPeriods(ch, true);
            c.phase = TxPhase::InterWord;
            c.phaseEnd = c.clock.at(c.cursor);
        } else {
            beginSpiWord(ch, t);
        }
        return;
    }
    // No word waiting (frame end mode off) or the frame is full: end it.
    c.cursor += spiDelayPeriods(ch, false);
    c.phase = TxPhase::Trailing;
    c.phaseEnd = c.clock.at(c.cursor);
}

void Usic::endSpiFrame(unsigned ch, Ticks t) {
    Channel& c = channels_[ch];
    c.frameActive = false;
    regRef(ch, kPsr) |= kPsrSelectEvent;
    const Wiring& w = wiring_[ch];
    for (unsigned line = 0; line < kSelectLines; ++line) drive(w.select[line], t, selectLevel(ch, line, false));
    for (SpiDevice* device : c.selectedDevices) device->frame(t, false);
    c.selectedDevices.clear();
    if (c.deviceDrivesMiso) board_.pads().external(*w.dataIn).set(t, true);  // the device lets go of the line
    c.deviceDrivesMiso = false;
    c.cursor += spiDelayPeriods(ch, true);
    c.phase = TxPhase::NextFrame;
    c.phaseEnd = c.clock.at(c.cursor);
}

void Usic::finishPhase(unsigned ch, Ticks t) {
    Channel& c = channels_[ch];
    switch (c.phase) {
    case TxPhase::UartFrame:
        regRef(ch, kPsr) |= kPsrTransmitFrameFinished;
        c.phase = TxPhase::Idle;
        if (nextWordReady(ch)) startUartFrame(ch, t, true);
        break;
    case TxPhase::Leading:
    case TxPhase::InterWord:
        beginSpiWord(ch, t);
        break;
    case TxPhase::SpiWord:
        endSpiWord(ch, t);
        break;
    case TxPhase::Trailing:
        endSpiFrame(ch, t);
        break;
    case TxPhase::NextFrame:
        c.phase = TxPhase::Idle;
        tryStart(ch, t);
        break;
    case TxPhase::Idle:
        break;
    }
}

void Usic::advanceChannel(unsigned ch, Ticks t) {
    Channel& c = channels_[ch];
    while (std::min(c.phaseEnd, c.spiReceiveAt) <= t) {
        if (c.spiReceiveAt <= c.phaseEnd) {
            const Ticks at = c.spiReceiveAt;
            c.spiReceiveAt = kNever;
            receiveSpiWord(ch, at);
        } else {
            const Ticks at = c.phaseEnd;
            c.phaseEnd = kNever;
            finishPhase(ch, at);
        }
    }
    advanceUartReceiver(ch, t);
}

// The board advances every component before an access, and the access's
// behaviour asks again for the same instant: at an instant already reached
// there is nothing left to do (every phase end lies after it, and the
// receiver has looked at its line up to it).
void Usic::advanceTo(Ticks t) {
    if (t <= advancedTo_) return;
    advancedTo_ = t;
    for (unsigned ch = 0; ch < kChannels; ++ch) advanceChannel(ch, t);
}

// ---------------------------------------------------------------- receiver

std::optional<PinName> Usic::inputPin(unsigned ch) const { return wiring_[ch].inputs[0][reg(ch, kDxcr0) & 7u]; }

// A source the board does not wire is a dead line at the idle (high) level.
bool Usic::inputLevel(unsigned ch, Ticks t) const {
    const auto pin = inputPin(ch);
    return pin ? board_.pads().level(*pin, t) : true;
}

// UART reception: a falling edge on DX0 starts a frame; each bit is sampled
// at the sample point (PCR bits 8-12, in time quanta of the bit), by
// majority of the three quanta ending there when PCR bit 0 is set. A start
// bit that samples high was a glitch. The word is received at the sample of
// its last stop bit; a stop bit that samples low is a format error.
void Usic::advanceUartReceiver(unsigned ch, Ticks t) {
    Channel& c = channels_[ch];
    if (!c.receiverOn) {
        c.rxSearchFrom = t;
        return;
    }
    const auto pin = inputPin(ch);
    // A quiet line between frames is the common case: answer it first.
    const bool quiet = !c.rxFrameStart && (!pin || board_.pads().lastChange(*pin) <= c.rxSearchFrom);
    if (quiet || !enabled(ch) || mode(ch) != kModeUart || !dividerClock(ch, 0)) {
        c.rxSearchFrom = t;
        return;
    }
    for (;;) {
        if (!c.rxFrameStart) {
            if (t <= c.rxSearchFrom) return;
            std::optional<Ticks> fall;
            if (pin)
                for (const Edge& e : board_.pads().edges(*pin, c.rxSearchFrom, t))
                    if (!e.level) {
                        fall = e.time;
                        break;
                    }
            if (!fall) {
                c.rxSearchFrom = t;
                return;
            }
            // The settings are checked before the first sample uses them.
            if (const std::string problem = unmodelledSetting(ch); !problem.empty()) {
                reportLoud("channel " + std::to_string(ch) + " cannot receive: " + problem);
                c.receiverOn = false;
                return;
            }
            c.rxFrameStart = *fall;
            c.rxStartSignalled = false;
        }
        const std::uint32_t sctr = reg(ch, kSctr), brg = reg(ch, kBrg), pcr = reg(ch, kPcr);
        const DividerClock clock = *dividerClock(ch, *c.rxFrameStart);
        const std::uint64_t quantum = std::uint64_t{field(brg, kBrgPctqShift, 3) + 1} * (field(brg, kBrgPdivShift, 0x3FF) + 1);
        const std::uint64_t bitPeriods = quantum * (field(brg, kBrgDctqShift, 0x1F) + 1);
        const unsigned samplePoint = field(pcr, kPcrSamplePointShift, 0x1F);
        const bool majority = (pcr & kPcrMajoritySampling) != 0;
        auto sampleTime = [&](unsigned bit) { return clock.at(bit * bitPeriods + samplePoint * quantum); };
        auto sample = [&](unsigned bit) {
            if (!majority) return inputLevel(ch, sampleTime(bit));
            unsigned high = 0;
            for (unsigned back = 0; back < 3; ++back)
                high += inputLevel(ch, clock.at(bit * bitPeriods + (samplePoint - back) * quantum));
            return high >= 2;
        };

        if (sampleTime(0) > t) return;
        if (!c.rxStartSignalled) {
            if (sample(0)) {  // no start bit after all
                c.rxSearchFrom = sampleTime(0);
                c.rxFrameStart.reset();
                continue;
            }
            regRef(ch, kPsr) |= kPsrReceiverStart;
            c.rxStartSignalled = true;
        }
        const unsigned wordLength = field(sctr, kSctrWleShift, 0xF) + 1;
        const unsigned parity = field(reg(ch, kCcr), kCcrParityShift, 3);
        const bool hasParity = parity == kParityEven || parity == kParityOdd;
        const unsigned stopBits = (pcr & kPcrTwoStopBits) ? 2 : 1;
        const unsigned lastBit = wordLength + (hasParity ? 1 : 0) + stopBits;
        if (sampleTime(lastBit) > t) return;

        std::uint16_t data = 0;
        for (unsigned i = 0; i < wordLength; ++i)
            if (sample(1 + i)) data |= 1u << ((sctr & kSctrMsbFirst) ? wordLength - 1 - i : i);
        const bool parityError = hasParity && (sample(1 + wordLength) != ((std::popcount(data) & 1) != (parity == kParityOdd)));
        const unsigned firstStop = 1 + wordLength + (hasParity ? 1 : 0);
        if (!sample(firstStop)) regRef(ch, kPsr) |= kPsrFormatError0;
        if (stopBits == 2 && !sample(firstStop + 1)) regRef(ch, kPsr) |= kPsrFormatError1;
        regRef(ch, kPsr) |= kPsrReceiveFrameFinished;
        // A word with a parity error is an alternate receive.
        receiveWord(ch, sampleTime(lastBit), data, parityError, false, parityError);
        c.rxSearchFrom = sampleTime(lastBit);
        c.rxFrameStart.reset();
    }
}

void Usic::receiveWord(unsigned ch, Ticks t, std::uint16_t data, bool alternate, bool startOfFrame, bool parityError) {
    Channel& c = channels_[ch];
    const unsigned lengthCode = field(reg(ch, kSctr), kSctrWleShift, 0xF);
    bool stored = false;
    if (c.rx.size != 0) {
        if (c.rx.level < c.rx.size) {
            push(ch, false, data | lengthCode << kOutrLengthShift | ((startOfFrame || parityError) ? kOutrIndication : 0u));
            stored = true;
        }
    } else {
        const unsigned waiting = unsigned(c.rbuf[0].valid) + unsigned(c.rbuf[1].valid);
        if (waiting < 2) {
            c.rbuf[(c.rbufOldest + waiting) % 2] = ReceiveBuffer{
                true, data,
                lengthCode | (startOfFrame ? kRbufsrStartOfFrame : 0u) | (parityError ? kRbufsrParityError : 0u)};
            stored = true;
        }
    }
    if (!stored) {
        // As on the device: a word that finds no room is lost.
        c.overruns.push_back(Overrun{t, data});
        regRef(ch, kPsr) |= kPsrDataLost;
        return;
    }
    regRef(ch, kPsr) |= alternate ? kPsrAlternateReceive : kPsrReceive;
}

// ---------------------------------------------------------------- outputs

// An output the board does not route to a pin is not recorded.
void Usic::drive(const std::optional<Output>& output, Ticks t, bool level) {
    if (!output) return;
    Waveform& w = board_.pads().signal(output->signal);
    // A settings change while a word is on the line takes effect after it.
    const Ticks at = w.changes().empty() ? t : std::max(t, w.changes().back().time);
    w.set(at, level);
}

// A select line's pin level: the internal select signal on an enabled line,
// inverted when PCR bit 2 is set.
bool Usic::selectLevel(unsigned ch, unsigned line, bool active) const {
    const std::uint32_t pcr = reg(ch, kPcr);
    const bool lineEnabled = (pcr >> (kPcrSeloShift + line)) & 1u;
    return (active && lineEnabled) != ((pcr & kPcrSelectInverted) != 0);
}

// Passive levels follow SCTR, BRG and PCR whenever no word is on the line.
void Usic::updateIdleOutputs(unsigned ch, Ticks t) {
    const Channel& c = channels_[ch];
    const Wiring& w = wiring_[ch];
    const bool shifting = c.phase == TxPhase::UartFrame || c.phase == TxPhase::SpiWord;
    if (!shifting) {
        drive(w.dataOut, t, (reg(ch, kSctr) & kSctrPassiveHigh) != 0);
        drive(w.clockOut, t, (reg(ch, kBrg) & kBrgClockPassiveHigh) != 0);
    }
    for (unsigned line = 0; line < kSelectLines; ++line) drive(w.select[line], t, selectLevel(ch, line, c.frameActive));
}

bool Usic::reachesPin(const std::optional<Output>& output, Ticks t) const {
    if (!output) return false;
    const std::uint8_t m = board_.pads().mode(output->pin, t);
    return (m & 0x80) != 0 && board_.pads().alternateSignal(output->pin, (m >> 3) & 7u) == output->signal;
}

}  // namespace tavrel
