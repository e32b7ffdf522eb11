// The core's set-up, memory, device pages, debugging and state (the run
// loop is execute.cpp, exceptions exceptions.cpp).
#include "core/cpu/cpu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/cpu/memory.h"
#include "core/cpu/ops.h"

namespace tavrel::cpu {

// ---------------------------------------------------------------------------
// State

void State::setControl(std::uint8_t value) {
    // Both stack pointers are read under the old CONTROL and stored back under the new one,
    // because SPSEL decides which of them is the active SP. Changing `control` alone would make
    // the live SP count as the other stack's.
    const std::uint32_t main = msp(), process = psp();
    control = value & (kControlNpriv | kControlSpsel);
    setMsp(main);
    setPsp(process);
}

// Packs the flags, kept apart as 0 or 1, into their architectural places above the exception
// number. With n and c set, Thumb state off and ipsr 3, the result is 0xA0000003.
std::uint32_t State::xpsr() const {
    return std::uint32_t{n} << 31 | std::uint32_t{z} << 30 | std::uint32_t{c} << 29 | std::uint32_t{v} << 28 |
           (thumb ? kXpsrThumb : 0) | ipsr;
}

void State::setXpsr(std::uint32_t value) {
    n = value >> 31 & 1;
    z = value >> 30 & 1;
    c = value >> 29 & 1;
    v = value >> 28 & 1;
    thumb = (value & kXpsrThumb) != 0;
    // A new exception number can switch between thread and handler mode, and with it the stack in
    // use. As in setControl, both pointers are therefore read before ipsr changes and put back
    // after it.
    const std::uint32_t main = msp(), process = psp();
    ipsr = value & 0x3F;
    setMsp(main);
    setPsp(process);
}

// ---------------------------------------------------------------------------
// Set-up

struct Cpu::PageTable {
    // Devices by 256-byte page, in 1 MB tables made on first use.
    std::unique_ptr<Device*[]> tables[4096];
};

// Checks and allocates each region, then brings the core to a defined state. The order matters:
// the page flags and memory contents are set up only once all the regions have their storage, and
// reset comes last.
Cpu::Cpu(const Config& config, Client& client)
    : config_(config), client_(client), devices_(std::make_unique<PageTable>()) {
    if (config.regions.size() > kMaxRegions) throw std::invalid_argument("cpu: too many memory regions");
    for (std::size_t i = 0; i < config.regions.size(); ++i) {
        const Region& r = config.regions[i];
        // The page flags hold one byte for each 256-byte page, so a partial page at either end
        // could not be described.
        if (r.size == 0 || r.size % kPageSize != 0 || r.base % kPageSize != 0)
            throw std::invalid_argument("cpu: a region must be whole 256-byte pages");
        MemoryRegion& region = regions_[i];
        region.base = r.base;
        region.size = r.size;
        region.config = r;
        region.byteStore = std::make_unique_for_overwrite<std::uint8_t[]>(r.size);  // filled by powerOnMemory
        region.flagStore = std::make_unique<std::uint8_t[]>(r.size / kPageSize);
        region.bytes = region.byteStore.get();
        region.pageFlags = region.flagStore.get();
        if (r.permissions & Region::Execute) {
            // One op per halfword plus an end mark: a region of 0x10000 bytes gets 0x8001 entries,
            // and entry 0x8000 holds kEndOfRegion. Running past the last halfword thus meets a
            // mark inside the array.
            const std::size_t count = r.size / 2 + 1;
            static_assert(kUndecoded == 0 && std::is_trivially_copyable_v<Op>, "zeroed memory holds undecoded ops");
            region.opStore.reset(static_cast<Op*>(std::calloc(count, sizeof(Op))));
            if (!region.opStore) throw std::bad_alloc();
            region.ops = region.opStore.get();
            region.ops[r.size / 2].code = kEndOfRegion;
        }
    }
    // Needed even without watchpoints, as this also marks the pages of regions without write
    // permission read-only.
    markWatchedPages();
    powerOnMemory();
    reset(0, 1);
}

Cpu::~Cpu() = default;

// The op arrays come from std::calloc, so they must go back through std::free and not delete[].
void Cpu::FreeOps::operator()(Op* ops) const { std::free(ops); }

// Refills memory with each region's fill byte. The ops decoded from the old contents no longer
// match it, so they are all dropped.
void Cpu::powerOnMemory() {
    for (MemoryRegion& region : regions_)
        if (region.size) std::memset(region.bytes, region.config.powerOnFill, region.size);
    invalidateCode(0, 0xFFFFFFFFu);
}

// Starts from a default State, so whatever is not set here returns to its initial value. Bit 0 of
// the vector selects Thumb state and is not part of the address: 0x10001001 starts at 0x10001000
// with `thumb` set. The SP is rounded down to a whole word.
void Cpu::reset(std::uint32_t sp, std::uint32_t resetVector) {
    State s;
    s.r[13] = sp & ~3u;
    s.r[14] = 0xFFFFFFFFu;
    s.r[15] = resetVector & ~1u;
    s.thumb = (resetVector & 1) != 0;
    setState(s);
    if (observer_) observer_->onReset(state_);
}

// Takes over a whole state. Bit 0 of the PC is cleared because instructions start on halfwords,
// and the takeable exception is worked out again since it depends on the state just replaced.
void Cpu::setState(const State& state) {
    state_ = state;
    state_.r[15] &= ~1u;
    updateTakeable();
}

// ---------------------------------------------------------------------------
// Memory

Cpu::MemoryRegion* Cpu::regionOf(std::uint32_t address, std::size_t count) {
    // The subtraction is unsigned, so an address below the base wraps to a large offset and fails
    // the one comparison. The whole range must fit: with base 0x20000000 and size 0x4000, four
    // bytes at 0x20003FFE fail because only two remain. Region slots not in use have size 0 and
    // match nothing.
    for (MemoryRegion& region : regions_) {
        const std::uint32_t offset = address - region.base;
        if (offset < region.size && count <= region.size - offset) return &region;
    }
    return nullptr;
}

const Cpu::MemoryRegion* Cpu::regionOf(std::uint32_t address, std::size_t count) const {
    // The lookup itself modifies nothing, so casting const away here only shares the search.
    return const_cast<Cpu*>(this)->regionOf(address, count);
}

// The pointer covers `count` bytes within a single region, or is null. What is written through it
// bypasses the page flags: no decoded op is dropped and no watchpoint is looked at.
std::uint8_t* Cpu::host(std::uint32_t address, std::size_t count) {
    MemoryRegion* region = regionOf(address, count);
    return region ? region->bytes + (address - region->base) : nullptr;
}

const std::uint8_t* Cpu::host(std::uint32_t address, std::size_t count) const {
    const MemoryRegion* region = regionOf(address, count);
    return region ? region->bytes + (address - region->base) : nullptr;
}

// Copies region by region, so a range may run across adjoining regions. Devices are not read and
// watchpoints are not triggered. On false, the bytes before the first unmapped address have
// already been copied.
bool Cpu::readMemory(std::uint32_t address, void* bytes, std::size_t count) const {
    auto* out = static_cast<std::uint8_t*>(bytes);
    while (count > 0) {
        const MemoryRegion* region = regionOf(address, 1);
        if (!region) return false;
        const std::size_t chunk = std::min<std::size_t>(count, region->size - (address - region->base));
        std::memcpy(out, region->bytes + (address - region->base), chunk);
        out += chunk, address += static_cast<std::uint32_t>(chunk), count -= chunk;
    }
    return true;
}

// Writes whatever the region's permissions are, which is how a program gets into read-only flash.
// On false, the chunks before the first unmapped address stay written.
bool Cpu::writeMemory(std::uint32_t address, const void* bytes, std::size_t count) {
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        MemoryRegion* region = regionOf(address, 1);
        if (!region) return false;
        const std::size_t chunk = std::min<std::size_t>(count, region->size - (address - region->base));
        std::memcpy(region->bytes + (address - region->base), in, chunk);
        // Ops are cached apart from the bytes, so without this the core would go on executing the
        // old instructions.
        invalidateCode(address, address + static_cast<std::uint32_t>(chunk));
        in += chunk, address += static_cast<std::uint32_t>(chunk), count -= chunk;
    }
    return true;
}

