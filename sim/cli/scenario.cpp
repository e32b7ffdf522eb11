/*
 * Turns a YAML scenario file into typed steps, checking pin names, monitor commands and state
 * paths against the board's description while it loads. Loader reads the whole file, keeps its
 * lines for messages, parses it, then hands each step to the reader its key names. A reader fills
 * in the step's action or refuses, which notes a reason and abandons that step alone. load()
 * returns a scenario only when no reason was noted; otherwise it throws one ScenarioError with
 * them all. A file that cannot be read or parsed is reported at once, by itself.
 */
#include "cli/scenario.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "cli/board_state.h"
#include "cli/duration.h"
#include "cli/monitor.h"
#include "cli/pin_names.h"
#include "cli/text_format.h"

namespace tavrel::cli {

namespace {

// Used by wait-serial and wait-pin when the step gives no timeout; write-serial keeps the default
// of its own type instead.
constexpr Ticks kDefaultWaitTimeout = millis(1000);

// The tokens of a JSON pointer ("/a/b~1c" is a, b/c), in one pass; none
// when it is not one.
std::optional<std::vector<std::string>> pointerTokens(const std::string& pointer) {
    // An empty pointer is valid and gives no tokens; checkStatePointer() refuses it separately, as
    // the whole document. A lone "/" gives one empty token.
    if (!pointer.empty() && pointer[0] != '/') return std::nullopt;
    std::vector<std::string> tokens;
    for (std::size_t at = 0; at < pointer.size();) {
        std::string& token = tokens.emplace_back();
        for (++at; at < pointer.size() && pointer[at] != '/'; ++at) {
            if (pointer[at] != '~') {
                token += pointer[at];
                continue;
            }
            // One pass matters for ~01: the ~0 becomes ~ and the 1 is then an ordinary character,
            // which gives ~1. Replacing ~0 first and ~1 afterwards would turn it into a slash. A ~
            // at the end, or before any other character, makes the pointer invalid.
            if (++at == pointer.size() || (pointer[at] != '0' && pointer[at] != '1')) return std::nullopt;
            token += pointer[at] == '0' ? '~' : '/';
        }
    }
    return tokens;
}

// What is wrong with `pointer` as a path into the state document of a
// board of that description: not a JSON pointer, or a member the document
// never has (list indexes are taken as they come); empty when it is fine.
std::string checkStatePointer(const std::string& pointer, const BoardDescription& board) {
    const auto tokens = pointerTokens(pointer);
    if (!tokens) return "not a JSON pointer (it begins with '/', e.g. /bridge/output_stage)";
    if (tokens->empty()) return "names the whole document, not one value";

    // Members are the same in every state; lists differ from run to run.
    const nlohmann::ordered_json document = stateJson(initialState(board));
    const nlohmann::ordered_json* at = &document;
    std::string walked;
    // For /bridge/output_stage the walk goes from the document to its bridge member and from there
    // to output_stage. walked holds the part already found, for the messages.
    for (const std::string& token : *tokens) {
        // The rest of a path below a list or a null is accepted unchecked, since the initial state
        // cannot tell what will stand there.
        if (at->is_array() || at->is_null()) return "";  // filled in as the run goes
        if (!at->is_object()) return inQuotes(walked) + " is a single value with no member " + inQuotes(token);
        const auto member = at->find(token);
        if (member == at->end()) {
            std::string known;
            for (const auto& [key, value] : at->items()) known += (known.empty() ? "" : ", ") + key;
            return "the state has no " + inQuotes(walked + "/" + token) + " (members there: " + known + ")";
        }
        walked += "/" + token;
        at = &*member;
    }
    return "";
}

// Reads one file's steps; every refusal names the file and line.
class Loader {
public:
    Loader(std::string path, const BoardDescription& board) : path_(std::move(path)), board_(board) {}

