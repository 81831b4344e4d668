// Decoding of instruction pairs into usage records.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_encoder.h"
#include "runtime/vu/vu_test_support.h"

namespace {

using Vu1Native::Pipeline;
using Pair = VU1Interpreter::DecodedInstructionPair;
using Usage = VU1Interpreter::InstructionUsage;
using Unit = VU1Interpreter::Unit;

// One VF operand: a register index and a lane mask in which x is 8, y is 4, z is 2 and w is 1, as
// the table rows show (LQ.xyz gives 0xE, SQ.xw gives 0x9).
struct Src {
    uint8_t reg;
    uint8_t mask;
};

// Expected usage of one lower instruction. Flags: i integerOp, c readsClip,
// C writesClip, q waitQ, p waitP.
struct LowerCase {
    const char* text;
    Pipeline pipeline;
    uint8_t latency;
    // Non-zero only for LQI and LQD, whose pointer update reaches the VI register after one cycle.
    uint8_t viLatency;
    // Expected entries of vfReads in order; expectVfOperands compares them index by index, so
    // order matters.
    std::vector<Src> reads;
    // {0, 0} means the instruction writes no VF register.
    Src write;
    // Bit n stands for VIn, so 1 << 3 is VI03; VI00 never appears in any mask.
    uint16_t viRead;
    uint16_t viWrite;
    std::string flags;
};

// The table is built once, on first call, and shared by the VU1 and VU0 tests; each text goes
// through vutest::assembleLower before decoding.
const std::vector<LowerCase>& lowerCases()
{
    using P = Pipeline;
    // For example, "LQ.xyz VF04, 2(VI03)" reads its base VI03 (1 << 3 = 0x8) and writes VF04 lanes
    // xyz (0xE). MR32.z reads all four lanes (0xF) of its source while writing only z. LQI and LQD
    // both read and write their pointer register. FCSET is the only row that sets C, and the two
    // links (BAL, JALR) write VI15 with latency 1.
    static const std::vector<LowerCase> cases = {
        {"LQ.xyz VF04, 2(VI03)", P::LoadStore, 4, 0, {}, {4, 0xE}, 1 << 3, 0, ""},
        {"SQ.xw VF04, 2(VI03)", P::LoadStore, 1, 0, {{4, 0x9}}, {0, 0}, 1 << 3, 0, ""},
        {"ILW.x VI05, 2(VI03)", P::LoadStore, 4, 0, {}, {0, 0}, 1 << 3, 1 << 5, ""},
        {"ISW.x VI05, 2(VI03)", P::LoadStore, 1, 0, {}, {0, 0}, (1 << 3) | (1 << 5), 0, ""},
        {"IADDIU VI05, VI03, 7", P::Integer, 1, 0, {}, {0, 0}, 1 << 3, 1 << 5, "i"},
        {"ISUBIU VI05, VI03, 7", P::Integer, 1, 0, {}, {0, 0}, 1 << 3, 1 << 5, "i"},
        {"FCEQ VI01, 0x3f", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 1, "c"},
        {"FCSET 0x3f", P::Fmac, 4, 0, {}, {0, 0}, 0, 0, "C"},
        {"FCAND VI01, 0x3f", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 1, "c"},
        {"FCOR VI01, 0x3f", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 1, "c"},
        {"FSEQ VI06, 0x1", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 6, ""},
        {"FSSET 0xfc0", P::Fmac, 4, 0, {}, {0, 0}, 0, 0, ""},
        {"FSAND VI06, 0x1", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 6, ""},
        {"FSOR VI06, 0x1", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 6, ""},
        {"FMEQ VI06, VI07", P::Integer, 1, 0, {}, {0, 0}, 1 << 7, 1 << 6, ""},
        {"FMAND VI06, VI07", P::Integer, 1, 0, {}, {0, 0}, 1 << 7, 1 << 6, ""},
        {"FMOR VI06, VI07", P::Integer, 1, 0, {}, {0, 0}, 1 << 7, 1 << 6, ""},
        {"FCGET VI06", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 6, "c"},
        {"B 3", P::Branch, 0, 0, {}, {0, 0}, 0, 0, ""},
        {"BAL VI15, 3", P::Branch, 1, 0, {}, {0, 0}, 0, 1 << 15, ""},
        {"JR VI09", P::Branch, 0, 0, {}, {0, 0}, 1 << 9, 0, ""},
        {"JALR VI15, VI09", P::Branch, 1, 0, {}, {0, 0}, 1 << 9, 1 << 15, ""},
        {"IBEQ VI01, VI02, 3", P::Branch, 0, 0, {}, {0, 0}, (1 << 1) | (1 << 2), 0, ""},
        {"IBNE VI01, VI02, 3", P::Branch, 0, 0, {}, {0, 0}, (1 << 1) | (1 << 2), 0, ""},
        {"IBLTZ VI02, 3", P::Branch, 0, 0, {}, {0, 0}, 1 << 2, 0, ""},
        {"IBGTZ VI02, 3", P::Branch, 0, 0, {}, {0, 0}, 1 << 2, 0, ""},
        {"IBLEZ VI02, 3", P::Branch, 0, 0, {}, {0, 0}, 1 << 2, 0, ""},
        {"IBGEZ VI02, 3", P::Branch, 0, 0, {}, {0, 0}, 1 << 2, 0, ""},
        {"IADD VI04, VI05, VI06", P::Integer, 1, 0, {}, {0, 0}, (1 << 5) | (1 << 6), 1 << 4, "i"},
        {"ISUB VI04, VI05, VI06", P::Integer, 1, 0, {}, {0, 0}, (1 << 5) | (1 << 6), 1 << 4, "i"},
        {"IADDI VI04, VI05, -3", P::Integer, 1, 0, {}, {0, 0}, 1 << 5, 1 << 4, "i"},
        {"IAND VI04, VI05, VI06", P::Integer, 1, 0, {}, {0, 0}, (1 << 5) | (1 << 6), 1 << 4, "i"},
        {"IOR VI04, VI05, VI06", P::Integer, 1, 0, {}, {0, 0}, (1 << 5) | (1 << 6), 1 << 4, "i"},
        {"MOVE.xy VF02, VF03", P::Fmac, 4, 0, {{3, 0xC}}, {2, 0xC}, 0, 0, ""},
        {"MR32.z VF02, VF03", P::Fmac, 4, 0, {{3, 0xF}}, {2, 0x2}, 0, 0, ""},
        {"LQI.xyzw VF02, (VI03++)", P::LoadStore, 4, 1, {}, {2, 0xF}, 1 << 3, 1 << 3, "i"},
        {"SQI.xyzw VF02, (VI03++)", P::LoadStore, 1, 0, {{2, 0xF}}, {0, 0}, 1 << 3, 1 << 3, "i"},
        {"LQD.xyzw VF02, (--VI03)", P::LoadStore, 4, 1, {}, {2, 0xF}, 1 << 3, 1 << 3, "i"},
        {"SQD.xyzw VF02, (--VI03)", P::LoadStore, 1, 0, {{2, 0xF}}, {0, 0}, 1 << 3, 1 << 3, "i"},
        {"DIV Q, VF01x, VF02y", P::Fdiv, 7, 0, {{1, 8}, {2, 4}}, {0, 0}, 0, 0, ""},
        {"SQRT Q, VF02w", P::Fdiv, 7, 0, {{2, 1}}, {0, 0}, 0, 0, ""},
        {"RSQRT Q, VF01z, VF02w", P::Fdiv, 13, 0, {{1, 2}, {2, 1}}, {0, 0}, 0, 0, ""},
        {"WAITQ", P::Fdiv, 0, 0, {}, {0, 0}, 0, 0, "q"},
        {"MTIR VI05, VF03y", P::Integer, 1, 0, {{3, 4}}, {0, 0}, 0, 1 << 5, "i"},
        {"MFIR.xw VF03, VI05", P::Fmac, 4, 0, {}, {3, 0x9}, 1 << 5, 0, ""},
        {"ILWR.y VI05, (VI03)", P::LoadStore, 4, 0, {}, {0, 0}, 1 << 3, 1 << 5, ""},
        {"ISWR.y VI05, (VI03)", P::LoadStore, 1, 0, {}, {0, 0}, (1 << 3) | (1 << 5), 0, ""},
        {"RNEXT.xyzw VF07, R", P::Fmac, 4, 0, {}, {7, 0xF}, 0, 0, ""},
        {"RGET.x VF07, R", P::Fmac, 4, 0, {}, {7, 0x8}, 0, 0, ""},
        {"RINIT R, VF07z", P::Integer, 1, 0, {{7, 2}}, {0, 0}, 0, 0, ""},
        {"RXOR R, VF07w", P::Integer, 1, 0, {{7, 1}}, {0, 0}, 0, 0, ""},
        {"MFP.xyzw VF02, P", P::Fmac, 4, 0, {}, {2, 0xF}, 0, 0, ""},
        {"XTOP VI08", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 8, ""},
        {"XITOP VI08", P::Integer, 1, 0, {}, {0, 0}, 0, 1 << 8, ""},
        {"XGKICK VI08", P::Xgkick, 2, 0, {}, {0, 0}, 1 << 8, 0, ""},
        {"ESADD P, VF04", P::Efu, 11, 0, {{4, 0xE}}, {0, 0}, 0, 0, ""},
        {"ERSADD P, VF04", P::Efu, 18, 0, {{4, 0xE}}, {0, 0}, 0, 0, ""},
        {"ELENG P, VF04", P::Efu, 18, 0, {{4, 0xE}}, {0, 0}, 0, 0, ""},
        {"ERLENG P, VF04", P::Efu, 24, 0, {{4, 0xE}}, {0, 0}, 0, 0, ""},
        {"EATANxy P, VF04", P::Efu, 54, 0, {{4, 0xC}}, {0, 0}, 0, 0, ""},
        {"EATANxz P, VF04", P::Efu, 54, 0, {{4, 0xA}}, {0, 0}, 0, 0, ""},
        {"ESUM P, VF04", P::Efu, 12, 0, {{4, 0xF}}, {0, 0}, 0, 0, ""},
        {"ESQRT P, VF04x", P::Efu, 12, 0, {{4, 8}}, {0, 0}, 0, 0, ""},
        {"ERSQRT P, VF04y", P::Efu, 18, 0, {{4, 4}}, {0, 0}, 0, 0, ""},
        {"ERCPR P, VF04z", P::Efu, 12, 0, {{4, 2}}, {0, 0}, 0, 0, ""},
        {"WAITP", P::Efu, 0, 0, {}, {0, 0}, 0, 0, "p"},
        {"ESIN P, VF04w", P::Efu, 29, 0, {{4, 1}}, {0, 0}, 0, 0, ""},
        {"EATAN P, VF04x", P::Efu, 54, 0, {{4, 8}}, {0, 0}, 0, 0, ""},
        {"EEXP P, VF04y", P::Efu, 44, 0, {{4, 4}}, {0, 0}, 0, 0, ""},
    };
    return cases;
}

// ASSERT_EQ on the count returns from this helper only, so vfReads is never indexed past the
// expected list; the caller's remaining checks still run.
void expectVfOperands(const Usage& u, const std::vector<Src>& reads, Src write)
{
    ASSERT_EQ(u.vfReadCount, reads.size());
    for (size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(u.vfReads[k].reg, reads[k].reg);
        EXPECT_EQ(u.vfReads[k].mask, reads[k].mask);
    }
    EXPECT_EQ(u.vfWrite.reg, write.reg);
    EXPECT_EQ(u.vfWrite.mask, write.mask);
}

// Checks every field of one lower usage. Lower instructions never set vfLatency or any ACC mask,
// so those are fixed at 0 rather than taken from the table.
void expectUsage(const Usage& u, const LowerCase& c)
{
    SCOPED_TRACE(c.text);
    EXPECT_EQ(u.pipeline, c.pipeline);
    EXPECT_EQ(u.latency, c.latency);
    EXPECT_EQ(u.viLatency, c.viLatency);
    EXPECT_EQ(u.vfLatency, 0);
    expectVfOperands(u, c.reads, c.write);
    EXPECT_EQ(u.viReadMask, c.viRead);
    EXPECT_EQ(u.viWriteMask, c.viWrite);
    EXPECT_EQ(u.accReadMask, 0);
    EXPECT_EQ(u.accWriteMask, 0);
    // A flag is expected true exactly when its letter is in the string, and the letters are case
    // sensitive ('c' reads clip, 'C' writes it); an empty string expects all five flags false.
    auto has = [&](char f) { return c.flags.find(f) != std::string::npos; };
    EXPECT_EQ(u.integerOp, has('i'));
    EXPECT_EQ(u.readsClip, has('c'));
    EXPECT_EQ(u.writesClip, has('C'));
    EXPECT_EQ(u.waitQ, has('q'));
    EXPECT_EQ(u.waitP, has('p'));
    // No row in the table decodes as reserved on VU1.
    EXPECT_FALSE(u.reserved);
}

// Each lower instruction is decoded beside an upper NOP; only lowerUsage is checked.
TEST(VuPairDecode, EveryLowerInstructionOnVu1)
{
    const VU1Interpreter vu(Unit::VU1);
    for (const LowerCase& c : lowerCases()) {
        // decodeWords takes the lower word first and the upper word second.
        const Pair pair = vutest::decodeWords(vu, vutest::assembleLower(c.text), vutest::kUpperNop);
        expectUsage(pair.lowerUsage, c);
    }
}

// On VU0 the names in vu1Only must decode as reserved with every other field zero; every other row
// must decode exactly as it does on VU1.
TEST(VuPairDecode, Vu1OnlyInstructionsAreReservedOnVu0)
{
    const VU1Interpreter vu0(Unit::VU0);
    const std::set<std::string> vu1Only = {"MFP", "XGKICK", "ESADD", "ERSADD", "ELENG", "ERLENG", "EATANxy",
                                           "EATANxz", "ESUM", "ESQRT", "ERSQRT", "ERCPR", "WAITP", "ESIN",
                                           "EATAN", "EEXP"};
    for (const LowerCase& c : lowerCases()) {
        const std::string text(c.text);
        // The mnemonic runs up to the first '.' or space: "LQ.xyz VF04, ..." gives "LQ" and
        // "EATANxy P, VF04" gives "EATANxy"; "WAITQ" has neither, so find_first_of returns npos
        // and substr keeps the whole string.
        const std::string name = text.substr(0, text.find_first_of(". "));
        const Pair pair = vutest::decodeWords(vu0, vutest::assembleLower(c.text), vutest::kUpperNop);
        if (vu1Only.count(name)) {
            SCOPED_TRACE(c.text);
            EXPECT_TRUE(pair.lowerUsage.reserved);
            // A reserved usage must equal a value-initialized Usage in every field except reserved
            // itself, compared through Usage's operator==.
            Usage empty{};
            empty.reserved = true;
            EXPECT_TRUE(pair.lowerUsage == empty);
        } else {
            expectUsage(pair.lowerUsage, c);
        }
    }
}

// Valid encodings of the instruction set, listed independently of the table.
bool validLowerOpcode(uint32_t op)
{
    // Valid values of the 7-bit opcode in bits 25-31. 0x40 is listed, but lowerCoverageWords skips
    // it in the opcode loop because its function field is covered separately.
    static const std::set<uint32_t> ok = {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                          0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x20, 0x21, 0x24, 0x25, 0x28, 0x29,
                                          0x2C, 0x2D, 0x2E, 0x2F, 0x40};
    return ok.count(op) != 0;
}
// Valid function fields (bits 0-5) of opcode 0x40 below 0x3C; 0x3C-0x3F select the index form,
// which has its own loop.
bool validLowerFunction(uint32_t f) { return f == 0x30 || f == 0x31 || f == 0x32 || f == 0x34 || f == 0x35; }
// 0x76 and 0x78-0x7E are valid, while 0x77 and 0x7F are not, matching ElementaryFunctionEncodings.
bool validLowerIndex(uint32_t x)
{
    return x == 0x30 || x == 0x31 || (x >= 0x34 && x <= 0x43) || x == 0x64 || x == 0x68 || x == 0x69 ||
           x == 0x6C || (x >= 0x70 && x <= 0x76) || (x >= 0x78 && x <= 0x7E);
}
// The upper opcode sits in bits 0-5; 0x00-0x2F are valid and 0x30-0x3B reserved, with 0x3C-0x3F
// left to the index form.
bool validUpperOpcode(uint32_t op) { return op <= 0x2F; }
// Up to 0x30, 0x2B is the only reserved index; anything above 0x30 is reserved.
bool validUpperIndex(uint32_t x) { return x <= 0x30 && x != 0x2B; }

// Splits the 7-bit index into bits 6-10 (index >> 2) and bits 0-1 (index & 3), with 0x3C in bits
// 2-5 marking the index form under opcode 0x40. For 0x7B: 0x1E << 6 = 0x780, | 0x3C | 3 = 0x7BF,
// plus 0x80000000 gives 0x800007BF.
uint32_t lowerIndexWord(uint32_t index) { return (0x40u << 25) | ((index >> 2) << 6) | 0x3Cu | (index & 3u); }
// Same layout as lowerIndexWord without the opcode bits, for the upper word.
uint32_t upperIndexWord(uint32_t index) { return ((index >> 2) << 6) | 0x3Cu | (index & 3u); }

// Every lower word of the coverage: each opcode, each function of opcode
// 0x40 and each index, with register fields that keep the pair harmless.
std::vector<uint32_t> lowerCoverageWords(std::vector<bool>& valid)
{
    std::vector<uint32_t> words;
    for (uint32_t op = 0; op < 128; ++op) {
        if (op == 0x40)
            continue;
        words.push_back((op << 25) | 1u);  // offset 1, nothing else
        valid.push_back(validLowerOpcode(op));
    }
    for (uint32_t f = 0; f < 0x3C; ++f) {
        // Every field except the function is zero.
        words.push_back((0x40u << 25) | f);
        valid.push_back(validLowerFunction(f));
    }
    for (uint32_t x = 0; x < 128; ++x) {
        words.push_back(lowerIndexWord(x));
        valid.push_back(validLowerIndex(x));
    }
    return words;
}

// For each word, the decoder must flag reserved exactly when the encoding is invalid, with
// pipeline None for reserved words, and the executor must report it exactly then too. Stderr is
// captured so report lines are kept out of the output and printed only on failure.
TEST(VuPairDecode, LowerCoverageAgreesWithInstructionSetAndExecutor)
{
    std::vector<bool> valid;
    const std::vector<uint32_t> words = lowerCoverageWords(valid);
    for (size_t k = 0; k < words.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "lower word 0x" << std::hex << words[k]);
        // A fresh AttachedVu per word keeps reservedReported from carrying over from one word to
        // the next.
        vutest::AttachedVu vu;
        const Pair pair = vutest::decodeWords(*vu.vu, words[k], vutest::kUpperNop);
        EXPECT_EQ(pair.lowerUsage.reserved, !valid[k]);
        if (pair.lowerUsage.reserved) {
            EXPECT_EQ(pair.lowerUsage.pipeline, Pipeline::None);
        }
        testing::internal::CaptureStderr();
        vu.run(words[k], vutest::kUpperNop);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vu.vu->reservedReported != 0, !valid[k]) << err;
    }
}

