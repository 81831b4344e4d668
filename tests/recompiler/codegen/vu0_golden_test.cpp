// Golden texts of the COP2 (VU0 macro-mode) translator: transfers, control
// registers, and macro operations of every composed form (operation, second
// operand, merge), with the flag update and VF0 re-set appended.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "mmi_vu0_test_support.h"

using namespace codegen_test;

namespace {

// One table row: the instruction word to translate, the exact text the translator must produce for
// it, and a name that is printed only when that row fails.
struct Golden {
    const char* name;
    uint32_t word;
    std::string expected;
};

// The VF0 re-set that some rows expect after their statement. It begins with a space because it is
// concatenated directly onto the preceding text. _mm_set_ps takes the highest lane first, so this
// sets x, y and z to 0 and w to 1.
constexpr const char* kReset = " ctx->vu0_vf[0] = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);";
// A dest mask with all four lane bits set. The translator echoes it as the 15u argument of
// ps2_vu0_fmac_flags and as an all -1 blend mask.
constexpr uint32_t kAll = 15;

// Each row is compared for exact text equality. EXPECT_EQ is used rather than ASSERT_EQ, so one
// failing row does not hide the rows after it.
void expectTable(const std::vector<Golden>& table) {
    for (const Golden& row : table) EXPECT_EQ(translateWord(row.word), row.expected) << row.name;
}

}  // namespace

// The first cop2Transfer argument picks the transfer, as the rows show: 1 is QMFC2, 2 is CFC2, 5
// is QMTC2 and 6 is CTC2. The second argument is the GPR and the third is the VF, VI or control
// register. Control registers 16 to 28 are status, MAC, clip, reserved 19, R, I, Q, TPC, CMSAR0
// and FBRST. TPC is read shifted right by three. A status write keeps the old low six bits and
// takes only bits 6 to 11 (0xFC0) from the GPR. Writes to VI0 and to MAC produce only a comment.
TEST(Vu0Golden, TransfersAndControlRegisters) {
    expectTable({
        {"qmfc2", cop2Transfer(1, 5, 2), "SET_GPR_VEC(ctx, 5, _mm_castps_si128(ctx->vu0_vf[2]));"},
        {"qmtc2 vf1", cop2Transfer(5, 5, 1), "ctx->vu0_vf[1] = _mm_castsi128_ps(GPR_VEC(ctx, 5));"},
        {"qmtc2 vf0 re-sets vf0", cop2Transfer(5, 5, 0),
         std::string("ctx->vu0_vf[0] = _mm_castsi128_ps(GPR_VEC(ctx, 5));") + kReset},
        {"cfc2 vi5", cop2Transfer(2, 5, 5), "SET_GPR_U32(ctx, 5, static_cast<uint32_t>(ctx->vi[5]));"},
        {"cfc2 tpc", cop2Transfer(2, 5, 26), "SET_GPR_U32(ctx, 5, ctx->vu0_tpc >> 3);"},
        {"cfc2 clip", cop2Transfer(2, 5, 18), "SET_GPR_U32(ctx, 5, ctx->vu0_clip_flags & 0x00FFFFFFu);"},
        {"cfc2 i", cop2Transfer(2, 5, 21),
         "{ uint32_t bits; std::memcpy(&bits, &ctx->vu0_i, sizeof(bits)); SET_GPR_U32(ctx, 5, bits); }"},
        {"cfc2 reserved", cop2Transfer(2, 5, 19), "// Unimplemented CFC2 VU control register: 19"},
        {"cfc2 r keeps 23 bits", cop2Transfer(2, 5, 20),
         "SET_GPR_U32(ctx, 5, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(ctx->vu0_r))) & 0x7FFFFFu);"},
        {"ctc2 vi0", cop2Transfer(6, 5, 0), "// CTC2 write to VI0 ignored"},
        {"ctc2 vi7", cop2Transfer(6, 5, 7), "ctx->vi[7] = static_cast<uint16_t>(GPR_U32(ctx, 5));"},
        {"ctc2 status sticky bits only", cop2Transfer(6, 5, 16),
         "ctx->vu0_status = (ctx->vu0_status & 0x3Fu) | (GPR_U32(ctx, 5) & 0xFC0u);"},
        {"ctc2 mac read-only", cop2Transfer(6, 5, 17), "// CTC2 write to read-only VU control register 17 ignored"},
        {"ctc2 clip 24 bits", cop2Transfer(6, 5, 18), "ctx->vu0_clip_flags = GPR_U32(ctx, 5) & 0x00FFFFFFu;"},
        {"ctc2 q", cop2Transfer(6, 5, 22),
         "{ uint32_t tmp = GPR_U32(ctx, 5); std::memcpy(&ctx->vu0_q, &tmp, sizeof(tmp)); }"},
        {"ctc2 cmsar0 16 bits", cop2Transfer(6, 5, 27), "ctx->vu0_cmsar0 = GPR_U32(ctx, 5) & 0xFFFFu;"},
        {"ctc2 fbrst", cop2Transfer(6, 5, 28), "ctx->vu0_fbrst = GPR_U32(ctx, 5) & 0x00000C0Cu;"},
        {"ctc2 reserved", cop2Transfer(6, 5, 30), "// Unimplemented CTC2 VU control register: 30"},
        {"bc2", cop(18, 8, 1, 0, 0, 4), "// BC2 (Condition: 0x1) - Handled by branch logic"},
    });
}

