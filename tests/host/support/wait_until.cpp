#include "support/wait_until.h"

#include <thread>

namespace tavrel::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration patience) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(5ms);  // the interval between checks, not a wait for the condition
    }
}

}  // namespace tavrel::test