// Every upper word, reserved or not, must decode as FMAC with latency 4. Opcode words set all four
// dest lanes (bits 21-24) and register fields 1, 2 and 3 in bits 6, 11 and 16; index words leave
// out the bit-6 field because the index occupies bits 6-10 there.
TEST(VuPairDecode, UpperCoverageAgreesWithInstructionSetAndExecutor)
{
    std::vector<uint32_t> words;
    std::vector<bool> valid;
    // Values 0x3C-0x3F select the index form and are covered by the second loop.
    for (uint32_t op = 0; op < 0x3C; ++op) {
        words.push_back(op | (0xFu << 21) | (1u << 6) | (2u << 11) | (3u << 16));
        valid.push_back(validUpperOpcode(op));
    }
    for (uint32_t x = 0; x < 128; ++x) {
        words.push_back(upperIndexWord(x) | (0xFu << 21) | (2u << 11) | (3u << 16));
        valid.push_back(validUpperIndex(x));
    }
    for (size_t k = 0; k < words.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "upper word 0x" << std::hex << words[k]);
        vutest::AttachedVu vu;
        const Pair pair = vutest::decodeWords(*vu.vu, vutest::kLowerFill, words[k]);
        EXPECT_EQ(pair.upperUsage.reserved, !valid[k]);
        EXPECT_EQ(pair.upperUsage.latency, 4);
        EXPECT_EQ(pair.upperUsage.pipeline, Pipeline::Fmac);
        testing::internal::CaptureStderr();
        vu.run(vutest::kLowerFill, words[k]);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vu.vu->reservedReported != 0, !valid[k]) << err;
    }
}

