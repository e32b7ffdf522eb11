// The three delivered object modules, as a program that links them sees
// them: exactly the names they export and the names they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deliverables/readelf.h"

namespace tavrel {
namespace {

// Ends in a slash, so a bare file name can be appended.
const std::string kDeliverables = std::string(TAVREL_FIRMWARE_DIR) + "/deliverables/";

struct Export {
    std::string name;
    std::string type;
    std::string binding;
};

struct ModuleCase {
    const char* file;
    std::vector<Export> exports;      // every defined non-local symbol
    std::set<std::string> undefined;  // every name it needs from the program
};

// GoogleTest prints a parameter through this overload, so a failure names the file instead of
// dumping the struct's bytes.
void PrintTo(const ModuleCase& module, std::ostream* os) { *os << module.file; }

std::vector<Export> records(std::initializer_list<const char*> names) {
    std::vector<Export> result;
    for (const char* name : names) result.push_back({name, "OBJECT", "GLOBAL"});
    return result;
}

// Types and bindings are spelled as readelf prints them, since they are compared as text. WEAK
// lets a program that defines the same hook replace it at link time without a duplicate definition
// error.
const ModuleCase kModules[] = {
    {"Caddow.o",
     records({"SPI", "SPI_Config", "SPI_Channel_Config", "SPI_runtime", "SPI_MOSI", "SPI_MOSI_Config", "SPI_MISO",
              "SPI_MISO_Config", "SPI_SCLKOUT", "SPI_SCLKOUT_Config", "SPI_SS_0", "SPI_SS_0_Config"}),
     {"QIR_SPI_CH_Init", "QIR_SPI_CH_EnableSlaveSelect", "QIR_USIC_CH_SetInterruptNodePointer",
      "QIR_USIC_CH_TXFIFO_Configure", "QIR_USIC_CH_RXFIFO_Configure", "QIR_GPIO_Init"}},
    {"main.o", {{"main", "FUNC", "GLOBAL"}}, {"VELK_Init", "shell_init"}},
    {"Lorrin.o",
     {{"SystemInit", "FUNC", "WEAK"},
      {"SystemCoreSetup", "FUNC", "WEAK"},
      {"SystemCoreClockSetup", "FUNC", "WEAK"},
      {"SystemCoreClockUpdate", "FUNC", "WEAK"},
      {"SystemCoreClock", "OBJECT", "GLOBAL"}},
     {"__aeabi_uidiv"}},
};

class DeliveredModule : public ::testing::TestWithParam<ModuleCase> {
protected:
    void SetUp() override {
        symbols_ = readelf::symbols(kDeliverables + GetParam().file);
        // A missing file gives no rows; the fatal failure here keeps the test body from running
        // and shows what readelf said.
        ASSERT_FALSE(symbols_.empty()) << readelf::run("-sW", kDeliverables + GetParam().file);
    }
    std::vector<readelf::SymbolRow> symbols_;
};

TEST_P(DeliveredModule, ExportsExactlyItsInterface) {
    // Comparing whole sets catches a surplus export as well as a missing one.
    std::set<std::string> exported, expected;
    for (const auto& symbol : symbols_)
        if (symbol.binding != "LOCAL" && symbol.defined()) exported.insert(symbol.name);
    for (const auto& e : GetParam().exports) expected.insert(e.name);
    EXPECT_EQ(exported, expected);

    // A name that is absent matches no row here; the set comparison above has reported it already.
    for (const auto& e : GetParam().exports) {
        for (const auto& symbol : symbols_) {
            if (symbol.name != e.name || !symbol.defined()) continue;
            EXPECT_EQ(symbol.type, e.type) << e.name;
            EXPECT_EQ(symbol.binding, e.binding) << e.name;
        }
    }
}

TEST_P(DeliveredModule, NeedsExactlyTheNamedOperations) {
    // The null entry 0 is UND too, but readelf::symbols drops rows without a name, so it adds no
    // empty string here.
    std::set<std::string> undefined;
    for (const auto& symbol : symbols_)
        if (!symbol.defined()) undefined.insert(symbol.name);
    EXPECT_EQ(undefined, GetParam().undefined);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, DeliveredModule, ::testing::ValuesIn(kModules), [](const auto& info) {
    std::string name = info.param.file;
    // Test names may not contain a dot: "Caddow.o" becomes "Caddow".
    return name.substr(0, name.find('.'));
});

// The result points into the caller's vector, so that vector must outlive it. It is null when the
// name is absent, and the first row wins if a name occurs twice.
const readelf::SymbolRow* findSymbol(const std::vector<readelf::SymbolRow>& symbols, const std::string& name) {
    for (const auto& symbol : symbols)
        if (symbol.name == name) return &symbol;
    return nullptr;
}

// The export test passes over LOCAL rows, so this function needs a check of its own.
TEST(Caddow, BringUpFunctionIsLocalToTheUnit) {
    const auto symbols = readelf::symbols(kDeliverables + "Caddow.o");
    const auto* init = findSymbol(symbols, "SPI_lInit");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->binding, "LOCAL");
    EXPECT_EQ(init->type, "FUNC");
    EXPECT_TRUE(init->defined());
}

class Lorrin : public ::testing::Test {
protected:
    // Members are initialised in declaration order and both tables below read path_, so it has to
    // stay first.
    const std::string path_ = kDeliverables + "Lorrin.o";
    const std::vector<readelf::SymbolRow> symbols_ = readelf::symbols(path_);
    const std::vector<readelf::SectionRow> sections_ = readelf::sections(path_);

