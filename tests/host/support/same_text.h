// Comparing large texts (waveforms, console streams, state files, traces):
// a mismatch names the first differing byte, its line and a short excerpt
// of both sides. GoogleTest's own EXPECT_EQ on two long multi-line strings
// prints a line diff whose cost grows with the product of their lengths.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace tavrel::test {

// Success if `actual` equals `expected`; otherwise a failure saying where
// they first differ. Use as EXPECT_TRUE(sameText(actual, expected)).
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected);

}  // namespace tavrel::test
