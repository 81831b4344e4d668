// The MMI sub-tables (MMI0 to MMI3, PMFHL, PMTHL), selected by the sa field.
//
// LO and HI are 128-bit registers: ctx->lo holds words 0 and 1 of LO and
// ctx->lo1 words 2 and 3 (likewise ctx->hi and ctx->hi1). The parallel
// multiply, multiply-add and divide forms spread their results over all four
// words of both registers.

#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/mmi_templates.h"
#include "recompiler/codegen/template_text.h"

namespace cindral {

namespace {

using O = Operand;

// sa value to operation name; each is placed into kParallelBinaryTemplate together with rd, rs and
// rt. Values not listed (11 to 15, 28 to 31) fall through to kMmi0Rows or the unhandled path. The
// saturating halfword and byte rows name SSE intrinsics directly, the rest name PS2_ helpers.
const ParallelBinaryRow kMmi0Binary[] = {
    {0, "PS2_PADDW"}, {1, "PS2_PSUBW"}, {2, "PS2_PCGTW"}, {3, "PS2_PMAXW"},
    {4, "PS2_PADDH"}, {5, "PS2_PSUBH"}, {6, "PS2_PCGTH"}, {7, "PS2_PMAXH"},
    {8, "PS2_PADDB"}, {9, "PS2_PSUBB"}, {10, "PS2_PCGTB"},
    {16, "PS2_PADDSW"}, {17, "PS2_PSUBSW"}, {18, "PS2_PEXTLW"}, {19, "PS2_PPACW"},
    {20, "_mm_adds_epi16"}, {21, "_mm_subs_epi16"}, {22, "PS2_PEXTLH"}, {23, "PS2_PPACH"},
    {24, "_mm_adds_epi8"}, {25, "_mm_subs_epi8"}, {26, "PS2_PEXTLB"}, {27, "PS2_PPACB"},
};

// sa 1, 4, 5 and 27 are in kMmi1Rows; any other value not listed here is unhandled.
const ParallelBinaryRow kMmi1Binary[] = {
    {2, "PS2_PCEQW"}, {3, "PS2_PMINW"}, {6, "PS2_PCEQH"}, {7, "PS2_PMINH"}, {10, "PS2_PCEQB"},
    {16, "ps2_paddu32"}, {17, "ps2_psubu32"}, {18, "PS2_PEXTUW"},
    {20, "_mm_adds_epu16"}, {21, "_mm_subs_epu16"}, {22, "PS2_PEXTUH"},
    {24, "_mm_adds_epu8"}, {25, "_mm_subs_epu8"}, {26, "PS2_PEXTUB"},
};

// The multiply forms of MMI2 never reach this table: translateMMI2Instruction answers them first.
const ParallelBinaryRow kMmi2Binary[] = {
    {2, "PS2_PSLLVW"}, {3, "PS2_PSRLVW"}, {10, "PS2_PINTH"},
    {14, "PS2_PCPYLD"}, {18, "PS2_PAND"}, {19, "PS2_PXOR"},
};

// sa 0 and 12 of MMI3 are taken by the switch in translateMMI3Instruction before this lookup.
const ParallelBinaryRow kMmi3Binary[] = {
    {3, "PS2_PSRAVW"}, {10, "PS2_PINTEH"}, {18, "PS2_POR"}, {19, "PS2_PNOR"},
};

// --- Word multiplies: two lanes on words 0 and 2 of rs and rt. A lane's
// 64-bit result r (the product, or HI:LO of the lane plus or minus it) goes
// sign-extended by halves to the lane of LO and HI, and whole to rd.

enum class Accumulate { None, Add, Subtract };

std::string wordMultiplyText(const Instruction& instruction, bool isSigned, Accumulate accumulate) {
    // Four placeholders: the extract call and index for s, then the same for t. Signed lanes widen
    // each word to int64 before multiplying, e.g. -2 * 3 gives 0xFFFFFFFFFFFFFFFA; unsigned lanes
    // zero-extend instead.
    const std::string_view product =
        isSigned ? "(uint64_t)((int64_t){}(s{}) * (int64_t){}(t{}))"
                 : "(uint64_t)(uint32_t){}(s{}) * (uint64_t)(uint32_t){}(t{})";
    auto lane = [&](int k) {
        // Lane 0 reads word 0 with the one-argument call and no index; lane 1 reads word 2 through
        // ", 2".
        const char* extract = k == 0 ? "_mm_cvtsi128_si32" : "_mm_extract_epi32";
        const char* index = k == 0 ? "" : ", 2";
        std::string term = fillTemplate(product, extract, index, extract, index);
        if (accumulate == Accumulate::None) return term;
        // Lane 0 accumulates into ctx->hi/ctx->lo, lane 1 into ctx->hi1/ctx->lo1, matching the
        // word layout in the header comment.
        return fillTemplate(k == 0 ? "Ps2HiLoToU64(ctx->hi, ctx->lo) {} {}" : "Ps2HiLoToU64(ctx->hi1, ctx->lo1) {} {}",
                            accumulate == Accumulate::Add ? "+" : "-", term);
    };
    // Double braces come out as literal braces. s and t are read before any write, so rd may equal
    // rs or rt; rd gets r0 in its low doubleword and r1 in its high one.
    return fillTemplate(
        "{{ __m128i s = GPR_VEC(ctx, {}); __m128i t = GPR_VEC(ctx, {}); uint64_t r0 = {}; uint64_t r1 = {}; ctx->lo = Ps2SignExt32ToU64((uint32_t)r0); ctx->hi = Ps2SignExt32ToU64((uint32_t)(r0 >> 32)); ctx->lo1 = Ps2SignExt32ToU64((uint32_t)r1); ctx->hi1 = Ps2SignExt32ToU64((uint32_t)(r1 >> 32)); SET_GPR_VEC(ctx, {}, _mm_set_epi64x((int64_t)r1, (int64_t)r0)); }}",
        instruction.rs, instruction.rt, lane(0), lane(1), instruction.rd);
}

// --- Halfword multiplies: the eight signed products p[i] of rs and rt meet
// the words w[] = {LO0, LO1, HI0, HI1, LO2, LO3, HI2, HI3} through `step`;
// rd receives {LO0, HI0, LO2, HI2}.

std::string halfwordMultiplyText(const Instruction& instruction, std::string_view step) {
    // Products are formed as 32-bit signed values and kept as uint32_t, so accumulation wraps
    // modulo 2^32. w is loaded from the current LO/HI so accumulating steps see the old words; rd
    // takes w[0], w[2], w[4], w[6], i.e. LO0, HI0, LO2, HI2.
    return fillTemplate(
        "{{ alignas(16) int16_t s[8]; alignas(16) int16_t t[8]; _mm_store_si128((__m128i*)s, GPR_VEC(ctx, {})); _mm_store_si128((__m128i*)t, GPR_VEC(ctx, {})); uint32_t p[8]; for (int i = 0; i < 8; ++i) p[i] = (uint32_t)((int32_t)s[i] * (int32_t)t[i]); uint32_t w[8] = {{ (uint32_t)ctx->lo, (uint32_t)(ctx->lo >> 32), (uint32_t)ctx->hi, (uint32_t)(ctx->hi >> 32), (uint32_t)ctx->lo1, (uint32_t)(ctx->lo1 >> 32), (uint32_t)ctx->hi1, (uint32_t)(ctx->hi1 >> 32) }}; {} ctx->lo = ((uint64_t)w[1] << 32) | w[0]; ctx->hi = ((uint64_t)w[3] << 32) | w[2]; ctx->lo1 = ((uint64_t)w[5] << 32) | w[4]; ctx->hi1 = ((uint64_t)w[7] << 32) | w[6]; SET_GPR_VEC(ctx, {}, _mm_set_epi32((int32_t)w[6], (int32_t)w[4], (int32_t)w[2], (int32_t)w[0])); }}",
        instruction.rs, instruction.rt, step, instruction.rd);
}

// The plain multiply overwrites w, so the previous LO/HI contents are discarded.
constexpr std::string_view kMultiplyStep = "for (int i = 0; i < 8; ++i) w[i] = p[i];";
constexpr std::string_view kMultiplyAddStep = "for (int i = 0; i < 8; ++i) w[i] += p[i];";
constexpr std::string_view kMultiplySubtractStep = "for (int i = 0; i < 8; ++i) w[i] -= p[i];";
// Pair k: the even word gets p[2k+1] + p[2k] and the odd word p[2k+1]; e.g. p0 = 2, p1 = 5 gives
// LO0 = 7, LO1 = 5.
constexpr std::string_view kHorizontalAddStep =
    "for (int k = 0; k < 4; ++k) { w[2 * k] = p[2 * k + 1] + p[2 * k]; w[2 * k + 1] = p[2 * k + 1]; }";
// Pair k: the even word gets p[2k+1] - p[2k] and the odd word the bitwise complement of p[2k+1];
// p0 = 2, p1 = 5 gives LO0 = 3, LO1 = 0xFFFFFFFA.
constexpr std::string_view kHorizontalSubtractStep =
    "for (int k = 0; k < 4; ++k) { w[2 * k] = p[2 * k + 1] - p[2 * k]; w[2 * k + 1] = ~p[2 * k + 1]; }";

// --- Word divides on words 0 and 2, as DIV and DIVU: lane k of LO takes the
// quotient and of HI the remainder, both sign-extended.
constexpr std::string_view kDivideSigned =
    "{{ __m128i s = GPR_VEC(ctx, {}); __m128i t = GPR_VEC(ctx, {}); int32_t n[2] = {{ _mm_cvtsi128_si32(s), _mm_extract_epi32(s, 2) }}; int32_t d[2] = {{ _mm_cvtsi128_si32(t), _mm_extract_epi32(t, 2) }}; int32_t q[2], r[2]; for (int k = 0; k < 2; ++k) {{ if (d[k] == 0) {{ q[k] = (n[k] < 0) ? 1 : -1; r[k] = n[k]; }} else if (d[k] == -1 && n[k] == INT32_MIN) {{ q[k] = INT32_MIN; r[k] = 0; }} else {{ q[k] = n[k] / d[k]; r[k] = n[k] % d[k]; }} }} ctx->lo = Ps2SignExt32ToU64((uint32_t)q[0]); ctx->hi = Ps2SignExt32ToU64((uint32_t)r[0]); ctx->lo1 = Ps2SignExt32ToU64((uint32_t)q[1]); ctx->hi1 = Ps2SignExt32ToU64((uint32_t)r[1]); }}";
// A zero divisor gives quotient 0xFFFFFFFF and remainder equal to the dividend; unsigned division
// has no overflow case. Results are still sign-extended into the 64-bit halves.
constexpr std::string_view kDivideUnsigned =
    "{{ __m128i s = GPR_VEC(ctx, {}); __m128i t = GPR_VEC(ctx, {}); uint32_t n[2] = {{ (uint32_t)_mm_cvtsi128_si32(s), (uint32_t)_mm_extract_epi32(s, 2) }}; uint32_t d[2] = {{ (uint32_t)_mm_cvtsi128_si32(t), (uint32_t)_mm_extract_epi32(t, 2) }}; uint32_t q[2], r[2]; for (int k = 0; k < 2; ++k) {{ if (d[k] == 0) {{ q[k] = 0xFFFFFFFFu; r[k] = n[k]; }} else {{ q[k] = n[k] / d[k]; r[k] = n[k] % d[k]; }} }} ctx->lo = Ps2SignExt32ToU64(q[0]); ctx->hi = Ps2SignExt32ToU64(r[0]); ctx->lo1 = Ps2SignExt32ToU64(q[1]); ctx->hi1 = Ps2SignExt32ToU64(r[1]); }}";

// Only sa 30 and 31; operands are {Rt, Rd} in placeholder order. Row 30 spreads each word's
// 5-5-5-1 fields: bits 0-4 move left 3, 5-9 left 6, 10-14 left 9, bit 15 left 16, so 0x0000801F
// becomes 0x800000F8. Row 31 shifts right by the same amounts and masks, packing them back.
const TemplateRow kMmi0Rows[] = {
    {30, "{{ __m128i rt = GPR_VEC(ctx, {}); \n"
         "   __m128i m1 = _mm_set1_epi32(0x0000001F); \n"
         "   __m128i m2 = _mm_set1_epi32(0x000003E0); \n"
         "   __m128i m3 = _mm_set1_epi32(0x00007C00); \n"
         "   __m128i m4 = _mm_set1_epi32(0x00008000); \n"
         "   __m128i a1 = _mm_slli_epi32(_mm_and_si128(rt, m1), 3); \n"
         "   __m128i a2 = _mm_slli_epi32(_mm_and_si128(rt, m2), 6); \n"
         "   __m128i a3 = _mm_slli_epi32(_mm_and_si128(rt, m3), 9); \n"
         "   __m128i a4 = _mm_slli_epi32(_mm_and_si128(rt, m4), 16); \n"
         "   SET_GPR_VEC(ctx, {}, _mm_or_si128(_mm_or_si128(a1, a2), _mm_or_si128(a3, a4))); }}",
     {O::Rt, O::Rd}},
    {31, "{{ __m128i rt = GPR_VEC(ctx, {}); \n"
         "   __m128i m1 = _mm_set1_epi32(0x0000001F); \n"
         "   __m128i m2 = _mm_set1_epi32(0x000003E0); \n"
         "   __m128i m3 = _mm_set1_epi32(0x00007C00); \n"
         "   __m128i m4 = _mm_set1_epi32(0x00008000); \n"
         "   __m128i a1 = _mm_and_si128(_mm_srli_epi32(rt, 3), m1); \n"
         "   __m128i a2 = _mm_and_si128(_mm_srli_epi32(rt, 6), m2); \n"
         "   __m128i a3 = _mm_and_si128(_mm_srli_epi32(rt, 9), m3); \n"
         "   __m128i a4 = _mm_and_si128(_mm_srli_epi32(rt, 16), m4); \n"
         "   SET_GPR_VEC(ctx, {}, _mm_or_si128(_mm_or_si128(a1, a2), _mm_or_si128(a3, a4))); }}",
     {O::Rt, O::Rd}},
};

// Row 4 keeps the low doubleword of the halfword difference and the high doubleword of the
// halfword sum. Row 27's shift amount comes from ctx->sa masked to 7 bits at run time, not from
// the instruction.
const TemplateRow kMmi1Rows[] = {
    {1, "SET_GPR_VEC(ctx, {}, PS2_PABSW(GPR_VEC(ctx, {})));", {O::Rd, O::Rt}},
    {4, "{{ __m128i rs = GPR_VEC(ctx, {}); __m128i rt = GPR_VEC(ctx, {}); \n"
        "   __m128i sub = _mm_sub_epi16(rs, rt); \n"
        "   __m128i add = _mm_add_epi16(rs, rt); \n"
        "   SET_GPR_VEC(ctx, {}, _mm_unpacklo_epi64(sub, _mm_unpackhi_epi64(add, add))); }}",
     {O::Rs, O::Rt, O::Rd}},
    {5, "SET_GPR_VEC(ctx, {}, PS2_PABSH(GPR_VEC(ctx, {})));", {O::Rd, O::Rt}},
    {27, "SET_GPR_VEC(ctx, {}, PS2_QFSRV(GPR_VEC(ctx, {}), GPR_VEC(ctx, {}), ctx->sa & 0x7F));", {O::Rd, O::Rs, O::Rt}},
};

// Operand lists follow placeholder order, so row 13 passes only rs and rt. Row 26 swaps halfwords
// 0 and 2 in each doubleword. Row 27 reverses the four halfwords of each doubleword. Row 31 yields
// words {1, 2, 0, 3} of rt.
const TemplateRow kMmi2Rows[] = {
    // The 128-bit HI and LO registers move whole.
    {8, "SET_GPR_VEC(ctx, {}, _mm_set_epi64x((int64_t)ctx->hi1, (int64_t)ctx->hi));", {O::Rd}},
    {9, "SET_GPR_VEC(ctx, {}, _mm_set_epi64x((int64_t)ctx->lo1, (int64_t)ctx->lo));", {O::Rd}},
    {13, kDivideSigned, {O::Rs, O::Rt}},
    {26, "SET_GPR_VEC(ctx, {}, _mm_shufflelo_epi16(_mm_shufflehi_epi16(GPR_VEC(ctx, {}), _MM_SHUFFLE(3,0,1,2)), _MM_SHUFFLE(3,0,1,2)));", {O::Rd, O::Rt}},
    {27, "{{ __m128i mask = _mm_setr_epi8(6,7, 4,5, 2,3, 0,1, 14,15, 12,13, 10,11, 8,9); SET_GPR_VEC(ctx, {}, PS2_SHUFFLE_EPI8(GPR_VEC(ctx, {}), mask)); }}", {O::Rd, O::Rt}},
    // PDIVBW: every word of rs by the signed halfword 0 of rt; quotients to
    // the words of LO, remainders to the words of HI.
    {29, "{{ alignas(16) int32_t n[4]; _mm_store_si128((__m128i*)n, GPR_VEC(ctx, {})); int32_t d = (int16_t)_mm_extract_epi16(GPR_VEC(ctx, {}), 0); uint32_t q[4], r[4]; for (int i = 0; i < 4; ++i) {{ if (d == 0) {{ q[i] = (n[i] < 0) ? 1u : 0xFFFFFFFFu; r[i] = (uint32_t)n[i]; }} else if (d == -1 && n[i] == INT32_MIN) {{ q[i] = (uint32_t)INT32_MIN; r[i] = 0; }} else {{ q[i] = (uint32_t)(n[i] / d); r[i] = (uint32_t)(n[i] % d); }} }} ctx->lo = ((uint64_t)q[1] << 32) | q[0]; ctx->hi = ((uint64_t)r[1] << 32) | r[0]; ctx->lo1 = ((uint64_t)q[3] << 32) | q[2]; ctx->hi1 = ((uint64_t)r[3] << 32) | r[2]; }}",
     {O::Rs, O::Rt}},
    {30, "SET_GPR_VEC(ctx, {}, PS2_PEXEW(GPR_VEC(ctx, {})));", {O::Rd, O::Rt}},
    {31, "SET_GPR_VEC(ctx, {}, _mm_shuffle_epi32(GPR_VEC(ctx, {}), _MM_SHUFFLE(3,0,2,1)));", {O::Rd, O::Rt}},
};

// Rows 8 and 9 load all of HI or LO from rs. Row 14 joins the high doublewords of rs and rt. Row
// 26 swaps halfwords 1 and 2 in each doubleword; row 27 repeats halfword 0 across the low four and
// halfword 4 across the high four; row 30 yields words {0, 2, 1, 3}.
const TemplateRow kMmi3Rows[] = {
    {8, "{{ __m128i val = GPR_VEC(ctx, {}); ctx->hi = (uint64_t)PS2_EXTRACT_EPI64_0(val); ctx->hi1 = (uint64_t)PS2_EXTRACT_EPI64_1(val); }}", {O::Rs}},
    {9, "{{ __m128i val = GPR_VEC(ctx, {}); ctx->lo = (uint64_t)PS2_EXTRACT_EPI64_0(val); ctx->lo1 = (uint64_t)PS2_EXTRACT_EPI64_1(val); }}", {O::Rs}},
    {13, kDivideUnsigned, {O::Rs, O::Rt}},
    {14, "SET_GPR_VEC(ctx, {}, _mm_unpackhi_epi64(GPR_VEC(ctx, {}), GPR_VEC(ctx, {})));", {O::Rd, O::Rs, O::Rt}},
    {26, "SET_GPR_VEC(ctx, {}, _mm_shufflelo_epi16(_mm_shufflehi_epi16(GPR_VEC(ctx, {}), _MM_SHUFFLE(3,1,2,0)), _MM_SHUFFLE(3,1,2,0)));", {O::Rd, O::Rt}},
    {27, "{{ __m128i src = GPR_VEC(ctx, {}); uint16_t l = _mm_extract_epi16(src, 0); uint16_t h = _mm_extract_epi16(src, 4); \n"
         "   SET_GPR_VEC(ctx, {}, _mm_set_epi16(h,h,h,h, l,l,l,l)); }}",
     {O::Rt, O::Rd}},
    {30, "SET_GPR_VEC(ctx, {}, _mm_shuffle_epi32(GPR_VEC(ctx, {}), _MM_SHUFFLE(3,1,2,0)));", {O::Rd, O::Rt}},
};

// PMFHL reads all four words of LO and HI, so it is written inline.
const TemplateRow kPmfhlRows[] = {
    {0, "SET_GPR_VEC(ctx, {}, _mm_set_epi32((int32_t)ctx->hi1, (int32_t)ctx->lo1, (int32_t)ctx->hi, (int32_t)ctx->lo));", {O::Rd}},
    {1, "SET_GPR_VEC(ctx, {}, _mm_set_epi32((int32_t)(ctx->hi1 >> 32), (int32_t)(ctx->lo1 >> 32), (int32_t)(ctx->hi >> 32), (int32_t)(ctx->lo >> 32)));", {O::Rd}},
    {2, "{{ int64_t v0 = (int64_t)Ps2HiLoToU64(ctx->hi, ctx->lo); int64_t v1 = (int64_t)Ps2HiLoToU64(ctx->hi1, ctx->lo1); v0 = (v0 > INT32_MAX) ? INT32_MAX : ((v0 < INT32_MIN) ? INT32_MIN : v0); v1 = (v1 > INT32_MAX) ? INT32_MAX : ((v1 < INT32_MIN) ? INT32_MIN : v1); SET_GPR_VEC(ctx, {}, _mm_set_epi64x(v1, v0)); }}", {O::Rd}},
    {3, "SET_GPR_VEC(ctx, {}, _mm_packus_epi32(_mm_and_si128(_mm_set_epi64x((int64_t)ctx->hi, (int64_t)ctx->lo), _mm_set1_epi32(0xFFFF)), _mm_and_si128(_mm_set_epi64x((int64_t)ctx->hi1, (int64_t)ctx->lo1), _mm_set1_epi32(0xFFFF))));", {O::Rd}},
    {4, "SET_GPR_VEC(ctx, {}, _mm_packs_epi32(_mm_set_epi64x((int64_t)ctx->hi, (int64_t)ctx->lo), _mm_set_epi64x((int64_t)ctx->hi1, (int64_t)ctx->lo1)));", {O::Rd}},
};

// PMTHL.LW writes the even words of LO and HI; the odd words keep their values.
const TemplateRow kPmthlRows[] = {
    {0, "{{ __m128i val = GPR_VEC(ctx, {}); ctx->lo = (ctx->lo & 0xFFFFFFFF00000000ull) | (uint32_t)_mm_extract_epi32(val, 0); ctx->hi = (ctx->hi & 0xFFFFFFFF00000000ull) | (uint32_t)_mm_extract_epi32(val, 1); ctx->lo1 = (ctx->lo1 & 0xFFFFFFFF00000000ull) | (uint32_t)_mm_extract_epi32(val, 2); ctx->hi1 = (ctx->hi1 & 0xFFFFFFFF00000000ull) | (uint32_t)_mm_extract_epi32(val, 3); }}", {O::Rs}},
};

// Linear search; the first row with this sa wins, and null means no row.
template <size_t N>
const ParallelBinaryRow* findBinaryRow(const ParallelBinaryRow (&rows)[N], uint32_t sa) {
    for (const ParallelBinaryRow& row : rows)
        if (row.sa == sa) return &row;
    return nullptr;
}

// One sub-table: the two-operand rows, then the rows of their own, then the
// unhandled path with the table's name.
template <size_t B, size_t R>
std::string translateSubTable(CodeGenerator& generator, const Instruction& instruction,
                              const ParallelBinaryRow (&binary)[B], const TemplateRow (&rows)[R],
                              std::string_view table) {
    // Only the low five bits select a row, so each table covers values 0 to 31.
    const uint32_t sa = instruction.sa & 0x1F;
    // Two-operand rows are tried first, so an sa present in both tables would take the binary row.
    if (const ParallelBinaryRow* row = findBinaryRow(binary, sa))
        return fillTemplate(kParallelBinaryTemplate, instruction.rd, row->operation, instruction.rs,
                            instruction.rt);
    if (const TemplateRow* row = findTemplateRow(rows, sa))
        return fillOperands(row->text, instruction, row->operands);
    // The message names the table and the sa in hex, e.g. "Unhandled MMI1 instruction: function
    // 0x0".
    return unhandledInstructionStatement(
        generator, instruction, fillTemplate("Unhandled {} instruction: function 0x{:X}", table, sa));
}

// Its sa ~0u never equals a value masked to five bits, so PMFHL and PMTHL go straight to their
// template rows; a single row is used because a zero-length array is not allowed.
const ParallelBinaryRow kNoBinaryRows[] = {{~0u, ""}};

}  // namespace

std::string CodeGenerator::translateMMI0Instruction(const Instruction& instruction) {
    return translateSubTable(*this, instruction, kMmi0Binary, kMmi0Rows, "MMI0");
}

std::string CodeGenerator::translateMMI1Instruction(const Instruction& instruction) {
    return translateSubTable(*this, instruction, kMmi1Binary, kMmi1Rows, "MMI1");
}

// Multiplies are matched here before the tables: sa 0, 4 and 12 are the signed word forms (add,
// subtract, plain), and 16, 17, 20, 21 and 28 the halfword forms.
std::string CodeGenerator::translateMMI2Instruction(const Instruction& instruction) {
    switch (instruction.sa & 0x1F) {
        case 0: return wordMultiplyText(instruction, true, Accumulate::Add);
        case 4: return wordMultiplyText(instruction, true, Accumulate::Subtract);
        case 12: return wordMultiplyText(instruction, true, Accumulate::None);
        case 16: return halfwordMultiplyText(instruction, kMultiplyAddStep);
        case 17: return halfwordMultiplyText(instruction, kHorizontalAddStep);
        case 20: return halfwordMultiplyText(instruction, kMultiplySubtractStep);
        case 21: return halfwordMultiplyText(instruction, kHorizontalSubtractStep);
        case 28: return halfwordMultiplyText(instruction, kMultiplyStep);
        default: break;
    }
    return translateSubTable(*this, instruction, kMmi2Binary, kMmi2Rows, "MMI2");
}

// sa 0 and 12 are the unsigned word multiply-add and multiply; everything else goes to the tables.
std::string CodeGenerator::translateMMI3Instruction(const Instruction& instruction) {
    switch (instruction.sa & 0x1F) {
        case 0: return wordMultiplyText(instruction, false, Accumulate::Add);
        case 12: return wordMultiplyText(instruction, false, Accumulate::None);
        default: break;
    }
    return translateSubTable(*this, instruction, kMmi3Binary, kMmi3Rows, "MMI3");
}

std::string CodeGenerator::translatePMFHLInstruction(const Instruction& instruction) {
    // Only sa 0 to 4 have rows; any other value is reported as unhandled.
    return translateSubTable(*this, instruction, kNoBinaryRows, kPmfhlRows, "PMFHL");
}

std::string CodeGenerator::translatePMTHLInstruction(const Instruction& instruction) {
    // Only sa 0 has a row; every other value is reported as unhandled.
    return translateSubTable(*this, instruction, kNoBinaryRows, kPmthlRows, "PMTHL");
}

}  // namespace cindral
