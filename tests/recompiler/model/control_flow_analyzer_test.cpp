/*
 * Checks the control flow analyzer on R5900 code: it assembles or compiles small programs with a
 * MIPS cross toolchain, loads them through the ELF parser, decodes each function and compares the
 * analyzer's jump-table, fallback, label, resume and external-entry targets with what the code
 * should yield. A Program holds the build directory, the executable and its parser, so the section
 * list handed to an analyzer stays valid while that Program lives. The jump-table suite builds one
 * shared executable with one function per table shape, and each test reads that executable's
 * sections. Other tests build instructions and sections by hand, or check the owner index against
 * a brute-force rule over random function lists. Tests that need the cross tools skip without
 * them, and the last test compares jump counts over fixture executables with recorded numbers.
 */
#include "recompiler/model/control_flow_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "mips_cross_tools.h"
#include "oracle_files.h"
#include "recompiler/input/elf_parser.h"
#include "recompiler/model/r5900_decoder.h"
#include "recompiler/model/recompiler_reporter.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;
using namespace dec_test;

using AddressSet = std::set<uint32_t>;

// Copies into an ordered set, so EXPECT_EQ compares contents no matter how the unordered set is
// hashed and prints addresses in ascending order on failure.
AddressSet sorted(const std::unordered_set<uint32_t>& s) { return AddressSet(s.begin(), s.end()); }

// An executable built from R5900 source at test time and loaded through the
// ELF loader, which owns the section bytes for as long as the object lives.
class Program {
public:
    // `source` is assembly when `isAssembly`, else C; `entry` names the
    // entry symbol.
    static std::unique_ptr<Program> build(const std::string& source, bool isAssembly, const std::string& flags,
                                          std::string& error) {
        // The constructor is private, so std::make_unique cannot reach it and the object is
        // created with new inside this static member.
        auto program = std::unique_ptr<Program>(new Program);
        const std::string name = isAssembly ? "program.s" : "program.c";
        writeFile(program->dir_.path() / name, source);
        // On failure `error` carries the toolchain's message and the half-built Program is
        // destroyed with its directory; `_start` is the entry symbol every source here defines.
        if (!buildExecutable(program->dir_.path(), name, "program.elf", "_start", flags, error)) return nullptr;
        program->elfPath_ = program->dir_.path() / "program.elf";
        // The path is kept so readelf can inspect the same file later; the parser is created only
        // after the executable exists.
        program->parser_ = std::make_unique<ElfParser>(program->elfPath_.string());
        if (!program->parser_->parse()) {
            error = "the ELF loader refused the program";
            return nullptr;
        }
        return program;
    }

    const fs::path& elfPath() const { return elfPath_; }
    const std::vector<Section>& sections() const { return parser_->getSections(); }

    // Linear search over all symbols, and the first with the exact name wins. A missing name
    // records a non-fatal failure and returns 0, so the caller goes on with address 0.
    uint32_t symbol(const std::string& name) const {
        for (const Symbol& s : parser_->getSymbols()) {
            if (s.name == name) return s.address;
        }
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }

    // The function record of a function symbol (its start and size).
    Function function(const std::string& name) const {
        // The symbol size gives the half-open end, start + size, which the `.size` directive sets.
        // The record is marked recompiled because the owner rule tested below only counts
        // recompiled functions. A missing name fails and returns a default record.
        for (const Symbol& s : parser_->getSymbols()) {
            if (s.name == name) {
                Function f;
                f.name = name;
                f.start = s.address;
                f.end = s.address + s.size;
                f.isRecompiled = true;
                return f;
            }
        }
        ADD_FAILURE() << "no function " << name;
        return {};
    }

    std::vector<Instruction> decode(const Function& f) const { return decodeRange(*parser_, f); }

    // Decodes every 4-byte word from start up to but not including end. The first address readWord
    // throws on ends the list early, so a range running past readable data gives a shorter list
    // instead of an error.
    static std::vector<Instruction> decodeRange(const ElfParser& parser, const Function& f) {
        R5900Decoder decoder;
        std::vector<Instruction> out;
        for (uint32_t a = f.start; a < f.end; a += 4) {
            uint32_t word;
            try {
                word = parser.readWord(a);
            } catch (const std::exception&) {
                break;
            }
            out.push_back(decoder.decodeInstruction(a, word, false));
        }
        return out;
    }

private:
    Program() = default;
    // Members are destroyed in reverse order: the parser goes first, then the path, and the
    // directory holding the executable goes last.
    TempDir dir_;
    fs::path elfPath_;
    std::unique_ptr<ElfParser> parser_;
};

// Fallback tests expect both the fallback targets and the labels to equal exactly this set: every
// instruction of the function.
AddressSet instructionAddresses(const std::vector<Instruction>& ins) {
    AddressSet out;
    for (const Instruction& in : ins) out.insert(in.address);
    return out;
}

// The address of the first register jump (JR not through $ra, or JALR).
uint32_t registerJumpAddress(const std::vector<Instruction>& ins, size_t nth = 0) {
    // Opcode 0 with function 8 is JR and with function 9 is JALR; JR through $31 is skipped as a
    // return. `nth--` counts matches down, so nth = 1 skips the first match (it compares 1) and
    // returns the second (it compares 0).
    for (const Instruction& in : ins) {
        if (in.opcode == 0 && ((in.function == 8 && in.rs != 31) || in.function == 9) && nth-- == 0) return in.address;
    }
    ADD_FAILURE() << "no register jump";
    return 0;
}

// `.set noreorder` keeps the assembler from moving instructions or filling delay slots, so each
// instruction lands at the exact slot a test lays out. `_start` only returns, because the tests
// analyze the other functions.
const char* kPrologue = ".set noreorder\n.set noat\n.text\n.globl _start\n_start:\n  jr $31\n  nop\n";

// `.type @function` makes the label a function symbol, and the footer's `.size` sets the symbol
// size to the bytes from the label to the footer, which Program::function turns into the
// function's end.
std::string functionHeader(const std::string& name) {
    return ".globl " + name + "\n.type " + name + ", @function\n" + name + ":\n";
}
std::string functionFooter(const std::string& name) { return ".size " + name + ", .-" + name + "\n"; }

// ---------------------------------------------------------------------------
// Jump-table recognition: the shapes of the table code.

// Distances are in instructions, from the earlier instruction to the later.
struct TableShape {
    int boundDistance = 4;   // SLTI/SLTIU before the ADDU
    int luiDistance = 3;     // LUI before the ADDU (the ADDIU follows the LUI)
    int sllDistance = 1;     // SLL before the ADDU
    int adduDistance = 1;    // ADDU before the load
    int loadDistance = 1;    // load before the JR
    const char* bound = "sltiu $2, $4, 3";
    const char* load = "lw $7, 0($6)";
    int tableWords = 3;      // words of the table; entries cycle through the cases
    int cases = 3;           // distinct case labels inside the function
    std::string tableSection = ".rodata";  // ".bss" puts the table in NOBITS
    bool descendingTable = false;          // table entries from the last case down
};

