// Real-console results of the FPU test programs for what the translators
// decide themselves: MAX.S/MIN.S bit-pattern selection, the control-register
// moves CFC1/CTC1, the register transfers MFC1/MTC1, and which operands and
// accumulator each arithmetic, multiply/divide and square-root form uses.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "hardware_fixtures.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

constexpr uint32_t kResetFcr31 = 0x01000001;

uint32_t hexBefore(const std::string& text, char stop) {
    return uint32_t(std::stoul(text.substr(0, text.find(stop)), nullptr, 16));
}

// An operand printed as "bits/value" or named after a shared.h constant.
uint32_t floatOperand(const std::map<std::string, std::vector<uint32_t>>& constants,
                      const std::string& text) {
    if (auto it = constants.find(text); it != constants.end()) return it->second.at(0);
    return hexBefore(text, '/');
}

}  // namespace

TEST(HardwareFpu, MaxMinSelectSignMagnitudeBitPatterns) {
    REQUIRE_ORACLE_FILES();
    struct Row { std::string text; uint32_t a, b, expected; bool max; };
    std::vector<Row> rows;
    const auto constants = parseSharedConstants(readFile(hardwareTestPath("ee_fpu/shared.h")));
    ASSERT_TRUE(constants.count("CF_MAX_EXP"));
    for (const ExpectedRow& e : parseExpectedRows(readFile(hardwareTestPath("ee_fpu/arithmetic.expected")))) {
        if (e.section != "max" && e.section != "min") continue;
        const auto operands = splitTrimmed(e.label.substr(e.section.size()), ',');
        ASSERT_EQ(operands.size(), 2u) << e.label;
        rows.push_back({e.label, floatOperand(constants, operands[0]), floatOperand(constants, operands[1]),
                        hexBefore(e.result, '/'), e.section == "max"});
    }
    ASSERT_EQ(rows.size(), 72u);
    StandinExecutor executor;
    for (const Row& row : rows) {
        MachineState state;
        state.f[1] = row.a;
        state.f[2] = row.b;
        state.f[3] = 0x1337;
        executor.addCase(straightLineBody(0x100000, {cop(17, 16, 2, 1, 3, row.max ? 40 : 41)}), state);
    }
    ASSERT_TRUE(executor.run("hardware_fpu_maxmin")) << executor.diagnostics;
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(executor.results[i].f[3], rows[i].expected) << rows[i].text;
}

