// Golden texts of the MMI translator and its sub-tables, byte for byte, for
// rows of every form; and the unhandled encodings with their reasons.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "mmi_vu0_test_support.h"

using namespace codegen_test;

namespace {

// One golden row: a label printed on failure, the instruction word given to translateWord, and the
// exact text it must return, compared byte for byte.
struct Golden {
    const char* name;
    uint32_t word;
    const char* expected;
};

// Uses EXPECT_EQ rather than ASSERT so that every mismatching row of a table is reported under its
// own name in one run instead of stopping at the first.
void expectTable(const std::vector<Golden>& table) {
    for (const Golden& row : table) EXPECT_EQ(translateWord(row.word), row.expected) << row.name;
}

}  // namespace

// Main-table rows whose templates write HI/LO or the pipeline-1 pair. With rd 0 the SET_GPR_S32
// store is left out, so register 0 is never written. The *1 forms keep to hi1/lo1, and div1 and
// divu1 write no register at all. The divide rows also pin their operand order: div1 reads the
// divisor before the dividend, and divu1 reads GPR_U32(ctx, 2) twice.
TEST(MmiGolden, MultiplyAddAndPipelineOneForms) {
    // The madd rows accumulate through Ps2HiLoToU64 of the current HI:LO and split the sum back
    // through Ps2SignExt32ToU64. mult1 and multu1 sign-extend each 32-bit half by casting.
    expectTable({
        {"madd rd 4", mmiWord(0, 2, 3, 4),
         "{ uint64_t acc = Ps2HiLoToU64(ctx->hi, ctx->lo); int64_t prod = (int64_t)GPR_S32(ctx, 2) * (int64_t)GPR_S32(ctx, 3); int64_t result = acc + prod; ctx->lo = Ps2SignExt32ToU64((uint32_t)result); ctx->hi = Ps2SignExt32ToU64((uint32_t)(result >> 32)); SET_GPR_S32(ctx, 4, (int32_t)result); }"},
        {"madd rd 0", mmiWord(0, 2, 3, 0),
         "{ uint64_t acc = Ps2HiLoToU64(ctx->hi, ctx->lo); int64_t prod = (int64_t)GPR_S32(ctx, 2) * (int64_t)GPR_S32(ctx, 3); int64_t result = acc + prod; ctx->lo = Ps2SignExt32ToU64((uint32_t)result); ctx->hi = Ps2SignExt32ToU64((uint32_t)(result >> 32)); }"},
        {"maddu", mmiWord(1, 2, 3, 4),
         "{ uint64_t acc = Ps2HiLoToU64(ctx->hi, ctx->lo); uint64_t prod = (uint64_t)GPR_U32(ctx, 2) * (uint64_t)GPR_U32(ctx, 3); uint64_t result = acc + prod; ctx->lo = Ps2SignExt32ToU64((uint32_t)result); ctx->hi = Ps2SignExt32ToU64((uint32_t)(result >> 32)); SET_GPR_S32(ctx, 4, (int32_t)result); }"},
        {"plzcw", mmiWord(4, 7, 0, 9),
         "{ uint64_t v = GPR_U64(ctx, 7); uint32_t lo = (uint32_t)(v & 0xFFFFFFFFu); uint32_t hi = (uint32_t)(v >> 32); uint64_t out = ((uint64_t)ps2_plzcw32(hi) << 32) | (uint64_t)ps2_plzcw32(lo); SET_GPR_U64(ctx, 9, out); }"},
        {"mfhi1", mmiWord(16, 0, 0, 5), "SET_GPR_U64(ctx, 5, ctx->hi1);"},
        {"mthi1", mmiWord(17, 6, 0, 0), "ctx->hi1 = GPR_U64(ctx, 6);"},
        {"mflo1", mmiWord(18, 0, 0, 5), "SET_GPR_U64(ctx, 5, ctx->lo1);"},
        {"mtlo1", mmiWord(19, 6, 0, 0), "ctx->lo1 = GPR_U64(ctx, 6);"},
        {"mult1 rd 0", mmiWord(24, 2, 3, 0),
         "{ int64_t result = (int64_t)GPR_S32(ctx, 2) * (int64_t)GPR_S32(ctx, 3); ctx->lo1 = (uint64_t)(int64_t)(int32_t)result; ctx->hi1 = (uint64_t)(int64_t)(int32_t)(result >> 32); }"},
        {"multu1", mmiWord(25, 2, 3, 4),
         "{ uint64_t result = (uint64_t)GPR_U32(ctx, 2) * (uint64_t)GPR_U32(ctx, 3); ctx->lo1 = (uint64_t)(int64_t)(int32_t)result; ctx->hi1 = (uint64_t)(int64_t)(int32_t)(result >> 32); SET_GPR_S32(ctx, 4, (int32_t)result); }"},
        {"div1 divisor first", mmiWord(26, 2, 3, 0),
         "{ int32_t divisor = GPR_S32(ctx, 3); int32_t dividend = GPR_S32(ctx, 2); if (divisor != 0) {     if (divisor == -1 && dividend == INT32_MIN) {         ctx->lo1 = (uint64_t)(int64_t)INT32_MIN; ctx->hi1 = 0;     } else {         ctx->lo1 = (uint64_t)(int64_t)(dividend / divisor);         ctx->hi1 = (uint64_t)(int64_t)(dividend % divisor);     } } else {     ctx->lo1 = (dividend < 0) ? 1ull : 0xFFFFFFFFFFFFFFFFull; ctx->hi1 = (uint64_t)(int64_t)dividend; } }"},
        {"divu1 repeats rs", mmiWord(27, 2, 3, 0),
         "{ uint32_t divisor = GPR_U32(ctx, 3); if (divisor != 0) { ctx->lo1 = (uint64_t)(int64_t)(int32_t)(GPR_U32(ctx, 2) / divisor); ctx->hi1 = (uint64_t)(int64_t)(int32_t)(GPR_U32(ctx, 2) % divisor); } else { ctx->lo1=0xFFFFFFFFFFFFFFFFull; ctx->hi1=(uint64_t)(int64_t)(int32_t)GPR_U32(ctx,2); } }"},
        {"madd1", mmiWord(32, 2, 3, 4),
         "{ uint64_t acc = Ps2HiLoToU64(ctx->hi1, ctx->lo1); int64_t prod = (int64_t)GPR_S32(ctx, 2) * (int64_t)GPR_S32(ctx, 3); int64_t result = acc + prod; ctx->lo1 = Ps2SignExt32ToU64((uint32_t)result); ctx->hi1 = Ps2SignExt32ToU64((uint32_t)(result >> 32)); SET_GPR_S32(ctx, 4, (int32_t)result); }"},
        {"maddu1 rd 0", mmiWord(33, 2, 3, 0),
         "{ uint64_t acc = Ps2HiLoToU64(ctx->hi1, ctx->lo1); uint64_t prod = (uint64_t)GPR_U32(ctx, 2) * (uint64_t)GPR_U32(ctx, 3); uint64_t result = acc + prod; ctx->lo1 = Ps2SignExt32ToU64((uint32_t)result); ctx->hi1 = Ps2SignExt32ToU64((uint32_t)(result >> 32)); }"},
    });
}

