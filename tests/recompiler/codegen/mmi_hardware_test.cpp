// Real-console results of the parallel-instruction test programs (ee_simd),
// reproduced by translating each instruction and running it in the stand-in
// runtime on the row's inputs. Inputs: a decimal is the 32-bit value that
// SET_U32 sign-extends into both doublewords; a C_ name is a constant of the
// test sources; rd starts as 0x1337 (decimal rows) or C_GARBAGE1 (constant
// rows); HI/LO start as C_HILO unless the row names another set.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "hardware_fixtures.h"
#include "mmi_vu0_test_support.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

// How a mnemonic of an .expected section becomes an MMI word: the main-table function and the sa
// sub-code or form.
struct Encoding {
    uint32_t function;
    uint32_t sa;
    // For these rows the Encoding's sa is 0; buildRow puts the printed count into the sa field
    // instead.
    bool shiftByConstant = false;  // "op A, S": A in rt, S in sa
    // The variable shifts print the shifted value first, so it goes to rt and the shift counts to
    // rs.
    bool sourcesSwapped = false;   // "op A, B": A in rt, B in rs (variable shifts)
};

// Keyed by the section name of an .expected file. A section missing here makes buildRow return
// false, which fails the ASSERT in runProgram for that line.
const std::map<std::string, Encoding> kEncodings = {
    {"paddw", {8, 0}}, {"psubw", {8, 1}}, {"pcgtw", {8, 2}}, {"pmaxw", {8, 3}}, {"paddh", {8, 4}},
    {"psubh", {8, 5}}, {"pcgth", {8, 6}}, {"pmaxh", {8, 7}}, {"paddb", {8, 8}}, {"psubb", {8, 9}},
    {"pcgtb", {8, 10}}, {"paddsw", {8, 16}}, {"psubsw", {8, 17}}, {"pextlw", {8, 18}}, {"ppacw", {8, 19}},
    {"paddsh", {8, 20}}, {"psubsh", {8, 21}}, {"pextlh", {8, 22}}, {"ppach", {8, 23}}, {"paddsb", {8, 24}},
    {"psubsb", {8, 25}}, {"pextlb", {8, 26}}, {"ppacb", {8, 27}}, {"pext5", {8, 30}}, {"ppac5", {8, 31}},
    {"pabsw", {40, 1}}, {"pceqw", {40, 2}}, {"pminw", {40, 3}}, {"padsbh", {40, 4}}, {"pabsh", {40, 5}},
    {"pceqh", {40, 6}}, {"pminh", {40, 7}}, {"pceqb", {40, 10}}, {"padduw", {40, 16}}, {"psubuw", {40, 17}},
    {"pextuw", {40, 18}}, {"padduh", {40, 20}}, {"psubuh", {40, 21}}, {"pextuh", {40, 22}},
    {"paddub", {40, 24}}, {"psubub", {40, 25}}, {"pextub", {40, 26}}, {"qfsrv", {40, 27}},
    {"pmaddw", {9, 0}}, {"psllvw", {9, 2, false, true}}, {"psrlvw", {9, 3, false, true}}, {"pmsubw", {9, 4}}, {"pmfhi", {9, 8}},
    {"pmflo", {9, 9}}, {"pinth", {9, 10}}, {"pmultw", {9, 12}}, {"pdivw", {9, 13}}, {"pcpyld", {9, 14}},
    {"pmaddh", {9, 16}}, {"phmadh", {9, 17}}, {"pand", {9, 18}}, {"pxor", {9, 19}}, {"pmsubh", {9, 20}},
    {"phmsbh", {9, 21}}, {"pexeh", {9, 26}}, {"prevh", {9, 27}}, {"pmulth", {9, 28}}, {"pdivbw", {9, 29}},
    {"pexew", {9, 30}}, {"prot3w", {9, 31}},
    {"pmadduw", {41, 0}}, {"psravw", {41, 3, false, true}}, {"pmthi", {41, 8}}, {"pmtlo", {41, 9}}, {"pinteh", {41, 10}},
    {"pmultuw", {41, 12}}, {"pdivuw", {41, 13}}, {"pcpyud", {41, 14}}, {"por", {41, 18}}, {"pnor", {41, 19}},
    {"pexch", {41, 26}}, {"pcpyh", {41, 27}}, {"pexcw", {41, 30}},
    {"plzcw", {4, 0}}, {"psllh", {52, 0, true}}, {"psrlh", {54, 0, true}}, {"psrah", {55, 0, true}},
    {"psllw", {60, 0, true}}, {"psrlw", {62, 0, true}}, {"psraw", {63, 0, true}},
    {"pmfhl.lw", {48, 0}}, {"pmfhl.uw", {48, 1}}, {"pmfhl.slw", {48, 2}}, {"pmfhl.lh", {48, 3}},
    {"pmfhl.sh", {48, 4}}, {"pmthl.lw", {49, 0}},
};