TEST(VuPairDecode, ElementaryFunctionEncodings)
{
    // ESQRT 0x78, ERSQRT 0x79, ERCPR 0x7A, WAITP 0x7B, ESIN 0x7C, EATAN 0x7D,
    // EEXP 0x7E; 0x77 and 0x7F are reserved on both units.
    struct Row {
        // Expected VU1 decode of one index: its latency and whether it is reserved.
        uint32_t index;
        uint8_t latency;
        bool reserved;
    };
    const Row rows[] = {{0x76, 12, false}, {0x77, 0, true},  {0x78, 12, false}, {0x79, 18, false},
                        {0x7A, 12, false}, {0x7B, 0, false}, {0x7C, 29, false}, {0x7D, 54, false},
                        {0x7E, 44, false}, {0x7F, 0, true}};
    const VU1Interpreter vu1(Unit::VU1), vu0(Unit::VU0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const Usage u1 = vutest::decodeWords(vu1, lowerIndexWord(r.index), vutest::kUpperNop).lowerUsage;
        EXPECT_EQ(u1.reserved, r.reserved);
        EXPECT_EQ(u1.latency, r.latency);
        // Reserved indices have pipeline None and latency 0; valid ones go to the EFU.
        EXPECT_EQ(u1.pipeline, r.reserved ? Pipeline::None : Pipeline::Efu);
        // Every row is reserved on VU0, the valid ones because the EFU exists only on VU1.
        EXPECT_TRUE(vutest::decodeWords(vu0, lowerIndexWord(r.index), vutest::kUpperNop).lowerUsage.reserved);
    }
    // The known ERSQRT word decodes as ERSQRT (latency 18), not as ESIN.
    EXPECT_EQ(vutest::decodeWords(vu1, 0x80400FBDu, vutest::kUpperNop).lowerUsage.latency, 18);
}

