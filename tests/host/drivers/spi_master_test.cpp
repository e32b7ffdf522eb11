// SPI master driver: the bring-up sequence of SPI and the blocking,
// polled full-duplex transfer against a slave on select line 0.
#include <gtest/gtest.h>

#include "drivers/drivers_fixture.h"
#include "models/usic.h"

namespace tavrel {
namespace {

constexpr std::uint32_t kPort0Omr = portRegister(0, port::OMR);
constexpr std::uint32_t sp(std::uint32_t offset) { return kSpiChannel + offset; }

// SPI_MASTER_RUNTIME_t
constexpr std::uint32_t kRuntimeSize = 36;
// Offsets 0 to 24 are accessed as 32-bit words, those from 28 on as single bytes. A word-wide
// write at 31 would run over the flags at 32, 33 and 34, so keep the access width when adding a
// check.
constexpr std::uint32_t kWordLength = 0;
constexpr std::uint32_t kTxDataCount = 4;
constexpr std::uint32_t kRxDataCount = 12;
constexpr std::uint32_t kRxDataIndex = 16;
constexpr std::uint32_t kRxData = 20;
constexpr std::uint32_t kTxData = 24;
constexpr std::uint32_t kMode = 28;
constexpr std::uint32_t kRxBusy = 31;
constexpr std::uint32_t kTxBusy = 32;
constexpr std::uint32_t kTxDataDummy = 33;
constexpr std::uint32_t kRxDataDummy = 34;

// Any refusal row that should get past the mode check stores 0 in the mode byte instead of this
// value.
constexpr std::uint8_t kModeDual = 6;

// SPI_MASTER_t and SPI_MASTER_CONFIG_t
constexpr std::uint32_t kHandleConfig = 4, kHandleRuntime = 8, kHandleSize = 12;
// Has to reach past the receive mode at byte 133, or the copied configuration would lack the byte
// the test changes.
constexpr std::uint32_t kConfigSize = 140;
constexpr std::uint32_t kConfigReceiveMode = 133;
constexpr std::uint8_t kTransferModeInterrupt = 0;

// The usual path is bringUp(), then buffer() for the data, then SPI_MASTER_Transfer run on the
// target through call(). Results are read back from target memory, and what went over the wire is
// read from slave_.
class SpiMasterTest : public DriversTest {
protected:
    // The slave is attached only after the driver's own set-up has succeeded. The ASSERT leaves
    // this helper alone, not the calling test, so after a failed set-up the test carries on
    // without a slave.
    void bringUp(const char* program) {
        stopAtMain(program);
        ASSERT_EQ(call("SPI_MASTER_Init", {address("SPI")}), kSuccess);
        board().get<Usic>().attachSpiDevice(1, 0, slave_);
    }
    // Places the bytes at a scratch address.
    std::uint32_t buffer(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
        // Callers choose the offsets and must keep them apart, as nothing here checks for overlap.
        // The transfer test uses 0 and 64, the refusals 0 and 16, and the handle copy starts at
        // 256.
        board().writeBytes(scratch(offset), bytes);
        return scratch(offset);
    }
    // A copy of the handle SPI, its configuration and its run-time record in
    // scratch memory, with the configuration's receive mode changed.
    std::uint32_t spiWithInterruptReceive() {
        const std::uint32_t spi = address("SPI");
        // The three copies follow one another without overlap: 256 + 12 ends at 268, 272 + 140 at
        // 412, and 416 + 36 at 452. A larger record needs the later offsets moved.
        const std::uint32_t handle = buffer(256, board().readBytes(spi, kHandleSize));
        const std::uint32_t config = buffer(272, board().readBytes(board().read32(spi + kHandleConfig), kConfigSize));
        const std::uint32_t runtime =
            buffer(416, board().readBytes(board().read32(spi + kHandleRuntime), kRuntimeSize));
        board().write8(config + kConfigReceiveMode, kTransferModeInterrupt);
        // The copied handle still points at the original configuration and run-time record.
        // Without these two writes the driver would use the originals and never see the changed
        // receive mode.
        board().write32(handle + kHandleConfig, config);
        board().write32(handle + kHandleRuntime, runtime);
        return handle;
    }

