// The USIC0 channel model in UART mode, driven from the host with the
// console's register images: what leaves on P2.1, what P2.2 delivers to the
// receive FIFO, the FIFO events and the losses.
#include <gtest/gtest.h>

#include <string>

#include "board/board_description.h"
#include "models/model_fixture.h"
#include "models/usic.h"

namespace tavrel::models {
namespace {

// Drives channel 0 of the modelled USIC0 through register writes and pad waveforms on simulated
// time, then checks registers, FIFO levels and line edges. On the way out, words go in at IN0 or
// TBUF0, time is run on, and the frames are decoded from the edges on the transmit pad. On the way
// in, a waveform is scheduled slightly ahead of the current time on the receive pad, and the word
// is picked up at OUTR or RBUF once time has passed it. The tests lean on that order: note the
// start time, start the traffic, run long enough, then look.
constexpr std::uint32_t kTxStandardEvent = 0x100;
constexpr std::uint32_t kRxStandardEvent = 0x1;
constexpr std::uint32_t kRxEmpty = 0x8;
// The masks from here on are tested against PSR; the three above belong to TRBSR.
constexpr std::uint32_t kFormatError0 = 0x20;
constexpr std::uint32_t kDataLost = 0x800;
constexpr std::uint32_t kReceive = 0x4000;
constexpr std::uint32_t kReceiverStart = 0x400;

class UartModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        setUpConsoleChannel();
    }
    Usic& usic() { return board().get<Usic>(); }
    void send(const std::string& text) {
        // The cast keeps a byte of 0x80 or more from being sign-extended into the upper register
        // bits where plain char is signed.
        for (char ch : text) write(kUsic0Ch0 + usic::IN0, static_cast<std::uint8_t>(ch));
    }
    // Decodes up to the current time, so take `from` before sending and run past the last stop bit
    // before calling.
    std::string onLine(Ticks from) {
        const auto bytes = decodeUart(pads(), kConsoleTx, from, now());
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(UartModelTest, WordsLeaveOnP2_1AsBackToBack8N1FramesOnTheDividerGrid) {
    const Ticks start = now();
    send("Hi!");
    runFor(millis(1));
    EXPECT_EQ(onLine(start), "Hi!");

    // Every edge lies on the bit grid of the first frame: no drift between
    // frames, and the last stop bit ends exactly 30 bit times after the start.
    const auto edges = pads().edges(kConsoleTx, start - 1, now());
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(edges.front().time, start);
    EXPECT_FALSE(edges.front().level);
    for (const Edge& e : edges) {
        // Adding half a bit before the division rounds the offset to the nearest bit number. An
        // edge that had drifted slightly would still round to its own bit, and then miss the exact
        // time demanded by the next check.
        const std::uint64_t bit = ((e.time - start) * kUartBitDenominator + kUartBitNumerator / 2) / kUartBitNumerator;
        EXPECT_EQ(e.time, stepTime(start, bit, kUartBitNumerator, kUartBitDenominator)) << "edge at " << e.time;
    }
    // The third frame starts at bit 20 and its stop bit at 20 + 9 = 29. '!' is 0x21 with bit 7
    // clear, so the line rises there, and the idle level that follows adds no further edge.
    EXPECT_EQ(edges.back().time, stepTime(start, 29, kUartBitNumerator, kUartBitDenominator));  // '!' bit 7 -> stop
    EXPECT_TRUE(usic().transmitterIdle(0));
}

TEST_F(UartModelTest, FrameReachesP2_1OnlyOnAlternate6) {
    // The latch goes high before the pin is handed over to it, so that the pin rests at the level
    // checked below.
    write(kPort2 + port::OMR, 1u << 1);  // latch high
    setPinMode(kConsoleTx, 0x80);        // plain output
    const Ticks start = now();
    send("A");
    runFor(micros(200));
    EXPECT_TRUE(pads().edges(kConsoleTx, start, now()).empty());
    EXPECT_TRUE(pads().level(kConsoleTx, now()));
    const auto& dout = pads().signal(Signal::Usic0Ch0Dout0);
    // The window opens one tick early to take in a start-bit edge that falls at `start` itself.
    EXPECT_FALSE(dout.edges(start - 1, now()).empty()) << "the channel sent the frame all the same";
}

TEST_F(UartModelTest, TransmitStandardEventEachTimeAWordMovesOnTowardsTheShifter) {
    // Limit 1, LOF 0: the event comes when the FIFO's level drops from 1 to 0.
    // The first word goes straight through TBUF into the idle shifter, the
    // second waits in TBUF, the third stays in the FIFO until the first
    // frame ends.
    const Ticks start = now();
    send("a");
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kTxStandardEvent, kTxStandardEvent);
    write(kUsic0Ch0 + usic::TRBSCR, kTxStandardEvent);
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kTxStandardEvent, 0u);
    send("b");
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kTxStandardEvent, kTxStandardEvent);
    write(kUsic0Ch0 + usic::TRBSCR, kTxStandardEvent);
    send("c");
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kTxStandardEvent, 0u);
    EXPECT_EQ(usic().txFifoLevel(0), 1u);

    const Ticks firstFrameEnd = stepTime(start, 10, kUartBitNumerator, kUartBitDenominator);
    runFor(firstFrameEnd - now() - kMclkPeriod);
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kTxStandardEvent, 0u);
    runFor(kMclkPeriod);
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kTxStandardEvent, kTxStandardEvent);
    EXPECT_EQ(usic().txFifoLevel(0), 0u);
    runFor(millis(1));
    EXPECT_EQ(onLine(start), "abc");
}

