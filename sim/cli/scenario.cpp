/*
 * Turns a YAML scenario file into a list of typed steps, checking names, ranges and state paths
 * before a board runs. load() checks the top-level map and hands each list entry to loadStep(),
 * which finds the parser for its key in a table. That parser reads the value through small typed
 * readers and fills step.action. A refusal ends the load with a ScenarioError, so a Scenario comes
 * back only when all its steps were accepted. The Loader keeps the source lines and the current
 * step's line for messages, so it serves one file only.
 */
#include "scenario.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "board_state.h"
#include "monitor.h"

namespace tavrel::cli {

namespace {

// How long wait-serial and wait-pin wait when the step gives no timeout.
constexpr Ticks kDefaultWaitTimeout = millis(1000);

// What is wrong with `pointer` as a path into the state document: not a
// JSON pointer, or a member the document never has (list indexes are taken
// as they come); empty when it is fine.
std::string checkStatePointer(const std::string& pointer) {
    nlohmann::ordered_json::json_pointer path;
    try {
        path = nlohmann::ordered_json::json_pointer(pointer);
    } catch (const nlohmann::json::parse_error&) {
        return "not a JSON pointer (it begins with '/', e.g. /bridge/output_stage)";
    }
    std::vector<std::string> tokens;
    // parent_pointer() drops the last token on each round, so tokens come out back to front and
    // are inserted at the front: /a/b yields b, then a. The root pointer is empty and ends the
    // loop.
    for (auto rest = path; !rest.empty(); rest = rest.parent_pointer()) tokens.insert(tokens.begin(), rest.back());
    if (tokens.empty()) return "names the whole document, not one value";

    // Members are the same in every state; lists differ from run to run.
    const nlohmann::ordered_json document = stateJson(BoardState{});
    const nlohmann::ordered_json* at = &document;
    std::string walked;
    for (const std::string& token : tokens) {
        // Nothing below a list or a null is checked, since a default-built state cannot show what
        // a run will put there.
        if (at->is_array() || at->is_null()) return "";  // filled in as the run goes
        if (!at->is_object()) return "'" + walked + "' is a single value with no member '" + token + "'";
        const auto member = at->find(token);
        if (member == at->end()) {
            std::string known;
            for (const auto& [key, value] : at->items()) known += (known.empty() ? "" : ", ") + key;
            return "the state has no '" + walked + "/" + token + "' (members there: " + known + ")";
        }
        // `walked` is the part of the path already found, for the messages: with /a/b it is ""
        // while a is looked up and /a while b is.
        walked += "/" + token;
        at = &*member;
    }
    return "";
}

// Reads one file's steps; every refusal names the file and line.
class Loader {
public:
    explicit Loader(std::string path) : path_(std::move(path)) {}

    Scenario load() {
        std::ifstream file(path_, std::ios::binary);
        if (!file) throw ScenarioError(path_ + ": cannot read the file");
        std::stringstream text;
        // Read whole, because the text is used three times: for the ELF check, for the source
        // lines quoted in steps and by the YAML parser.
        text << file.rdbuf();
        // `--scenario a.yaml image.elf` takes the image for a scenario too.
        if (text.str().rfind("\x7f" "ELF", 0) == 0)
            throw ScenarioError(path_ + ": a firmware image, not a scenario (give the image before --scenario)");
        splitLines(text.str());

        YAML::Node root;
        try {
            root = YAML::Load(text.str());
        } catch (const YAML::ParserException& e) {
            // yaml-cpp counts lines from 0, the message from 1.
            throw ScenarioError(path_ + ":" + std::to_string(e.mark.line + 1) + ": not YAML: " + e.msg);
        }
        if (!root.IsMap()) refuse(root, "a scenario is a map with a 'steps' list (and an optional 'name')");
        const auto keys = checkKeys(root, {"name", "description", "steps"}, {"steps"});
        Scenario scenario;
        scenario.file = path_;
        scenario.name = keys.count("name") ? scalar(root["name"]) : stem();
        // The description is not kept. scalar() is called for its refusal of a list, a map or an
        // empty value.
        if (keys.count("description")) scalar(root["description"]);
        const YAML::Node steps = root["steps"];
        // An empty `steps:` is a null node, not a sequence, so it is refused here too.
        if (!steps.IsSequence() || steps.size() == 0) refuse(steps, "'steps' is a list of one or more steps");
        for (const YAML::Node& step : steps) scenario.steps.push_back(loadStep(step));
        return scenario;
    }

private:
    using Parse = std::function<void(Loader&, const YAML::Node& value, Step& step)>;