TEST(Vu0Golden, ArithmeticForms) {
    expectTable({
        {"vaddw broadcast, dest x", vu0Word(8, 3, 2, 1, 3),
         "{ __m128 res = PS2_VADD(ctx->vu0_vf[2], _mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(3,3,3,3))); __m128i mask = _mm_set_epi32(0, 0, 0, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); } ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[1], 8u);"},
        {"vmsuby broadcast", vu0Word(kAll, 3, 2, 1, 13),
         "{ __m128 mul_res = PS2_VMUL(ctx->vu0_vf[2], _mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(1,1,1,1))); __m128 res = PS2_VSUB(ctx->vu0_acc, mul_res); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); } ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[1], 15u);"},
        {"vminiz broadcast, no flags", vu0Word(kAll, 3, 2, 1, 22),
         "{ __m128 res = _mm_min_ps(ctx->vu0_vf[2], _mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(2,2,2,2))); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); }"},
        {"vadd.xyz through PS2_VBLEND", vu0Word(14, 3, 2, 1, 40),
         "{ __m128 res = PS2_VADD(ctx->vu0_vf[2], ctx->vu0_vf[3]); __m128i mask = _mm_set_epi32(0, -1, -1, -1); ctx->vu0_vf[1] = PS2_VBLEND(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); } ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[1], 14u);"},
        {"vadd with ft vf0 re-sets vf0", vu0Word(kAll, 0, 2, 1, 40),
         std::string("{ __m128 res = PS2_VADD(ctx->vu0_vf[2], ctx->vu0_vf[0]); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[1] = PS2_VBLEND(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); } ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[1], 15u);") + kReset},
        {"vmadd full vector", vu0Word(kAll, 3, 2, 1, 41),
         "{ __m128 mul_res = PS2_VMUL(ctx->vu0_vf[2], ctx->vu0_vf[3]); __m128 res = PS2_VADD(ctx->vu0_acc, mul_res); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); } ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[1], 15u);"},
        {"vmax no flags", vu0Word(kAll, 3, 2, 1, 43),
         "{ __m128 res = _mm_max_ps(ctx->vu0_vf[2], ctx->vu0_vf[3]); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); }"},
        {"vmaddq", vu0Word(kAll, 3, 2, 1, 33),
         "{ __m128 mul_res = PS2_VMUL(ctx->vu0_vf[2], _mm_set1_ps(ctx->vu0_q)); __m128 res = PS2_VADD(ctx->vu0_acc, mul_res); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); } ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[1], 15u);"},
        {"vsubi", vu0Word(kAll, 3, 2, 1, 38),
         "{ __m128 res = PS2_VSUB(ctx->vu0_vf[2], _mm_set1_ps(ctx->vu0_i)); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); } ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[1], 15u);"},
        {"vminii", vu0Word(kAll, 3, 2, 1, 31),
         "{ __m128 res = _mm_min_ps(ctx->vu0_vf[2], _mm_set1_ps(ctx->vu0_i)); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); }"},
        {"vopmsub", vu0Word(14, 3, 2, 1, 46),
         "{ __m128 fs_yzx = _mm_shuffle_ps(ctx->vu0_vf[2], ctx->vu0_vf[2], _MM_SHUFFLE(3,0,2,1)); __m128 ft_zxy = _mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(3,1,0,2)); __m128 mul_res = PS2_VMUL(fs_yzx, ft_zxy); __m128 res = PS2_VSUB(ctx->vu0_acc, mul_res); __m128i mask = _mm_set_epi32(0, -1, -1, -1); ctx->vu0_vf[1] = _mm_blendv_ps(ctx->vu0_vf[1], res, _mm_castsi128_ps(mask)); } ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[1], 14u);"},
        {"vmaddaz broadcast into acc", vu0Special2(kAll, 3, 2, 10),
         "{ __m128 mul_res = PS2_VMUL(ctx->vu0_vf[2], _mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(2,2,2,2))); __m128 res = PS2_VADD(ctx->vu0_acc, mul_res); ctx->vu0_acc = _mm_blendv_ps(ctx->vu0_acc, res, _mm_castsi128_ps(_mm_set_epi32(-1, -1, -1, -1))); } ps2_vu0_fmac_flags(ctx, ctx->vu0_acc, 15u);"},
        {"vmula full vector", vu0Special2(6, 3, 2, 42),
         "{ __m128 res = PS2_VMUL(ctx->vu0_vf[2], ctx->vu0_vf[3]); ctx->vu0_acc = _mm_blendv_ps(ctx->vu0_acc, res, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, 0))); } ps2_vu0_fmac_flags(ctx, ctx->vu0_acc, 6u);"},
        {"vsubai", vu0Special2(kAll, 3, 2, 38),
         "{ __m128 res = PS2_VSUB(ctx->vu0_vf[2], _mm_set1_ps(ctx->vu0_i)); ctx->vu0_acc = _mm_blendv_ps(ctx->vu0_acc, res, _mm_castsi128_ps(_mm_set_epi32(-1, -1, -1, -1))); } ps2_vu0_fmac_flags(ctx, ctx->vu0_acc, 15u);"},
        {"vmsubaq", vu0Special2(kAll, 3, 2, 37),
         "{ __m128 mul_res = PS2_VMUL(ctx->vu0_vf[2], _mm_set1_ps(ctx->vu0_q)); __m128 res = PS2_VSUB(ctx->vu0_acc, mul_res); ctx->vu0_acc = _mm_blendv_ps(ctx->vu0_acc, res, _mm_castsi128_ps(_mm_set_epi32(-1, -1, -1, -1))); } ps2_vu0_fmac_flags(ctx, ctx->vu0_acc, 15u);"},
        {"vopmula", vu0Special2(14, 3, 2, 46),
         "{ __m128 fs_yzx = _mm_shuffle_ps(ctx->vu0_vf[2], ctx->vu0_vf[2], _MM_SHUFFLE(3,0,2,1)); __m128 ft_zxy = _mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(3,1,0,2)); __m128 res = PS2_VMUL(fs_yzx, ft_zxy); ctx->vu0_acc = _mm_blendv_ps(ctx->vu0_acc, res, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1))); } ps2_vu0_fmac_flags(ctx, ctx->vu0_acc, 14u);"},
    });
}

