/*
 * Turns text such as "1.5 ms" into ticks using integers only, so no binary fraction can shift the
 * result. The text is split into whole digits, decimals and unit, their lengths are checked, and
 * only then is the number scaled, rounded and held against the limit.
 */
#include "cli/duration.h"

#include <algorithm>
#include <cctype>

#include "cli/text_format.h"

namespace tavrel::cli {

// Read by hand: the digits are counted before any is converted.
ParsedDuration parseDuration(std::string_view textView, Ticks limit, const std::string& limitWhat) {
    const std::string text(textView);
    const std::string notDuration = inQuotes(text) + " is not a duration (a number and us, ms or s)";
    std::size_t at = text.find_first_not_of(' ');
    auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        return text.substr(from, at - from);
    };
    if (at == std::string::npos) return {0, notDuration};
    const std::string whole = digits();
    std::string fraction;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = digits();
        if (fraction.empty()) return {0, notDuration};
    }
    // Capped to the text's size because substr() throws when it starts beyond the end, as it would
    // for "5" with no unit.
    at = std::min(text.find_first_not_of(' ', at), text.size());
    const std::size_t unitEnd = std::min(text.find(' ', at), text.size());
    const std::string unitName = text.substr(at, unitEnd - at);
    // Digits before the point are required, so ".5s" is refused, as is anything after the unit.
    if (whole.empty() || text.find_first_not_of(' ', unitEnd) != std::string::npos ||
        (unitName != "us" && unitName != "ms" && unitName != "s"))
        return {0, notDuration};
    const std::string tooLong = inQuotes(text) + " is longer than " + limitWhat + " (at most " +
                                std::to_string(limit / kTicksPerSecond) + " s)";
    const std::size_t leadingZeros = std::min(whole.find_first_not_of('0'), whole.size());
    // Twelve digits and nine decimals keep the mantissa below 10^21, which is too big for 64 bits
    // but fits in 128.
    if (whole.size() - leadingZeros > 12) return {0, tooLong};
    if (fraction.size() > 9) return {0, inQuotes(text) + " has more decimals than a tick resolves (9 at most)"};
    const Ticks unit = unitName == "us" ? kTicksPerMicro : unitName == "ms" ? kTicksPerMilli : kTicksPerSecond;
    // For "1.25 ms" the scale is 100 and the mantissa 125, so the result is (125 * unit + 50) /
    // 100.
    unsigned __int128 scale = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    unsigned __int128 mantissa = 0;
    for (const char digit : whole.substr(leadingZeros) + fraction) mantissa = mantissa * 10 + unsigned(digit - '0');
    // Rounded to the nearest tick.
    const unsigned __int128 ticks = (mantissa * unit + scale / 2) / scale;
    if (ticks > limit) return {0, tooLong};
    return {static_cast<Ticks>(ticks), ""};
}

}  // namespace tavrel::cli