// One function `name` with the table code laid out as `shape` says, its
// cases, and its table `name_table`.
std::string tableFunction(const std::string& name, const TableShape& shape) {
    // The ADDU sits at the largest backward distance, so every earlier instruction gets an index
    // of 0 or more. Default shape: u = max(4, 3, 1) = 4, 7 slots; bound at 0, LUI 1, ADDIU 2, SLL
    // 3, ADDU 4, LW 5, JR 6. Every other slot stays a NOP.
    const int back = std::max({shape.boundDistance, shape.luiDistance, shape.sllDistance});
    const int u = back;  // index of the ADDU
    std::vector<std::string> slots(static_cast<size_t>(u + shape.adduDistance + shape.loadDistance + 1), "nop");
    // Two instructions aimed at one slot record a failure and the later one overwrites the
    // earlier, which would spoil the distances the row means to test.
    auto place = [&](int index, const std::string& text) {
        if (slots[static_cast<size_t>(index)] != "nop") ADD_FAILURE() << name << ": two instructions at slot " << index;
        slots[static_cast<size_t>(index)] = text;
    };
    place(u - shape.boundDistance, shape.bound);
    place(u - shape.luiDistance, "lui $5, %hi(" + name + "_table)");
    place(u - shape.luiDistance + 1, "addiu $5, $5, %lo(" + name + "_table)");
    place(u - shape.sllDistance, "sll $3, $4, 2");
    place(u, "addu $6, $3, $5");
    place(u + shape.adduDistance, shape.load);
    place(u + shape.adduDistance + shape.loadDistance, "jr $7");
    std::string s = ".text\n" + functionHeader(name);
    for (const std::string& line : slots) s += "  " + line + "\n";
    // The NOP is the JR's delay slot.
    s += "  nop\n";
    // The case labels come before the footer, so each lies inside the function's `.size` range.
    // Each case returns with its number loaded in the return's delay slot, which also keeps the
    // cases distinct.
    for (int c = 0; c < shape.cases; ++c) {
        s += ".globl " + name + "_case" + std::to_string(c) + "\n" + name + "_case" + std::to_string(c) +
             ":\n  jr $31\n  addiu $2, $0, " + std::to_string(c) + "\n";
    }
    s += functionFooter(name);
    // A `.bss` table only reserves space in a NOBITS section, so the file holds no entries to
    // read.
    if (shape.tableSection == ".bss") {
        s += ".bss\n.align 2\n.globl " + name + "_table\n" + name + "_table:\n  .space " +
             std::to_string(4 * shape.tableWords) + "\n";
    } else {
        // Any other section is allocatable ("a"). For a section named only here, such as
        // `.jtedge`, the table is its sole content, so the last table word is the last word of the
        // section.
        s += ".section " + shape.tableSection + ", \"a\"\n.align 2\n.globl " + name + "_table\n" + name + "_table:\n";
        for (int w = 0; w < shape.tableWords; ++w) {
            // Entry w names case w mod cases, or the mirror of it when descending. With 3 cases
            // descending, words 0, 1, 2 name case2, case1, case0.
            const int c = shape.descendingTable ? shape.cases - 1 - (w % shape.cases) : w % shape.cases;
            s += "  .word " + name + "_case" + std::to_string(c) + "\n";
        }
    }
    return s;
}

// One row: the function name, its table shape, and whether the analyzer must resolve the jump from
// memory.
struct TableCase {
    const char* name;
    TableShape shape;
    bool resolved;
};

// Each row changes one thing of the default shape.
std::vector<TableCase> tableCases() {
    // Applies a generic lambda to a default TableShape and returns the edited copy, so each row
    // states only its one change.
    auto with = [](auto change) {
        TableShape s;
        change(s);
        return s;
    };
    // Rows come in pairs: the largest distance or count expected to resolve, then one more that is
    // expected to fall back. The limits are: load 20 before the JR, ADDU 10 before the load, LUI
    // 20 and SLL 10 before the ADDU, bound check 30 before it, and at most 1000 entries.
    return {
        {"plain", TableShape{}, true},
        {"load20", with([](TableShape& s) { s.loadDistance = 20; }), true},
        {"load21", with([](TableShape& s) { s.loadDistance = 21; }), false},
        {"addu10", with([](TableShape& s) { s.adduDistance = 10; }), true},
        {"addu11", with([](TableShape& s) { s.adduDistance = 11; }), false},
        {"lui20", with([](TableShape& s) { s.luiDistance = 20; }), true},
        {"lui21", with([](TableShape& s) { s.luiDistance = 21; }), false},
        {"sll10", with([](TableShape& s) { s.sllDistance = 10; }), true},
        {"sll11", with([](TableShape& s) { s.sllDistance = 11; }), false},
        {"sltiu30", with([](TableShape& s) { s.boundDistance = 30; }), true},
        {"sltiu31", with([](TableShape& s) { s.boundDistance = 31; }), false},
        {"slti30", with([](TableShape& s) { s.boundDistance = 30; s.bound = "slti $2, $4, 3"; }), true},
        {"slti31", with([](TableShape& s) { s.boundDistance = 31; s.bound = "slti $2, $4, 3"; }), false},
        {"lwu", with([](TableShape& s) { s.load = "lwu $7, 0($6)"; }), true},
        {"count0", with([](TableShape& s) { s.bound = "sltiu $2, $4, 0"; }), false},
        {"count1", with([](TableShape& s) { s.bound = "sltiu $2, $4, 1"; s.tableWords = 1; }), true},
        {"count1000", with([](TableShape& s) { s.bound = "sltiu $2, $4, 1000"; s.tableWords = 1000; }), true},
        {"count1001", with([](TableShape& s) { s.bound = "sltiu $2, $4, 1001"; s.tableWords = 1001; }), false},
        {"sltiNegative", with([](TableShape& s) { s.bound = "slti $2, $4, -1"; }), false},
        {"boundOtherRegister", with([](TableShape& s) { s.bound = "sltiu $2, $9, 3"; }), false},
        {"bss", with([](TableShape& s) { s.tableSection = ".bss"; }), false},
        // The table is the last thing of its own section; four entries are
        // asked for and three are there.
        {"crossesSectionEnd", with([](TableShape& s) { s.bound = "sltiu $2, $4, 4"; s.tableSection = ".jtedge"; }), false},
        {"fitsSectionEnd", with([](TableShape& s) { s.tableSection = ".jtfit"; }), true},
        {"descending", with([](TableShape& s) { s.descendingTable = true; }), true},
    };
}

