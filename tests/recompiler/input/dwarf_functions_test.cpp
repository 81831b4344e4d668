// Function ranges from DWARF debug information: hand-written debug entries
// for the shapes compilers do not emit, and compiler output in DWARF 2, 4
// and 5 checked against the program's own symbol table.

#include <gtest/gtest.h>

#include <cstdio>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <algorithm>

#include <sys/inotify.h>
#include <unistd.h>

#include "elf_test_support.h"
#include "recompiler/input/elf_parser.h"

using namespace elftest;
using cindral::ElfParser;
using cindral::Function;

namespace {

std::string describe(const Function& f) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%08x-%08x %s", f.start, f.end, f.name.c_str());
    return buf;
}


}  // namespace

TEST(DwarfFunctions, HandWrittenEntriesGiveTheirRanges) {
    ElfParser parser(fixturePath("dwarf_ranges"));
    ASSERT_TRUE(parser.parse());
    std::vector<std::string> actual;
    for (const Function& f : parser.getParsedFunctions()) actual.push_back(describe(f));
    const std::vector<std::string> expected = {
        "00100000-00000000 sub_00100000",  // the entry point, from the code scan
        // Range list relative to the unit's base 0x100000, not to the entry's low pc 0x100008.
        "00100010-00100060 ranged",
        "00100020-00100030 const_high",   // constant-class high pc: low + 0x10
        "00100030-00100040 addr_high",    // address-class high pc
        "00100040-00100044 no_high",      // neither high pc nor range list: 4 bytes
        "00100050-00100058 _Z6linkedv",   // DW_AT_linkage_name wins over DW_AT_name
        "00100058-00100060 _Z4mipsv",     // DW_AT_MIPS_linkage_name wins over DW_AT_name
        "00100060-00100068 sub_00100060", // no name at all
        "00100068-00100070 nested",       // inside a lexical block
        "00100070-00100078 absolute",     // unit without a base address: base 0
        "00100080-00100088 v4_ranged",    // DWARF 4 unit, offset-form range attribute
        "0010008c-00100090 v5_high",      // DWARF 5 unit: low and high pc still give the range
        "00200010-00200060 selected",     // behind a base-address-selection entry of 0x200000
    };
    // Not present: "no_low" (range list without low pc), "in_data" (starts in a data section),
    // "outside" (starts outside every section), "inverted" (high pc below low pc), "v5_ranged"
    // (a DWARF 5 range list, which the debug-information reader does not resolve).
    EXPECT_EQ(actual, expected);
}

TEST(DwarfFunctions, CompilerOutputMatchesTheSymbolTable) {
    for (const char* name : {"dwarf2", "dwarf4", "dwarf5", "dwarf2_relocs", "dwarf5_relocs"}) {
        SCOPED_TRACE(name);
        const std::string path = fixturePath(name);
        ElfParser parser(path);
        ASSERT_TRUE(parser.parse());
        std::map<uint32_t, Function> parsed;
        for (const Function& f : parser.getParsedFunctions()) parsed[f.start] = f;

        size_t checked = 0;
        for (const cindral::Symbol& sym : parser.getSymbols()) {
            if (!sym.isFunction || sym.size == 0) continue;
            SCOPED_TRACE(sym.name);
            const std::string symbolName = sym.name;
            if (symbolName == "split_function") {
                // Its entry has a range list and no low pc: no debug function; the scan finds it as a call target.
                ASSERT_TRUE(parsed.count(sym.address));
                EXPECT_EQ(parsed[sym.address].name, cindral::AutoFunctionName(sym.address));
                EXPECT_EQ(parsed[sym.address].end, 0u);
                continue;
            }
            if (symbolName == "split_function.cold") {
                EXPECT_FALSE(parsed.count(sym.address));  // a cold part has no entry of its own
                continue;
            }
            ASSERT_TRUE(parsed.count(sym.address));
            const Function& f = parsed[sym.address];
            // A member or namespace function's definition points to its declaration and has no name itself.
            const bool declaredElsewhere = symbolName == "_ZN2ns6scaledEi" || symbolName == "_ZN7Counter4bumpEi";
            EXPECT_EQ(f.name, declaredElsewhere ? cindral::AutoFunctionName(sym.address) : symbolName);
            EXPECT_EQ(f.end, sym.address + sym.size);
            ++checked;
        }
        EXPECT_EQ(checked, 6u);  // rare_path, c_style, twice, scaled, bump, _start
    }
}