// Register numbers used in every built word; rows load their inputs into these registers before
// the run.
constexpr uint32_t kRs = 4, kRt = 5, kRd = 6;
// Undefined-behaviour sanitizer without recovery, so the first signed overflow or bad shift in the
// compiled run aborts it and run reports failure.
constexpr const char* kUndefinedBehaviourFlags = "-fsanitize=undefined -fno-sanitize-recover=all";

// lo is gpr[reg][0] and hi is gpr[reg][1], the low and high doublewords of a 128-bit register.
struct Value128 {
    uint64_t lo = 0, hi = 0;
};

// Aggregate order is hi, lo, hi1, lo1. The HILOREGS initializer at 482 is therefore read in that
// order.
struct HiLo {
    uint64_t hi = 0, lo = 0, hi1 = 0, lo1 = 0;
};

// The constants of a test directory's shared.h and of its muldiv.cpp, with
// the HI/LO sets of the latter.
class SimdInputs {
public:
    // Constants of shared.h are loaded first, and constants of muldiv.cpp then overwrite any of
    // the same name. The HILOREGS sets come only from muldiv.cpp.
    explicit SimdInputs(const std::string& directory = "ee_simd") {
        constants_ = parseSharedConstants(readFile(hardwareTestPath(directory + "/shared.h")));
        const std::string muldiv = readFile(hardwareTestPath(directory + "/muldiv.cpp"));
        for (const auto& [name, words] : parseSharedConstants(muldiv)) constants_[name] = words;
        // Captures the C_ name and the brace contents of each "HILOREGS ... C_name = { ... }".
        // [^=]* keeps the match from running past an earlier '='.
        const std::regex hilo(R"(HILOREGS[^=]*\b(C_\w+)\s*=\s*\{([^}]*)\})");
        for (std::sregex_iterator it(muldiv.begin(), muldiv.end(), hilo), end; it != end; ++it) {
            // The brace contents are split at commas. std::stoull with base 0 accepts 0x hex,
            // leading-zero octal and decimal.
            const auto parts = splitTrimmed((*it)[2].str(), ',');
            hilo_[(*it)[1].str()] = {std::stoull(parts[0], nullptr, 0), std::stoull(parts[1], nullptr, 0),
                                     std::stoull(parts[2], nullptr, 0), std::stoull(parts[3], nullptr, 0)};
        }
    }

    // Every row builder reads C_GARBAGE1 and C_HILO, so the tests require both before building
    // anything.
    bool ready() const { return constants_.count("C_GARBAGE1") && hilo_.count("C_HILO"); }