// All rows go into one executable built once per suite and held in static members, so each test
// reuses the same build.
class JumpTableRecognition : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the tools program_ stays null and each test's SetUp skips.
        if (!haveCrossTools()) return;
        std::string source = kPrologue;
        for (const TableCase& c : tableCases()) source += tableFunction(c.name, c.shape);
        std::string error;
        // Ownership moves to the raw static pointer, which TearDownTestSuite deletes after the
        // last test.
        program_ = Program::build(source, true, "", error).release();
        if (!program_) buildError_ = error;
    }
    static void TearDownTestSuite() {
        delete program_;
        program_ = nullptr;
    }
    void SetUp() override {
        if (!haveCrossTools()) GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
        // When the build failed, every test in the suite fails here with the build message.
        ASSERT_NE(program_, nullptr) << buildError_;
    }

    // The case addresses of a table in table order, each once.
    static std::vector<uint32_t> caseTargets(const std::string& name, const TableShape& shape) {
        std::vector<uint32_t> out;
        // Only the first min(tableWords, cases) words are distinct, because later words repeat
        // earlier cases. The list is therefore in table order without duplicates: descending with
        // 3 cases gives case2, case1, case0, and count1 gives only case0.
        for (int w = 0; w < std::min(shape.tableWords, shape.cases); ++w) {
            const int c = shape.descendingTable ? shape.cases - 1 - w : w;
            out.push_back(program_->symbol(name + "_case" + std::to_string(c)));
        }
        return out;
    }

    static Program* program_;
    static std::string buildError_;
};
Program* JumpTableRecognition::program_ = nullptr;
std::string JumpTableRecognition::buildError_;

// Resolved rows need exactly one table keyed by the register jump's address, with targets in table
// order, each also a label, no fallback and no report. Unresolved rows need no table, every
// instruction as both fallback and label, and one promotion counted by the reporter.
TEST_F(JumpTableRecognition, WindowsCountsAndTablePlacement) {
    for (const TableCase& c : tableCases()) {
        SCOPED_TRACE(c.name);
        const Function f = program_->function(c.name);
        const auto ins = program_->decode(f);
        ASSERT_FALSE(ins.empty());
        RecompilerReporter reporter;
        // A fresh analyzer and reporter for each row keeps one row's events out of the next; no
        // configured tables and no function list are given.
        ControlFlowAnalyzer analyzer{&program_->sections(), nullptr, &reporter};
        const auto result = analyzer.analyze(f, ins, nullptr);
        const uint32_t jr = registerJumpAddress(ins);
        if (c.resolved) {
            ASSERT_EQ(result.jumpTableTargets.size(), 1u);
            EXPECT_EQ(result.jumpTableTargets.at(jr), caseTargets(c.name, c.shape));
            EXPECT_TRUE(result.fallbackTargets.empty());
            for (uint32_t t : caseTargets(c.name, c.shape)) EXPECT_TRUE(result.labelTargets.count(t));
            EXPECT_TRUE(reporter.events.empty());
        } else {
            EXPECT_TRUE(result.jumpTableTargets.empty());
            EXPECT_EQ(sorted(result.fallbackTargets), instructionAddresses(ins));
            EXPECT_EQ(sorted(result.labelTargets), instructionAddresses(ins));
            EXPECT_EQ(reporter.indirectFallbackPromotions, 1u);
        }
    }
}

// A configured table wins over the table in memory: its in-function targets
// are sorted and duplicates dropped; a table read from memory keeps table
// order.
TEST_F(JumpTableRecognition, ConfiguredTablesAreSortedMemoryTablesKeepTableOrder) {
    const std::string name = "descending";
    const Function f = program_->function(name);
    const auto ins = program_->decode(f);
    const uint32_t jr = registerJumpAddress(ins);
    const uint32_t table = program_->symbol(name + "_table");
    const uint32_t c0 = program_->symbol(name + "_case0");
    const uint32_t c1 = program_->symbol(name + "_case1");
    const uint32_t c2 = program_->symbol(name + "_case2");

    ControlFlowAnalyzer fromMemory{&program_->sections(), nullptr, nullptr};
    // The memory read keeps the order of the descending table: case2, case1, case0.
    EXPECT_EQ(fromMemory.analyze(f, ins, nullptr).jumpTableTargets.at(jr), (std::vector<uint32_t>{c2, c1, c0}));

    // Configured: unsorted with a duplicate and one target outside the function.
    const std::unordered_map<uint32_t, std::vector<uint32_t>> configured = {{table, {c2, c0, c2, 0x12345678u, c1}}};
    ControlFlowAnalyzer withConfig{&program_->sections(), &configured, nullptr};
    EXPECT_EQ(withConfig.analyze(f, ins, nullptr).jumpTableTargets.at(jr), (std::vector<uint32_t>{c0, c1, c2}));

    // A configured table at another address is not consulted.
    const std::unordered_map<uint32_t, std::vector<uint32_t>> elsewhere = {{table + 4, {c0}}};
    ControlFlowAnalyzer otherTable{&program_->sections(), &elsewhere, nullptr};
    EXPECT_EQ(otherTable.analyze(f, ins, nullptr).jumpTableTargets.at(jr), (std::vector<uint32_t>{c2, c1, c0}));

    // A configured table without in-function targets leaves the memory read.
    const std::unordered_map<uint32_t, std::vector<uint32_t>> outside = {{table, {f.end, f.start - 4}}};
    ControlFlowAnalyzer outsideOnly{&program_->sections(), &outside, nullptr};
    EXPECT_EQ(outsideOnly.analyze(f, ins, nullptr).jumpTableTargets.at(jr), (std::vector<uint32_t>{c2, c1, c0}));
}

// Configured tables resolve jumps that the memory read cannot: a count above
// 1000, a table in BSS.
TEST_F(JumpTableRecognition, ConfiguredTablesResolveWhatMemoryCannot) {
    // Each of these rows keeps complete table code but fails the memory read for its own reason:
    // too many entries, a NOBITS table, a table past its section's end, a negative bound or a zero
    // bound. Configured entries keyed by the computed table address resolve each of them to the
    // single target c1.
    for (const char* name : {"count1001", "bss", "crossesSectionEnd", "sltiNegative", "count0"}) {
        SCOPED_TRACE(name);
        const Function f = program_->function(name);
        const auto ins = program_->decode(f);
        const uint32_t c1 = program_->symbol(std::string(name) + "_case1");
        const std::unordered_map<uint32_t, std::vector<uint32_t>> configured = {
            {program_->symbol(std::string(name) + "_table"), {c1}}};
        ControlFlowAnalyzer analyzer{&program_->sections(), &configured, nullptr};
        const auto result = analyzer.analyze(f, ins, nullptr);
        EXPECT_EQ(result.jumpTableTargets.at(registerJumpAddress(ins)), std::vector<uint32_t>{c1});
        EXPECT_TRUE(result.fallbackTargets.empty());
    }
    // Without the table code a configured table cannot be found.
    for (const char* name : {"load21", "addu11", "lui21"}) {
        SCOPED_TRACE(name);
        const Function f = program_->function(name);
        const auto ins = program_->decode(f);
        const std::unordered_map<uint32_t, std::vector<uint32_t>> configured = {
            {program_->symbol(std::string(name) + "_table"), {program_->symbol(std::string(name) + "_case1")}}};
        ControlFlowAnalyzer analyzer{&program_->sections(), &configured, nullptr};
        EXPECT_FALSE(analyzer.analyze(f, ins, nullptr).fallbackTargets.empty());
    }
}

// Without a section list nothing can be read: the jump falls back.
TEST_F(JumpTableRecognition, NoSectionsMeansNoTableRead) {
    const Function f = program_->function("plain");
    const auto ins = program_->decode(f);
    // With no sections there is nothing to read a table from, so the jump of the plain shape falls
    // back to every instruction.
    ControlFlowAnalyzer analyzer{nullptr, nullptr, nullptr};
    EXPECT_EQ(sorted(analyzer.analyze(f, ins, nullptr).fallbackTargets), instructionAddresses(ins));
}

// The table address from LUI, the low half and the load offset, on code
// assembled from literal numbers and a table placed in a section by hand.
TEST(JumpTableAddress, HighHalfLowHalfAndLoadOffset) {
    if (!haveCrossTools()) GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
    // The table code computes 0x20000 from the LUI and adds the low half or load offset to get
    // 0x20010. For example: 0x30000 - 0x7FF0 = 0x28010, then -0x8000 gives 0x20010. In "last low
    // half wins" only the later ADDIU counts, giving 0x20010 and not the sum 0x27010.
    constexpr uint32_t kCodeBase = 0x10000;
    constexpr uint32_t kTable = 0x20010;
    struct Case {
        const char* name;
        const char* tableCode;  // from the LUI to the JR, the index in $4
        bool resolved;
    };
    const Case cases[] = {
        {"addiu low half", "lui $5, 2\n addiu $5, $5, 0x10\n sll $3, $4, 2\n addu $6, $3, $5\n lw $7, 0($6)\n jr $7", true},
        {"ori low half", "lui $5, 2\n ori $5, $5, 0x10\n sll $3, $4, 2\n addu $6, $3, $5\n lw $7, 0($6)\n jr $7", true},
        {"load offset only", "lui $5, 2\n sll $3, $4, 2\n addu $6, $3, $5\n lw $7, 0x10($6)\n jr $7", true},
        {"negative load offset", "lui $5, 2\n addiu $5, $5, 0x20\n sll $3, $4, 2\n addu $6, $3, $5\n lw $7, -0x10($6)\n jr $7", true},
        {"sign-extended low half and offset", "lui $5, 3\n addiu $5, $5, -0x7ff0\n sll $3, $4, 2\n addu $6, $3, $5\n lw $7, -0x8000($6)\n jr $7", true},
        {"last low half wins", "lui $5, 2\n addiu $5, $5, 0x7000\n addiu $5, $5, 0x10\n sll $3, $4, 2\n addu $6, $3, $5\n lw $7, 0($6)\n jr $7", true},
        {"low half of another register", "lui $5, 2\n addiu $5, $9, 0x10\n sll $3, $4, 2\n addu $6, $3, $5\n lw $7, 0($6)\n jr $7", false},
        {"high half in the ADDU's rs", "lui $5, 2\n addiu $5, $5, 0x10\n sll $3, $4, 2\n addu $6, $5, $3\n lw $7, 0($6)\n jr $7", true},
        {"load of another register", "lui $5, 2\n addiu $5, $5, 0x10\n sll $3, $4, 2\n addu $6, $3, $5\n lw $8, 0($6)\n jr $7", false},
        {"address add into another register", "lui $5, 2\n addiu $5, $5, 0x10\n sll $3, $4, 2\n addu $9, $3, $5\n lw $7, 0($6)\n jr $7", false},
        {"through JALR", "lui $5, 2\n addiu $5, $5, 0x10\n sll $3, $4, 2\n addu $6, $3, $5\n lw $7, 0($6)\n jalr $7", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Layout: the bound check, the table code, its delay-slot NOP, then three cases of `jr
        // $31; nop`, 8 bytes each.
        const std::string source = std::string(".set noreorder\n.set noat\n sltiu $2, $4, 3\n ") + c.tableCode +
                                   "\n nop\n jr $31\n nop\n jr $31\n nop\n jr $31\n nop\n";
        std::string error;
        const auto words = assembleWords(source, error);
        ASSERT_TRUE(words) << error;
        R5900Decoder decoder;
        std::vector<Instruction> ins;
        for (uint32_t w : *words) ins.push_back(decoder.decodeInstruction(kCodeBase + 4 * static_cast<uint32_t>(ins.size()), w, false));
        while (!ins.empty() && ins.back().raw == 0 && ins[ins.size() - 2].raw == 0) ins.pop_back();  // section padding
        const uint32_t end = kCodeBase + 4 * static_cast<uint32_t>(ins.size());
        // The three `jr $31` of the cases, 24, 16 and 8 bytes before the end; these are the
        // table's entries and the expected targets.
        const std::vector<uint32_t> cases3 = {end - 24, end - 16, end - 8};

        // A 0x40-byte hand-built .rodata at 0x20000, with the table at offset 0x10. Byte b of
        // entry k holds bits 8b to 8b+7, which makes each entry a little-endian word.
        std::vector<uint8_t> bytes(0x40, 0);
        for (size_t k = 0; k < cases3.size(); ++k) {
            for (int b = 0; b < 4; ++b) bytes[kTable - 0x20000 + 4 * k + b] = static_cast<uint8_t>(cases3[k] >> (8 * b));
        }
        Section rodata;
        rodata.name = ".rodata";
        rodata.address = 0x20000;
        rodata.size = static_cast<uint32_t>(bytes.size());
        // The section points into the local vector, which stays alive until the analysis of this
        // case is done.
        rodata.data = bytes.data();
        const std::vector<Section> sections = {rodata};
        Function f;
        f.name = "f";
        f.start = kCodeBase;
        f.end = end;
        ControlFlowAnalyzer analyzer{&sections, nullptr, nullptr};
        const auto result = analyzer.analyze(f, ins, nullptr);
        if (c.resolved) {
            ASSERT_EQ(result.jumpTableTargets.size(), 1u);
            // The jump's address differs from case to case, since the table code varies in length,
            // so the only entry is read through begin().
            EXPECT_EQ(result.jumpTableTargets.begin()->second, cases3);
            EXPECT_TRUE(result.fallbackTargets.empty());
        } else {
            EXPECT_TRUE(result.jumpTableTargets.empty());
            EXPECT_FALSE(result.fallbackTargets.empty());
        }
    }
}

// ---------------------------------------------------------------------------
// A switch compiled by the C compiler.

const char* kSwitchSource = R"(
int g;
int dispatch(int x) {
    switch (x) {
    case 0: return g + 3;
    case 1: return g * 7;
    case 2: return g - 11;
    case 3: return g ^ 0x55;
    case 4: return g << 3;
    case 5: return g >> 2;
    case 6: return g | 0x100;
    case 7: return g & 0x7f;
    }
    return -1;
}
void _start(void) { g = dispatch(g); for (;;) {} }
)";

// The words of a section as `readelf -x` prints them.
std::vector<uint32_t> readelfWords(const fs::path& elf, const std::string& section) {
    int status = 0;
    // The exit status is not used; the words come only from lines the pattern matches.
    const std::string dump = runCommand("mipsel-linux-gnu-readelf -x " + section + " '" + elf.string() + "'", status);
    std::vector<uint32_t> words;
    // A dump line is whitespace, a hex address, then one to four groups of eight hex digits; the
    // ASCII column after them is not captured.
    const std::regex line(R"(^\s+0x[0-9a-f]+ ((?:[0-9a-f]{8} ){1,4}))");
    std::istringstream in(dump);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        std::istringstream groups(m[1].str());
        for (std::string g; groups >> g;) {
            // readelf prints the bytes in memory order; the words are little-endian.
            uint32_t w = 0;
            // Reads the byte pairs from last to first. The group "10203040" gives 0x40, then
            // 0x4030, then 0x403020, and finally the word 0x40302010.
            for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<uint32_t>(std::stoul(g.substr(2 * b, 2), nullptr, 16));
            words.push_back(w);
        }
    }
    return words;
}

// The EE's ABI has 32-bit pointers (-mlong32): the table holds the case
// addresses. The compiler's EABI default makes 64-bit tables read with LD,
// which the recognition leaves alone: that jump falls back.
TEST(SwitchJumpTable, CompiledSwitchResolvesToItsCaseAddresses) {
    if (!haveCrossTools()) GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
    struct Case {
        const char* flags;
        bool resolved;
    };
    // The same source is built twice: with 32-bit pointers the table must resolve, and with the
    // default flags the jump must fall back to every instruction.
    for (const Case& c : {Case{"-O2 -mlong32", true}, Case{"-O2", false}}) {
        SCOPED_TRACE(c.flags);
        std::string error;
        auto program = Program::build(kSwitchSource, false, c.flags, error);
        ASSERT_NE(program, nullptr) << error;
        const Function f = program->function("dispatch");
        const auto ins = program->decode(f);
        ControlFlowAnalyzer analyzer{&program->sections(), nullptr, nullptr};
        const auto result = analyzer.analyze(f, ins, nullptr);
        if (!c.resolved) {
            EXPECT_TRUE(result.jumpTableTargets.empty());
            EXPECT_EQ(sorted(result.fallbackTargets), instructionAddresses(ins));
            continue;
        }
        ASSERT_EQ(result.jumpTableTargets.size(), 1u);
        const auto& targets = result.jumpTableTargets.at(registerJumpAddress(ins));
        std::vector<uint32_t> expected;
        // The expected targets are the .rodata words that lie inside dispatch, each kept once in
        // the order first seen; the memory read must return the same list in the same order.
        for (uint32_t w : readelfWords(program->elfPath(), ".rodata")) {
            if (w >= f.start && w < f.end && std::find(expected.begin(), expected.end(), w) == expected.end())
                expected.push_back(w);
        }
        // At least seven distinct in-function words must be found, which keeps the equality below
        // from passing on an empty or near-empty expectation.
        EXPECT_GE(expected.size(), 7u);
        EXPECT_EQ(targets, expected);
        EXPECT_TRUE(result.fallbackTargets.empty());
    }
}

// ---------------------------------------------------------------------------
// Labels, resume targets and the fallback.

const char* kFlowSource = R"(
.globl flow
.type flow, @function
flow:
  addiu $2, $0, 1
flow_loop:
  syscall
flow_after_syscall:
  jal other
  nop
flow_after_jal:
  bne $2, $0, flow_loop
  nop
  beq $2, $0, flow_forward
  nop
  bltzal $2, flow_forward
  nop
flow_after_bltzal:
  bgez $2, flow
  nop
flow_forward:
  j flow_loop
  nop
  jr $31
  syscall
.size flow, .-flow

.globl other
.type other, @function
other:
  jr $31
  nop
.size other, .-other

.globl calls
.type calls, @function
calls:
  jalr $9
  nop
calls_after_jalr:
  jr $31
  nop
.size calls, .-calls

.globl twojumps
.type twojumps, @function
twojumps:
  jr $8
  nop
  jalr $31, $9
  nop
  jr $31
  nop
.size twojumps, .-twojumps

.globl spin
.type spin, @function
spin:
  nop
spin_loop:
  b spin_loop
  nop
  jr $31
  nop
.size spin, .-spin
)";

// Each test rebuilds the flow program in its own temporary directory, and the unique_ptr frees it
// after the test.
class FlowProgram : public testing::Test {
protected:
    void SetUp() override {
        if (!haveCrossTools()) GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
        std::string error;
        program_ = Program::build(std::string(kPrologue) + kFlowSource, true, "", error);
        ASSERT_NE(program_, nullptr) << error;
    }
    std::unique_ptr<Program> program_;
};

