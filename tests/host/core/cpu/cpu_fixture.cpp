/*
 * Builds the small machine each CpuTest runs on and feeds it Thumb code. Assembly text goes
 * through the cross assembler to raw bytes, which are written into the core's memory as the
 * program under test, as exception handlers or as default idle loops. A test calls start first
 * (the constructor does so once), then handler and load in either order, since load resets the
 * core but leaves memory alone. The fixture is also the core's device, so accesses to the device
 * page come back here to be recorded.
 */
#include "core/cpu/cpu_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace tavrel::cpu::test {

std::vector<std::uint8_t> assemble(const std::string& source) {
    // Keyed by the whole source text and shared by the tests of the process, so a snippet used
    // repeatedly, such as `b .`, starts the external tools once.
    static std::map<std::string, std::vector<std::uint8_t>> cache;
    if (auto found = cache.find(source); found != cache.end()) return found->second;
    char pattern[] = "/tmp/tavrel-cpu-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path path(dir);
    // The temporary stream is closed at the end of this statement, so the source is on disk before
    // the assembler opens it.
    std::ofstream(path / "code.s") << ".syntax unified\n.cpu cortex-m0\n.thumb\n" << source << "\n";
    const std::string command = "arm-none-eabi-as -o " + (path / "code.o").string() + " " + (path / "code.s").string() +
                                " && arm-none-eabi-objcopy -O binary -j .text " + (path / "code.o").string() + " " +
                                (path / "code.bin").string();
    const int status = std::system(command.c_str());
    std::ifstream in(path / "code.bin", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The directory goes before the result is checked, so a source that does not assemble leaves
    // no files behind either.
    std::filesystem::remove_all(path);
    if (status != 0 || bytes.empty()) throw std::runtime_error("cannot assemble:\n" + source);
    cache[source] = bytes;
    return bytes;
}

void CpuTest::start(ExceptionEntry entry) {
    Config config;
    config.regions = {{kSram, 0x4000, Region::Read | Region::Write | Region::Execute, 0xA5},
                      {kFlash, 0x10000, Region::Read | Region::Execute, 0xFF},
                      {kReadOnly, 0x1000, Region::Read, 0}};
    config.entry = entry;
    config.vectorBase = entry == ExceptionEntry::VectorTable ? kFlash : kSram;
    cpu_ = std::make_unique<Cpu>(config, *this);
    cpu_->mapDevice(kDevice, 0x1000, *this);
    handlerSlots_ = 0;
    // Every exception's handler is `b .` until a test gives one.
    const std::vector<std::uint8_t> idle = assemble("b .");
    cpu_->writeMemory(kHandlers, idle.data(), idle.size());
    // Entry 0 is skipped because it is no exception's vector; load gives the core its stack
    // pointer and start address directly.
    for (unsigned n = 1; n < kExceptionCount; ++n) {
        if (entry == ExceptionEntry::VectorTable) {
            const std::uint32_t vector = kHandlers | 1u;
            cpu_->writeMemory(kFlash + 4 * n, &vector, 4);
        } else {
            // In Slot entry the code itself sits at 4 * n; `b .` is one halfword, so it fits the
            // four bytes.
            cpu_->writeMemory(kSram + 4 * n, idle.data(), idle.size());
        }
    }
}

void CpuTest::load(const std::string& source, std::uint32_t address) {
    const std::vector<std::uint8_t> code = assemble(source);
    ASSERT_TRUE(cpu_->writeMemory(address, code.data(), code.size()));
    cpu_->reset(kStackTop, address | 1u);
}

void CpuTest::handler(unsigned exception, const std::string& source) {
    const std::vector<std::uint8_t> code = assemble(source);
    // The counter is incremented first, so the first handler lands at kHandlers + 0x100 and the
    // shared idle loop at kHandlers survives. A handler longer than 0x100 bytes would run into the
    // next one's place.
    const std::uint32_t address = kHandlers + 0x100 * ++handlerSlots_;
    ASSERT_TRUE(cpu_->writeMemory(address, code.data(), code.size()));
    const std::uint32_t vector = address | 1u;
    ASSERT_TRUE(cpu_->writeMemory(kFlash + 4 * exception, &vector, 4));
}

void CpuTest::setReg(unsigned n, std::uint32_t value) {
    State state = cpu_->state();
    state.r[n] = value;
    cpu_->setState(state);
}

std::uint32_t CpuTest::word(std::uint32_t address) {
    std::uint32_t value = 0;
    EXPECT_TRUE(cpu_->readMemory(address, &value, 4));
    return value;
}

std::uint32_t CpuTest::read(std::uint32_t address, unsigned size, const AccessContext& context) {
    accesses.push_back({address, size, false, deviceValue, context.pc, context.cycle});
    return deviceValue;
}

void CpuTest::write(std::uint32_t address, unsigned size, std::uint32_t value, const AccessContext& context) {
    accesses.push_back({address, size, true, value, context.pc, context.cycle});
    // The hook runs after the access is recorded and while the storing instruction is still
    // executing, so what it pends or changes takes effect at the next instruction boundary.
    if (onDeviceWrite) onDeviceWrite(address, value);
}

}  // namespace tavrel::cpu::test