// For these vu0Special2 conversions and moves, the second argument (ft) is the destination and the
// third (fs) is the source. For the division forms the first argument is not a lane mask. Its low
// two bits pick the fs lane and its high two bits pick the ft lane, so 13 = 0b1101 means fs.y and
// ft.w, and 12 means ft.w alone. VMTIR keeps the low 16 bits of the float's bit pattern. VMFIR
// sign-extends VI to 32 bits and splats those bits unchanged.
TEST(Vu0Golden, ConversionsMovesAndDivisions) {
    expectTable({
        {"vitof15 scale", vu0Special2(kAll, 3, 2, 19),
         "{ __m128i src = _mm_castps_si128(ctx->vu0_vf[2]); __m128 res = _mm_cvtepi32_ps(src); res = _mm_mul_ps(res, _mm_set1_ps(3.05175781e-05f)); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[3] = _mm_blendv_ps(ctx->vu0_vf[3], res, _mm_castsi128_ps(mask)); }"},
        {"vabs", vu0Special2(kAll, 3, 2, 29),
         "{ __m128 res = _mm_and_ps(ctx->vu0_vf[2], _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[3] = _mm_blendv_ps(ctx->vu0_vf[3], res, _mm_castsi128_ps(mask)); }"},
        {"vmove", vu0Special2(kAll, 3, 2, 48),
         "{ __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[3] = _mm_blendv_ps(ctx->vu0_vf[3], ctx->vu0_vf[2], _mm_castsi128_ps(mask)); }"},
        {"vmr32", vu0Special2(kAll, 3, 2, 49),
         "{ __m128 res = _mm_shuffle_ps(ctx->vu0_vf[2], ctx->vu0_vf[2], _MM_SHUFFLE(0,3,2,1)); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[3] = _mm_blendv_ps(ctx->vu0_vf[3], res, _mm_castsi128_ps(mask)); }"},
        {"vdiv fs.y by ft.w", vu0Special2(13, 3, 2, 56),
         "{ float fs = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[2], ctx->vu0_vf[2], _MM_SHUFFLE(0,0,0,1))); float ft = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(0,0,0,3))); ctx->vu0_q = ps2_vu_div(fs, ft); }"},
        {"vrsqrt", vu0Special2(13, 3, 2, 58),
         "{ float fs = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[2], ctx->vu0_vf[2], _MM_SHUFFLE(0,0,0,1))); float ft = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(0,0,0,3))); ctx->vu0_q = ps2_vu_rsqrt(fs, ft); }"},
        {"vsqrt", vu0Special2(12, 3, 0, 57),
         "{ float ft = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[3], ctx->vu0_vf[3], _MM_SHUFFLE(0,0,0,3))); ctx->vu0_q = ps2_vu_sqrt(ft); }"},
        {"vmtir", vu0Special2(1, 3, 2, 60),
         "{ uint32_t bits; float src = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[2], ctx->vu0_vf[2], _MM_SHUFFLE(0,0,0,1))); std::memcpy(&bits, &src, sizeof(bits)); ctx->vi[3] = (uint16_t)(bits & 0xFFFF); }"},
        {"vmfir", vu0Special2(kAll, 3, 2, 61),
         "{ uint32_t tmp = (uint32_t)(int32_t)(int16_t)ctx->vi[2]; float val; std::memcpy(&val, &tmp, sizeof(val)); __m128 res = _mm_set1_ps(val); __m128i mask = _mm_set_epi32(-1, -1, -1, -1); ctx->vu0_vf[3] = _mm_blendv_ps(ctx->vu0_vf[3], res, _mm_castsi128_ps(mask)); }"},
        {"vrget xw", vu0Special2(9, 3, 2, 65),
         "{ __m128 res = ctx->vu0_r; __m128i mask = _mm_set_epi32(-1, 0, 0, -1); ctx->vu0_vf[3] = _mm_blendv_ps(ctx->vu0_vf[3], res, _mm_castsi128_ps(mask)); }"},
        {"vnop", 0x4A0002FFu, std::string("// NOP operation, no action needed for VU0") + kReset},
        {"vwaitq", 0x4A0003BFu, std::string("// VWAITQ (Q already resolved in this runtime)") + kReset},
    });
    // Each VITOF scale is the reciprocal of the VFTOI scale at the same index: 1, 1/16, 1/4096 and
    // 1/32768. Index n selects function 16 + n or 20 + n.
    const char* itofScales[] = {"1.0f", "0.0625f", "0.000244140625f", "3.05175781e-05f"};
    const char* ftoiScales[] = {"1.0f", "16.0f", "4096.0f", "32768.0f"};
    // These rows check only that the scale constant appears somewhere in the translation, not the
    // full text.
    for (uint32_t n = 0; n < 4; ++n) {
        EXPECT_NE(translateWord(vu0Special2(kAll, 3, 2, 16 + n)).find(fmt::format("_mm_set1_ps({})", itofScales[n])),
                  std::string::npos) << "vitof " << n;
        EXPECT_NE(translateWord(vu0Special2(kAll, 3, 2, 20 + n)).find(fmt::format("_mm_set1_ps({})", ftoiScales[n])),
                  std::string::npos) << "vftoi " << n;
    }
}

