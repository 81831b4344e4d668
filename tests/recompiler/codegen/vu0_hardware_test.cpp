// Real-console results of the VU0 test programs, reproduced in macro mode:
// each row's instruction sequence is translated and run in the stand-in
// runtime on the row's inputs (vu0_macro: integer operations and transfers;
// vu-hwtests: the CLIP judgement and the random-number register).
//
// Known differences, not compared:
// - transfer: the TPC row (it needs a VU0 microprogram run by the runtime),
//   the reserved control registers 19, 23, 24 and 25, and the write to FBRST
//   (28), which resets both vector units.
// - clip: the FCGET rows read in the middle of the CLIP pipeline (microcode
//   timing); macro mode has no such delay, so only the rows read after every
//   CLIP has retired are compared.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "hardware_fixtures.h"
#include "mmi_vu0_test_support.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

using Words = std::vector<uint32_t>;

// Paths into the vu-hwtests fixture tree, alongside the hardwareTestPath files used for vu0_macro.
std::string vuHardwarePath(const std::string& relative) {
    return std::string(FIXTURES_DIR) + "/vu-hwtests/" + relative;
}

// a is taken by value, so append returns a new concatenated sequence and leaves the callers'
// vectors unchanged.
Words append(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every sequence is translated as one straight-line body placed at the same address, 0x100000.
std::string translated(const Words& words) { return straightLineBody(0x100000, words); }

// "label: result" lines of an .expected file (a line without a result names
// a section and is skipped).
std::vector<std::pair<std::string, std::string>> labelledLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The line is split at the first ": ", so a label cannot contain that pair. Trailing
        // spaces and '\r' are stripped from the result so that files with CRLF line endings parse
        // the same way.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string result = line.substr(colon + 2);
        while (!result.empty() && (result.back() == ' ' || result.back() == '\r')) result.pop_back();
        if (result.empty()) continue;
        // The label stored is the first piece that splitTrimmed returns for the text before the
        // colon.
        rows.push_back({splitTrimmed(line.substr(0, colon), '\n')[0], result});
    }
    return rows;
}

// --- Instruction encoders of the sequences.
Words setVi(uint32_t vi, uint32_t value) {
    // MIPS LUI (opcode 15) and ORI (opcode 13) build the 32-bit value in GPR 8, then CTC2 moves it
    // into the VI register. For example, setVi(1, 0x1337) gives lui r8, 0; ori r8, r8, 0x1337;
    // ctc2 r8, vi1. GPR 8 is clobbered.
    return {iType(15, 0, 8, value >> 16), iType(13, 8, 8, value & 0xFFFF), cop2Transfer(6, 8, vi)};
}
// Function 62 with the same register as both fs and ft. laneDest chooses the memory lane loaded,
// which is x (8) in every call here.
uint32_t vilwr(uint32_t laneDest, uint32_t reg) { return vu0Special2(laneDest, reg, reg, 62); }
// The same VNOP word as the golden table row.
constexpr uint32_t kVnop = 0x4A0002FFu;

}  // namespace

