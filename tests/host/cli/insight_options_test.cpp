// --coverage, --profile, --trace-events and --shard as CI uses them: the
// real binary, shards and jobs whose files merge with lcov and junitparser
// to what one run of everything gives; the usage errors in this process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "sim_process.h"

namespace tavrel {
namespace {

using Json = nlohmann::json;

const std::string kImage = TAVREL_FIRMWARE_DIR "/tavrel-image.elf";
const std::string kScenarios = TAVREL_SOURCE_DIR "/tests/scenarios/";
// The order matters: shards pick files by position, and a test below counts what the first shard
// gets.
const std::vector<std::string> kFiles = {kScenarios + "direction.yaml", kScenarios + "enable_and_disable.yaml",
                                         kScenarios + "pwm.yaml"};

class Insights : public test::SimProcessTest {
protected:
    // The image comes first and the scenario files last, with the extra options ahead of
    // --scenario so that they are not mixed into its list of files.
    test::SimRun scenarios(const std::vector<std::string>& files, const std::vector<std::string>& more) {
        std::vector<std::string> args{kImage};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("--scenario");
        args.insert(args.end(), files.begin(), files.end());
        return run(args);
    }
    // Runs in the scratch directory, so commands can use bare file names. The result is what
    // std::system returns, which is 0 when the command succeeded; a failed cd also gives a
    // non-zero result.
    int shell(const std::string& command) { return std::system(("cd '" + path("") + "' && " + command).c_str()); }
    // A tracefile's records per source file, in no order (lcov writes some in an order of its own).
    std::map<std::string, std::set<std::string>> records(const std::string& file) {
        std::map<std::string, std::set<std::string>> out;
        std::istringstream lines(slurp(path(file)));
        std::string source;
        // The source name carries over from its SF line to the records after it. "SF:a.c" followed
        // by "DA:3,1" gives a.c the record "DA:3,1"; test names and end markers are dropped, since
        // they say nothing about coverage.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("SF:", 0) == 0)
                source = line.substr(3);
            else if (line.rfind("TN:", 0) != 0 && line != "end_of_record")
                out[source].insert(line);
        }
        return out;
    }
    // "" when both hold the same records, else the first source file that differs and how.
    static std::string difference(const std::map<std::string, std::set<std::string>>& a,
                                  const std::map<std::string, std::set<std::string>>& b) {
        // The names of both sides are joined first, so a source file found in only one of them is
        // compared too, against an empty set.
        std::set<std::string> sources;
        for (const auto& [s, r] : a) sources.insert(s);
        for (const auto& [s, r] : b) sources.insert(s);
        for (const std::string& s : sources) {
            const std::set<std::string> none;
            const auto& ra = a.count(s) ? a.at(s) : none;
            const auto& rb = b.count(s) ? b.at(s) : none;
            if (ra == rb) continue;
            std::string text = s + ":";
            // A minus marks a record only the first side has, a plus one only the second has.
            // Records are whole lines, so a count that changes from 1 to 2 shows as "a.c: -DA:3,1
            // +DA:3,2".
            for (const std::string& r : ra)
                if (!rb.count(r)) text += " -" + r;
            for (const std::string& r : rb)
                if (!ra.count(r)) text += " +" + r;
            return text;
        }
        return "";
    }
    // Collects the names in a set, so a name repeated within one report counts once. The text and
    // the expression are named locals because the iterator refers to both while it runs.
    std::set<std::string> testCases(const std::string& junit) {
        std::set<std::string> names;
        const std::regex testcase("<testcase name=\"([^\"]*)\"");
        const std::string xml = slurp(path(junit));
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), testcase); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1]);
        return names;
    }
};

