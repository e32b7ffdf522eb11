// What a run collects from its boards (one, or one per scenario, in any
// number of threads): coverage counts, cycles per call stack, and the
// trace-event tracks; the LCOV tracefile and the collapsed stacks of all of
// them together.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "board/board.h"
#include "board/code_locations.h"
#include "debugging/insight/call_stacks.h"
#include "debugging/insight/coverage.h"
#include "debugging/insight/source_lines.h"
#include "debugging/insight/trace_events.h"

namespace tavrel {

class RunInsights {
public:
    struct Wanted {
        bool coverage = false;
        bool profile = false;
        TraceEventsFile* trace = nullptr;  // the tracks go there
        bool any() const { return coverage || profile || trace; }
    };
    // `image`: the image every observed board runs.
    RunInsights(const ElfImage& image, Wanted wanted);

    // One board observed from now until finish() (or its end): then what it
    // counted is added to the run's. Board resets are part of the run.
    class Observed {
    public:
        Observed(RunInsights& run, Board& board, const std::string& name);
        ~Observed();
        Observed(const Observed&) = delete;
        Observed& operator=(const Observed&) = delete;
        void finish();
        const CallStacks* stacks() const { return stacks_.get(); }

    private:
        // Installed when nothing but coverage is wanted: the core counts.
        struct CountOnly final : cpu::Observer {
            void onTransfer(const cpu::Transfer&, const cpu::State&) override {}
        };
        RunInsights& run_;
        Board& board_;
        CountOnly countOnly_;
        std::unique_ptr<CallStacks> stacks_;
        std::unique_ptr<BoardTrace> trace_;
        std::size_t resetListener_ = 0;
        bool finished_ = false;
    };
    std::unique_ptr<Observed> observe(Board& board, const std::string& name) {
        return std::make_unique<Observed>(*this, board, name);
    }

    const ElfImage& image() const { return image_; }
    // What every finished board counted.
    void writeLcov(std::ostream& out, const SourceLines& lines, const std::string& testName) const;
    // "frame;frame;frame cycles" lines, sorted.
    void writeProfile(std::ostream& out) const;
    const std::map<std::string, std::uint64_t>& profile() const { return profile_; }

private:
    const ElfImage& image_;
    const Wanted wanted_;
    const CodeLocations code_;
    mutable std::mutex mutex_;
    CoverageCounts coverage_;
    std::map<std::string, std::uint64_t> profile_;
};

// "main;[SysTick];SysTick_Handler" of a charged stack.
std::string collapsedStack(const CallStacks& stacks, const std::vector<FrameKey>& stack);

}  // namespace tavrel
