// The drivers on the simulated board: the shipped image stopped at main or
// run to its idle state, or the drivers probe, with the drivers' records
// read from memory and their register work taken from bus traces.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/bus.h"
#include "models/devices.h"
#include "models/pads.h"
#include "support/board_fixture.h"
#include "support/channel_images.h"
#include "support/register_map.h"

namespace tavrel {

using namespace registers;

inline constexpr char kImage[] = "tavrel-image.elf";
inline constexpr char kProbe[] = "tests/drivers_probe/drivers_probe.elf";

inline constexpr std::uint32_t kConsoleChannel = kUsic0Ch0;
inline constexpr std::uint32_t kSpiChannel = kUsic0Ch1;

// CCU40 and the PWM's slice CC42.
inline constexpr std::uint32_t kCcu40Gidlc = kCcu40 + ccu4::GIDLC;
inline constexpr std::uint32_t kCcu40Gcss = kCcu40 + ccu4::GCSS;
inline constexpr unsigned kPwmSliceNumber = 2;
inline constexpr std::uint32_t kPwmSlice = kCc42;
inline constexpr std::uint32_t kSliceTcset = kPwmSlice + ccu4::TCSET;
inline constexpr std::uint32_t kSliceTc = kPwmSlice + ccu4::TC;
inline constexpr std::uint32_t kSlicePsc = kPwmSlice + ccu4::PSC;
inline constexpr std::uint32_t kSliceFpc = kPwmSlice + ccu4::FPC;
inline constexpr std::uint32_t kSlicePrs = kPwmSlice + ccu4::PRS;
inline constexpr std::uint32_t kSliceCrs = kPwmSlice + ccu4::CRS;

// PWM_t
inline constexpr std::uint32_t kPwmSize = 52;
inline constexpr std::uint32_t kPwmCompareValue = 24;
inline constexpr std::uint32_t kPwmPeriodValue = 28;
inline constexpr std::uint32_t kPwmDutyCycle = 32;
inline constexpr std::uint32_t kPwmTimerType = 40;
inline constexpr std::uint32_t kPwmState = 41;
inline constexpr std::uint8_t kPwmTimerCcu8 = 1;
inline constexpr std::uint8_t kPwmSuccess = 0;
inline constexpr std::uint8_t kPwmUninitialized = 2;
inline constexpr std::uint8_t kPwmRunning = 3;
inline constexpr std::uint8_t kPwmStopped = 4;

constexpr std::uint32_t portRegister(unsigned port, std::uint32_t offset) {
    return kPort0 + port * kPortStride + offset;
}

// Status values the drivers return.
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFailure = 1;
inline constexpr std::uint32_t kBusy = 2;
inline constexpr std::uint32_t kBufferInvalid = 3;

// One access a trace must contain: a write of `value` to `address`, bits
// outside `mask` aside (status bits a read-modify-write carries back).
struct Milestone {
    const char* what;
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t mask = 0xFFFFFFFFu;
};

// Index of every write in `trace` that matches `milestone`.
std::vector<std::size_t> writesMatching(const std::vector<BusAccess>& trace, const Milestone& milestone);

// Each milestone is written exactly once, and they come in the listed order.
::testing::AssertionResult eachOnceInOrder(const std::vector<BusAccess>& trace,
                                           const std::vector<Milestone>& milestones);

class DriversTest : public BoardTest {
protected:
    // Loads `program` and runs it to the first instruction of main: start-up
    // is over and no driver has been brought up.
    void stopAtMain(const char* program);
    // Runs the shipped image from reset until main has brought the drivers
    // up and the shell has sent its banner: the board idles in main.
    void bootImage();

    std::uint32_t address(const std::string& symbol) { return board().symbol(symbol); }
    std::uint32_t call(const std::string& function, const std::vector<std::uint32_t>& args = {}) {
        return board().call(function, args);
    }
    // The bus accesses made while `action` runs.
    std::vector<BusAccess> traced(const std::function<void()>& action);
    // Stored word of a peripheral register (no read side effects).
    std::uint32_t peek(std::uint32_t address) { return board().bus().peek(address); }

    std::vector<std::uint8_t> record(const std::string& symbol, std::size_t size) {
        return board().readBytes(address(symbol), size);
    }
    std::uint8_t byteOf(const std::string& symbol, std::uint32_t offset) {
        return board().read8(address(symbol) + offset);
    }
    std::uint32_t wordOf(const std::string& symbol, std::uint32_t offset) {
        return board().read32(address(symbol) + offset);
    }

    // Free SRAM for buffers handed to the firmware: the heap, which nothing uses.
    std::uint32_t scratch(std::uint32_t offset = 0) { return address("Heap_Bank1_Start") + offset; }

    std::uint8_t pinMode(PinName pin) { return board().pads().mode(pin, board().now()); }
    bool pinLevel(PinName pin) { return board().pads().level(pin, board().now()); }
};

// A slave on the SPI select line that answers from a script and logs what
// the master sent.
class ScriptedSpiSlave : public SpiDevice {
public:
    struct Word {
        std::uint16_t fromMaster;
        unsigned bits;
    };

    explicit ScriptedSpiSlave(std::vector<std::uint16_t> answers = {}) : answers_(std::move(answers)) {}

    void frame(Ticks, bool active) override { activeFrames_ += active ? 1 : 0; }
    std::uint16_t exchange(Ticks, std::uint16_t fromMaster, unsigned bits) override {
        words_.push_back({fromMaster, bits});
        return next_ < answers_.size() ? answers_[next_++] : 0;
    }

    const std::vector<Word>& words() const { return words_; }
    unsigned activeFrames() const { return activeFrames_; }

private:
    std::vector<std::uint16_t> answers_;
    std::size_t next_ = 0;
    std::vector<Word> words_;
    unsigned activeFrames_ = 0;
};

}  // namespace tavrel