// An executable linked with --emit-relocs keeps relocation sections for its
// debug information, but the addresses in it are final already: applied once
// more they would move every function by the load address.
TEST(DwarfFunctions, ExecutablesLinkedWithRelocationsKeepFinalAddresses) {
    struct Row {
        const char* fixture;
        std::vector<std::string> functions;  // every function parse finds, by name
    };
    const std::vector<Row> rows = {
        {"dwarf2_relocs", {"_Z5twicei", "_Z9rare_pathi", "_start", "c_style", "sub_"}},
        {"dwarf5_relocs", {"_Z5twicei", "_Z9rare_pathi", "_start", "c_style", "sub_"}},
        // Its code reaches past twice the load address, where shifted entries would land in padding.
        {"padded", {"_start", "alpha", "beta"}},
        {"hello", {"_start", "classify", "fib", "main", "mix64", "sub_"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        ElfParser parser(fixturePath(row.fixture));
        ASSERT_TRUE(parser.parse());
        uint32_t loadAddress = 0;
        for (const cindral::Section& s : parser.getSections())
            if (s.name == ".text") loadAddress = s.address;
        ASSERT_NE(loadAddress, 0u);
        std::map<std::string, uint32_t> symbolStart;
        for (const cindral::Symbol& sym : parser.getSymbols())
            if (sym.isFunction) symbolStart[sym.name] = sym.address;

        std::vector<std::string> names;
        for (const Function& f : parser.getParsedFunctions()) {
            SCOPED_TRACE(describe(f));
            if (cindral::IsAutoGeneratedName(f.name)) {
                names.push_back("sub_");
                continue;
            }
            names.push_back(f.name);
            ASSERT_TRUE(symbolStart.count(f.name));
            EXPECT_EQ(f.start, symbolStart[f.name]);
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        EXPECT_EQ(names, row.functions);
        for (const auto& [name, start] : symbolStart)
            for (const Function& f : parser.getParsedFunctions())
                EXPECT_NE(f.start, start + loadAddress) << name << " counted twice as " << describe(f);
    }
}

TEST(DwarfFunctions, UnreadableDebugInformationYieldsNoDebugFunctions) {
    struct Row {
        const char* sectionName;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Row> rows = {
        {".debug_info", {0xff, 0xff, 0xff, 0xff, 0x01, 0x02, 0x03}},
        {".debug_info", {0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x07}},
        {".zdebug_info", {'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 9, 1, 2, 3}},
        {".debug_abbrev", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sectionName);
        ElfBuilder b;
        b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x100000, words({mips::ret, mips::nop})});
        b.add({row.sectionName, SHT_PROGBITS, 0, 0, row.bytes});
        TempFile file(b.build());
        cindral::RecompilerReporter reporter;
        ElfParser parser(file.path());
        parser.reporter = &reporter;
        ASSERT_TRUE(parser.parse());
        ASSERT_EQ(parser.getParsedFunctions().size(), 1u);
        EXPECT_EQ(parser.getParsedFunctions()[0].name, "sub_00100000");
        EXPECT_TRUE(reporter.events.empty());
    }
}

namespace {

// Number of times the file at `path` is opened while `action` runs.
size_t countOpens(const std::string& path, const std::function<void()>& action) {
    const int fd = inotify_init1(IN_NONBLOCK);
    if (fd < 0) return SIZE_MAX;
    // Closes are watched too: identical consecutive events would be merged into one.
    const int watch = inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    action();
    size_t opens = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<inotify_event*>(p);
            if (event->mask & IN_OPEN) ++opens;
            p += sizeof(inotify_event) + event->len;
        }
    inotify_rm_watch(fd, watch);
    close(fd);
    return opens;
}

}  // namespace

TEST(DwarfFunctions, FileIsOpenedAgainOnlyWithDebugSections) {
    struct Row {
        const char* sectionName;
        size_t opens;
    };
    const std::vector<Row> rows = {{".comment", 1}, {".debugging", 1}, {".debug_info", 2}, {".zdebug_info", 2},
                                   {".debug_", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sectionName);
        ElfBuilder b;
        b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x100000, words({mips::ret, mips::nop})});
        b.add({row.sectionName, SHT_PROGBITS, 0, 0, {1, 2, 3, 4}});
        TempFile file(b.build());
        ElfParser parser(file.path());
        EXPECT_EQ(countOpens(file.path(), [&] { ASSERT_TRUE(parser.parse()); }), row.opens);
    }
}