    Scenario load() {
        // The text is compared with ELF's magic number before it is parsed, so that an image gets
        // a message about the order of arguments and not a YAML error. The literal is in two
        // pieces because the hex escape would otherwise take the E as one more digit.
        const std::string text = readFile();
        // `--scenario a.yaml image.elf` takes the image for a scenario too.
        if (text.rfind("\x7f"
                       "ELF",
                       0) == 0)
            throw ScenarioError({path_ + ": a firmware image, not a scenario (give the image before --scenario)"});
        // Has to come before the steps are read: loadStep() takes each step's source text from
        // lines_.
        splitLines(text);
        const YAML::Node root = parse(text);

        Scenario scenario;
        scenario.file = path_;
        attempt([&] {
            if (!root.IsMap()) refuse(root, "a scenario is a map with a 'steps' list (and an optional 'name')");
            const auto keys = checkKeys(root, {"name", "description", "from", "steps"}, {"steps"});
            scenario.name = keys.count("name") ? scalar(root["name"]) : stem();
            if (keys.count("from")) scenario.from = besideScenario(scalar(root["from"]));
            // The description is checked to be a single value and then dropped.
            if (keys.count("description")) scalar(root["description"]);
            const YAML::Node steps = root["steps"];
            if (!steps.IsSequence() || steps.size() == 0) refuse(steps, "'steps' is a list of one or more steps");
            for (const YAML::Node& step : steps) attempt([&] { scenario.steps.push_back(loadStep(step)); });
        });
        // Reasons that were noted without a refusal count too, so a file whose one fault is an
        // unknown key is still rejected.
        if (!reasons_.empty()) throw ScenarioError(reasons_);
        return scenario;
    }

private:
    using Parse = std::function<void(Loader&, const YAML::Node& value, Step& step)>;

    // A refusal abandons what is being read (a step, or the file's top
    // level); attempt() notes it and reading goes on with the next step.
    struct Refused {};
    // Being noreturn, it lets readers with a result, such as level() and boolean(), end in a
    // refusal without a return value.
    [[noreturn]] void refuse(const YAML::Node& at, const std::string& why) {
        note(at, why);
        throw Refused{};
    }
    // Records a reason without leaving the reader, for faults that do not keep the rest from being
    // checked.
    void note(const YAML::Node& at, const std::string& why) {
        reasons_.push_back(path_ + ":" + std::to_string(lineOf(at)) + ": " + why);
    }
    template <class Read>
    void attempt(Read&& read) {
        // Catches Refused alone, whose reason is already in reasons_. Any other exception passes
        // through to the caller of load().
        try {
            read();
        } catch (const Refused&) {}
    }
    // An empty value has no place of its own: its step's line stands for it.
    int lineOf(const YAML::Node& node) const {
        return node.IsNull() && stepLine_ > 0 ? stepLine_ : node.Mark().line + 1;
    }

    // The file's bytes: a regular file only (a FIFO or a device could block
    // or never end), and no larger than kMaxScenarioBytes.
    std::string readFile() const {
        // O_NONBLOCK keeps the open itself from waiting for a writer when the path is a FIFO; the
        // type is tested only after it.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw ScenarioError({path_ + ": cannot read the file (" + std::strerror(errno) + ")"});
        // Closes the descriptor on each way out from here on, the throws included.
        const struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            throw ScenarioError({path_ + ": not a regular file (a scenario is a YAML file)"});
        const std::string tooLarge =
            path_ + ": larger than a scenario file may be (" + std::to_string(kMaxScenarioBytes >> 20) + " MiB)";
        if (std::uint64_t(info.st_size) > kMaxScenarioBytes) throw ScenarioError({tooLarge});
        // One byte more than the limit: a file of exactly kMaxScenarioBytes fits, and a larger one
        // fills the last byte and is recognised by size without its remainder being read.
        std::string text(kMaxScenarioBytes + 1, '\0');
        std::size_t size = 0;
        // read() may return less than it was asked for, so the loop runs until it returns 0 at the
        // end of the file or the buffer is full.
        while (size < text.size()) {
            const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw ScenarioError({path_ + ": cannot read the file (" + std::strerror(errno) + ")"});
            if (got == 0) break;
            size += std::size_t(got);
        }
        if (size > kMaxScenarioBytes) throw ScenarioError({tooLarge});  // it grew while read
        text.resize(size);
        return text;
    }

    YAML::Node parse(const std::string& text) const {
        auto notYaml = [&](const YAML::ParserException& e) {
            // DeepRecursion derives from ParserException, so one handler serves both and the cast
            // tells them apart.
            const auto* deep = dynamic_cast<const YAML::DeepRecursion*>(&e);
            const std::string why = deep ? "nested too deeply (" + std::to_string(deep->depth()) + " levels)" : e.msg;
            return ScenarioError({path_ + ":" + std::to_string(e.mark.line + 1) + ": not YAML: " + why});
        };
        YAML::Node root;
        try {
            root = YAML::Load(text);
        } catch (const YAML::ParserException& e) {
            throw notYaml(e);
        }
        // yaml-cpp takes a quoted string left open as ended by the end of
        // the file when a line end follows its opening quote; without the
        // file's last line ends it says what it is.
        const std::size_t end = text.find_last_not_of("\r\n \t");
        // The second parse happens only when trimming took something off. A text of nothing but
        // blanks gives npos and is left as it is.
        if (end != std::string::npos && end + 1 < text.size()) {
            try {
                YAML::Load(text.substr(0, end + 1));
            } catch (const YAML::ParserException& e) {
                // The one error that counts from the second parse; others are dropped, because the
                // full text has already parsed.
                if (e.msg == YAML::ErrorMsg::EOF_IN_SCALAR) throw notYaml(e);
            }
        }
        return root;
    }

