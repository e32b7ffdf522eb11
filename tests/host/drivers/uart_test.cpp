// Console UART driver: the bring-up sequence of UART_0 and the word
// accessors the shell reaches the console channel through.
#include <gtest/gtest.h>

#include "board/board_description.h"
#include "drivers/drivers_fixture.h"

namespace tavrel {
namespace {

constexpr std::uint32_t kPort2Omr = portRegister(2, port::OMR);
constexpr std::uint32_t kPort2Iocr0 = portRegister(2, port::IOCR0);

class UartBringUp : public DriversTest {
protected:
    void SetUp() override {
        DriversTest::SetUp();
        stopAtMain(kImage);
    }
    std::vector<BusAccess> bringUp() {
        return traced([&] { EXPECT_EQ(call("UART_Init", {address("UART_0")}), kSuccess); });
    }
};

TEST_F(UartBringUp, PinsFrameTheChannelSetUp) {
    // The receive pin comes first; the transmit pin goes to the channel only
    // once it runs as a UART, with its FIFOs already placed.
    EXPECT_TRUE(eachOnceInOrder(
        bringUp(), {
                       {"P2.2 level high", kPort2Omr, 0x00000004},
                       {"channel enabled", kConsoleChannel + usic::KSCFG, 3},
                       {"DX0 from source 6", kConsoleChannel + usic::DXCR0, 6, kDxcrSettings},
                       {"transmit FIFO at 24, limit 1, 8 words", kConsoleChannel + usic::TBCTR, 0x03000118},
                       {"receive FIFO at 16, limit 7, 8 words", kConsoleChannel + usic::RBCTR, 0x13000710},
                       {"UART mode", kConsoleChannel + usic::CCR, 2},
                       {"P2.1 level high", kPort2Omr, 0x00000002},
                       {"P2.1 push-pull on alternate 6", kPort2Iocr0, 0x0000B000},
                       {"protocol events to service request 0", kConsoleChannel + usic::INPR, 0},
                   }));
    EXPECT_EQ(pinMode(kConsoleTx), 0xB0);
    EXPECT_EQ(pinMode(kConsoleRx), 0x00);
}

// The second run writes the same registers in the same order (values of
// read-modify-writes differ where the first run left bits set) and leaves
// every one of them as the first did.
TEST_F(UartBringUp, SecondBringUpRepeatsTheWholeSequence) {
    const std::vector<BusAccess> first = writesOnly(bringUp());
    std::vector<std::uint32_t> afterFirst;
    afterFirst.reserve(first.size());
    for (const BusAccess& write : first) afterFirst.push_back(peek(write.address));

    const std::vector<BusAccess> second = writesOnly(bringUp());
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].address, first[i].address) << "write #" << i;
        EXPECT_EQ(peek(first[i].address), afterFirst[i]) << describe(first[i]);
    }
}

TEST_F(UartBringUp, RuntimeRecordStaysZero) {
    const std::vector<std::uint8_t> zero(28, 0);
    EXPECT_EQ(record("UART_0_runtime", zero.size()), zero);
    bringUp();
    bringUp();
    EXPECT_EQ(record("UART_0_runtime", zero.size()), zero);
}

// One accessor call with the registers it reads shaped by queued values.
struct AccessorCase {
    const char* name;
    const char* wrapper;
    std::vector<std::uint32_t> extraArgs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;  // register offset, value it reads
    std::vector<ExpectedAccess> accesses;
    std::uint32_t result;  // checked when the accessor has one
    bool hasResult;
};

void PrintTo(const AccessorCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t ch(std::uint32_t offset) { return kConsoleChannel + offset; }

const AccessorCase kAccessors[] = {
    {"ReceiveFifoEmpty",
     "probe_UART_IsRXFIFOEmpty",
     {},
     {{usic::TRBSR, 0x00000008}},
     {{'R', ch(usic::TRBSR)}},
     1,
     true},
    {"ReceiveFifoHoldsAWord",
     "probe_UART_IsRXFIFOEmpty",
     {},
     {{usic::TRBSR, 0xFFFFFFF7}},
     {{'R', ch(usic::TRBSR)}},
     0,
     true},
    {"ReceivedWordIsItsLowByte",
     "probe_UART_GetReceivedWord",
     {},
     {{usic::OUTR, 0x000001C5}},
     {{'R', ch(usic::RBCTR)}, {'R', ch(usic::OUTR)}},
     0xC5,
     true},
    {"TransmitWordGoesIntoTheFifo",
     "probe_UART_TransmitWord",
     {0x41},
     {},
     {{'R', ch(usic::TBCTR)}, {'W', ch(usic::IN0), 0x41}},
     0,
     false},
    {"TransmitStatusIsBothEventBits",
     "probe_UART_GetTXFIFOStatus",
     {},
     {{usic::TRBSR, 0xFFFFFFFF}},
     {{'R', ch(usic::TRBSR)}},
     0x300,
     true},
    {"TransmitStatusOfTheStandardEvent",
     "probe_UART_GetTXFIFOStatus",
     {},
     {{usic::TRBSR, 0x000001FF}},
     {{'R', ch(usic::TRBSR)}},
     0x100,
     true},
    {"ClearStatusRequestsTheClear",
     "probe_UART_ClearTXFIFOStatus",
     {0x100},
     {{usic::TRBSCR, 0}},
     {{'R', ch(usic::TRBSCR)}, {'W', ch(usic::TRBSCR), 0x100}},
     0,
     false},
};

class UartWordAccess : public DriversTest, public ::testing::WithParamInterface<AccessorCase> {};

TEST_P(UartWordAccess, ReachesOnlyTheConsoleChannel) {
    const AccessorCase& c = GetParam();
    stopAtMain(kProbe);
    ASSERT_EQ(call("UART_Init", {address("UART_0")}), kSuccess);
    for (const auto& [offset, value] : c.reads) board().bus().queueReads(kConsoleChannel + offset, {value});

    std::vector<std::uint32_t> args{address("UART_0")};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    std::uint32_t result = 0;
    const std::vector<BusAccess> trace = traced([&] { result = call(c.wrapper, args); });

    EXPECT_TRUE(sameAccesses(trace, c.accesses));
    if (c.hasResult) {
        EXPECT_EQ(result, c.result);
    }
}

INSTANTIATE_TEST_SUITE_P(Accessors, UartWordAccess, ::testing::ValuesIn(kAccessors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel
