// Real-console results of the integer ALU test program, reproduced by
// translating the same instructions and running them in the stand-in runtime
// on the inputs the test source gives.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "hardware_fixtures.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

// How the test program's operands map onto an encoding: %0 is the destination
// (register 6), %1 register 4, %2 register 5 or an immediate/shift amount.
enum class Encoding { Rrr, Rvar, Imm, Shift, Lui };

// One entry of the operation table: the mnemonic, the operand shape, and the opcode or function
// number passed to rType or iType in encode.
struct AluOp {
    const char* name;
    Encoding encoding;
    uint32_t code;
};

// The names must match the section names of the expected file, which the lookup at the test's row
// loop asserts. The entry count must equal the number of TEST_*_FUNC lines in the test source.
const AluOp kAluOps[] = {
    {"addu", Encoding::Rrr, 33}, {"and", Encoding::Rrr, 36}, {"daddu", Encoding::Rrr, 45},
    {"dsubu", Encoding::Rrr, 47}, {"movn", Encoding::Rrr, 11}, {"movz", Encoding::Rrr, 10},
    {"nor", Encoding::Rrr, 39}, {"or", Encoding::Rrr, 37}, {"slt", Encoding::Rrr, 42},
    {"sltu", Encoding::Rrr, 43}, {"subu", Encoding::Rrr, 35}, {"xor", Encoding::Rrr, 38},
    {"sllv", Encoding::Rvar, 4}, {"srlv", Encoding::Rvar, 6}, {"srav", Encoding::Rvar, 7},
    {"dsllv", Encoding::Rvar, 20}, {"dsrlv", Encoding::Rvar, 22}, {"dsrav", Encoding::Rvar, 23},
    {"addiu", Encoding::Imm, 9}, {"andi", Encoding::Imm, 12}, {"daddiu", Encoding::Imm, 25},
    {"ori", Encoding::Imm, 13}, {"slti", Encoding::Imm, 10}, {"sltiu", Encoding::Imm, 11},
    {"xori", Encoding::Imm, 14}, {"sll", Encoding::Shift, 0}, {"srl", Encoding::Shift, 2},
    {"sra", Encoding::Shift, 3}, {"dsll", Encoding::Shift, 56}, {"dsrl", Encoding::Shift, 58},
    {"dsra", Encoding::Shift, 59}, {"dsll32", Encoding::Shift, 60}, {"dsrl32", Encoding::Shift, 62},
    {"dsra32", Encoding::Shift, 63}, {"lui", Encoding::Lui, 15},
};

// Rvar passes registers 5 and 4 in the opposite order to Rrr. Shift keeps only the low five bits
// of the amount, so an amount of 33 becomes 1. Lui uses register 0 as its source.
uint32_t encode(const AluOp& op, uint32_t dest, uint32_t operand2) {
    switch (op.encoding) {
        case Encoding::Rrr: return rType(op.code, 4, 5, dest);
        case Encoding::Rvar: return rType(op.code, 5, 4, dest);
        case Encoding::Imm: return iType(op.code, 4, dest, operand2);
        case Encoding::Shift: return rType(op.code, 0, 4, dest, operand2 & 31);
        case Encoding::Lui: return iType(op.code, 0, dest, operand2);
    }
    return 0;
}

// A 128-bit register value split into 64-bit halves. When full is false, hi stays 0 and does not
// reflect the console's upper half.
struct Operand128 {
    uint64_t lo = 0, hi = 0;
    bool full = false;  // all 128 bits known (a named constant)
};

// A named constant, or a decimal printed with %d of a 32-bit value that the
// program loaded with lui/ori (sign-extended to 64 bits, upper half unknown).
Operand128 operandValue(const std::map<std::string, std::vector<uint32_t>>& constants,
                        const std::string& text) {
    Operand128 v;
    if (auto it = constants.find(text); it != constants.end()) {
        const auto& w = it->second;
        // Constant words are stored least significant first, so w[0] and w[1] form the low 64 bits
        // and w[2] and w[3] the high 64 bits.
        v.lo = (uint64_t(w[1]) << 32) | w[0];
        v.hi = (uint64_t(w[3]) << 32) | w[2];
        v.full = true;
        return v;
    }
    // The decimal text is truncated to 32 bits and then sign-extended. For example, "2147483648"
    // becomes 0xFFFFFFFF80000000 and "-1" becomes all ones.
    v.lo = uint64_t(int64_t(int32_t(uint32_t(std::stoll(text)))));
    return v;
}

// One case: the label for messages, the starting registers, the instruction words to run, and the
// expected halves of register 6.
struct AluRow {
    std::string text;
    MachineState state;
    uint32_t word = 0;
    std::vector<uint32_t> words;
    uint64_t expectedLo = 0, expectedHi = 0;
    bool compareHigh = false;
};

}  // namespace