// The control-register program writes FCR0 and FCR31 in turn and reads every
// FCR after each step; its call sequence is read from the source.
TEST(HardwareFpu, ControlRegisterReadsAndWrites) {
    REQUIRE_ORACLE_FILES();
    const std::string source = readFile(hardwareTestPath("ee_fpu/fcr.cpp"));
    const std::string mainBody = source.substr(source.find("int main("));
    const std::string untilFlags = mainBody.substr(0, mainBody.find("Flag situations"));
    // Each printed block: the FCR writes that precede it.
    std::vector<std::pair<std::string, std::vector<uint32_t>>> blocks;  // title -> words
    std::vector<uint32_t> writes;
    const std::regex call(R"re((setfcr0|updatefcr31)\((0x[0-9A-Fa-f]+)\)|printfcrs\("([^"]*)")re");
    for (std::sregex_iterator it(untilFlags.begin(), untilFlags.end(), call), end; it != end; ++it) {
        if ((*it)[3].matched) {
            blocks.push_back({(*it)[3].str(), writes});
            continue;
        }
        const uint32_t value = uint32_t(std::stoul((*it)[2].str(), nullptr, 16));
        const uint32_t fcr = (*it)[1].str() == "setfcr0" ? 0 : 31;
        writes.push_back(iType(15, 0, 4, value >> 16));
        writes.push_back(iType(13, 4, 4, value & 0xFFFF));
        writes.push_back(cop(17, 6, 4, fcr, 0, 0));
    }
    ASSERT_GE(blocks.size(), 10u);

    // The expected file: block title line, then "fcrN: value, ..." pairs.
    const std::string expected = readFile(hardwareTestPath("ee_fpu/fcr.expected"));
    struct Check { std::string text; size_t caseIndex; uint32_t value; };
    std::vector<Check> checks;
    StandinExecutor executor;
    const std::regex pair(R"(fcr(\d+): ([0-9a-f]{8}))");
    size_t block = 0;
    std::istringstream lines(expected);
    std::string line;
    while (std::getline(lines, line) && block < blocks.size()) {
        if (line.rfind(blocks[block].first + ":", 0) != 0) continue;
        std::getline(lines, line);
        for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
            const uint32_t fcr = uint32_t(std::stoul((*it)[1].str()));
            std::vector<uint32_t> words = blocks[block].second;
            words.push_back(cop(17, 2, 2, fcr, 0, 0));
            MachineState state;
            state.fcr31 = kResetFcr31;
            const size_t index = executor.addCase(straightLineBody(0x100000, words), state);
            checks.push_back({blocks[block].first + " fcr" + (*it)[1].str(), index,
                              uint32_t(std::stoul((*it)[2].str(), nullptr, 16))});
        }
        ++block;
    }
    ASSERT_EQ(block, blocks.size());
    ASSERT_EQ(checks.size(), 88u);
    ASSERT_TRUE(executor.run("hardware_fcr")) << executor.diagnostics;
    for (const Check& check : checks)
        EXPECT_EQ(uint32_t(executor.results[check.caseIndex].gpr[2][0]), check.value) << check.text;
}

// Register transfers; the inputs are those the transfer program builds in its
// registers before each instruction.
TEST(HardwareFpu, RegisterTransfersKeepTheUpperHalf) {
    REQUIRE_ORACLE_FILES();
    struct Row {
        const char* label;
        uint64_t r;            // both halves of the general register
        uint32_t f;            // the float register
        std::vector<uint32_t> words;
        bool readsFloat;       // the result is f[0] (mtc1) rather than r2
    };
    const Row rows[] = {
        {"cfc1", 0x1234567812345678ull, 0, {cop(17, 2, 2, 31, 0, 0)}, false},
        {"ctc1", 0xFFFFFFFFFFFFFFFFull, 0, {cop(17, 6, 2, 31, 0, 0), cop(17, 2, 2, 31, 0, 0)}, false},
        {"mfc1 negative", 0x80F0000F80F0000Full, 0xBF800000, {cop(17, 0, 2, 0, 0, 0)}, false},
        {"mfc1 positive", 0x00F0000F00F0000Full, 0x3F800000, {cop(17, 0, 2, 0, 0, 0)}, false},
        {"mtc1 negative", 0x80F0000F80F0000Full, 0x3F800000, {cop(17, 4, 2, 0, 0, 0)}, true},
        {"mtc1 positive", 0xFFFFFFFF00F0000Full, 0x3F800000, {cop(17, 4, 2, 0, 0, 0)}, true},
    };
    std::map<std::string, std::string> expected;
    for (const ExpectedRow& e : parseExpectedRows(readFile(hardwareTestPath("ee_fpu/transfer.expected"))))
        expected[e.label] = e.result;
    std::string text = readFile(hardwareTestPath("ee_fpu/transfer.expected"));
    // Rows outside a section start at column 0: "label: result".
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.rfind(": ");
        if (colon != std::string::npos && line[0] != ' ') expected[line.substr(0, colon)] = line.substr(colon + 2);
    }
    StandinExecutor executor;
    for (const Row& row : rows) {
        MachineState state;
        state.fcr31 = kResetFcr31;
        state.gpr[2][0] = row.r;
        state.gpr[2][1] = row.r;
        state.f[0] = row.f;
        executor.addCase(straightLineBody(0x100000, row.words), state);
    }
    ASSERT_TRUE(executor.run("hardware_transfer")) << executor.diagnostics;
    for (size_t i = 0; i < std::size(rows); ++i) {
        ASSERT_TRUE(expected.count(rows[i].label)) << rows[i].label;
        const std::string& want = expected[rows[i].label];
        const MachineState& s = executor.results[i];
        if (rows[i].readsFloat) {
            EXPECT_EQ(s.f[0], hexBefore(want, '/')) << rows[i].label;
            continue;
        }
        const auto words = splitTrimmed(want, ' ');
        ASSERT_EQ(words.size(), 4u);
        const uint64_t hi = (std::stoull(words[0], nullptr, 16) << 32) | std::stoull(words[1], nullptr, 16);
        const uint64_t lo = (std::stoull(words[2], nullptr, 16) << 32) | std::stoull(words[3], nullptr, 16);
        EXPECT_EQ(s.gpr[2][0], lo) << rows[i].label;
        EXPECT_EQ(s.gpr[2][1], hi) << rows[i].label;
    }
}

