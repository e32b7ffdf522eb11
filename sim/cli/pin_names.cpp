/*
 * Resolves a pin's name by looking first among the board's named pins and then reading it as a
 * port pin, Pn.m. findNamedPin() does the work, findPin() drops the shown name from its result,
 * and pinNamesHelp() describes the accepted names for messages.
 */
#include "cli/pin_names.h"

#include <cctype>

#include "board/board_description.h"
#include "models/pads.h"

namespace tavrel::cli {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A decimal number of one or two digits below `limit`, read from `text`
// at `at` onwards; a longer one is out of range without being converted.
std::optional<unsigned> smallNumber(std::string_view text, std::size_t& at, unsigned limit) {
    const std::size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    // The limit of two digits also keeps value below 100, far from overflow. 02 is taken as 2, but
    // 002 is refused.
    if (at == from || at - from > 2) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = from; i < at; ++i) value = value * 10 + unsigned(text[i] - '0');
    if (value >= limit) return std::nullopt;
    return value;
}

}  // namespace

std::optional<VcdPin> findNamedPin(const BoardDescription& board, std::string_view name) {
    for (const NamedPin& p : board.pins)
        if (sameIgnoringCase(p.name, name)) return VcdPin{p.name, p.pin};
    if (name.empty() || (name[0] != 'P' && name[0] != 'p')) return std::nullopt;
    // For p2.11, at goes from 1 to 2 past the port, to 3 past the dot and to 5, the length, past
    // the number; P2.11x stops short of its length and is refused.
    std::size_t at = 1;
    const auto port = smallNumber(name, at, Pads::kPorts);
    if (!port || at == name.size() || name[at] != '.') return std::nullopt;
    ++at;
    const auto number = smallNumber(name, at, Pads::kPinsPerPort);
    if (!number || at != name.size()) return std::nullopt;
    const PinName pin{static_cast<std::uint8_t>(*port), static_cast<std::uint8_t>(*number)};
    return VcdPin{toString(pin), pin};
}

std::optional<PinName> findPin(const BoardDescription& board, std::string_view name) {
    const auto found = findNamedPin(board, name);
    if (!found) return std::nullopt;
    return found->pin;
}

std::string pinNamesHelp(const BoardDescription& board) {
    std::string names;
    for (const NamedPin& p : board.pins) names += (names.empty() ? "" : ", ") + upperCaseName(p);
    // The ranges are written out here and do not follow Pads::kPorts or Pads::kPinsPerPort.
    return names + " (in any case), or Pn.m with n 0 to 2 and m 0 to 15";
}

}  // namespace tavrel::cli
