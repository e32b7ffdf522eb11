// The register table's machinery as the firmware meets it, on a model made
// for it: command rows that set or clear bits of another register, a write
// guard, fields that leave bits uncovered, and a model that follows time.
#include <gtest/gtest.h>

#include "core/core_probe_fixture.h"
#include "core/peripheral.h"

namespace tavrel {
namespace {

class TableModel : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x48030000u;
    static constexpr std::uint32_t kStatus = kBase + 0x0, kSet = kBase + 0x4, kClear = kBase + 0x8,
                                   kControl = kBase + 0xC, kAdvancedTo = kBase + 0x10;

    explicit TableModel(Board& board, std::uint32_t base = kBase)
        : Peripheral(board, {.name = "TABLE", .base = base, .size = 0x100, .followsTime = true}) {
        constexpr Field kFlags{0, 4};
        addRegister(RegisterRow(0x0, "STATUS").readOnly());
        addRegister(RegisterRow(0x4, "SET").writeOnly().setsIn(0x0, kFlags));
        addRegister(RegisterRow(0x8, "CLEAR").writeOnly().clearsIn(0x0, kFlags).ignores(Field{16, 16}));
        addRegister(RegisterRow(0xC, "CONTROL")
                        .fields(Field{0, 3}, Field{8, 1})
                        .ignores(Field{31, 1})
                        .takesWritesWhen([this](const RegisterRow& row, std::uint32_t) -> std::string {
                            return unlocked ? "" : row.name() + " is locked";
                        }));
        addRegister(RegisterRow(0x10, "ADVANCED_TO").readOnly().onRead([this](std::uint32_t) {
            return static_cast<std::uint32_t>(advancedTo);
        }));
    }
    void advanceTo(Ticks t) override { advancedTo = t; }
    void saveState(nlohmann::json& out) const override { saveRegisters(out); }
    void loadState(const nlohmann::json& in) override { loadRegisters(in); }

    bool unlocked = true;
    Ticks advancedTo = 0;
};

class RegisterTable : public CoreProbeTest {
protected:
    void SetUp() override {
        CoreProbeTest::SetUp();
        model_ = &board().add<TableModel>();
    }
    TableModel& model() { return *model_; }

private:
    TableModel* model_ = nullptr;
};

TEST_F(RegisterTable, CommandRowsSetAndClearTheOtherRegistersBitsAndKeepNothing) {
    struct Step {
        std::uint32_t address;
        std::uint32_t value;
        std::uint32_t status;  // STATUS afterwards
    };
    const Step steps[] = {
        {TableModel::kSet, 0x5, 0x5},          {TableModel::kSet, 0x0, 0x5},  // zeros change nothing
        {TableModel::kClear, 0x1, 0x4},        {TableModel::kSet, 0xA, 0xE},  // set bits already set stay
        {TableModel::kClear, 0xFFFF0006, 0x8},                                // the ignored half clears nothing
        {TableModel::kClear, 0x0, 0x8},
    };
    for (const Step& step : steps) {
        write(step.address, step.value);
        EXPECT_EQ(read(TableModel::kStatus), step.status) << std::hex << step.address << " := " << step.value;
        EXPECT_EQ(read(step.address), 0u) << "a command register reads 0";
        EXPECT_EQ(board().bus().peek(step.address), 0u) << "and keeps nothing";
    }
}

TEST_F(RegisterTable, BitsNoFieldCoversAreRefusedLoudlyAndChangeNothing) {
    struct Case {
        std::uint32_t address;
        std::uint32_t value;
        const char* report;
    };
    const Case cases[] = {
        {TableModel::kSet, 0x10,
         "TABLE: write of 0x00000010 to SET sets bits 0x00000010 that the model does not cover"},
        {TableModel::kClear, 0x8000, "to CLEAR sets bits 0x00008000"},
        {TableModel::kControl, 0x0109, "to CONTROL sets bits 0x00000008"},
        {TableModel::kStatus, 0x1, "TABLE: write of 0x00000001 to read-only register STATUS"},
    };
    write(TableModel::kSet, 0x3);
    write(TableModel::kControl, 0x2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        expectLoud(c.report);
        EXPECT_THROW(write(c.address, c.value), std::runtime_error);
        EXPECT_EQ(board().loudReports().back().address, c.address);
        EXPECT_EQ(board().bus().peek(TableModel::kStatus), 0x3u);
        EXPECT_EQ(board().bus().peek(TableModel::kControl), 0x2u);
        restart();
        write(TableModel::kSet, 0x3);
        write(TableModel::kControl, 0x2);
    }
    // An ignored bit is taken silently and not stored.
    write(TableModel::kControl, 0x80000105);
    EXPECT_EQ(read(TableModel::kControl), 0x105u);
}

TEST_F(RegisterTable, AGuardedWriteIsReportedAndRefusedToTheDebugger) {
    write(TableModel::kControl, 0x1);
    model().unlocked = false;
    expectLoud("TABLE: CONTROL is locked");
    EXPECT_THROW(write(TableModel::kControl, 0x4), std::runtime_error);
    EXPECT_EQ(board().bus().peek(TableModel::kControl), 0x1u) << "the refused write changed nothing";
    restart();
    model().unlocked = true;

    write(TableModel::kControl, 0x1);
    model().unlocked = false;
    const std::size_t reports = board().loudReports().size();
    EXPECT_EQ(board().bus().debugWrite(TableModel::kControl, 0x4),
              "write of 0x00000004 to 0x4803000c refused: TABLE: CONTROL is locked");
    EXPECT_EQ(board().loudReports().size(), reports) << "the debugger's refusal is not the firmware's report";
    model().unlocked = true;
    EXPECT_EQ(board().bus().debugWrite(TableModel::kControl, 0x4), "");
    EXPECT_EQ(read(TableModel::kControl), 0x4u);
}

// A model that follows time answers for the access's instant even when
// nothing else advanced it: here it sits on the bus alone, outside the
// board's components, and the host reads it (as a fixture or the debugger).
TEST_F(RegisterTable, AModelThatFollowsTimeIsBroughtToTheAccessFirst) {
    constexpr std::uint32_t kAloneBase = 0x48031000u;
    TableModel alone(board(), kAloneBase);
    board().bus().attach(alone);
    const std::uint32_t advancedTo = kAloneBase + (TableModel::kAdvancedTo - TableModel::kBase);
    for (const bool debugger : {false, true}) {
        SCOPED_TRACE(debugger ? "debugger" : "fixture");
        board().runFor(millis(1));
        ASSERT_LT(alone.advancedTo, board().now()) << "nothing else advances it";
        std::string refusal;
        const std::uint32_t seen =
            debugger ? board().bus().inspect(advancedTo, refusal).value_or(0) : board().bus().read(advancedTo, 4);
        EXPECT_EQ(seen, board().now()) << refusal;
    }
}

}  // namespace
}  // namespace tavrel