// Compares set or clear the condition bit (read back with CFC1), conversions
// write the bit pattern of fd; the arithmetic behind them is the stand-in's
// model of the R5900 FPU.
TEST(HardwareFpu, CompareAndConvertRows) {
    REQUIRE_ORACLE_FILES();
    const auto constants = parseSharedConstants(readFile(hardwareTestPath("ee_fpu/shared.h")));
    const std::map<std::string, uint32_t> compares = {{"eq", 50}, {"f", 48}, {"le", 62}, {"lt", 60}};
    struct Row { std::string text; bool compare; uint32_t expected; };
    std::vector<Row> rows;
    StandinExecutor executor;
    auto addRows = [&](const std::string& file) {
        for (const ExpectedRow& e : parseExpectedRows(readFile(hardwareTestPath(file)))) {
            const auto operands = splitTrimmed(e.label.substr(e.section.size()), ',');
            MachineState state;
            state.fcr31 = kResetFcr31;
            state.f[1] = floatOperand(constants, operands.at(0));
            state.f[2] = operands.size() > 1 ? floatOperand(constants, operands[1]) : 0;
            state.f[3] = 0x1337;
            std::vector<uint32_t> words;
            if (auto c = compares.find(e.section); c != compares.end()) {
                words = {cop(17, 16, 2, 1, 0, c->second), cop(17, 2, 2, 31, 0, 0)};
                rows.push_back({e.label, true, e.result == "true" ? 1u : 0u});
            } else if (e.section == "cvt.w.s") {
                words = {cop(17, 16, 0, 1, 3, 36)};
                rows.push_back({e.label, false, hexBefore(e.result, '/')});
            } else if (e.section == "cvt.s.w") {
                words = {cop(17, 20, 0, 1, 3, 32)};
                rows.push_back({e.label, false, hexBefore(e.result, '/')});
            } else {
                continue;
            }
            executor.addCase(straightLineBody(0x100000, words), state);
        }
    };
    addRows("ee_fpu/compare.expected");
    addRows("ee_fpu/convert.expected");
    ASSERT_GT(rows.size(), 200u);
    ASSERT_TRUE(executor.run("hardware_fpu_compare")) << executor.diagnostics;
    for (size_t i = 0; i < rows.size(); ++i) {
        const MachineState& s = executor.results[i];
        if (rows[i].compare)
            EXPECT_EQ((uint32_t(s.gpr[2][0]) >> 23) & 1, rows[i].expected) << rows[i].text;
        else
            EXPECT_EQ(s.f[3], rows[i].expected) << rows[i].text;
    }
}

namespace {

// How a row of the arithmetic, multiply/divide and square-root programs feeds
// its instruction: which operands it reads and where its result goes.
enum class FpuForm {
    Binary,        // fd = op(fs, ft)
    Unary,         // fd = op(fs)
    UnaryFt,       // fd = op(ft) (SQRT.S)
    Accumulate,    // ACC = op(fs, ft); the row prints ACC
    MultiplyAdd,   // fd = ACC op fs * ft; the row prints fd and then ACC
    AccumulateAdd, // ACC = ACC op fs * ft; the row prints ACC
};

struct FpuArithmeticOp {
    const char* name;
    uint32_t function;
    FpuForm form;
};

// The console's multiplier, divider and square root differ from a plain
// truncated result in the last bit now and then; that is the runtime's model
// of the unit. Anything further off (another operand, the wrong sign, ACC
// instead of fd) is a translation fault.
bool withinLastBit(uint32_t got, uint32_t expected) {
    if ((got ^ expected) & 0x80000000u) return false;
    return (got > expected ? got - expected : expected - got) <= 1;
}

bool isOrdinary(uint32_t bits) {
    const uint32_t exponent = (bits >> 23) & 0xFF;
    return exponent != 0 && exponent != 255;
}

const FpuArithmeticOp kFpuArithmeticOps[] = {
    {"add", 0, FpuForm::Binary},       {"sub", 1, FpuForm::Binary},       {"mul", 2, FpuForm::Binary},
    {"div", 3, FpuForm::Binary},       {"sqrt", 4, FpuForm::UnaryFt},     {"abs", 5, FpuForm::Unary},
    {"mov", 6, FpuForm::Unary},        {"neg", 7, FpuForm::Unary},        {"rsqrt", 22, FpuForm::Binary},
    {"adda", 24, FpuForm::Accumulate}, {"suba", 25, FpuForm::Accumulate}, {"mula", 26, FpuForm::Accumulate},
    {"madd", 28, FpuForm::MultiplyAdd}, {"msub", 29, FpuForm::MultiplyAdd},
    {"madda", 30, FpuForm::AccumulateAdd}, {"msuba", 31, FpuForm::AccumulateAdd},
};

}  // namespace