TEST_F(Insights, ShardsAndJobsMergeToTheWholeRun) {
    // The whole run is itself spread over three jobs, so the comparisons below check the joining
    // of the jobs' results as well as that of the shards.
    const test::SimRun whole = scenarios(kFiles, {"-j", "3", "--coverage", "all.info", "--junit", "all.xml"});
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    std::set<std::string> seen;
    for (const char* shard : {"1/2", "2/2"}) {
        // The first character of "1/2" or "2/2" is the shard's number and keeps the two shards'
        // files apart.
        const std::string k(1, shard[0]);
        const test::SimRun r =
            scenarios(kFiles, {"--shard", shard, "--coverage", "shard" + k + ".info", "--junit", "shard" + k + ".xml"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (const std::string& name : testCases("shard" + k + ".xml"))
            EXPECT_TRUE(seen.insert(name).second) << name << " ran in two shards";
    }
    // With the duplicate check above, this shows that the shards split the scenarios exactly: none
    // is run twice and none is left out.
    EXPECT_EQ(seen, testCases("all.xml"));
    EXPECT_EQ(testCases("shard1.xml").size(), 2u) << "files 1 and 3 of 3";

    // Without this setting lcov leaves branch records out of the merged file, which would then
    // differ from the whole run.
    ASSERT_EQ(shell("lcov -q --rc lcov_branch_coverage=1 -a shard1.info -a shard2.info -o merged.info"), 0);
    EXPECT_EQ(difference(records("all.info"), records("merged.info")), "");
    // If one shard already covered everything, the merge check above would pass without proving
    // that anything was added.
    EXPECT_EQ(difference(records("all.info"), records("shard1.info")).empty(), false) << "each shard covers less";
    ASSERT_EQ(shell("/usr/bin/python3 -m junitparser merge shard1.xml shard2.xml merged.xml"), 0);
    EXPECT_EQ(testCases("merged.xml"), seen);
    EXPECT_EQ(shell("genhtml -q --branch-coverage --ignore-errors source -o html all.info > genhtml.log 2>&1"), 0)
        << slurp(path("genhtml.log"));
    EXPECT_TRUE(std::ifstream(path("html/index.html")).good());
}

TEST_F(Insights, ScenarioProfileAndTraceShowTheCommandHandlersInTheTick) {
    const test::SimRun r =
        scenarios({kFiles[0], kFiles[2]}, {"-j", "2", "--profile", "run.prof", "--trace-events", "run.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream lines(slurp(path("run.prof")));
    // One line is a call stack and its count: frames joined by semicolons, a space, then digits,
    // as in "main;f 120". A frame may hold neither a space nor a semicolon.
    const std::regex line(R"(^([^ ;]+(;[^ ;]+)*) ([0-9]+)$)");
    bool handler = false;
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        // The semicolon at the end asks for at least one more frame below execute_command, so time
        // in that function alone is not enough. One such line anywhere in the file will do.
        handler = handler || m[1].str().rfind("Reset_Handler;main;[SysTick];SysTick_Handler;execute_command;", 0) == 0;
    }
    EXPECT_TRUE(handler);
    const Json trace = Json::parse(slurp(path("run.json")));
    // A set, so repeated metadata events for one process name count once.
    std::set<std::string> processes;
    for (const Json& e : trace.at("traceEvents"))
        if (e.at("ph") == "M" && e.at("name") == "process_name") processes.insert(e.at("args").at("name"));
    EXPECT_EQ(processes.size(), 2u) << "one process per scenario";
}

TEST_F(Insights, BatchProfileChargesEveryCycleOfTheRun) {
    const test::SimRun r = run(
        {"--batch", kImage, "--profile", "run.prof", "--coverage", "run.info", "--state-json", "state.json"}, "rev\r");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(slurp(path("run.prof")));
    std::uint64_t total = 0;
    // The count follows the last space: "main;f 120" adds 120. The sum must equal the cycles in
    // the state file, so a cycle lost or charged twice shows up.
    for (std::string text; std::getline(lines, text);) total += std::stoull(text.substr(text.rfind(' ') + 1));
    EXPECT_EQ(total, Json::parse(slurp(path("state.json"))).at("cycles").get<std::uint64_t>());
    // main is entered exactly once; the newline keeps a longer name that starts with "main" from
    // matching.
    EXPECT_NE(slurp(path("run.info")).find("FNDA:1,main\n"), std::string::npos);
}

// The usage errors come from the options' own checks: the front end's
// library in this process.
class InsightUsage : public test::FrontEndTest {};

TEST_F(InsightUsage, UsageErrors) {
    // Makes a copy of the image without debug information, for the case that needs an image with
    // no source lines. The original stays as it is for the other cases.
    ASSERT_EQ(std::system(("arm-none-eabi-strip -g -o '" + path("stripped.elf") + "' " + kImage).c_str()), 0);
    // "3/2" breaks K <= N, and "1/0" leaves no valid K at all. The last case expects only the
    // path, so the wording around it is free to change.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{kImage, "--scenario", kFiles[0], "--shard", "3/2"}, "--shard: '3/2' is not K/N with 1 <= K <= N"},
        {{kImage, "--scenario", kFiles[0], "--shard", "1/0"}, "--shard: '1/0' is not K/N with 1 <= K <= N"},
        {{kImage, "--batch", "--shard", "1/2"}, "--shard requires --scenario"},
        {{path("stripped.elf"), "--batch", "--coverage", "c.info"},
         "--coverage: " + path("stripped.elf") + ": no source lines"},
        {{kImage, "--batch", "--profile", path("no/such/dir/p.prof")}, path("no/such/dir/p.prof")},
    };
    for (const auto& c : cases) {
        const test::SimRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tavrel
