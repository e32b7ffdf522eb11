// Reads from an address with nothing behind it: the bus fault enters the
// hard fault handler, which is the default handler's endless loop.
#include <cstdint>

extern "C" int main() {
    constexpr std::uint32_t kNothingThere = 0x60000000u;
    const std::uint32_t value = *reinterpret_cast<volatile const std::uint32_t*>(kNothingThere);
    (void)value;
    for (;;) {}
}
