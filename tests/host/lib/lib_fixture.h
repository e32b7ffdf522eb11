// Fixtures for the peripheral library's tests, which run lib_probe: the
// library with the board's clock set-up under an idle main.
//
// LibRegisterTest runs it on the core with the SCU model and plain register
// words (read back what was written, no behaviour) where USIC0, the ports
// and CCU40 sit, so a test can preset any bit pattern and compare the exact
// access sequence of one operation. LibBoardTest runs it on the whole
// simulated board, where the accesses reach the peripheral models.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "peripheral.h"
#include "support/board_fixture.h"

namespace tavrel::lib {

// Register blocks as the library addresses them.
inline constexpr std::uint32_t kUsic0Ch0 = 0x48000000u;
inline constexpr std::uint32_t kUsic0Ch1 = 0x48000200u;
inline constexpr std::uint32_t kUsic0Module = 0x48000008u;
inline constexpr std::uint32_t kPort0 = 0x40040000u;
inline constexpr std::uint32_t kPort1 = 0x40040100u;
inline constexpr std::uint32_t kPort2 = 0x40040200u;
inline constexpr std::uint32_t kCcu40 = 0x48040000u;
inline constexpr std::uint32_t kCc42 = 0x48040300u;
inline constexpr std::uint32_t kPasswd = 0x40010024u;
inline constexpr std::uint32_t kClkcr = 0x40010300u;
inline constexpr std::uint32_t kCgatclr0 = 0x40010310u;
inline constexpr std::uint32_t kScuBase = 0x40010000u;
inline constexpr std::uint32_t kScuSize = 0x400u;

// Stand-ins for blocks that are not USIC0 channels, ports 2 or CCU40: the
// module-level steps must leave the SCU alone for them. They lie inside the
// plain register areas.
inline constexpr std::uint32_t kOtherChannel = 0x48000400u;
inline constexpr std::uint32_t kOtherCcu4 = 0x48040800u;

// Channel register offsets.
namespace usic {
inline constexpr std::uint32_t KSCFG = 0x00C, FDR = 0x010, BRG = 0x014, INPR = 0x018, DXCR0 = 0x01C, SCTR = 0x034,
                               TCSR = 0x038, PCR = 0x03C, CCR = 0x040, PSR = 0x048, PSCR = 0x04C, RBUFSR = 0x050,
                               RBUF = 0x054, TBUF0 = 0x080, TBCTR = 0x108, RBCTR = 0x10C, TRBSR = 0x114,
                               TRBSCR = 0x118, OUTR = 0x11C, IN0 = 0x180;
}
// Port register offsets.
namespace port {
inline constexpr std::uint32_t OMR = 0x04, IOCR0 = 0x10, PHCR0 = 0x40, PDISC = 0x60, HWSEL = 0x74;
}
// CCU4 module and slice register offsets.
namespace ccu4 {
inline constexpr std::uint32_t GCTRL = 0x00, GIDLC = 0x0C, GCSS = 0x10;
inline constexpr std::uint32_t CMC = 0x04, TCSET = 0x0C, TC = 0x14, PSL = 0x18, DITS = 0x20, PSC = 0x24, FPC = 0x28,
                               FPCS = 0x2C, PRS = 0x34, CRS = 0x3C, INTE = 0xA4, SRS = 0xA8;
}

// Plain read/write words over an address range.
class PlainRegisters : public Peripheral {
public:
    PlainRegisters(Board& board, std::string name, std::uint32_t base, std::uint32_t size);
};

// lib_probe started and stopped at main; the helpers call by symbol.
class LibTest : public BoardTest {
protected:
    void SetUp() override;

    std::uint32_t call(const std::string& function, const std::vector<std::uint32_t>& args = {});
    // Runs one call with the bus traced over [from, from + size) and returns the trace.
    std::vector<BusAccess> traced(std::uint32_t from, std::uint32_t size, const std::string& function,
                                  const std::vector<std::uint32_t>& args = {});
    void preset(std::uint32_t address, std::uint32_t value) { board().bus().preset(address, value); }
    std::uint32_t peek(std::uint32_t address) { return board().bus().peek(address); }
    // The configuration records, laid out as the firmware declares them, are
    // placed in the probe's scratch area; each returns the record's address.
    std::uint32_t placeUartConfig(std::uint32_t baudrate, std::uint8_t data_bits, std::uint8_t frame_length,
                                  std::uint8_t stop_bits, std::uint8_t oversampling, std::uint16_t parity_mode);
    std::uint32_t placeSpiConfig(std::uint32_t baudrate, std::uint8_t bus_mode, std::uint8_t selo_inversion,
                                 std::uint16_t parity_mode);
    std::uint32_t placeGpioConfig(std::uint8_t mode, std::uint8_t input_hysteresis, std::uint32_t output_level);
    std::uint32_t placeClockConfig(std::uint8_t fdiv, std::uint8_t idiv, std::uint32_t pclk_src, std::uint32_t rtc_src);
    // tc: the TC image; settings: prescaler_initval, float_limit, dither_limit
    // (4 bits each from bit 0), passive_level (bit 12), timer_concatenation (bit 13).
    std::uint32_t placeCompareConfig(std::uint32_t tc, std::uint32_t settings);

private:
    std::uint32_t place(const std::vector<std::uint8_t>& bytes);
};

class LibRegisterTest : public LibTest {
protected:
    std::unique_ptr<Board> makeBoard() override;
};

class LibBoardTest : public LibTest {};

}  // namespace tavrel::lib