// In the integer forms, id sits in the fd slot, is in fs and it in ft. VIADDI's 5-bit immediate
// also sits in the fd slot and is sign-extended, so 0x1F gives -1 and 0x0F gives 15. For VCALLMS,
// the immediate 0x10 at bit 6 becomes TPC 0x10 << 3 = 0x80. VCALLMSR keeps the low nine bits of
// CMSAR0 and shifts them the same way.
TEST(Vu0Golden, IntegerOperationsAndMicroprogramCalls) {
    expectTable({
        {"viaddi -1", vu0Word(0, 3, 2, 0x1F, 50), "ctx->vi[3] = ctx->vi[2] + -1;"},
        {"viaddi 15", vu0Word(0, 3, 2, 0x0F, 50), "ctx->vi[3] = ctx->vi[2] + 15;"},
        {"viand", vu0Word(0, 3, 2, 4, 52), "ctx->vi[4] = ctx->vi[2] & ctx->vi[3];"},
        {"visub", vu0Word(0, 3, 2, 4, 49), "ctx->vi[4] = ctx->vi[2] - ctx->vi[3];"},
        // VI fields use their low four bits; writes to VI0 are dropped.
        {"vior id 20 is vi4", vu0Word(0, 19, 18, 20, 53), "ctx->vi[4] = ctx->vi[2] | ctx->vi[3];"},
        {"viadd to vi0", vu0Word(0, 3, 2, 0, 48), std::string("// VIADD write to VI0 ignored") + kReset},
        {"viaddi to vi0", vu0Word(0, 0, 2, 1, 50), std::string("// VIADDI write to VI0 ignored") + kReset},
        {"vcallms 0x10", (18u << 26) | (0x14u << 21) | (3u << 16) | (0x10u << 6) | 56u,
         "{     ctx->vu0_tpc = 0x80;     runtime->executeVU0Microprogram(rdram, ctx, 0x80); }"},
        {"vcallmsr reads cmsar0", vu0Word(0, 3, 27, 1, 57),
         "{     uint16_t instr_index = ctx->vu0_cmsar0 & 0x1FF;     uint32_t target_byte_addr = (uint32_t)instr_index << 3;     ctx->vu0_pc = target_byte_addr;     runtime->vu0StartMicroProgram(rdram, ctx, target_byte_addr); }"},
    });
}

// Each row gives the word, the message of the exception the translator throws, and any text
// expected after the throw. The message prints the function number in hex: 51 is 0x33, 59 is 0x3B,
// 43 is 0x2B, 68 is 0x44 and 127 is 0x7F.
TEST(Vu0Golden, UnhandledEncodingsThrowWithTheirReason) {
    expectUnhandled({
        {cop2Transfer(3, 5, 2), "Unhandled COP2 format: 0x3", ""},
        {cop2Transfer(9, 5, 2), "Unhandled COP2 format: 0x9", ""},
        {vu0Word(kAll, 3, 2, 1, 51), "Unhandled VU0 Special1 function: 0x33", ""},
        {vu0Word(kAll, 3, 2, 1, 59), "Unhandled VU0 Special1 function: 0x3B", ""},
        {vu0Special2(kAll, 3, 2, 43), "Unhandled VU0 Special2 function: 0x2B", ""},
        {vu0Special2(kAll, 3, 2, 68), "Unhandled VU0 Special2 function: 0x44", ""},
        // The appended VF0 re-set follows the throwing statement.
        {vu0Special2(kAll, 0, 2, 127), "Unhandled VU0 Special2 function: 0x7F", kReset},
    });
}