    // Marked noreturn, so that the readers below can end in a refusal without returning a value.
    [[noreturn]] void refuse(const YAML::Node& at, const std::string& why) const {
        throw ScenarioError(path_ + ":" + std::to_string(lineOf(at)) + ": " + why);
    }
    // An empty value has no place of its own: its step's line stands for it.
    int lineOf(const YAML::Node& node) const {
        // stepLine_ is 0 until the first step is read, so checks on the top-level map use the
        // node's own mark.
        return node.IsNull() && stepLine_ > 0 ? stepLine_ : node.Mark().line + 1;
    }

    void splitLines(const std::string& text) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // Files with Windows line ends leave a \r on each line, which would otherwise end up
            // in the quoted source.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(line);
        }
    }
    // `line` counts from 1, and a number outside the file gives an empty string. Only the
    // indentation goes: "  - delay: 5ms" becomes "- delay: 5ms".
    std::string sourceLine(int line) const {
        if (line < 1 || line > int(lines_.size())) return "";
        const std::string& text = lines_[std::size_t(line - 1)];
        const auto first = text.find_first_not_of(" \t");
        return first == std::string::npos ? "" : text.substr(first);
    }
    std::string stem() const {
        const auto slash = path_.find_last_of('/');
        std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        // Only the last suffix goes, and a leading dot is part of the name: dir/a.b.yaml gives
        // a.b, while .yaml stays .yaml.
        const auto dot = name.find_last_of('.');
        return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    }