TEST_F(UartModelTest, FullTransmitFifoLosesTheWordAndFlagsTheError) {
    write(kUsic0Ch0 + usic::CCR, 0);  // idle: nothing leaves the FIFO
    send("12345678");
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & 0x200u, 0u);
    EXPECT_EQ(usic().txFifoLevel(0), 7u) << "one word went on to TBUF";
    // The FIFO stands at 7 of 8, so '9' fills it and 'X' finds no room. Nine words survive: eight
    // in the FIFO and one in TBUF.
    send("9");
    send("X");
    EXPECT_EQ(usic().txFifoLevel(0), 8u);
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & 0x200u, 0x200u);
    const Ticks start = now();
    // Back to UART mode, which lets the waiting words out. Nine frames are 90 bits, about 0.8 ms
    // at 115200 baud, well inside the 2 ms run.
    write(kUsic0Ch0 + usic::CCR, 2);
    runFor(millis(2));
    EXPECT_EQ(onLine(start), "123456789");
}

TEST_F(UartModelTest, FrameOnP2_2EndsUpInTheReceiveFifo) {
    std::vector<Ticks> taken;
    usic().setReceiveTakenListener(0, [&](Ticks t) { taken.push_back(t); });
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kRxEmpty, kRxEmpty);
    sendUart(pads(), kConsoleRx, now() + micros(3), {'o', 'k'});
    runFor(micros(300));
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kRxEmpty, 0u);
    EXPECT_EQ(usic().rxFifoLevel(0), 2u);
    const std::uint32_t psr = read(kUsic0Ch0 + usic::PSR);
    EXPECT_EQ(psr & (kReceive | kReceiverStart), kReceive | kReceiverStart);
    EXPECT_EQ(psr & kFormatError0, 0u);

    EXPECT_EQ(read(kUsic0Ch0 + usic::OUTR) & 0xFFFFu, std::uint32_t{'o'});
    const Ticks firstRead = now();
    EXPECT_EQ(read(kUsic0Ch0 + usic::OUTR) & 0xFFFFu, std::uint32_t{'k'});
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kRxEmpty, kRxEmpty);
    // One entry for each read that took a word out, stamped with the time of that read.
    EXPECT_EQ(taken, (std::vector<Ticks>{firstRead, now()}));
    // Reading the empty FIFO takes nothing: the last word again, an error event.
    EXPECT_EQ(read(kUsic0Ch0 + usic::OUTR) & 0xFFFFu, std::uint32_t{'k'});
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & 0x2u, 0x2u);
    EXPECT_EQ(taken.size(), 2u);
}

