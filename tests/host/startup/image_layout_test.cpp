// The linked images as the device sees them before they run: the flash
// header, the veneer table's load image, the weak handler names and the
// memory-map symbols of tavrel.ld.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace tavrel {
namespace {

const std::string kFirmwareDir = TAVREL_FIRMWARE_DIR;

struct ImageCase {
    const char* name;
    // The path is appended to kFirmwareDir as it stands, so it has to begin with a slash.
    const char* path;  // below the firmware build directory
};

void PrintTo(const ImageCase& image, std::ostream* os) { *os << image.name; }

// Each test runs on both images, so the fixed addresses below must hold for either program.
const ImageCase kImages[] = {
    {"boot_probe", "/tests/boot_probe/boot_probe.elf"},
    {"tavrel_image", "/tavrel-image.elf"},
};

// A word of the image at a load (flash) address.
std::uint32_t loadWord(const ElfImage& image, std::uint32_t paddr) {
    for (const auto& segment : image.segments) {
        // The search goes by load address, so it finds the flash copy of contents that run in
        // SRAM. All four bytes must lie in one segment.
        if (paddr >= segment.paddr && paddr + 4 <= segment.paddr + segment.bytes.size()) {
            const std::uint8_t* b = &segment.bytes[paddr - segment.paddr];
            // Little-endian: the bytes 00 04 01 00 give 0x00010400. The top byte is widened first
            // because a shift by 24 in int could reach the sign bit.
            return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
        }
    }
    // The failure does not stop the test. The 0 returned would pass for an empty veneer slot, but
    // the test has then already failed.
    ADD_FAILURE() << "no load image at 0x" << std::hex << paddr;
    return 0;
}

class ImageLayout : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override { image_ = loadElf(kFirmwareDir + GetParam().path); }

    const Symbol& sym(const std::string& name) const {
        const Symbol* symbol = image_.find(name);
        // The function returns a reference and so has no null to give back; the exception ends the
        // test and names the symbol.
        if (symbol == nullptr) throw std::runtime_error("no symbol " + name);
        return *symbol;
    }
    std::uint32_t value(const std::string& name) const { return sym(name).value; }

    ElfImage image_;
};

TEST_P(ImageLayout, FlashHeaderHoldsStackResetEntryHardFaultAndDeviceWords) {
    constexpr std::uint32_t kHeader = 0x10001000u;
    EXPECT_EQ(value("__Vectors"), kHeader);
    EXPECT_EQ(loadWord(image_, kHeader + 0x00), 0x20000520u);
    // Bit 0 marks Thumb code and must be set in a vector. The OR gives the same result whether or
    // not the symbol value already carries it.
    EXPECT_EQ(loadWord(image_, kHeader + 0x04), value("Reset_Handler") | 1u);
    EXPECT_EQ(loadWord(image_, kHeader + 0x08), 0u);
    EXPECT_EQ(loadWord(image_, kHeader + 0x0C), value("Default_handler") | 1u);
    EXPECT_EQ(loadWord(image_, kHeader + 0x10), 0x00010400u);
    EXPECT_EQ(loadWord(image_, kHeader + 0x14), 0x80000000u);
    // Code starts with the reset entry right after the 24-byte header.
    EXPECT_EQ(value("Reset_Handler") & ~1u, kHeader + 24u);
    EXPECT_EQ(image_.entry, value("Reset_Handler"));
}

// Exception number and the handler its veneer must reach, in slot order.
struct VeneerRow {
    // Exception numbers count the core's own exceptions first, so 16 is interrupt 0. The rows must
    // stay in ascending order, because the veneer test walks them in step with the slots.
    unsigned exception;
    const char* handler;
};
const std::vector<VeneerRow> kVeneerRows = {
    {3, "HardFault_Handler"},      {11, "SVC_Handler"},        {14, "PendSV_Handler"},
    {15, "SysTick_Handler"},       {16, "SCU_0_IRQHandler"},   {17, "SCU_1_IRQHandler"},
    {18, "SCU_2_IRQHandler"},      {19, "ERU0_0_IRQHandler"},  {20, "ERU0_1_IRQHandler"},
    {21, "ERU0_2_IRQHandler"},     {22, "ERU0_3_IRQHandler"},  {25, "USIC0_0_IRQHandler"},
    {26, "USIC0_1_IRQHandler"},    {27, "USIC0_2_IRQHandler"}, {28, "USIC0_3_IRQHandler"},
    {29, "USIC0_4_IRQHandler"},    {30, "USIC0_5_IRQHandler"}, {31, "VADC0_C0_0_IRQHandler"},
    {32, "VADC0_C0_1_IRQHandler"}, {37, "CCU40_0_IRQHandler"}, {38, "CCU40_1_IRQHandler"},
    {39, "CCU40_2_IRQHandler"},    {40, "CCU40_3_IRQHandler"},
};