// Drops the ops decoded from [begin, end) in each executable region. The decoded window of a
// region limits the work, so clearing the whole address space costs little when little has run.
void Cpu::invalidateCode(std::uint32_t begin, std::uint32_t end) {
    for (MemoryRegion& region : regions_) {
        if (!region.ops || end <= region.base || begin >= region.base + region.size) continue;
        // The halfword before may start a 32-bit instruction ending in the range.
        const std::uint32_t first =
            std::max({begin, region.base + 2, region.base + region.decodedBegin}) - 2 - region.base;
        // Stopping at the region's size keeps the kEndOfRegion mark behind the last halfword. With
        // nothing decoded, decodedEnd is 0 and the loop does nothing.
        const std::uint32_t last = std::min({end - region.base, region.size, region.decodedEnd});
        for (std::uint32_t offset = first & ~1u; offset < last; offset += 2) region.ops[offset / 2].code = kUndecoded;
        // The window is emptied only when all of it was cleared. After a partial clear it stays as
        // it was, wider than needed but still covering the remaining ops.
        if (first <= region.decodedBegin && last >= region.decodedEnd) region.decodedBegin = region.decodedEnd = 0;
    }
}

// The short form for one store by the program. It starts a halfword early, as a 32-bit instruction
// may begin there: a word stored at offset 0x104 drops the ops at 0x102, 0x104 and 0x106. The
// region must have ops, which holds for pages flagged kPageCode, since only decodeAt sets that
// flag.
void Cpu::invalidateWritten(MemoryRegion& region, std::uint32_t offset, unsigned size) {
    const std::uint32_t first = (offset >= 2 ? offset - 2 : 0) & ~1u;
    for (std::uint32_t at = first; at < offset + size; at += 2) region.ops[at / 2].code = kUndecoded;
}

