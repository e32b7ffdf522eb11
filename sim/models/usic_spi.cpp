// The SPI master engine of a USIC0 channel: frames with select line,
// delays, shift clock and full-duplex words exchanged with the attached slave.
#include "core/board_view.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "models/usic_channel.h"
#include "models/usic_fields.h"

namespace tavrel {

using namespace usic_fields;

// SPI delays in f_FD periods. Leading and trailing delay: (PCTQ + 1) x
// (DCTQ + 1) periods of the divider output f_PDIV (half a shift clock
// period). Inter-word and next-frame delay: (PCTQ1 + 1) x (DCTQ1 + 1)
// periods of the clock PCR bits 4-5 select (0 f_PDIV, 1 f_FD, 2 the shift clock).
std::uint64_t Usic::Channel::spiDelayPeriods(bool betweenWords) const {
    const std::uint32_t brg = reg(kBrg), pcr = reg(kPcr);
    const std::uint64_t halfClock = brg::kPdiv.of(brg) + 1;
    if (!betweenWords) return (brg::kPctq.of(brg) + 1) * (brg::kDctq.of(brg) + 1) * halfClock;
    const unsigned select = pcr::kCtqsel1.of(pcr);
    const std::uint64_t unit = select == 0 ? halfClock : select == 1 ? 1 : 2 * halfClock;
    return (pcr::kPctq1.of(pcr) + 1) * (pcr::kDctq1.of(pcr) + 1) * unit;
}

void Usic::Channel::startSpiFrame(Ticks t) {
    tx_.clock = *dividerClock(t);
    tx_.cursor = 0;
    spi_.bitsInFrame = 0;
    spi_.frameActive = true;
    spi_.firstWordOfFrame = true;
    regRef(kPsr) |= psr::kSelectEvent.mask();
    const Wiring& w = wiring_;
    for (unsigned line = 0; line < kSelectLines; ++line) drive(w.select[line], t, selectLevel(line, true));
    spi_.selectedDevices.clear();
    for (auto [line, device] : w.devices) {
        const bool lineEnabled = pcr::kSelectLines.at(line).in(reg(kPcr));
        if (lineEnabled && reachesPin(w.select[line], t)) {
            device->frame(t, true);
            spi_.selectedDevices.push_back(device);
        }
    }
    loadShifter();
    tx_.cursor += spiDelayPeriods(false);
    tx_.phase = TxPhase::Leading;
    tx_.phaseEnd = tx_.clock.at(tx_.cursor);
}

// Shift clock: with passive level 0 and no delay it rises at the start of
// each bit (data is shifted out there) and falls in its middle (data in is
// sampled there); BRG bit 31 delays the clock by half a bit, so it rises in
// the middle of the bit and data is shifted out on the falling edge before;
// BRG bit 30 inverts it. Data in is always sampled in the middle of the bit.
// Both data lines change one MCLK period after the shifting edge (the
// output stage is clocked), never at the instant of a clock edge: a
// decoder that samples on the shifting edge sees the bit before, so only
// the mode the channel is set to decodes the words.
void Usic::Channel::beginSpiWord(Ticks t) {
    const std::uint32_t sctr = reg(kSctr), brg = reg(kBrg);
    const unsigned wordLength = sctr::kWordLength.of(sctr) + 1;
    const std::uint64_t half = brg::kPdiv.of(brg) + 1;
    const bool passive = brg::kClockPassiveHigh.in(brg);
    const bool delayed = brg::kClockDelayed.in(brg);
    regRef(kPsr) |= maskOf(psr::kTransmitShift, psr::kReceiverStart);

    // The word as it appears on the wire, first bit as the most significant.
    std::uint16_t wire = 0;
    for (unsigned i = 0; i < wordLength; ++i) {
        const unsigned index = sctr::kMsbFirst.in(sctr) ? wordLength - 1 - i : i;
        wire = static_cast<std::uint16_t>(wire << 1 | ((tx_.shiftWord >> index) & 1u));
    }

    std::optional<std::uint16_t> answer;
    const Wiring& w = wiring_;
    if (!spi_.selectedDevices.empty() && reachesPin(w.clockOut, t) && reachesPin(w.dataOut, t))
        for (SpiDevice* device : spi_.selectedDevices) answer = device->exchange(t, wire, wordLength);

    const auto& out = w.dataOut;
    const auto& clockOut = w.clockOut;
    const Ticks outputDelay = context_.clocks.mclkPeriod();
    spi_.sampleTimes.clear();
    for (unsigned i = 0; i < wordLength; ++i) {
        const Ticks start = tx_.clock.at(tx_.cursor + 2 * half * i);
        const Ticks middle = tx_.clock.at(tx_.cursor + 2 * half * i + half);
        const bool bit = (wire >> (wordLength - 1 - i)) & 1u;
        drive(out, start + outputDelay, bit);
        if (answer) {
            context_.pads.external(*w.dataIn).set(start + outputDelay, (*answer >> (wordLength - 1 - i)) & 1u);
            spi_.deviceDrivesMiso = true;
        }
        drive(clockOut, delayed ? middle : start, !passive);
        drive(clockOut, delayed ? tx_.clock.at(tx_.cursor + 2 * half * (i + 1)) : middle, passive);
        spi_.sampleTimes.push_back(middle);
    }
    tx_.cursor += 2 * half * wordLength;
    tx_.phaseEnd = tx_.clock.at(tx_.cursor);
    drive(out, tx_.phaseEnd + outputDelay, sctr::kPassiveHigh.in(sctr));
    spi_.receiveAt = spi_.sampleTimes.back();
    tx_.phase = TxPhase::SpiWord;
}

void Usic::Channel::receiveSpiWord(Ticks t) {
    const std::uint32_t sctr = reg(kSctr);
    const unsigned wordLength = unsigned(spi_.sampleTimes.size());
    std::uint16_t data = 0;
    for (unsigned i = 0; i < wordLength; ++i) {
        const unsigned index = sctr::kMsbFirst.in(sctr) ? wordLength - 1 - i : i;
        if (inputLevel(spi_.sampleTimes[i])) data |= 1u << index;
    }
    // The first word of a frame is an alternate receive, the others standard ones.
    receiveWord(t, data, spi_.firstWordOfFrame, spi_.firstWordOfFrame, false);
    spi_.firstWordOfFrame = false;
}

void Usic::Channel::endSpiWord(Ticks t) {
    const std::uint32_t sctr = reg(kSctr);
    spi_.bitsInFrame += sctr::kWordLength.of(sctr) + 1;
    const unsigned frameLength = sctr::kFrameLength.of(sctr);
    const bool frameFull = frameLength != sctr::kUnlimitedFrame && spi_.bitsInFrame >= frameLength + 1;
    if (!frameFull && nextWordReady()) {
        loadShifter();
        if (pcr::kInterWordDelay.in(reg(kPcr))) {
            tx_.cursor += spiDelayPeriods(true);
            tx_.phase = TxPhase::InterWord;
            tx_.phaseEnd = tx_.clock.at(tx_.cursor);
        } else {
            beginSpiWord(t);
        }
        return;
    }
    // No word waiting (frame end mode off) or the frame is full: end it.
    tx_.cursor += spiDelayPeriods(false);
    tx_.phase = TxPhase::Trailing;
    tx_.phaseEnd = tx_.clock.at(tx_.cursor);
}

void Usic::Channel::endSpiFrame(Ticks t) {
    spi_.frameActive = false;
    regRef(kPsr) |= psr::kSelectEvent.mask();
    const Wiring& w = wiring_;
    for (unsigned line = 0; line < kSelectLines; ++line) drive(w.select[line], t, selectLevel(line, false));
    for (SpiDevice* device : spi_.selectedDevices) device->frame(t, false);
    spi_.selectedDevices.clear();
    if (spi_.deviceDrivesMiso) context_.pads.external(*w.dataIn).set(t, true);  // the device lets go of the line
    spi_.deviceDrivesMiso = false;
    tx_.cursor += spiDelayPeriods(true);
    tx_.phase = TxPhase::NextFrame;
    tx_.phaseEnd = tx_.clock.at(tx_.cursor);
}

}  // namespace tavrel
