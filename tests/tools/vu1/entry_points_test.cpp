// Entry scan and link-VI mask.

#include <gtest/gtest.h>

#include "tools/vu1/entry_points.h"
#include "velloc_test_support.h"

using namespace vellocTest;
using vutest::assembleLower;
using vutest::kIBit;
using vutest::kUpperNop;

TEST(EntryPoints, ScanTable)
{
    const uint32_t b = assembleLower("B 4");
    const uint32_t bal = assembleLower("BAL VI15, 4");
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;   // (pc, lower); upper NOP unless I bit below
        std::vector<uint32_t> iBitPcs;
        std::vector<uint32_t> given;
        std::vector<uint32_t> expected;
    };
    std::vector<std::pair<uint32_t, uint32_t>> all65;
    std::vector<uint32_t> first64;
    // pc runs from 0 through 1024 inclusive, which is 65 pairs. Only the first 64, ending at 1008,
    // are expected.
    for (uint32_t pc = 0; pc <= 1024; pc += 16)
        all65.push_back({pc, b});
    for (uint32_t pc = 0; pc < 1024; pc += 16)
        first64.push_back(pc);
    const std::vector<Case> cases = {
        {"three B at 0, 16, 32; other pairs ignored", {{0, b}, {8, bal}, {16, b}, {24, 0}, {32, b}, {40, b}}, {}, {},
         {0, 16, 32}},
        {"65 B pairs give 64 entries", all65, {}, {}, first64},
        {"BAL at 0", {{0, bal}, {16, b}}, {}, {}, {}},
        {"B at 0 with the I bit", {{0, b}, {16, b}}, {0}, {}, {}},
        {"given entries are kept in order", {{0, b}}, {}, {32, 0}, {32, 0}},
        {"no B at 0", {}, {}, {}, {}},
    };
    const VU1Interpreter base = baseInterpreter();
    for (const Case& c : cases) {
        std::vector<uint8_t> image = nopImage();
        for (const auto& [pc, lower] : c.pairs)
            putPair(image, pc, lower, kUpperNop);
        for (uint32_t pc : c.iBitPcs)
            putPair(image, pc, b, kUpperNop | kIBit);
        EXPECT_EQ(entryPoints(image, base, c.given), c.expected) << c.what;
    }
}

TEST(EntryPoints, LinkViMaskTable)
{
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, bool>> lowers;   // (lower word, I bit)
        uint16_t mask;
    };
    const std::vector<Case> cases = {
        {"no JR or JALR", {{assembleLower("B 4"), false}}, 0},
        {"JALR reading VI15", {{assembleLower("JALR VI01, VI15"), false}}, 0x8000},
        {"is field 31 sets bit 15", {{(0x25u << 25) | (31u << 11), false}}, 0x8000},
        {"JR with the I bit does not count", {{assembleLower("JR VI03"), true}}, 0},
        {"JR VI0 sets bit 0", {{assembleLower("JR VI00"), false}}, 0x1},
        {"JR VI3 and JALR VI5", {{assembleLower("JR VI03"), false}, {assembleLower("JALR VI01, VI05"), false}}, 0x28},
    };
    const VU1Interpreter base = baseInterpreter();
    for (const Case& c : cases) {
        std::vector<uint8_t> image = nopImage();
        uint32_t pc = 0x2000;
        for (const auto& [lower, iBit] : c.lowers) {
            putPair(image, pc, lower, kUpperNop | (iBit ? kIBit : 0));
            pc += 8;
        }
        EXPECT_EQ(linkViMask(image, base), c.mask) << c.what;
    }
    // The last pair of the image is scanned too.
    std::vector<uint8_t> image = nopImage();
    // 16376 = 16384 - 8, the start of the final pair in the image.
    putPair(image, 16376, assembleLower("JR VI02"), kUpperNop);
    EXPECT_EQ(linkViMask(image, base), 0x4);
}

TEST(EntryPoints, EntriesLine)
{
    // The mask is printed in lowercase hex with a 0x prefix, zero included.
    EXPECT_EQ(entriesLine(3, 0x8000), "3 entries, link VI mask 0x8000\n");
    EXPECT_EQ(entriesLine(0, 0), "0 entries, link VI mask 0x0\n");
}
