// The test assembler against known instruction words.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "runtime/vu/vu1_instruction_table.h"
#include "runtime/vu/vu_test_encoder.h"
#include "vu_test_support.h"

namespace {

// One row of AssemblesKnownWords: upper selects assembleUpper or assembleLower for text, and word
// is the exact expected result.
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

// Every row must assemble to its word; the failure message shows the text and the produced word in
// hex.
TEST(VuTestEncoder, AssemblesKnownWords)
{
    for (const Anchor& a : kAnchors) {
        const uint32_t word = a.upper ? vutest::assembleUpper(a.text) : vutest::assembleLower(a.text);
        EXPECT_EQ(word, a.word) << a.text << std::hex << " got 0x" << word;
    }
}

// One word per instruction, composed by hand from the published field layout
// of the instruction set (opcode, dest, ft/it, fs/is, fd/id or the index in
// bits 10-6 and 1-0 beside 0b1111), not from the interpreter's table. The
// assembler must produce it and the decoder must name the instruction of the
// row, so an opcode moved in the table fails here even when the executor
// follows the table.
template <typename Op>
struct InstructionAnchor {
    // The op the row stands for; the test checks that decoding word names this op.
    Op op;
    const char* text;
    uint32_t word;
};

using U = vu1::UpperOp;
using L = vu1::LowerOp;

// One row per upper op; the covering test compares the count of distinct ops with U::Reserved, so
// a new upper op needs a row here.
const InstructionAnchor<U> kUpperAnchors[] = {
    {U::ADDbc, "ADDy.xyzw VF03, VF01, VF02", 0x01E208C1},
    {U::SUBbc, "SUBz.xy VF04, VF05, VF06", 0x01862906},
    {U::MADDbc, "MADDw.x VF07, VF08, VF09", 0x010941CB},
    {U::MSUBbc, "MSUBx.w VF10, VF11, VF12", 0x002C5A8C},
    {U::MAXbc, "MAXy.xyzw VF13, VF14, VF15", 0x01EF7351},
    {U::MINIbc, "MINIz.xyzw VF16, VF17, VF18", 0x01F28C16},
    {U::MULbc, "MULw.xyzw VF19, VF20, VF21", 0x01F5A4DB},
    {U::MULq, "MULq.xyzw VF01, VF02, Q", 0x01E0105C},
    {U::MAXi, "MAXi.xyzw VF01, VF02, I", 0x01E0105D},
    {U::MULi, "MULi.xyzw VF01, VF02, I", 0x01E0105E},
    {U::MINIi, "MINIi.xyzw VF01, VF02, I", 0x01E0105F},
    {U::ADDq, "ADDq.xyzw VF01, VF02, Q", 0x01E01060},
    {U::MADDq, "MADDq.xyzw VF01, VF02, Q", 0x01E01061},
    {U::ADDi, "ADDi.xyzw VF01, VF02, I", 0x01E01062},
    {U::MADDi, "MADDi.xyzw VF01, VF02, I", 0x01E01063},
    {U::SUBq, "SUBq.xyzw VF01, VF02, Q", 0x01E01064},
    {U::MSUBq, "MSUBq.xyzw VF01, VF02, Q", 0x01E01065},
    {U::SUBi, "SUBi.xyzw VF01, VF02, I", 0x01E01066},
    {U::MSUBi, "MSUBi.xyzw VF01, VF02, I", 0x01E01067},
    {U::ADD, "ADD.xyzw VF01, VF02, VF03", 0x01E31068},
    {U::MADD, "MADD.xyzw VF01, VF02, VF03", 0x01E31069},
    {U::MUL, "MUL.xyzw VF01, VF02, VF03", 0x01E3106A},
    {U::MAX, "MAX.xyzw VF01, VF02, VF03", 0x01E3106B},
    {U::SUB, "SUB.xyzw VF01, VF02, VF03", 0x01E3106C},
    {U::MSUB, "MSUB.xyzw VF01, VF02, VF03", 0x01E3106D},
    {U::OPMSUB, "OPMSUB.xyz VF01, VF02, VF03", 0x01C3106E},
    {U::MINI, "MINI.xyzw VF01, VF02, VF03", 0x01E3106F},
    {U::ADDAbc, "ADDAy.xyzw ACC, VF02, VF03", 0x01E3103D},
    {U::SUBAbc, "SUBAz.xyzw ACC, VF02, VF03", 0x01E3107E},
    {U::MADDAbc, "MADDAw.xyzw ACC, VF02, VF03", 0x01E310BF},
    {U::MSUBAbc, "MSUBAx.xyzw ACC, VF02, VF03", 0x01E310FC},
    {U::ITOF0, "ITOF0.xyzw VF01, VF02", 0x01E1113C},
    {U::ITOF4, "ITOF4.xyzw VF01, VF02", 0x01E1113D},
    {U::ITOF12, "ITOF12.xyzw VF01, VF02", 0x01E1113E},
    {U::ITOF15, "ITOF15.xyzw VF01, VF02", 0x01E1113F},
    {U::FTOI0, "FTOI0.xyzw VF01, VF02", 0x01E1117C},
    {U::FTOI4, "FTOI4.xyzw VF01, VF02", 0x01E1117D},
    {U::FTOI12, "FTOI12.xyzw VF01, VF02", 0x01E1117E},
    {U::FTOI15, "FTOI15.xyzw VF01, VF02", 0x01E1117F},
    {U::MULAbc, "MULAy.xyzw ACC, VF02, VF03", 0x01E311BD},
    {U::MULAq, "MULAq.xyzw ACC, VF02, Q", 0x01E011FC},
    {U::ABS, "ABS.xyzw VF01, VF02", 0x01E111FD},
    {U::MULAi, "MULAi.xyzw ACC, VF02, I", 0x01E011FE},
    {U::CLIP, "CLIPw.xyz VF02, VF03", 0x01C311FF},
    {U::ADDAq, "ADDAq.xyzw ACC, VF02, Q", 0x01E0123C},
    {U::MADDAq, "MADDAq.xyzw ACC, VF02, Q", 0x01E0123D},
    {U::ADDAi, "ADDAi.xyzw ACC, VF02, I", 0x01E0123E},
    {U::MADDAi, "MADDAi.xyzw ACC, VF02, I", 0x01E0123F},
    {U::SUBAq, "SUBAq.xyzw ACC, VF02, Q", 0x01E0127C},
    {U::MSUBAq, "MSUBAq.xyzw ACC, VF02, Q", 0x01E0127D},
    {U::SUBAi, "SUBAi.xyzw ACC, VF02, I", 0x01E0127E},
    {U::MSUBAi, "MSUBAi.xyzw ACC, VF02, I", 0x01E0127F},
    {U::ADDA, "ADDA.xyzw ACC, VF02, VF03", 0x01E312BC},
    {U::MADDA, "MADDA.xyzw ACC, VF02, VF03", 0x01E312BD},
    {U::MULA, "MULA.xyzw ACC, VF02, VF03", 0x01E312BE},
    {U::SUBA, "SUBA.xyzw ACC, VF02, VF03", 0x01E312FC},
    {U::MSUBA, "MSUBA.xyzw ACC, VF02, VF03", 0x01E312FD},
    {U::OPMULA, "OPMULA.xyz ACC, VF02, VF03", 0x01C312FE},
    {U::NOP, "NOP", 0x000002FF},
};

// One row per lower op, counted against L::Reserved the same way; a new lower op needs a row here.
const InstructionAnchor<L> kLowerAnchors[] = {
    {L::LQ, "LQ.xyzw VF02, 5(VI03)", 0x01E21805},
    {L::SQ, "SQ.xyzw VF02, 5(VI03)", 0x03E31005},
    {L::ILW, "ILW.x VI02, 5(VI03)", 0x09021805},
    {L::ISW, "ISW.y VI02, 5(VI03)", 0x0A821805},
    {L::IADDIU, "IADDIU VI02, VI03, 0x1234", 0x10421A34},
    {L::ISUBIU, "ISUBIU VI02, VI03, 0x1234", 0x12421A34},
    {L::FCEQ, "FCEQ VI01, 0x123456", 0x20123456},
    {L::FCSET, "FCSET 0x123456", 0x22123456},
    {L::FCAND, "FCAND VI01, 0x123456", 0x24123456},
    {L::FCOR, "FCOR VI01, 0x123456", 0x26123456},
    {L::FSEQ, "FSEQ VI02, 0x801", 0x28220001},
    {L::FSSET, "FSSET 0x840", 0x2A200040},
    {L::FSAND, "FSAND VI02, 0x801", 0x2C220001},
    {L::FSOR, "FSOR VI02, 0x801", 0x2E220001},
    {L::FMEQ, "FMEQ VI02, VI03", 0x30021800},
    {L::FMAND, "FMAND VI02, VI03", 0x34021800},
    {L::FMOR, "FMOR VI02, VI03", 0x36021800},
    {L::FCGET, "FCGET VI02", 0x38020000},
    {L::B, "B -2", 0x400007FE},
    {L::BAL, "BAL VI15, 3", 0x420F0003},
    {L::JR, "JR VI03", 0x48001800},
    {L::JALR, "JALR VI15, VI03", 0x4A0F1800},
    {L::IBEQ, "IBEQ VI02, VI03, 4", 0x50021804},
    {L::IBNE, "IBNE VI02, VI03, 4", 0x52021804},
    {L::IBLTZ, "IBLTZ VI03, 4", 0x58001804},
    {L::IBGTZ, "IBGTZ VI03, 4", 0x5A001804},
    {L::IBLEZ, "IBLEZ VI03, 4", 0x5C001804},
    {L::IBGEZ, "IBGEZ VI03, 4", 0x5E001804},
    {L::IADD, "IADD VI01, VI02, VI03", 0x80031070},
    {L::ISUB, "ISUB VI01, VI02, VI03", 0x80031071},
    {L::IADDI, "IADDI VI02, VI03, -3", 0x80021F72},
    {L::IAND, "IAND VI01, VI02, VI03", 0x80031074},
    {L::IOR, "IOR VI01, VI02, VI03", 0x80031075},
    {L::MOVE, "MOVE.xyzw VF02, VF03", 0x81E21B3C},
    {L::MR32, "MR32.xyzw VF02, VF03", 0x81E21B3D},
    {L::LQI, "LQI.xyzw VF02, (VI03++)", 0x81E21B7C},
    {L::SQI, "SQI.xyzw VF02, (VI03++)", 0x81E3137D},
    {L::LQD, "LQD.xyzw VF02, (--VI03)", 0x81E21B7E},
    {L::SQD, "SQD.xyzw VF02, (--VI03)", 0x81E3137F},
    {L::DIV, "DIV Q, VF02z, VF03w", 0x81C313BC},
    {L::SQRT, "SQRT Q, VF03w", 0x818303BD},
    {L::RSQRT, "RSQRT Q, VF02z, VF03w", 0x81C313BE},
    {L::WAITQ, "WAITQ", 0x800003BF},
    {L::MTIR, "MTIR VI02, VF03y", 0x80221BFC},
    {L::MFIR, "MFIR.xyzw VF02, VI03", 0x81E21BFD},
    {L::ILWR, "ILWR.x VI02, (VI03)", 0x81021BFE},
    {L::ISWR, "ISWR.x VI02, (VI03)", 0x81021BFF},
    {L::RNEXT, "RNEXT.xyzw VF02, R", 0x81E2043C},
    {L::RGET, "RGET.xyzw VF02, R", 0x81E2043D},
    {L::RINIT, "RINIT R, VF03y", 0x80201C3E},
    {L::RXOR, "RXOR R, VF03y", 0x80201C3F},
    {L::MFP, "MFP.xyzw VF02, P", 0x81E2067C},
    {L::XTOP, "XTOP VI02", 0x800206BC},
    {L::XITOP, "XITOP VI02", 0x800206BD},
    {L::XGKICK, "XGKICK VI03", 0x80001EFC},
    {L::ESADD, "ESADD P, VF03", 0x81C01F3C},
    {L::ERSADD, "ERSADD P, VF03", 0x81C01F3D},
    {L::ELENG, "ELENG P, VF03", 0x81C01F3E},
    {L::ERLENG, "ERLENG P, VF03", 0x81C01F3F},
    {L::EATANxy, "EATANxy P, VF03", 0x81801F7C},
    {L::EATANxz, "EATANxz P, VF03", 0x81401F7D},
    {L::ESUM, "ESUM P, VF03", 0x81E01F7E},
    {L::ESQRT, "ESQRT P, VF03y", 0x80201FBC},
    {L::ERSQRT, "ERSQRT P, VF03y", 0x80201FBD},
    {L::ERCPR, "ERCPR P, VF03y", 0x80201FBE},
    {L::WAITP, "WAITP", 0x800007BF},
    {L::ESIN, "ESIN P, VF03y", 0x80201FFC},
    {L::EATAN, "EATAN P, VF03y", 0x80201FFD},
    {L::EEXP, "EEXP P, VF03y", 0x80201FFE},
};

// Three checks per row: the assembler gives the word, decoding the word names the row's op, and
// the decoder does not mark it reserved.
TEST(VuTestEncoder, EveryInstructionMatchesItsIndependentAnchor)
{
    VU1Interpreter vu(VU1Interpreter::Unit::VU1);
    std::set<U> upperSeen;
    for (const auto& a : kUpperAnchors) {
        // The sets collect distinct ops, so a duplicated row does not raise the count.
        upperSeen.insert(a.op);
        EXPECT_EQ(vutest::assembleUpper(a.text), a.word) << a.text;
        // Compares table names rather than enum values, so both sides go through upperInfo.
        EXPECT_EQ(vu1::upperInfo(vu1::identifyUpper(a.word)).name, vu1::upperInfo(a.op).name) << a.text;
        // The anchor is decoded beside the lower fill NOP; the lower loop below does the reverse
        // with the upper NOP.
        EXPECT_FALSE(vutest::decodeWords(vu, vutest::kLowerNop, a.word).upperUsage.reserved) << a.text;
    }
    std::set<L> lowerSeen;
    for (const auto& a : kLowerAnchors) {
        lowerSeen.insert(a.op);
        EXPECT_EQ(vutest::assembleLower(a.text), a.word) << a.text;
        EXPECT_EQ(vu1::lowerInfo(vu1::identifyLower(a.word)).name, vu1::lowerInfo(a.op).name) << a.text;
        EXPECT_FALSE(vutest::decodeWords(vu, a.word, vutest::kUpperNop).lowerUsage.reserved) << a.text;
    }
    // Every instruction has its anchor.
    EXPECT_EQ(upperSeen.size(), size_t(U::Reserved));
    // Each count equals the Reserved value only when every op below Reserved has at least one row.
    EXPECT_EQ(lowerSeen.size(), size_t(L::Reserved));
}

TEST(VuTestEncoder, RejectsBadText)
{
    // In order: unknown mnemonic, two operands where IADD needs three, VI16 above 15, a label
    // without a VuProgram, VF32 above 31, and 16 beyond the 5-bit range -16..15.
    const char* badLower[] = {"FOO VI01", "IADD VI01, VI02", "IADD VI16, VI01, VI02", "B label",
                              "LQ.xyzw VF32, 0(VI01)", "IADDI VI01, VI02, 16"};
    for (const char* text : badLower)
        EXPECT_THROW(vutest::assembleLower(text), std::invalid_argument) << text;
    // ADDq takes three operands, the last being Q.
    EXPECT_THROW(vutest::assembleUpper("ADDq VF01, VF02"), std::invalid_argument);
    // In order: "0x" with no digits, "1x" with trailing text, a doubled sign, VI02 where FCAND
    // requires VI01, and "0a", which is decimal with a stray letter.
    const char* badNumbers[] = {"IADDIU VI01, VI00, 0x", "IADDIU VI01, VI00, 1x", "IADDIU VI01, VI00, --1",
                                "FCAND VI02, 1", "ILW.x VI01, 0a(VI00)"};
    for (const char* text : badNumbers)
        EXPECT_THROW(vutest::assembleLower(text), std::invalid_argument) << text;
}

// Six pairs in all: two from lower(), one from upper(), one from immediateFloat() and two from
// exit().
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
    // Eight bytes per pair: lower word first, then upper word.
    ASSERT_EQ(code.size(), 6u * 8u);
    // Reads a little-endian word at a byte offset; lower words sit at multiples of 8 and upper
    // words 4 bytes after.
    auto word = [&](size_t at) {
        return uint32_t(code[at]) | uint32_t(code[at + 1]) << 8 | uint32_t(code[at + 2]) << 16 |
               uint32_t(code[at + 3]) << 24;
    };
    // lower() puts the upper NOP beside its instruction.
    EXPECT_EQ(word(4), vutest::kUpperNop);
    // IBNE at pc 8 back to 0: offset (0 - 16) / 8 = -2.
    EXPECT_EQ(word(8) & 0x7ffu, 0x7feu);
    // upper() puts the IADD fill word in the lower slot.
    EXPECT_EQ(word(16), vutest::kLowerFill);
    // The lower slot of the immediate pair holds the bits of 2.0f.
    EXPECT_EQ(word(24), 0x40000000u);
    EXPECT_EQ(word(28) >> 31, 1u);
    EXPECT_EQ(word(36), 0x400002FFu);  // upper NOP with the E bit
    // The last pair from exit() is a plain upper NOP without the E bit.
    EXPECT_EQ(word(44), vutest::kUpperNop);
}

} // namespace
