/*
 * Boots the probe image to main for each test, then calls its functions by symbol on the stopped
 * core. traced() wraps one such call in a freshly cleared bus trace, so a test compares just that
 * call's accesses. The configuration helpers build a record byte by byte and hand it to place(),
 * which writes it into one scratch symbol; a record therefore lasts until the next one is placed
 * and must be used by a call before that. LibRegisterTest swaps in a board with plain words.
 */
#include "lib/lib_fixture.h"

#include <stdexcept>

namespace tavrel::lib {

PlainRegisters::PlainRegisters(Board& board, const std::string& name, std::uint32_t base, std::uint32_t size)
    : Peripheral(board, {.name = name, .base = base, .size = size}) {
    // One row per 32-bit word: size 0x300 gives 192 rows, and a size that is not a multiple of 4
    // loses its tail.
    addArray(0, size / 4, RegisterRow(0, name).fields(kWholeWord));
}

void LibTest::SetUp() {
    BoardTest::SetUp();
    load("tests/lib_probe/lib_probe.elf");
    const RunResult started = board().runToSymbol("main");
    // A fatal failure here makes GoogleTest skip the test body, so no test calls into an image
    // that has not reached main.
    ASSERT_EQ(started.reason, StopReason::Address) << "lib_probe did not reach main";
}

std::uint32_t LibTest::call(const std::string& function, const std::vector<std::uint32_t>& args) {
    return board().call(function, args);
}

std::vector<BusAccess> LibTest::traced(std::uint32_t from, std::uint32_t size, const std::string& function,
                                       const std::vector<std::uint32_t>& args) {
    board().bus().clearTrace();
    board().bus().startTrace(from, from + size);
    call(function, args);
    board().bus().stopTrace();
    return board().bus().trace();
}

namespace {

// Least significant byte first, whatever the host's order: 115200 (0x1C200) in 4 bytes gives 00 C2
// 01 00. The width must not exceed 4, the size of the value.
void putLe(std::vector<std::uint8_t>& bytes, std::uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) bytes.push_back(std::uint8_t(value >> (8 * i)));
}

}  // namespace

std::uint32_t LibTest::place(const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t address = board().symbol("probe_record");
    if (bytes.size() > 16) throw std::logic_error("probe_record holds 16 bytes");
    board().writeBytes(address, bytes);
    return address;
}

std::uint32_t LibTest::placeUartConfig(std::uint32_t baudrate, std::uint8_t data_bits, std::uint8_t frame_length,
                                       std::uint8_t stop_bits, std::uint8_t oversampling, std::uint16_t parity_mode) {
    std::vector<std::uint8_t> bytes;
    putLe(bytes, baudrate, 4);
    bytes.insert(bytes.end(), {data_bits, frame_length, stop_bits, oversampling});
    putLe(bytes, parity_mode, 2);
    putLe(bytes, 0, 2);  // padding
    return place(bytes);
}

std::uint32_t LibTest::placeSpiConfig(std::uint32_t baudrate, std::uint8_t bus_mode, std::uint8_t selo_inversion,
                                      std::uint16_t parity_mode) {
    std::vector<std::uint8_t> bytes;
    putLe(bytes, baudrate, 4);
    bytes.insert(bytes.end(), {bus_mode, selo_inversion});
    putLe(bytes, parity_mode, 2);
    return place(bytes);
}

std::uint32_t LibTest::placeGpioConfig(std::uint8_t mode, std::uint8_t input_hysteresis, std::uint32_t output_level) {
    // Two zero bytes keep output_level at offset 4, its aligned place in the record.
    std::vector<std::uint8_t> bytes{mode, input_hysteresis, 0, 0};
    putLe(bytes, output_level, 4);
    return place(bytes);
}

std::uint32_t LibTest::placeClockConfig(std::uint8_t fdiv, std::uint8_t idiv, std::uint32_t pclk_src,
                                        std::uint32_t rtc_src) {
    std::vector<std::uint8_t> bytes{fdiv, idiv, 0, 0};
    putLe(bytes, pclk_src, 4);
    putLe(bytes, rtc_src, 4);
    return place(bytes);
}

std::uint32_t LibTest::placeCompareConfig(std::uint32_t tc, std::uint32_t settings) {
    std::vector<std::uint8_t> bytes;
    putLe(bytes, tc, 4);
    putLe(bytes, settings, 4);
    return place(bytes);
}

std::unique_ptr<Board> LibRegisterTest::makeBoard() {
    auto board = std::make_unique<Board>();
    board->add<PlainRegisters>("USIC0 words", 0x48000000u, 0x800u);
    board->add<PlainRegisters>("CCU40 words", 0x48040000u, 0x1000u);
    board->add<PlainRegisters>("port words", 0x40040000u, 0x300u);
    return board;
}

}  // namespace tavrel::lib