    // Constant names map to four words with w[0] lowest, so lo is w1:w0 and hi is w3:w2.
    Value128 value(const std::string& text) const {
        if (auto it = constants_.find(text); it != constants_.end()) {
            const auto& w = it->second;
            return {(uint64_t(w[1]) << 32) | w[0], (uint64_t(w[3]) << 32) | w[2]};
        }
        // Any other text is a decimal truncated to 32 bits and sign-extended into both
        // doublewords. For example, "2147483648" gives 0xFFFFFFFF80000000 and "4919" gives 0x1337.
        // Non-numeric text makes stoll throw.
        const uint64_t v = uint64_t(int64_t(int32_t(uint32_t(std::stoll(text)))));
        return {v, v};
    }
    bool isConstant(const std::string& text) const { return constants_.count(text) != 0; }
    // at throws std::out_of_range for a set name the sources do not define.
    HiLo hilo(const std::string& name) const { return hilo_.at(name); }

private:
    std::map<std::string, std::vector<uint32_t>> constants_;
    std::map<std::string, HiLo> hilo_;
};

// One check built from an .expected line: the label for messages, the starting machine state, the
// instruction word, and which results the console printed.
struct SimdRow {
    std::string text;
    MachineState state;
    uint32_t word = 0;
    // It is 0 for "-> $0" rows, whose instruction writes register 0; the printed rd value is then
    // compared against register 0.
    uint32_t resultRegister = kRd;
    // Set by parseResult only when the line printed four rd words or an "H: ... L: ..." part, so
    // runProgram compares nothing it was not given.
    bool hasRd = false, hasHiLo = false;
    Value128 rd;
    HiLo hilo;
};

// Words are printed highest first and parsed as hex. For example, "4 3 2 1" gives lo
// 0x0000000200000001 and hi 0x0000000400000003.
Value128 parseWords(const std::vector<std::string>& w) {
    auto word = [&](size_t i) { return uint64_t(std::stoull(w[i], nullptr, 16)); };
    return {(word(2) << 32) | word(3), (word(0) << 32) | word(1)};
}

// Parses "w3 w2 w1 w0", "H: hi hi1 L: lo lo1" or both.
void parseResult(const std::string& result, SimdRow& row) {
    std::vector<std::string> tokens = splitTrimmed(result, ' ');
    std::vector<std::string> words;
    size_t i = 0;
    // Tokens before "H:" are the rd words; i is left at the "H:" token or at the end.
    for (; i < tokens.size() && tokens[i] != "H:"; ++i) words.push_back(tokens[i]);
    // Only exactly four words count as an rd value; any other count leaves hasRd false.
    if (words.size() == 4) {
        row.hasRd = true;
        row.rd = parseWords(words);
    }
    // Layout after "H:" is hi, hi1, "L:", lo, lo1, so offsets 1, 2, 4 and 5 are read and the "L:"
    // token at offset 3 is skipped.
    if (i + 5 < tokens.size() + 1 && i < tokens.size()) {
        row.hasHiLo = true;
        row.hilo.hi = std::stoull(tokens[i + 1], nullptr, 16);
        row.hilo.hi1 = std::stoull(tokens[i + 2], nullptr, 16);
        row.hilo.lo = std::stoull(tokens[i + 4], nullptr, 16);
        row.hilo.lo1 = std::stoull(tokens[i + 5], nullptr, 16);
    }
}

void setRegister(MachineState& state, uint32_t reg, const Value128& v) {
    state.gpr[reg][0] = v.lo;
    state.gpr[reg][1] = v.hi;
}

