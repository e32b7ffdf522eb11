// Durations and instants of board time as the command line and scenario
// files write them: "250ms", "1.5 s", "100us", a number and a unit (us, ms, s).
#pragma once
#include <string>
#include <string_view>

#include "core/sim_time.h"

namespace tavrel::cli {

// The latest instant of board time an option or step names: about a day,
// far beyond any run.
inline constexpr Ticks kLatestInstant = 100'000 * kTicksPerSecond;

struct ParsedDuration {
    Ticks ticks = 0;    // rounded to the nearest tick
    std::string error;  // why the text is none, "" when it is one
};

// At most `limit`; `limitWhat` names the limit in the error ("a step may take").
ParsedDuration parseDuration(std::string_view text, Ticks limit, const std::string& limitWhat);

}  // namespace tavrel::cli