TEST_F(FlowProgram, ResumeTargetsAfterSyscallCallsAndBackwardBranches) {
    const Function f = program_->function("flow");
    const auto ins = program_->decode(f);
    ControlFlowAnalyzer analyzer{&program_->sections(), nullptr, nullptr};
    // No function list is given, so no target can count as an external entry.
    const auto result = analyzer.analyze(f, ins, nullptr);
    const uint32_t loop = program_->symbol("flow_loop");
    // The syscall as last instruction has no instruction after it.
    EXPECT_EQ(sorted(result.resumeTargets),
              (AddressSet{program_->symbol("flow_after_syscall"), program_->symbol("flow_after_jal"), loop}));
    // The branch back to the start labels it without a resume target; the
    // BLTZAL's return address is no label; forward targets are labels only.
    EXPECT_EQ(sorted(result.labelTargets),
              (AddressSet{f.start, loop, program_->symbol("flow_after_syscall"), program_->symbol("flow_after_jal"),
                          program_->symbol("flow_forward")}));
    // `flow` has only `jr $31`, which is a return, so nothing falls back and there is no table to
    // resolve.
    EXPECT_TRUE(result.fallbackTargets.empty());
    EXPECT_TRUE(result.jumpTableTargets.empty());
    EXPECT_TRUE(result.externalEntryTargets.empty());
    // A branch to itself (an idle loop) is backward too.
    const Function spin = program_->function("spin");
    EXPECT_EQ(sorted(analyzer.analyze(spin, program_->decode(spin), nullptr).resumeTargets),
              AddressSet{program_->symbol("spin_loop")});
}

// `jalr $9` cannot be resolved: its return address becomes a resume target, and all four
// instructions become fallback entries and labels, counted in the message.
TEST_F(FlowProgram, JalrReturnAddressIsAResumeTargetAndTheJumpFallsBack) {
    const Function f = program_->function("calls");
    const auto ins = program_->decode(f);
    RecompilerReporter reporter;
    ControlFlowAnalyzer analyzer{&program_->sections(), nullptr, &reporter};
    const auto result = analyzer.analyze(f, ins, nullptr);
    EXPECT_EQ(sorted(result.resumeTargets), AddressSet{program_->symbol("calls_after_jalr")});
    EXPECT_EQ(sorted(result.fallbackTargets), instructionAddresses(ins));
    EXPECT_EQ(sorted(result.labelTargets), instructionAddresses(ins));
    ASSERT_EQ(reporter.events.size(), 1u);
    // The address is printed with %x, lowercase hex with no leading zeros, matching the analyzer's
    // message format.
    EXPECT_EQ(reporter.events[0].message, "unresolved JR/JALR at 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", f.start);
        return std::string(hex);
    }() + "; promoted 4 fallback entries");
}

// Two unresolved jumps give one promotion naming both, in instruction order,
// with the number of instructions; jr $ra is no register jump.
TEST_F(FlowProgram, FallbackReportsEveryUnresolvedJumpOnce) {
    // Register jumps: `jr $8` at start and `jalr $31, $9` at start + 8, whose rs is $9; `jr $31`
    // at start + 16 is a return. The JALR's return address, start + 16, is the one resume target,
    // and the six instructions are the six fallback entries.
    const Function f = program_->function("twojumps");
    const auto ins = program_->decode(f);
    RecompilerReporter reporter;
    ControlFlowAnalyzer analyzer{&program_->sections(), nullptr, &reporter};
    const auto result = analyzer.analyze(f, ins, nullptr);
    char expected[128];
    std::snprintf(expected, sizeof expected, "unresolved JR/JALR at 0x%x 0x%x; promoted 6 fallback entries", f.start,
                  f.start + 8);
    ASSERT_EQ(reporter.events.size(), 1u);
    const auto& event = reporter.events[0];
    EXPECT_EQ(event.message, expected);
    EXPECT_EQ(event.severity, RecompilerReporter::Severity::Warning);
    EXPECT_EQ(event.category, "control-flow");
    EXPECT_EQ(event.function, "twojumps");
    EXPECT_TRUE(event.hasAddress);
    // The event carries the address of the first unresolved jump, while its message lists both.
    EXPECT_EQ(event.address, f.start);
    EXPECT_EQ(reporter.indirectFallbackPromotions, 1u);
    EXPECT_EQ(reporter.fallbackEntries, 6u);
    EXPECT_EQ(sorted(result.fallbackTargets), instructionAddresses(ins));
    EXPECT_EQ(sorted(result.resumeTargets), AddressSet{f.start + 16});

    // Without a reporter the result is the same and nothing is reported.
    ControlFlowAnalyzer silent{&program_->sections(), nullptr, nullptr};
    const auto quiet = silent.analyze(f, ins, nullptr);
    EXPECT_EQ(sorted(quiet.fallbackTargets), sorted(result.fallbackTargets));
    EXPECT_EQ(sorted(quiet.labelTargets), sorted(result.labelTargets));
}

// Both functions use only `jr $31`, so nothing falls back and the reporter stays empty.
TEST_F(FlowProgram, FunctionWithoutRegisterJumpsNeverFallsBack) {
    for (const char* name : {"flow", "other"}) {
        const Function f = program_->function(name);
        const auto ins = program_->decode(f);
        RecompilerReporter reporter;
        ControlFlowAnalyzer analyzer{&program_->sections(), nullptr, &reporter};
        EXPECT_TRUE(analyzer.analyze(f, ins, nullptr).fallbackTargets.empty()) << name;
        EXPECT_TRUE(reporter.events.empty()) << name;
    }
}

// ---------------------------------------------------------------------------
// Targets inside other functions.

// `caller`'s table sends its cases into other functions; the function list
// decides which of them are external entries.
const char* kOutsideSource = R"(
.text
.globl caller
.type caller, @function
caller:
  sltiu $2, $4, 6
  lui $5, %hi(caller_table)
  addiu $5, $5, %lo(caller_table)
  sll $3, $4, 2
  addu $6, $3, $5
  lw $7, 0($6)
  jr $7
  nop
  b callee_mid
  nop
  j caller
  nop
.size caller, .-caller

.globl callee
.type callee, @function
callee:
  nop
callee_mid:
  nop
  jr $31
  nop
.size callee, .-callee

.globl entry_point
.type entry_point, @function
entry_point:
  nop
entry_point_mid:
  jr $31
  nop
.size entry_point, .-entry_point

.org 0x200
.globl entry_100200
.type entry_100200, @function
entry_100200:
  nop
entry_100200_mid:
  jr $31
  nop
.size entry_100200, .-entry_100200

.globl stubbed
.type stubbed, @function
stubbed:
  nop
stubbed_mid:
  jr $31
  nop
.size stubbed, .-stubbed

.section .rodata, "a"
.align 2
caller_table:
  .word callee_mid
  .word callee
  .word entry_point_mid
  .word entry_100200_mid
  .word stubbed_mid
  .word caller_data
.data
caller_data:
  .word 0
)";

