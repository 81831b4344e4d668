/*
 * Turns one multimedia instruction into C++ text by its six-bit function code. Six codes are
 * passed back to the generator's own translators for the sub-tables. The rest are looked up in
 * three local tables: the HI/LO multiplies, the constant-count parallel shifts and the fixed
 * templates. A code that none of them holds becomes the generator's unhandled-instruction text.
 * The tables share no code, so the order of the lookups does not change the result.
 */
#include "recompiler/codegen/mmi_translator.h"

#include <array>
#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/mmi_templates.h"
#include "recompiler/codegen/template_text.h"

namespace cindral {

namespace {

using O = Operand;

// The HI/LO multiply-add forms: `body` is everything up to the optional write
// of the low word to rd; fields rs, rt (then rd when it is not 0).
struct MultiplyRow {
    uint32_t function;
    std::string_view body;
};

// Codes 0 and 1 add a signed or unsigned 32-bit product to HI:LO, 32 and 33 do the same with
// HI1:LO1, and 24 and 25 overwrite LO1 and HI1 with the product. Each body opens a block with "{{"
// and leaves it open so translate() can close it.
const MultiplyRow kMultiplyRows[] = {
    {0, "{{ uint64_t acc = Ps2HiLoToU64(ctx->hi, ctx->lo); int64_t prod = (int64_t)GPR_S32(ctx, {}) * (int64_t)GPR_S32(ctx, {}); int64_t result = acc + prod; ctx->lo = Ps2SignExt32ToU64((uint32_t)result); ctx->hi = Ps2SignExt32ToU64((uint32_t)(result >> 32));"},
    {1, "{{ uint64_t acc = Ps2HiLoToU64(ctx->hi, ctx->lo); uint64_t prod = (uint64_t)GPR_U32(ctx, {}) * (uint64_t)GPR_U32(ctx, {}); uint64_t result = acc + prod; ctx->lo = Ps2SignExt32ToU64((uint32_t)result); ctx->hi = Ps2SignExt32ToU64((uint32_t)(result >> 32));"},
    {24, "{{ int64_t result = (int64_t)GPR_S32(ctx, {}) * (int64_t)GPR_S32(ctx, {}); ctx->lo1 = (uint64_t)(int64_t)(int32_t)result; ctx->hi1 = (uint64_t)(int64_t)(int32_t)(result >> 32);"},
    {25, "{{ uint64_t result = (uint64_t)GPR_U32(ctx, {}) * (uint64_t)GPR_U32(ctx, {}); ctx->lo1 = (uint64_t)(int64_t)(int32_t)result; ctx->hi1 = (uint64_t)(int64_t)(int32_t)(result >> 32);"},
    {32, "{{ uint64_t acc = Ps2HiLoToU64(ctx->hi1, ctx->lo1); int64_t prod = (int64_t)GPR_S32(ctx, {}) * (int64_t)GPR_S32(ctx, {}); int64_t result = acc + prod; ctx->lo1 = Ps2SignExt32ToU64((uint32_t)result); ctx->hi1 = Ps2SignExt32ToU64((uint32_t)(result >> 32));"},
    {33, "{{ uint64_t acc = Ps2HiLoToU64(ctx->hi1, ctx->lo1); uint64_t prod = (uint64_t)GPR_U32(ctx, {}) * (uint64_t)GPR_U32(ctx, {}); uint64_t result = acc + prod; ctx->lo1 = Ps2SignExt32ToU64((uint32_t)result); ctx->hi1 = Ps2SignExt32ToU64((uint32_t)(result >> 32));"},
};

// MMI function codes with one fixed template.
const TemplateRow kMmiRows[] = {
    {4, "{{ uint64_t v = GPR_U64(ctx, {}); uint32_t lo = (uint32_t)(v & 0xFFFFFFFFu); uint32_t hi = (uint32_t)(v >> 32); uint64_t out = ((uint64_t)ps2_plzcw32(hi) << 32) | (uint64_t)ps2_plzcw32(lo); SET_GPR_U64(ctx, {}, out); }}", {O::Rs, O::Rd}},
    {16, "SET_GPR_U64(ctx, {}, ctx->hi1);", {O::Rd}},
    {17, "ctx->hi1 = GPR_U64(ctx, {});", {O::Rs}},
    {18, "SET_GPR_U64(ctx, {}, ctx->lo1);", {O::Rd}},
    {19, "ctx->lo1 = GPR_U64(ctx, {});", {O::Rs}},
    {26, "{{ int32_t divisor = GPR_S32(ctx, {}); int32_t dividend = GPR_S32(ctx, {}); if (divisor != 0) {{     if (divisor == -1 && dividend == INT32_MIN) {{         ctx->lo1 = (uint64_t)(int64_t)INT32_MIN; ctx->hi1 = 0;     }} else {{         ctx->lo1 = (uint64_t)(int64_t)(dividend / divisor);         ctx->hi1 = (uint64_t)(int64_t)(dividend % divisor);     }} }} else {{     ctx->lo1 = (dividend < 0) ? 1ull : 0xFFFFFFFFFFFFFFFFull; ctx->hi1 = (uint64_t)(int64_t)dividend; }} }}", {O::Rt, O::Rs}},
    {27, "{{ uint32_t divisor = GPR_U32(ctx, {}); if (divisor != 0) {{ ctx->lo1 = (uint64_t)(int64_t)(int32_t)(GPR_U32(ctx, {}) / divisor); ctx->hi1 = (uint64_t)(int64_t)(int32_t)(GPR_U32(ctx, {}) % divisor); }} else {{ ctx->lo1=0xFFFFFFFFFFFFFFFFull; ctx->hi1=(uint64_t)(int64_t)(int32_t)GPR_U32(ctx,{}); }} }}", {O::Rt, O::Rs, O::Rs, O::Rs}},
};

// Parallel shifts by the constant sa: function code and intrinsic. The
// halfword shifts use only the low four bits of sa.
struct ShiftRow {
    uint32_t function;
    std::string_view intrinsic;
    // Masks sa to the count range of the lane width, so a halfword shift with sa 20 prints 20 & 15
    // = 4.
    uint32_t countMask;
};

const ShiftRow kShiftRows[] = {
    {52, "_mm_slli_epi16", 15}, {54, "_mm_srli_epi16", 15}, {55, "_mm_srai_epi16", 15},
    {60, "_mm_slli_epi32", 31}, {62, "_mm_srli_epi32", 31}, {63, "_mm_srai_epi32", 31},
};

}  // namespace

std::string MmiTranslator::translate(const Instruction& instruction) {
    // Only the low six bits pick the instruction; the unhandled message still shows the unmasked
    // field.
    const uint32_t function = instruction.function & 0x3F;
    switch (function) {
        case 8: return generator->translateMMI0Instruction(instruction);
        case 9: return generator->translateMMI2Instruction(instruction);
        case 40: return generator->translateMMI1Instruction(instruction);
        case 41: return generator->translateMMI3Instruction(instruction);
        case 48: return generator->translatePMFHLInstruction(instruction);
        case 49: return generator->translatePMTHLInstruction(instruction);
        default: break;
    }
    // The multiply body is filled with rs then rt; how the block closes depends on rd, because a
    // write to register 0 is left out entirely.
    for (const MultiplyRow& row : kMultiplyRows) {
        if (row.function != function) continue;
        const std::string head =
            fillTemplate(row.body, instruction.rs, instruction.rt);
        // Appended as raw text, so one brace closes the block; the rd write below goes through the
        // formatter, where "}}" prints that same brace.
        if (instruction.rd == 0) return head + " }";
        return head + fillTemplate(" SET_GPR_S32(ctx, {}, (int32_t)result); }}", instruction.rd);
    }
    for (const ShiftRow& row : kShiftRows) {
        if (row.function != function) continue;
        // Prints rd, the intrinsic, rt and the masked count, e.g. function 52 with rd 3, rt 4 and
        // sa 2 gives SET_GPR_VEC(ctx, 3, _mm_slli_epi16(GPR_VEC(ctx, 4), 2));.
        return fillTemplate("SET_GPR_VEC(ctx, {}, {}(GPR_VEC(ctx, {}), {}));", instruction.rd,
                            row.intrinsic, instruction.rt, instruction.sa & row.countMask);
    }
    // Fixed rows list their fields in placeholder order, so the unsigned division names rs three
    // times. The divisions guard a zero divisor and INT32_MIN / -1, because that C++ division is
    // undefined.
    if (const TemplateRow* row = findTemplateRow(kMmiRows, function))
        return fillOperands(row->text, instruction, row->operands);
    return generator->emitUnhandledInstruction(
        instruction, fillTemplate("Unhandled MMI instruction: function 0x{:X}", instruction.function));
}

}  // namespace cindral
