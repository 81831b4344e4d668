#pragma once

// Rows of the multimedia-instruction tables: one code (function or sa field)
// and its template with the fields it names, in order.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "recompiler/codegen/template_text.h"

namespace cindral {

struct TemplateRow {
    uint32_t code;
    std::string_view text;
    std::initializer_list<Operand> operands;
};

// The row of `code`, or null.
template <size_t N>
const TemplateRow* findTemplateRow(const TemplateRow (&rows)[N], uint32_t code) {
    for (const TemplateRow& row : rows)
        if (row.code == code) return &row;
    return nullptr;
}

// The two-operand parallel form: rd = OP(rs, rt).
inline constexpr std::string_view kParallelBinaryTemplate =
    "SET_GPR_VEC(ctx, {}, {}(GPR_VEC(ctx, {}), GPR_VEC(ctx, {})));";

// A sub-table row printed in the two-operand form with `operation`.
struct ParallelBinaryRow {
    uint32_t sa;
    std::string_view operation;
};

}  // namespace cindral