// Fills the op entry for `pc`, which must lie in `region`, and widens the decoded window so that
// invalidateCode will find the entry again.
void Cpu::decodeAt(MemoryRegion& region, std::uint32_t pc) {
    const std::uint32_t offset = pc - region.base;
    Op& entry = region.ops[offset / 2];
    // Equal bounds mean an empty window. Taking the minimum with its 0 would stretch the window
    // down to the start of the region.
    if (region.decodedBegin == region.decodedEnd) {
        region.decodedBegin = offset;
        region.decodedEnd = offset + 2;
    } else {
        region.decodedBegin = std::min(region.decodedBegin, offset);
        region.decodedEnd = std::max(region.decodedEnd, offset + 2);
    }
    // A breakpoint lives only in the op entry and replaces the instruction there. The memory bytes
    // stay as they are, so readMemory still shows the program's own code.
    if (breakpointAt(pc)) {
        entry = Op{kBreakpoint, 0, 0, 0, 0};
    } else {
        std::uint16_t hw1, hw2 = 0;
        std::memcpy(&hw1, region.bytes + offset, 2);
        if (isWide(hw1)) {
            if (offset + 4 > region.size) {
                entry = Op{kFetchBeyond, 0, 0, 0, pc + 2};
                return;
            }
            std::memcpy(&hw2, region.bytes + offset + 2, 2);
        }
        entry = decodeInstruction(hw1, hw2, pc);
    }
    // A store into this page from now on drops what it overwrites.
    if (region.config.permissions & Region::Write) region.pageFlags[offset / kPageSize] |= kPageCode;
}

// ---------------------------------------------------------------------------
// Devices

void Cpu::mapDevice(std::uint32_t base, std::uint32_t size, Device& device) {
    // The ends are computed in 64 bits because a range may reach the top of the address space:
    // 0xFFFFF000 plus 0x1000 would wrap to 0 in 32 bits and hide an overlap.
    const bool overMemory = std::any_of(std::begin(regions_), std::end(regions_), [&](const MemoryRegion& region) {
        return region.size && std::uint64_t{base} < std::uint64_t{region.base} + region.size &&
               region.base < std::uint64_t{base} + size;
    });
    if (base % kPageSize || size % kPageSize || overMemory)
        throw std::invalid_argument("cpu: a device maps whole 256-byte pages outside memory");
    // The counter is 64 bits wide so that it can pass the last page instead of wrapping to 0.
    // Address 0x40010000 lands in table 0x400, entry 0x100. Mapping a page again replaces its
    // device, and the table holds a plain pointer, so the device must outlive its mapping.
    for (std::uint64_t page = base; page < std::uint64_t{base} + size; page += kPageSize) {
        auto& table = devices_->tables[page >> 20];
        if (!table) table = std::make_unique<Device*[]>(4096);
        table[(page >> 8) & 0xFFF] = &device;
    }
}

