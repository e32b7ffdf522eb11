// The UART engine of a USIC0 channel: frames out bit by bit, and the
// receiver that finds a start bit, checks the settings and samples the frame.
#include <array>
#include <bit>
#include <span>

#include "core/board_view.h"
#include "models/model_context.h"
#include "models/pads.h"
#include "models/usic_channel.h"
#include "models/usic_fields.h"

namespace tavrel {

using namespace usic_fields;

void Usic::Channel::startUartFrame(Ticks t, bool continuing) {
    const DividerClock clock = *dividerClock(t);
    // Back-to-back frames keep counting from the first one's origin, so
    // their edges carry no rounding from one frame to the next.
    if (!continuing || clock.numerator != tx_.clock.numerator || clock.denominator != tx_.clock.denominator) {
        tx_.clock = clock;
        tx_.cursor = 0;
    }
    loadShifter();
    regRef(kPsr) |= psr::kTransmitShift.mask();

    const std::uint32_t brg = reg(kBrg);
    const std::uint64_t bitPeriods =
        std::uint64_t{brg::kPctq.of(brg) + 1} * (brg::kDctq.of(brg) + 1) * (brg::kPdiv.of(brg) + 1);
    const UartFormat format = uartFormat();
    const unsigned frameBits = format.lastBit() + 1;
    const std::uint32_t line = format.frameLine(tx_.shiftWord);

    // A bit that repeats the one before it leaves the line as it is: only
    // the first bit and each change of level are driven, with the passive
    // level after the frame, in one go.
    std::array<Edge, UartFormat::kMostBits + 1> changes;
    std::size_t count = 0;
    for (std::uint32_t starts = ((line ^ (line << 1)) | 1u) & ((1u << frameBits) - 1); starts != 0;
         starts &= starts - 1) {
        const unsigned k = unsigned(std::countr_zero(starts));
        changes[count++] = {tx_.clock.at(tx_.cursor + k * bitPeriods), ((line >> k) & 1u) != 0};
    }
    tx_.cursor += frameBits * bitPeriods;
    tx_.phaseEnd = tx_.clock.at(tx_.cursor);
    // The stop bits leave the line high: a low passive level is the only change at the frame's end.
    if (!sctr::kPassiveHigh.in(reg(kSctr))) changes[count++] = {tx_.phaseEnd, false};
    drive(wiring_.dataOut, std::span(changes.data(), count));
    tx_.phase = TxPhase::UartFrame;
}

// UART reception: a falling edge on DX0 starts a frame; each bit is sampled
// at the sample point (PCR bits 8-12, in time quanta of the bit), by
// majority of the three quanta ending there when PCR bit 0 is set. A start
// bit that samples high was a glitch. The word is received at the sample of
// its last stop bit; a stop bit that samples low is a format error.
// A receiver that is off, or whose channel is not enabled in UART mode with
// a clock, or that waits between frames on a quiet line is idle
// (uartReceiverIdle): an advance only moves its search point.
bool Usic::Channel::uartLineQuietNow() const {
    const std::optional<PinName>& pin = inputPin();
    const bool quiet = !pin || context_.pads.lastChange(*pin) <= uart_.searchFrom;
    if (quiet) quietLine_ = {context_.pads.revision(), reg(kDxcr0)};
    return quiet;
}

bool Usic::Channel::uartReceiverSetUp() const { return enabled() && mode() == ccr::kUart && dividerRuns(); }

void Usic::Channel::advanceUartReceiver(Ticks t) {
    if (uartReceiverIdle()) {
        uart_.searchFrom = t;
        return;
    }
    for (;;) {
        if (!uart_.frameStart) {
            if (t <= uart_.searchFrom) return;
            const std::optional<Ticks> fall = findStartBit(t);
            if (!fall) {
                uart_.searchFrom = t;
                return;
            }
            // The settings are checked before the first sample uses them.
            if (const std::string problem = unmodelledSetting(); !problem.empty()) {
                module_.reportLoud("channel " + std::to_string(index_) + " cannot receive: " + problem);
                uart_.on = false;
                return;
            }
            uart_.frameStart = *fall;
            uart_.startSignalled = false;
        }
        const UartSamples& samples = uartSamples(*uart_.frameStart);  // unchanged by what follows
        if (samples.startBit > t) return;
        if (!uart_.startSignalled) {
            if (sampleUartBit(uartFrameTiming(*uart_.frameStart), 0)) {  // no start bit after all
                uart_.searchFrom = samples.startBit;
                uart_.frameStart.reset();
                continue;
            }
            regRef(kPsr) |= psr::kReceiverStart.mask();
            uart_.startSignalled = true;
        }
        if (samples.lastBit > t) return;
        receiveUartFrame(uartFrameTiming(*uart_.frameStart), uartFormat());
        uart_.searchFrom = samples.lastBit;
        uart_.frameStart.reset();
    }
}

// The first falling edge of the selected input in (searchFrom, to].
std::optional<Ticks> Usic::Channel::findStartBit(Ticks to) const {
    const auto pin = inputPin();
    if (!pin) return std::nullopt;
    for (const Edge& e : context_.pads.edges(*pin, uart_.searchFrom, to))
        if (!e.level) return e.time;
    return std::nullopt;
}

Usic::Channel::UartFrameTiming Usic::Channel::uartFrameTiming(Ticks frameStart) const {
    const std::uint32_t brg = reg(kBrg), pcr = reg(kPcr);
    UartFrameTiming timing;
    timing.clock = *dividerClock(frameStart);
    timing.quantum = std::uint64_t{brg::kPctq.of(brg) + 1} * (brg::kPdiv.of(brg) + 1);
    timing.bitPeriods = timing.quantum * (brg::kDctq.of(brg) + 1);
    timing.samplePoint = pcr::kSamplePoint.of(pcr);
    timing.majority = pcr::kMajoritySampling.in(pcr);
    return timing;
}

const Usic::Channel::UartSamples& Usic::Channel::uartSamples(Ticks frameStart) const {
    const std::array<std::uint32_t, 5> settings{reg(kFdr), reg(kBrg), reg(kPcr), reg(kSctr), reg(kCcr)};
    const Ticks mclkPeriod = context_.clocks.mclkPeriod();
    UartSamples& s = uartSamples_;
    if (s.frameStart == frameStart && s.settings == settings && s.mclkPeriod == mclkPeriod) return s;
    const UartFrameTiming timing = uartFrameTiming(frameStart);
    s = {frameStart, settings, mclkPeriod, timing.sampleTime(0), timing.sampleTime(uartFormat().lastBit())};
    return s;
}

// The settings check keeps a majority's three quanta inside the bit.
bool Usic::Channel::sampleUartBit(const UartFrameTiming& timing, unsigned bit) const {
    if (!timing.majority) return inputLevel(timing.sampleTime(bit));
    unsigned high = 0;
    for (unsigned back = 0; back < 3; ++back)
        high += inputLevel(timing.clock.at(bit * timing.bitPeriods + (timing.samplePoint - back) * timing.quantum));
    return high >= 2;
}

Usic::Channel::UartFormat Usic::Channel::uartFormat() const {
    const std::uint32_t sctr = reg(kSctr);
    const unsigned parity = ccr::kParity.of(reg(kCcr));
    UartFormat format;
    format.wordLength = sctr::kWordLength.of(sctr) + 1;
    format.msbFirst = sctr::kMsbFirst.in(sctr);
    format.hasParity = parity == ccr::kParityEven || parity == ccr::kParityOdd;
    format.oddParity = parity == ccr::kParityOdd;
    format.stopBits = pcr::kTwoStopBits.in(reg(kPcr)) ? 2 : 1;
    return format;
}

// Bit k of the word is the level of bit k of the frame on the line.
std::uint32_t Usic::Channel::UartFormat::frameLine(std::uint16_t word) const {
    const std::uint32_t data = word & ((1u << wordLength) - 1);
    std::uint32_t line = msbFirst ? 0 : data << 1;
    if (msbFirst)
        for (unsigned i = 0; i < wordLength; ++i) line |= ((data >> dataIndex(i)) & 1u) << (1 + i);
    if (hasParity) line |= std::uint32_t{parityBit(std::uint16_t(data))} << (wordLength + 1);
    const unsigned firstStop = wordLength + (hasParity ? 2 : 1);
    return line | ((1u << stopBits) - 1) << firstStop;
}

// The level that makes the number of ones even (or odd) over data and parity bit.
bool Usic::Channel::UartFormat::parityBit(std::uint16_t data) const { return (std::popcount(data) & 1) != oddParity; }

void Usic::Channel::receiveUartFrame(const UartFrameTiming& timing, const UartFormat& format) {
    std::uint16_t data = 0;
    for (unsigned i = 0; i < format.wordLength; ++i)
        if (sampleUartBit(timing, 1 + i)) data |= 1u << format.dataIndex(i);
    const bool parityError = format.hasParity && sampleUartBit(timing, 1 + format.wordLength) != format.parityBit(data);
    const unsigned firstStop = 1 + format.wordLength + (format.hasParity ? 1 : 0);
    if (!sampleUartBit(timing, firstStop)) regRef(kPsr) |= psr::kFormatError0.mask();
    if (format.stopBits == 2 && !sampleUartBit(timing, firstStop + 1)) regRef(kPsr) |= psr::kFormatError1.mask();
    regRef(kPsr) |= psr::kReceiveFrameFinished.mask();
    // A word with a parity error is an alternate receive.
    receiveWord(timing.sampleTime(format.lastBit()), data, parityError, false, parityError);
}

}  // namespace tavrel
