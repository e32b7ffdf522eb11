#include "board_state.h"

#include <cstdio>

#include "board.h"
#include "ccu4.h"
#include "text_format.h"
#include "usic.h"

namespace tavrel::cli {

namespace {

constexpr unsigned kPwmSlice = 2;
constexpr unsigned kConsoleChannel = 0;

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += format("\\u%04x", unsigned(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out + "\"";
}

std::string seconds(Ticks t) { return format("%.9f", toSeconds(t)); }

}  // namespace

BoardState captureState(Board& board) {
    BoardState s;
    s.time = board.now();
    const Pads& pads = board.pads();
    s.dis = pads.level(kDis, s.time);
    s.dir = pads.level(kDir, s.time);
    s.led1 = pads.level(kLed1, s.time);
    s.led2 = pads.level(kLed2, s.time);

    const BridgeChip& bridge = board.get<BridgeChip>();
    s.pwm = bridge.pwmInput(s.time);
    const Ccu4::SliceState slice = board.get<Ccu4>().slice(kPwmSlice);
    s.slice.prescaler = slice.prescaler;
    s.slice.period = slice.period;
    s.slice.compare = slice.compare;
    s.slice.running = slice.running;

    s.diagnosis = bridge.diagnosis(s.time);
    s.control = bridge.control();
    s.revision = bridge.revision();
    s.stage = bridge.outputStage(s.time);
    s.spi = bridge.spiLog();

    const Terminal& terminal = board.get<Terminal>();
    s.bytesTyped = terminal.bytesSent();
    s.bytesTaken = terminal.bytesTaken();
    s.bytesReceived = terminal.received().size();
    s.rxOverruns = board.get<Usic>().rxOverruns(kConsoleChannel);
    s.lineErrors = terminal.errors();

    if (board.fault()) s.fault = describe(*board.fault());
    for (const LoudReport& report : board.loudReports()) s.loudReports.push_back(describe(report));
    return s;
}

std::string stateSummary(const BoardState& s) {
    std::string text;
    text += format("-- board at %.6f s --\r\n", toSeconds(s.time));
    text += format("DIS %d  DIR %d  LED1 %d  LED2 %d\r\n", s.dis, s.dir, s.led1, s.led2);
    text += format("PWM P2.10: %.1f Hz, %.1f %%  (slice CC42 %s: prescaler %u, period %u, compare %u)\r\n",
                   s.pwm.frequencyHz, s.pwm.dutyPercent, s.slice.running ? "running" : "stopped",
                   s.slice.prescaler, unsigned(s.slice.period), unsigned(s.slice.compare));
    text += format("bridge: %s%s", toString(s.stage.stage), s.stage.spiControl ? " (SPI control)" : "");
    if (s.stage.stage != BridgeChip::Stage::Off)
        text += format(", %.1f Hz, %.1f %%", s.stage.pwmFrequencyHz, s.stage.pwmDutyPercent);
    text += format("; diagnosis 0x%02X, control 0x%02X, revision 0x%02X; %zu SPI words\r\n", s.diagnosis,
                   s.control, s.revision, s.spi.size());
    text += format("console: %zu typed, %zu taken, %zu received, %u overruns, %zu line errors\r\n", s.bytesTyped,
                   s.bytesTaken, s.bytesReceived, s.rxOverruns, s.lineErrors.size());
    return text;
}

void writeStateJson(std::ostream& out, const BoardState& s) {
    out << "{\n";
    out << "  \"time_s\": " << seconds(s.time) << ",\n";
    out << "  \"time_ticks\": " << s.time << ",\n";
    out << format("  \"pins\": {\"DIS\": %d, \"DIR\": %d, \"LED1\": %d, \"LED2\": %d},\n", s.dis, s.dir, s.led1,
                  s.led2);
    out << "  \"pwm\": {\n";
    out << format("    \"pin\": \"P2.10\", \"frequency_hz\": %.3f, \"duty_percent\": %.3f,\n", s.pwm.frequencyHz,
                  s.pwm.dutyPercent);
    out << format("    \"slice\": {\"name\": \"CC42\", \"running\": %s, \"prescaler\": %u, \"period\": %u, "
                  "\"compare\": %u}\n",
                  s.slice.running ? "true" : "false", s.slice.prescaler, unsigned(s.slice.period),
                  unsigned(s.slice.compare));
    out << "  },\n";
    out << "  \"bridge\": {\n";
    out << format("    \"diagnosis\": %u, \"control\": %u, \"revision\": %u,\n", s.diagnosis, s.control,
                  s.revision);
    out << format("    \"output_stage\": \"%s\", \"spi_control\": %s, \"pwm_frequency_hz\": %.3f, "
                  "\"pwm_duty_percent\": %.3f,\n",
                  toString(s.stage.stage), s.stage.spiControl ? "true" : "false", s.stage.pwmFrequencyHz,
                  s.stage.pwmDutyPercent);
    out << "    \"spi\": [";
    for (std::size_t i = 0; i < s.spi.size(); ++i) {
        const BridgeChip::SpiWord& w = s.spi[i];
        out << (i ? ",\n      " : "\n      ")
            << format("{\"time_s\": %s, \"frame\": %u, \"bits\": %u, \"received\": %u, \"sent\": %u}",
                      seconds(w.time).c_str(), w.frame, w.bits, unsigned(w.received), unsigned(w.sent));
    }
    out << (s.spi.empty() ? "]\n" : "\n    ]\n");
    out << "  },\n";
    out << "  \"console\": {\n";
    out << format("    \"bytes_typed\": %zu, \"bytes_taken\": %zu, \"bytes_received\": %zu, \"rx_overruns\": %u,\n",
                  s.bytesTyped, s.bytesTaken, s.bytesReceived, s.rxOverruns);
    out << "    \"line_errors\": [";
    for (std::size_t i = 0; i < s.lineErrors.size(); ++i) {
        const Terminal::LineError& e = s.lineErrors[i];
        out << (i ? ", " : "") << "{\"kind\": " << jsonString(toString(e.kind)) << ", \"time_s\": " << seconds(e.time)
            << ", \"detail\": " << jsonString(e.detail) << "}";
    }
    out << "]\n";
    out << "  },\n";
    out << "  \"fault\": " << (s.fault ? jsonString(*s.fault) : "null") << ",\n";
    out << "  \"loud_reports\": [";
    for (std::size_t i = 0; i < s.loudReports.size(); ++i) out << (i ? ", " : "") << jsonString(s.loudReports[i]);
    out << "]\n";
    out << "}\n";
}

}  // namespace tavrel::cli