void Cpu::unmapDevice(std::uint32_t base, std::uint32_t size) {
    // Only the entries are cleared. The tables stay allocated for later mappings, and a page whose
    // table was not made is skipped.
    for (std::uint64_t page = base; page < std::uint64_t{base} + size; page += kPageSize)
        if (auto& table = devices_->tables[page >> 20]) table[(page >> 8) & 0xFFF] = nullptr;
}

// Null, for a missing table or an empty entry, sends read and write on to the memory regions.
Device* Cpu::deviceAt(std::uint32_t address) const {
    const auto& table = devices_->tables[address >> 20];
    return table ? table[(address >> 8) & 0xFFF] : nullptr;
}

// ---------------------------------------------------------------------------
// Exceptions from the client

void Cpu::setPending(unsigned exception) {
    // `pending` has one bit per exception number, so the number must be below 64. Each change to
    // the pending set or a priority can alter which exception may be taken, hence the update here
    // and in the next two methods.
    state_.pending |= std::uint64_t{1} << exception;
    updateTakeable();
}

void Cpu::clearPending(unsigned exception) {
    state_.pending &= ~(std::uint64_t{1} << exception);
    updateTakeable();
}

void Cpu::setPriority(unsigned exception, std::uint8_t priority) {
    state_.priority[exception] = priority;
    updateTakeable();
}

// The event is latched in the state, so it is saved and restored along with it.
void Cpu::sendEvent() {
    state_.eventRegister = true;
    updateAttention();
}

// ---------------------------------------------------------------------------
// Run control from the client

void Cpu::setCycleLimit(std::uint64_t cycleLimit) {
    // The limit is kept apart from effectiveLimit_, which stays 0 while something needs attention
    // and returns to this value afterwards.
    cycleLimit_ = cycleLimit;
    updateAttention();
}

void Cpu::requestStop() {
    // Setting the flag alone would leave effectiveLimit_ unchanged; the update brings it down to
    // 0.
    stopRequested_ = true;
    updateAttention();
}

// Credits `iterations` passes of a loop to the execution counts without executing it. `length` is
// in halfwords, and the loop must lie in one region. Regions without counts are passed over.
void Cpu::countIterations(std::uint32_t loop, unsigned length, std::uint64_t iterations) {
    for (MemoryRegion& region : regions_) {
        const std::uint32_t offset = loop - region.base;
        if (!region.counts || offset >= region.size || region.size - offset < 2 * length) continue;
        for (unsigned i = 0; i < length; ++i) {
            const std::uint32_t at = offset / 2 + i;
            // The op code tells whether this is a conditional branch, so an entry dropped or not
            // yet reached has to be decoded first.
            if (region.ops[at].code == kUndecoded) decodeAt(region, region.base + 2 * at);
            region.counts[at].executed += iterations;
            if (region.ops[at].code == kBranchCond) region.counts[at].taken += iterations;
        }
    }
}

// The counts are allocated when the first observer is set and kept when it is removed, so
// executionCounts still answers then and a later observer adds to the same totals.
void Cpu::setObserver(Observer* observer) {
    observer_ = observer;
    if (!observer) return;
    for (MemoryRegion& region : regions_)
        if (region.ops && !region.counts) region.counts = std::make_unique<ExecutionCount[]>(region.size / 2);
}

// Returns the counts from `address` on, one per halfword: base + 0x10 gives entry 8. Null means
// that the range is not within one region or that the region has no counts.
const ExecutionCount* Cpu::executionCounts(std::uint32_t address, std::size_t halfwords) const {
    const MemoryRegion* region = regionOf(address, 2 * halfwords);
    if (!region || !region->counts) return nullptr;
    return region->counts.get() + (address - region->base) / 2;
}

// Folds each reason to interrupt normal execution into effectiveLimit_. A limit of 0 is already
// reached at any cycle count, so one comparison covers them all. Whoever changes a value used here
// must call this afterwards, or the limit goes stale.
void Cpu::updateAttention() {
    const State& s = state_;
    const bool attention = takeable_ >= 0 || stopRequested_ || watchStopped_ || faultHeld_ || !s.thumb || s.sleeping ||
                           s.lockedUp || resumedBreakpoint_;
    // Stepping places the limit one cycle ahead: at cycle 100 with a limit of 500 it becomes 101.
    // An earlier cycle limit still wins.
    effectiveLimit_ = attention ? 0 : stepping_ ? std::min(cycleLimit_, s.cycles + 1) : cycleLimit_;
}

