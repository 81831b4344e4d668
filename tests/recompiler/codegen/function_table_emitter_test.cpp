// The function registration source: groups, precedence, constants, errors.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/function_table_emitter.h"
#include "recompiler/model/recompiler_reporter.h"

using codegen_test::contains;
using cindral::CodeGenerator;
using cindral::Function;
using cindral::FunctionTableEmitter;

namespace {

// stubBodies stays empty here; each test sets only the overrides and entry data it needs.
class FunctionTable : public ::testing::Test {
protected:
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    CodeGenerator generator{symbols, sections};
    std::map<uint32_t, std::string> stubBodies;

    std::string emit(const std::vector<Function>& functions) {
        return FunctionTableEmitter(generator).emit(functions, stubBodies);
    }
};

// Eight-byte functions of one kind each; the table takes names from functionNameOverrides, not
// from these names.
Function recompiled(const char* name, uint32_t start) { return {name, start, start + 8, true, false, false}; }
Function stub(const char* name, uint32_t start) { return {name, start, start + 8, false, true, false}; }
Function skipped(const char* name, uint32_t start) { return {name, start, start + 8, false, false, true}; }

}  // namespace

TEST_F(FunctionTable, EmptyTableGolden) {
    // With no entries, base, end and count are zero, yet the array keeps one element, since C++
    // forbids a zero-length array.
    EXPECT_EQ(emit({}),
              "#include \"ps2_runtime.h\"\n#include <cindral_functions.h>\n#include \"ps2_stubs.h\"\n"
              "#include <cindral_stubs.h>\n#include \"ps2_syscalls.h\"\n\n"
              "extern const uint32_t g_cindralFunctionTableBase = 0x0u;\n"
              "extern const uint32_t g_cindralFunctionTableEnd = 0x0u;\n"
              "extern const uint32_t g_cindralFunctionTableSlotCount = 0u;\n"
              "PS2Runtime::RecompiledFunction g_cindralFunctionTable[1u] = {};\n\n"
              "namespace {\nstruct GeneratedFunctionTableInitializer {\n    GeneratedFunctionTableInitializer() {\n"
              "    }\n};\nstatic const GeneratedFunctionTableInitializer g_generatedFunctionTableInitializer;\n}\n");
}

TEST_F(FunctionTable, SingleAndSeveralRegistrations) {
    generator.functionNameOverrides = {{0x100000, "f_100000"}, {0x100010, "f_100010"}};
    // One four-byte slot per address: a function at 0x100000 ends the table at 0x100004.
    std::string text = emit({recompiled("a", 0x100000)});
    EXPECT_TRUE(contains(text, "g_cindralFunctionTableBase = 0x100000u;\n")) << text;
    EXPECT_TRUE(contains(text, "g_cindralFunctionTableEnd = 0x100004u;\n")) << text;
    EXPECT_TRUE(contains(text, "g_cindralFunctionTableSlotCount = 1u;\n")) << text;
    EXPECT_TRUE(contains(text, "g_cindralFunctionTable[1u] = {};")) << text;
    EXPECT_TRUE(contains(text, "        g_cindralFunctionTable[0] = f_100000; // 0x100000\n")) << text;
    // For 0x100000 and 0x100010 the count is 0x10 / 4 + 1 = 5, and entries are ordered by address
    // whatever the input order.
    text = emit({recompiled("b", 0x100010), recompiled("a", 0x100000)});
    EXPECT_TRUE(contains(text, "g_cindralFunctionTableSlotCount = 5u;\n")) << text;
    EXPECT_LT(text.find("[0] = f_100000"), text.find("[4] = f_100010")) << text;
}

TEST_F(FunctionTable, PrecedenceEntryRecompiledResumeStubSyscallSkipped) {
    generator.functionNameOverrides = {{0x100000, "owner"}, {0x100008, "stub_fn"}, {0x100020, "sys_fn"},
                                       {0x100030, "skip_fn"}, {0x100040, "entry_fn"}};
    generator.entryPointInfo.valid = true;
    generator.entryPointInfo.entryAddress = 0x100040;
    generator.entryFunctionName = "entry_fn";
    generator.setResumeEntryTargets({{0x100000, {0x100008}}});
    // Slot index is (address - 0x100000) / 4: 0x100008 gives 2, 0x100020 gives 8, 0x100030 gives
    // 12, 0x100040 gives 16. entry_fn wins over the recompiled dup at the same start.
    const std::string text = emit({stub("memset", 0x100008), stub("FlushCache", 0x100020),
                                   skipped("skip", 0x100030), recompiled("owner", 0x100000),
                                   recompiled("dup", 0x100040)});
    // The resume address that is also a stub start belongs to its owner.
    EXPECT_TRUE(contains(text, "[2] = owner; // 0x100008\n")) << text;
    EXPECT_TRUE(contains(text, "[8] = sys_fn; // 0x100020\n")) << text;
    EXPECT_TRUE(contains(text, "[12] = skip_fn; // 0x100030\n")) << text;
    EXPECT_TRUE(contains(text, "[16] = entry_fn; // 0x100040\n")) << text;
}

