// Lockstep differential test on the shipped image: the board runs the
// firmware one instruction at a time through boot and a few commands, and
// Unicorn follows it from the same memory and registers. After every
// instruction r0-r15, the flags, the exception number, MSP, PSP, PRIMASK,
// CONTROL, all of SRAM and the peripheral writes must agree.
//
// What Unicorn cannot know comes from the board: each peripheral read
// returns to Unicorn what the board's models returned to the board (in
// order, address and size checked), and an exception is entered where the
// board entered it. Unicorn leaves exception entry and return to its host;
// the oracle does both as ARMv6-M describes them (unicorn_oracle.h), so
// the frame, EXC_RETURN, SP and IPSR are the core's own and compared.
//
// Two kinds of instruction are not run on Unicorn, with the reason:
// - the idle `b .` of main: the board runs through it to the next exception
//   entry (its iterations change nothing);
// - a repeat of a polling loop: once an iteration comes back to its first
//   instruction with every register as it was, having written nothing and
//   taken no exception, the next iterations starting there and reading the
//   same values must give the same states again on Unicorn (it is
//   deterministic); the board's states are compared with the recorded
//   iteration's, and Unicorn replays it once the board leaves the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/tavrel_board.h"
#include "board/terminal.h"
#include "core/cpu/disassembly.h"
#include "core/cpu/lockstep_core.h"
#include "core/cpu/unicorn_oracle.h"
#include "core/memory_map.h"
#include "support/board_fixture.h"

namespace tavrel::lockstep {
namespace {

constexpr std::uint16_t kBranchToSelf = 0xE7FE;
constexpr std::uint32_t kPeripheralBase = 0x40000000u;
constexpr std::uint32_t kPeripheralSize = 0x20000000u;
constexpr std::uint32_t kSystemBase = 0xE0000000u;
constexpr std::uint32_t kSystemSize = 0x00100000u;
constexpr unsigned kFirstVeneerException = 2;  // NMI
constexpr unsigned kLastVeneerException = 47;
constexpr std::size_t kLongestLoop = 64;  // instructions of a polling loop iteration, at most

std::uint32_t veneerSlot(unsigned exception) { return kSramBase + 4 * exception; }

bool isPeripheral(std::uint32_t address) { return address >= kPeripheralBase; }

// One board step as seen from outside: the state before and after, the
// accesses it made, how many exceptions were active before and after.
struct BoardStep {
    CoreState before;
    CoreState after;
    std::vector<BusAccess> accesses;
    std::size_t activeBefore = 0;
    std::size_t activeAfter = 0;
};

bool sameState(const CoreState& a, const CoreState& b) {
    return a.r == b.r && a.xpsr == b.xpsr && a.msp == b.msp && a.psp == b.psp && a.primask == b.primask &&
           a.control == b.control;
}

bool sameAccesses(const std::vector<BusAccess>& a, const std::vector<BusAccess>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BusAccess& x, const BusAccess& y) {
        return x.write == y.write && x.address == y.address && x.size == y.size && x.value == y.value;
    });
}

class FirmwareLockstep {
public:
    explicit FirmwareLockstep(Board& board) : board_(board) {
        board_.setFastForward(false);
        board_.bus().startTrace();
        std::memcpy(oracle_.flash(), board_.readBytes(kFlashBase, kFlashSize).data(), kFlashSize);
        std::memcpy(oracle_.sram(), board_.readBytes(kSramBase, kSramSize).data(), kSramSize);
        oracle_.mapRegisterWindow(kPeripheralBase, kPeripheralSize);
        oracle_.mapRegisterWindow(kSystemBase, kSystemSize);
        oracle_.setState(boardState());
    }

    // Instructions whose result was compared with Unicorn's (run on it, or
    // repeats of a loop iteration it ran), and how many of those were repeats.
    std::uint64_t compared() const { return compared_; }
    std::uint64_t repeats() const { return repeats_; }
    std::uint64_t entries() const { return entries_; }

