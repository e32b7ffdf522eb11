#include "cli/junit_report.h"

#include "cli/text_format.h"

namespace tavrel::cli {

namespace {

// Text for an XML attribute (line ends kept as character references) or
// element (lines end in a newline alone). XML 1.0 has no way to carry most control characters, so those
// (the console's backspaces) are written as \xNN.
std::string xml(const std::string& text, bool attribute = true) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r':
            if (attribute) out += "&#13;";
            break;
        case '\t': out += "&#9;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += format("\\x%02X", unsigned(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out;
}

// A firmware that faulted, a file that did not load or a simulator that
// failed is an error; a check that found something else, or a wait that ran
// out of time, a failure.
bool isError(const ScenarioResult& r) {
    return r.outcome == "firmware fault" || r.outcome == "bad scenario file" || r.outcome == "simulator error";
}

std::string secondsText(Ticks t) { return format("%.6f", toSeconds(t)); }

}  // namespace

void writeJunitReport(std::ostream& out, const std::vector<ScenarioResult>& results) {
    std::size_t failures = 0, errors = 0;
    Ticks total = 0;
    for (const ScenarioResult& r : results) {
        if (!r.passed) ++(isError(r) ? errors : failures);
        total += r.boardTime;
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"tavrel-sim scenarios\" tests=\"" << results.size() << "\" failures=\"" << failures
        << "\" errors=\"" << errors << "\" time=\"" << secondsText(total) << "\">\n";
    out << "  <testsuite name=\"tavrel-sim scenarios\" tests=\"" << results.size() << "\" failures=\"" << failures
        << "\" errors=\"" << errors << "\" skipped=\"0\" time=\"" << secondsText(total) << "\">\n";
    for (const ScenarioResult& r : results) {
        out << "    <testcase name=\"" << xml(r.name) << "\" classname=\"" << xml(r.file) << "\" file=\"" << xml(r.file)
            << "\" time=\"" << secondsText(r.boardTime) << "\">\n";
        if (!r.passed) {
            const char* element = isError(r) ? "error" : "failure";
            out << "      <" << element << " type=\"" << xml(r.outcome) << "\" message=\"" << xml(r.summary) << "\">"
                << xml(r.report, false) << "</" << element << ">\n";
        }
        out << "      <system-out>" << xml(r.log + r.console, false) << "</system-out>\n";
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n";
    out << "</testsuites>\n";
}

}  // namespace tavrel::cli
