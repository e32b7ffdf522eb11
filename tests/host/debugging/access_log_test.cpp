// The register trace text: the line format for each kind of access, and
// the log of the shipped image's start.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "debugging/access_log.h"
#include "models/scu.h"
#include "models/usic.h"
#include "support/board_fixture.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;
namespace {

// Checks the text of recorded register accesses at three levels. Hand-made accesses go through
// formatAccess and are compared with literal lines. A trace recorded while the image runs to main
// goes through writeAccessLog and is parsed back against the recorded entries. Last, a path that
// cannot be opened must make writeAccessLogFile throw. The board's bus is passed along each time
// because the register names come from its models.
class AccessLog : public BoardTest {};

TEST_F(AccessLog, LineFormatNamesTheRegisterFromItsModel) {
    struct Row {
        BusAccess access;
        const char* line;
    };
    // Times are cut to three decimals, not rounded: one tick short of a microsecond prints as
    // 0.999. Accesses narrower than a word show their width (W16, R8) and take the name of the
    // register around them, so a byte at 0x40040203 is still P2_OUT. An offset the model has no
    // name for prints as model plus offset, an address without a model as a dash.
    const Row rows[] = {
        {{micros(63) + kTicksPerMicro / 8, 0x10001184u, kPasswd, 4, 0xC0, true, 2016, 1000},
         "     63.125 us  cycle 2016       instr 1000       pc 0x10001184  W    0x40010024  SCU.PASSWD          "
         "0x000000c0"},
        {{millis(1234) + 16, 0x10002000u, kUsic0Ch1 + usic::PSR, 4, 0x2000, false, 39488000000, 12345678901},
         "1234000.000 us  cycle 39488000000 instr 12345678901 pc 0x10002000  R    0x48000248  USIC0.CH1_PSR       "
         "0x00002000"},
        {{0, 0x10001000u, 0x40040202u, 2, 0xABCD, true},
         "      0.000 us  cycle 0          instr 0          pc 0x10001000  W16  0x40040202  PORTS.P2_OUT        "
         "0x0000abcd"},
        {{kTicksPerMicro - 1, 0x10001000u, 0x40040203u, 1, 0x5A, false},
         "      0.999 us  cycle 0          instr 0          pc 0x10001000  R8   0x40040203  PORTS.P2_OUT        "
         "0x0000005a"},
        {{0, 0x10001000u, kScu + 0x100, 4, 0, false},
         "      0.000 us  cycle 0          instr 0          pc 0x10001000  R    0x40010100  SCU+0x100           "
         "0x00000000"},
        {{0, 0x10001000u, 0x50000000u, 4, 1, true},
         "      0.000 us  cycle 0          instr 0          pc 0x10001000  W    0x50000000  -                   "
         "0x00000001"},
    };
    for (const Row& row : rows) EXPECT_EQ(formatAccess(row.access, board().bus()), row.line);
}

TEST_F(AccessLog, StartOfTheImageLoggedLineByLine) {
    load("tavrel-image.elf");
    // Tracing must be on before the run, or the first entry would not be the unlocking write
    // checked below.
    board().bus().startTrace();
    ASSERT_EQ(board().runToSymbol("main").reason, StopReason::Address);
    const std::vector<BusAccess>& trace = board().bus().trace();
    ASSERT_FALSE(trace.empty());
    std::ostringstream out;
    writeAccessLog(out, trace, board().bus());

    std::istringstream in(out.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line per access plus the heading, so lines[1] belongs to trace[0].
    ASSERT_EQ(lines.size(), trace.size() + 1);
    EXPECT_EQ(lines[0].substr(0, 2), "# ") << "a comment line heads the log";

    // The clock set-up begins by unlocking the protected bits.
    std::istringstream first(lines[1]);
    std::string time, us, cycleWord, cycle, instrWord, instr, pcWord, pc, kind, address, name, value;
    first >> time >> us >> cycleWord >> cycle >> instrWord >> instr >> pcWord >> pc >> kind >> address >> name >> value;
    EXPECT_EQ(us, "us");
    EXPECT_EQ(cycleWord, "cycle");
    EXPECT_EQ(std::stoull(cycle), trace[0].cycle);
    EXPECT_EQ(instrWord, "instr");
    EXPECT_EQ(std::stoull(instr), trace[0].instruction);
    EXPECT_GT(trace[0].instruction, 0u);
    EXPECT_GT(trace[0].cycle, trace[0].instruction) << "loads and stores take two cycles, branches three";
    EXPECT_EQ(kind, "W");
    EXPECT_EQ(address, "0x40010024");
    EXPECT_EQ(name, "SCU.PASSWD");
    EXPECT_EQ(value, "0x000000c0");
    const std::uint32_t unlock = board().symbol("QIR_SCU_UnlockProtectedBits") & ~1u;
    const std::uint32_t at = static_cast<std::uint32_t>(std::stoul(pc, nullptr, 16));
    EXPECT_GE(at, unlock);
    EXPECT_LT(at, unlock + board().image().find("QIR_SCU_UnlockProtectedBits")->size);
    // The log holds microseconds to three decimals, so cutting loses less than 1 ns, which is the
    // tolerance here.
    EXPECT_NEAR(std::stod(time) * 1e-6, toSeconds(trace[0].time), 1e-9);

    // Starts at 1 to pass over the heading. A dash between spaces is what the name column shows
    // for an address without a model.
    for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].find(" - "), std::string::npos) << "every access of the start has a model: " << lines[i];
}

TEST_F(AccessLog, UnwritablePathThrows) {
    EXPECT_THROW(writeAccessLogFile("/nonexistent-directory/trace.txt", {}, board().bus()), std::runtime_error);
}

}  // namespace
}  // namespace tavrel