    // Steps both until `done` holds (checked between instructions), at most `limit` board steps.
    template <class Done>
    bool runUntil(const Done& done, std::uint64_t limit) {
        for (std::uint64_t n = 0; n < limit; ++n) {
            if (done()) return catchUp();
            if (!advance()) return false;
        }
        ADD_FAILURE() << "the workload did not finish within " << limit << " instructions";
        return false;
    }

private:
    CoreState boardState() const {
        CoreState s;
        for (unsigned i = 0; i < 16; ++i) s.r[i] = board_.reg(i);
        s.r[15] &= ~1u;
        s.xpsr = board_.reg(16);
        s.msp = board_.reg(17);
        s.psp = board_.reg(18);
        s.primask = board_.reg(19);
        s.control = board_.reg(20);
        return s;
    }

    std::uint16_t halfwordAt(std::uint32_t address) const {
        return static_cast<std::uint16_t>(board_.read8(address) | board_.read8(address + 1) << 8);
    }

    std::string where(const CoreState& before) const {
        const std::uint32_t pc = before.r[15];
        std::vector<std::uint16_t> insn{halfwordAt(pc)};
        if ((insn[0] >> 11) >= 0x1D) insn.push_back(halfwordAt(pc + 2));
        char text[160];
        std::snprintf(text, sizeof text,
                      "instruction %llu, board time %.6f s, at 0x%08x:", static_cast<unsigned long long>(compared_),
                      double(board_.now()) / double(kTicksPerSecond), pc);
        std::string out = text;
        for (std::uint16_t h : insn) {
            std::snprintf(text, sizeof text, " %04x", h);
            out += text;
        }
        return out + "  " + disassemble(insn, pc) + "\n";
    }

    // One board step (or the idle loop run through), Unicorn following.
    bool advance() {
        const CoreState before = boardState();
        if ((before.xpsr & 0x3F) == 0 && halfwordAt(before.r[15]) == kBranchToSelf) return catchUp() && idle(before);
        const BoardStep step = boardStep(before);
        if (inRepeat_) return repeat(step);
        return follow(step) && record(step);
    }

    BoardStep boardStep(const CoreState& before) {
        BoardStep step;
        step.before = before;
        step.activeBefore = board_.activeExceptions().size();
        const RunResult result = board_.step();
        step.after = boardState();
        step.activeAfter = board_.activeExceptions().size();
        step.accesses = board_.bus().trace();
        board_.bus().clearTrace();
        if (result.reason != StopReason::Address)
            ADD_FAILURE() << where(before) << "the board's step stopped: " << toString(result.reason);
        return step;
    }

    // Main's `b .`: the board runs to the next exception entry, which a
    // breakpoint on every veneer slot stops at.
    bool idle(const CoreState& before) {
        for (unsigned n = kFirstVeneerException; n <= kLastVeneerException; ++n) board_.setBreakpoint(veneerSlot(n));
        const RunResult result = board_.runFor(millis(50));
        for (unsigned n = kFirstVeneerException; n <= kLastVeneerException; ++n) board_.clearBreakpoint(veneerSlot(n));
        const CoreState after = boardState();
        const std::vector<BusAccess> accesses = board_.bus().trace();
        board_.bus().clearTrace();
        if (!accesses.empty()) {
            ADD_FAILURE() << where(before) << "the idle loop made bus accesses:\n" << describe(accesses);
            return false;
        }
        if (result.reason == StopReason::Deadline && after.r[15] == before.r[15]) return true;
        const unsigned exception = after.xpsr & 0x3F;
        if (result.reason != StopReason::Address || after.r[15] != veneerSlot(exception)) {
            ADD_FAILURE() << where(before) << "the idle run stopped (" << toString(result.reason)
                          << ") elsewhere than at an exception's entry\n"
                          << describeStates(before, oracle_.state(), after);
            return false;
        }
        oracle_.enterException(exception);
        ++entries_;
        return compare(before, after, oracle_.writes(), {}, "exception entry from the idle loop");
    }

