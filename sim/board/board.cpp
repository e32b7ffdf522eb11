// The simulated board: composes the CPU's parts (the core, the cycle
// clock, fault reports, run control; see their headers) with the bus, the
// pads, the clock tree and the components.
#include "board/board.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "board/board_description.h"
#include "core/cpu/cpu.h"
#include "core/cycle_clock.h"
#include "core/fault_reports.h"
#include "core/hex_text.h"
#include "core/peripheral.h"
#include "core/run_control.h"
#include "core/snapshot_fields.h"
#include "models/scs.h"
#include "models/scu.h"

namespace tavrel {

namespace {

// An address range, size in bytes, that the Board constructor maps in run control before it adds
// the first component.
struct MmioWindow {
    std::uint32_t base;
    std::uint32_t size;
};
// Each window ends just below base plus size: the first runs from 0x40000000 to 0x400FFFFF, the
// last from 0xE000E000 to 0xE000EFFF.
constexpr std::array<MmioWindow, 3> kMmioWindows{{
    {0x40000000u, 0x100000u},  // peripherals (SCU, ports, ...)
    {0x48000000u, 0x100000u},  // peripherals (USIC0, CCU40, ...)
    {0xE000E000u, 0x1000u},    // system control space
}};

// Register numbers shared by reg and setReg: 0 to 15 are r0 to r15, 16 is xPSR, and 17 to 20 are
// MSP, PSP, PRIMASK and CONTROL.
constexpr unsigned kXpsrIndex = 16;
constexpr std::uint32_t kXpsrFlags = 0xF0000000u;  // N Z C V

// The QIR1100's memory for the core, SRAM (the busiest for data) first,
// and its exception entry through the SRAM veneer slots.
cpu::Config coreConfig() {
    cpu::Config config;
    // The last field is the fill byte. Flash has no Write permission for the core, yet reset and
    // loadState still fill it through writeMemory. stackUse looks for the SRAM fill byte to find
    // untouched stack.
    config.regions = {
        {kSramBase, kSramSize, cpu::Region::Read | cpu::Region::Write | cpu::Region::Execute, kSramPowerUp},
        {kFlashBase, kFlashSize, cpu::Region::Read | cpu::Region::Execute, 0xFF},
    };
    config.entry = cpu::ExceptionEntry::Slot;
    config.vectorBase = kSramBase;
    config.stopAtIdleLoop = true;
    return config;
}

}  // namespace

namespace {

// The image's exception veneer section and where its load image lies in flash.
std::optional<RunControl::VeneerTable> veneerTable(const ElfImage& image) {
    const ElfImage::Section* veneers = image.findSection(".VENEER_Code");
    if (!veneers || veneers->size == 0) return std::nullopt;
    // The subtraction is unsigned, so a section below the segment wraps to a huge offset and fails
    // the size test. A section at 0x2000000C in a segment at 0x20000000 has offset 0xC, and its
    // load image starts at paddr + 0xC. A segment with equal addresses has no separate load image
    // and is passed over.
    for (const ElfImage::Segment& segment : image.segments)
        if (veneers->address - segment.vaddr < segment.bytes.size() && segment.paddr != segment.vaddr)
            return RunControl::VeneerTable{veneers->address, veneers->address + veneers->size,
                                           segment.paddr + (veneers->address - segment.vaddr)};
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Board

// The CPU's parts, each owning its state; run control drives the others.
// Run control is the core's client, so it is made first and given the core
// it will drive.
struct Board::Core {
    // run receives a reference to cpu before cpu is constructed, so it may only keep it until
    // then. The report callback goes through board.core_, which is set only once this constructor
    // has finished, so it must not be called during construction.
    explicit Core(Board& board)
        : faults([&board] { return board.now(); }),
          run({cpu, clock, faults, board.components_, board.bus_, board.clocks_,
               [&board](LoudReport report) {
                   // The report is stored before run control hears of it, so whoever handles the
                   // stop finds it as loud_.back(), as call does.
                   board.loud_.push_back(std::move(report));
                   board.core_->run.loudReported();
               }}),
          cpu(coreConfig(), run) {}
    // Members are constructed in the order declared here, whatever the initializer list says.
    // clock and faults must stay above run, and cpu, which takes run as its client, below it.
    CycleClock clock;
    FaultReports faults;
    RunControl run;
    cpu::Cpu cpu;
};

// Order matters: the windows are mapped before any model is, and scu_ is set before anyone can ask
// modelContext for a gated clock. The final reset gives even a board without an image a defined
// state.
Board::Board() : bus_(*this), core_(std::make_unique<Core>(*this)) {
    for (const MmioWindow& window : kMmioWindows) core_->run.mapWindow(window.base, window.size);
    scs_ = &add<Scs>(modelContext());
    scu_ = &add<Scu>(modelContext());
    reset();
}

// Delegating first means the core, Scs and Scu exist before the pads are wired. Only the address
// of the description is kept, so the caller must keep it alive as long as description() may be
// used.
Board::Board(const BoardDescription& description) : Board() {
    description_ = &description;
    pads_.wire(description.wiring());
}

// Defined here because destroying the unique_ptr to Core needs the complete type, which only this
// source file has.
Board::~Board() = default;

// Gate 0 stands for a model without a clock gate and leaves scu_ untouched. Any other value is
// looked up in the Scu, which must have been added by then.
ModelContext Board::modelContext(std::uint32_t clockGate) {
    return {*this, pads_, clocks_, clockGate == 0 ? ClockGate{} : scu_->gate(clockGate)};
}

const BoardDescription& Board::description() const {
    if (!description_) throw std::logic_error("a bare board has no description");
    return *description_;
}

// Every component joins the list that reset and the snapshots walk; only a Peripheral is also
// attached to the bus and mapped for the core. The order of adoption fixes a component's index in
// a snapshot.
void Board::adopt(std::unique_ptr<Component> component) {
    Component& ref = components_.add(std::move(component));
    if (auto* model = dynamic_cast<Peripheral*>(&ref)) {
        bus_.attach(*model);
        core_->run.mapModel(*model);
    }
}

// Everything taken from the image is set before the closing reset, which copies the segments into
// memory and starts the core from them. Parts the new image lacks are passed as nullopt, so
// nothing from an earlier image lingers.
void Board::load(const std::string& elfPath) {
    image_ = loadElf(elfPath);
    const Symbol* handler = image_.find("Default_handler");
    // Bit 0 of a Thumb function's symbol is a state marker, not part of the address: 0x10001235
    // becomes 0x10001234.
    core_->run.setDefaultHandler(handler ? std::optional<std::uint32_t>(handler->value & ~1u) : std::nullopt);
    // The stack sits directly above the veneer table: an overflow overwrites it.
    const ElfImage::Section* stack = image_.findSection("Stack");
    core_->faults.setStackBottom(stack ? std::optional<std::uint32_t>(stack->address) : std::nullopt,
                                 [this](std::uint32_t address, const std::string& message, std::uint32_t pc) {
                                     reportLoud(address, message, pc);
                                 });
    core_->run.setVeneerTable(veneerTable(image_));
    reset();
}

// Gives the value as the ELF file holds it, so a Thumb function still has bit 0 set. Throws if the
// name is missing; findSymbol returns nullopt instead.
std::uint32_t Board::symbol(const std::string& name) const {
    const Symbol* s = image_.find(name);
    if (!s) throw std::runtime_error("no symbol " + name + " in " + image_.path);
    return s->value;
}

std::optional<std::uint32_t> Board::findSymbol(const std::string& name) const {
    const Symbol* s = image_.find(name);
    return s ? std::optional<std::uint32_t>(s->value) : std::nullopt;
}

void Board::reset() {
    // Listeners run first, while the board still holds its state from before the reset. A listener
    // must not add or remove listeners, since that would invalidate this loop.
    for (const auto& [id, listener] : resetListeners_) listener();
    Core& c = *core_;
    c.faults.reset();
    pads_.reset();
    components_.reset();
    // The period is read after the components have reset, so the cycle clock starts with the one
    // the clock tree then has.
    c.clock.reset(clocks_.mclkPeriod());

    // Memory gets its fill bytes first and the segments on top; the other way round the image
    // would be wiped. Segments go to paddr, where they are loaded, not to vaddr, where they run.
    c.cpu.powerOnMemory();
    for (const auto& segment : image_.segments)
        if (!segment.bytes.empty()) c.cpu.writeMemory(segment.paddr, segment.bytes.data(), segment.bytes.size());
    c.run.reset();
    std::uint32_t sp = 0, pc = 0;
    // The first two words of flash are the initial stack pointer and the reset handler, as in a
    // Cortex-M vector table. They can be read only after the segments are in place.
    c.cpu.readMemory(kFlashBase, &sp, 4);
    c.cpu.readMemory(kFlashBase + 4, &pc, 4);
    c.cpu.reset(sp, pc | 1u);
}

// ---------------------------------------------------------------------------
// Snapshots

namespace {

// r[13] is the stack pointer in use and other_sp the banked one. loadCoreState reads back the same
// keys, so the two functions must change together.
nlohmann::json saveCoreState(const cpu::State& s) {
    return {{"r", std::vector<std::uint32_t>(std::begin(s.r), std::end(s.r))},
            {"other_sp", s.otherSp},
            {"nzcv", std::vector<bool>{s.n, s.z, s.c, s.v}},
            {"thumb", s.thumb},
            {"ipsr", s.ipsr},
            {"primask", s.primask},
            {"control", s.control},
            {"event_register", s.eventRegister},
            {"sleeping", s.sleeping},
            {"locked_up", s.lockedUp},
            {"pending", s.pending},
            {"active", s.active},
            {"priority", snapshot::bytes(s.priority, cpu::kExceptionCount)},
            {"instructions", s.instructions},
            {"cycles", s.cycles}};
}

// Fills a separate State and throws on bad input, so the caller's core is untouched until the
// whole state has been accepted.
cpu::State loadCoreState(const nlohmann::json& in) {
    cpu::State s;
    const auto r = in.at("r").get<std::vector<std::uint32_t>>();
    snapshot::require(r.size() == 16, "the core has 16 registers");
    std::copy(r.begin(), r.end(), s.r);
    s.otherSp = in.at("other_sp").get<std::uint32_t>();
    const auto nzcv = in.at("nzcv").get<std::vector<bool>>();
    snapshot::require(nzcv.size() == 4, "the core has four flags");
    s.n = nzcv[0], s.z = nzcv[1], s.c = nzcv[2], s.v = nzcv[3];
    s.thumb = in.at("thumb").get<bool>();
    s.ipsr = snapshot::bounded<std::uint8_t>(in, "ipsr", cpu::kExceptionCount - 1);
    s.primask = in.at("primask").get<bool>();
    s.control = snapshot::bounded<std::uint8_t>(in, "control", cpu::kControlNpriv | cpu::kControlSpsel);
    s.eventRegister = in.at("event_register").get<bool>();
    s.sleeping = in.at("sleeping").get<bool>();
    s.lockedUp = in.at("locked_up").get<bool>();
    // One bit for each exception, all set: a count of 4 would give 0b1111. Comparing the union of
    // pending and active with this mask rejects a bit above the last exception.
    const std::uint64_t exceptions = (std::uint64_t{1} << cpu::kExceptionCount) - 1;
    s.pending = in.at("pending").get<std::uint64_t>();
    s.active = in.at("active").get<std::uint64_t>();
    snapshot::require((s.pending | s.active) <= exceptions, "an exception the core does not have");
    snapshot::bytesAt(in, "priority", s.priority, cpu::kExceptionCount);
    s.instructions = in.at("instructions").get<std::uint64_t>();
    s.cycles = in.at("cycles").get<std::uint64_t>();
    return s;
}

// Flash as reset leaves it: erased, with the image's segments loaded.
std::vector<std::uint8_t> flashOfImage(const ElfImage& image) {
    // Offsets are unsigned, so a byte loaded below flash wraps to a huge number and is dropped
    // like one above it. Segments loaded elsewhere therefore leave this copy alone.
    std::vector<std::uint8_t> flash(kFlashSize, 0xFF);
    for (const auto& segment : image.segments)
        for (std::size_t i = 0; i < segment.bytes.size(); ++i)
            if (const std::uint32_t offset = segment.paddr + std::uint32_t(i) - kFlashBase; offset < kFlashSize)
                flash[offset] = segment.bytes[i];
    return flash;
}

// The unit in which saveState compares and stores flash. It must divide kFlashSize, or the last
// page would run past the end.
constexpr std::uint32_t kFlashPage = 256;

}  // namespace

// SRAM is stored whole, but flash only as differences from the image, so a snapshot can be
// restored only on a board that has loaded the same image.
void Board::saveState(nlohmann::json& out) const {
    const Core& c = *core_;
    out["core"] = saveCoreState(c.cpu.state());
    out["sram"] = snapshot::bytes(c.cpu.host(kSramBase, kSramSize), kSramSize);
    // Flash changes only by the debugger's or the host's writes: the pages they changed.
    const std::vector<std::uint8_t> image = flashOfImage(image_);
    const std::uint8_t* flash = c.cpu.host(kFlashBase, kFlashSize);
    nlohmann::json written = nlohmann::json::array();
    // Each entry is a pair of offset from kFlashBase and page content. Changing one byte at offset
    // 0x1234 stores the 256 bytes from 0x1200.
    for (std::uint32_t page = 0; page < kFlashSize; page += kFlashPage)
        if (!std::equal(flash + page, flash + page + kFlashPage, image.begin() + page))
            written.push_back({page, snapshot::bytes(flash + page, kFlashPage)});
    out["flash_written"] = std::move(written);
    c.clock.saveState(out["cycle_clock"]);
    c.faults.saveState(out["faults"]);
    c.run.saveState(out["run_control"]);
    nlohmann::json loud = nlohmann::json::array();
    // The fields are stored by position (time, pc, address, message), and loadState reads them by
    // the same indices.
    for (const LoudReport& report : loud_) loud.push_back({report.time, report.pc, report.address, report.message});
    out["loud_reports"] = std::move(loud);
    pads_.saveState(out["pads"]);
    nlohmann::json components = nlohmann::json::array();
    // emplace_back adds a null element first and the component fills it, so a component that saves
    // nothing still keeps its place and the indices stay aligned.
    for (const auto& component : components_.list()) component->saveState(components.emplace_back());
    out["components"] = std::move(components);
}

// Works in two stages: the core state, SRAM and flash are decoded and checked in local copies, and
// only then is the board written. Bad input in those parts throws with the board unchanged.
void Board::loadState(const nlohmann::json& in) {
    Core& c = *core_;
    const nlohmann::json& components = in.at("components");
    // States are matched to components by index alone, so the counts must agree before anything is
    // loaded.
    snapshot::require(components.is_array() && components.size() == components_.list().size(),
                      "the components are not this board's");
    const cpu::State state = loadCoreState(in.at("core"));
    std::vector<std::uint8_t> sram(kSramSize);
    snapshot::bytesAt(in, "sram", sram.data(), kSramSize);
    // Starting from the image's own flash and laying the saved pages over it also undoes changes
    // made on this board since its last reset.
    std::vector<std::uint8_t> flash = flashOfImage(image_);
    for (const nlohmann::json& page : in.at("flash_written")) {
        const auto offset = page.at(0).get<std::uint32_t>();
        // The offset must be the start of a page inside flash: 0x1200 passes the alignment test,
        // 0x1234 does not. This keeps the copy below within the buffer.
        snapshot::require(offset % kFlashPage == 0 && offset < kFlashSize, "a flash page outside flash");
        snapshot::bytesOf(page.at(1), "a flash page", flash.data() + offset, kFlashPage);
    }
    c.cpu.writeMemory(kSramBase, sram.data(), kSramSize);
    c.cpu.writeMemory(kFlashBase, flash.data(), kFlashSize);
    c.cpu.setState(state);
    c.clock.loadState(in.at("cycle_clock"));
    c.faults.loadState(in.at("faults"));
    c.run.loadState(in.at("run_control"));
    // The saved reports replace those of this board rather than being added to them.
    loud_.clear();
    for (const nlohmann::json& report : in.at("loud_reports"))
        loud_.push_back(LoudReport{report.at(0).get<Ticks>(), report.at(1).get<std::uint32_t>(),
                                   report.at(2).get<std::uint32_t>(), report.at(3).get<std::string>()});
    pads_.loadState(in.at("pads"));
    for (std::size_t i = 0; i < components.size(); ++i) components_.list()[i]->loadState(components[i]);
}

// Turns a duration into an absolute deadline: at 5 ms, a run for 10 ms ends at 15 ms. There is no
// predicate to ask, hence the empty function and a slice of kNever.
RunResult Board::runFor(Ticks duration) { return runUntil(now() + duration, {}, kNever); }

RunResult Board::runUntil(Ticks deadline, const std::function<bool()>& done, Ticks slice) {
    return core_->run.run(deadline, done, slice);
}

RunResult Board::runChecking(Ticks deadline, const std::function<CheckAnswer()>& check, Ticks interval) {
    return core_->run.runChecking(deadline, check, interval);
}

RunResult Board::runToAddress(std::uint32_t address, Ticks timeout) {
    return core_->run.runToAddress(address, timeout);
}

RunResult Board::runToSymbol(const std::string& name, Ticks timeout) { return runToAddress(symbol(name), timeout); }

// Runs a firmware function on the board as it stands, then puts back r0 to r15 and the flags. What
// the function did to memory stays, and so does the board time it took.
std::uint32_t Board::call(const std::string& function, const std::vector<std::uint32_t>& args, Ticks timeout) {
    // The calling convention passes the first four words in r0 to r3; further ones would have to
    // go on the stack, which is not done here.
    if (args.size() > 4) throw std::invalid_argument("call(" + function + "): at most four word arguments");
    const std::uint32_t entry = symbol(function);
    std::array<std::uint32_t, 16> saved;
    for (unsigned i = 0; i < 16; ++i) saved[i] = reg(i);
    const std::uint32_t flags = reg(kXpsrIndex);

    for (unsigned i = 0; i < args.size(); ++i) setReg(i, args[i]);
    // Rounding down moves away from the data in use, as the stack grows downwards: 0x20000FFC
    // becomes 0x20000FF8.
    setReg(13, saved[13] & ~7u);  // AAPCS: 8-byte aligned at a call
    // The function returns to this address, which is how runToReturnTrap knows that it has
    // finished. Bit 0 keeps the core in Thumb state on the return.
    setReg(14, kTrapBase | 1u);
    setReg(15, entry & ~1u);
    const RunResult result = core_->run.runToReturnTrap(timeout);
    // Any other stop, such as a timeout, a fault or a loud report, becomes an exception that names
    // the reason. The registers are then left as they were at the stop.
    if (result.reason != StopReason::Returned) {
        std::string detail = toString(result.reason);
        if (result.reason == StopReason::Fault && fault()) detail += ": " + describe(*fault());
        if (result.reason == StopReason::Loud && !loud_.empty()) detail += ": " + describe(loud_.back());
        throw std::runtime_error("call of " + function + " did not return (" + detail + ")");
    }
    // The result must be taken from r0 before the loop below overwrites it with the saved value.
    const std::uint32_t value = reg(0);
    for (unsigned i = 0; i < 16; ++i) setReg(i, saved[i]);
    setReg(kXpsrIndex, flags);
    return value;
}

void Board::requestStop() { core_->run.requestStop(); }

void Board::setFastForward(bool on) { core_->run.setFastForward(on); }
bool Board::fastForward() const { return core_->run.fastForward(); }

void Board::setBreakpoint(std::uint32_t address) { core_->run.setBreakpoint(address); }
void Board::clearBreakpoint(std::uint32_t address) { core_->run.clearBreakpoint(address); }
const std::vector<std::uint32_t>& Board::breakpoints() const { return core_->run.breakpoints(); }

RunResult Board::step(Ticks timeout) { return core_->run.step(timeout); }

void Board::setWatchpoint(const Watchpoint& watchpoint) { core_->run.setWatchpoint(watchpoint); }
void Board::clearWatchpoint(const Watchpoint& watchpoint) { core_->run.clearWatchpoint(watchpoint); }
const std::vector<Watchpoint>& Board::watchpoints() const { return core_->run.watchpoints(); }
const std::optional<WatchHit>& Board::watchpointHit() const { return core_->run.watchpointHit(); }

// ---------------------------------------------------------------------------
// Host access to memory and registers

std::uint32_t Board::read32(std::uint32_t address) const {
    // Reads memory only: an address that the core's memory regions do not cover throws.
    std::uint32_t value = 0;
    if (!core_->cpu.readMemory(address, &value, 4))
        throw std::out_of_range("read32: " + hex(address) + " is not memory");
    return value;
}

void Board::write32(std::uint32_t address, std::uint32_t value) {
    // Lowest byte first, since the core is little-endian: 0x11223344 is stored as 44 33 22 11.
    writeBytes(address, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

std::uint8_t Board::read8(std::uint32_t address) const {
    const std::uint8_t* p = core_->cpu.host(address, 1);
    if (!p) throw std::out_of_range("read8: " + hex(address) + " is not memory");
    return *p;
}

void Board::write8(std::uint32_t address, std::uint8_t value) { writeBytes(address, {value}); }

std::vector<std::uint8_t> Board::readBytes(std::uint32_t address, std::size_t count) const {
    // The pointer is asked for with the full count, so a range that runs out of memory throws
    // instead of being cut short.
    const std::uint8_t* p = core_->cpu.host(address, count);
    if (!p) throw std::out_of_range("readBytes: " + hex(address) + " is not memory");
    return std::vector<std::uint8_t>(p, p + count);
}

void Board::writeBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // The whole range is checked before the first byte is written, so a rejected write changes
    // nothing. write8 and write32 come through here too and get the same check.
    if (!core_->cpu.host(address, bytes.size()))
        throw std::out_of_range("writeBytes: " + hex(address) + " is not memory");
    core_->cpu.writeMemory(address, bytes.data(), bytes.size());
    // Run control has to be told when flash changes under it. The unsigned subtraction makes one
    // test cover both ends, because an address below flash wraps to a huge offset.
    if (address - kFlashBase < kFlashSize) core_->run.forgetFlash();
}

// Finds the deepest use since the memory was last filled by looking for the lowest word that no
// longer holds the fill pattern. With a stack of 0x400 bytes at 0x20000200 and the first changed
// word at 0x20000500, the use is 0x100 bytes. A word that was written with the pattern itself
// looks untouched.
std::optional<Board::StackUse> Board::stackUse() const {
    const ElfImage::Section* stack = image_.findSection("Stack");
    if (!stack || stack->size < 4) return std::nullopt;
    const std::uint8_t* bytes = core_->cpu.host(stack->address, stack->size);
    if (!bytes) return std::nullopt;
    const std::uint32_t top = stack->address + stack->size;
    // Starting at the top makes an untouched stack report zero bytes used.
    std::uint32_t lowest = top;
    for (std::uint32_t a = stack->address; a + 4 <= top; a += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + (a - stack->address), 4);
        // The multiplication repeats the fill byte in all four bytes of the word: 0xAB would give
        // 0xABABABAB.
        if (word != kSramPowerUp * 0x01010101u) {
            lowest = a;
            break;
        }
    }
    return StackUse{top - lowest, stack->size};
}

std::uint32_t Board::reg(unsigned index) const {
    const cpu::State& s = core_->cpu.state();
    if (index < 16) return s.r[index];
    switch (index) {
    case kXpsrIndex: return s.xpsr();
    case 17: return s.msp();
    case 18: return s.psp();
    case 19: return s.primask ? 1u : 0u;
    case 20: return s.control;
    }
    throw std::out_of_range("no core register " + std::to_string(index));
}

// Edits a copy of the core state and hands it back at the end, so an unknown index throws before
// anything has changed.
void Board::setReg(unsigned index, std::uint32_t value) {
    cpu::State s = core_->cpu.state();
    if (index < 15) {
        s.r[index] = value;
    } else {
        switch (index) {
        // The pc is kept even, so a symbol value can be passed as it is: 0x10001235 is stored as
        // 0x10001234.
        case 15: s.r[15] = value & ~1u; break;
        // The exception number and the Thumb bit belong to the exception model.
        case kXpsrIndex: s.setXpsr((value & kXpsrFlags) | (s.xpsr() & ~kXpsrFlags)); break;
        case 17: s.setMsp(value); break;
        case 18: s.setPsp(value); break;
        case 19: s.primask = (value & 1) != 0; break;
        case 20: s.setControl(static_cast<std::uint8_t>(value)); break;
        default: throw std::out_of_range("no core register " + std::to_string(index));
        }
    }
    core_->cpu.setState(s);
}

Ticks Board::now() const { return core_->run.now(); }
std::uint64_t Board::instructions() const { return core_->cpu.state().instructions; }
std::uint64_t Board::cycles() const { return core_->cpu.state().cycles; }

void Board::setExecutionObserver(cpu::Observer* observer) { core_->cpu.setObserver(observer); }

// Returns the number for removeResetListener. Numbers only count up, so removing one listener does
// not alter the number of another.
std::size_t Board::addResetListener(std::function<void()> listener) {
    resetListeners_.emplace_back(nextResetListener_, std::move(listener));
    return nextResetListener_++;
}

void Board::removeResetListener(std::size_t id) {
    // A number that is not in the list, such as one already removed, is ignored.
    std::erase_if(resetListeners_, [id](const auto& entry) { return entry.first == id; });
}
const cpu::ExecutionCount* Board::executionCounts(std::uint32_t address, std::size_t halfwords) const {
    return core_->cpu.executionCounts(address, halfwords);
}
std::uint32_t Board::currentPc() const { return core_->run.currentPc(); }

void Board::setPending(unsigned exception) { core_->cpu.setPending(exception); }
void Board::setPriority(unsigned exception, std::uint8_t priority) { core_->cpu.setPriority(exception, priority); }
bool Board::isPending(unsigned exception) const { return core_->cpu.isPending(exception); }
const std::vector<unsigned>& Board::activeExceptions() const { return core_->faults.active(); }

// A report normally joins loud_ and is announced to run control. During divertLoudReports it does
// neither: the first message is kept for the caller and later ones are dropped.
void Board::makeLoudReport(std::uint32_t address, const std::string& message, std::optional<std::uint32_t> pc) {
    if (diverted_) {
        if (diverted_->empty()) *diverted_ = message;
        return;
    }
    // Without a pc from the caller, the report takes the current one.
    loud_.push_back(LoudReport{now(), pc.value_or(currentPc()), address, message});
    core_->run.loudReported();
}

// Runs the access and returns the first loud message it caused, or an empty string if there was
// none. The access must not call this method itself, because the inner call would end the outer
// diversion.
std::string Board::divertLoudReports(const std::function<void()>& access) {
    diverted_.emplace();
    // Ends the diversion when the scope is left, also if the access throws; otherwise later
    // reports would go on being swallowed.
    struct Restore {
        std::optional<std::string>& diverted;
        ~Restore() { diverted.reset(); }
    } restore{diverted_};
    access();
    // The returned string is copied before the guard's destructor clears diverted_, so the message
    // survives.
    return *diverted_;
}

const std::optional<FaultReport>& Board::fault() const { return core_->faults.report(); }

}  // namespace tavrel