TEST_P(ImageLayout, EveryVeneerLoadsItsOwnAddressWordAndJumps) {
    // The table begins at the slot of exception 3, since each slot is four bytes from 0x20000000.
    // The slots end with exception 47 at 0x200000BC, and the address words follow from 0x200000C0.
    constexpr std::uint32_t kRunStart = 0x2000000Cu;
    const std::uint32_t loadStart = value("eROData");
    // Turns an SRAM address of the table into the flash address it is copied from.
    auto loadOf = [&](std::uint32_t run) { return loadStart + (run - kRunStart); };

    unsigned k = 0;
    for (unsigned exception = 3; exception <= 47; ++exception) {
        const std::uint32_t slot = 0x20000000u + 4u * exception;
        const std::uint32_t word = loadWord(image_, loadOf(slot));
        SCOPED_TRACE("exception " + std::to_string(exception));
        // An exception without a row must have an empty slot. The size check comes first because k
        // is past the last row once exception 40 is done.
        if (k >= kVeneerRows.size() || kVeneerRows[k].exception != exception) {
            EXPECT_EQ(word, 0u);
            continue;
        }
        // The low halfword is the instruction executed first.
        const std::uint16_t ldr = word & 0xFFFFu;
        const std::uint16_t mov = word >> 16;
        // The low byte is an offset only if this really is the load instruction, so a mismatch
        // ends the test before it is used.
        ASSERT_EQ(ldr & 0xFF00u, 0x4800u) << "LDR R0, [PC, #imm]";
        EXPECT_EQ(mov, 0x4687u) << "MOV PC, R0";
        // The PC reads as the instruction address plus 4, rounded down to a word, and the offset
        // counts words. For exception 3 that is 0x20000010 + 4 * 0x2C = 0x200000C0, the first
        // address word; exception 11 starts from 0x20000030 and needs 0x25 to reach 0x200000C4.
        const std::uint32_t target = ((slot + 4u) & ~3u) + 4u * (ldr & 0xFFu);
        EXPECT_EQ(target, 0x200000C0u + 4u * k);
        EXPECT_EQ(loadWord(image_, loadOf(target)), value(kVeneerRows[k].handler) | 1u) << kVeneerRows[k].handler;
        ++k;
    }
    // A row out of order or beyond exception 47 would never be matched, and it shows here as a
    // short count.
    EXPECT_EQ(k, kVeneerRows.size());
}

TEST_P(ImageLayout, UnusedHandlersAreTheDefaultLoopOnlySysTickIsTheProgramsOwn) {
    const std::uint32_t defaultHandler = value("Default_handler");
    for (const auto& row : kVeneerRows) {
        const Symbol& handler = sym(row.handler);
        SCOPED_TRACE(row.handler);
        // A strong definition replaces the weak alias at link time, so binding and address change
        // together. A program that defines another of these handlers needs its own exception here.
        if (std::string(row.handler) == "SysTick_Handler") {
            EXPECT_EQ(handler.binding, STB_GLOBAL);
            EXPECT_NE(handler.value, defaultHandler);
        } else {
            EXPECT_EQ(handler.binding, STB_WEAK);
            EXPECT_EQ(handler.value, defaultHandler);
        }
    }
}

