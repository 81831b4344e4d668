/*
 * Turns one REGIMM instruction, chosen by its five-bit rt field, into C++ text. Branch codes print
 * only a comment with their target, since branches are emitted elsewhere. The trap and SA-setting
 * codes come from a table indexed by rt, and any other code becomes unhandled-instruction text.
 */
#include "recompiler/codegen/regimm_translator.h"

#include <array>
#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"

namespace cindral {

namespace {

using O = Operand;

struct RegimmRow {
    uint32_t rt;
    std::string_view text;
};

constexpr std::string_view kBranchComment =
    "// REGIMM branch instruction to 0x{:X} - Handled by branch logic";

// REGIMM `rt` values with a template, each filled with rs and the
// sign-extended immediate.
const RegimmRow kRegimmRows[] = {
    {8, "if (GPR_S64(ctx, {}) >= (int64_t)(int32_t){}) {{ runtime->handleTrap(rdram, ctx); }}"},
    {9, "if (GPR_U64(ctx, {}) >= (uint64_t)(int64_t)(int32_t){}) {{ runtime->handleTrap(rdram, ctx); }}"},
    {10, "if (GPR_S64(ctx, {}) < (int64_t)(int32_t){}) {{ runtime->handleTrap(rdram, ctx); }}"},
    {11, "if (GPR_U64(ctx, {}) < (uint64_t)(int64_t)(int32_t){}) {{ runtime->handleTrap(rdram, ctx); }}"},
    {12, "if (GPR_S64(ctx, {}) == (int64_t)(int32_t){}) {{ runtime->handleTrap(rdram, ctx); }}"},
    {14, "if (GPR_S64(ctx, {}) != (int64_t)(int32_t){}) {{ runtime->handleTrap(rdram, ctx); }}"},
    {24, "ctx->sa = ((GPR_U32(ctx, {}) ^ (uint32_t){}) & 0xF) << 3;"},
    {25, "ctx->sa = ((GPR_U32(ctx, {}) ^ (uint32_t){}) & 0x7) << 4;"},
};

// Filled once, when statics are initialized: a 32-slot array that holds null where rt has no row,
// so translate() finds a row with one index. Masking rt to five bits first keeps that index in
// range.
const std::array<const RegimmRow*, 32> kRegimmIndex = [] {
    std::array<const RegimmRow*, 32> index{};
    for (const RegimmRow& row : kRegimmRows) index[row.rt] = &row;
    return index;
}();

bool isRegimmBranch(uint32_t rt) { return rt <= 3 || (rt >= 16 && rt <= 19); }

}  // namespace

std::string RegimmTranslator::translate(const Instruction& instruction) {
    const uint32_t rt = instruction.rt & 0x1F;
    if (isRegimmBranch(rt))
        return fillTemplate(kBranchComment,
                            instruction.address + 4 + (instruction.simmediate << 2));
    const RegimmRow* row = kRegimmIndex[rt];
    if (row == nullptr)
        return unhandledInstructionStatement(
            *generator, instruction, fillTemplate("Unhandled REGIMM instruction: 0x{:X}", instruction.rt));
    return fillOperands(row->text, instruction, {O::Rs, O::SImmediate});
}

}  // namespace cindral