// Expected operands of one upper instruction; accRead and accWrite are ACC lane masks laid out
// like the VF masks.
struct UpperCase {
    const char* text;
    std::vector<Src> reads;
    Src write;
    uint8_t accRead;
    uint8_t accWrite;
    bool writesClip;
};

TEST(VuPairDecode, UpperOperandShapes)
{
    // Broadcast forms read only the broadcast lane of ft: ADDy.xz reads VF02 lanes xz (0xA) and
    // VF03 lane y (4). A destination of VF00 is never recorded as a write, but VF00 is recorded as
    // a read. Forms with no dest suffix read only what the rows show. MADD, MSUB and OPMSUB read
    // ACC in the written lanes; the ...A forms write ACC instead of a VF register. CLIPw.xyz with
    // VF04 twice merges into one read of all lanes (0xF).
    const UpperCase cases[] = {
        {"ADDx VF00, VF00, VF00", {{0, 8}}, {0, 0}, 0, 0, false},  // the word 0
        {"ADDy.xz VF01, VF02, VF03", {{2, 0xA}, {3, 4}}, {1, 0xA}, 0, 0, false},
        {"ADDw VF01, VF02, VF03", {{3, 1}}, {0, 0}, 0, 0, false},
        {"ADD VF01, VF02, VF03", {}, {0, 0}, 0, 0, false},
        {"ADD.xyzw VF00, VF02, VF03", {{2, 0xF}, {3, 0xF}}, {0, 0}, 0, 0, false},
        {"OPMSUB VF01, VF02, VF03", {{3, 0xE}}, {0, 0}, 0, 0, false},
        {"OPMSUB.xyz VF01, VF02, VF03", {{2, 0xE}, {3, 0xE}}, {1, 0xE}, 0xE, 0, false},
        {"MADDy.xz VF09, VF05, VF05", {{5, 0xE}}, {9, 0xA}, 0xA, 0, false},
        {"MULq.xy VF04, VF05, Q", {{5, 0xC}}, {4, 0xC}, 0, 0, false},
        {"MSUBi.w VF04, VF05, I", {{5, 1}}, {4, 1}, 1, 0, false},
        {"MADDAx.yz ACC, VF05, VF06", {{5, 6}, {6, 8}}, {0, 0}, 6, 6, false},
        {"MULA.xyzw ACC, VF05, VF06", {{5, 0xF}, {6, 0xF}}, {0, 0}, 0, 0xF, false},
        {"OPMULA.xyz ACC, VF05, VF06", {{5, 0xE}, {6, 0xE}}, {0, 0}, 0, 0xE, false},
        {"ITOF4.xy VF07, VF08", {{8, 0xC}}, {7, 0xC}, 0, 0, false},
        {"FTOI15.xyzw VF00, VF08", {{8, 0xF}}, {0, 0}, 0, 0, false},
        {"ABS.w VF07, VF08", {{8, 1}}, {7, 1}, 0, 0, false},
        {"CLIPw.xyz VF04, VF05", {{4, 0xE}, {5, 1}}, {0, 0}, 0, 0, true},
        {"CLIPw.xyz VF04, VF04", {{4, 0xF}}, {0, 0}, 0, 0, true},
        {"NOP", {}, {0, 0}, 0, 0, false},
    };
    const VU1Interpreter vu(Unit::VU1);
    for (const UpperCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Usage u = vutest::decodeWords(vu, vutest::kLowerNop, vutest::assembleUpper(c.text)).upperUsage;
        expectVfOperands(u, c.reads, c.write);
        EXPECT_EQ(u.accReadMask, c.accRead);
        EXPECT_EQ(u.accWriteMask, c.accWrite);
        EXPECT_EQ(u.writesClip, c.writesClip);
        EXPECT_EQ(u.latency, 4);
        EXPECT_EQ(u.pipeline, Pipeline::Fmac);
        EXPECT_FALSE(u.reserved);
        // No upper instruction reads or writes a VI register.
        EXPECT_EQ(u.viReadMask | u.viWriteMask, 0);
    }
}