// The fifth mmiWord argument is sa, the shift count. The word shifts print it unchanged (31, 3,
// 17).
TEST(MmiGolden, ParallelShiftsByConstant) {
    // sa 31 is 0b11111. Its low four bits give 15 for psllh, and 16 & 15 gives 0 for psrlh, so a
    // halfword shift never exceeds 15.
    expectTable({
        {"psraw 31", mmiWord(63, 0, 5, 6, 31), "SET_GPR_VEC(ctx, 6, _mm_srai_epi32(GPR_VEC(ctx, 5), 31));"},
        {"psllw", mmiWord(60, 0, 5, 6, 3), "SET_GPR_VEC(ctx, 6, _mm_slli_epi32(GPR_VEC(ctx, 5), 3));"},
        {"psrlw", mmiWord(62, 0, 5, 6, 17), "SET_GPR_VEC(ctx, 6, _mm_srli_epi32(GPR_VEC(ctx, 5), 17));"},
        // The halfword shifts use the low four bits of sa.
        {"psllh 31 prints 15", mmiWord(52, 0, 5, 6, 31), "SET_GPR_VEC(ctx, 6, _mm_slli_epi16(GPR_VEC(ctx, 5), 15));"},
        {"psrlh 16 prints 0", mmiWord(54, 0, 5, 6, 16), "SET_GPR_VEC(ctx, 6, _mm_srli_epi16(GPR_VEC(ctx, 5), 0));"},
        {"psrah 7", mmiWord(55, 0, 5, 6, 7), "SET_GPR_VEC(ctx, 6, _mm_srai_epi16(GPR_VEC(ctx, 5), 7));"},
    });
}

