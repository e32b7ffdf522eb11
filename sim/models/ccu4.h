// CCU40 of the QIR1100: the module (kernel) registers at 0x48040000 and the
// four timer slices CC40-CC43 at 0x48040100 + n x 0x100.
//
// What is modelled: the module clock (PCLK, gate CCU40), the prescaler run
// bit and the slice clocks (GIDLS/GIDLC/GSTAT), starting, stopping and
// clearing a slice's timer, edge-aligned up-counting from 0 to the period
// value and back to 0 at f = PCLK / 2^PSC, the period, compare and
// prescaler shadows (PRS, CRS, PSC) taken over through the GCSS requests at
// the next period end, or at once while the timer is stopped, the output
// status (active from the compare match to the end of the period; compare 0
// always active, compare above the period never), the output passive level
// (PSL), and the period and compare match flags (INTS).
//
// The output of a real slice sits at its passive level while inactive, so
// the pin level is (status XOR PSL). The output of each slice that the board
// description routes to a pin ("OUT<n>") is recorded as its Pads signal
// with exact times; the others leave no trace.
// The timer value is computed from virtual time. While the slice repeats
// the same period, its output is one periodic stretch of the waveform and
// the model jumps over whole periods, so neither memory nor time grows
// with the number of periods.
//
// Not modelled, and reported when a timer starts with it: centre-aligned
// counting, single shot, shadow transfer on clear, dither, the floating
// prescaler, multi-channel mode, concatenation. Slice events can be enabled
// and routed (INTE, SRS), but this board model raises no CCU40 interrupt.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "core/peripheral.h"
#include "models/model_context.h"
#include "models/wiring.h"

namespace tavrel {

class Ccu4 : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x48040000u;
    static constexpr std::uint32_t kSize = 0x500u;
    static constexpr std::uint32_t kSliceStride = 0x100u;
    static constexpr unsigned kSlices = 4;
    static constexpr std::uint32_t kModuleId = 0x00A7C001u;

    // Module register offsets.
    static constexpr std::uint32_t kGctrl = 0x00, kGstat = 0x04, kGidls = 0x08, kGidlc = 0x0C, kGcss = 0x10,
                                   kGcsc = 0x14, kGcst = 0x18, kMidr = 0x80;
    // Slice register offsets (from the slice's base).
    static constexpr std::uint32_t kIns = 0x00, kCmc = 0x04, kTcst = 0x08, kTcset = 0x0C, kTcclr = 0x10, kTc = 0x14,
                                   kPsl = 0x18, kDit = 0x1C, kDits = 0x20, kPsc = 0x24, kFpc = 0x28, kFpcs = 0x2C,
                                   kPr = 0x30, kPrs = 0x34, kCr = 0x38, kCrs = 0x3C, kTimer = 0x70, kCv = 0x74,
                                   kInts = 0xA0, kInte = 0xA4, kSrs = 0xA8, kSws = 0xAC, kSwr = 0xB0, kEcrd0 = 0xB8,
                                   kEcrd1 = 0xBC;

    // A slice's figures in effect, for tests and the front end.
    struct SliceState {
        unsigned prescaler = 0;     // f = PCLK / 2^prescaler
        std::uint16_t period = 0;   // period value in effect (PR)
        std::uint16_t compare = 0;  // compare value in effect (CR)
        bool running = false;       // the timer counts: started, slice clock and prescaler running
        bool passiveHigh = false;   // PSL
        double frequencyHz = 0;     // PCLK / 2^prescaler / (period + 1)
        double dutyPercent = 0;     // share of each period at the active level
    };

    static constexpr const char* kModelName = "CCU40";

    Ccu4(const ModelContext& context, const ChipWiring& wiring);

    void advanceTo(Ticks t) override;
    Ticks quietUntil() const override;
    // The slices count PCLK and drive their output pins.
    Influences timesDependOn() const override { return influence::kClocks; }
    Influences writesChange() const override { return influence::kPins; }
    void reset() override;
    void saveState(nlohmann::json& out) const override;
    void loadState(const nlohmann::json& in) override;

    SliceState slice(unsigned n) const;
    // The slice whose output the board routes to `pin`, if any.
    std::optional<unsigned> sliceDriving(PinName pin) const;

private:
    struct Slice {
        bool started = false;         // timer run bit (TCST bit 0)
        bool counting = false;        // started and clocked
        bool active = false;          // output status before the passive level
        unsigned prescaler = 0;       // in effect
        std::uint16_t period = 0;     // PR
        std::uint16_t compare = 0;    // CR
        std::uint16_t heldCount = 0;  // the timer value while not counting
        Ticks countOrigin = 0;        // while counting: time at which the timer held originCount
        std::uint32_t originCount = 0;
        Ticks clockPeriod = 0;  // ticks per timer count
        Ticks nextCompare = kNever;
        Ticks nextPeriodEnd = kNever;
        std::uint32_t pendingTransfers = 0;  // GCSS bits of this slice, shifted to bits 0-2
        // Counting whole periods from countOrigin, each inactive up to the
        // compare match and active after it: the output is one periodic
        // stretch, and periods without pending transfers are skipped whole.
        bool periodic = false;
        bool wholePeriods = false;  // counting from 0 at countOrigin: each period starts afresh
    };

    void addModuleRegisters();
    void addSliceRegisters(unsigned n);
    std::uint32_t sliceReg(unsigned n, std::uint32_t offset) const { return word(kSliceStride * (n + 1) + offset); }
    std::uint32_t& sliceWord(unsigned n, std::uint32_t offset) { return word(kSliceStride * (n + 1) + offset); }
    bool repeatsEveryPeriod(const Slice& s) const;

    bool sliceClocked(unsigned n) const;
    std::uint16_t countAt(unsigned n, Ticks t) const;
    void updateCounting(unsigned n, Ticks t);
    void startCounting(unsigned n, Ticks t, std::uint16_t count);
    void periodEnd(unsigned n, Ticks t);
    void compareMatch(unsigned n, Ticks t);
    void transfer(unsigned n, std::uint32_t requests);
    void requestTransfers(std::uint32_t gcss);
    void startTimer(unsigned n, Ticks t);
    void driveOutput(unsigned n, Ticks t);
    void skipWholePeriods(unsigned n, Ticks t);

    std::array<Slice, kSlices> slices_;
    struct Output {
        Signal signal;
        PinName pin;
    };
    std::array<std::optional<Output>, kSlices> outputs_{};  // the slices' outputs that reach a pin
    ModelContext context_;
    Ticks advancedTo_ = 0;
};

}  // namespace tavrel