TEST_F(UartModelTest, WordArrivesAtTheSampleOfItsStopBit) {
    const Ticks start = now() + micros(2);
    sendUart(pads(), kConsoleRx, start, {0x55});
    // Sample point 9 of 16 quanta in the tenth bit of the channel's own bit grid.
    const Ticks stopSample = stepTime(start, 9 * 16 + 9, kUartBitNumerator, 16 * kUartBitDenominator);
    runFor(stopSample - now() - kMclkPeriod);
    EXPECT_EQ(usic().rxFifoLevel(0), 0u);
    runFor(kMclkPeriod);
    EXPECT_EQ(usic().rxFifoLevel(0), 1u);
    EXPECT_EQ(read(kUsic0Ch0 + usic::OUTR) & 0xFFu, 0x55u);
}

// The receiver keeps a frame's sample instants while its settings stay; a
// baud rate set after the start bit holds for the samples still to come.
TEST_F(UartModelTest, BaudRateSetWhileAFrameComesInMovesItsStopBitSample) {
    const Ticks start = now() + micros(2);
    sendUart(pads(), kConsoleRx, start, {0xFF});
    auto sample = [&](std::uint64_t quanta) {
        return stepTime(start, quanta, kUartBitNumerator, 16 * kUartBitDenominator);
    };
    runFor(sample(16 + 9) - now() + kMclkPeriod);  // past the start bit's sample point
    EXPECT_EQ(read(kUsic0Ch0 + usic::PSR) & kReceiverStart, kReceiverStart);
    write(kUsic0Ch0 + usic::BRG, 0x00053C00);  // PDIV 5 instead of 2: bits twice as long
    runFor(sample(9 * 16 + 9) - now() + micros(5));
    EXPECT_EQ(usic().rxFifoLevel(0), 0u) << "the stop bit is sampled on the old grid";
    runFor(sample(2 * (9 * 16 + 9)) - now() + kMclkPeriod);
    EXPECT_EQ(usic().rxFifoLevel(0), 1u);
}

TEST_F(UartModelTest, LowStopBitIsAFormatErrorAndTheWordIsKept) {
    sendUart(pads(), kConsoleRx, now() + micros(3), {'x'}, true);
    runFor(micros(200));
    EXPECT_EQ(read(kUsic0Ch0 + usic::PSR) & kFormatError0, kFormatError0);
    EXPECT_EQ(read(kUsic0Ch0 + usic::OUTR) & 0xFFu, std::uint32_t{'x'});
    write(kUsic0Ch0 + usic::PSCR, kFormatError0);
    EXPECT_EQ(read(kUsic0Ch0 + usic::PSR) & kFormatError0, 0u);
}

TEST_F(UartModelTest, ReceiveStandardEventWhenTheLevelRisesAboveTheLimit) {
    // RBCTR: limit 7, LOF 1.
    sendUart(pads(), kConsoleRx, now() + micros(3), {1, 2, 3, 4, 5, 6, 7});
    runFor(millis(1));
    EXPECT_EQ(usic().rxFifoLevel(0), 7u);
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kRxStandardEvent, 0u);
    // Seven words only reach the limit; the eighth takes the level from 7 to 8, which is above it
    // and also fills the FIFO.
    sendUart(pads(), kConsoleRx, now() + micros(3), {8});
    runFor(micros(200));
    EXPECT_EQ(usic().rxFifoLevel(0), 8u);
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kRxStandardEvent, kRxStandardEvent);
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & 0x10u, 0x10u) << "full";
}