TEST(OutsideTargets, InnermostRecompiledOwnerNotAtItsStart) {
    if (!haveCrossTools()) GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
    std::string error;
    auto program = Program::build(std::string(kPrologue) + kOutsideSource, true, "", error);
    ASSERT_NE(program, nullptr) << error;
    // `.org 0x200` places entry_100200 relative to its section. The name must spell its own start
    // address to count as a synthesized entry function, so the test stops if the layout moved it.
    ASSERT_EQ(program->symbol("entry_100200"), 0x100200u) << "the test needs the function at 0x100200";

    const Function caller = program->function("caller");
    std::vector<Function> functions = {caller, program->function("callee"), program->function("entry_point"),
                                       program->function("entry_100200"), program->function("stubbed")};
    // Only `stubbed` is a stub, which removes it as an owner of stubbed_mid.
    functions[4].isStub = true;
    const auto ins = program->decode(caller);
    ControlFlowAnalyzer analyzer{&program->sections(), nullptr, nullptr};

    // Without the function list nothing is external.
    const auto alone = analyzer.analyze(caller, ins, nullptr);
    EXPECT_TRUE(alone.externalEntryTargets.empty());
    // Every table entry lies outside: the jump falls back.
    EXPECT_FALSE(alone.fallbackTargets.empty());

    const auto result = analyzer.analyze(caller, ins, &functions);
    // callee_mid comes from both the table and the branch; callee is a start;
    // entry_100200 is a synthesised entry function and stubbed a stub; the
    // data word lies in no code section; entry_point is a guest function
    // whose name merely begins like a synthesised one.
    EXPECT_EQ(sorted(result.externalEntryTargets),
              (AddressSet{program->symbol("callee_mid"), program->symbol("entry_point_mid")}));

    // A skipped or not recompiled owner is no owner either.
    functions[1].isSkipped = true;
    functions[2].isRecompiled = false;
    EXPECT_TRUE(analyzer.analyze(caller, ins, &functions).externalEntryTargets.empty());
}

// Owner choice among nested functions, with hand-built records.
TEST(OutsideTargets, NestedOwnersAndTheAnalysedFunctionItself) {
    std::vector<uint8_t> bytes(0x400, 0);
    Section text;
    text.name = ".text";
    text.address = 0x1000;
    text.size = 0x400;
    text.isCode = true;
    text.data = bytes.data();
    const std::vector<Section> sections = {text};
    R5900Decoder decoder;

    // Builds a recompiled record for the half-open range [start, end).
    auto fn = [](const char* name, uint32_t start, uint32_t end) {
        Function f;
        f.name = name;
        f.start = start;
        f.end = end;
        f.isRecompiled = true;
        return f;
    };
    // One function of branches (beq $0, $0, target) to the given targets.
    auto branches = [&](uint32_t start, std::initializer_list<uint32_t> targets) {
        std::vector<Instruction> ins;
        uint32_t a = start;
        for (uint32_t t : targets) {
            // A BEQ's 16-bit offset counts words from the delay slot. From 0x1000 to 0x1104:
            // (0x1104 - 0x1004) >> 2 = 0x40. The word 0x10000000 is BEQ with rs = rt = $0, an
            // unconditional branch; each branch gets a NOP delay slot.
            const uint32_t offset = ((t - (a + 4)) >> 2) & 0xFFFF;
            ins.push_back(decoder.decodeInstruction(a, 0x10000000u | offset, false));
            ins.push_back(decoder.decodeInstruction(a + 4, 0, false));
            a += 8;
        }
        return ins;
    };
    const Function analysed = fn("analysed", 0x1000, 0x1040);
    // outer contains inner, twin_a and twin_b share a start, and alias overlaps everything while
    // starting at the analysed function's own start.
    const std::vector<Function> functions = {
        analysed,
        fn("outer", 0x1100, 0x1300),
        fn("inner", 0x1180, 0x1200),
        fn("twin_a", 0x1200, 0x1280),
        fn("twin_b", 0x1200, 0x1240),
        // An overlapping range that starts at the analysed function's start.
        fn("alias", 0x1000, 0x1400),
    };
    struct Case {
        uint32_t target;
        bool external;
        const char* why;
    };
    const Case cases[] = {
        {0x1104, true, "inside outer only"},
        {0x1180, false, "the start of inner, the innermost owner"},
        {0x1190, true, "inside inner, not at its start"},
        {0x1204, true, "inside twin_a and twin_b, which start together"},
        {0x1260, true, "inside twin_a only"},
        {0x1300, false, "past outer: only alias, which starts where the analysed function starts, holds it"},
        {0x2000, false, "in no section"},
    };
    // Every case is a single branch placed at the analysed function's start.
    const Function* f = &analysed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto ins = branches(f->start, {c.target});
        ControlFlowAnalyzer analyzer{&sections, nullptr, nullptr};
        const auto result = analyzer.analyze(*f, ins, &functions);
        EXPECT_EQ(result.externalEntryTargets.count(c.target) != 0, c.external);
    }
}

// The owner index against the rule it stands for, over random lists of
// nested, equal-start, empty and ineligible functions.
TEST(OutsideTargets, OwnerIndexAnswersLikeTheRule) {
    // A fixed seed makes every run test the same 300 lists.
    std::mt19937 rng(1109);
    for (int round = 0; round < 300; ++round) {
        std::vector<Function> functions(1 + rng() % 40);
        for (Function& f : functions) {
            f.start = 0x1000 + 4 * uint32_t(rng() % 64);
            // One end in eight is lowered by 8 bytes, so some ends equal or fall below their
            // start, and such functions contain no address.
            f.end = f.start + 4 * uint32_t(rng() % 48) - (rng() % 8 == 0 ? 8 : 0);
            f.isRecompiled = rng() % 8 != 0;
            f.isStub = rng() % 16 == 0;
            f.isSkipped = rng() % 16 == 0;
            char name[32];
            // One name in eight is `entry_` plus the lowercase hex start, exactly the
            // synthesized-entry form, which makes that function ineligible.
            std::snprintf(name, sizeof name, rng() % 8 == 0 ? "entry_%x" : "f_%x", f.start);
            f.name = name;
        }
        const OutsideTargetOwners owners(functions);
        // Starts are at most 0x10FC and ends at most 0x11B8, so the scan covers before, inside and
        // after every function. The step of 2 also tests unaligned addresses.
        for (uint32_t address = 0xFF0; address < 0x1200; address += 2) {
            const Function* expected = nullptr;
            // Brute force: the eligible function containing the address with the greatest start.
            // The strict `>` keeps the first listed when starts tie. The index must return a
            // pointer into this same vector, since the check compares pointers.
            for (const Function& f : functions) {
                const bool eligible = f.isRecompiled && !f.isStub && !f.isSkipped && f.name.rfind("entry_", 0) != 0;
                if (eligible && f.start <= address && address < f.end && (!expected || f.start > expected->start))
                    expected = &f;
            }
            ASSERT_EQ(owners.ownerOf(address), expected) << "round " << round << " address " << std::hex << address;
        }
    }
}

