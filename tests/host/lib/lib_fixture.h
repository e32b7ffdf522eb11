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

#include "board/board.h"
#include "core/peripheral.h"
#include "support/board_fixture.h"
#include "support/register_map.h"

namespace tavrel::lib {

using namespace registers;

inline constexpr std::uint32_t kScuBase = kScu;
inline constexpr std::uint32_t kScuSize = 0x400u;

// Stand-ins for blocks that are not USIC0 channels, ports 2 or CCU40: the
// module-level steps must leave the SCU alone for them. They lie inside the
// plain register areas.
inline constexpr std::uint32_t kOtherChannel = 0x48000400u;
inline constexpr std::uint32_t kOtherCcu4 = 0x48040800u;

// Plain read/write words over an address range.
class PlainRegisters : public Peripheral {
public:
    PlainRegisters(Board& board, const std::string& name, std::uint32_t base, std::uint32_t size);
    void saveState(nlohmann::json& out) const override { saveRegisters(out); }
    void loadState(const nlohmann::json& in) override { loadRegisters(in); }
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
