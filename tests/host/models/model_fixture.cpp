/*
 * Brings a board to a known clocked state with its core asleep, so that tests can drive peripheral
 * registers from the host while virtual time passes. SetUp() must run first: it parks the core,
 * sets the clock and ungates the peripherals that the channel helpers write to. The UART helpers
 * work on pin levels instead of registers, one turning edges into bytes and the other bytes into
 * edges.
 */
#include "models/model_fixture.h"

#include "board/board.h"
#include "board/board_description.h"

namespace tavrel::models {

namespace {

// The core sleeps in a WFI (back to it should it wake): a run then ends at
// the first MCLK cycle from its deadline, whatever the deadline.
constexpr std::uint32_t kIdleLoop = kFlashBase + 0x20;
// The branch sits 2 bytes into the loop and Thumb reads PC as its own address plus 4, so the
// offset of -6 in 0xE7FD leads back to the wfi.
constexpr std::uint16_t kSleepLoop[] = {0xBF30, 0xE7FD};       // wfi; b the wfi
constexpr std::uint32_t kClkcr32MHzPclkDoubled = 0x3FF10100u;  // IDIV 1, FDIV 0, PCLK = 2 x MCLK
constexpr std::uint32_t kGateUsic0AndCcu40 = scu::GATE_USIC0 | scu::GATE_CCU40;

std::uint32_t portBase(PinName pin) { return kPort0 + 0x100u * pin.port; }

}  // namespace

std::unique_ptr<Board> ModelTest::makeBoard() { return buildBoard(tavrelMicrocontroller()); }

void ModelTest::SetUp() {
    BoardTest::SetUp();
    for (unsigned i = 0; i < 2; ++i) {
        // Thumb halfwords are stored low byte first, so 0xBF30 goes in as 0x30, 0xBF.
        board().write8(kIdleLoop + 2 * i, kSleepLoop[i] & 0xFF);
        board().write8(kIdleLoop + 2 * i + 1, kSleepLoop[i] >> 8);
    }
    board().setReg(13, kSramBase + kSramSize);
    board().setReg(15, kIdleLoop);
    // The clock and gating writes must stay between 0xC0 and 0xC3, which open and close the write
    // protection of these registers.
    write(kPasswd, 0xC0);
    write(kClkcr, kClkcr32MHzPclkDoubled);
    write(kCgatclr0, kGateUsic0AndCcu40);
    write(kPasswd, 0xC3);
    runFor(micros(1));
}

void ModelTest::runFor(Ticks duration) {
    const RunResult result = board().runFor(duration);
    // A fatal assertion leaves only this function; the calling test goes on after a failure.
    ASSERT_EQ(result.reason, StopReason::Deadline);
}

void ModelTest::setPinMode(PinName pin, std::uint8_t mode) {
    // Each IOCR word holds four pins, one byte each: pin 10 is in the third word, at shift 16.
    const std::uint32_t iocr = portBase(pin) + port::IOCR0 + 4u * (pin.number / 4);
    const unsigned shift = 8u * (pin.number % 4);
    write(iocr, (read(iocr) & ~(0xFFu << shift)) | std::uint32_t{mode} << shift);
}

void ModelTest::setUpChannel(std::uint32_t channel, std::span<const ChannelRegister> image) {
    write(channel + usic::KSCFG, 3);
    write(channel + usic::PSCR, 0xFFFFFFFF);
    for (const ChannelRegister& r : image) write(channel + r.offset, r.value);
}

void ModelTest::setUpConsoleChannel() {
    setUpChannel(kUsic0Ch0, kConsoleImage);
    write(kPort2 + port::PDISC, 0);
    setPinMode(kConsoleRx, 0x00);
    setPinMode(kConsoleTx, 0xB0);
}

void ModelTest::setUpSpiChannel() {
    setUpChannel(kUsic0Ch1, kSpiImage);
    setPinMode(kSpiMiso, 0x00);
    setPinMode(kSpiMosi, 0xB8);
    setPinMode(kSpiSclk, 0xB8);
    setPinMode(kSpiSelect0, 0xB8);
}

std::vector<std::uint8_t> decodeUart(const Pads& pads, PinName pin, Ticks from, Ticks to) {
    std::vector<std::uint8_t> bytes;
    auto bitCentre = [](Ticks start, unsigned bit) {
        // The centre of bit n lies (2n + 1) / 2 bit times after the start edge; doubling the
        // denominator keeps this in integers. Bit 0 is the start bit, bit 9 the stop bit.
        return stepTime(start, 2 * bit + 1, kUartBitNumerator, 2 * kUartBitDenominator);
    };
    Ticks searchFrom = from > 0 ? from - 1 : 0;  // a frame may start right at `from`
    for (;;) {
        Ticks start = kNever;
        for (const Edge& e : pads.edges(pin, searchFrom, to))
            if (!e.level) {
                start = e.time;
                break;
            }
        // A frame whose stop bit centre lies beyond `to` is dropped, so only complete bytes are
        // returned.
        if (start == kNever || bitCentre(start, 9) > to) return bytes;
        if (!pads.level(pin, bitCentre(start, 9))) return bytes;  // no stop bit: not an 8N1 frame
        std::uint8_t byte = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (pads.level(pin, bitCentre(start, 1 + i))) byte |= 1u << i;
        bytes.push_back(byte);
        // Resuming in the middle of the stop bit skips the data edges, so the next falling edge is
        // a new start bit.
        searchFrom = bitCentre(start, 9);
    }
}

Ticks sendUart(Pads& pads, PinName pin, Ticks start, const std::vector<std::uint8_t>& bytes, bool badStop) {
    Waveform& line = pads.external(pin);
    // Counts bits over the whole call, ten per byte. Each edge is computed from `start`, so
    // rounding does not add up.
    std::uint64_t bit = 0;
    for (std::uint8_t byte : bytes) {
        line.set(stepTime(start, bit++, kTicksPerSecond, 115200), false);
        for (unsigned i = 0; i < 8; ++i) line.set(stepTime(start, bit++, kTicksPerSecond, 115200), (byte >> i) & 1u);
        line.set(stepTime(start, bit++, kTicksPerSecond, 115200), !badStop);
    }
    const Ticks end = stepTime(start, bit, kTicksPerSecond, 115200);
    // Returns the line to idle high, which matters after a low stop bit.
    line.set(end, true);
    return end;
}

}  // namespace tavrel::models