    // Unicorn does what the board's step did: an exception entered before
    // the instruction (the board's step then runs the handler's first one),
    // or after it (an exception return that goes straight on into the next
    // exception). A
    // replayed step is one of a recorded iteration, which wrote nothing:
    // the board's SRAM is already past it, and Unicorn must write nothing.
    bool follow(const BoardStep& step, bool replayed = false) {
        std::vector<MemoryWrite> boardWrites;
        for (const BusAccess& a : step.accesses) {
            if (a.write)
                boardWrites.push_back(MemoryWrite{a.address, a.size, a.value});
            else
                oracle_.scriptRead(ScriptedRead{a.address, a.size, a.value});
        }
        const unsigned exception = step.after.xpsr & 0x3F;
        const bool atEntry = exception != 0 && step.after.r[15] == veneerSlot(exception);
        const bool entryFirst = !atEntry && step.activeAfter > step.activeBefore;
        std::vector<MemoryWrite> writes;
        auto enter = [&] {
            oracle_.enterException(exception);
            ++entries_;
            writes.insert(writes.end(), oracle_.writes().begin(), oracle_.writes().end());
        };
        if (entryFirst) enter();
        const uc_err err = oracle_.step();
        writes.insert(writes.end(), oracle_.writes().begin(), oracle_.writes().end());
        if (err != UC_ERR_OK) {
            ADD_FAILURE() << where(step.before) << "Unicorn stopped: " << uc_strerror(err) << "\n"
                          << describeStates(step.before, oracle_.state(), step.after);
            return false;
        }
        if (atEntry) enter();
        if (oracle_.scriptedReadsLeft() != 0) {
            ADD_FAILURE() << where(step.before) << "Unicorn made fewer peripheral reads than the board ("
                          << oracle_.scriptedReadsLeft() << " left):\n"
                          << describe(step.accesses);
            return false;
        }
        const char* what = entryFirst ? "exception entry, then the handler's first instruction"
                           : atEntry  ? "instruction, then exception entry"
                                      : "instruction";
        if (!compare(step.before, step.after, writes, boardWrites, what, !replayed)) return false;
        lastWroteMemory_ = !writes.empty() || entryFirst || atEntry;
        return true;
    }

    bool compare(const CoreState& before, const CoreState& boardAfter, const std::vector<MemoryWrite>& oracleWrites,
                 const std::vector<MemoryWrite>& boardPeripheralWrites, const std::string& what,
                 bool boardSramNow = true) {
        ++compared_;
        const CoreState oracleAfter = oracle_.state();
        std::string problems = stateDifferences(oracleAfter, boardAfter);
        if (!oracle_.problem().empty()) problems += "oracle: " + oracle_.problem() + "\n";
        std::vector<MemoryWrite> oraclePeripheralWrites;
        for (const MemoryWrite& w : oracleWrites)
            if (isPeripheral(w.address)) oraclePeripheralWrites.push_back(w);
        if (oraclePeripheralWrites != boardPeripheralWrites)
            problems += "peripheral writes: unicorn " + describe(oraclePeripheralWrites) + "; board " +
                        describe(boardPeripheralWrites) + "\n";
        if (boardSramNow)
            problems += sramDifferences(oracle_.sram(), board_.readBytes(kSramBase, kSramSize).data());
        else if (!oracleWrites.empty())
            problems += "Unicorn wrote memory in a step of a loop iteration where it wrote nothing before\n";
        if (problems.empty()) return true;
        ADD_FAILURE() << where(before) << "(" << what << ")\n"
                      << problems << "Unicorn wrote: " << describe(oracleWrites) << "\n"
                      << describeStates(before, oracleAfter, boardAfter);
        return false;
    }

    // Polling loops (see the file comment): a step that wrote nothing and
    // entered or left no exception joins the recent ones; one that comes
    // back to the state a recent one started from closes an iteration.
    bool record(const BoardStep& step) {
        const bool plain =
            !lastWroteMemory_ && step.activeAfter == step.activeBefore &&
            std::none_of(step.accesses.begin(), step.accesses.end(), [](const BusAccess& a) { return a.write; });
        if (!plain) {
            recent_.clear();
            return true;
        }
        recent_.push_back(step);
        if (recent_.size() > kLongestLoop) recent_.erase(recent_.begin());
        for (std::size_t i = 0; i < recent_.size(); ++i)
            if (sameState(recent_[i].before, step.after)) {
                loop_.assign(recent_.begin() + static_cast<std::ptrdiff_t>(i), recent_.end());
                recent_.clear();
                inRepeat_ = true;
                loopPosition_ = 0;
                break;
            }
        return true;
    }