    // The keys of map `node`, each checked against `allowed`, and the
    // `required` ones present.
    std::set<std::string> checkKeys(const YAML::Node& node, std::initializer_list<const char*> allowed,
                                    std::initializer_list<const char*> required = {}) const {
        // The returned set tells the callers which optional keys were given, so they look up only
        // those.
        std::set<std::string> seen;
        for (const auto& entry : node) {
            // A key that is itself a list or map becomes "", which matches no allowed name and is
            // refused as unknown.
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
            bool known = false;
            for (const char* name : allowed) known = known || key == name;
            if (!known) {
                std::string list;
                for (const char* name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
                refuse(entry.first, "unknown key '" + key + "' (known here: " + list + ")");
            }
            // A lookup by name could give only one of the two values, so a repeated key is
            // refused.
            if (!seen.insert(key).second) refuse(entry.first, "'" + key + "' given twice");
        }
        // Comes after the loop, so that a misspelt required key is reported as unknown, with the
        // valid names, rather than as missing.
        for (const char* name : required)
            if (!seen.count(name)) refuse(node, std::string("'") + name + "' is missing");
        return seen;
    }
    // checkKeys() for a step's value, with the test that it is a map in front. `what` is the step
    // name for the message.
    std::set<std::string> checkMap(const YAML::Node& node, const std::string& what,
                                   std::initializer_list<const char*> allowed,
                                   std::initializer_list<const char*> required = {}) const {
        if (!node.IsMap()) refuse(node, what + " takes a map {" + joined(allowed) + "}");
        return checkKeys(node, allowed, required);
    }
    static std::string joined(std::initializer_list<const char*> names) {
        std::string out;
        for (const char* name : names) out += (out.empty() ? "" : ", ") + std::string(name);
        return out;
    }

    // Readers of a single value start here, so an empty value, a list or a map is refused in one
    // place. Null is tested first because it is no scalar either and has its own message.
    std::string scalar(const YAML::Node& node) const {
        if (node.IsNull()) refuse(node, "a value is missing");
        if (!node.IsScalar()) refuse(node, "expected a single value, not a list or map");
        return node.Scalar();
    }
    // "250ms", "1.5 s", "100us": a number and a unit (us, ms, s).
    Ticks duration(const YAML::Node& node) const {
        // The whole text must match: "10 ms" and "0.5s" do, while a sign, an exponent, ".5s" or a
        // number without a unit does not.
        static const std::regex form(R"(\s*([0-9]+)(?:\.([0-9]+))?\s*(us|ms|s)\s*)");
        std::smatch m;
        const std::string text = scalar(node);
        if (!std::regex_match(text, m, form))
            refuse(node, "'" + text + "' is not a duration (a number and us, ms or s)");
        const Ticks unit = m[3] == "us" ? kTicksPerMicro : m[3] == "ms" ? kTicksPerMilli : kTicksPerSecond;
        const std::string whole = m[1], fraction = m[2];
        // Nine digits on each side make at most 18 together, which stoull() can hold in 64 bits.
        if (whole.size() > 9 || fraction.size() > 9) refuse(node, "'" + text + "' is too long a duration");
        // The digits become an integer over a power of ten, so no floating point is involved. "1.5
        // s" gives mantissa 15 and scale 10, hence 15 * unit / 10 ticks. Without a fraction the
        // scale stays 1. 128 bits leave room for the product with the unit.
        unsigned __int128 scale = 1;
        for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
        const unsigned __int128 mantissa = std::stoull(whole + fraction);
        // Rounded to the nearest tick.
        return static_cast<Ticks>((mantissa * unit + scale / 2) / scale);
    }
    // Takes just these two spellings: yes, on, True or 1 is refused.
    bool boolean(const YAML::Node& node) const {
        const std::string text = scalar(node);
        if (text == "true") return true;
        if (text == "false") return false;
        refuse(node, "'" + text + "' is not true or false");
    }
    bool level(const YAML::Node& node) const {
        const std::string text = scalar(node);
        if (text == "0") return false;
        if (text == "1") return true;
        refuse(node, "'" + text + "' is not a pin level (0 or 1)");
    }
    std::uint8_t byte(const YAML::Node& node) const {
        const std::string text = scalar(node);
        const auto value = parseByte(text);
        if (!value) refuse(node, "'" + text + "' is not a byte value (0x00 to 0xFF)");
        return *value;
    }
    // An empty list passes; a step that needs at least one byte must check for itself, as
    // write-serial does. A bad item is refused at its own line.
    std::vector<std::uint8_t> bytes(const YAML::Node& node) const {
        if (!node.IsSequence()) refuse(node, "expected a list of byte values, e.g. [0x00, 0xDF]");
        std::vector<std::uint8_t> out;
        for (const YAML::Node& item : node) out.push_back(byte(item));
        return out;
    }
    double number(const YAML::Node& node) const {
        const std::string text = scalar(node);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // strtod() stops at the first character it cannot use, so "12x" leaves `end` at the x. An
        // empty text would pass as 0 without its own test, and isfinite() refuses inf, nan and
        // overflows such as 1e999.
        if (text.empty() || *end != '\0' || !std::isfinite(value)) refuse(node, "'" + text + "' is not a number");
        return value;
    }
    // 0 is accepted; only values below it are refused.
    double positive(const YAML::Node& node) const {
        const double value = number(node);
        if (value < 0) refuse(node, "'" + node.Scalar() + "' is below 0");
        return value;
    }
    PinName pin(const YAML::Node& node) const {
        const auto pin = findPin(scalar(node));
        // scalar() has already accepted the node, so node.Scalar() is the text that was looked up.
        if (!pin) refuse(node, "unknown pin '" + node.Scalar() + "' (pins: " + pinNamesHelp() + ")");
        return *pin;
    }
    // Console text: a string, or a list of byte values.
    std::string consoleBytes(const YAML::Node& node) const {
        // The list form can carry control bytes that are awkward to write as YAML text: [0x0D,
        // 0x0A] gives those two bytes.
        if (node.IsSequence()) {
            const std::vector<std::uint8_t> list = bytes(node);
            return std::string(list.begin(), list.end());
        }
        return scalar(node);
    }
    // Compiled while loading, so a bad pattern is refused with its line instead of failing in the
    // middle of a run. A ScenarioError from scalar() is no regex_error and passes through the
    // catch.
    std::regex regex(const YAML::Node& node) const {
        try {
            return std::regex(scalar(node), std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            refuse(node, "'" + node.Scalar() + "' is not a regular expression: " + e.what());
        }
    }
    // Appends to the step's command list. step.action must already hold a step::Monitor, or
    // std::get throws, so bridge() and monitor() assign it first.
    void monitorCommand(const YAML::Node& node, const std::string& command, Step& step) const {
        if (const std::string error = Monitor::check(command); !error.empty()) refuse(node, "monitor: " + error);
        std::get<step::Monitor>(step.action).commands.push_back(command);
    }

    // ------------------------------------------------------------ steps

    void delay(const YAML::Node& v, Step& s) { s.action = step::Delay{duration(v)}; }

    // Takes a value alone or a map with options. A list of bytes is not a map and so goes the
    // short way; options not given keep the defaults of step::WriteSerial.
    void writeSerial(const YAML::Node& v, Step& s) {
        step::WriteSerial w;
        if (v.IsMap()) {
            const auto keys = checkMap(v, "write-serial", {"text", "full-rate", "timeout"}, {"text"});
            w.bytes = consoleBytes(v["text"]);
            if (keys.count("full-rate")) w.fullRate = boolean(v["full-rate"]);
            if (keys.count("timeout")) w.timeout = duration(v["timeout"]);
        } else {
            w.bytes = consoleBytes(v);
        }
        // Tested on the result, so that "" and [] are refused in both forms.
        if (w.bytes.empty()) refuse(v, "write-serial needs at least one byte");
        s.action = w;
    }

    void waitSerial(const YAML::Node& v, Step& s) {
        step::WaitSerial w;
        w.timeout = kDefaultWaitTimeout;
        if (v.IsMap()) {
            const auto keys = checkMap(v, "wait-serial", {"text", "regex", "timeout"});
            // Each count is 0 or 1, so equal counts mean that neither or both were given.
            if (keys.count("text") == keys.count("regex")) refuse(v, "wait-serial takes either text or regex");
            if (keys.count("text")) w.text = scalar(v["text"]);
            else {
                // The pattern's text is kept beside the compiled regex, and the test for an empty
                // text below covers it too.
                w.text = scalar(v["regex"]);
                w.regex = regex(v["regex"]);
            }
            if (keys.count("timeout")) w.timeout = duration(v["timeout"]);
        } else {
            w.text = scalar(v);
        }
        if (w.text.empty()) refuse(v, "wait-serial needs a text to wait for");
        s.action = w;
    }

    void expectSerialQuiet(const YAML::Node& v, Step& s) { s.action = step::ExpectSerialQuiet{duration(v)}; }

    void expectPin(const YAML::Node& v, Step& s) {
        checkMap(v, "expect-pin", {"pin", "value"}, {"pin", "value"});
        // Braces evaluate from left to right, so the pin is checked before the level. The name as
        // written is stored beside the pin it resolves to.
        s.action = step::ExpectPin{scalar(v["pin"]), pin(v["pin"]), level(v["value"])};
    }

    void waitPin(const YAML::Node& v, Step& s) {
        const auto keys = checkMap(v, "wait-pin", {"pin", "value", "timeout"}, {"pin", "value"});
        s.action = step::WaitPin{scalar(v["pin"]), pin(v["pin"]), level(v["value"]),
                                 keys.count("timeout") ? duration(v["timeout"]) : kDefaultWaitTimeout};
    }

    void expectPwm(const YAML::Node& v, Step& s) {
        const auto keys = checkMap(v, "expect-pwm", {"frequency-hz", "duty-percent", "tolerance-percent"});
        step::ExpectPwm e;
        if (keys.count("frequency-hz")) e.frequencyHz = positive(v["frequency-hz"]);
        if (keys.count("duty-percent")) {
            e.dutyPercent = positive(v["duty-percent"]);
            if (*e.dutyPercent > 100) refuse(v["duty-percent"], "a duty cycle is 0 to 100 percent");
        }
        if (keys.count("tolerance-percent")) e.tolerancePercent = positive(v["tolerance-percent"]);
        // A tolerance alone leaves nothing to compare. duty-percent: 0 counts as given, since the
        // test is whether a value was set.
        if (!e.frequencyHz && !e.dutyPercent) refuse(v, "expect-pwm needs frequency-hz or duty-percent");
        s.action = e;
    }

    void expectSpi(const YAML::Node& v, Step& s) {
        const auto keys = checkMap(v, "expect-spi", {"sent", "received"});
        // Only the keys are tested, so `sent: []` counts as given and stores an empty list.
        if (keys.empty()) refuse(v, "expect-spi needs sent or received");
        step::ExpectSpi e;
        if (keys.count("sent")) e.sent = bytes(v["sent"]);
        if (keys.count("received")) e.received = bytes(v["received"]);
        s.action = e;
    }

    // Becomes monitor commands within one step, in a fixed order whatever the order in the file:
    // {diagnosis: 0xDF, clear-fault: true} gives "bridge clear-fault", then "bridge diagnosis
    // 0xDF".
    void bridge(const YAML::Node& v, Step& s) {
        const auto keys = checkMap(v, "bridge", {"diagnosis", "revision", "clear-fault"});
        if (keys.empty()) refuse(v, "bridge needs diagnosis, revision or clear-fault");
        s.action = step::Monitor{};
        // Faults gone first, then the new ones, as in one instant.
        if (keys.count("clear-fault")) {
            if (!boolean(v["clear-fault"])) refuse(v["clear-fault"], "clear-fault: true is the only setting");
            monitorCommand(v["clear-fault"], "bridge clear-fault", s);
        }
        // The longest text written here, "bridge diagnosis 0xFF", takes 21 characters and the
        // terminator.
        char text[32];
        if (keys.count("diagnosis")) {
            std::snprintf(text, sizeof text, "bridge diagnosis 0x%02X", unsigned(byte(v["diagnosis"])));
            monitorCommand(v["diagnosis"], text, s);
        }
        if (keys.count("revision")) {
            std::snprintf(text, sizeof text, "bridge revision 0x%02X", unsigned(byte(v["revision"])));
            monitorCommand(v["revision"], text, s);
        }
    }

    void monitor(const YAML::Node& v, Step& s) {
        s.action = step::Monitor{};
        monitorCommand(v, scalar(v), s);
    }

    void expectState(const YAML::Node& v, Step& s) {
        const auto keys = checkMap(v, "expect-state", {"path", "value", "tolerance"}, {"path", "value"});
        step::ExpectState e;
        e.pointer = scalar(v["path"]);
        // A misspelt path is refused at load, not after the steps before it have run.
        if (const std::string error = checkStatePointer(e.pointer); !error.empty())
            refuse(v["path"], "path '" + e.pointer + "': " + error);
        // Compared by the kind of value the state holds there: text as
        // written, or the number, true/false or null it spells.
        e.text = scalar(v["value"]);
        char* end = nullptr;
        const double asNumber = std::strtod(e.text.c_str(), &end);
        // The number is stored beside the text, not in its place: "12" sets both, "on" only the
        // text. inf and nan remain text.
        if (!e.text.empty() && *end == '\0' && std::isfinite(asNumber)) e.number = asNumber;
        if (keys.count("tolerance")) {
            // Relies on e.number being settled above; a value such as "on" cannot take a
            // tolerance.
            if (!e.number) refuse(v["tolerance"], "a tolerance needs a number value");
            e.tolerance = positive(v["tolerance"]);
        }
        s.action = e;
    }

    Step loadStep(const YAML::Node& node) {
        // Built once, on first use, even when several threads load scenarios. A new step needs an
        // entry here and a method with the same parameters as the others; the sorted names in the
        // messages follow from the table.
        static const std::map<std::string, Parse> kSteps = {
            {"delay", &Loader::delay},
            {"write-serial", &Loader::writeSerial},
            {"wait-serial", &Loader::waitSerial},
            {"expect-serial-quiet", &Loader::expectSerialQuiet},
            {"expect-pin", &Loader::expectPin},
            {"wait-pin", &Loader::waitPin},
            {"expect-pwm", &Loader::expectPwm},
            {"expect-spi", &Loader::expectSpi},
            {"bridge", &Loader::bridge},
            {"monitor", &Loader::monitor},
            {"expect-state", &Loader::expectState},
        };
        auto stepNames = [] {
            std::string names;
            for (const auto& [name, parse] : kSteps) names += (names.empty() ? "" : ", ") + name;
            return names;
        };
        // Two keys in one map are refused, as when the dash before a second step is forgotten.
        if (!node.IsMap() || node.size() != 1)
            refuse(node, "a step is one key and its value (steps: " + stepNames() + ")");
        const auto entry = *node.begin();
        const std::string kind = entry.first.IsScalar() ? entry.first.Scalar() : "";
        const auto parse = kSteps.find(kind);
        if (parse == kSteps.end()) refuse(entry.first, "unknown step '" + kind + "' (steps: " + stepNames() + ")");
        Step step;
        step.file = path_;
        step.line = stepLine_ = lineOf(entry.first);
        step.kind = kind;
        step.source = sourceLine(step.line);
        // Fills step.action or throws; the fields set above do not depend on the kind of step.
        parse->second(*this, entry.second, step);
        return step;
    }

    std::string path_;
    std::vector<std::string> lines_;
    int stepLine_ = 0;  // the line of the step being read
};

}  // namespace

// Each file gets a fresh Loader, because lines_ grows with each load() and stepLine_ keeps the
// last step's line.
Scenario loadScenario(const std::string& path) { return Loader(path).load(); }

}  // namespace tavrel::cli
