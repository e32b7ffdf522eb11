// The bridge driver register commands at the console: what goes over the
// SPI and how the answers are printed and decoded. The diagnosis cases use
// the bridge chip's fixed diagnosis value; the control register cases put a
// slave in its place that answers every byte with one value, so readings
// the chip itself never gives (bits 7..5 set) can be fed in too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "models/devices.h"
#include "models/usic.h"
#include "shell/console_fixture.h"

namespace tavrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Diagnosis register

struct DiagnosisCase {
    std::uint8_t reply;
    std::string printed;
};

void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << "reply 0x" << std::hex << int(c.reply); }

class Diagnosis : public ConsoleTest, public ::testing::WithParamInterface<DiagnosisCase> {};

TEST_P(Diagnosis, DecodesTheRegister) {
    const DiagnosisCase& c = GetParam();
    chip_->setFixedDiagnosis(c.reply);
    start();
    const std::size_t spiMark = chip_->spiLog().size();
    EXPECT_EQ(command("dia"), c.printed);
    EXPECT_EQ(spiBytesFrom(spiMark), (Bytes{0x00, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(
    Shell, Diagnosis,
    ::testing::Values(DiagnosisCase{0xDF, "0xDF (no failure)\r\n>"},
                      // Bit 5 is not decoded: it only keeps 0xFF from reading as "no failure".
                      DiagnosisCase{0xFF, "0xFF (\b\b)\r\n>"}, DiagnosisCase{0x5E, "0x5E (DIS, SCG1, \b\b)\r\n>"},
                      DiagnosisCase{0x00, "0x0 (DIS, OT, CL, \b\b)\r\n>"}, DiagnosisCase{0xD3, "0xD3 (UV, \b\b)\r\n>"},
                      DiagnosisCase{0xCF, "0xCF (CL, \b\b)\r\n>"}, DiagnosisCase{0x9F, "0x9F (OT, \b\b)\r\n>"},
                      DiagnosisCase{0xDD, "0xDD (SCVS1, \b\b)\r\n>"}, DiagnosisCase{0xDC, "0xDC (OL, \b\b)\r\n>"},
                      DiagnosisCase{0xDB, "0xDB (SCG2, \b\b)\r\n>"},
                      DiagnosisCase{0xDA, "0xDA (SCG1, SCG2, \b\b)\r\n>"},
                      DiagnosisCase{0xD9, "0xD9 (SCVS1, SCG2, \b\b)\r\n>"}, DiagnosisCase{0xD8, "0xD8 (\b\b)\r\n>"},
                      DiagnosisCase{0xD7, "0xD7 (SCVS2, \b\b)\r\n>"},
                      DiagnosisCase{0xD6, "0xD6 (SCVS1, SCVS2, \b\b)\r\n>"}, DiagnosisCase{0xD5, "0xD5 (\b\b)\r\n>"},
                      DiagnosisCase{0xD4, "0xD4 (\b\b)\r\n>"}, DiagnosisCase{0xD2, "0xD2 (\b\b)\r\n>"},
                      DiagnosisCase{0xD1, "0xD1 (\b\b)\r\n>"}));

// ---------------------------------------------------------------------------
// Control register, read and written through a slave with a fixed answer

class FixedAnswerSlave : public SpiDevice {
public:
    explicit FixedAnswerSlave(std::uint8_t answer) : answer_(answer) {}
    void frame(Ticks, bool) override {}
    std::uint16_t exchange(Ticks, std::uint16_t fromMaster, unsigned) override {
        received.push_back(static_cast<std::uint8_t>(fromMaster));
        return answer_;
    }
    Bytes received;

private:
    std::uint8_t answer_;
};

struct ControlCase {
    const char* name;
    std::uint8_t reading;  // every byte the slave answers
    std::string line;
    std::string printed;
    Bytes spi;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlRegister : public ConsoleTest, public ::testing::WithParamInterface<ControlCase> {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        board().get<Usic>().attachSpiDevice(1, 0, slave_);
    }
    FixedAnswerSlave slave_{GetParam().reading};
};

TEST_P(ControlRegister, ReadsDecodesAndWritesOneBit) {
    const ControlCase& c = GetParam();
    start();
    EXPECT_EQ(command(c.line), c.printed);
    EXPECT_EQ(slave_.received, c.spi);
}

const std::string kUnknownArgument = ">unknown argument \r\n>";

INSTANTIATE_TEST_SUITE_P(
    Shell, ControlRegister,
    ::testing::Values(ControlCase{"ShowNoBits", 0x00, "ctrl", "0x0\r\n>", {0x60, 0x60}},
                      ControlCase{"ShowIgnoresTopBits", 0xE0, "ctrl", "0xE0\r\n>", {0x60, 0x60}},
                      ControlCase{
                          "ShowAllBits", 0x1F, "ctrl", "0x1F (OLDIS, SIN, SEN, SDIR, SPWM, \b\b)\r\n>", {0x60, 0x60}},
                      ControlCase{"ShowSinSdir", 0x0A, "ctrl", "0xA (SIN, SDIR, \b\b)\r\n>", {0x60, 0x60}},
                      ControlCase{"ShowOldisSenSpwm", 0xF5, "ctrl", "0xF5 (OLDIS, SEN, SPWM, \b\b)\r\n>", {0x60, 0x60}},
                      ControlCase{"SetSin", 0x03, "sin 1", "", {0x60, 0x60, 0xEB}},
                      ControlCase{"ClearSen", 0x1F, "sen 0", "", {0x60, 0x60, 0xFB}},
                      ControlCase{"TopBitsOfTheReadingAreCut", 0xFF, "sdir 0", "", {0x60, 0x60, 0xFD}},
                      ControlCase{"SetAlreadySetBit", 0xFF, "oldis 1", "", {0x60, 0x60, 0xFF}},
                      ControlCase{"ClearAlreadyClearBit", 0x00, "spwm 0", "", {0x60, 0x60, 0xE0}},
                      ControlCase{"WrongArgumentReadsButDoesNotWrite", 0x03, "oldis 2", kUnknownArgument, {0x60, 0x60}},
                      ControlCase{"MissingArgumentReadsButDoesNotWrite", 0x03, "sin", kUnknownArgument, {0x60, 0x60}},
                      ControlCase{"ArgumentMustBeExactlyOneDigit", 0x03, "sen 10", kUnknownArgument, {0x60, 0x60}}));

// ---------------------------------------------------------------------------
// Clear, revision and raw exchange with the bridge chip

class BridgeRegisters : public ConsoleTest {};

TEST_F(BridgeRegisters, ResClearsWithOneTransferAndPrintsNothing) {
    chip_->setOverTemperature(true);
    start();
    EXPECT_EQ(command("dia"), "0x9F (OT, \b\b)\r\n>");
    chip_->setOverTemperature(false);
    const std::size_t spiMark = chip_->spiLog().size();
    EXPECT_EQ(command("res"), "");
    EXPECT_EQ(spiBytesFrom(spiMark), (Bytes{0x80}));
    EXPECT_EQ(command("dia"), "0xDF (no failure)\r\n>");
}

TEST_F(BridgeRegisters, RevPrintsTheRevisionInHexWithoutLeadingZeros) {
    start();
    for (const auto& [revision, printed] : {std::pair{0x21, "0x21\r\n>"}, {0x0A, "0xA\r\n>"}, {0x00, "0x0\r\n>"}}) {
        chip_->setRevision(static_cast<std::uint8_t>(revision));
        const std::size_t spiMark = chip_->spiLog().size();
        EXPECT_EQ(command("rev"), printed);
        EXPECT_EQ(spiBytesFrom(spiMark), (Bytes{0x20, 0x20}));
    }
}

struct RawCase {
    std::string line;
    std::string printed;
    Bytes spi;
};

void PrintTo(const RawCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class RawExchange : public ConsoleTest, public ::testing::WithParamInterface<RawCase> {};

// The chip answers a command in the following transfer; the byte is sent
// twice and the second answer printed.
TEST_P(RawExchange, SendsTheByteTwiceAndPrintsTheSecondAnswer) {
    const RawCase& c = GetParam();
    chip_->setRevision(0x35);
    start();
    const std::size_t spiMark = chip_->spiLog().size();
    EXPECT_EQ(command(c.line), c.printed);
    EXPECT_EQ(spiBytesFrom(spiMark), c.spi);
}

const std::string kWrongInput = "wrong input - expecting 2 hex characters (e.g. '2A')\r\n>";

INSTANTIATE_TEST_SUITE_P(
    Shell, RawExchange,
    ::testing::Values(RawCase{"spi 2A", "0x35\r\n>", {0x2A, 0x2A}}, RawCase{"spi 2a", "0x35\r\n>", {0x2A, 0x2A}},
                      RawCase{"s 2A", "0x35\r\n>", {0x2A, 0x2A}},
                      RawCase{"spi 00", "0xDF\r\n>", {0x00, 0x00}},  // a diagnosis read, not decoded
                      RawCase{"spi G1", "0xDF\r\n>", {0x01, 0x01}},  // not a digit: taken as 0
                      RawCase{"spi 9f", "0xDF\r\n>", {0x9F, 0x9F}},  // a clear, answered with the cleared register
                      RawCase{"spi Fb", "0x1B\r\n>", {0xFB, 0xFB}},  // a control write, answered with the new value
                      RawCase{"spi 7E", "0x0\r\n>", {0x7E, 0x7E}},   // a control read
                      RawCase{"spi 0", kWrongInput, {}}, RawCase{"spi 123", kWrongInput, {}},
                      RawCase{"spi", kWrongInput, {}}, RawCase{"s", kWrongInput, {}}));

}  // namespace
}  // namespace tavrel