TEST_F(UartModelTest, WordThatFindsTheFifoFullIsLostAndCounted) {
    sendUart(pads(), kConsoleRx, now() + micros(3), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
    runFor(millis(2));
    EXPECT_EQ(usic().rxFifoLevel(0), 8u);
    EXPECT_EQ(usic().rxOverruns(0), 2u);
    // Fatal on a mismatch, because the next two lines index both entries.
    ASSERT_EQ(usic().overrunLog(0).size(), 2u);
    EXPECT_EQ(usic().overrunLog(0)[0].word, 'i');
    EXPECT_EQ(usic().overrunLog(0)[1].word, 'j');
    EXPECT_EQ(read(kUsic0Ch0 + usic::PSR) & kDataLost, kDataLost);
    std::string kept;
    while (!(read(kUsic0Ch0 + usic::TRBSR) & kRxEmpty)) kept += static_cast<char>(read(kUsic0Ch0 + usic::OUTR) & 0xFF);
    // The oldest eight words stay, in order; a full FIFO turns away the newcomer and does not
    // overwrite.
    EXPECT_EQ(kept, "abcdefgh");
}

TEST_F(UartModelTest, FlushEmptiesTheReceiveFifo) {
    sendUart(pads(), kConsoleRx, now() + micros(3), {'a', 'b'});
    runFor(micros(400));
    EXPECT_EQ(usic().rxFifoLevel(0), 2u);
    // Here 0x4000 is the receive FIFO's flush bit in TRBSCR; it merely shares its value with
    // kReceive, a PSR flag.
    write(kUsic0Ch0 + usic::TRBSCR, 0x4000);
    EXPECT_EQ(usic().rxFifoLevel(0), 0u);
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kRxEmpty, kRxEmpty);
}