// Checks that the pair is taken from the byte offset given, with the lower word at the lower
// address, and that the E, M and D bits come from the upper word.
TEST(VuPairDecode, ControlBitsAndWordOrder)
{
    const VU1Interpreter vu(Unit::VU1);
    uint8_t code[16] = {};
    // Pair at offset 8: lower word bytes 8-11, upper word bytes 12-15.
    const uint32_t lower = 0x80000030u, upper = 0x000002FFu | vutest::kEBit | vutest::kDBit | vutest::kMBit;
    for (int k = 0; k < 4; ++k) {
        // The words are stored least significant byte first, so byte 8 holds the low byte of the
        // lower word.
        code[8 + k] = uint8_t(lower >> (8 * k));
        code[12 + k] = uint8_t(upper >> (8 * k));
    }
    const Pair p = vu.decodeInstructionPair(code, 8);
    EXPECT_EQ(p.lower, lower);
    EXPECT_EQ(p.upper, upper);
    EXPECT_FALSE(p.iBit);
    EXPECT_TRUE(p.eBit);
    EXPECT_TRUE(p.mBit);
    EXPECT_TRUE(p.dBit);
    EXPECT_FALSE(p.tBit);
    EXPECT_EQ(p.lowerUsage.pipeline, Pipeline::Integer);
    // An upper word with T and bits 25-26 set must report only T, so those other bits are not read
    // as I, D, E or M.
    const Pair t = vutest::decodeWords(vu, lower, vutest::kUpperNop | vutest::kTBit | (3u << 25));
    EXPECT_TRUE(t.tBit);
    EXPECT_FALSE(t.dBit || t.eBit || t.mBit || t.iBit);
}