// One row of an .expected file: "  <op> <operands>: <result>".
bool buildRow(const SimdInputs& inputs, const std::string& op, const std::string& line, SimdRow& row) {
    // Splits at the first ": " so that "H: ..." stays inside the result. The result is parsed
    // before the encoding lookup, so even a rejected row carries its expectations.
    const size_t colon = line.find(": ");
    const std::string label = line.substr(0, colon);
    parseResult(line.substr(colon + 2), row);
    row.text = label;
    const auto encoding = kEncodings.find(op);
    if (encoding == kEncodings.end()) return false;
    const Encoding& e = encoding->second;
    // The operands are whatever follows the mnemonic in the label, up to the first line break.
    std::string operands = label.substr(op.size());
    operands = splitTrimmed(operands, '\n')[0];

    // Every row starts from C_HILO; only HI/LO move rows replace it with the set they name.
    const HiLo start = inputs.hilo("C_HILO");
    row.state.hi = start.hi;
    row.state.lo = start.lo;
    row.state.hi1 = start.hi1;
    row.state.lo1 = start.lo1;
    const Value128 garbage = inputs.value("C_GARBAGE1");

    // Destination-$0 rows fill all three registers with C_GARBAGE1 and set the rd field to 0.
    // Shifts by constant use a fixed count of 5, since the row prints none.
    if (operands == "-> $0") {
        for (uint32_t reg : {kRs, kRt, kRd}) setRegister(row.state, reg, garbage);
        row.word = mmiWord(e.function, kRs, kRt, 0, e.sa);
        if (e.shiftByConstant) row.word = mmiWord(e.function, 0, kRt, 0, 5);
        row.resultRegister = 0;
        return true;
    }
    // " (" marks a HI/LO move row of the form "value (SET)". The substring drops the " (" and the
    // final ")".
    const size_t paren = operands.find(" (");
    if (paren != std::string::npos) {
        // HI/LO moves: "<rd value> (<HI/LO set>)"; rd is also the source.
        const std::string set = operands.substr(paren + 2, operands.size() - paren - 3);
        const HiLo hl = inputs.hilo(set);
        row.state.hi = hl.hi;
        row.state.lo = hl.lo;
        row.state.hi1 = hl.hi1;
        row.state.lo1 = hl.lo1;
        setRegister(row.state, kRd, inputs.value(operands.substr(0, paren)));
        // The same register is both rs and rd, so the move-to forms read the printed value and the
        // move-from forms overwrite it.
        row.word = mmiWord(e.function, kRd, 0, kRd, e.sa);
        return true;
    }
    const auto parts = splitTrimmed(operands, ',');
    // rd starts as C_GARBAGE1 when the first operand is a constant name, and as 4919 (0x1337) for
    // decimal rows.
    const bool constantRow = inputs.isConstant(parts[0]);
    setRegister(row.state, kRd, constantRow ? garbage : inputs.value("4919"));
    // With one printed operand the value goes to rs, and the word names kRs in both fields, so an
    // instruction reading rs or rt sees it.
    if (parts.size() == 1) {
        // One source: given in both rs and rt, so either field reads it.
        setRegister(row.state, kRs, inputs.value(parts[0]));
        row.word = mmiWord(e.function, kRs, kRs, kRd, e.sa);
    } else if (e.shiftByConstant) {
        setRegister(row.state, kRt, inputs.value(parts[0]));
        // The count is masked to five bits to fit the sa field, so a printed 33 becomes 1.
        row.word = mmiWord(e.function, 0, kRt, kRd, uint32_t(std::stoul(parts[1])) & 31);
    } else {
        setRegister(row.state, e.sourcesSwapped ? kRt : kRs, inputs.value(parts[0]));
        setRegister(row.state, e.sourcesSwapped ? kRs : kRt, inputs.value(parts[1]));
        row.word = mmiWord(e.function, kRs, kRt, kRd, e.sa);
    }
    return true;
}

struct LineRow {
    std::string section;
    std::string line;
};

// Rebuilds "label: result" from each parsed row so that buildRow can split it again at the first
// ": ".
std::vector<LineRow> expectedLines(const std::string& text) {
    std::vector<LineRow> rows;
    for (const ExpectedRow& row : parseExpectedRows(text))
        rows.push_back({row.section, row.label + ": " + row.result});
    return rows;
}