// ---------------------------------------------------------------------------
// Breakpoints and watchpoints

bool Cpu::breakpointAt(std::uint32_t address) const {
    // A linear search is enough, since it runs when an instruction is decoded or a breakpoint
    // changes, not each time a cached op executes.
    return !breakpoints_.empty() && std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end();
}

void Cpu::setBreakpoint(std::uint32_t address) {
    address &= ~1u;
    if (breakpointAt(address)) return;
    breakpoints_.push_back(address);
    // An instruction already decoded here would go on running from its entry. Dropping it makes
    // decodeAt look again and find the breakpoint.
    invalidateCode(address, address + 2);
}

void Cpu::clearBreakpoint(std::uint32_t address) {
    address &= ~1u;
    if (!breakpointAt(address)) return;
    std::erase(breakpoints_, address);
    // The breakpoint must be gone from the list by the time the entry is decoded again, or
    // decodeAt would put it back.
    invalidateCode(address, address + 2);
}

void Cpu::setWatchpoint(const Watchpoint& watchpoint) {
    // An identical watchpoint is kept once, so that one access is not reported twice for it and
    // one clear removes it.
    if (std::find(watchpoints_.begin(), watchpoints_.end(), watchpoint) != watchpoints_.end()) return;
    watchpoints_.push_back(watchpoint);
    markWatchedPages();
}

void Cpu::clearWatchpoint(const Watchpoint& watchpoint) {
    std::erase(watchpoints_, watchpoint);
    // The flags are rebuilt rather than cleared, as another watchpoint may cover the same page.
    markWatchedPages();
}

// The pages a watchpoint covers (and read-only pages) take the slow path;
// device accesses look at the watchpoints only if one reaches outside memory.
void Cpu::markWatchedPages() {
    watchOutsideMemory_ = false;
    for (const Watchpoint& w : watchpoints_) {
        // A length of 0 counts as one byte. The 64-bit sum lets a watchpoint on 0xFFFFFFFF end
        // above its start.
        const std::uint64_t end = std::uint64_t{w.address} + std::max<std::uint32_t>(w.length, 1);
        const bool inOneRegion = std::any_of(std::begin(regions_), std::end(regions_), [&](const MemoryRegion& region) {
            return region.size && w.address >= region.base && end <= std::uint64_t{region.base} + region.size;
        });
        // A watchpoint only partly inside a region counts as reaching outside, so device accesses
        // check it too.
        if (!inOneRegion) watchOutsideMemory_ = true;
    }
    for (MemoryRegion& region : regions_) {
        if (!region.size) continue;
        const std::uint8_t fixed = (region.config.permissions & Region::Write) ? 0 : kPageReadOnly;
        // kPageCode has to survive the rebuild: it records that ops were decoded from the page,
        // and without it a store would leave outdated ops in place.
        for (std::uint32_t page = 0; page < region.size / kPageSize; ++page)
            region.pageFlags[page] = (region.pageFlags[page] & kPageCode) | fixed;
        for (const Watchpoint& w : watchpoints_) {
            const std::uint8_t flag = w.kind == WatchKind::Write  ? kPageWatchWrite
                                      : w.kind == WatchKind::Read ? kPageWatchRead
                                                                  : kPageWatchRead | kPageWatchWrite;
            // The watched range is clipped to the region. If the two do not meet, `begin` is not
            // below `end` and no page is flagged.
            const std::uint64_t begin = std::max<std::uint64_t>(w.address, region.base);
            const std::uint64_t end =
                std::min<std::uint64_t>(std::uint64_t{w.address} + std::max<std::uint32_t>(w.length, 1),
                                        std::uint64_t{region.base} + region.size);
            // Steps to the start of the next page each time: 0x20 bytes from 0x200000F0 visit
            // 0x200000F0 and then 0x20000100, flagging both pages.
            for (std::uint64_t at = begin; at < end; at = (at | (kPageSize - 1)) + 1)
                region.pageFlags[(at - region.base) / kPageSize] |= flag;
        }
    }
}