// Both words must decode to a value-initialized Usage, unlike the MOVE with dest 0 and the word 1
// checked below.
TEST(VuPairDecode, EmptyLowerWords)
{
    const VU1Interpreter vu(Unit::VU1);
    const Usage empty{};
    for (uint32_t w : {0x8000033Cu, 0u}) {
        const Usage u = vutest::decodeWords(vu, w, vutest::kUpperNop).lowerUsage;
        EXPECT_TRUE(u == empty) << w;
    }
    // A MOVE with dest 0 that is not the NOP word still occupies the FMAC.
    const Usage move = vutest::decodeWords(vu, vutest::assembleLower("MOVE VF01, VF02"), vutest::kUpperNop).lowerUsage;
    EXPECT_EQ(move.pipeline, Pipeline::Fmac);
    EXPECT_EQ(move.latency, 4);
    EXPECT_EQ(move.vfReadCount, 0);
    EXPECT_EQ(move.vfWrite.reg, 0);
    // The word 1 is LQ with every field 0.
    const Usage lq = vutest::decodeWords(vu, 1u, vutest::kUpperNop).lowerUsage;
    EXPECT_EQ(lq.pipeline, Pipeline::LoadStore);
    EXPECT_EQ(lq.latency, 4);
    EXPECT_EQ(lq.viReadMask | lq.viWriteMask | lq.vfReadCount | lq.vfWrite.reg, 0);
}