// minimumRows catches an .expected file that parses into far fewer rows than it should, which
// would otherwise pass with little checked.
void runProgram(const std::string& program, size_t minimumRows) {
    const SimdInputs inputs;
    ASSERT_TRUE(inputs.ready());
    std::vector<SimdRow> rows;
    // Each row's section is its mnemonic and is passed to buildRow as op.
    for (const LineRow& line : expectedLines(readFile(hardwareTestPath("ee_simd/" + program + ".expected")))) {
        SimdRow row;
        ASSERT_TRUE(buildRow(inputs, line.section, line.line, row)) << line.line;
        rows.push_back(row);
    }
    ASSERT_GE(rows.size(), minimumRows);

    // All rows are compiled into one run. results[i] corresponds to the i-th addCase call, so rows
    // and results stay aligned by index.
    StandinExecutor executor;
    for (const SimdRow& row : rows) executor.addCase("    " + translateWord(row.word) + "\n", row.state);
    // Undefined behaviour in a template (signed overflow, a bad shift) stops the run.
    ASSERT_TRUE(executor.run("ee_simd_" + program, kUndefinedBehaviourFlags)) << executor.diagnostics.substr(0, 4000);
    for (size_t i = 0; i < rows.size(); ++i) {
        const MachineState& s = executor.results[i];
        const SimdRow& row = rows[i];
        if (row.hasRd) {
            EXPECT_EQ(s.gpr[row.resultRegister][0], row.rd.lo) << program << ": " << row.text << " (rd low)";
            EXPECT_EQ(s.gpr[row.resultRegister][1], row.rd.hi) << program << ": " << row.text << " (rd high)";
        }
        if (row.hasHiLo) {
            EXPECT_EQ(s.hi, row.hilo.hi) << program << ": " << row.text << " (hi)";
            EXPECT_EQ(s.hi1, row.hilo.hi1) << program << ": " << row.text << " (hi1)";
            EXPECT_EQ(s.lo, row.hilo.lo) << program << ": " << row.text << " (lo)";
            EXPECT_EQ(s.lo1, row.hilo.lo1) << program << ": " << row.text << " (lo1)";
        }
    }
}

}  // namespace

// The parameter is the .expected program name and the least number of rows it must yield.
class MmiHardware : public ::testing::TestWithParam<std::pair<const char*, size_t>> {};

TEST_P(MmiHardware, MatchesConsole) {
    REQUIRE_ORACLE_FILES();
    runProgram(GetParam().first, GetParam().second);
}

// Each instance is named after its program, for example EeSimd/MmiHardware.muldiv.
INSTANTIATE_TEST_SUITE_P(EeSimd, MmiHardware,
                         ::testing::Values(std::make_pair("arithmetic", 600u), std::make_pair("compare", 150u),
                                           std::make_pair("logic", 350u), std::make_pair("shuffle", 550u),
                                           std::make_pair("muldiv", 700u)),
                         [](const auto& info) { return std::string(info.param.first); });

