// Real-console results of the multiply/divide program for the base HI/LO
// instructions (DIV, DIVU, MULT, MULTU, MFHI, MFLO, MTHI, MTLO): HI and LO
// are compared with their pipeline-1 halves, which these must leave alone.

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

// General registers the cases use as rs, rt and rd; the printed destination is always $6.
constexpr uint32_t kRs = 4, kRt = 5, kRd = 6;

// TwoSources ops write only HI/LO, ThreeOperand ops also write rd, and OneRegister ops move
// between one general register and HI or LO.
enum class Shape { TwoSources, ThreeOperand, OneRegister };

struct MulDivOp {
    const char* name;
    Shape shape;
    uint32_t word;
};

const MulDivOp kOps[] = {
    {"div", Shape::TwoSources, rType(26, kRs, kRt, 0)},   {"divu", Shape::TwoSources, rType(27, kRs, kRt, 0)},
    {"mult", Shape::ThreeOperand, rType(24, kRs, kRt, kRd)}, {"multu", Shape::ThreeOperand, rType(25, kRs, kRt, kRd)},
    {"mfhi", Shape::OneRegister, rType(16, 0, 0, kRd)},   {"mflo", Shape::OneRegister, rType(18, 0, 0, kRd)},
    {"mthi", Shape::OneRegister, rType(17, kRd, 0, 0)},   {"mtlo", Shape::OneRegister, rType(19, kRd, 0, 0)},
};

// The same operation with $0 as its destination.
uint32_t withZeroDestination(const MulDivOp& op) {
    // Returns the word with its written register cleared to $0: rd (bits 11-15) for mult/multu and
    // mfhi/mflo, and rs (bits 21-25) for mthi/mtlo, which read $6. div/divu already have rd 0, so
    // their word comes back unchanged.
    if (op.shape == Shape::ThreeOperand) return op.word & ~(31u << 11);
    if (op.word == rType(17, kRd, 0, 0) || op.word == rType(19, kRd, 0, 0)) return op.word & ~(31u << 21);
    return op.word & ~(31u << 11);
}

uint64_t hex64(const std::string& text) { return std::stoull(text, nullptr, 16); }

}  // namespace

TEST(HardwareMulDiv, HiLoInstructionsMatchConsole) {
    REQUIRE_ORACLE_FILES();
    auto constants = parseSharedConstants(readFile(hardwareTestPath("ee/shared.h")));
    const std::string source = readFile(hardwareTestPath("ee/muldiv.cpp"));
    // Constants defined in the program source join those of shared.h, replacing any with the same
    // name.
    for (const auto& [name, words] : parseSharedConstants(source)) constants[name] = words;
    // The HI/LO start values: hi, lo, hi1, lo1.
    std::smatch hilo;
    // Only the 200 characters after "C_HILO =" are searched for its four hex words.
    const std::string hiloText = source.substr(source.find("C_HILO ="), 200);
    ASSERT_TRUE(std::regex_search(hiloText, hilo, std::regex(R"(\{\s*(0x\w+),\s*(0x\w+),\s*(0x\w+),\s*(0x\w+)\s*\})")));
    const uint64_t start[4] = {hex64(hilo[1]), hex64(hilo[2]), hex64(hilo[3]), hex64(hilo[4])};
    const auto& garbage = constants.at("C_GARBAGE1");

    std::map<std::string, const MulDivOp*> ops;
    for (const MulDivOp& op : kOps) ops[op.name] = &op;
    struct Row { std::string text; bool hasRd, fullRd, hasHiLo; uint64_t rdLo, rdHi, hi, hi1, lo, lo1; };
    std::vector<Row> rows;
    StandinExecutor executor;
    for (const ExpectedRow& e : parseExpectedRows(readFile(hardwareTestPath("ee/muldiv.expected")))) {
        auto found = ops.find(e.section);
        if (found == ops.end()) continue;  // pipeline-1 and multiply-add forms belong to the MMI group
        const MulDivOp& op = *found->second;
        const auto tokens = splitTrimmed(e.result, ' ');
        Row row{e.section + " " + e.label, false, false, false, 0, 0, 0, 0, 0, 0};
        size_t at = 0;
        // The result is 4 tokens (rd only), 6 (HI/LO only) or 10 (rd, then HI/LO).
        ASSERT_TRUE(tokens.size() == 4 || tokens.size() == 6 || tokens.size() == 10) << e.label << ": " << e.result;
        // A row without rd starts directly with "H:"; otherwise the first four tokens are rd,
        // highest word first.
        if (tokens[0] != "H:") {
            row.hasRd = true;
            row.rdHi = (hex64(tokens[0]) << 32) | hex64(tokens[1]);
            row.rdLo = (hex64(tokens[2]) << 32) | hex64(tokens[3]);
            at = 4;
        }
        // Tokens at+0 and at+3 are labels, so the values are hi, hi1, then lo, lo1.
        if (at < tokens.size()) {
            row.hasHiLo = true;
            row.hi = hex64(tokens.at(at + 1));
            row.hi1 = hex64(tokens.at(at + 2));
            row.lo = hex64(tokens.at(at + 4));
            row.lo1 = hex64(tokens.at(at + 5));
        }
        MachineState state;
        state.hi = start[0];
        state.lo = start[1];
        state.hi1 = start[2];
        state.lo1 = start[3];
        // A named constant fills both halves of the register (words lowest first) and returns
        // true. Any other text is a decimal that is cut to 32 bits and sign-extended, e.g.
        // "2147483648" gives 0xFFFFFFFF80000000. The upper 64 bits then come from C_GARBAGE1, and
        // the lambda returns false.
        auto set = [&](uint32_t reg, const std::string& text) {
            if (auto c = constants.find(text); c != constants.end()) {
                state.gpr[reg][0] = (uint64_t(c->second[1]) << 32) | c->second[0];
                state.gpr[reg][1] = (uint64_t(c->second[3]) << 32) | c->second[2];
                return true;
            }
            state.gpr[reg][0] = uint64_t(int64_t(int32_t(uint32_t(std::stoll(text)))));
            state.gpr[reg][1] = (uint64_t(garbage[3]) << 32) | garbage[2];
            return false;
        };
        // Only the label's first line, after the mnemonic, names the operands.
        const std::string args = splitTrimmed(e.label.substr(e.section.size()), '\n')[0];
        std::vector<uint32_t> words;
        if (args == "-> $0") {
            set(kRd, "C_GARBAGE1");
            set(kRs, "C_GARBAGE1");
            set(kRt, "C_GARBAGE1");
            // The op writes $0; the ori that follows copies $0 into $6 so the row can check that
            // it stayed zero.
            words = {withZeroDestination(op), iType(13, 0, kRd, 0)};
            row.fullRd = true;
        } else if (op.shape == Shape::OneRegister) {
            // For OneRegister rows the label is $6's starting value; its upper half is checked
            // only when that value came from a named constant.
            row.fullRd = set(kRd, args);
            words = {op.word};
        } else {
            const auto operands = splitTrimmed(args, ',');
            const bool named = set(kRs, operands.at(0));
            set(kRt, operands.at(1));
            set(kRd, named ? "C_GARBAGE1" : "4919");
            row.fullRd = named;
            words = {op.word};
        }
        executor.addCase(straightLineBody(0x100000, words), state);
        rows.push_back(row);
    }
    // A lower count would mean the parsing above dropped rows.
    ASSERT_GT(rows.size(), 150u);
    ASSERT_TRUE(executor.run("hardware_muldiv")) << executor.diagnostics;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const MachineState& s = executor.results[i];
        if (row.hasRd) {
            EXPECT_EQ(s.gpr[kRd][0], row.rdLo) << row.text;
            if (row.fullRd) {
                EXPECT_EQ(s.gpr[kRd][1], row.rdHi) << row.text << " (upper 64)";
            }
        }
        // All four halves are compared, so a write to the pipeline-1 HI1/LO1 shows up as a change
        // from their start values.
        if (row.hasHiLo) {
            EXPECT_EQ(s.hi, row.hi) << row.text << " hi";
            EXPECT_EQ(s.lo, row.lo) << row.text << " lo";
            EXPECT_EQ(s.hi1, row.hi1) << row.text << " hi1";
            EXPECT_EQ(s.lo1, row.lo1) << row.text << " lo1";
        }
    }
}
