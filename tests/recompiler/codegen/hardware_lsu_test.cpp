// Real-console results of the load/store program: every load and store width,
// the unaligned left/right pairs, and loads into $0, translated and run in
// the stand-in runtime on the program's memory pattern and register values.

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

constexpr uint32_t kMemory = 0x10000;   // the 48-byte pattern; the base register points at its middle row
constexpr uint32_t kBase = 4, kValue = 5;

const std::map<std::string, uint32_t> kOpcodes = {
    {"lb", 32}, {"lbu", 36}, {"ld", 55}, {"lh", 33}, {"lhu", 37}, {"lw", 35}, {"lwu", 39}, {"lq", 30},
    {"sb", 40}, {"sd", 63},  {"sh", 41}, {"sw", 43},  {"sq", 31},  {"ldl", 26}, {"ldr", 27}, {"lwl", 34},
    {"lwr", 38}, {"sdl", 44}, {"sdr", 45}, {"swl", 42}, {"swr", 46},
};

bool isStore(const std::string& mnemonic) { return mnemonic[0] == 's'; }

// The memory pattern of the program: three rows of four words.
std::vector<uint8_t> memoryPattern(const std::string& source) {
    const size_t at = source.find("C_PATTERN[3][4]");
    const std::string tail = source.substr(at, source.find("};", at) - at);
    std::vector<uint8_t> bytes;
    const std::regex number(R"(0x[0-9A-Fa-f]+)");
    for (std::sregex_iterator it(tail.begin(), tail.end(), number), end; it != end; ++it) {
        const uint32_t word = uint32_t(std::stoul(it->str(), nullptr, 16));
        for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(word >> (8 * b)));
    }
    return bytes;
}

uint32_t parseOffset(const std::string& text) {
    std::string digits = text;
    if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
    return uint32_t(std::stoi(digits)) & 0xFFFF;
}

}  // namespace

TEST(HardwareLsu, LoadsAndStoresMatchConsole) {
    REQUIRE_ORACLE_FILES();
    const std::string source = readFile(hardwareTestPath("ee/lsu.cpp"));
    const std::vector<uint8_t> pattern = memoryPattern(source);
    ASSERT_EQ(pattern.size(), 48u);
    const auto constants = parseSharedConstants(readFile(hardwareTestPath("ee/shared.h")));
    const auto& garbage = constants.at("C_GARBAGE1");
    const uint64_t garbageLo = (uint64_t(garbage[1]) << 32) | garbage[0];
    const uint64_t garbageHi = (uint64_t(garbage[3]) << 32) | garbage[2];

    struct Row { std::string text; bool store; bool fullRegister; int row; uint64_t lo, hi; };
    std::vector<Row> rows;
    StandinExecutor executor;
    for (const ExpectedRow& e : parseExpectedRows(readFile(hardwareTestPath("ee/lsu.expected")))) {
        if (e.section == "pref") continue;
        const auto words = splitTrimmed(e.result, ' ');
        ASSERT_EQ(words.size(), 4u) << e.label;
        Row row{e.section + ": " + e.label, false, false, 1,
                (std::stoull(words[2], nullptr, 16) << 32) | std::stoull(words[3], nullptr, 16),
                (std::stoull(words[0], nullptr, 16) << 32) | std::stoull(words[1], nullptr, 16)};
        // Rows of a section: the first half starts from the value 0xABCD4321,
        // the second half from C_GARBAGE1; "-> $0" rows load into $0.
        const bool pair = e.section.find(" / ") != std::string::npos;
        const size_t perHalf = pair ? 5 : (e.section == "lq" || e.section == "sq" ? 4 : 3);
        const bool garbageStart = e.indexInSection >= perHalf;
        MachineState state;
        state.memoryBase = kMemory;
        state.memory = pattern;
        state.gpr[kBase][0] = kMemory + 16;
        if (garbageStart) {
            state.gpr[kValue][0] = garbageLo;
            state.gpr[kValue][1] = garbageHi;
        } else {
            // lui/ori set the low 64 bits; the upper half still holds the
            // C_GARBAGE1 the section started with.
            state.gpr[kValue][0] = 0xFFFFFFFFABCD4321ull;
            state.gpr[kValue][1] = garbageHi;
        }
        std::vector<uint32_t> program;
        const std::string label = e.label;
        if (label.find("-> $0") != std::string::npos) {
            const std::string mnemonic = splitTrimmed(label, ' ')[0];
            program = {iType(kOpcodes.at(mnemonic), kBase, 0, 0), iType(13, 0, kValue, 0)};
            row.fullRegister = true;
        } else {
            for (const std::string& part : splitTrimmed(label, '/')) {
                const auto tokens = splitTrimmed(part, ' ');
                ASSERT_TRUE(kOpcodes.count(tokens[0])) << label;
                const uint32_t offset = parseOffset(tokens.at(1));
                program.push_back(iType(kOpcodes.at(tokens[0]), kBase, kValue, offset));
                row.store = isStore(tokens[0]);
                if (program.size() == 1) row.row = 1 + int16_t(offset) / 16;
            }
            row.fullRegister = garbageStart;
        }
        executor.addCase(straightLineBody(0x100000, program), state);
        rows.push_back(row);
    }
    ASSERT_GT(rows.size(), 130u);
    ASSERT_TRUE(executor.run("hardware_lsu")) << executor.diagnostics;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const MachineState& s = executor.results[i];
        if (row.store) {
            uint64_t lo = 0, hi = 0;
            for (int b = 7; b >= 0; --b) {
                lo = (lo << 8) | s.memory[size_t(row.row * 16 + b)];
                hi = (hi << 8) | s.memory[size_t(row.row * 16 + 8 + b)];
            }
            EXPECT_EQ(lo, row.lo) << row.text;
            EXPECT_EQ(hi, row.hi) << row.text;
            continue;
        }
        EXPECT_EQ(s.gpr[kValue][0], row.lo) << row.text;
        if (row.fullRegister) {
            EXPECT_EQ(s.gpr[kValue][1], row.hi) << row.text << " (upper 64)";
        }
    }
}

// The R5900 has no load delay slot: the instruction right after a load reads
// the loaded value, not the register's earlier one.
TEST(HardwareLsu, LoadResultIsVisibleToTheNextInstruction) {
    REQUIRE_ORACLE_FILES();
    const std::string source = readFile(hardwareTestPath("ee/lsudelay.cpp"));
    std::smatch data;
    ASSERT_TRUE(std::regex_search(source, data, std::regex(R"(data = (0x[0-9A-Fa-f]+);)")));
    const uint32_t word = uint32_t(std::stoul(data[1].str(), nullptr, 16));
    // The one row is not indented: "lw: " and the value the program printed.
    const std::string text = readFile(hardwareTestPath("ee/lsudelay.expected"));
    const size_t at = text.find("lw: ");
    ASSERT_NE(at, std::string::npos);
    const uint32_t printed = uint32_t(std::stoul(text.substr(at + 4, 8), nullptr, 16));

    MachineState state;
    state.memory = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    state.gpr[kBase][0] = state.memoryBase;
    StandinExecutor executor;
    executor.addCase(straightLineBody(0x100000, {iType(15, 0, 8, 0x1122), iType(13, 8, 8, 0x3344),
                                                 iType(35, kBase, 8, 0), rType(37, 0, 8, kValue)}),
                     state);
    ASSERT_TRUE(executor.run("hardware_lsu_delay")) << executor.diagnostics;
    EXPECT_EQ(uint32_t(executor.results[0].gpr[kValue][0]), printed);
}
