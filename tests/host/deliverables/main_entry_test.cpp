// main.o, the delivered program entry, linked with the real shell and a
// stand-in VELK_Init that brings up only the console and returns a fixed
// status: a failure leaves the board silent, anything else starts the shell.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board/terminal.h"
#include "models/scs.h"
#include "support/board_fixture.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;
namespace {

const char kBanner[] =
    "\r\n\r\nTavrel command line interface, Rev. 1.2, 2016-06-22\r\n"
    "To display the list of available commands please enter '?' or 'help'\r\n\r\n>";

struct EntryCase {
    const char* program;
    bool shellStarts;
};

void PrintTo(const EntryCase& entry, std::ostream* os) { *os << entry.program; }

const EntryCase kEntries[] = {
    {"main_velk_failure", false},
    {"main_velk_already_initialized", true},
};

class ProgramEntry : public BoardTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ProgramEntry, StartsTheShellUnlessInitialisationFailed) {
    Terminal& terminal = board().get<Terminal>();
    load(std::string("tests/main_entry/") + GetParam().program + ".elf");
    ASSERT_EQ(board().runToSymbol("VELK_Init", millis(50)).reason, StopReason::Address);

    board().runFor(millis(100));
    constexpr std::uint32_t kTickRunning = scs::CSR_ENABLE | scs::CSR_TICKINT;
    const std::uint32_t tickControl = board().bus().peek(kSysTickCtrl) & kTickRunning;

    if (GetParam().shellStarts) {
        EXPECT_EQ(terminal.received(), kBanner);
        EXPECT_EQ(tickControl, kTickRunning) << "the tick runs";
        EXPECT_EQ(terminal.transact("?\r").substr(0, 3), "?\r\n") << "the shell answers";
    } else {
        EXPECT_EQ(terminal.received(), "");
        EXPECT_EQ(tickControl, 0u) << "no tick";
        EXPECT_EQ(terminal.transact("?\r", millis(30), millis(200)), "") << "nothing answers";
        // The console itself works: the silence is main's doing.
        const std::uint32_t text = board().symbol("Heap_Bank1_Start");
        board().writeBytes(text, {'o', 'k', 0});
        board().call("uart_print", {text});
        board().runFor(millis(2));
        EXPECT_EQ(terminal.received(), "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, ProgramEntry, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace tavrel
