// Reads a peripheral address that no register of the board covers: the
// simulated board reports the access loudly and ends the run.
#include <cstdint>

extern "C" int main() {
    constexpr std::uint32_t kNoRegisterThere = 0x40050000u;
    const std::uint32_t value = *reinterpret_cast<volatile const std::uint32_t*>(kNoRegisterThere);
    (void)value;
    for (;;) {}
}