TEST(Vu0Hardware, IntegerOperationsMatchConsole) {
    REQUIRE_ORACLE_FILES();
    const std::string source = readFile(hardwareTestPath("vu0_macro/integer.cpp"));
    const auto constants = parseSharedConstants(source);
    std::map<std::string, uint32_t> offsets;  // CVI_ name -> word offset in VU0 memory
    // Each CVI_ name is captured with its hex offset from vu_mem0. The offsets are in words, since
    // they index base.memory word by word below.
    const std::regex offsetPattern(R"((CVI_\w+)\s*=\s*vu_mem0\s*\+\s*(0x[0-9A-Fa-f]+))");
    for (std::sregex_iterator it(source.begin(), source.end(), offsetPattern), end; it != end; ++it)
        offsets[(*it)[1].str()] = uint32_t(std::stoul((*it)[2].str(), nullptr, 16));
    ASSERT_EQ(offsets.size(), 11u);

    Vu0State base;
    for (const auto& [name, offset] : offsets) {
        // The constant for CVI_X is named C_X (substr(4) drops "CVI_"). at() throws if the source
        // does not define it.
        const auto& words = constants.at("C_" + name.substr(4));
        for (size_t i = 0; i < 4; ++i) base.memory[offset + i] = words[i];
    }
    // SET_VI_M: the quadword index of the constant, then VILWR of one lane.
    auto setViFromMemory = [&](uint32_t vi, const std::string& name, uint32_t laneDest) {
        // The word offset divided by 4 is the quadword index loaded into the VI register. For
        // example, offset 0x10 loads index 4. The trailing VNOP follows the VILWR.
        return append(setVi(vi, offsets.at(name) / 4), {vilwr(laneDest, vi), kVnop});
    };
    // These function numbers match the integer rows of the golden test.
    const std::map<std::string, uint32_t> functions = {{"viadd", 48}, {"visub", 49}, {"viand", 52}, {"vior", 53}, {"viaddi", 50}};

    struct Row {
        std::string label;
        uint32_t expected;
    };
    std::vector<Row> rows;
    Vu0Runner runner;
    std::string section;
    for (const ExpectedRow& expected : parseExpectedRows(readFile(hardwareTestPath("vu0_macro/integer.expected")))) {
        const std::string& op = expected.section;
        ASSERT_TRUE(functions.count(op)) << op;
        const uint32_t function = functions.at(op);
        const bool immediate = op == "viaddi";
        // VIADDI puts its destination in the ft slot and the immediate, masked to five bits, in
        // the fd slot. The register forms put t in ft, s in fs and d in fd.
        auto operation = [&](uint32_t d, uint32_t s, uint32_t t) {
            return immediate ? vu0Word(0, d, s, t & 0x1F, function) : vu0Word(0, t, s, d, function);
        };
        const std::string operands = splitTrimmed(expected.label.substr(op.size()), '\n')[0];
        Words words;
        // Rows that write VI0 first load other registers with distinct values, so that a write
        // that was not dropped would be visible.
        if (operands == "-> $0") {
            if (immediate)
                words = append(append(setViFromMemory(1, "CVI_GARBAGE1", 4), setViFromMemory(2, "CVI_GARBAGE1", 2)),
                               {operation(0, 2, 4)});
            else
                words = append(append(append(setVi(1, 0x1337), setVi(2, 0xDEAD)), setVi(3, 0x7331)), {operation(0, 2, 3)});
            // VI1 = VI0 | VI0 copies VI0 into VI1, the register compared below. The expected value
            // therefore shows that VI0 stayed zero.
            words.push_back(vu0Word(0, 0, 0, 1, 53));  // vior vi01, vi00, vi00
        } else {
            const auto parts = splitTrimmed(operands, ',');
            if (parts[0].rfind("CVI_", 0) == 0) {
                // VI1 is first loaded with garbage from memory, so the compared result comes only
                // from the operation under test.
                words = append(setViFromMemory(1, "CVI_GARBAGE1", 8), setViFromMemory(2, parts[0], 8));
                if (immediate) {
                    words.push_back(operation(1, 2, uint32_t(std::stoi(parts[1]))));
                } else {
                    words = append(words, setViFromMemory(3, parts[1], 8));
                    words.push_back(operation(1, 2, 3));
                }
            } else {
                // stoll accepts negative operands. After the cast to uint32_t, setVi loads both
                // halves; for example, -1 becomes 0xFFFF in LUI and 0xFFFF in ORI.
                words = append(setVi(1, 0x1337), setVi(2, uint32_t(std::stoll(parts[0]))));
                if (immediate) {
                    words.push_back(operation(1, 2, uint32_t(std::stoi(parts[1]))));
                } else {
                    words = append(words, setVi(3, uint32_t(std::stoll(parts[1]))));
                    words.push_back(operation(1, 2, 3));
                }
            }
        }
        // The first space-separated token of the result is the expected VI1 value in hex.
        const std::string value = splitTrimmed(expected.result, ' ')[0];
        rows.push_back({op + " " + operands, uint32_t(std::stoul(value, nullptr, 16))});
        // Every row except the VI0 rows must be recorded on the console as leaving the flags
        // unchanged, which the checks on status, MAC and clip below rely on.
        if (operands != "-> $0") {
            EXPECT_NE(expected.result.find("(no flag changes)"), std::string::npos) << rows.back().label;
        }
        // Every case starts from the same memory image. Results come back in the order the cases
        // were added, and rows[i] follows that same order.
        runner.addCase(translated(words), base);
    }
    ASSERT_GT(rows.size(), 100u);
    // All cases run in one batch. The diagnostics are truncated so that a build failure stays
    // readable.
    ASSERT_TRUE(runner.run("vu0_integer")) << runner.diagnostics.substr(0, 4000);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Vu0State& s = runner.results[i];
        EXPECT_EQ(s.vi[1], rows[i].expected) << rows[i].label;
        EXPECT_EQ(s.vi[0], 0u) << rows[i].label;
        EXPECT_EQ(s.status, 0u) << rows[i].label << " (flags)";
        EXPECT_EQ(s.mac, 0u) << rows[i].label << " (flags)";
        EXPECT_EQ(s.clip, 0u) << rows[i].label << " (flags)";
    }
}

TEST(Vu0Hardware, TransfersMatchConsole) {
    REQUIRE_ORACLE_FILES();
    // CF_PATTERN: three quadwords of the test source.
    const std::string source = readFile(hardwareTestPath("vu0_macro/transfer.cpp"));
    // The three quadwords are read from the console test's own source, so the pattern cannot drift
    // from it.
    const size_t start = source.find("CF_PATTERN[3][4]");
    ASSERT_NE(start, std::string::npos);
    const std::string block = source.substr(start, source.find("};", start) - start);
    std::vector<uint32_t> pattern;
    const std::regex hex(R"(0x[0-9A-Fa-f]+)");
    for (std::sregex_iterator it(block.begin(), block.end(), hex), end; it != end; ++it)
        pattern.push_back(uint32_t(std::stoul(it->str(), nullptr, 16)));
    // Three quadwords of four words each.
    ASSERT_EQ(pattern.size(), 12u);

    const std::set<std::string> knownDifferences = {
        "TPC's value after executing VU subroutine", "ctc2 -> vi19", "ctc2 -> vi23", "ctc2 -> vi24",
        "ctc2 -> vi25", "ctc2 -> vi28"};
    // The 32-bit value fills both halves of both 64-bit parts, so all four words of the 128-bit
    // GPR are equal.
    auto fill = [](Vu0State& s, uint32_t reg, uint32_t value) {
        const uint64_t doubled = (uint64_t(value) << 32) | value;  // SET_U128
        s.gpr[reg] = {doubled, doubled};
    };
    // Reads the signed byte offset written after the mnemonic in the label.
    auto offsetOf = [](const std::string& text) { return int32_t(std::stoi(text)); };

    struct Row {
        std::string label;
        std::string expected;
        int resultRam = -1;     // quadword of main memory printed, or -1 for a register
        uint32_t resultRegister = 6;
        bool single = false;    // one 32-bit word printed
    };
    std::vector<Row> rows;
    Vu0Runner runner;
    for (const auto& [label, result] : labelledLines(readFile(hardwareTestPath("vu0_macro/transfer.expected")))) {
        if (knownDifferences.count(label)) continue;
        Vu0State s;
        for (size_t i = 0; i < pattern.size(); ++i) s.ram[i] = pattern[i];
        // GPR 4 holds the base address for the load and store offsets. With base + 16, offsets of
        // -16, 0 and 16 reach pattern quadwords 0, 1 and 2.
        s.gpr[4] = {kVu0RamBase + 16, 0};  // &CF_PATTERN[1] or &WRITE_BUFFER[1]
        Row row{label, result};
        Words words;
        if (label.rfind("lqc2 ", 0) == 0 && label != "lqc2 -> $vf0") {
            fill(s, 6, 0x01234567);
            // VF1 is preset from GPR 6, then LQC2 (opcode 54) loads VF1 from GPR 4 plus the
            // offset, then QMFC2 copies VF1 back to GPR 6 for the comparison. The offset is cut to
            // 16 bits, so -16 becomes 0xFFF0.
            words = {cop2Transfer(5, 6, 1), iType(54, 4, 1, uint32_t(offsetOf(label.substr(5))) & 0xFFFF),
                     cop2Transfer(1, 6, 1)};
        } else if (label == "lqc2 -> $vf0") {
            s.gpr[4] = {kVu0RamBase, 0};
            // Loads into VF0 and reads VF0 back, so the result shows what VF0 holds after a load.
            words = {iType(54, 4, 0, 0), kVnop, cop2Transfer(1, 6, 0)};
        } else if (label.rfind("sqc2 ", 0) == 0) {
            const int32_t offset = offsetOf(label.substr(5));
            // Each offset gets its own fill value so that the stored quadword shows which row
            // wrote it.
            fill(s, 6, offset == 0 ? 0x01234567 : (offset == 16 ? 0x89ABCDEF : 0x76543210));
            words = {cop2Transfer(5, 6, 1), iType(62, 4, 1, uint32_t(offset) & 0xFFFF)};
            // SQC2 (opcode 62) stores to pattern quadword 1 + offset / 16. For example, offset -16
            // is quadword 0 and offset 16 is quadword 2.
            row.resultRam = 1 + offset / 16;
        } else if (label == "cfc2" || label == "cfc2 -> $0") {
            fill(s, 6, 0x12345678);
            // ADDIU of 0xFFFF into GPR 8 gives all ones. That value goes to control register 21
            // (I, as in the golden test) and is then read back into GPR 6, or into GPR 0 for the
            // "$0" row.
            words = {iType(9, 0, 8, 0xFFFF), kVnop, cop2Transfer(6, 8, 21), kVnop,
                     cop2Transfer(2, label == "cfc2" ? 6 : 0, 21)};
            if (label != "cfc2") row.resultRegister = 0;
        } else if (label.rfind("ctc2 -> vi", 0) == 0) {
            const uint32_t reg = uint32_t(std::stoul(label.substr(10)));
            // All ones are written to the register and read back into GPR 9. Only the low 32 bits
            // are compared (single).
            words = {iType(9, 0, 8, 0xFFFF), kVnop, cop2Transfer(6, 8, reg), kVnop, cop2Transfer(2, 9, reg)};
            row.resultRegister = 9;
            row.single = true;
        } else if (label == "qmfc2" || label == "qmfc2 -> $0") {
            fill(s, 6, 0x12345678);
            words = {kVnop, cop2Transfer(1, label == "qmfc2" ? 6 : 0, 0)};
            if (label != "qmfc2") row.resultRegister = 0;
        } else if (label == "qmtc2" || label == "qmtc2 -> $vf0") {
            fill(s, 6, 0x12345678);
            const uint32_t vf = label == "qmtc2" ? 1 : 0;
            words = {kVnop, cop2Transfer(5, 6, vf), kVnop, cop2Transfer(1, 6, vf)};
        } else {
            // FAIL() returns from the whole test, so an unrecognised label stops every row.
            FAIL() << "unknown row " << label;
        }
        rows.push_back(row);
        runner.addCase(translated(words), s);
    }
    ASSERT_EQ(rows.size(), 24u);
    ASSERT_TRUE(runner.run("vu0_transfer")) << runner.diagnostics.substr(0, 4000);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Vu0State& s = runner.results[i];
        const Row& row = rows[i];
        // The expected text prints the highest word first, so word w of the actual value is
        // compared with words[3 - w].
        const auto words = splitTrimmed(row.expected, ' ');
        if (row.single) {
            EXPECT_EQ(uint32_t(s.gpr[row.resultRegister][0]), uint32_t(std::stoul(words[0], nullptr, 16))) << row.label;
            continue;
        }
        ASSERT_EQ(words.size(), 4u) << row.label;
        uint32_t actual[4];
        for (int w = 0; w < 4; ++w) {
            if (row.resultRam >= 0)
                actual[w] = s.ram[size_t(row.resultRam) * 4 + size_t(w)];
            else
                actual[w] = uint32_t(s.gpr[row.resultRegister][w / 2] >> (32 * (w % 2)));
        }
        for (int w = 0; w < 4; ++w)
            EXPECT_EQ(actual[w], uint32_t(std::stoul(words[3 - w], nullptr, 16))) << row.label << " word " << w;
    }
}

TEST(Vu0Hardware, ClipJudgementsMatchConsole) {
    REQUIRE_ORACLE_FILES();
    const auto constants = parseSharedConstants(readFile(vuHardwarePath("upper/clip.cpp")));
    auto vf = [&](const std::string& name) {
        const auto& w = constants.at(name);
        return std::array<uint32_t, 4>{w[0], w[1], w[2], w[3]};
    };
    // The clip word takes fs as its third argument and ft as its second. Its first argument, 14,
    // is not changed by any row.
    auto clip = [](uint32_t fs, uint32_t ft) { return vu0Special2(14, ft, fs, 31); };

    // Basic rows: "<fs> x <ft>" of the test's PerformBasic calls.
    const std::map<std::string, std::pair<std::string, std::string>> basic = {
        {"FULL POS x -1", {"C_FULLPOS", "C_WNEGONE"}}, {"FULL NEG x -1", {"C_FULLNEG", "C_WNEGONE"}},
        {"HALF POS x -1", {"C_HALFPOS", "C_WNEGONE"}}, {"HALF NEG x -1", {"C_HALFNEG", "C_WNEGONE"}},
        {"HALF NEG x  0", {"C_HALFNEG", "C_WZERO"}}, {"HALF NEG x -0", {"C_HALFNEG", "C_WNEGZERO"}},
        {" 0 x -0", {"C_WZERO", "C_WNEGZERO"}}, {"-0 x  0", {"C_WNEGZERO", "C_WZERO"}},
        {"FULL POS x FULL POS", {"C_FULLPOS", "C_FULLPOS"}}, {"HALF NEG x HALF NEG", {"C_HALFNEG", "C_HALFNEG"}},
        {"MIN x 0", {"C_MIN", "C_WZERO"}}, {"MAX x 0", {"C_MAX", "C_WZERO"}},
        {"0 x MIN", {"C_WZERO", "C_MIN"}}, {"0 x MAX", {"C_WZERO", "C_MAX"}},
    };
    std::vector<std::pair<std::string, uint32_t>> expected;
    std::vector<std::string> unlabelled;
    std::istringstream in(readFile(vuHardwarePath("upper/clip.expected")));
    std::string line;
    const std::string prefix = "Basic test: ";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            // The last " -> " separates the label from the hex value, so labels that contain
            // spaces still parse.
            const size_t arrow = line.rfind(" -> ");
            expected.push_back({line.substr(prefix.size(), arrow - prefix.size()),
                                uint32_t(std::stoul(line.substr(arrow + 4), nullptr, 16))});
        } else if (line.size() == 4 && std::isxdigit(static_cast<unsigned char>(line[0]))) {
            unlabelled.push_back(line);
        }
    }
    ASSERT_EQ(expected.size(), basic.size());
    ASSERT_EQ(unlabelled.size(), 14u);  // ten of the first multi test, four of the second

    Vu0Runner runner;
    for (const auto& [label, value] : expected) {
        ASSERT_TRUE(basic.count(label)) << label;
        Vu0State s;
        // fs goes in VF1 and ft in VF2 for every basic row.
        s.vf[1] = vf(basic.at(label).first);
        s.vf[2] = vf(basic.at(label).second);
        runner.addCase(translated({clip(1, 2)}), s);
    }
    // The multi tests after every judgement has reached the clip flag.
    Vu0State multi;
    multi.vf[1] = vf("C_FULLPOS");
    multi.vf[2] = vf("C_FULLNEG");
    multi.vf[3] = vf("C_HALFPOS");
    multi.vf[4] = vf("C_HALFNEG");
    multi.vf[5] = vf("C_WNEGONE");
    // These clips use VF0 as ft, which holds (0, 0, 0, 1) according to the golden test.
    runner.addCase(translated({clip(1, 0), clip(2, 0), clip(3, 0), clip(4, 0)}), multi);
    runner.addCase(translated({clip(1, 0), clip(1, 5), clip(2, 0), clip(2, 5), clip(3, 0), clip(3, 5), clip(4, 0),
                               clip(4, 5)}),
                   multi);
    ASSERT_TRUE(runner.run("vu0_clip")) << runner.diagnostics.substr(0, 4000);
    // The 0xFFF mask keeps the low 12 bits, which are the two most recent six-bit judgements.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(runner.results[i].clip & 0xFFF, expected[i].second) << expected[i].first;
    // Only the final reading of each multi test is compared: index 9 is the last of the first ten
    // lines, and index 13 is the last of the following four.
    EXPECT_EQ(runner.results[expected.size()].clip & 0xFFF, std::stoul(unlabelled[9], nullptr, 16)) << "multi test";
    EXPECT_EQ(runner.results[expected.size() + 1].clip & 0xFFF, std::stoul(unlabelled[13], nullptr, 16))
        << "multi test 2";
    // Four judgements of six bits each; the oldest falls out at the top.
    EXPECT_EQ(runner.results[expected.size() + 1].clip >> 24, 0u);
}

TEST(Vu0Hardware, RandomRegisterMatchesConsole) {
    REQUIRE_ORACLE_FILES();
    const auto constants = parseSharedConstants(readFile(vuHardwarePath("lower/random.cpp")));
    auto vf = [&](const std::string& name) {
        const auto& w = constants.at(name);
        return std::array<uint32_t, 4>{w[0], w[1], w[2], w[3]};
    };
    // Functions 66 (RINIT) and 67 (RXOR) take the lane of fs chosen by lane. Functions 65 (RGET)
    // and 64 (RNEXT) write all four lanes of ft.
    auto rinit = [](uint32_t lane, uint32_t fs) { return vu0Special2(lane, 0, fs, 66); };
    auto rxor = [](uint32_t lane, uint32_t fs) { return vu0Special2(lane, 0, fs, 67); };
    auto rget = [](uint32_t ft) { return vu0Special2(15, ft, 0, 65); };
    auto rnext = [](uint32_t ft) { return vu0Special2(15, ft, 0, 64); };

    // Expected lines in order: RINIT 4, RXOR 4, then 4 RNEXT results for each
    // of 8 seeds; every line holds one value in all four lanes.
    std::vector<uint32_t> expected;
    std::istringstream in(readFile(vuHardwarePath("lower/random.expected")));
    std::string line;
    // The pattern takes eight hex digits that follow the leading whitespace and an optional
    // "digit: ", and that end at a "/".
    const std::regex value(R"(^\s+(?:\d: )?([0-9a-f]{8})/)");
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_search(line, match, value)) expected.push_back(uint32_t(std::stoul(match[1].str(), nullptr, 16)));
    }
    // 4 RINIT values, 4 RXOR values and 8 × 4 RNEXT values give 40.
    ASSERT_EQ(expected.size(), 40u);

    Vu0Runner runner;
    Vu0State base;
    base.vf[16] = vf("C_GARBAGE");
    // Case 0 seeds from each lane of VF16 in turn and reads R into VF1 to VF4 after each seed.
    runner.addCase(translated({rinit(0, 16), rget(1), rinit(1, 16), rget(2), rinit(2, 16), rget(3), rinit(3, 16), rget(4)}),
                   base);
    // Case 1 first seeds from lane x of VF0, which is zero, then XORs in each lane of VF16,
    // reading R after each XOR.
    runner.addCase(translated({rinit(0, 0), rxor(0, 16), rget(1), rxor(1, 16), rget(2), rxor(2, 16), rget(3), rxor(3, 16),
                               rget(4)}),
                   base);
    // Cases 2 to 9 cover two seeds times four lanes, with four RNEXT results per case.
    for (const char* seed : {"C_ZEROONE", "C_GARBAGE"})
        for (uint32_t lane = 0; lane < 4; ++lane) {
            Vu0State s;
            s.vf[16] = vf(seed);
            runner.addCase(translated({rinit(lane, 16), rnext(1), rnext(2), rnext(3), rnext(4)}), s);
        }
    ASSERT_TRUE(runner.run("vu0_random")) << runner.diagnostics.substr(0, 4000);
    // Case c, register r compares with expected[c * 4 + r - 1]. Every lane is checked against the
    // same value because each printed line holds one value for all four lanes.
    for (size_t c = 0; c < runner.results.size(); ++c)
        for (uint32_t reg = 1; reg <= 4; ++reg)
            for (uint32_t lane = 0; lane < 4; ++lane)
                EXPECT_EQ(runner.results[c].vf[reg][lane], expected[c * 4 + reg - 1])
                    << "case " << c << " vf" << reg << " lane " << lane;
}