    // Default-constructed here, so tests that expect no traffic need no script. The transfer test
    // replaces it before bringUp() attaches it.
    ScriptedSpiSlave slave_;
};

TEST_F(SpiMasterTest, BringUpGivesThePinsToTheChannelOnceItRunsThenPlacesTheFifos) {
    stopAtMain(kImage);
    // Tracing starts at main and covers just this one call, so the milestones are judged against
    // the accesses of SPI_MASTER_Init alone. In the FIFO values the size is an exponent: the 3 in
    // 0x03000108 stands for 2^3 = 8 words, the low byte 0x08 is the start and the 0x01 above it
    // the limit.
    const std::vector<BusAccess> trace =
        traced([&] { ASSERT_EQ(call("SPI_MASTER_Init", {address("SPI")}), kSuccess); });
    EXPECT_TRUE(eachOnceInOrder(trace, {
                                           {"channel enabled", sp(usic::KSCFG), 3},
                                           {"P0.6 set up without a level", kPort0Omr, 0},
                                           {"DIN0 from source C", sp(usic::DXCR0), 0x12, kDxcrSettings},
                                           {"SPI mode", sp(usic::CCR), 1},
                                           {"P0.7 level high", kPort0Omr, 1u << 7},
                                           {"P0.8 level high", kPort0Omr, 1u << 8},
                                           {"P0.9 level high", kPort0Omr, 1u << 9},
                                           {"protocol events to service request 0", sp(usic::INPR), 0},
                                           {"transmit FIFO at 8, limit 1, 8 words", sp(usic::TBCTR), 0x03000108},
                                           {"receive FIFO at 0, limit 7, 8 words", sp(usic::RBCTR), 0x13000700},
                                       }));
}

// A transfer: the bytes handed over, the slave's answers, what the slave
// must see and what the receive buffer must hold.
struct TransferCase {
    const char* name;
    const char* program;
    // In bits per word. It must match what the slave reports for each word it received.
    unsigned wordLength;
    // Raw bytes in memory order, so a 16-bit row needs two of them per word.
    std::vector<std::uint8_t> tx;
    std::vector<std::uint16_t> answers;
    // Its length is also the word count passed to the driver.
    std::vector<std::uint16_t> wordsSeen;
    // Bytes in memory order. The size sets where the trailing guard byte lies, so it must equal
    // the word count times the bytes per word.
    std::vector<std::uint8_t> rx;
    bool dummyFlagPreset;  // the runtime's dummy-send flag set before the call
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// without it the struct would appear as a dump of its bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

// The 16-bit row shows the byte order both ways: bytes 0x11, 0x22 leave as the word 0x2211, and
// the answer 0xBEEF is stored as 0xEF, 0xBE. It runs on kProbe because a length other than 8 is
// set through a probe_ function.
const TransferCase kTransfers[] = {
    {"OneByte", kImage, 8, {0xA5}, {0x3C}, {0xA5}, {0x3C}, false},
    {"BytesInBufferOrder",
     kImage,
     8,
     {0x01, 0x80, 0x7E, 0xC3, 0x00, 0xFF},
     {0x10, 0x21, 0x32, 0x43, 0x54, 0x65},
     {0x01, 0x80, 0x7E, 0xC3, 0x00, 0xFF},
     {0x10, 0x21, 0x32, 0x43, 0x54, 0x65},
     false},
    {"CallerBytesEvenWithTheDummyFlagSet", kImage, 8, {0x5A, 0x0F}, {0x99, 0x66}, {0x5A, 0x0F}, {0x99, 0x66}, true},
    {"SixteenBitWordsLowByteFirst",
     kProbe,
     16,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
     {0xBEEF, 0x1234, 0x8001},
     {0x2211, 0x4433, 0x6655},
     {0xEF, 0xBE, 0x34, 0x12, 0x01, 0x80},
     false},
};

class SpiTransfer : public SpiMasterTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(SpiTransfer, SendsTheBufferAndStoresEachAnswerAtItsPosition) {
    const TransferCase& c = GetParam();
    // The script has to be in place before bringUp() attaches the slave.
    slave_ = ScriptedSpiSlave(c.answers);
    bringUp(c.program);
    const std::uint32_t runtime = address("SPI_runtime");
    // The length goes to the setter and into the run-time record as well, so the two agree when
    // the transfer starts. Rows with 8 bits keep what the bring-up left.
    if (c.wordLength != 8) {
        call("probe_SPI_SetWordLength", {c.wordLength});
        board().write32(runtime + kWordLength, c.wordLength);
    }
    // The preset must neither replace the caller's bytes nor outlive the call: the words seen by
    // the slave and the final check for 0 cover both.
    if (c.dummyFlagPreset) board().write8(runtime + kTxDataDummy, 1);