// VI register fields use only four bits, and VI00 never appears in a read or write mask.
TEST(VuPairDecode, ViFieldsUseFourBits)
{
    const VU1Interpreter vu(Unit::VU1);
    // ILW with it = 19 writes VI3.
    const uint32_t ilw = (0x04u << 25) | (19u << 16) | (1u << 11);
    EXPECT_EQ(vutest::decodeWords(vu, ilw, vutest::kUpperNop).lowerUsage.viWriteMask, 1u << 3);
    // IADD with id 0 writes nothing.
    const Usage iadd = vutest::decodeWords(vu, vutest::assembleLower("IADD VI00, VI01, VI02"), vutest::kUpperNop).lowerUsage;
    EXPECT_EQ(iadd.viWriteMask, 0);
    EXPECT_EQ(iadd.viReadMask, (1u << 1) | (1u << 2));
    EXPECT_EQ(vutest::decodeWords(vu, vutest::assembleLower("IADD VI03, VI00, VI00"), vutest::kUpperNop).lowerUsage.viReadMask, 0);
}

TEST(VuPairDecode, IBitPairHasNoLowerUsage)
{
    const VU1Interpreter vu(Unit::VU1);
    // The lower word read as an instruction would be MOVE.xyzw VF01, VF02,
    // reading and writing the upper destination.
    const uint32_t lower = vutest::assembleLower("MOVE.xyzw VF01, VF01");
    const Pair p = vutest::decodeWords(vu, lower, vutest::assembleUpper("ADD.xyzw VF01, VF02, VF03") | vutest::kIBit);
    const Usage empty{};
    EXPECT_TRUE(p.iBit);
    EXPECT_TRUE(p.lowerUsage == empty);
    EXPECT_EQ(p.hazardReg, 0);
    EXPECT_EQ(p.dualWriteReg, 0);
}