TEST(HardwareAlu, IntegerAluMatchesConsole) {
    REQUIRE_ORACLE_FILES();
    const auto constants = parseSharedConstants(readFile(hardwareTestPath("ee/shared.h")));
    ASSERT_TRUE(constants.count("C_GARBAGE1"));
    const std::string source = readFile(hardwareTestPath("ee/alu.cpp"));
    std::map<std::string, std::string> forms;  // mnemonic -> RRR, RRI, RRS or RI
    // Collects each mnemonic's operand form from the console test source. These forms decide how
    // the operands in each row label are read.
    const std::regex testPattern(R"(TEST_(RRR|RRI|RRS|RI)_FUNC\((\w+)\);)");
    for (std::sregex_iterator it(source.begin(), source.end(), testPattern), end; it != end; ++it)
        forms[(*it)[2].str()] = (*it)[1].str();
    ASSERT_EQ(forms.size(), std::size(kAluOps));

    std::map<std::string, const AluOp*> ops;
    for (const AluOp& op : kAluOps) ops[op.name] = &op;

    const Operand128 garbage = operandValue(constants, "C_GARBAGE1");
    std::vector<AluRow> rows;
    for (const ExpectedRow& expected : parseExpectedRows(readFile(hardwareTestPath("ee/alu.expected")))) {
        ASSERT_TRUE(ops.count(expected.section)) << expected.section;
        const AluOp& op = *ops[expected.section];
        const std::string& form = forms[expected.section];
        AluRow row;
        row.text = expected.section + " " + expected.label;
        const auto words = splitTrimmed(expected.result, ' ');
        ASSERT_EQ(words.size(), 4u) << row.text;
        // The result text is four hex words, most significant first: the high half's upper and
        // lower words, then the low half's.
        row.expectedHi = (std::stoull(words[0], nullptr, 16) << 32) | std::stoull(words[1], nullptr, 16);
        row.expectedLo = (std::stoull(words[2], nullptr, 16) << 32) | std::stoull(words[3], nullptr, 16);
        // The label starts with the mnemonic, so what follows it is the operand list. Only its
        // first line is kept.
        std::string args = expected.label.substr(expected.section.size());
        args = splitTrimmed(args, '\n')[0];
        auto set = [&](int reg, const Operand128& v) {
            row.state.gpr[reg][0] = v.lo;
            row.state.gpr[reg][1] = v.hi;
        };
        if (args == "-> $0") {
            // The operation targets $0, then "ori %0, $0, 0" reads it back.
            set(6, garbage);
            set(4, garbage);
            set(5, garbage);
            // The operand is ignored for RRR, is the shift amount 5 for RRS, and is immediate
            // 0xDEAD for RRI and RI.
            const uint32_t operand = form == "RRR" ? 0 : (form == "RRS" ? 5 : 0xDEAD);
            row.words = {encode(op, 0, operand), iType(13, 0, 6, 0)};
            // The upper half can be checked here because register 6 starts as the fully known
            // garbage constant.
            row.compareHigh = true;
        } else {
            const auto parts = splitTrimmed(args, ',');
            const bool named = parts[0].rfind("C_", 0) == 0;
            // RI rows: the first six start from 0x1337, the next six from C_GARBAGE1.
            const bool garbageDest = form == "RI" ? expected.indexInSection >= 6 : named;
            set(6, garbageDest ? garbage : operandValue(constants, "4919"));
            if (form == "RI") {
                row.words = {encode(op, 6, uint32_t(std::stoul(parts[0])))};
            } else {
                const Operand128 first = operandValue(constants, parts[0]);
                set(4, first);
                if (form == "RRR") {
                    set(5, operandValue(constants, parts[1]));
                    row.words = {encode(op, 6, 0)};
                } else {
                    row.words = {encode(op, 6, uint32_t(std::stoul(parts[1])))};
                }
            }
            // In both forms this equals garbageDest, because outside RI garbageDest is the same as
            // named. Only a named constant gives a known upper half.
            row.compareHigh = garbageDest && (form == "RI" || named);
        }
        rows.push_back(row);
    }
    // A lower bound that fails if most rows of the expected file were not parsed.
    ASSERT_GT(rows.size(), 700u);

    StandinExecutor executor;
    // Every case is placed at 0x100000. The results come back in the same order as the cases were
    // added, which the index i below relies on.
    for (const AluRow& row : rows) executor.addCase(straightLineBody(0x100000, row.words), row.state);
    ASSERT_TRUE(executor.run("hardware_alu")) << executor.diagnostics;
    for (size_t i = 0; i < rows.size(); ++i) {
        const MachineState& s = executor.results[i];
        EXPECT_EQ(s.gpr[6][0], rows[i].expectedLo) << rows[i].text;
        if (rows[i].compareHigh) {
            EXPECT_EQ(s.gpr[6][1], rows[i].expectedHi) << rows[i].text << " (upper 64)";
        }
    }
}
