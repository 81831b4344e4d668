// Generator state: function naming, jump-table and resume-point lists, the
// unhandled-instruction statement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/model/recompiler_reporter.h"

using cindral::CodeGenerator;
using cindral::Symbol;

// The rows expect a leading underscore to be dropped, the ps2_ prefix on main, C++ keywords and
// alternative tokens, names starting with a digit, and what is left of "_main" and "_start", '.'
// and '$' turned into '_', a plain or merely suffixed name kept, and "" for a symbol that is not a
// function.
TEST(CodeGeneratorNaming, SymbolNamesAreSanitised) {
    struct Row { const char* symbol; bool isFunction; const char* expected; };
    const Row rows[] = {
        {"main", true, "ps2_main"},     {"delete", true, "ps2_delete"}, {"_main", true, "ps2_main"},
        {"foo.bar$1", true, "foo_bar_1"}, {"_start", true, "ps2_start"}, {"3d", true, "ps2_3d"},
        {"plain", true, "plain"},        {"data_blob", false, ""},       {"xor_eq", true, "ps2_xor_eq"},
        {"main2", true, "main2"},
    };
    for (const Row& row : rows) {
        // Each row's symbol sits alone at 0x1000, and the row's isFunction flag is the fourth
        // field.
        std::vector<Symbol> symbols = {{row.symbol, 0x1000, 4, row.isFunction, false, true}};
        std::vector<cindral::Section> sections;
        CodeGenerator generator(symbols, sections);
        EXPECT_EQ(generator.getFunctionName(0x1000), row.expected) << row.symbol;
    }
}

// The first symbol at an address decides: the data symbol listed before "func" leaves 0x1000
// nameless, "first" beats "second", and an address with no symbol gives "".
TEST(CodeGeneratorNaming, OverridesAndFirstSymbolWin) {
    std::vector<Symbol> symbols = {{"data", 0x1000, 4, false, false, true}, {"func", 0x1000, 4, true, false, true},
                                   {"first", 0x2000, 4, true, false, true}, {"second", 0x2000, 4, true, false, true}};
    std::vector<cindral::Section> sections;
    CodeGenerator generator(symbols, sections);
    EXPECT_EQ(generator.getFunctionName(0x1000), "");
    EXPECT_EQ(generator.getFunctionName(0x2000), "first");
    EXPECT_EQ(generator.getFunctionName(0x3000), "");
    // An override wins even at an address whose symbol is data.
    generator.functionNameOverrides[0x1000] = "delete";
    EXPECT_EQ(generator.getFunctionName(0x1000), "delete");
    // The copy must carry the overrides and the sections along.
    CodeGenerator copy(generator);
    EXPECT_EQ(copy.getFunctionName(0x1000), "delete");
    EXPECT_EQ(copy.sections, generator.sections);
}

// Two tables at the same address 0x5000 merge into one list: targets 8, 4 and 4, 12 become {4, 8,
// 12}, sorted with the duplicate 4 kept once.
TEST(CodeGeneratorState, JumpTablesAndResumeTargetsAreSortedAndMerged) {
    std::vector<Symbol> symbols;
    std::vector<cindral::Section> sections;
    CodeGenerator generator(symbols, sections);
    cindral::JumpTable a{0x5000, 4, {{0, 8}, {1, 4}}};
    cindral::JumpTable b{0x5000, 2, {{0, 4}, {1, 12}}};
    generator.setConfiguredJumpTables({a, b});
    EXPECT_EQ(generator.configuredJumpTables.at(0x5000), (std::vector<uint32_t>{4, 8, 12}));
    // Resume targets of one entry are sorted and deduplicated the same way: {0x120, 0x110, 0x120}
    // becomes {0x110, 0x120}.
    generator.setResumeEntryTargets({{0x100, {0x120, 0x110, 0x120}}});
    EXPECT_EQ(generator.resumeEntryTargets.at(0x100), (std::vector<uint32_t>{0x110, 0x120}));
    EXPECT_EQ(generator.configuredJumpTables.max_load_factor(), 1.0f);
}

// Without a reporter the statement is a throw whose message holds the reason, the address and the
// raw word padded to eight hex digits; with one set, a single event records the reason, the
// unpadded raw word and currentFunctionName.
TEST(CodeGeneratorState, UnhandledInstructionStatement) {
    std::vector<Symbol> symbols;
    std::vector<cindral::Section> sections;
    CodeGenerator generator(symbols, sections);
    cindral::Instruction instruction;
    instruction.address = 0x1000;
    instruction.raw = 0x123;
    EXPECT_EQ(generator.emitUnhandledInstruction(instruction, "Reason"),
              "throw std::runtime_error(\"Reason at 0x1000 raw=0x00000123\");");
    cindral::RecompilerReporter reporter;
    generator.reporter = &reporter;
    generator.currentFunctionName = "fn";
    generator.emitUnhandledInstruction(instruction, "Reason");
    ASSERT_EQ(reporter.events.size(), 1u);
    EXPECT_EQ(reporter.events[0].message, "Reason raw=0x123");
    EXPECT_EQ(reporter.events[0].function, "fn");
}
