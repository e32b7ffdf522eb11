// Checks a JSON document against a JSON Schema, for the keywords the
// front end's schemas use: type, const, enum, minimum, maximum, pattern,
// required, properties, additionalProperties, items, oneOf and local $ref.
// A keyword it does not know is an error, so a schema cannot silently ask
// for more than is checked.
#pragma once
#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tavrel::test {

// Walks schema and document together, recursing into members, items, references and alternatives.
// Faults are collected instead of stopping at the first, so one check reports them all; an empty
// list means the document fits.
class JsonSchema {
public:
    explicit JsonSchema(nlohmann::json schema) : root_(std::move(schema)) {}

    // What in `document` breaks the schema, one line per fault with its path.
    std::vector<std::string> check(const nlohmann::json& document) const {
        std::vector<std::string> faults;
        check(root_, document, "$", faults);
        return faults;
    }

private:
    // An integer is judged by how the value is stored: 1 is an integer, while 1.0 is only a
    // number. A type name not listed here matches nothing, so it shows up as a fault.
    static bool hasType(const nlohmann::json& value, const std::string& type) {
        if (type == "object") return value.is_object();
        if (type == "array") return value.is_array();
        if (type == "string") return value.is_string();
        if (type == "integer") return value.is_number_integer();
        if (type == "number") return value.is_number();
        if (type == "boolean") return value.is_boolean();
        if (type == "null") return value.is_null();
        return false;
    }

    // "#/$defs/pin" gives the definition "pin". Any other form of reference throws, and so does a
    // name that is not defined, since the schema itself is then wrong rather than the document.
    const nlohmann::json& resolve(const std::string& ref) const {
        const std::string prefix = "#/$defs/";
        if (ref.rfind(prefix, 0) != 0) throw std::runtime_error("unsupported $ref " + ref);
        return root_.at("$defs").at(ref.substr(prefix.size()));
    }

    // Each keyword is judged on its own and adds its own faults, so a value can break several at
    // once. The path grows on the way down, as in "$.pins[2].name".
    void check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& at,
               std::vector<std::string>& faults) const {
        static const std::set<std::string> kAnnotations = {"$schema", "title", "description", "$defs"};
        for (const auto& [keyword, rule] : schema.items()) {
            if (kAnnotations.count(keyword)) continue;
            if (keyword == "$ref") {
                check(resolve(rule), value, at, faults);
            } else if (keyword == "type") {
                // A schema may give one type name or a list; a single name becomes a list of one,
                // and matching any entry is enough.
                const std::vector<std::string> types =
                    rule.is_array() ? rule.get<std::vector<std::string>>() : std::vector<std::string>{rule};
                bool matched = false;
                for (const std::string& type : types) matched = matched || hasType(value, type);
                if (!matched) faults.push_back(at + ": " + value.dump() + " is not of type " + rule.dump());
            } else if (keyword == "const") {
                if (value != rule) faults.push_back(at + ": " + value.dump() + " is not " + rule.dump());
            } else if (keyword == "enum") {
                if (std::find(rule.begin(), rule.end(), value) == rule.end())
                    faults.push_back(at + ": " + value.dump() + " is not one of " + rule.dump());
            } else if (keyword == "minimum") {
                // Limits are inclusive and apply only to numbers. A value of another kind passes
                // here, and it is for the type keyword to reject it; maxItems and pattern treat
                // foreign values in the same way.
                if (value.is_number() && value.get<double>() < rule.get<double>())
                    faults.push_back(at + ": " + value.dump() + " is below " + rule.dump());
            } else if (keyword == "maximum") {
                if (value.is_number() && value.get<double>() > rule.get<double>())
                    faults.push_back(at + ": " + value.dump() + " is above " + rule.dump());
            } else if (keyword == "maxItems") {
                if (value.is_array() && value.size() > rule.get<std::size_t>())
                    faults.push_back(at + ": " + std::to_string(value.size()) + " items, more than " + rule.dump());
            } else if (keyword == "pattern") {
                // The pattern may match anywhere in the string, so a schema that means the whole
                // string needs ^ and $.
                if (value.is_string() &&
                    !std::regex_search(value.get<std::string>(), std::regex(rule.get<std::string>())))
                    faults.push_back(at + ": " + value.dump() + " does not match " + rule.dump());
            } else if (keyword == "required") {
                for (const auto& name : rule)
                    if (value.is_object() && !value.contains(name)) faults.push_back(at + ": no " + name.dump());
            } else if (keyword == "properties") {
                // Members the document lacks are passed over here, because reporting them is the
                // work of the required keyword.
                if (!value.is_object()) continue;
                for (const auto& [name, member] : rule.items())
                    if (value.contains(name)) check(member, value.at(name), at + "." + name, faults);
            } else if (keyword == "additionalProperties") {
                // This rule needs its neighbour: the names allowed are those under properties in
                // the same schema object. If there are none, every member is a fault.
                if (!value.is_object() || rule != false) continue;
                for (const auto& [name, member] : value.items())
                    if (!schema.contains("properties") || !schema.at("properties").contains(name))
                        faults.push_back(at + ": " + name + " is not in the schema");
            } else if (keyword == "items") {
                if (!value.is_array()) continue;
                for (std::size_t i = 0; i < value.size(); ++i)
                    check(rule, value[i], at + "[" + std::to_string(i) + "]", faults);
            } else if (keyword == "oneOf") {
                int matches = 0;
                for (const auto& alternative : rule) {
                    // Each alternative gets its own list, because faults from one that does not
                    // fit are expected and must not reach the caller. An empty list counts as a
                    // match.
                    std::vector<std::string> inner;
                    check(alternative, value, at, inner);
                    matches += inner.empty();
                }
                // Exactly one must fit: 0 means nothing does, and 2 or more means the alternatives
                // do not tell such values apart.
                if (matches != 1)
                    faults.push_back(at + ": " + value.dump() + " matches " + std::to_string(matches) +
                                     " of the oneOf alternatives");
            } else {
                faults.push_back(at + ": the checker does not know the schema keyword " + keyword);
            }
        }
    }

    // The whole schema is kept because references are looked up from its top, however deep the
    // check has gone.
    nlohmann::json root_;
};

}  // namespace tavrel::test
