// Real-console results of the shift-amount register moves (MTSA, MFSA, MTSAB,
// MTSAH): the funnel program's rows that do not go through QFSRV, translated
// and run in the stand-in runtime. SA holds a byte count; MFSA reads it back
// into the low word and keeps the upper 64 bits of the destination.
//
// The program's QFSRV rows belong to the multimedia translator and are not
// checked here.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "hardware_fixtures.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

constexpr uint32_t kSource = 4;   // the register MTSA reads ($t6 in the program)
constexpr uint32_t kEarly = 5;    // the register MFSA writes before MTSAB/MTSAH ("next to mfsa")
constexpr uint32_t kPrinted = 6;  // PRINT_SA's register: 0x1234ABCD in both halves, then MFSA

uint32_t mtsa(uint32_t rs) { return rType(41, rs, 0, 0); }
uint32_t mfsa(uint32_t rd) { return rType(40, 0, 0, rd); }
uint32_t mtsab(uint32_t rs, uint32_t imm) { return regimm(24, rs, imm); }
uint32_t mtsah(uint32_t rs, uint32_t imm) { return regimm(25, rs, imm); }
uint32_t ori(uint32_t rt, uint32_t imm) { return iType(13, 0, rt, imm); }

struct SaCase {
    const char* label;              // the row's label in funnel.expected
    const char* sourceConstant;     // shared.h constant loaded by ld into the MTSA source, or null
    uint64_t sourceValue;           // otherwise the value lui/ori/pcpyld put in both halves
    std::vector<uint32_t> words;    // the program's instructions before PRINT_SA
};

// The program's sequences, row by row; every row ends with PRINT_SA's MFSA.
const std::vector<SaCase>& saCases() {
    static const std::vector<SaCase> cases = {
        {"mfsa 0", nullptr, 0, {mtsa(kSource)}},
        {"mfsa 1", nullptr, 1, {mtsa(kSource)}},
        {"mfsa 8", nullptr, 8, {mtsa(kSource)}},
        {"mfsa 16", nullptr, 16, {mtsa(kSource)}},
        {"mfsa 0xFFFF", nullptr, 0xFFFF, {mtsa(kSource)}},
        {"mfsa C_ZERO", "C_ZERO", 0, {mtsa(kSource)}},
        {"mfsa C_S16_MAX", "C_S16_MAX", 0, {mtsa(kSource)}},
        {"mtsab next to mfsa", nullptr, 0, {mtsa(0), mfsa(kEarly), mtsab(0, 1)}},
        {"mtsab with space after mfsa", nullptr, 0, {mtsa(0), 0, 0, mfsa(kEarly), 0, 0, mtsab(0, 1)}},
        {"mtsab 15", nullptr, 0, {mtsab(0, 15)}},
        {"mtsab 16", nullptr, 0, {mtsab(0, 16)}},
        {"mtsab 17", nullptr, 0, {mtsab(0, 17)}},
        {"mtsab 4 ^ 1", nullptr, 0, {ori(kSource, 4), mtsab(kSource, 1)}},
        {"mtsab 5 ^ 1", nullptr, 0, {ori(kSource, 5), mtsab(kSource, 1)}},
        {"mtsah next to mfsa", nullptr, 0, {mtsa(0), mfsa(kEarly), mtsah(0, 1)}},
        {"mtsah with space after mfsa", nullptr, 0, {mtsa(0), 0, 0, mfsa(kEarly), 0, 0, mtsah(0, 1)}},
        {"mtsah 7", nullptr, 0, {mtsah(0, 7)}},
        {"mtsah 8", nullptr, 0, {mtsah(0, 8)}},
        {"mtsah 9", nullptr, 0, {mtsah(0, 9)}},
        {"mtsah 4 ^ 1", nullptr, 0, {ori(kSource, 4), mtsah(kSource, 1)}},
        {"mtsah 5 ^ 1", nullptr, 0, {ori(kSource, 5), mtsah(kSource, 1)}},
    };
    return cases;
}

// "hhhhhhhh hhhhhhhh hhhhhhhh hhhhhhhh" (highest word first), optionally
// followed by a second such value in parentheses: {high 64, low 64} pairs.
std::vector<std::pair<uint64_t, uint64_t>> printedRegisters(const std::string& text) {
    std::vector<uint32_t> words;
    for (std::string piece : splitTrimmed(text, ' ')) {
        std::erase(piece, '(');
        std::erase(piece, ')');
        if (!piece.empty()) words.push_back(uint32_t(std::stoul(piece, nullptr, 16)));
    }
    std::vector<std::pair<uint64_t, uint64_t>> values;
    for (size_t i = 0; i + 4 <= words.size(); i += 4)
        values.push_back({(uint64_t(words[i]) << 32) | words[i + 1], (uint64_t(words[i + 2]) << 32) | words[i + 3]});
    return values;
}

}  // namespace

TEST(HardwareShiftAmount, SaRegisterMovesMatchConsole) {
    if (!hardwareTestsAvailable()) GTEST_SKIP() << "hardware fixtures not present";
    const auto constants = parseSharedConstants(readFile(hardwareTestPath("ee_simd/shared.h")));
    std::map<std::string, std::string> expected;
    for (const ExpectedRow& row : parseExpectedRows(readFile(hardwareTestPath("ee_simd/funnel.expected"))))
        expected[row.label] = row.result;

    StandinExecutor executor;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> wanted;
    for (const SaCase& c : saCases()) {
        ASSERT_TRUE(expected.count(c.label)) << c.label;
        wanted.push_back(printedRegisters(expected[c.label]));
        ASSERT_FALSE(wanted.back().empty()) << c.label;
        MachineState state;
        state.sa = 0x1337;  // whatever was there before: every row writes SA first
        if (c.sourceConstant != nullptr) {
            const auto& w = constants.at(c.sourceConstant);
            state.gpr[kSource][0] = (uint64_t(w[1]) << 32) | w[0];
            state.gpr[kSource][1] = (uint64_t(w[3]) << 32) | w[2];
        } else {
            state.gpr[kSource][0] = state.gpr[kSource][1] = c.sourceValue;
        }
        state.gpr[kPrinted][0] = state.gpr[kPrinted][1] = 0x1234ABCD;
        std::vector<uint32_t> words = c.words;
        words.push_back(mfsa(kPrinted));
        executor.addCase(straightLineBody(0x100000, words), state);
    }
    ASSERT_TRUE(executor.run("hardware_shift_amount")) << executor.diagnostics;
    for (size_t i = 0; i < saCases().size(); ++i) {
        const SaCase& c = saCases()[i];
        const MachineState& s = executor.results[i];
        const auto& printed = wanted[i];
        // The row's first value is the early MFSA's register when it has two.
        const uint32_t firstRegister = printed.size() == 2 ? kEarly : kPrinted;
        EXPECT_EQ(s.gpr[firstRegister][1], printed[0].first) << c.label << " (upper 64)";
        EXPECT_EQ(s.gpr[firstRegister][0], printed[0].second) << c.label;
        if (printed.size() == 2) {
            EXPECT_EQ(s.gpr[kPrinted][1], printed[1].first) << c.label << " (SA, upper 64)";
            EXPECT_EQ(s.gpr[kPrinted][0], printed[1].second) << c.label << " (SA)";
        }
    }
}
