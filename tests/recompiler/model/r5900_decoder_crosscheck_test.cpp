// Cross-check of the decoder against an independent disassembler: every word
// of real R5900 executables and of a generated file covering every encoding
// class is decoded, and the decoder's branch, jump, load and store answers are
// compared with the mnemonic class that the binutils objdump prints.

#include "recompiler/model/r5900_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mips_cross_tools.h"
#include "oracle_files.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;
using namespace dec_test;

// The answers compared, in one order.
enum Answer { kBranch, kJump, kLoad, kStore, kAnswerCount };
// Indexed by Answer, so the order must match the enum; the names go into statistics keys and
// messages.
constexpr const char* kAnswerNames[kAnswerCount] = {"branch", "jump", "load", "store"};

const std::set<std::string> kJumpMnemonics = {"j", "jal", "jr", "jalr"};
// Mnemonics as they look after baseMnemonic, so VU0 macro loads appear without their lane suffix.
const std::set<std::string> kLoadMnemonics = {"lb",   "lbu",  "lh",   "lhu",  "lw",   "lwu",  "lwl",  "lwr",
                                              "ld",   "ldl",  "ldr",  "lq",   "ll",   "lld",  "lwc1", "ldc1",
                                              "lwc2", "ldc2", "lqc2", "vlqi", "vlqd", "vilwr"};
const std::set<std::string> kStoreMnemonics = {"sb",   "sh",   "sw",   "swl",  "swr",  "sd",   "sdl",
                                               "sdr",  "sq",   "sc",   "scd",  "swc1", "sdc1", "swc2",
                                               "sdc2", "sqc2", "vsqi", "vsqd", "viswr"};

// The mnemonic without its VU destination suffix ("vlqi.xyzw" -> "vlqi").
std::string baseMnemonic(const std::string& mnemonic) {
    // Only names beginning with 'v' are cut, at the first '.'; a name without '.' is kept whole
    // because find returns npos.
    if (!mnemonic.empty() && mnemonic[0] == 'v') return mnemonic.substr(0, mnemonic.find('.'));
    return mnemonic;
}

// Derives the expected answers from the objdump mnemonic alone, with the four results in Answer
// order.
std::array<bool, kAnswerCount> objdumpClass(const std::string& mnemonic) {
    const std::string base = baseMnemonic(mnemonic);
    std::array<bool, kAnswerCount> c{};
    // Any name starting with 'b' counts as a branch (beq, bnel, bc2t), except break.
    c[kBranch] = base[0] == 'b' && base != "break";
    c[kJump] = kJumpMnemonics.count(base) != 0;
    c[kLoad] = kLoadMnemonics.count(base) != 0;
    c[kStore] = kStoreMnemonics.count(base) != 0;
    return c;
}

// Built in Answer order so that it lines up element by element with objdumpClass.
std::array<bool, kAnswerCount> decoderClass(const Instruction& in) {
    return {in.isBranch, in.isJump, in.isLoad, in.isStore};
}

// Every deliberate difference: which words, which answer, and why.
struct Difference {
    const char* what;
    Answer answer;
    // Receives the raw word and the base mnemonic, because findDeliberate strips the suffix before
    // calling it.
    bool (*matches)(uint32_t word, const std::string& mnemonic);
    const char* reason;
};

// Standard MIPS fields: opcode is bits 31..26, rs 25..21, rt 20..16, function 5..0.
constexpr uint32_t opcodeOf(uint32_t word) { return word >> 26; }
constexpr uint32_t rsOf(uint32_t word) { return (word >> 21) & 0x1F; }
constexpr uint32_t rtOf(uint32_t word) { return (word >> 16) & 0x1F; }
constexpr uint32_t functionOf(uint32_t word) { return word & 0x3F; }
constexpr bool isSpecial2Index(uint32_t word, uint32_t index) {
    return opcodeOf(word) == 18 && (word & (1u << 25)) && (functionOf(word) & 0x3C) == 0x3C &&
           ((((word >> 6) & 0x1F) << 2) | (word & 3)) == index;
}

// A mismatch found in this table is only counted; a mismatch that no entry excuses is reported as
// unexpected and fails the test. Each entry excuses one answer only, and most of them apply only
// where objdump printed .word, its form for words it cannot decode.
const Difference kDeliberateDifferences[] = {
    {"LL, LLD, LWC2", kLoad,
     [](uint32_t w, const std::string& m) { return m == ".word" && (opcodeOf(w) == 48 || opcodeOf(w) == 52 || opcodeOf(w) == 50); },
     "objdump has no R5900 spelling for them; the decoder classifies them as loads"},
    {"SC, SCD, SWC2", kStore,
     [](uint32_t w, const std::string& m) { return m == ".word" && (opcodeOf(w) == 56 || opcodeOf(w) == 60 || opcodeOf(w) == 58); },
     "objdump has no R5900 spelling for them; the decoder classifies them as stores"},
    {"LDC1", kLoad, [](uint32_t w, const std::string& m) { return m == ".word" && opcodeOf(w) == 53; },
     "the R5900 FPU has no double loads, so objdump does not decode it; the decoder library reports a load"},
    {"SDC1", kStore, [](uint32_t w, const std::string& m) { return m == ".word" && opcodeOf(w) == 61; },
     "the R5900 FPU has no double stores, so objdump does not decode it; the decoder library reports a store"},
    {"BLEZ, BGTZ, BLEZL, BGTZL with rt != 0", kBranch,
     [](uint32_t w, const std::string& m) {
         const uint32_t op = opcodeOf(w);
         // Opcodes 6, 7, 22 and 23 are BLEZ, BGTZ, BLEZL and BGTZL.
         return m == ".word" && (op == 6 || op == 7 || op == 22 || op == 23) && rtOf(w) != 0;
     },
     "the decoder library ignores the rt field, which objdump requires to be zero"},
    {"BC2 with a condition code above 3", kBranch,
     [](uint32_t w, const std::string& m) { return m == ".word" && opcodeOf(w) == 18 && rsOf(w) == 8; },
     "every COP2 rs 8 word is a BC2 branch to the decoder; objdump knows only the four BC2 conditions"},
    {"JR and JALR with must-be-zero fields set", kJump,
     [](uint32_t w, const std::string& m) {
         // Matches any undecoded JR or JALR word, whichever of its other fields is set.
         return m == ".word" && opcodeOf(w) == 0 && (functionOf(w) == 8 || functionOf(w) == 9);
     },
     "the decoder classifies SPECIAL words by their function field alone"},
    {"VILWR with a destination of more than one lane", kLoad,
     [](uint32_t w, const std::string& m) { return m == "c2" && isSpecial2Index(w, 62); },
     "the decoder classifies VU0 macro operations by their index alone; objdump prints such words as c2"},
    {"VISWR with a destination of more than one lane", kStore,
     [](uint32_t w, const std::string& m) { return m == "c2" && isSpecial2Index(w, 63); },
     "the decoder classifies VU0 macro operations by their index alone; objdump prints such words as c2"},
    {"VISWR", kLoad, [](uint32_t, const std::string& m) { return m == "viswr"; },
     "the decoder library also reports VISWR as a load, and the decoder keeps that answer"},
    {"VLQI, VLQD", kLoad, [](uint32_t, const std::string& m) { return m == "vlqi" || m == "vlqd"; },
     "the decoder keeps the library's answer (not a load) for these VU0 macro loads; no reader uses it"},
    {"VSQI, VSQD", kStore, [](uint32_t, const std::string& m) { return m == "vsqi" || m == "vsqd"; },
     "the decoder keeps the library's answer (not a store) for these VU0 macro stores; no reader uses it"},
};

// The first entry whose answer and predicate both match wins; null means the difference is
// unexpected.
const Difference* findDeliberate(uint32_t word, const std::string& mnemonic, Answer answer) {
    const std::string base = baseMnemonic(mnemonic);
    for (const Difference& d : kDeliberateDifferences) {
        if (answer == d.answer && d.matches(word, base)) return &d;
    }
    return nullptr;
}

struct CrossCheckStats {
    size_t words = 0;
    // Keyed by the entry's label plus the answer name, and summed across every crossCheck call
    // that shares these stats.
    std::map<std::string, size_t> deliberate;           // "mnemonic answer" -> count
    // Keyed by base mnemonic plus answer name; at most five examples are kept per key.
    std::map<std::string, std::vector<std::string>> unexpected;  // "mnemonic answer" -> examples
};

// Disassembles `words` (little-endian, loaded at `base`) with objdump and
// compares every word.
void crossCheck(const std::vector<uint32_t>& words, uint32_t base, CrossCheckStats& stats) {
    TempDir dir;
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        // This is the inverse of toWords: word 0x12345678 becomes bytes 78 56 34 12.
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
    const fs::path bin = dir.path() / "words.bin";
    writeFile(bin, bytes);
    // Large enough for "0x" plus eight hex digits and the terminator.
    char vma[16];
    std::snprintf(vma, sizeof vma, "0x%x", base);
    int status = 0;
    // -D disassembles everything in the raw (-b binary) file, -z keeps runs of zero words from
    // being collapsed so that every address gets a line, and --adjust-vma makes the printed
    // addresses start at base.
    const std::string listing = runCommand("mipsel-linux-gnu-objdump -D -z -b binary -m mips:5900 -EL --adjust-vma=" +
                                               std::string(vma) + " '" + bin.string() + "'",
                                           status);
    // Placed before CaptureStderr, so a failing assertion returns without leaving stderr captured.
    ASSERT_EQ(status, 0);

    // "  100000:\tffffffff \tsd\tra,-1(ra)"
    std::map<uint32_t, std::string> mnemonics;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The address ends at ":\t", the hex bytes follow, and the mnemonic lies between the next
        // two tabs; header lines lack that shape and are skipped.
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const size_t tab = line.find('\t', colon + 2);
        if (tab == std::string::npos) continue;
        const size_t end = line.find('\t', tab + 1);
        uint32_t address = 0;
        try {
            // stoul skips the leading spaces and throws on non-hex text, so such lines are dropped
            // through the catch.
            address = static_cast<uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
        } catch (const std::exception&) {
            continue;
        }
        // Without a third tab (a mnemonic with no operands), the rest of the line is the mnemonic.
        mnemonics[address] = line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
    }

    R5900Decoder decoder;
    testing::internal::CaptureStderr();  // unknown MMI functions print a notice
    for (size_t i = 0; i < words.size(); ++i) {
        // This address is computed the same way as objdump's adjusted ones, so the map lookup
        // pairs each word with its own line.
        const uint32_t address = base + 4 * static_cast<uint32_t>(i);
        const Instruction in = decoder.decodeInstruction(address, words[i], false);
        ++stats.words;
        const auto it = mnemonics.find(address);
        if (it == mnemonics.end()) {
            // Every word without a listing line shares this one key, with up to five decimal
            // addresses as examples.
            auto& missing = stats.unexpected["(no objdump line)"];
            if (missing.size() < 5) missing.push_back(std::to_string(address));
            continue;
        }
        const auto expected = objdumpClass(it->second);
        const auto actual = decoderClass(in);
        // The four answers are compared separately, so one word can record up to four differences.
        for (int a = 0; a < kAnswerCount; ++a) {
            if (expected[a] == actual[a]) continue;
            const std::string key = baseMnemonic(it->second) + " " + kAnswerNames[a];
            if (const Difference* d = findDeliberate(words[i], it->second, static_cast<Answer>(a))) {
                ++stats.deliberate[std::string(d->what) + " " + kAnswerNames[a]];
            } else if (stats.unexpected[key].size() < 5) {
                char text[64];
                // The bools are promoted to int for %d, giving for example "0x12345678 (decoder 1,
                // objdump 0)".
                std::snprintf(text, sizeof text, "0x%08x (decoder %d, objdump %d)", words[i], actual[a], expected[a]);
                stats.unexpected[key].push_back(text);
            }
        }
    }
    // Ends the capture and discards the notices.
    testing::internal::GetCapturedStderr();
}

std::string describe(const CrossCheckStats& stats) {
    std::ostringstream out;
    for (const auto& [key, examples] : stats.unexpected) {
        out << "  " << key << ":";
        for (const std::string& e : examples) out << " " << e;
        out << "\n";
    }
    return out.str();
}

// The .text words and load address of an executable.
bool readText(const fs::path& elf, std::vector<uint32_t>& words, uint32_t& address) {
    int status = 0;
    const std::string sections = runCommand("mipsel-linux-gnu-readelf -SW '" + elf.string() + "'", status);
    std::smatch m;
    // Picks the Addr column of the .text row in the readelf -SW table, so "[ 1] .text PROGBITS
    // 00100000 ..." gives 0x100000; a readelf failure or a missing .text returns false.
    if (status != 0 || !std::regex_search(sections, m, std::regex(R"(\s\.text\s+PROGBITS\s+([0-9a-f]+))"))) {
        return false;
    }
    address = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
    TempDir dir;
    const fs::path bin = dir.path() / "text.bin";
    runCommand("mipsel-linux-gnu-objcopy -O binary -j .text '" + elf.string() + "' '" + bin.string() + "'", status);
    if (status != 0) return false;
    words = toWords(readFile(bin));
    return true;
}

// A missing subdirectory is skipped rather than reported, and sorting fixes the order in which
// executables are checked.
std::vector<fs::path> fixtureExecutables() {
    std::vector<fs::path> out;
    for (const char* dir : {"ee-elf", "ee-hwtests"}) {
        const fs::path root = fs::path(FIXTURES_DIR) / dir;
        if (!fs::exists(root)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file() && e.path().extension() == ".elf") out.push_back(e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(R5900DecoderCrossCheck, RealExecutablesAgreeWithObjdump) {
    REQUIRE_ORACLE_FILES();
    if (!haveCrossTools()) GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
    const auto elves = fixtureExecutables();
    // The exact count catches a fixture tree that is only partly present.
    ASSERT_EQ(elves.size(), 25u) << "the fixture executables are missing";
    CrossCheckStats stats;
    for (const fs::path& elf : elves) {
        std::vector<uint32_t> words;
        uint32_t address = 0;
        ASSERT_TRUE(readText(elf, words, address)) << elf;
        crossCheck(words, address, stats);
    }
    // A lower bound that catches a .text that read back nearly empty.
    EXPECT_GT(stats.words, 400000u);
    EXPECT_TRUE(stats.unexpected.empty()) << "differences from objdump:\n" << describe(stats);
    std::cout << "decoded " << stats.words << " words of " << elves.size() << " executables\n";
    // Deliberate differences are only printed and never fail the test.
    for (const auto& [key, count] : stats.deliberate) std::cout << "  deliberate: " << key << ": " << count << "\n";
}

// Random words covering every encoding class: every main opcode, every
// function of the SPECIAL, REGIMM, COP0, COP1, COP2 and MMI tables, every
// MMI sub-function and all 128 Special2 indices, with random operand fields.
std::vector<uint32_t> generatedWords() {
    // The fixed seed gives the same words on every run, so any reported word can be reproduced.
    std::mt19937 rng(20241214);
    std::vector<uint32_t> words;
    // Bits set in keepMask come from fixed and all others are random; with 0xFC000000 and op <<
    // 26, the opcode is fixed and the low 26 bits vary.
    auto randomBits = [&](uint32_t keepMask, uint32_t fixed) { return (rng() & ~keepMask) | fixed; };
    // Each round adds 64 + 6 × 64 + 32 + 96 + 6 × 32 + 128 = 896 words, which gives 14336 in all.
    constexpr int kPerEncoding = 16;
    for (int n = 0; n < kPerEncoding; ++n) {
        for (uint32_t op = 0; op < 64; ++op) words.push_back(randomBits(0xFC000000u, op << 26));
        for (uint32_t f = 0; f < 64; ++f) {
            words.push_back(randomBits(0xFC00003Fu, f));                       // SPECIAL
            words.push_back(randomBits(0xFC00003Fu, (28u << 26) | f));         // MMI
            // The wider mask also fixes rs: 16 selects the C0 and S formats, and 20 selects W.
            words.push_back(randomBits(0xFFE0003Fu, (16u << 26) | (16u << 21) | f));  // COP0 C0
            words.push_back(randomBits(0xFFE0003Fu, (17u << 26) | (16u << 21) | f));  // COP1 S
            words.push_back(randomBits(0xFFE0003Fu, (17u << 26) | (20u << 21) | f));  // COP1 W
            words.push_back(randomBits(0xFE00003Fu, (18u << 26) | (1u << 25) | f));   // COP2 Special1
        }
        // REGIMM, opcode 1, is decoded by its rt field.
        for (uint32_t rt = 0; rt < 32; ++rt) words.push_back(randomBits(0xFC1F0000u, (1u << 26) | (rt << 16)));
        for (uint32_t rs = 0; rs < 32; ++rs) {
            for (uint32_t cop : {16u, 17u, 18u}) words.push_back(randomBits(0xFFE00000u, (cop << 26) | (rs << 21)));
        }
        for (uint32_t group : {8u, 9u, 40u, 41u, 48u, 49u}) {
            for (uint32_t sa = 0; sa < 32; ++sa) {
                // These MMI functions select a sub-table through the sa field in bits 10..6, so
                // every sa value is covered.
                words.push_back(randomBits(0xFC0007FFu, (28u << 26) | (sa << 6) | group));
            }
        }
        for (uint32_t index = 0; index < 128; ++index) {
            // The index is encoded as isSpecial2Index reads it: the upper five bits go to bits
            // 10..6 and the low two go next to 0x3C.
            words.push_back(randomBits(0xFE0007FFu, (18u << 26) | (1u << 25) | ((index >> 2) << 6) | 0x3C | (index & 3)));
        }
    }
    return words;
}

TEST(R5900DecoderCrossCheck, GeneratedEncodingClassesAgreeWithObjdump) {
    // Unlike the executable test, this one needs no oracle files, only the cross tools.
    if (!haveCrossTools()) GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
    CrossCheckStats stats;
    const auto words = generatedWords();
    crossCheck(words, 0x100000, stats);
    // Words that objdump gave no line for are still counted, so the total must equal the number
    // generated.
    EXPECT_EQ(stats.words, words.size());
    EXPECT_TRUE(stats.unexpected.empty()) << "differences from objdump:\n" << describe(stats);
    for (const auto& [key, count] : stats.deliberate) std::cout << "  deliberate: " << key << ": " << count << "\n";
}

}  // namespace
}  // namespace cindral