// Covers the four two-operand sub-tables (functions 8, 40, 9 and 41, named MMI0, MMI1, MMI2 and
// MMI3 in the unhandled messages), with rs as the first argument and rt as the second.
TEST(MmiGolden, TwoOperandRowsOfEverySubTable) {
    // Rows are chosen so each kind of template appears: a PS2_ macro, a ps2_ helper, and a direct
    // SSE intrinsic for the saturating adds and subtracts.
    expectTable({
        {"paddw", mmiWord(8, 2, 3, 4, 0), "SET_GPR_VEC(ctx, 4, PS2_PADDW(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"pmaxh", mmiWord(8, 2, 3, 4, 7), "SET_GPR_VEC(ctx, 4, PS2_PMAXH(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"paddsh intrinsic", mmiWord(8, 2, 3, 4, 20), "SET_GPR_VEC(ctx, 4, _mm_adds_epi16(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"psubsb intrinsic", mmiWord(8, 2, 3, 4, 25), "SET_GPR_VEC(ctx, 4, _mm_subs_epi8(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"ppacb", mmiWord(8, 2, 3, 4, 27), "SET_GPR_VEC(ctx, 4, PS2_PPACB(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"pceqw", mmiWord(40, 2, 3, 4, 2), "SET_GPR_VEC(ctx, 4, PS2_PCEQW(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"padduw helper", mmiWord(40, 2, 3, 4, 16), "SET_GPR_VEC(ctx, 4, ps2_paddu32(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"padduh saturates", mmiWord(40, 2, 3, 4, 20), "SET_GPR_VEC(ctx, 4, _mm_adds_epu16(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"psubuh saturates", mmiWord(40, 2, 3, 4, 21), "SET_GPR_VEC(ctx, 4, _mm_subs_epu16(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"pextub", mmiWord(40, 2, 3, 4, 26), "SET_GPR_VEC(ctx, 4, PS2_PEXTUB(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"psllvw", mmiWord(9, 2, 3, 4, 2), "SET_GPR_VEC(ctx, 4, PS2_PSLLVW(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"pcpyld", mmiWord(9, 2, 3, 4, 14), "SET_GPR_VEC(ctx, 4, PS2_PCPYLD(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"pxor", mmiWord(9, 2, 3, 4, 19), "SET_GPR_VEC(ctx, 4, PS2_PXOR(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"psravw", mmiWord(41, 2, 3, 4, 3), "SET_GPR_VEC(ctx, 4, PS2_PSRAVW(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"pinteh", mmiWord(41, 2, 3, 4, 10), "SET_GPR_VEC(ctx, 4, PS2_PINTEH(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"pnor", mmiWord(41, 2, 3, 4, 19), "SET_GPR_VEC(ctx, 4, PS2_PNOR(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
    });
}

// Rows whose text is not the plain two-source form. pabsw and pabsh read only rt although rs is 2,
// and qfsrv takes its shift from ctx->sa masked to seven bits.
TEST(MmiGolden, RowsWithTheirOwnTemplate) {
    // Multi-line templates join their lines with " \n" plus three spaces, and the expectation must
    // reproduce that spacing exactly.
    expectTable({
        {"pext5", mmiWord(8, 0, 3, 4, 30),
         "{ __m128i rt = GPR_VEC(ctx, 3); \n"
         "   __m128i m1 = _mm_set1_epi32(0x0000001F); \n"
         "   __m128i m2 = _mm_set1_epi32(0x000003E0); \n"
         "   __m128i m3 = _mm_set1_epi32(0x00007C00); \n"
         "   __m128i m4 = _mm_set1_epi32(0x00008000); \n"
         "   __m128i a1 = _mm_slli_epi32(_mm_and_si128(rt, m1), 3); \n"
         "   __m128i a2 = _mm_slli_epi32(_mm_and_si128(rt, m2), 6); \n"
         "   __m128i a3 = _mm_slli_epi32(_mm_and_si128(rt, m3), 9); \n"
         "   __m128i a4 = _mm_slli_epi32(_mm_and_si128(rt, m4), 16); \n"
         "   SET_GPR_VEC(ctx, 4, _mm_or_si128(_mm_or_si128(a1, a2), _mm_or_si128(a3, a4))); }"},
        {"ppac5", mmiWord(8, 0, 3, 4, 31),
         "{ __m128i rt = GPR_VEC(ctx, 3); \n"
         "   __m128i m1 = _mm_set1_epi32(0x0000001F); \n"
         "   __m128i m2 = _mm_set1_epi32(0x000003E0); \n"
         "   __m128i m3 = _mm_set1_epi32(0x00007C00); \n"
         "   __m128i m4 = _mm_set1_epi32(0x00008000); \n"
         "   __m128i a1 = _mm_and_si128(_mm_srli_epi32(rt, 3), m1); \n"
         "   __m128i a2 = _mm_and_si128(_mm_srli_epi32(rt, 6), m2); \n"
         "   __m128i a3 = _mm_and_si128(_mm_srli_epi32(rt, 9), m3); \n"
         "   __m128i a4 = _mm_and_si128(_mm_srli_epi32(rt, 16), m4); \n"
         "   SET_GPR_VEC(ctx, 4, _mm_or_si128(_mm_or_si128(a1, a2), _mm_or_si128(a3, a4))); }"},
        {"pabsw reads rt", mmiWord(40, 2, 3, 4, 1), "SET_GPR_VEC(ctx, 4, PS2_PABSW(GPR_VEC(ctx, 3)));"},
        {"pabsh reads rt", mmiWord(40, 2, 3, 4, 5), "SET_GPR_VEC(ctx, 4, PS2_PABSH(GPR_VEC(ctx, 3)));"},
        {"padsbh", mmiWord(40, 2, 3, 4, 4),
         "{ __m128i rs = GPR_VEC(ctx, 2); __m128i rt = GPR_VEC(ctx, 3); \n"
         "   __m128i sub = _mm_sub_epi16(rs, rt); \n"
         "   __m128i add = _mm_add_epi16(rs, rt); \n"
         "   SET_GPR_VEC(ctx, 4, _mm_unpacklo_epi64(sub, _mm_unpackhi_epi64(add, add))); }"},
        {"qfsrv", mmiWord(40, 2, 3, 4, 27), "SET_GPR_VEC(ctx, 4, PS2_QFSRV(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3), ctx->sa & 0x7F));"},
        {"pexeh", mmiWord(9, 0, 3, 4, 26),
         "SET_GPR_VEC(ctx, 4, _mm_shufflelo_epi16(_mm_shufflehi_epi16(GPR_VEC(ctx, 3), _MM_SHUFFLE(3,0,1,2)), _MM_SHUFFLE(3,0,1,2)));"},
        {"prevh", mmiWord(9, 0, 3, 4, 27),
         "{ __m128i mask = _mm_setr_epi8(6,7, 4,5, 2,3, 0,1, 14,15, 12,13, 10,11, 8,9); SET_GPR_VEC(ctx, 4, PS2_SHUFFLE_EPI8(GPR_VEC(ctx, 3), mask)); }"},
        {"pexew", mmiWord(9, 0, 3, 4, 30), "SET_GPR_VEC(ctx, 4, PS2_PEXEW(GPR_VEC(ctx, 3)));"},
        {"prot3w", mmiWord(9, 0, 3, 4, 31), "SET_GPR_VEC(ctx, 4, _mm_shuffle_epi32(GPR_VEC(ctx, 3), _MM_SHUFFLE(3,0,2,1)));"},
        {"pcpyud", mmiWord(41, 2, 3, 4, 14), "SET_GPR_VEC(ctx, 4, _mm_unpackhi_epi64(GPR_VEC(ctx, 2), GPR_VEC(ctx, 3)));"},
        {"pexch", mmiWord(41, 0, 3, 4, 26),
         "SET_GPR_VEC(ctx, 4, _mm_shufflelo_epi16(_mm_shufflehi_epi16(GPR_VEC(ctx, 3), _MM_SHUFFLE(3,1,2,0)), _MM_SHUFFLE(3,1,2,0)));"},
        {"pcpyh", mmiWord(41, 0, 3, 4, 27),
         "{ __m128i src = GPR_VEC(ctx, 3); uint16_t l = _mm_extract_epi16(src, 0); uint16_t h = _mm_extract_epi16(src, 4); \n"
         "   SET_GPR_VEC(ctx, 4, _mm_set_epi16(h,h,h,h, l,l,l,l)); }"},
        {"pexcw", mmiWord(41, 0, 3, 4, 30), "SET_GPR_VEC(ctx, 4, _mm_shuffle_epi32(GPR_VEC(ctx, 3), _MM_SHUFFLE(3,1,2,0)));"},
        // HI and LO move as whole 128-bit registers.
        {"pmfhi", mmiWord(9, 0, 0, 4, 8), "SET_GPR_VEC(ctx, 4, _mm_set_epi64x((int64_t)ctx->hi1, (int64_t)ctx->hi));"},
        {"pmtlo", mmiWord(41, 5, 0, 0, 9),
         "{ __m128i val = GPR_VEC(ctx, 5); ctx->lo = (uint64_t)PS2_EXTRACT_EPI64_0(val); ctx->lo1 = (uint64_t)PS2_EXTRACT_EPI64_1(val); }"},
    });
}

// Each message names the table that rejected the code and the code in uppercase hex without
// padding: 61 prints 0x3D, and sa 11 in MMI0 prints 0xB.
TEST(MmiGolden, UnhandledEncodingsThrowWithTheirReason) {
    expectUnhandled({
        {mmiWord(2, 1, 2, 3), "Unhandled MMI instruction: function 0x2", ""},
        {mmiWord(3, 1, 2, 3), "Unhandled MMI instruction: function 0x3", ""},
        {mmiWord(5, 1, 2, 3), "Unhandled MMI instruction: function 0x5", ""},
        {mmiWord(61, 1, 2, 3), "Unhandled MMI instruction: function 0x3D", ""},
        {mmiWord(8, 1, 2, 3, 11), "Unhandled MMI0 instruction: function 0xB", ""},
        {mmiWord(40, 1, 2, 3, 0), "Unhandled MMI1 instruction: function 0x0", ""},
        {mmiWord(9, 1, 2, 3, 1), "Unhandled MMI2 instruction: function 0x1", ""},
        {mmiWord(41, 1, 2, 3, 31), "Unhandled MMI3 instruction: function 0x1F", ""},
        {mmiWord(48, 1, 2, 3, 5), "Unhandled PMFHL instruction: function 0x5", ""},
        {mmiWord(49, 1, 2, 3, 1), "Unhandled PMTHL instruction: function 0x1", ""},
    });
}

// Every MMI sub-table code either has a template or throws; the tables of
// handled codes match the instruction set.
TEST(MmiGolden, HandledCodesOfEachTable) {
    // function selects a sub-table of the main MMI table; handled lists the sa codes of that
    // sub-table that must produce code.
    struct Table {
        uint32_t function;
        std::vector<uint32_t> handled;
    };
    // Functions 48 and 49 (PMFHL and PMTHL) also take their form from sa, so they are checked over
    // the same 0 to 31 range.
    const Table tables[] = {
        {8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 30, 31}},
        {40, {1, 2, 3, 4, 5, 6, 7, 10, 16, 17, 18, 20, 21, 22, 24, 25, 26, 27}},
        {9, {0, 2, 3, 4, 8, 9, 10, 12, 13, 14, 16, 17, 18, 19, 20, 21, 26, 27, 28, 29, 30, 31}},
        {41, {0, 3, 8, 9, 10, 12, 13, 14, 18, 19, 26, 27, 30}},
        {48, {0, 1, 2, 3, 4}},
        {49, {0}},
    };
    // Six tables times 32 sa values give 192 translations. Fixed registers 1, 2 and 3 are used for
    // every one.
    for (const Table& table : tables)
        for (uint32_t sa = 0; sa < 32; ++sa) {
            // A code counts as handled only if it appears in the table's list. Listed duplicates
            // would not change the result.
            const bool handled = std::find(table.handled.begin(), table.handled.end(), sa) != table.handled.end();
            const std::string text = translateWord(mmiWord(table.function, 1, 2, 3, sa));
            // rfind(prefix, 0) returns 0 only when the text starts with the prefix. The check
            // therefore fails both for an unlisted code that emits real code and for a listed code
            // whose text begins with the throw.
            EXPECT_EQ(text.rfind("throw std::runtime_error", 0) != 0, handled)
                << "function " << table.function << " sa " << sa << ": " << text;
        }
}