// Only source 6 of DX0 (DX0G) is wired to P2.2; any other source is a dead
// line at the idle level, and a receiver outside UART mode hears nothing.
TEST_F(UartModelTest, ReceiverHearsP2_2OnlyThroughSource6InUartMode) {
    struct Case {
        const char* name;
        std::uint32_t dxcr0;
        std::uint32_t ccr;
        unsigned expectedWords;
    };
    const Case cases[] = {
        {"source 6, UART", 6, 2, 1},
        {"source 0", 0, 2, 0},
        {"source 2", 2, 2, 0},
        {"idle mode", 6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row leaves its word in the FIFO. Without the flush the next row would find a
        // level of 1 where it expects 0.
        write(kUsic0Ch0 + usic::TRBSCR, 0x4000);
        write(kUsic0Ch0 + usic::DXCR0, c.dxcr0);
        write(kUsic0Ch0 + usic::CCR, c.ccr);
        sendUart(pads(), kConsoleRx, now() + micros(3), {'z'});
        runFor(micros(200));
        EXPECT_EQ(usic().rxFifoLevel(0), c.expectedWords);
    }
}

// The receiver keeps its finding that its line is quiet while nothing on
// the pads changes; selecting another input changes nothing on the pads
// but must make it look at the newly selected line.
TEST_F(UartModelTest, InputSelectedWhileAFrameIsOnItsWayIsHeard) {
    write(kUsic0Ch0 + usic::DXCR0, 0);  // a dead line
    const Ticks start = now() + micros(50);
    sendUart(pads(), kConsoleRx, start, {'q'});
    runFor(micros(10));
    EXPECT_EQ(read(kUsic0Ch0 + usic::TRBSR) & kRxEmpty, kRxEmpty);
    write(kUsic0Ch0 + usic::DXCR0, 6);  // P2.2, before the start bit arrives
    runFor(micros(200));
    ASSERT_EQ(usic().rxFifoLevel(0), 1u);
    EXPECT_EQ(read(kUsic0Ch0 + usic::OUTR) & 0xFFu, std::uint32_t{'q'});
}

TEST_F(UartModelTest, WithoutFifosWordsGoThroughTbufAndRbuf) {
    write(kUsic0Ch0 + usic::TBCTR, 0);
    write(kUsic0Ch0 + usic::RBCTR, 0);
    std::vector<Ticks> taken;
    usic().setReceiveTakenListener(0, [&](Ticks t) { taken.push_back(t); });

    const Ticks start = now();
    write(kUsic0Ch0 + usic::TBUF0, 'T');
    EXPECT_EQ(read(kUsic0Ch0 + usic::TCSR) & 0x80u, 0u) << "TBUF handed on to the idle shifter";
    write(kUsic0Ch0 + usic::TBUF0, 'U');
    EXPECT_EQ(read(kUsic0Ch0 + usic::TCSR) & 0x80u, 0x80u) << "TBUF busy until the first frame ends";
    runFor(millis(1));
    EXPECT_EQ(onLine(start), "TU");

    // Three words for two receive buffers: 'r' and 's' are held until read, 't' is the one
    // overrun.
    sendUart(pads(), kConsoleRx, now() + micros(3), {'r', 's', 't'});
    runFor(millis(1));
    EXPECT_EQ(read(kUsic0Ch0 + usic::RBUFSR) & 0x6000u, 0x6000u) << "both receive buffers hold a word";
    EXPECT_EQ(usic().rxOverruns(0), 1u);
    EXPECT_EQ(read(kUsic0Ch0 + usic::RBUF), std::uint32_t{'r'});
    EXPECT_EQ(read(kUsic0Ch0 + usic::RBUF), std::uint32_t{'s'});
    EXPECT_EQ(read(kUsic0Ch0 + usic::RBUFSR) & 0x6000u, 0u);
    EXPECT_EQ(taken.size(), 2u);
}

// CCR bits 8-9: 2 even, 3 odd parity. The parity bit follows the data bits
// on the line, and a received frame whose parity bit is wrong arrives as an
// alternate receive with OUTR's indication bit set.
TEST_F(UartModelTest, ParityBitIsSentAfterTheDataAndCheckedOnReceive) {
    constexpr std::uint32_t kAlternateReceive = 0x8000;
    constexpr std::uint32_t kOutrParityError = 1u << 20;
    const struct {
        unsigned parityMode;
        std::uint8_t byte;
        // 0x41 has two ones, so even parity sends 0 and odd sends 1; 0x43 has three ones, so the
        // two swap.
        bool parityBit;  // on the line
    } rows[] = {{2, 0x41, false}, {2, 0x43, true}, {3, 0x41, true}, {3, 0x43, false}};
    // Incoming bits are timed from the nominal 115200 baud, whereas `lineBit` below measures the
    // output on the channel's own bit grid.
    auto bitStart = [](Ticks start, unsigned bit) { return stepTime(start, bit, kTicksPerSecond, 115200); };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.parityMode) + " " + std::to_string(row.byte));
        // The shift binds tighter than the OR: mode 2 gives 0x202 and mode 3 gives 0x302, both
        // with UART mode in the low bits.
        write(kUsic0Ch0 + usic::CCR, 2 | row.parityMode << 8);
        const Ticks start = now() + 1;
        send(std::string(1, static_cast<char>(row.byte)));
        runFor(micros(150));
        auto lineBit = [&](unsigned bit) {
            // Samples mid-bit: bit 0 at 0.5 and bit 9 at 9.5 bit times, so a tick's difference in
            // the start does not matter.
            return pads().level(kConsoleTx, stepTime(start, 2 * bit + 1, kUartBitNumerator, 2 * kUartBitDenominator));
        };
        EXPECT_FALSE(lineBit(0));
        for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(lineBit(1 + i), ((row.byte >> i) & 1u) != 0) << "data bit " << i;
        EXPECT_EQ(lineBit(9), row.parityBit) << "parity bit";
        EXPECT_TRUE(lineBit(10)) << "stop bit";

        for (const bool wrongParity : {false, true}) {
            // Clears the flags of the pass before; a receive flag left standing would spoil the
            // exact comparison of both flags at the end.
            write(kUsic0Ch0 + usic::PSCR, 0xFFFFFFFF);
            Waveform& line = pads().external(kConsoleRx);
            const Ticks frame = now() + micros(2);
            line.set(bitStart(frame, 0), false);
            for (unsigned i = 0; i < 8; ++i) line.set(bitStart(frame, 1 + i), (row.byte >> i) & 1u);
            // On booleans != acts as exclusive or: the right parity bit goes out when
            // `wrongParity` is false, its inverse when true.
            line.set(bitStart(frame, 9), row.parityBit != wrongParity);
            // The stop bit also leaves the line at its idle level for the next frame's falling
            // edge.
            line.set(bitStart(frame, 10), true);
            runFor(micros(150));
            // One read takes both the data and the parity indication, and removes the word so that
            // the next pass reads its own.
            const std::uint32_t outr = read(kUsic0Ch0 + usic::OUTR);
            EXPECT_EQ(outr & 0xFFu, row.byte);
            EXPECT_EQ((outr & kOutrParityError) != 0, wrongParity);
            EXPECT_EQ((read(kUsic0Ch0 + usic::PSR) & (kReceive | kAlternateReceive)),
                      wrongParity ? kAlternateReceive : kReceive);
        }
    }
}

}  // namespace
}  // namespace tavrel::models
