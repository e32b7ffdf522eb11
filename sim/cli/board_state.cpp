/*
 * Turns a running board into a report in two steps. captureState copies pin levels, PWM, bridge,
 * console and fault data from the board's models into a plain BoardState, on top of the names
 * initialState sets; stateSummary and stateJson then format that copy without touching the board.
 * Both formatters therefore also work on a state that was never captured, and must cope with its
 * empty fields. captureState does not fill consoleDropped: it stays 0 unless the caller sets it
 * before the JSON is written.
 */
#include "cli/board_state.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/board_description.h"
#include "cli/pin_names.h"
#include "cli/text_format.h"
#include "models/ccu4.h"
#include "models/usic.h"

namespace tavrel::cli {

namespace {

// Names this layout of the state file (docs/state.schema.json); a change
// that drops or redefines a field changes it.
constexpr const char* kStateFormat = "tavrel-sim-state/2";

// Pads to two digits, so 5 becomes "0x05".
std::string hexByte(unsigned value) { return format("0x%02X", value); }
// An SPI word in as many hex digits as its bits need.
std::string hexSpiWord(unsigned value, unsigned bits) { return format("0x%0*X", int((bits + 3) / 4), value); }
std::string hexWord(std::uint32_t value) { return format("0x%08X", unsigned(value)); }

// JSON null keeps "not known" apart from a true 0. Both branches name the JSON type because a
// double and nullptr have no common type for the conditional.
nlohmann::ordered_json optionalNumber(bool known, double value) {
    return known ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Sets only what the description alone decides, the pin names and their order; captureState starts
// from it too, so states from before and after a run list the same pins.
BoardState initialState(const BoardDescription& description) {
    BoardState s;
    for (const NamedPin& named : description.pins)
        if (named.role == PinRole::Level) s.pins.push_back({upperCaseName(named), named.pin});
    s.pwmPin = toString(description.pwmPin().pin);
    return s;
}

BoardState captureState(Board& board) {
    const BoardDescription& description = board.description();
    BoardState s = initialState(description);
    // Read first: the pin levels, PWM input, diagnosis and output stage below are all asked for at
    // this one time, which makes the snapshot consistent.
    s.time = board.now();
    s.instructions = board.instructions();
    s.cycles = board.cycles();
    for (BoardState::PinLevel& p : s.pins) p.level = board.pads().level(p.pin, s.time);

    const BridgeChip& bridge = board.get<BridgeChip>();
    const PinName pwmPin = description.pwmPin().pin;
    s.pwm = bridge.pwmInput(s.time);
    const Ccu4& ccu4 = board.get<Ccu4>();
    // The description's PWM pin must have a slice driving it; value() throws on an empty result,
    // so no slice state is reported for a wrong index.
    const unsigned sliceIndex = ccu4.sliceDriving(pwmPin).value();
    const Ccu4::SliceState slice = ccu4.slice(sliceIndex);
    // Index 2 gives "CC42".
    s.slice.name = format("CC4%u", sliceIndex);
    s.slice.prescaler = slice.prescaler;
    s.slice.period = slice.period;
    s.slice.compare = slice.compare;
    s.slice.running = slice.running;

    s.diagnosis = bridge.diagnosis(s.time);
    s.control = bridge.control();
    s.revision = bridge.revision();
    s.stage = bridge.outputStage(s.time);
    const std::vector<BridgeChip::SpiWord>& log = bridge.spiLog();
    // Copies the tail of the log. The min keeps the start inside it: with fewer words than
    // kSpiKept the offset is the whole size and copying starts at the first word.
    s.spi.assign(log.end() - std::ptrdiff_t(std::min(log.size(), BridgeChip::kSpiKept)), log.end());
    // The count is asked for separately because the copied list is capped and its size cannot
    // stand in for the total.
    s.spiWords = bridge.spiWordCount();

    const Terminal& terminal = board.get<Terminal>();
    s.bytesTyped = terminal.bytesSent();
    s.bytesTaken = terminal.bytesTaken();
    s.bytesReceived = terminal.receivedCount();
    s.rxOverruns = board.get<Usic>().rxOverruns(description.consoleChannel);
    s.lineErrors = terminal.errors();
    s.lineErrorCount = terminal.errorCount();

    s.stack = board.stackUse();
    s.fault = board.fault();
    s.loudReports = board.loudReports();
    return s;
}

// Works from the copy alone. The fault and register access lines appear only when there is
// something to tell; the others are always there.
std::string stateSummary(const BoardState& s) {
    std::string text;
    text += format("-- board at %.6f s --\r\n", toSeconds(s.time));
    std::string levels;
    // The separator depends on whether text was already added, so two pins read "DIS 1", two
    // spaces, then the next pin.
    for (const BoardState::PinLevel& p : s.pins)
        levels += format("%s%s %d", levels.empty() ? "" : "  ", p.name.c_str(), p.level);
    text += levels + "\r\n";
    // As the state file has it: no frequency for a constant level or one
    // not measured yet.
    const std::string pwm = s.pwm.constantLevel     ? std::string(s.pwm.level ? "constant high" : "constant low")
                            : s.pwm.frequencyHz > 0 ? format("%.1f Hz, %.1f %%", s.pwm.frequencyHz, s.pwm.dutyPercent)
                                                    : std::string("not measured yet");
    text += format("PWM %s: %s  (slice %s %s: prescaler %u, period %u, compare %u)\r\n", s.pwmPin.c_str(), pwm.c_str(),
                   s.slice.name.c_str(), s.slice.running ? "running" : "stopped", s.slice.prescaler,
                   unsigned(s.slice.period), unsigned(s.slice.compare));
    text += format("bridge: %s%s", toString(s.stage.stage), s.stage.spiControl ? " (SPI control)" : "");
    // A stage that is not off but has frequency 0 is not switching, so its duty only tells on from
    // off: 0 Hz at 100 % prints "switched constantly on". An off stage gets neither addition.
    if (s.stage.stage != BridgeChip::Stage::Off && s.stage.pwmFrequencyHz == 0)
        text += format(", switched constantly %s", s.stage.pwmDutyPercent > 0 ? "on" : "off");
    else if (s.stage.stage != BridgeChip::Stage::Off)
        text += format(", %.1f Hz, %.1f %%", s.stage.pwmFrequencyHz, s.stage.pwmDutyPercent);
    text += format("; diagnosis 0x%02X, control 0x%02X, revision 0x%02X; %zu SPI words\r\n", s.diagnosis, s.control,
                   s.revision, s.spiWords);
    text += format("console: %zu typed, %zu taken, %zu received, %u overruns, %zu line errors\r\n", s.bytesTyped,
                   s.bytesTaken, s.bytesReceived, s.rxOverruns, s.lineErrorCount);
    // Why the firmware stopped, if it did, as the state file's fault has it.
    if (s.fault)
        text += format("fault: %s at pc 0x%08X: %s\r\n", toString(s.fault->kind), unsigned(s.fault->faultPc),
                       describe(*s.fault).c_str());
    // Gives the number of reports but describes only the last; the emptiness check is also what
    // makes back() valid.
    if (!s.loudReports.empty())
        text += format("register access stopped the run (%zu reported): %s\r\n", s.loudReports.size(),
                       describe(s.loudReports.back()).c_str());
    return text;
}

// The ordered JSON type keeps fields in the order written here. Missing values become null rather
// than absent keys, so a reader finds the same top-level members in every state.
nlohmann::ordered_json stateJson(const BoardState& s) {
    using Json = nlohmann::ordered_json;
    // A constant level still has a duty: constant high gives duty_percent 100 and constant_level
    // 1, constant low gives 0 and 0. With neither a constant level nor a frequency, duty and
    // frequency are both null.
    Json pwm = {{"pin", s.pwmPin},
                {"frequency_hz", optionalNumber(s.pwm.frequencyHz > 0, s.pwm.frequencyHz)},
                {"duty_percent", s.pwm.constantLevel ? Json(s.pwm.level ? 100.0 : 0.0)
                                                     : optionalNumber(s.pwm.frequencyHz > 0, s.pwm.dutyPercent)},
                {"constant_level", s.pwm.constantLevel ? Json(int(s.pwm.level)) : Json(nullptr)},
                {"constant_since_s", s.pwm.constantLevel ? Json(toSeconds(s.pwm.constantSince)) : Json(nullptr)},
                {"slice",
                 {{"name", s.slice.name},
                  {"running", s.slice.running},
                  {"prescaler", s.slice.prescaler},
                  {"period", s.slice.period},
                  {"compare", s.slice.compare}}}};

    // Made an array explicitly, since a default JSON value would be written as null, not [], when
    // no word was logged. The hex width follows the word: 16 bits give four digits, 9 bits give
    // three.
    Json spi = Json::array();
    for (const BridgeChip::SpiWord& w : s.spi)
        spi.push_back({{"time_s", toSeconds(w.time)},
                       {"frame", w.frame},
                       {"frame_selected_s", toSeconds(w.frameSelected)},
                       {"bits", w.bits},
                       {"mosi", w.received},
                       {"mosi_hex", hexSpiWord(w.received, w.bits)},
                       {"miso", w.sent},
                       {"miso_hex", hexSpiWord(w.sent, w.bits)}});
    Json bridge = {{"diagnosis", s.diagnosis},
                   {"diagnosis_hex", hexByte(s.diagnosis)},
                   {"control", s.control},
                   {"control_hex", hexByte(s.control)},
                   {"revision", s.revision},
                   {"revision_hex", hexByte(s.revision)},
                   {"output_stage", toString(s.stage.stage)},
                   {"spi_control", s.stage.spiControl},
                   {"pwm_frequency_hz", s.stage.pwmFrequencyHz},
                   {"pwm_duty_percent", s.stage.pwmDutyPercent},
                   {"spi_words", s.spiWords},
                   {"spi", spi}};

    Json lineErrors = Json::array();
    for (const Terminal::LineError& e : s.lineErrors)
        lineErrors.push_back({{"kind", toString(e.kind)}, {"time_s", toSeconds(e.time)}, {"detail", e.detail}});
    Json console = {{"bytes_typed", s.bytesTyped},       {"bytes_taken", s.bytesTaken},
                    {"bytes_received", s.bytesReceived}, {"rx_overruns", s.rxOverruns},
                    {"dropped_bytes", s.consoleDropped}, {"line_error_count", s.lineErrorCount},
                    {"line_errors", lineErrors}};

    // Stays null without a fault. A fault that carries no address still has both address fields,
    // as null.
    Json fault = nullptr;
    if (s.fault)
        fault = {{"kind", toString(s.fault->kind)},
                 {"exception", s.fault->exception},
                 {"pc", s.fault->faultPc},
                 {"pc_hex", hexWord(s.fault->faultPc)},
                 {"address", s.fault->address ? Json(*s.fault->address) : Json(nullptr)},
                 {"address_hex", s.fault->address ? Json(hexWord(*s.fault->address)) : Json(nullptr)},
                 {"time_s", toSeconds(s.fault->time)},
                 {"text", describe(*s.fault)}};
    Json loud = Json::array();
    for (const LoudReport& r : s.loudReports)
        loud.push_back({{"pc", r.pc},
                        {"pc_hex", hexWord(r.pc)},
                        {"address", r.address},
                        {"address_hex", hexWord(r.address)},
                        {"time_s", toSeconds(r.time)},
                        {"text", describe(r)}});

    // An object even without pins. Names are the keys, so they must be distinct: a repeated one
    // would overwrite the earlier level.
    Json pins = Json::object();
    for (const BoardState::PinLevel& p : s.pins) pins[p.name] = int(p.level);

    // The time is given in seconds for reading and also as the unconverted tick count.
    return {{"format", kStateFormat},
            {"time_s", toSeconds(s.time)},
            {"time_ticks", s.time},
            {"instructions", s.instructions},
            {"cycles", s.cycles},
            {"pins", pins},
            {"pwm", pwm},
            {"bridge", bridge},
            {"console", console},
            {"stack",
             s.stack ? Json{{"peak_bytes", s.stack->peakBytes}, {"size_bytes", s.stack->sizeBytes}} : Json(nullptr)},
            {"fault", fault},
            {"loud_reports", loud}};
}

// The whole text is built before any of it reaches the stream. dump throws on strings that are not
// valid UTF-8, and then nothing has been written.
void writeStateJson(std::ostream& out, const BoardState& state) { out << stateJson(state).dump(2) << '\n'; }

}  // namespace tavrel::cli