TEST_F(FunctionTable, EntryNameMustBeAnOutputName) {
    generator.entryPointInfo.valid = true;
    generator.entryPointInfo.entryAddress = 0x100000;
    generator.symbolsByAddress[0x100000] = cindral::Symbol{"_start", 0x100000, 0, true, false, true};
    // A valid entry whose symbol has no output name makes emit throw; an override fixes it, and an
    // invalid entry needs no name.
    try {
        emit({});
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No entry function name available for registration.");
    }
    generator.functionNameOverrides[0x100000] = "ps2_start";
    EXPECT_TRUE(contains(emit({}), "[0] = ps2_start; // 0x100000\n"));
    generator.entryPointInfo.valid = false;
    generator.functionNameOverrides.clear();
    EXPECT_NO_THROW(emit({}));
}

TEST_F(FunctionTable, UnnamedFunctionsAreLeftOutAndUnalignedOnesFail) {
    // A recompiled function without an override name gets no slot.
    EXPECT_TRUE(contains(emit({recompiled("nameless", 0x100000)}), "SlotCount = 0u;"));
    cindral::RecompilerReporter reporter;
    generator.reporter = &reporter;
    generator.functionNameOverrides[0x100002] = "odd";
    try {
        // 0x100002 is not a multiple of four, so it maps to no slot; emit throws and records one
        // event.
        emit({stub("odd", 0x100002)});
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unaligned function table entry for odd at 0x100002");
    }
    ASSERT_EQ(reporter.events.size(), 1u);
    EXPECT_EQ(reporter.events[0].category, "function-table");
    EXPECT_EQ(reporter.events[0].function, "odd");
}

// The end and the slot count must not wrap at the top of the address space:
// an entry whose slot ends beyond it fails like an unaligned one.
TEST_F(FunctionTable, TheTableEndsInsideTheAddressSpace) {
    struct Case {
        std::vector<uint32_t> starts;
        // nullptr marks an accepted table, whose expected fragments are in lines.
        const char* refusal;  // nullptr when accepted
        std::vector<std::string> lines;
    };
    // For 0x100000 and 0xFFFFFFF8 the count is (0xFFFFFFF8 - 0x100000) / 4 + 1 = 0x3FFBFFFE + 1 =
    // 1073479679. A start of 0xFFFFFFFC would end its slot at 0x100000000, past 32 bits, so it is
    // refused alone or after 0x0.
    const Case cases[] = {
        {{0xFFFFFFF8u}, nullptr,
         {"g_cindralFunctionTableBase = 0xfffffff8u;\n", "g_cindralFunctionTableEnd = 0xfffffffcu;\n",
          "g_cindralFunctionTableSlotCount = 1u;\n", "[0] = f_fffffff8; // 0xfffffff8\n"}},
        // The dense table spans the whole representable range.
        {{0x100000, 0xFFFFFFF8u}, nullptr,
         {"g_cindralFunctionTableBase = 0x100000u;\n", "g_cindralFunctionTableEnd = 0xfffffffcu;\n",
          "g_cindralFunctionTableSlotCount = 1073479679u;\n", "g_cindralFunctionTable[1073479679u] = {};\n",
          "[0] = f_100000; // 0x100000\n", "[1073479678] = f_fffffff8; // 0xfffffff8\n"}},
        {{0xFFFFFFFCu}, "Function table entry for f_fffffffc at 0xfffffffc ends beyond the 32-bit address space",
         {}},
        {{0x0, 0xFFFFFFFCu},
         "Function table entry for f_fffffffc at 0xfffffffc ends beyond the 32-bit address space", {}},
    };
    cindral::RecompilerReporter reporter;
    generator.reporter = &reporter;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.starts));
        // Cleared per case so the event count checked below belongs to this case.
        reporter.events.clear();
        std::vector<Function> functions;
        for (uint32_t start : c.starts) {
            // Lowercase hex, matching the f_fffffffc in the expected refusal text and event.
            generator.functionNameOverrides[start] = fmt::format("f_{:x}", start);
            functions.push_back(stub("s", start));
        }
        if (c.refusal == nullptr) {
            const std::string text = emit(functions);
            for (const std::string& line : c.lines) EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
            EXPECT_TRUE(reporter.events.empty());
            continue;
        }
        try {
            emit(functions);
            FAIL() << "expected an exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.refusal);
        }
        // Each refusal records exactly one event with the offending name and start address.
        ASSERT_EQ(reporter.events.size(), 1u);
        EXPECT_EQ(reporter.events[0].category, "function-table");
        EXPECT_EQ(reporter.events[0].function, "f_fffffffc");
        EXPECT_EQ(reporter.events[0].address, 0xFFFFFFFCu);
    }
}