    // A board step while the iteration repeats: it must be the recorded one.
    bool repeat(const BoardStep& step) {
        const BoardStep& recorded = loop_[loopPosition_];
        if (sameState(step.before, recorded.before) && sameState(step.after, recorded.after) &&
            step.activeAfter == recorded.activeAfter && sameAccesses(step.accesses, recorded.accesses)) {
            ++compared_;
            ++repeats_;
            loopPosition_ = (loopPosition_ + 1) % loop_.size();
            return true;
        }
        // The board left the loop at this step: Unicorn runs the iteration up to here, then this step.
        return catchUp() && follow(step) && record(step);
    }

    // Unicorn runs the recorded iteration up to where the board is.
    bool catchUp() {
        if (!inRepeat_) return true;
        inRepeat_ = false;
        for (std::size_t i = 0; i < loopPosition_; ++i) {
            --compared_;  // counted as a repeat; follow() counts it again
            --repeats_;
            if (!follow(loop_[i], true)) return false;
        }
        return true;
    }

    Board& board_;
    UnicornOracle oracle_;
    std::uint64_t compared_ = 0;
    std::uint64_t repeats_ = 0;
    std::uint64_t entries_ = 0;
    bool lastWroteMemory_ = false;
    std::vector<BoardStep> recent_;
    std::vector<BoardStep> loop_;
    std::size_t loopPosition_ = 0;
    bool inRepeat_ = false;
};

struct Workload {
    const char* name;
    const char* line;     // typed after boot (nullptr: boot only)
    std::size_t prompts;  // the shell prompts right after the line, and again after any output
};

class LockstepFirmware : public ::testing::TestWithParam<Workload> {};

std::size_t prompts(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find("\r\n>"); at != std::string::npos; at = text.find("\r\n>", at + 1)) ++n;
    return n;
}

TEST_P(LockstepFirmware, BoardMatchesUnicornAfterEveryInstruction) {
    constexpr std::uint64_t kStepLimit = 20'000'000;
    constexpr Ticks kSettle = millis(30);  // a few system ticks after the last prompt
    const Workload& w = GetParam();
    auto board = makeTavrelBoard();
    board->load(firmwarePath("tavrel-image.elf"));
    Terminal& terminal = board->get<Terminal>();
    FirmwareLockstep lockstep(*board);
    ASSERT_TRUE(lockstep.runUntil([&] { return prompts(terminal.received()) >= 1; }, kStepLimit))
        << "console: " << terminal.received();
    if (w.line) {
        terminal.type(std::string(w.line) + "\r");
        ASSERT_TRUE(lockstep.runUntil(
            [&] { return !terminal.inputPending() && prompts(terminal.received()) >= 1 + w.prompts; }, kStepLimit))
            << "console: " << terminal.received();
    }
    const Ticks end = board->now() + kSettle;
    ASSERT_TRUE(lockstep.runUntil([&] { return board->now() >= end; }, kStepLimit));
    EXPECT_TRUE(board->loudReports().empty());
    EXPECT_FALSE(board->fault().has_value());
    RecordProperty("instructions_compared", static_cast<int>(lockstep.compared()));
    RecordProperty("loop_repeats", static_cast<int>(lockstep.repeats()));
    std::printf("%s: %llu instructions compared (%llu of them loop repeats), %llu exception entries\n", w.name,
                static_cast<unsigned long long>(lockstep.compared()),
                static_cast<unsigned long long>(lockstep.repeats()),
                static_cast<unsigned long long>(lockstep.entries()));
}

INSTANTIATE_TEST_SUITE_P(Workloads, LockstepFirmware,
                         ::testing::Values(Workload{"Boot", nullptr, 0}, Workload{"Help", "help", 2},
                                           Workload{"Dia", "dia", 2}, Workload{"Pwm", "pwm 50 1000", 1},
                                           Workload{"Ctrl", "ctrl", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::lockstep