// The funnel-shift program: SA moves (MTSA, MFSA, MTSAB, MTSAH) and QFSRV,
// each row rebuilt as the instruction sequence of the test source. Register 6
// receives the printed value; register 7 the value printed in parentheses.
TEST(MmiHardwareFunnel, SaMovesAndQfsrvMatchConsole) {
    REQUIRE_ORACLE_FILES();
    const SimdInputs inputs;
    ASSERT_TRUE(inputs.ready());
    const std::string source = readFile(hardwareTestPath("ee_simd/funnel.cpp"));
    const auto patterns = parseSharedConstants(source);
    ASSERT_TRUE(patterns.count("C_SHIFT_PATTERN1") && patterns.count("C_SHIFT_PATTERN2"));
    // Pattern words are ordered as in SimdInputs::value: w[0] is the lowest word.
    auto pattern = [&](const char* name) {
        const auto& w = patterns.at(name);
        return Value128{(uint64_t(w[1]) << 32) | w[0], (uint64_t(w[3]) << 32) | w[2]};
    };

    // printSa copies SA into register 6 and printSa7 into register 7, the registers the
    // expectations read.
    const uint32_t printSa = rType(40, 0, 0, 6), printSa7 = rType(40, 0, 0, 7);
    auto mtsa = [](uint32_t rs) { return rType(41, rs, 0, 0); };
    auto mtsab = [](uint32_t rs, uint32_t imm) { return regimm(24, rs, imm); };
    auto mtsah = [](uint32_t rs, uint32_t imm) { return regimm(25, rs, imm); };
    auto ori = [](uint32_t rt, uint32_t imm) { return iType(13, 0, rt, imm); };
    auto qfsrv = [](uint32_t rs, uint32_t rt) { return mmiWord(40, rs, rt, 6, 27); };

    struct FunnelCase {
        std::string label;
        std::vector<uint32_t> words;
        std::vector<std::pair<uint32_t, Value128>> registers;
    };
    std::vector<FunnelCase> cases;
    // Each mfsa row loads register 8 and moves it to SA with mtsa, then reads SA back.
    for (const char* i : {"0", "1", "8", "16"})
        cases.push_back({std::string("mfsa ") + i, {mtsa(8), printSa}, {{8, inputs.value(i)}}});
    cases.push_back({"mfsa 0xFFFF", {mtsa(8), printSa}, {{8, inputs.value("65535")}}});
    // Only the low doubleword of the constant is loaded; the high doubleword is zeroed.
    for (const char* c : {"C_ZERO", "C_S16_MAX"})
        cases.push_back({std::string("mfsa ") + c, {mtsa(8), printSa}, {{8, {inputs.value(c).lo, 0}}}});
    // Both labels build the same straight-line sequence, so one translation is checked against
    // both console rows.
    for (const char* label : {"mtsa immediately before qfsrv", "mtsa with nops before qfsrv"})
        cases.push_back({label, {mtsa(0), ori(10, 1), mtsa(10), qfsrv(9, 9)}, {{9, pattern("C_SHIFT_PATTERN1")}}});
    // Register 6 starts at zero, receives SA after mtsa $0, and then register 7 receives SA after
    // mtsab. This gives the printed value and the parenthesized value.
    for (const char* label : {"mtsab next to mfsa", "mtsab with space after mfsa"})
        cases.push_back({label, {mtsa(0), rType(40, 0, 0, 6), mtsab(0, 1), printSa7}, {{6, {}}}});
    for (const char* label : {"mtsah next to mfsa", "mtsah with space after mfsa"})
        cases.push_back({label, {mtsa(0), rType(40, 0, 0, 6), mtsah(0, 1), printSa7}, {{6, {}}}});
    for (uint32_t n : {15u, 16u, 17u})
        cases.push_back({"mtsab " + std::to_string(n), {mtsab(0, n), printSa}, {}});
    for (uint32_t n : {7u, 8u, 9u})
        cases.push_back({"mtsah " + std::to_string(n), {mtsah(0, n), printSa}, {}});
    // The ori loads n into register 8, and mtsab/mtsah then combine it with the immediate 1,
    // matching the "n ^ 1" labels.
    for (uint32_t n : {4u, 5u}) {
        cases.push_back({"mtsab " + std::to_string(n) + " ^ 1", {ori(8, n), mtsab(8, 1), printSa}, {}});
        cases.push_back({"mtsah " + std::to_string(n) + " ^ 1", {ori(8, n), mtsah(8, 1), printSa}, {}});
    }
    // Sets SA through mtsab, then funnels register 9 (pattern 1) and register 10 (pattern 2) into
    // register 6.
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u})
        cases.push_back({"qdsrv " + std::to_string(n), {mtsab(0, n), qfsrv(9, 10)},
                         {{9, pattern("C_SHIFT_PATTERN1")}, {10, pattern("C_SHIFT_PATTERN2")}}});

    // The map is keyed by label, so a label repeated in the file collapses to one entry and the
    // size check fails.
    std::map<std::string, std::string> expected;
    for (const ExpectedRow& row : parseExpectedRows(readFile(hardwareTestPath("ee_simd/funnel.expected"))))
        expected[row.label] = row.result;
    ASSERT_EQ(expected.size(), cases.size());

    // Registers 6 and 7 start at 0x1234ABCD in both halves, so a register the sequence never
    // writes shows that value.
    const Value128 printBase = inputs.value("305441741");  // 0x1234ABCD
    StandinExecutor executor;
    for (const FunnelCase& c : cases) {
        MachineState state;
        setRegister(state, 6, printBase);
        setRegister(state, 7, printBase);
        for (const auto& [reg, value] : c.registers) setRegister(state, reg, value);
        executor.addCase(straightLineBody(0x100000, c.words), state);
    }
    ASSERT_TRUE(executor.run("ee_simd_funnel", kUndefinedBehaviourFlags)) << executor.diagnostics.substr(0, 4000);
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(expected.count(cases[i].label)) << cases[i].label;
        std::string result = expected[cases[i].label];
        std::string inParentheses;
        // The value in parentheses is split off from the main value; both are four hex words,
        // highest first.
        if (const size_t open = result.find(" ("); open != std::string::npos) {
            inParentheses = result.substr(open + 2, result.size() - open - 3);
            result = result.substr(0, open);
        }
        const MachineState& s = executor.results[i];
        const Value128 main = parseWords(splitTrimmed(result, ' '));
        EXPECT_EQ(s.gpr[6][0], main.lo) << cases[i].label;
        EXPECT_EQ(s.gpr[6][1], main.hi) << cases[i].label;
        if (!inParentheses.empty()) {
            const Value128 sa = parseWords(splitTrimmed(inParentheses, ' '));
            EXPECT_EQ(s.gpr[7][0], sa.lo) << cases[i].label << " (SA)";
            EXPECT_EQ(s.gpr[7][1], sa.hi) << cases[i].label << " (SA)";
        }
    }
}