// hazardReg is the upper destination when the lower reads or writes that register, compared by
// register and not by lane (ADD.y against LQ.x or DIV's x still counts). dualWriteReg is set only
// when both halves write it, as with the LQ row. An upper that writes only ACC, or an upper NOP,
// gives 0 for both.
TEST(VuPairDecode, HazardAndDualWriteRegisters)
{
    struct Row {
        const char* upper;
        const char* lower;
        uint8_t hazard;
        uint8_t dual;
    };
    const Row rows[] = {
        {"ADD.xyzw VF07, VF01, VF02", "MOVE.xyzw VF03, VF07", 7, 0},
        {"ADD.y VF07, VF01, VF02", "LQ.x VF07, 0(VI01)", 7, 7},
        {"ADD.y VF07, VF01, VF02", "SQ.x VF07, 0(VI01)", 7, 0},
        {"ADD.y VF07, VF01, VF02", "DIV Q, VF07x, VF01x", 7, 0},
        {"ADD.y VF07, VF01, VF02", "MOVE.xyzw VF03, VF04", 0, 0},
        {"ADDA.y ACC, VF07, VF02", "MOVE.xyzw VF07, VF07", 0, 0},
        {"NOP", "MOVE.xyzw VF07, VF07", 0, 0},
    };
    const VU1Interpreter vu(Unit::VU1);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.upper) + " / " + r.lower);
        const Pair p = vutest::decodeWords(vu, vutest::assembleLower(r.lower), vutest::assembleUpper(r.upper));
        EXPECT_EQ(p.hazardReg, r.hazard);
        EXPECT_EQ(p.dualWriteReg, r.dual);
    }
}

// addVfRead ignores a zero mask, ORs a second read of the same register into its entry (8 | 2 =
// 0xA), and keeps at most two registers, in the order they were first added.
TEST(VuPairDecode, AddVfReadMergesAndDrops)
{
    Usage u{};
    VU1Interpreter::addVfRead(u, 5, 0);
    EXPECT_EQ(u.vfReadCount, 0);
    VU1Interpreter::addVfRead(u, 5, 8);
    VU1Interpreter::addVfRead(u, 6, 1);
    VU1Interpreter::addVfRead(u, 5, 2);
    VU1Interpreter::addVfRead(u, 7, 4);  // a third register is dropped
    ASSERT_EQ(u.vfReadCount, 2);
    EXPECT_EQ(u.vfReads[0].reg, 5);
    EXPECT_EQ(u.vfReads[0].mask, 0xA);
    EXPECT_EQ(u.vfReads[1].reg, 6);
    EXPECT_EQ(u.vfReads[1].mask, 1);
}

} // namespace