TEST_P(ImageLayout, MemoryMapSymbolsFollowTheLayout) {
    EXPECT_EQ(value("VeneerStart"), 0x2000000Cu);
    // 45 slots and 23 address words make 68 words, or 0x110 bytes, so a new row in kVeneerRows
    // also moves this end.
    EXPECT_EQ(value("VeneerEnd"), 0x2000011Cu);
    EXPECT_EQ(value("VeneerSize"), 0x110u);
    EXPECT_EQ(value("stack_size"), 0x400u);
    EXPECT_EQ(value("__initial_sp"), 0x20000520u);
    // The stack grows down from 0x20000520 towards the veneers. The gap is 0x404 bytes, four more
    // than the stack size, so the check is not for equality.
    EXPECT_GE(value("__initial_sp") - value("VeneerEnd"), value("stack_size"));

    const std::uint32_t eROData = value("eROData");
    EXPECT_EQ(eROData % 4u, 0u);
    // In flash the veneer image, the data image and the RAM code follow one another without gaps,
    // each starting where the one before ends.
    EXPECT_EQ(value("DataLoadAddr"), eROData + 0x110u);
    EXPECT_EQ(value("__data_start"), 0x20000520u);
    EXPECT_EQ(value("__data_end"), value("__data_start") + value("__data_size"));
    EXPECT_EQ(value("__ram_code_load"), value("DataLoadAddr") + value("__data_size"));
    EXPECT_EQ(value("__ram_code_start"), value("__data_end"));
    EXPECT_EQ(value("__ram_code_end"), value("__ram_code_start") + value("__ram_code_size"));
    EXPECT_EQ(value("__ram_code_size"), 0u);
    // Alignment may leave a gap before bss, so only the order is checked.
    EXPECT_GE(value("__bss_start"), value("__ram_code_end"));
    EXPECT_EQ(value("__bss_end"), value("__bss_start") + value("__bss_size"));

    const std::uint32_t heapStart = value("Heap_Bank1_Start");
    // Rounds up to a multiple of 8: a bss end of 0x20000534 would give 0x20000538.
    EXPECT_EQ(heapStart, (value("__bss_end") + 7u) & ~7u);
    EXPECT_EQ(value("Heap_Bank1_End"), 0x20003FFCu);
    // The size is a plain number and not an address, so it must not belong to a section.
    EXPECT_EQ(sym("Heap_Bank1_Size").section, SHN_ABS);
    EXPECT_EQ(value("Heap_Bank1_Size"), 0x20003FFCu - heapStart);

    const Symbol& clock = sym("SystemCoreClock");
    // The clock figure takes the last word of SRAM, right at the heap's end and outside bss, so
    // clearing bss does not wipe it.
    EXPECT_EQ(clock.value, 0x20003FFCu);
    EXPECT_EQ(clock.size, 4u);
}

TEST_P(ImageLayout, LoadImagesLieInFlashAndConstructorArraysAreEmpty) {
    // Each load image sits where Reset_Handler copies it from.
    for (const auto& segment : image_.segments) {
        SCOPED_TRACE(::testing::Message() << "segment at 0x" << std::hex << segment.vaddr);
        EXPECT_GE(segment.paddr, 0x10001000u);
        // The end address is exclusive, so a segment may fill the flash range up to its last byte.
        EXPECT_LE(segment.paddr + segment.memsz, 0x10011000u);
        EXPECT_EQ(segment.memsz, segment.bytes.size()) << "nothing is zero-filled by a loader";
        // The run address tells which segment this is; the ones not named here are only held to
        // the flash bounds.
        if (segment.vaddr == 0x2000000Cu) {
            EXPECT_EQ(segment.paddr, value("eROData"));
        }
        if (segment.vaddr == 0x20000520u) {
            EXPECT_EQ(segment.paddr, value("DataLoadAddr"));
        }
    }
    for (const char* section : {".preinit_array", ".init_array"}) {
        const auto* found = image_.findSection(section);
        // The linker may drop an empty section altogether, so a missing one passes too.
        if (found != nullptr) {
            EXPECT_EQ(found->size, 0u) << section;
        }
    }
    // Equal bounds mean that a loop over the array runs zero times.
    EXPECT_EQ(value("__preinit_array_start"), value("__preinit_array_end"));
    EXPECT_EQ(value("__init_array_start"), value("__init_array_end"));
}

// The short name becomes part of the test name, where the slashes and dots of the path are not
// allowed.
INSTANTIATE_TEST_SUITE_P(Images, ImageLayout, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel
