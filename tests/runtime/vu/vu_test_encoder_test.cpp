// The test assembler against known instruction words.

#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/vu/vu_test_encoder.h"

namespace {

struct Anchor {
    const char* text;
    bool upper;
    uint32_t word;
};

// Words of a known-good encoder and of the instruction layout.
const Anchor kAnchors[] = {
    {"EATAN P, VF01z", false, 0x80400FFD},
    {"ESIN P, VF01z", false, 0x80400FFC},
    {"EEXP P, VF01z", false, 0x80400FFE},
    {"ERSQRT P, VF01z", false, 0x80400FBD},
    {"ESQRT P, VF01z", false, 0x80400FBC},
    {"WAITP", false, 0x800007BF},
    {"MFP.xyzw VF02, P", false, 0x81E2067C},
    {"EATANxy P, VF01", false, 0x81800F7C},
    {"IADD VI00, VI00, VI00", false, 0x80000030},
    {"NOP", false, 0x8000033C},
    {"NOP", true, 0x000002FF},
    {"ADDx.xyzw VF03, VF01, VF02", true, 0x01E208C0},
    {"ADD.xyzw VF03, VF01, VF02", true, 0x01E208E8},
    {"ADDAx.xyzw ACC, VF01, VF02", true, 0x01E2083C},
    {"MULq.x VF04, VF05, Q", true, 0x0100291C},
    {"ITOF0.xyzw VF02, VF01", true, 0x01E2093C},
    {"CLIPw.xyz VF01, VF02", true, 0x01C209FF},
    {"IADDIU VI02, VI00, 0x10", false, 0x10020010},
    {"IADDIU VI02, VI00, 0x7fff", false, 0x11E207FF},
    {"ISW.x VI01, 0x10(VI00)", false, 0x0B010010},
    {"LQ.xyzw VF04, 3(VI01)", false, 0x01E40803},
    {"SQ.xyzw VF04, -1(VI01)", false, 0x03E127FF},
    {"IBNE VI01, VI02, -2", false, 0x520117FE},
    {"B 5", false, 0x40000005},
    {"DIV Q, VF01x, VF02y", false, 0x80820BBC},
    {"FSSET 0xfc0", false, 0x2A2007C0},
    {"FCSET 0x123456", false, 0x22123456},
    {"XGKICK VI03", false, 0x80001EFC},
    // Register numbers and numbers with leading zeros are decimal.
    {"ADD.x VF08, VF09, VF10", true, 0x010A4A28},
    {"IADDIU VI09, VI08, 0x10", false, 0x10094010},
    {"ILW.x VI09, 08(VI08)", false, 0x09094008},
    {"IBNE VI09, VI01, 010", false, 0x5209080A},
    {"IADDI VI09, VI08, -08", false, 0x80094632},
    {"FSAND VI09, 08", false, 0x2C090008},
    {"FCAND VI01, 0x1", false, 0x24000001},
    {"FCAND VI1, 1", false, 0x24000001},
};

TEST(VuTestEncoder, AssemblesKnownWords)
{
    for (const Anchor& a : kAnchors) {
        const uint32_t word = a.upper ? vutest::assembleUpper(a.text) : vutest::assembleLower(a.text);
        EXPECT_EQ(word, a.word) << a.text << std::hex << " got 0x" << word;
    }
}

TEST(VuTestEncoder, RejectsBadText)
{
    const char* badLower[] = {"FOO VI01", "IADD VI01, VI02", "IADD VI16, VI01, VI02", "B label",
                              "LQ.xyzw VF32, 0(VI01)", "IADDI VI01, VI02, 16"};
    for (const char* text : badLower)
        EXPECT_THROW(vutest::assembleLower(text), std::invalid_argument) << text;
    EXPECT_THROW(vutest::assembleUpper("ADDq VF01, VF02"), std::invalid_argument);
    const char* badNumbers[] = {"IADDIU VI01, VI00, 0x", "IADDIU VI01, VI00, 1x", "IADDIU VI01, VI00, --1",
                                "FCAND VI02, 1", "ILW.x VI01, 0a(VI00)"};
    for (const char* text : badNumbers)
        EXPECT_THROW(vutest::assembleLower(text), std::invalid_argument) << text;
}

TEST(VuTestEncoder, ProgramResolvesLabelsAndLaysOutPairs)
{
    vutest::VuProgram p;
    p.label("top");
    p.lower("IADDIU VI01, VI00, 3");
    p.lower("IBNE VI01, VI00, top");
    p.upper("ADD.x VF01, VF02, VF03");
    p.immediateFloat("ADDi.x VF01, VF01, I", 2.0f);
    p.exit();
    const std::vector<uint8_t> code = p.bytes();
    ASSERT_EQ(code.size(), 6u * 8u);
    auto word = [&](size_t at) {
        return uint32_t(code[at]) | uint32_t(code[at + 1]) << 8 | uint32_t(code[at + 2]) << 16 |
               uint32_t(code[at + 3]) << 24;
    };
    EXPECT_EQ(word(4), vutest::kUpperNop);
    // IBNE at pc 8 back to 0: offset (0 - 16) / 8 = -2.
    EXPECT_EQ(word(8) & 0x7ffu, 0x7feu);
    EXPECT_EQ(word(16), vutest::kLowerFill);
    EXPECT_EQ(word(24), 0x40000000u);
    EXPECT_EQ(word(28) >> 31, 1u);
    EXPECT_EQ(word(36), 0x400002FFu);  // upper NOP with the E bit
    EXPECT_EQ(word(44), vutest::kUpperNop);
}

} // namespace