// The pipeline-1 and multiply-add rows of the base multiply/divide program
// (ee/muldiv): DIV1, DIVU1, MADD, MADDU, MADD1, MADDU1, MULT1, MULTU1 and the
// HI1/LO1 moves. There SET_U32 loads only the low 64 bits, so decimal rows
// compare the low 64 bits of rd; constant rows and "-> $0" rows (which end
// with "ori rd, $0, 0") compare all 128.
TEST(MmiHardwarePipelineOne, MultiplyDivideRowsMatchConsole) {
    REQUIRE_ORACLE_FILES();
    const SimdInputs inputs("ee");
    ASSERT_TRUE(inputs.ready());
    // Main-table function codes of the pipeline-1, multiply-add and HI1/LO1 move rows. Other
    // sections of ee/muldiv.expected are skipped.
    const std::map<std::string, uint32_t> functions = {
        {"div1", 26}, {"divu1", 27}, {"madd", 0}, {"maddu", 1}, {"madd1", 32}, {"maddu1", 33}, {"mult1", 24},
        {"multu1", 25}, {"mfhi1", 16}, {"mflo1", 18}, {"mthi1", 17}, {"mtlo1", 19}};
    // Clears register kRd to zero in every destination-$0 program, so its full 128 bits are
    // compared against the printed value.
    const uint32_t clearRd = iType(13, 0, kRd, 0);  // ori rd, $0, 0

    std::vector<SimdRow> rows;
    std::vector<bool> fullWidth;
    std::vector<std::vector<uint32_t>> programs;
    const HiLo start = inputs.hilo("C_HILO");
    for (const ExpectedRow& expected : parseExpectedRows(readFile(hardwareTestPath("ee/muldiv.expected")))) {
        const auto function = functions.find(expected.section);
        if (function == functions.end()) continue;
        const uint32_t code = function->second;
        // Codes 16 to 19 are the HI1/LO1 moves; 17 and 19 write HI1/LO1 from rs, while 16 and 18
        // write rd.
        const bool move = code >= 16 && code <= 19;
        const bool moveToHiLo = code == 17 || code == 19;
        // parseExpectedRows splits at the last ": ", which falls inside "H: ... L: ...".
        const std::string line = expected.label + ": " + expected.result;
        const size_t colon = line.find(": ");
        SimdRow row;
        row.text = line.substr(0, colon);
        parseResult(line.substr(colon + 2), row);
        row.state.hi = start.hi;
        row.state.lo = start.lo;
        row.state.hi1 = start.hi1;
        row.state.lo1 = start.lo1;
        const std::string operands = splitTrimmed(row.text.substr(expected.section.size()), '\n')[0];
        const Value128 garbage = inputs.value("C_GARBAGE1");
        std::vector<uint32_t> program;
        bool full = true;
        if (operands == "-> $0") {
            for (uint32_t reg : {kRs, kRt, kRd}) setRegister(row.state, reg, garbage);
            program = {move ? mmiWord(code, 0, 0, 0) : mmiWord(code, kRs, kRt, 0), clearRd};
        } else if (move) {
            const Value128 value = inputs.value(operands);
            full = inputs.isConstant(operands);
            setRegister(row.state, kRd, full ? value : Value128{value.lo, 0});
            // The move-to forms read rs and the move-from forms write rd, and both use kRd.
            program = {moveToHiLo ? mmiWord(code, kRd, 0, 0) : mmiWord(code, 0, 0, kRd)};
        } else {
            const auto parts = splitTrimmed(operands, ',');
            full = inputs.isConstant(parts[0]);
            auto load = [&](uint32_t reg, const std::string& text) {
                const Value128 value = inputs.value(text);
                setRegister(row.state, reg, full ? value : Value128{value.lo, 0});
            };
            load(kRs, parts[0]);
            load(kRt, parts[1]);
            // rd starts as C_GARBAGE1 for constant rows and as 0x1337 in the low doubleword for
            // decimal rows.
            setRegister(row.state, kRd, full ? garbage : Value128{inputs.value("4919").lo, 0});
            // div1 and divu1 get rd field 0; their templates write only lo1 and hi1.
            program = {mmiWord(code, kRs, kRt, code == 26 || code == 27 ? 0 : kRd)};
        }
        rows.push_back(row);
        fullWidth.push_back(full);
        programs.push_back(program);
    }
    // Fewer rows than this means the sections or their parsing no longer match the file.
    ASSERT_GT(rows.size(), 250u);

    StandinExecutor executor;
    for (size_t i = 0; i < rows.size(); ++i) executor.addCase(straightLineBody(0x100000, programs[i]), rows[i].state);
    ASSERT_TRUE(executor.run("ee_muldiv_pipeline_one", kUndefinedBehaviourFlags)) << executor.diagnostics.substr(0, 4000);
    for (size_t i = 0; i < rows.size(); ++i) {
        const MachineState& s = executor.results[i];
        const SimdRow& row = rows[i];
        if (row.hasRd) {
            EXPECT_EQ(s.gpr[kRd][0], row.rd.lo) << row.text << " (rd low)";
            // Only constant and destination-$0 rows compare the high doubleword; decimal rows left
            // it at zero.
            if (fullWidth[i]) {
                EXPECT_EQ(s.gpr[kRd][1], row.rd.hi) << row.text << " (rd high)";
            }
        }
        if (row.hasHiLo) {
            EXPECT_EQ(s.hi, row.hilo.hi) << row.text << " (hi)";
            EXPECT_EQ(s.hi1, row.hilo.hi1) << row.text << " (hi1)";
            EXPECT_EQ(s.lo, row.hilo.lo) << row.text << " (lo)";
            EXPECT_EQ(s.lo1, row.hilo.lo1) << row.text << " (lo1)";
        }
    }
}
