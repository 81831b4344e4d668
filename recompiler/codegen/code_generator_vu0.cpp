// The VU0 macro operations that CodeGenerator prints one member each.
//
// The float arithmetic is composed from three parts: the operation (add,
// subtract, multiply, multiply-add, multiply-subtract, maximum, minimum), the
// second operand (a broadcast lane of ft, the whole of ft, Q or I) and the
// merge of the result (into fd under the destination mask, or into ACC).

#include <string>
#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"
#include "recompiler/codegen/vu0_templates.h"

namespace cindral {

// Each field bit becomes -1 (all ones) or 0 for one element. _mm_set_epi32 takes its arguments
// from element 3 down, so bit 0 governs element 3 and bit 3 governs element 0. For example, a
// field of 8 gives "0, 0, 0, -1", which enables element 0 only.
std::string vu0LaneMaskValues(const Instruction& instruction) {
    const int field = instruction.vectorField;
    return fillTemplate("{}, {}, {}, {}", -(field & 1), -((field >> 1) & 1), -((field >> 2) & 1),
                        -((field >> 3) & 1));
}

// The low two bits of function pick one element of ft, and repeating it in all four shuffle slots
// copies it to every element; function bits 2 give _MM_SHUFFLE(2,2,2,2).
std::string vu0BroadcastSelector(const Instruction& instruction) {
    const uint32_t lane = instruction.function & 3;
    return fillTemplate("_MM_SHUFFLE({},{},{},{})", lane, lane, lane, lane);
}

// The same per-element mask as a float vector for _mm_blendv_ps, which takes the new value in
// elements whose mask sign bit is set.
std::string vu0AccumulatorMask(const Instruction& instruction) {
    return fillTemplate("_mm_castsi128_ps(_mm_set_epi32({}))", vu0LaneMaskValues(instruction));
}

// blend receives the old VF dest, value and the mask as a float vector, and its result replaces VF
// dest. Because the statement declares a local named mask, every caller in this file wraps it in
// its own brace block.
std::string vu0MergeIntoVf(const Instruction& instruction, uint32_t dest, const std::string& value,
                           const char* blend) {
    return fillTemplate(
        "__m128i mask = _mm_set_epi32({}); ctx->vu0_vf[{}] = {}(ctx->vu0_vf[{}], {}, _mm_castsi128_ps(mask));",
        vu0LaneMaskValues(instruction), dest, blend, dest, value);
}

namespace {

enum class VuOperation { Add, Subtract, Multiply, MultiplyAdd, MultiplySubtract, Maximum, Minimum };
enum class VuOperand { Broadcast, Vector, Q, I, OuterProduct };
enum class VuMerge { Blend, Vblend, Accumulator };

// One row of the tables below; arithmeticText turns it into the operand setup, the statement
// computing res and the merge, printed in that order.
struct VuArithmetic {
    VuOperation operation;
    VuOperand operand;
    VuMerge merge;
};

// The statements computing `res` from the operands `a` and `b`.
std::string operationText(VuOperation operation, const std::string& a, const std::string& b) {
    switch (operation) {
        case VuOperation::Add: return fillTemplate("__m128 res = PS2_VADD({}, {}); ", a, b);
        case VuOperation::Subtract: return fillTemplate("__m128 res = PS2_VSUB({}, {}); ", a, b);
        case VuOperation::Multiply: return fillTemplate("__m128 res = PS2_VMUL({}, {}); ", a, b);
        // Both fused forms read ctx->vu0_acc as it stood before this instruction, so their result
        // depends on the preceding accumulator write.
        case VuOperation::MultiplyAdd:
            return fillTemplate("__m128 mul_res = PS2_VMUL({}, {}); __m128 res = PS2_VADD(ctx->vu0_acc, mul_res); ", a, b);
        case VuOperation::MultiplySubtract:
            return fillTemplate("__m128 mul_res = PS2_VMUL({}, {}); __m128 res = PS2_VSUB(ctx->vu0_acc, mul_res); ", a, b);
        case VuOperation::Maximum: return fillTemplate("__m128 res = _mm_max_ps({}, {}); ", a, b);
        case VuOperation::Minimum: return fillTemplate("__m128 res = _mm_min_ps({}, {}); ", a, b);
    }
    // Reached only for a value outside the enumerators.
    return std::string();
}

std::string arithmeticText(const Instruction& instruction, VuArithmetic form) {
    // Register numbers come from fixed instruction fields: fs from rd, ft from rt and fd from sa.
    const uint32_t fs = instruction.rd, ft = instruction.rt, fd = instruction.sa;
    std::string prefix;
    std::string a = fillTemplate("ctx->vu0_vf[{}]", fs);
    std::string b;
    switch (form.operand) {
        case VuOperand::Broadcast:
            b = fillTemplate("_mm_shuffle_ps(ctx->vu0_vf[{}], ctx->vu0_vf[{}], {})", ft, ft,
                             vu0BroadcastSelector(instruction));
            break;
        case VuOperand::Vector: b = fillTemplate("ctx->vu0_vf[{}]", ft); break;
        case VuOperand::Q: b = "_mm_set1_ps(ctx->vu0_q)"; break;
        case VuOperand::I: b = "_mm_set1_ps(ctx->vu0_i)"; break;
        // Shuffling fs to elements (1,2,0,3) and ft to (2,0,1,3) makes the element-wise product
        // fs1*ft2, fs2*ft0 and fs0*ft1 in elements 0 to 2, the cross-product terms, while element
        // 3 holds fs3*ft3.
        case VuOperand::OuterProduct:
            prefix = fillTemplate(
                "__m128 fs_yzx = _mm_shuffle_ps(ctx->vu0_vf[{}], ctx->vu0_vf[{}], _MM_SHUFFLE(3,0,2,1)); __m128 ft_zxy = _mm_shuffle_ps(ctx->vu0_vf[{}], ctx->vu0_vf[{}], _MM_SHUFFLE(3,1,0,2)); ",
                fs, fs, ft, ft);
            a = "fs_yzx";
            b = "ft_zxy";
            break;
    }
    std::string merge;
    switch (form.merge) {
        case VuMerge::Blend: merge = vu0MergeIntoVf(instruction, fd, "res"); break;
        case VuMerge::Vblend: merge = vu0MergeIntoVf(instruction, fd, "res", "PS2_VBLEND"); break;
        case VuMerge::Accumulator:
            // ACC is blended directly with the same per-element mask, so elements outside the
            // field keep their old accumulator values.
            merge = fillTemplate("ctx->vu0_acc = _mm_blendv_ps(ctx->vu0_acc, res, {});",
                                 vu0AccumulatorMask(instruction));
            break;
    }
    // The pieces share one brace block, so res, mul_res, mask and the shuffled temporaries stay
    // local; a Vector VADD prints roughly { __m128 res = PS2_VADD(ctx->vu0_vf[fs],
    // ctx->vu0_vf[ft]); __m128i mask = ...; ctx->vu0_vf[fd] = PS2_VBLEND(...); }.
    return "{ " + prefix + operationText(form.operation, a, b) + merge + " }";
}

using Op = VuOperation;
using In = VuOperand;
using Mg = VuMerge;

// The fixed-point scale printed as a float literal: "{:.9g}", ".0" when the
// text has no '.', 'e' or 'E', then "f".
std::string scaleLiteral(float scale) {
    // For example 1 prints "1" and becomes "1.0f", 0.0625 becomes "0.0625f", and 2^-15 prints
    // "3.05175781e-05" and only gains the "f"; nine significant digits are enough for a float to
    // round-trip.
    std::string text = fillTemplate("{:.9g}", scale);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text + "f";
}

// Exact by repeated doubling or halving with no math library call; exponent 0 gives 1, 4 gives 16
// and -4 gives 0.0625.
float powerOfTwo(int exponent) {
    float value = 1.0f;
    for (int i = 0; i < exponent; ++i) value *= 2.0f;
    for (int i = 0; i > exponent; --i) value /= 2.0f;
    return value;
}

// VU0 data memory (4 KiB at 0x11004000) addressed by a VI register in quadwords.
std::string dataMemoryAddress(uint32_t vi) {
    // Shifting by 4 turns the quadword index into a byte offset, and the 0xFF0 mask wraps it into
    // 256 quadwords; vi 0x105 gives 0x1050 & 0xFF0 = 0x50, address 0x11004050.
    return fillTemplate("0x11004000u + (((uint32_t)ctx->vi[{}] << 4) & 0xFF0u)", vi);
}

// The post-increment or pre-decrement of a VI register; none for VI0.
std::string stepIntegerRegister(uint32_t vi, char sign) {
    if (vi == 0) return std::string();
    // The uint16_t cast wraps the register at 16 bits, so 0xFFFF plus 1 becomes 0 and 0 minus 1
    // becomes 0xFFFF; sign is printed as the operator, '+' or '-'.
    return fillTemplate(" ctx->vi[{}] = (uint16_t)(ctx->vi[{}] {} 1);", vi, vi, sign);
}

// The base register comes from rd and the destination VF from rt. With decrementFirst the step is
// printed before the address is formed, so the load uses the decremented value. Otherwise the
// address uses the old value and the step follows the load.
std::string quadLoadText(const Instruction& instruction, bool decrementFirst) {
    const uint32_t is = vuIntegerRegister(instruction.rd);
    const std::string step = stepIntegerRegister(is, decrementFirst ? '-' : '+');
    const std::string body = fillTemplate(
        " uint32_t addr = {}; __m128 res = _mm_castsi128_ps(runtime->Load128(rdram, ctx, addr)); {}",
        dataMemoryAddress(is), vu0MergeIntoVf(instruction, instruction.rt, "res"));
    return decrementFirst ? "{" + step + body + " }" : "{" + body + step + " }";
}

std::string quadStoreText(const Instruction& instruction, bool decrementFirst) {
    const uint32_t it = vuIntegerRegister(instruction.rt);
    const std::string step = stepIntegerRegister(it, decrementFirst ? '-' : '+');
    // The old 128 bits are loaded first so that only masked elements take VF rd and the rest of
    // the quadword is written back unchanged; the address register comes from rt.
    const std::string body = fillTemplate(
        " uint32_t addr = {}; __m128i old_val = runtime->Load128(rdram, ctx, addr); __m128 res = _mm_blendv_ps(_mm_castsi128_ps(old_val), ctx->vu0_vf[{}], _mm_castsi128_ps(_mm_set_epi32({}))); runtime->Store128(rdram, ctx, addr, _mm_castps_si128(res));",
        dataMemoryAddress(it), instruction.rd, vu0LaneMaskValues(instruction));
    return decrementFirst ? "{" + step + body + " }" : "{" + body + step + " }";
}

std::string laneDivisionText(const Instruction& instruction, std::string_view function) {
    // Each shuffle moves the chosen element (fsf of fs, ftf of ft) into element 0 for
    // _mm_cvtss_f32; with fsf 3 the selector is _MM_SHUFFLE(0,0,0,3). The named function's scalar
    // result goes to Q alone, with no lane mask.
    return fillTemplate(
        "{{ float fs = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[{}], ctx->vu0_vf[{}], _MM_SHUFFLE(0,0,0,{}))); float ft = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[{}], ctx->vu0_vf[{}], _MM_SHUFFLE(0,0,0,{}))); ctx->vu0_q = {}(fs, ft); }}",
        instruction.rd, instruction.rd, instruction.fsf, instruction.rt, instruction.rt, instruction.ftf,
        function);
}

}  // namespace

// Broadcast forms writing fd.
std::string CodeGenerator::translateVU_VADD_Field(const Instruction& i) { return arithmeticText(i, {Op::Add, In::Broadcast, Mg::Blend}); }
std::string CodeGenerator::translateVU_VSUB_Field(const Instruction& i) { return arithmeticText(i, {Op::Subtract, In::Broadcast, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMUL_Field(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::Broadcast, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMADD_Field(const Instruction& i) { return arithmeticText(i, {Op::MultiplyAdd, In::Broadcast, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMSUB_Field(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::Broadcast, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMAX_Field(const Instruction& i) { return arithmeticText(i, {Op::Maximum, In::Broadcast, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMINI_Field(const Instruction& i) { return arithmeticText(i, {Op::Minimum, In::Broadcast, Mg::Blend}); }

// Full-vector forms writing fd; VADD, VSUB and VMUL merge through PS2_VBLEND.
std::string CodeGenerator::translateVU_VADD(const Instruction& i) { return arithmeticText(i, {Op::Add, In::Vector, Mg::Vblend}); }
std::string CodeGenerator::translateVU_VSUB(const Instruction& i) { return arithmeticText(i, {Op::Subtract, In::Vector, Mg::Vblend}); }
std::string CodeGenerator::translateVU_VMUL(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::Vector, Mg::Vblend}); }
std::string CodeGenerator::translateVU_VMADD(const Instruction& i) { return arithmeticText(i, {Op::MultiplyAdd, In::Vector, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMSUB(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::Vector, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMAX(const Instruction& i) { return arithmeticText(i, {Op::Maximum, In::Vector, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMINI(const Instruction& i) { return arithmeticText(i, {Op::Minimum, In::Vector, Mg::Blend}); }

// Q and I forms writing fd.
std::string CodeGenerator::translateVU_VADDq(const Instruction& i) { return arithmeticText(i, {Op::Add, In::Q, Mg::Blend}); }
std::string CodeGenerator::translateVU_VADDi(const Instruction& i) { return arithmeticText(i, {Op::Add, In::I, Mg::Blend}); }
std::string CodeGenerator::translateVU_VSUBq(const Instruction& i) { return arithmeticText(i, {Op::Subtract, In::Q, Mg::Blend}); }
std::string CodeGenerator::translateVU_VSUBi(const Instruction& i) { return arithmeticText(i, {Op::Subtract, In::I, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMULq(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::Q, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMULi(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::I, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMADDq(const Instruction& i) { return arithmeticText(i, {Op::MultiplyAdd, In::Q, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMADDi(const Instruction& i) { return arithmeticText(i, {Op::MultiplyAdd, In::I, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMSUBq(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::Q, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMSUBi(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::I, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMAXi(const Instruction& i) { return arithmeticText(i, {Op::Maximum, In::I, Mg::Blend}); }
std::string CodeGenerator::translateVU_VMINIi(const Instruction& i) { return arithmeticText(i, {Op::Minimum, In::I, Mg::Blend}); }

// Outer product.
std::string CodeGenerator::translateVU_VOPMSUB(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::OuterProduct, Mg::Blend}); }
// VOPMULA writes the cross terms to ACC under the mask, while VOPMSUB above subtracts its own
// cross terms from the current ACC into fd, so VOPMSUB depends on a preceding accumulator write.
std::string CodeGenerator::translateVU_VOPMULA(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::OuterProduct, Mg::Accumulator}); }

// Accumulator forms.
std::string CodeGenerator::translateVU_VADDA_Field(const Instruction& i) { return arithmeticText(i, {Op::Add, In::Broadcast, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VSUBA_Field(const Instruction& i) { return arithmeticText(i, {Op::Subtract, In::Broadcast, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMULA_Field(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::Broadcast, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMADDA_Field(const Instruction& i) { return arithmeticText(i, {Op::MultiplyAdd, In::Broadcast, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMSUBA_Field(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::Broadcast, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VADDA(const Instruction& i) { return arithmeticText(i, {Op::Add, In::Vector, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VSUBA(const Instruction& i) { return arithmeticText(i, {Op::Subtract, In::Vector, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMULA(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::Vector, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMADDA(const Instruction& i) { return arithmeticText(i, {Op::MultiplyAdd, In::Vector, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMSUBA(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::Vector, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VADDAq(const Instruction& i) { return arithmeticText(i, {Op::Add, In::Q, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VADDAi(const Instruction& i) { return arithmeticText(i, {Op::Add, In::I, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VSUBAq(const Instruction& i) { return arithmeticText(i, {Op::Subtract, In::Q, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VSUBAi(const Instruction& i) { return arithmeticText(i, {Op::Subtract, In::I, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMULAq(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::Q, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMULAi(const Instruction& i) { return arithmeticText(i, {Op::Multiply, In::I, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMADDAq(const Instruction& i) { return arithmeticText(i, {Op::MultiplyAdd, In::Q, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMADDAi(const Instruction& i) { return arithmeticText(i, {Op::MultiplyAdd, In::I, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMSUBAq(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::Q, Mg::Accumulator}); }
std::string CodeGenerator::translateVU_VMSUBAi(const Instruction& i) { return arithmeticText(i, {Op::MultiplySubtract, In::I, Mg::Accumulator}); }

// Integer to float: the lane's bits as a signed integer, rounded to single
// precision, times 2^-n.
std::string CodeGenerator::translateVU_VITOF(const Instruction& instruction, int fractionBits) {
    // Reads VF rd and merges into VF rt; with 4 fraction bits an element holding the integer 24
    // becomes 24.0 * 0.0625 = 1.5.
    return fillTemplate(
        "{{ __m128i src = _mm_castps_si128(ctx->vu0_vf[{}]); __m128 res = _mm_cvtepi32_ps(src); res = _mm_mul_ps(res, _mm_set1_ps({})); {} }}",
        instruction.rd, scaleLiteral(powerOfTwo(-fractionBits)),
        vu0MergeIntoVf(instruction, instruction.rt, "res"));
}

// Float to integer: the operand clamped (exponent 255 to the largest finite
// value, exponent 0 to a zero of its sign), scaled by 2^n and truncated;
// results at or beyond +-2^31 saturate, chosen by comparison because the
// scaled value rounds to 2^31 in single precision.
std::string CodeGenerator::translateVU_VFTOI(const Instruction& instruction, int fractionBits) {
    // The byte blends act per element because every compare yields all-ones or all-zero elements.
    // _mm_cvttps_epi32 gives 0x80000000 for out-of-range input, which the first comparison
    // replaces with 0x7FFFFFFF. With 12 fraction bits, 1.5 scales to 6144.
    return fillTemplate(
        "{{ __m128i bits = _mm_castps_si128(ctx->vu0_vf[{}]); __m128i sign = _mm_and_si128(bits, _mm_set1_epi32((int32_t)0x80000000u)); __m128i exponent = _mm_and_si128(bits, _mm_set1_epi32(0x7F800000)); bits = _mm_blendv_epi8(bits, _mm_or_si128(sign, _mm_set1_epi32(0x7F7FFFFF)), _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7F800000))); bits = _mm_blendv_epi8(bits, sign, _mm_cmpeq_epi32(exponent, _mm_setzero_si128())); __m128 src = _mm_mul_ps(_mm_castsi128_ps(bits), _mm_set1_ps({})); __m128i res_i = _mm_cvttps_epi32(src); res_i = _mm_blendv_epi8(res_i, _mm_set1_epi32(0x7FFFFFFF), _mm_castps_si128(_mm_cmpge_ps(src, _mm_set1_ps(2147483648.0f)))); res_i = _mm_blendv_epi8(res_i, _mm_set1_epi32((int32_t)0x80000000u), _mm_castps_si128(_mm_cmple_ps(src, _mm_set1_ps(-2147483648.0f)))); __m128 res = _mm_castsi128_ps(res_i); {} }}",
        instruction.rd, scaleLiteral(powerOfTwo(fractionBits)),
        vu0MergeIntoVf(instruction, instruction.rt, "res"));
}

// Both read element fsf of VF rd and element ftf of VF rt and differ only in the function name
// printed into the call.
std::string CodeGenerator::translateVU_VDIV(const Instruction& i) { return laneDivisionText(i, "ps2_vu_div"); }
std::string CodeGenerator::translateVU_VRSQRT(const Instruction& i) { return laneDivisionText(i, "ps2_vu_rsqrt"); }

std::string CodeGenerator::translateVU_VMTIR(const Instruction& instruction) {
    const uint32_t it = vuIntegerRegister(instruction.rt);
    if (it == 0) return fillTemplate("// VMTIR write to VI0 ignored");
    return fillTemplate(
        "{{ uint32_t bits; float src = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[{}], ctx->vu0_vf[{}], _MM_SHUFFLE(0,0,0,{}))); std::memcpy(&bits, &src, sizeof(bits)); ctx->vi[{}] = (uint16_t)(bits & 0xFFFF); }}",
        instruction.rd, instruction.rd, instruction.fsf, it);
}

std::string CodeGenerator::translateVU_VMFIR(const Instruction& instruction) {
    // Sign-extends VI rd to 32 bits and copies those bits unconverted into each masked element of
    // VF rt, so 0xFFFF stores 0xFFFFFFFF and 5 stores the bit pattern 5, not 5.0f.
    return fillTemplate(
        "{{ uint32_t tmp = (uint32_t)(int32_t)(int16_t)ctx->vi[{}]; float val; std::memcpy(&val, &tmp, sizeof(val)); __m128 res = _mm_set1_ps(val); {} }}",
        vuIntegerRegister(instruction.rd), vu0MergeIntoVf(instruction, instruction.rt, "res"));
}

std::string CodeGenerator::translateVU_VIADDI(const Instruction& instruction) {
    const uint32_t it = vuIntegerRegister(instruction.rt);
    if (it == 0) return fillTemplate("// VIADDI write to VI0 ignored");
    // sa holds a 5-bit two's complement immediate: when bit 4 is set, 32 is subtracted, so 0x1E
    // gives -2 and 0x0F gives 15.
    const int32_t immediate = (instruction.sa & 0x10) ? int32_t(instruction.sa) - 32 : int32_t(instruction.sa);
    return fillTemplate("ctx->vi[{}] = ctx->vi[{}] + {};", it, vuIntegerRegister(instruction.rd), immediate);
}

// false steps the register after the access and true steps it before, as quadLoadText and
// quadStoreText print it.
std::string CodeGenerator::translateVU_VLQI(const Instruction& i) { return quadLoadText(i, false); }
std::string CodeGenerator::translateVU_VLQD(const Instruction& i) { return quadLoadText(i, true); }
std::string CodeGenerator::translateVU_VSQI(const Instruction& i) { return quadStoreText(i, false); }
std::string CodeGenerator::translateVU_VSQD(const Instruction& i) { return quadStoreText(i, true); }

std::string CodeGenerator::translateVU_VRGET(const Instruction& instruction) {
    // Copies ctx->vu0_r into the masked elements of VF rt.
    return "{ __m128 res = ctx->vu0_r; " + vu0MergeIntoVf(instruction, instruction.rt, "res") + " }";
}

// Prints an expression for the raw 32 bits of one element. _mm_extract_epi32 needs a constant
// index, which the printed lane literal supplies, so lane must be 0 to 3.
std::string vu0LaneBits(uint32_t reg, uint32_t lane) {
    return fillTemplate("(uint32_t)_mm_extract_epi32(_mm_castps_si128(ctx->vu0_vf[{}]), {})", reg, lane);
}

}  // namespace cindral