TEST(HardwareFpu, ArithmeticRowsFollowOperandRoles) {
    REQUIRE_ORACLE_FILES();
    const auto constants = parseSharedConstants(readFile(hardwareTestPath("ee_fpu/shared.h")));
    std::map<std::string, const FpuArithmeticOp*> ops;
    for (const FpuArithmeticOp& op : kFpuArithmeticOps) ops[op.name] = &op;
    struct Row { std::string text; const FpuArithmeticOp* op; uint32_t result; bool hasAcc; uint32_t acc; };
    std::vector<Row> rows;
    StandinExecutor executor;
    constexpr uint32_t kDecoy = 0x40400000;  // 3.0 in the register a wrong operand field would read
    for (const char* file : {"ee_fpu/arithmetic.expected", "ee_fpu/muldiv.expected", "ee_fpu/sqrt.expected"}) {
        for (const ExpectedRow& e : parseExpectedRows(readFile(hardwareTestPath(file)))) {
            auto found = ops.find(e.section);
            if (found == ops.end()) continue;  // max and min have a test of their own
            const FpuArithmeticOp& op = *found->second;
            std::string operandText = e.label.substr(e.section.size());
            operandText = splitTrimmed(operandText, '\n')[0];
            MachineState state;
            state.fcr31 = kResetFcr31;
            state.f[3] = 0x1337;
            if (operandText.rfind("(", 0) == 0) {
                const size_t close = operandText.find(')');
                state.facc = floatOperand(constants, operandText.substr(1, close - 1));
                operandText = splitTrimmed(operandText.substr(close + 1), '\n')[0];
            }
            const auto operands = splitTrimmed(operandText, ',');
            const uint32_t first = floatOperand(constants, operands.at(0));
            const uint32_t second = operands.size() > 1 ? floatOperand(constants, operands[1]) : kDecoy;
            uint32_t word = 0;
            switch (op.form) {
                case FpuForm::UnaryFt:
                    state.f[1] = first;
                    state.f[2] = kDecoy;
                    word = cop(17, 16, 1, 2, 3, op.function);
                    break;
                case FpuForm::Unary:
                    state.f[1] = first;
                    state.f[2] = kDecoy;
                    word = cop(17, 16, 2, 1, 3, op.function);
                    break;
                default:
                    state.f[1] = first;
                    state.f[2] = second;
                    word = cop(17, 16, 2, 1, 3, op.function);
                    break;
            }
            const FpuForm form = op.form;
            const auto results = splitTrimmed(e.result, ' ');
            Row row{e.label, &op, hexBefore(results.at(0), '/'), false, 0};
            if (op.form == FpuForm::MultiplyAdd) {
                row.hasAcc = true;
                row.acc = hexBefore(results.at(1).substr(1), '/');
            }
            // Exponent 0 and 255 are the runtime's arithmetic model, not the
            // translator's choice; rows that only hold ordinary numbers show
            // which operands an instruction reads and where it writes.
            const bool ordinary = isOrdinary(first) && isOrdinary(second) && isOrdinary(row.result) &&
                                  ((form != FpuForm::MultiplyAdd && form != FpuForm::AccumulateAdd) || isOrdinary(state.facc));
            if (!ordinary) continue;
            rows.push_back(row);
            executor.addCase(straightLineBody(0x100000, {word}), state);
        }
    }
    ASSERT_GT(rows.size(), 80u);
    ASSERT_TRUE(executor.run("hardware_fpu_arithmetic")) << executor.diagnostics;
    for (size_t i = 0; i < rows.size(); ++i) {
        const MachineState& s = executor.results[i];
        const FpuForm form = rows[i].op->form;
        const bool intoAcc = form == FpuForm::Accumulate || form == FpuForm::AccumulateAdd;
        const uint32_t got = intoAcc ? s.facc : s.f[3];
        EXPECT_TRUE(withinLastBit(got, rows[i].result))
            << rows[i].text << std::hex << ": got " << got << ", console " << rows[i].result;
        if (rows[i].hasAcc) {
            EXPECT_EQ(s.facc, rows[i].acc) << rows[i].text << " (ACC is left as it was)";
        }
    }
}