    // Counted in words, not bytes: the 16-bit row has six bytes and a count of 3.
    const std::uint32_t count = std::uint32_t(c.wordsSeen.size());
    const std::uint32_t tx = buffer(0, c.tx);
    // The receive buffer sits between guard bytes that must survive.
    const std::vector<std::uint8_t> guarded(c.rx.size() + 2, 0xEE);
    // The driver gets the address just after the first guard byte. For two received bytes the
    // memory starts as EE EE EE EE, and only the middle two may change.
    const std::uint32_t rx = buffer(64, guarded) + 1;

    EXPECT_EQ(call("SPI_MASTER_Transfer", {address("SPI"), tx, rx, count}), kSuccess);

    // Fatal on purpose, since the loop below indexes the slave's words by the expected count.
    ASSERT_EQ(slave_.words().size(), c.wordsSeen.size());
    for (std::size_t k = 0; k < c.wordsSeen.size(); ++k) {
        EXPECT_EQ(slave_.words()[k].fromMaster, c.wordsSeen[k]) << "word " << k;
        EXPECT_EQ(slave_.words()[k].bits, c.wordLength) << "word " << k;
    }
    std::vector<std::uint8_t> expected{0xEE};
    expected.insert(expected.end(), c.rx.begin(), c.rx.end());
    expected.push_back(0xEE);
    EXPECT_EQ(board().readBytes(rx - 1, expected.size()), expected);