// Compares an access, already carried out by read or write, with each watchpoint. The page flags
// only narrow it down to a page, so the exact overlap is tested here: four bytes watched at
// 0x20000100 match a byte at 0x20000103 but not one at 0x20000104.
void Cpu::watchAccess(std::uint32_t address, unsigned size, bool write, std::uint32_t value, std::uint32_t pc) {
    for (const Watchpoint& w : watchpoints_) {
        const bool kindMatches = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        const std::uint64_t end = std::uint64_t{address} + size;
        const bool overlaps =
            address < std::uint64_t{w.address} + std::max<std::uint32_t>(w.length, 1) && w.address < end;
        if (!kindMatches || !overlaps) continue;
        const WatchHit hit{w, address, static_cast<std::uint8_t>(size), write, value, pc};
        // The client is asked first, so it hears of each matching watchpoint even after one has
        // stopped the core. Only the first hit it accepts is kept in watchHit_.
        if (client_.onWatchpoint(hit) && !watchStopped_) {
            watchHit_ = hit;
            watchStopped_ = true;
            updateAttention();
        }
    }
}

// ---------------------------------------------------------------------------
// Accesses out of the fast path

// Devices first: no device page lies over memory (mapDevice), and a
// device access need not try every region.
Cpu::Access Cpu::read(std::uint32_t address, unsigned size, std::uint32_t& value, std::uint32_t pc) {
    if (Device* device = deviceAt(address)) {
        value = device->read(address, size, AccessContext{pc, state_.cycles});
        // The device has already answered, with any side effect of the read, so the watchpoint can
        // report the actual value.
        if (watchOutsideMemory_) watchAccess(address, size, false, value, pc);
        return Access::Ok;
    }
    // An access running over the end of a region finds none and comes back as Unmapped. Looking at
    // one page's flags is enough because loadSlow and storeSlow let only aligned accesses through.
    if (MemoryRegion* region = regionOf(address, size)) {
        value = loadLittle(region->bytes + (address - region->base), size);
        if (region->pageFlags[(address - region->base) / kPageSize] & kPageWatchRead)
            watchAccess(address, size, false, value, pc);
        return Access::Ok;
    }
    return Access::Unmapped;
}

Cpu::Access Cpu::write(std::uint32_t address, unsigned size, std::uint32_t value, std::uint32_t pc) {
    if (Device* device = deviceAt(address)) {
        device->write(address, size, value, AccessContext{pc, state_.cycles});
        if (watchOutsideMemory_) watchAccess(address, size, true, value, pc);
        return Access::Ok;
    }
    if (MemoryRegion* region = regionOf(address, size)) {
        const std::uint32_t offset = address - region->base;
        const std::uint8_t flags = region->pageFlags[offset / kPageSize];
        // Refused before anything is stored, so the memory is unchanged when storeSlow raises the
        // fault.
        if (flags & kPageReadOnly) return Access::ReadOnly;
        storeLittle(region->bytes + offset, size, value);
        // Follows the store, so the next decode of these entries sees the new bytes.
        if (flags & kPageCode) invalidateWritten(*region, offset, size);
        if (flags & kPageWatchWrite) watchAccess(address, size, true, value, pc);
        return Access::Ok;
    }
    return Access::Unmapped;
}

// False means that a fault was raised and `value` was not set. `size` is a power of two, so size -
// 1 masks the misaligned bits: 0x20000002 fails as a word (2) but passes as a halfword (0).
bool Cpu::loadSlow(std::uint32_t address, unsigned size, std::uint32_t& value) {
    if (address & (size - 1)) return unaligned(address, size, false, 0);
    if (read(address, size, value, instructionPc_) == Access::Ok) return true;
    raise(FaultKind::ReadUnmapped, address, 0, static_cast<std::uint8_t>(size));
    return false;
}

bool Cpu::storeSlow(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (address & (size - 1)) return unaligned(address, size, true, value);
    const Access result = write(address, size, value, instructionPc_);
    if (result == Access::Ok) return true;
    // The result of write tells a store refused by a read-only page from one where nothing is
    // mapped, and each gets its own fault.
    raise(result == Access::ReadOnly ? FaultKind::WriteReadOnly : FaultKind::WriteUnmapped, address, value,
          static_cast<std::uint8_t>(size));
    return false;
}

// Returns false in both cases, so loadSlow and storeSlow can pass the result straight on. A load
// has no value to report and gives 0.
bool Cpu::unaligned(std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
    raise(FaultKind::Unaligned, address, write ? value : 0, static_cast<std::uint8_t>(size));
    return false;
}

}  // namespace tavrel::cpu
