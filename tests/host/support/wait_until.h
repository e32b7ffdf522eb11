// Waiting on a condition in real time, for tests that watch another
// process or a socket: never a bare sleep, always a deadline, so that a
// loaded machine only makes the wait longer and a broken run fails.
#pragma once
#include <chrono>
#include <functional>

namespace tavrel::test {

// Checks `condition` until it holds or `patience` of real time has passed
// (checking once more at the end); whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration patience);

}  // namespace tavrel::test