    // Joins the two tables: the symbol's index column is the section number as text. ABS equals no
    // number, so such a symbol gives null, as a missing or undefined one does.
    const readelf::SectionRow* sectionOf(const std::string& symbol) const {
        const auto* found = findSymbol(symbols_, symbol);
        if (found == nullptr || !found->defined()) return nullptr;
        for (const auto& section : sections_)
            if (std::to_string(section.number) == found->index) return &section;
        return nullptr;
    }
};

TEST_F(Lorrin, EachFunctionSitsInItsOwnCodeSection) {
    std::set<unsigned> seen;
    for (const char* function : {"SystemInit", "SystemCoreSetup", "SystemCoreClockSetup", "SystemCoreClockUpdate"}) {
        const auto* section = sectionOf(function);
        ASSERT_NE(section, nullptr) << function;
        EXPECT_EQ(section->name, std::string(".text.") + function);
        EXPECT_NE(section->flags.find('X'), std::string::npos) << section->name;
        EXPECT_TRUE(seen.insert(section->number).second) << function << " shares a section";
    }
}

TEST_F(Lorrin, SystemCoreClockIsAZeroWordInNoInit) {
    const auto* clock = findSymbol(symbols_, "SystemCoreClock");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->size, 4u);
    const auto* section = sectionOf("SystemCoreClock");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->name, ".no_init");
    // PROGBITS means the bytes are stored in the file, unlike NOBITS, so there is content for the
    // dump below to show.
    EXPECT_EQ(section->type, "PROGBITS");
    EXPECT_EQ(section->flags, "WA");
    EXPECT_EQ(section->size, 4u);
    // readelf -x prints the content as hex words: "  0x00000000 00000000  ...."
    const std::string dump = readelf::run("-x .no_init", path_);
    // The first word is the address within the section, the second the stored value.
    EXPECT_NE(dump.find("0x00000000 00000000"), std::string::npos) << dump;
}

// A relocation row carries no caller name; its section stands for the caller, which works because
// the functions sit in separate sections. SystemCoreSetup is not listed, so a relocated call from
// it would fail the comparison.
TEST_F(Lorrin, CallsBetweenTheHooksGoThroughTheirSymbols) {
    // Calls per calling function (its relocation section), in code order.
    const std::map<std::string, std::vector<std::string>> expected = {
        {".rel.text.SystemInit", {"SystemCoreSetup", "SystemCoreClockSetup"}},
        {".rel.text.SystemCoreClockSetup", {"SystemCoreClockUpdate"}},
        {".rel.text.SystemCoreClockUpdate", {"__aeabi_uidiv"}},
    };
    std::map<std::string, std::vector<std::string>> calls;
    for (const auto& r : readelf::relocations(path_))
        if (r.type == "R_ARM_THM_CALL") calls[r.section].push_back(r.symbol);
    EXPECT_EQ(calls, expected) << readelf::run("-rW", path_);
}

}  // namespace
}  // namespace tavrel