    // getline() cuts at LF; the CR of a CR LF end is taken off here, so that a step's source text
    // does not carry it.
    void splitLines(const std::string& text) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(line);
        }
    }
    // `line` counts from 1, as lineOf() gives it, and a number outside the file gives an empty
    // text. Indentation is dropped: "  - delay: 5ms" becomes "- delay: 5ms".
    std::string sourceLine(int line) const {
        if (line < 1 || line > int(lines_.size())) return "";
        const std::string& text = lines_[std::size_t(line - 1)];
        const auto first = text.find_first_not_of(" \t");
        return first == std::string::npos ? "" : text.substr(first);
    }
    // The scenario's name when the file gives none. runs/boot.slow.yaml becomes boot.slow, as only
    // the last extension goes; a leading dot starts no extension, so .yaml stays .yaml.
    std::string stem() const {
        const auto slash = path_.find_last_of('/');
        std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        const auto dot = name.find_last_of('.');
        return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    }

    // The keys of map `node`, each checked against `allowed`, and the
    // `required` ones present. An unknown or repeated key is noted and
    // reading goes on, so that each one is reported.
    std::set<std::string> checkKeys(const YAML::Node& node, std::initializer_list<const char*> allowed,
                                    std::initializer_list<const char*> required = {}) {
        // A key that is itself a list or a map counts as an empty string, which matches none of
        // the allowed names and is noted as unknown.
        std::set<std::string> seen;
        for (const auto& entry : node) {
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
            bool known = false;
            for (const char* name : allowed) known = known || key == name;
            if (!known)
                note(entry.first, "unknown key " + inQuotes(key) + " (known here: " + joined(allowed) + ")");
            else if (!seen.insert(key).second)
                note(entry.first, inQuotes(key) + " given twice");
        }
        // Tested after the loop, so that the unknown keys are noted before a refusal ends the
        // reading: "vaule" written for a required "value" gives two reasons, the unknown key and
        // the missing one.
        for (const char* name : required)
            if (!seen.count(name)) refuse(node, std::string("'") + name + "' is missing");
        return seen;
    }
    // For a value that has to be a map. checkKeys() relies on that, since it goes through the node
    // as pairs of key and value.
    std::set<std::string> checkMap(const YAML::Node& node, const std::string& what,
                                   std::initializer_list<const char*> allowed,
                                   std::initializer_list<const char*> required = {}) {
        if (!node.IsMap()) refuse(node, what + " takes a map {" + joined(allowed) + "}");
        return checkKeys(node, allowed, required);
    }
    static std::string joined(std::initializer_list<const char*> names) {
        std::string out;
        for (const char* name : names) out += (out.empty() ? "" : ", ") + std::string(name);
        return out;
    }

    // The value's text as written, before any conversion. A quoted empty string is neither missing
    // nor a list and comes back empty, so readers that cannot use one refuse it themselves.
    std::string scalar(const YAML::Node& node) {
        if (node.IsNull()) refuse(node, "a value is missing");
        if (!node.IsScalar()) refuse(node, "expected a single value, not a list or map");
        return node.Scalar();
    }
    // A duration of at most kMaxStepDuration (duration.h).
    Ticks duration(const YAML::Node& node) {
        const ParsedDuration parsed = parseDuration(scalar(node), kMaxStepDuration, "a step may take");
        if (!parsed.error.empty()) refuse(node, parsed.error);
        return parsed.ticks;
    }
    bool boolean(const YAML::Node& node) {
        const std::string text = scalar(node);
        // Only these two spellings are taken; other forms such as yes or True are refused.
        if (text == "true") return true;
        if (text == "false") return false;
        refuse(node, inQuotes(text) + " is not true or false");
    }
    bool level(const YAML::Node& node) {
        const std::string text = scalar(node);
        if (text == "0") return false;
        if (text == "1") return true;
        refuse(node, inQuotes(text) + " is not a pin level (0 or 1)");
    }
    std::uint8_t byte(const YAML::Node& node) {
        const std::string text = scalar(node);
        const auto value = parseByte(text);
        if (!value) refuse(node, inQuotes(text) + " is not a byte value (0x00 to 0xFF)");
        return *value;
    }
    std::vector<std::uint8_t> bytes(const YAML::Node& node) {
        if (!node.IsSequence()) refuse(node, "expected a list of byte values, e.g. [0x00, 0xDF]");
        std::vector<std::uint8_t> out;
        for (const YAML::Node& item : node) out.push_back(byte(item));
        return out;
    }
    double number(const YAML::Node& node) {
        const std::string text = scalar(node);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // *end tells whether strtod() used the whole text: 5ms stops at the m and is refused.
        // isfinite() turns away inf, nan and numbers too large for a double, such as 1e999.
        if (text.empty() || *end != '\0' || !std::isfinite(value)) refuse(node, inQuotes(text) + " is not a number");
        return value;
    }
    double positive(const YAML::Node& node) {
        const double value = number(node);
        // 0 passes, so a duty cycle or a tolerance of 0 can be given. NaN does not get this far,
        // as number() refuses it.
        if (value < 0) refuse(node, inQuotes(node.Scalar()) + " is below 0");
        return value;
    }
    PinName pin(const YAML::Node& node) {
        const auto pin = findPin(board_, scalar(node));
        if (!pin) refuse(node, "unknown pin " + inQuotes(node.Scalar()) + " (pins: " + pinNamesHelp(board_) + ")");
        return *pin;
    }
    // Console text: a string, or a list of byte values.
    std::string consoleBytes(const YAML::Node& node) {
        // [0x41, 0x0D] gives the two characters A and CR. A zero byte is kept as well, because the
        // string is built from the list's range and not as a C string.
        if (node.IsSequence()) {
            const std::vector<std::uint8_t> list = bytes(node);
            return std::string(list.begin(), list.end());
        }
        return scalar(node);
    }
    // Bytes as they are (Latin-1: any byte is one character), matched in
    // time linear in the text, whatever the pattern.
    std::shared_ptr<const re2::RE2> regex(const YAML::Node& node) {
        // The option applies to the pattern as well, so a letter of two UTF-8 bytes in it counts
        // as two characters. RE2's own logging is off because the refusal below carries
        // compiled->error().
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        // Held by a shared pointer because an RE2 object cannot be copied, while waitSerial()
        // copies the step value that holds it.
        auto compiled = std::make_shared<const re2::RE2>(scalar(node), options);
        if (!compiled->ok())
            refuse(node, inQuotes(node.Scalar()) + " is not a regular expression (RE2 syntax): " + compiled->error());
        return compiled;
    }
    void monitorCommand(const YAML::Node& node, const std::string& command, Step& step) {
        // The command is stored only once check() has found nothing wrong with it. step.action
        // must already hold a step::Monitor, or std::get throws std::bad_variant_access; bridge()
        // and monitor() set it first for that reason.
        if (const std::string error = Monitor::check(board_, command); !error.empty())
            refuse(node, "monitor: " + error);
        std::get<step::Monitor>(step.action).commands.push_back(command);
    }

    // ------------------------------------------------------------ steps

    // delay: 250ms, or {until: 1250.5ms}: to an instant of board time (as
    // the monitor's time shows it), where a recorded input came.
    void delay(const YAML::Node& v, Step& s) {
        // The two forms fill different fields: a plain duration goes into the first and leaves the
        // instant unset, while {until: ...} gives a duration of 0 and the instant. The instant has
        // its own limit, kLatestInstant, because it is a point in board time and not the length of
        // a step.
        if (!v.IsMap()) {
            s.action = step::Delay{duration(v), std::nullopt};
            return;
        }
        checkMap(v, "delay", {"until"}, {"until"});
        const ParsedDuration parsed = parseDuration(scalar(v["until"]), kLatestInstant, "board time may reach");
        if (!parsed.error.empty()) refuse(v["until"], parsed.error);
        s.action = step::Delay{0, parsed.ticks};
    }

    void writeSerial(const YAML::Node& v, Step& s) {
        // full-rate and timeout keep the defaults of step::WriteSerial when they are left out. The
        // test for no bytes comes after both forms, so it covers a quoted empty text and an empty
        // list alike.
        step::WriteSerial w;
        if (v.IsMap()) {
            const auto keys = checkMap(v, "write-serial", {"text", "full-rate", "timeout"}, {"text"});
            w.bytes = consoleBytes(v["text"]);
            if (keys.count("full-rate")) w.fullRate = boolean(v["full-rate"]);
            if (keys.count("timeout")) w.timeout = duration(v["timeout"]);
        } else {
            w.bytes = consoleBytes(v);
        }
        if (w.bytes.empty()) refuse(v, "write-serial needs at least one byte");
        s.action = w;
    }

    void waitSerial(const YAML::Node& v, Step& s) {
        step::WaitSerial w;
        w.timeout = kDefaultWaitTimeout;
        if (v.IsMap()) {
            const auto keys = checkMap(v, "wait-serial", {"text", "regex", "timeout"});
            // Equal counts mean that both were given or neither; exactly one is needed.
            if (keys.count("text") == keys.count("regex")) refuse(v, "wait-serial takes either text or regex");
            if (keys.count("text"))
                w.text = scalar(v["text"]);
            else {
                // text keeps the pattern's source, so the test for an empty text below covers both
                // forms. regex is set for a pattern alone.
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
        // Keeps the name as written next to the pin it resolves to. A braced list is evaluated
        // from left to right, so when both values are wrong the refusal is about the pin.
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
        // What counts is whether a value was given, not its size: duty-percent: 0 alone is
        // accepted, while a tolerance alone leaves nothing to compare and is refused.
        if (!e.frequencyHz && !e.dutyPercent) refuse(v, "expect-pwm needs frequency-hz or duty-percent");
        s.action = e;
    }

    void expectSpi(const YAML::Node& v, Step& s) {
        // The words are named by their wire; the older names said whose
        // side they were counted from, which read both ways.
        if (v.IsMap()) {
            bool renamed = false;
            // Goes through all the keys before the step is abandoned, so that a step with both
            // older names gets both hints. Leaving here also keeps checkKeys() from reporting the
            // same keys as unknown.
            for (const auto& entry : v) {
                const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
                if (key == "sent")
                    note(entry.first, "'sent' is now 'mosi' (the bytes on MOSI, from the microcontroller)");
                if (key == "received") note(entry.first, "'received' is now 'miso' (the bytes on MISO, from the chip)");
                renamed = renamed || key == "sent" || key == "received";
            }
            if (renamed) throw Refused{};
        }
        const auto keys = checkMap(v, "expect-spi", {"mosi", "miso"});
        if (keys.empty()) refuse(v, "expect-spi needs mosi or miso");
        step::ExpectSpi e;
        if (keys.count("mosi")) e.mosi = bytes(v["mosi"]);
        if (keys.count("miso")) e.miso = bytes(v["miso"]);
        s.action = e;
    }

    void bridge(const YAML::Node& v, Step& s) {
        const auto keys = checkMap(v, "bridge", {"diagnosis", "revision", "clear-fault"});
        if (keys.empty()) refuse(v, "bridge needs diagnosis, revision or clear-fault");
        // A bridge step is turned into one to three monitor commands. {diagnosis: 0x21,
        // clear-fault: true} gives "bridge clear-fault" and then "bridge diagnosis 0x21", whatever
        // the order of the keys in the file.
        s.action = step::Monitor{};
        // Faults gone first, then the new ones, as in one instant.
        if (keys.count("clear-fault")) {
            if (!boolean(v["clear-fault"])) refuse(v["clear-fault"], "clear-fault: true is the only setting");
            monitorCommand(v["clear-fault"], "bridge clear-fault", s);
        }
        // The longest text, "bridge diagnosis 0xFF", takes 21 characters and the closing zero. A
        // longer command would have to be measured against this size, since snprintf() cuts off
        // what does not fit.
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

    // monitor: "pin DIS", or {command: "pin DIS", expect: "P2.11: 1"}.
    void monitor(const YAML::Node& v, Step& s) {
        s.action = step::Monitor{};
        if (!v.IsMap()) return monitorCommand(v, scalar(v), s);
        const auto keys = checkMap(v, "monitor", {"command", "expect"}, {"command"});
        monitorCommand(v["command"], scalar(v["command"]), s);
        if (keys.count("expect")) {
            std::string& expect = std::get<step::Monitor>(s.action).expect.emplace(scalar(v["expect"]));
            // An empty text is contained in any reply, so it would check nothing.
            if (expect.empty()) refuse(v["expect"], "expect needs a text the reply contains");
        }
    }

    void expectState(const YAML::Node& v, Step& s) {
        const auto keys = checkMap(v, "expect-state", {"path", "value", "tolerance"}, {"path", "value"});
        step::ExpectState e;
        e.pointer = scalar(v["path"]);
        if (const std::string error = checkStatePointer(e.pointer, board_); !error.empty())
            refuse(v["path"], "path " + inQuotes(e.pointer) + ": " + error);
        // Compared by the kind of value the state holds there: text as
        // written, or the number, true/false or null it spells.
        e.text = scalar(v["value"]);
        // "12.5" sets number to 12.5 beside the text; "on" is not used up by strtod() and leaves
        // number unset, and then a tolerance is refused too.
        char* end = nullptr;
        const double asNumber = std::strtod(e.text.c_str(), &end);
        if (!e.text.empty() && *end == '\0' && std::isfinite(asNumber)) e.number = asNumber;
        if (keys.count("tolerance")) {
            if (!e.number) refuse(v["tolerance"], "a tolerance needs a number value");
            e.tolerance = positive(v["tolerance"]);
        }
        s.action = e;
    }

    // A snapshot file named in the scenario: a relative path is taken from
    // the scenario file's directory, so a set of scenarios and the
    // snapshots they pass on can move together.
    std::string besideScenario(const std::string& path) const {
        // With the scenario tests/a.yaml, boot.snap becomes tests/boot.snap; with a.yaml, which
        // has no directory, it stays boot.snap.
        if (path.empty() || path.front() == '/') return path;
        const auto slash = path_.find_last_of('/');
        return slash == std::string::npos ? path : path_.substr(0, slash + 1) + path;
    }

    void saveState(const YAML::Node& v, Step& s) {
        const std::string path = scalar(v);
        // besideScenario() hands an empty path back unchanged, so it has to be refused here.
        if (path.empty()) refuse(v, "save-state needs a file name");
        s.action = step::SaveState{besideScenario(path)};
    }

    Step loadStep(const YAML::Node& node) {
        // One table serves both the lookup and the list of names in messages, so a new kind of
        // step needs a reader and an entry here. A std::map keeps its keys sorted, so the messages
        // list the names in alphabetical order.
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
            {"save-state", &Loader::saveState},
        };
        auto stepNames = [] {
            std::string names;
            for (const auto& [name, parse] : kSteps) names += (names.empty() ? "" : ", ") + name;
            return names;
        };
        // Two keys under one dash are refused as well: the keys of a YAML map have no order, while
        // steps do.
        if (!node.IsMap() || node.size() != 1)
            refuse(node, "a step is one key and its value (steps: " + stepNames() + ")");
        const auto entry = *node.begin();
        const std::string kind = entry.first.IsScalar() ? entry.first.Scalar() : "";
        const auto parse = kSteps.find(kind);
        if (parse == kSteps.end())
            refuse(entry.first, "unknown step " + inQuotes(kind) + " (steps: " + stepNames() + ")");
        Step step;
        step.file = path_;
        // Has to be set before the reader is called, since lineOf() falls back on stepLine_ for an
        // empty value.
        step.line = stepLine_ = lineOf(entry.first);
        step.kind = kind;
        step.source = sourceLine(step.line);
        // The table holds pointers to Loader's methods, so *this goes first, as the object to call
        // them on. When the reader refuses, the half-filled step is lost on the way to attempt()
        // and never reaches scenario.steps.
        parse->second(*this, entry.second, step);
        return step;
    }

    // Begins each message and gives besideScenario() its directory.
    std::string path_;
    const BoardDescription& board_;     // the pin names and monitor commands steps may use
    std::vector<std::string> reasons_;  // what is wrong with the file, in the order found
    std::vector<std::string> lines_;
    int stepLine_ = 0;  // the line of the step being read
};

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

}  // namespace

// The base class is initialised before the member, so joinedLines() still sees the full list when
// the move empties the parameter. what() gives the reasons one to a line, and the member keeps
// them apart.
ScenarioError::ScenarioError(std::vector<std::string> reasons)
    : std::runtime_error(joinedLines(reasons)), reasons(std::move(reasons)) {}

// A new Loader for each file, since reasons_, lines_ and stepLine_ gather over one load() and are
// not cleared. It refers to `board` without copying it, which is enough as it lives only for this
// call.
Scenario loadScenario(const std::string& path, const BoardDescription& board) { return Loader(path, board).load(); }

}  // namespace tavrel::cli