// J and JAL take the top four address bits from their delay slot: a jump in
// the last word of a 256 MiB region lands in the next region.
TEST(JumpTargets, RegionComesFromTheDelaySlotAddress) {
    R5900Decoder decoder;
    Function f;
    f.name = "straddle";
    // The range crosses the 256 MiB boundary at 0x10000000.
    f.start = 0x0FFFFFF0;
    f.end = 0x10000020;
    std::vector<Instruction> ins;
    for (uint32_t a = f.start; a < f.end; a += 4) {
        uint32_t word = 0;
        // The JAL's delay slot 0x0FFFFFFC is in region 0, so its 26-bit field 6 gives target
        // 0x00000018, outside the function. Its return address 0x10000000 is a resume target and a
        // label.
        if (a == 0x0FFFFFF8) word = (3u << 26) | (0x10000018u >> 2 & 0x3FFFFFF);  // jal 0x10000018
        // The J's delay slot 0x10000000 is in region 1, so its field 4 gives target 0x10000010,
        // inside the function, which becomes a label.
        if (a == 0x0FFFFFFC) word = (2u << 26) | (0x10000010u >> 2 & 0x3FFFFFF);  // j 0x10000010 (slot 0x10000000)
        ins.push_back(decoder.decodeInstruction(a, word, false));
    }
    // No sections are needed, because no register jump has to be resolved.
    ControlFlowAnalyzer analyzer{nullptr, nullptr, nullptr};
    const auto result = analyzer.analyze(f, ins, nullptr);
    // The JAL's slot is still in the low region: its target is 0x00000018.
    EXPECT_EQ(sorted(result.labelTargets), (AddressSet{0x10000000, 0x10000010}));
    EXPECT_EQ(sorted(result.resumeTargets), AddressSet{0x10000000});
}

// The exact-name rule for synthesised entry functions.
TEST(SynthesizedEntryFunction, RecognisedByItsExactName) {
    struct Case {
        const char* name;
        uint32_t start;
        bool synthesized;
    };
    // The name must be `entry_` plus the start in lowercase hex with no leading zeros and nothing
    // after it. Wrong start, padding, trailing characters, uppercase or an empty suffix all fail.
    const Case cases[] = {
        {"entry_100200", 0x100200, true},
        {"entry_0", 0, true},
        {"entry_ffffffff", 0xffffffff, true},
        {"entry_point", 0x100200, false},
        {"entry_100200", 0x100204, false},
        {"entry_00100200", 0x100200, false},
        {"entry_100200x", 0x100200, false},
        {"entry_", 0, false},
        {"Entry_100200", 0x100200, false},
        {"entry_ABCDEF", 0xabcdef, false},
        {"entry_abcdef", 0xabcdef, true},
    };
    for (const Case& c : cases) {
        Function f;
        f.name = c.name;
        f.start = c.start;
        EXPECT_EQ(isSynthesizedEntryFunction(f), c.synthesized) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Every function of the real executables.

struct RealProgramCounts {
    const char* path;
    size_t functions;
    size_t resolved;    // register jumps resolved through a jump table
    size_t unresolved;  // register jumps that fall back
};

// Recorded from the analysis of the fixtures; a change in the numbers means
// the recognition changed.
const RealProgramCounts kRealPrograms[] = {
#include "control_flow_real_counts.inc"
};

// Gathers every .elf file under the two fixture directories, sorted so the order is the same on
// every run.
TEST(RealExecutables, EveryFunctionAnalysesWithRecordedJumpCounts) {
    REQUIRE_ORACLE_FILES();
    const fs::path root = FIXTURES_DIR;
    std::vector<fs::path> elves;
    for (const char* dir : {"ee-elf", "ee-hwtests"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            if (e.is_regular_file() && e.path().extension() == ".elf") elves.push_back(e.path());
        }
    }
    std::sort(elves.begin(), elves.end());
    // The fixture set must hold exactly 25 executables, each with a recorded row.
    ASSERT_EQ(elves.size(), 25u);
    std::map<std::string, RealProgramCounts> expected;
    for (const RealProgramCounts& c : kRealPrograms) expected[c.path] = c;

    std::ostringstream table;
    for (const fs::path& elf : elves) {
        const std::string rel = fs::relative(elf, root).string();
        ElfParser parser(elf.string());
        ASSERT_TRUE(parser.parse()) << rel;
        std::vector<Function> functions = parser.extractFunctions();
        // All functions are marked recompiled, so any of them can own a target in another
        // function.
        for (Function& f : functions) f.isRecompiled = true;
        size_t registerJumps = 0, resolved = 0;
        RecompilerReporter reporter;
        for (const Function& f : functions) {
            const auto ins = Program::decodeRange(parser, f);
            // One reporter collects the events of all functions of an executable.
            ControlFlowAnalyzer analyzer{&parser.getSections(), nullptr, &reporter};
            const auto result = analyzer.analyze(f, ins, &functions);
            for (const Instruction& in : ins) {
                // Counts register jumps with the same test registerJumpAddress uses. Each resolved
                // table is keyed by one such jump, so total minus resolved gives the jumps that
                // fall back.
                if (in.opcode == 0 && ((in.function == 8 && in.rs != 31) || in.function == 9)) ++registerJumps;
            }
            resolved += result.jumpTableTargets.size();
            // These checks hold for every function: each resolved table has targets, and every
            // table, resume and fallback target is also a label.
            for (const auto& [jump, targets] : result.jumpTableTargets) {
                EXPECT_FALSE(targets.empty());
                for (uint32_t t : targets) EXPECT_TRUE(result.labelTargets.count(t));
            }
            for (uint32_t a : result.resumeTargets) EXPECT_TRUE(result.labelTargets.count(a));
            for (uint32_t a : result.fallbackTargets) EXPECT_TRUE(result.labelTargets.count(a));
        }
        const size_t unresolved = registerJumps - resolved;
        // Records each executable's measured row in the same form as the included records; the
        // rows are printed only when some check failed.
        table << "    {\"" << rel << "\", " << functions.size() << ", " << resolved << ", " << unresolved << "},\n";
        const auto it = expected.find(rel);
        if (it == expected.end()) {
            ADD_FAILURE() << "no recorded counts for " << rel;
            continue;
        }
        EXPECT_EQ(functions.size(), it->second.functions) << rel;
        EXPECT_EQ(resolved, it->second.resolved) << rel;
        EXPECT_EQ(unresolved, it->second.unresolved) << rel;
    }
    // The printed rows can replace the recorded counts once a change in the recognition is
    // intended.
    if (HasFailure()) std::cout << "measured counts:\n" << table.str();
}

}  // namespace
}  // namespace cindral
