/*
 * Turns one COP1 instruction into a C++ statement by its rs format. Moves between f and general
 * registers copy the bit pattern with memcpy rather than converting, and control writes change
 * only fcr31. Format 16 goes through the single-precision tables, and format 20 handles only the
 * word-to-single conversion. In format 16 a function code selects a row by direct index, and the
 * row's operand list fills its slots in order; compare codes without a row use a shared template
 * that sets or clears fcr31 bit 0x800000.
 */
#include "recompiler/codegen/fpu_translator.h"

#include <array>
#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"

namespace cindral {

namespace {

using O = Operand;

// operands names, in slot order, the field that fills each {} in text; conversions list Fs before
// Fd because the source appears first.
struct FpuRow {
    uint32_t function;
    std::string_view text;
    std::initializer_list<Operand> operands;
};

// The slots take the compare macro, then fs from the rd field and ft from the rt field; the result
// only sets or clears fcr31 bit 0x800000, which branchCondition reads for opcode 17.
constexpr std::string_view kCompareTemplate =
    "ctx->fcr31 = ({}(ctx->f[{}], ctx->f[{}])) ? (ctx->fcr31 | 0x800000) : (ctx->fcr31 & ~0x800000);";

// MAX.S and MIN.S order the two bit patterns as sign-magnitude integers
// (negative below positive, -0 below +0, nothing flushed) and copy the chosen
// pattern unchanged.
constexpr std::string_view kMaxTemplate =
    "{{ uint32_t a; uint32_t b; std::memcpy(&a, &ctx->f[{}], sizeof(a)); std::memcpy(&b, &ctx->f[{}], sizeof(b)); uint32_t ka = (a & 0x80000000u) ? ~a : (a | 0x80000000u); uint32_t kb = (b & 0x80000000u) ? ~b : (b | 0x80000000u); uint32_t r = (ka >= kb) ? a : b; std::memcpy(&ctx->f[{}], &r, sizeof(r)); }}";
// Each pattern maps to a key that orders as unsigned: +0 (0x00000000) gives 0x80000000 and -0
// (0x80000000) gives 0x7FFFFFFF, so MAX picks +0 and MIN picks -0; negative 0x80000001 gives
// 0x7FFFFFFE, below any positive key. On equal keys both keep fs.
constexpr std::string_view kMinTemplate =
    "{{ uint32_t a; uint32_t b; std::memcpy(&a, &ctx->f[{}], sizeof(a)); std::memcpy(&b, &ctx->f[{}], sizeof(b)); uint32_t ka = (a & 0x80000000u) ? ~a : (a | 0x80000000u); uint32_t kb = (b & 0x80000000u) ? ~b : (b | 0x80000000u); uint32_t r = (ka <= kb) ? a : b; std::memcpy(&ctx->f[{}], &r, sizeof(r)); }}";

// Single-precision (format 16) rows, by function code.
const FpuRow kSingleRows[] = {
    {0, "ctx->f[{}] = FPU_ADD_S(ctx->f[{}], ctx->f[{}]);", {O::Fd, O::Fs, O::Ft}},
    {1, "ctx->f[{}] = FPU_SUB_S(ctx->f[{}], ctx->f[{}]);", {O::Fd, O::Fs, O::Ft}},
    {2, "ctx->f[{}] = FPU_MUL_S(ctx->f[{}], ctx->f[{}]);", {O::Fd, O::Fs, O::Ft}},
    {3, "ctx->f[{}] = ps2_fpu_div_s(ctx->fcr31, ctx->f[{}], ctx->f[{}]);", {O::Fd, O::Fs, O::Ft}},
    {4, "ctx->f[{}] = ps2_fpu_sqrt_s(ctx->fcr31, ctx->f[{}]);", {O::Fd, O::Ft}},
    {5, "ctx->f[{}] = FPU_ABS_S(ctx->f[{}]);", {O::Fd, O::Fs}},
    {6, "ctx->f[{}] = FPU_MOV_S(ctx->f[{}]);", {O::Fd, O::Fs}},
    {7, "ctx->f[{}] = FPU_NEG_S(ctx->f[{}]);", {O::Fd, O::Fs}},
    {12, "{{ int32_t tmp = FPU_ROUND_W_S(ctx->f[{}]); std::memcpy(&ctx->f[{}], &tmp, sizeof(tmp)); }}", {O::Fs, O::Fd}},
    {13, "{{ int32_t tmp = FPU_TRUNC_W_S(ctx->f[{}]); std::memcpy(&ctx->f[{}], &tmp, sizeof(tmp)); }}", {O::Fs, O::Fd}},
    {14, "{{ int32_t tmp = FPU_CEIL_W_S(ctx->f[{}]); std::memcpy(&ctx->f[{}], &tmp, sizeof(tmp)); }}", {O::Fs, O::Fd}},
    {15, "{{ int32_t tmp = FPU_FLOOR_W_S(ctx->f[{}]); std::memcpy(&ctx->f[{}], &tmp, sizeof(tmp)); }}", {O::Fs, O::Fd}},
    {22, "ctx->f[{}] = ps2_fpu_rsqrt_s(ctx->fcr31, ctx->f[{}], ctx->f[{}]);", {O::Fd, O::Fs, O::Ft}},
    {24, "FPU_SET_ACC(ctx, FPU_ADD_S(ctx->f[{}], ctx->f[{}]));", {O::Fs, O::Ft}},
    {25, "FPU_SET_ACC(ctx, FPU_SUB_S(ctx->f[{}], ctx->f[{}]));", {O::Fs, O::Ft}},
    {26, "FPU_SET_ACC(ctx, FPU_MUL_S(ctx->f[{}], ctx->f[{}]));", {O::Fs, O::Ft}},
    {28, "ctx->f[{}] = FPU_ADD_S(ctx->f_acc, FPU_MUL_S(ctx->f[{}], ctx->f[{}]));", {O::Fd, O::Fs, O::Ft}},
    {29, "ctx->f[{}] = FPU_SUB_S(ctx->f_acc, FPU_MUL_S(ctx->f[{}], ctx->f[{}]));", {O::Fd, O::Fs, O::Ft}},
    {30, "FPU_SET_ACC(ctx, FPU_ADD_S(ctx->f_acc, FPU_MUL_S(ctx->f[{}], ctx->f[{}])));", {O::Fs, O::Ft}},
    {31, "FPU_SET_ACC(ctx, FPU_SUB_S(ctx->f_acc, FPU_MUL_S(ctx->f[{}], ctx->f[{}])));", {O::Fs, O::Ft}},
    {36, "{{ int32_t tmp = FPU_CVT_W_S(ctx->f[{}]); std::memcpy(&ctx->f[{}], &tmp, sizeof(tmp)); }}", {O::Fs, O::Fd}},
    {40, kMaxTemplate, {O::Fs, O::Ft, O::Fd}},
    {41, kMinTemplate, {O::Fs, O::Ft, O::Fd}},
    {48, "ctx->fcr31 &= ~0x800000;", {}},
    {56, "ctx->fcr31 &= ~0x800000;", {}},
};

// Compare conditions other than the always-false ones, with their macros.
struct CompareRow {
    uint32_t function;
    std::string_view macro;
};

// Only looked up when kSingleIndex has no row, so codes 48 and 56, whose rows just clear the bit,
// never reach here.
const CompareRow kCompareRows[] = {
    {49, "FPU_C_UN_S"}, {50, "FPU_C_EQ_S"}, {51, "FPU_C_UEQ_S"}, {52, "FPU_C_OLT_S"},
    {53, "FPU_C_ULT_S"}, {54, "FPU_C_OLE_S"}, {55, "FPU_C_ULE_S"}, {57, "FPU_C_NGLE_S"},
    {58, "FPU_C_SEQ_S"}, {59, "FPU_C_NGL_S"}, {60, "FPU_C_LT_S"}, {61, "FPU_C_NGE_S"},
    {62, "FPU_C_LE_S"}, {63, "FPU_C_NGT_S"},
};

// Built once at static initialisation: one slot per function code, null where no row exists; every
// listed code is below 64.
const std::array<const FpuRow*, 64> kSingleIndex = [] {
    std::array<const FpuRow*, 64> index{};
    for (const FpuRow& row : kSingleRows) index[row.function] = &row;
    return index;
}();

// Masks the function to six bits so the index stays in range, then tries the row table and the
// compare list before reporting the instruction unhandled.
std::string translateSingle(CodeGenerator& generator, const Instruction& instruction) {
    const uint32_t function = instruction.function & 0x3F;
    if (const FpuRow* row = kSingleIndex[function])
        return fillOperands(row->text, instruction, row->operands);
    for (const CompareRow& row : kCompareRows)
        if (row.function == function)
            return fillTemplate(kCompareTemplate, row.macro, instruction.rd, instruction.rt);
    return generator.emitUnhandledInstruction(
        instruction, fillTemplate("Unhandled FPU.S instruction: function 0x{:X}", instruction.function));
}

}  // namespace

std::string FpuTranslator::translate(const Instruction& instruction) {
    // The rd field holds fs; for the control moves it selects the control register.
    const uint32_t fs = instruction.rd;
    switch (instruction.rs) {
        case 0:
            return fillOperands(
                "{{ uint32_t bits; std::memcpy(&bits, &ctx->f[{}], sizeof(bits)); SET_GPR_U32(ctx, {}, bits); }}",
                instruction, {O::Fs, O::Rt});
        case 2:
            // FCR0 to FCR15 read as the implementation/revision word; FCR16 to
            // FCR31 all read as FCR31.
            if (fs < 16) return fillOperands("SET_GPR_U32(ctx, {}, 0x00002E30);", instruction, {O::Rt});
            return fillOperands("SET_GPR_U32(ctx, {}, ctx->fcr31);", instruction, {O::Rt});
        case 4:
            return fillOperands(
                "{{ uint32_t bits = GPR_U32(ctx, {}); std::memcpy(&ctx->f[{}], &bits, sizeof(bits)); }}",
                instruction, {O::Rt, O::Fs});
        // With rt 0xFFFFFFFF fcr31 becomes 0x0183C079; with rt 0 it becomes 0x01000001.
        case 6:
            // Only the writable FCR31 bits are kept; bits 0 and 24 always read as 1.
            if (fs == 31)
                return fillOperands("ctx->fcr31 = (GPR_U32(ctx, {}) & 0x0083C078) | 0x01000001;",
                                    instruction, {O::Rt});
            // CTC1 to any control register other than 31 emits only a comment.
            return fillOperands("// CTC1 to FCR{} ignored", instruction, {O::Fs});
        case 8: return fillTemplate("// FPU branch instruction - handled elsewhere");
        case 16: return translateSingle(*generator, instruction);
        // Format 20 supports only function 32, which reads the f register as an int32 pattern and
        // stores its single-precision conversion.
        case 20:
            if ((instruction.function & 0x3F) == 32)
                return fillOperands(
                    "{{ int32_t tmp; std::memcpy(&tmp, &ctx->f[{}], sizeof(tmp)); ctx->f[{}] = FPU_CVT_S_W(tmp); }}",
                    instruction, {O::Fs, O::Fd});
            return unhandledInstructionStatement(
                *generator, instruction,
                fillTemplate("Unhandled FPU.W instruction: function 0x{:X}", instruction.function));
        default:
            return unhandledInstructionStatement(
                *generator, instruction,
                fillTemplate("Unhandled FPU instruction: format 0x{:X}, function 0x{:X}",
                             instruction.rs, instruction.function));
    }
}

}  // namespace cindral