    EXPECT_EQ(board().read8(runtime + kRxBusy), 0);
    // The receive count and index are back at 0, whereas the transmit count and both buffer
    // addresses keep the values of the call. The addresses must not have been advanced during the
    // transfer.
    EXPECT_EQ(board().read32(runtime + kRxDataCount), 0u);
    EXPECT_EQ(board().read32(runtime + kRxDataIndex), 0u);
    EXPECT_EQ(board().read32(runtime + kTxDataCount), count);
    EXPECT_EQ(board().read32(runtime + kTxData), tx);
    EXPECT_EQ(board().read32(runtime + kRxData), rx);
    EXPECT_EQ(board().read8(runtime + kTxDataDummy), 0);
    EXPECT_EQ(board().read8(runtime + kRxDataDummy), 0);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Transfers, SpiTransfer, ::testing::ValuesIn(kTransfers),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused transfer: how the runtime record is set up beforehand, the
// arguments, and the status; the record and the channel stay untouched.
struct RefusalCase {
    const char* name;
    std::uint32_t field;  // runtime byte set to `value` before the call
    std::uint8_t value;
    // False passes address 0 in place of a buffer; rxValid works the same way.
    bool txValid;
    bool rxValid;
    std::uint32_t count;
    std::uint32_t status;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Rows with two faults at once fix the order of the checks: mode first, then buffers and count,
// then the busy flags. A wrong mode with no buffers and no words gives kFailure, and a missing
// receive buffer on a busy handle gives kBufferInvalid.
const RefusalCase kRefusals[] = {
    {"ModeNotStandard", kMode, kModeDual, true, true, 1, kFailure},
    {"ModeNotStandardBeforeInvalidBuffers", kMode, kModeDual, false, false, 0, kFailure},
    {"NoTransmitBuffer", kMode, 0, false, true, 1, kBufferInvalid},
    {"NoReceiveBuffer", kMode, 0, true, false, 1, kBufferInvalid},
    {"NoWords", kMode, 0, true, true, 0, kBufferInvalid},
    {"InvalidBufferBeforeBusy", kRxBusy, 1, true, false, 1, kBufferInvalid},
    {"TransferInProgress", kRxBusy, 1, true, true, 1, kBusy},
    {"TransmissionInProgress", kTxBusy, 1, true, true, 1, kBusy},
};

class SpiRefusal : public SpiMasterTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SpiRefusal, ChangesNothing) {
    const RefusalCase& c = GetParam();
    bringUp(kImage);
    const std::uint32_t runtime = address("SPI_runtime");
    board().write8(runtime + c.field, c.value);
    // Taken after the field has been preset, so the comparison below tolerates the preset and
    // nothing else.
    const std::vector<std::uint8_t> before = record("SPI_runtime", kRuntimeSize);
    const std::uint32_t tx = c.txValid ? buffer(0, {0x42}) : 0;
    const std::uint32_t rx = c.rxValid ? buffer(16, {0x00}) : 0;

    std::uint32_t status = 0;
    // Only the call itself is traced; the set-up and the buffer writes stay out of the trace that
    // must be empty.
    const std::vector<BusAccess> trace = traced([&] {
        status = call("SPI_MASTER_Transfer", {address("SPI"), tx, rx, c.count});
    });

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(record("SPI_runtime", kRuntimeSize), before);
    EXPECT_TRUE(trace.empty()) << describe(trace);
    EXPECT_TRUE(slave_.words().empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, SpiRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A handle whose receive mode is not the direct one moves no data and
// reports busy, but releases its busy flag: a later call is taken up again.
TEST_F(SpiMasterTest, OtherReceiveModeMovesNothingAndDoesNotLockTheHandle) {
    bringUp(kProbe);
    const std::uint32_t handle = spiWithInterruptReceive();
    // Read through the copied handle, so the checks look at the copied record and not at
    // SPI_runtime.
    const std::uint32_t runtime = board().read32(handle + kHandleRuntime);
    const std::uint32_t tx = buffer(0, {0x42, 0x43});
    const std::uint32_t rx = buffer(16, {0x77, 0x77});

    // Both calls return kBusy, so the status cannot tell a handle left locked from one taken up
    // again. The second call therefore passes addresses one byte higher: if it had been turned
    // away early, the record would still hold the addresses of the first.
    for (const std::uint32_t offset : {0u, 1u}) {
        std::uint32_t status = 0;
        const std::vector<BusAccess> trace = traced([&] {
            status = call("SPI_MASTER_Transfer", {handle, tx + offset, rx + offset, 1});
        });
        EXPECT_EQ(status, kBusy);
        EXPECT_TRUE(trace.empty()) << describe(trace);
        EXPECT_EQ(board().read8(runtime + kRxBusy), 0) << "call " << offset;
        EXPECT_EQ(board().read32(runtime + kRxData), rx + offset) << "call " << offset << " was taken up";
        EXPECT_EQ(board().read32(runtime + kTxData), tx + offset);
        EXPECT_EQ(board().read8(runtime + kRxDataDummy), 0);
    }
    EXPECT_TRUE(slave_.words().empty());
    EXPECT_EQ(board().readBytes(rx, 2), (std::vector<std::uint8_t>{0x77, 0x77}));
}

}  // namespace
}  // namespace tavrel
