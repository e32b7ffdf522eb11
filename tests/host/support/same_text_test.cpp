// The large-text comparison names where two texts part, whatever their size.
#include <gtest/gtest.h>

#include <string>

#include "support/same_text.h"

namespace tavrel {
namespace {

// Each case pins the complete report except its fixed opening words, so a change to the wording,
// escaping or excerpt lengths in sameText has to be made here as well.
TEST(SameText, ReportsTheFirstDifferingByteItsLineAndBothSides) {
    // Far longer than an excerpt, so both ends get cut: the difference at byte 100000 puts the
    // excerpt's start at 99960, giving 40 bytes before it, the byte itself and 39 after.
    const std::string many(100'000, 'x');
    const struct {
        const char* name;
        std::string actual, expected;
        const char* report;
    } cases[] = {
        {"on the first line", "abc", "abd",
         "at byte 2 (line 1, column 3); actual has 3 bytes, expected 3\n"
         "    actual: \"abc\"\n  expected: \"abd\""},
        {"at the very start", "x\ny\n", "z\ny\n",
         "at byte 0 (line 1, column 1); actual has 4 bytes, expected 4\n"
         "    actual: \"x\\ny\\n\"\n  expected: \"z\\ny\\n\""},
        {"after line ends, escaped", "#0\r\n#1\n1!\n", "#0\r\n#1\n0!\n",
         "at byte 7 (line 3, column 1); actual has 10 bytes, expected 10\n"
         "    actual: \"#0\\r\\n#1\\n1!\\n\"\n  expected: \"#0\\r\\n#1\\n0!\\n\""},
        {"one a prefix of the other", "ab", "ab\x1b[",
         "at byte 2 (line 1, column 3); actual has 2 bytes, expected 4\n"
         "    actual: \"ab\"\n  expected: \"ab\\x1b[\""},
        {"deep in a long text: an excerpt", many + "1" + many, many + "0" + many,
         "at byte 100000 (line 1, column 100001); actual has 200001 bytes, expected 200001\n"
         "    actual: ..\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"..\n"
         "  expected: ..\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\".."},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure below, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        const ::testing::AssertionResult result = test::sameText(c.actual, c.expected);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.message(), std::string("the texts differ first ") + c.report);
    }
    // Equal texts take the early return, which the table can't cover because its cases all expect
    // a failure.
    EXPECT_TRUE(test::sameText(many, many));
}

}  // namespace
}  // namespace tavrel
