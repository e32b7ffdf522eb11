// Fixture for the peripheral models on their own: the microcontroller with
// its peripheral models and no devices around it, no image, the core idling in a `b .` loop placed in flash, MCLK 32 MHz and
// PCLK 64 MHz as the firmware's clock set-up leaves them, USIC0 and CCU40
// ungated. The test drives the registers from the host through the bus;
// runFor() lets virtual time pass.
#pragma once
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "models/pads.h"
#include "support/board_fixture.h"
#include "support/channel_images.h"
#include "support/register_map.h"

namespace tavrel {
inline void PrintTo(const Edge& e, std::ostream* out) { *out << (e.level ? "rise@" : "fall@") << e.time; }
}  // namespace tavrel

namespace tavrel::models {

using namespace registers;

class ModelTest : public BoardTest {
protected:
    std::unique_ptr<Board> makeBoard() override;
    void SetUp() override;

    void write(std::uint32_t address, std::uint32_t value) { board().bus().write(address, 4, value); }
    std::uint32_t read(std::uint32_t address) { return board().bus().read(address, 4); }
    void runFor(Ticks duration);
    Ticks now() { return board().now(); }
    Pads& pads() { return board().pads(); }

    // Gives pin `pin` the IOCR mode byte `mode` (a read-modify-write of its IOCR word).
    void setPinMode(PinName pin, std::uint8_t mode);
    // Enables `channel` (a channel's base address), clears its flags and writes `image` in order.
    void setUpChannel(std::uint32_t channel, std::span<const ChannelRegister> image);
    // The console channel (0) as the firmware sets it up: 115200 8N1,
    // oversampling 16, DX0 from P2.2, FIFOs at 24 (transmit, limit 1) and
    // 16 (receive, limit 7), UART mode, P2.1 on alternate 6.
    void setUpConsoleChannel();
    // The SPI channel (1) as the firmware sets it up: master at 100000 bit/s,
    // 8-bit words MSB first, frame length 64, select line 0 inverted, 2-bit
    // select delay, 1-bit inter-word delay, DX0 from P0.6, FIFOs at 8
    // (transmit) and 0 (receive), pins P0.7-P0.9 on alternate 7.
    void setUpSpiChannel();
};

// The console line's bit time at 115200 bit/s from MCLK 32 MHz: 48 periods
// of f_FD = 32 MHz x 177 / 1024, in ticks (a fraction).
// MCLK after SetUp: 32 MHz. A run ends on a cycle boundary, so board time
// moves in whole cycles: an edge is pinned down to the cycle that holds it.
inline constexpr Ticks kMclkPeriod = 512;
inline constexpr std::uint64_t kUartBitNumerator = 48ull * 512 * 1024;
inline constexpr std::uint64_t kUartBitDenominator = 177;

// Decodes 8N1 frames (LSB first) from a pin's level changes in [from, to],
// sampling each bit in its middle at the console channel's bit time.
std::vector<std::uint8_t> decodeUart(const Pads& pads, PinName pin, Ticks from, Ticks to);

// Puts 8N1 frames of `bytes` at exactly 115200 bit/s on the outside of
// `pin`, back to back from `start`; `badStop` sends low stop bits. Returns
// the time the last stop bit ends.
Ticks sendUart(Pads& pads, PinName pin, Ticks start, const std::vector<std::uint8_t>& bytes, bool badStop = false);

}  // namespace tavrel::models
