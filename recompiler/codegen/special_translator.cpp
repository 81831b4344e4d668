/*
 * Turns one SPECIAL instruction, chosen by its six-bit function code, into C++ text. translate()
 * builds a few codes itself: code 0, with its NOP and register-0 cases, the system call, and the
 * two multiplies, which share multiplyText(). Every other code is found through a 64-slot index
 * over the template table and filled with fillOperands. A code with no row becomes the generator's
 * unhandled-instruction text.
 */
#include "recompiler/codegen/special_translator.h"

#include <array>
#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"

namespace cindral {

namespace {

using O = Operand;

// Each row pairs a code with a template whose fields appear in the order of operands. The division
// rows guard a zero divisor and INT32_MIN / -1, because that C++ division is undefined. The
// overflow-checked 32-bit add computes in int64_t and skips the rd write when it signals overflow.
struct SpecialRow {
    uint32_t function;
    std::string_view text;
    // fillOperands pushes these fields in this order, so the n-th "{}" of text gets the n-th
    // entry; a row with no fields still goes through the formatter.
    std::initializer_list<Operand> operands;
};

// SPECIAL function codes with one fixed template. SLL (NOP forms), SYSCALL,
// MULT and MULTU choose their text in translate().
const SpecialRow kSpecialRows[] = {
    {2, "SET_GPR_S32(ctx, {}, (int32_t)SRL32(GPR_U32(ctx, {}), {}));", {O::Rd, O::Rt, O::Sa}},
    {3, "SET_GPR_S32(ctx, {}, SRA32(GPR_S32(ctx, {}), {}));", {O::Rd, O::Rt, O::Sa}},
    {4, "SET_GPR_S32(ctx, {}, (int32_t)SLL32(GPR_U32(ctx, {}), GPR_U32(ctx, {}) & 0x1F));", {O::Rd, O::Rt, O::Rs}},
    {6, "SET_GPR_S32(ctx, {}, (int32_t)SRL32(GPR_U32(ctx, {}), GPR_U32(ctx, {}) & 0x1F));", {O::Rd, O::Rt, O::Rs}},
    {7, "SET_GPR_S32(ctx, {}, SRA32(GPR_S32(ctx, {}), GPR_U32(ctx, {}) & 0x1F));", {O::Rd, O::Rt, O::Rs}},
    {8, "// JR ${} - Handled by branch logic", {O::Rs}},
    {9, "// JALR ${}, ${} - Handled by branch logic", {O::Rd, O::Rs}},
    // Conditional moves copy the low 64 bits; the upper half of rd stays.
    {10, "if (GPR_U64(ctx, {}) == 0) SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}));", {O::Rt, O::Rd, O::Rs}},
    {11, "if (GPR_U64(ctx, {}) != 0) SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}));", {O::Rt, O::Rd, O::Rs}},
    {13, "runtime->handleBreak(rdram, ctx);", {}},
    {15, "// SYNC instruction - memory barrier\n// In recompiled code, we don't need explicit memory barriers", {}},
    {16, "SET_GPR_U64(ctx, {}, ctx->hi);", {O::Rd}},
    {17, "ctx->hi = GPR_U64(ctx, {});", {O::Rs}},
    {18, "SET_GPR_U64(ctx, {}, ctx->lo);", {O::Rd}},
    {19, "ctx->lo = GPR_U64(ctx, {});", {O::Rs}},
    {20, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) << (GPR_U32(ctx, {}) & 0x3F));", {O::Rd, O::Rt, O::Rs}},
    {22, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) >> (GPR_U32(ctx, {}) & 0x3F));", {O::Rd, O::Rt, O::Rs}},
    {23, "SET_GPR_S64(ctx, {}, GPR_S64(ctx, {}) >> (GPR_U32(ctx, {}) & 0x3F));", {O::Rd, O::Rt, O::Rs}},
    {26, "{{ int32_t divisor = GPR_S32(ctx, {});    int32_t dividend = GPR_S32(ctx, {});    if (divisor != 0) {{        if (divisor == -1 && dividend == INT32_MIN) {{            ctx->lo = (uint64_t)(int64_t)INT32_MIN; ctx->hi = 0;        }} else {{            ctx->lo = (uint64_t)(int64_t)(dividend / divisor);            ctx->hi = (uint64_t)(int64_t)(dividend % divisor);        }}    }} else {{        ctx->lo = (dividend < 0) ? 1ull : 0xFFFFFFFFFFFFFFFFull; ctx->hi = (uint64_t)(int64_t)dividend;    }} }}", {O::Rt, O::Rs}},
    {27, "{{ uint32_t divisor = GPR_U32(ctx, {}); if (divisor != 0) {{ ctx->lo = (uint64_t)(int64_t)(int32_t)(GPR_U32(ctx, {}) / divisor); ctx->hi = (uint64_t)(int64_t)(int32_t)(GPR_U32(ctx, {}) % divisor); }} else {{ ctx->lo = 0xFFFFFFFFFFFFFFFFull; ctx->hi = (uint64_t)(int64_t)(int32_t)GPR_U32(ctx,{}); }} }}", {O::Rt, O::Rs, O::Rs, O::Rs}},
    {32, "{{     int32_t rs_val = GPR_S32(ctx, {});     int32_t rt_val = GPR_S32(ctx, {});     int64_t result = (int64_t)rs_val + (int64_t)rt_val;     if (result > INT32_MAX || result < INT32_MIN) {{         runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);     }} else {{         SET_GPR_S32(ctx, {}, (int32_t)result);     }} }}", {O::Rs, O::Rt, O::Rd}},
    {33, "SET_GPR_S32(ctx, {}, (int32_t)ADD32(GPR_U32(ctx, {}), GPR_U32(ctx, {})));", {O::Rd, O::Rs, O::Rt}},
    {34, "{{ uint32_t tmp; bool ov; SUB32_OV(GPR_U32(ctx, {}), GPR_U32(ctx, {}), tmp, ov); if (ov) runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_S32(ctx, {}, (int32_t)tmp); }}", {O::Rs, O::Rt, O::Rd}},
    {35, "SET_GPR_S32(ctx, {}, (int32_t)SUB32(GPR_U32(ctx, {}), GPR_U32(ctx, {})));", {O::Rd, O::Rs, O::Rt}},
    {36, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) & GPR_U64(ctx, {}));", {O::Rd, O::Rs, O::Rt}},
    {37, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) | GPR_U64(ctx, {}));", {O::Rd, O::Rs, O::Rt}},
    {38, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) ^ GPR_U64(ctx, {}));", {O::Rd, O::Rs, O::Rt}},
    {39, "SET_GPR_U64(ctx, {}, ~(GPR_U64(ctx, {}) | GPR_U64(ctx, {})));", {O::Rd, O::Rs, O::Rt}},
    // SA holds a byte count 0..15; ctx->sa keeps it as a bit count.
    {40, "SET_GPR_U32(ctx, {}, ctx->sa >> 3);", {O::Rd}},
    {41, "ctx->sa = (GPR_U32(ctx, {}) & 0xF) << 3;", {O::Rs}},
    {42, "SET_GPR_U64(ctx, {}, ((int64_t)GPR_S64(ctx, {}) < (int64_t)GPR_S64(ctx, {})) ? 1 : 0);", {O::Rd, O::Rs, O::Rt}},
    {43, "SET_GPR_U64(ctx, {}, ((uint64_t)GPR_U64(ctx, {}) < (uint64_t)GPR_U64(ctx, {})) ? 1 : 0);", {O::Rd, O::Rs, O::Rt}},
    // 64-bit adds and subtracts compute in uint64_t; DADD and DSUB detect
    // signed overflow from the sign bits and then leave rd unwritten.
    {44, "{{ uint64_t a = GPR_U64(ctx, {}); uint64_t b = GPR_U64(ctx, {}); uint64_t r = a + b; if ((((a ^ b) >> 63) == 0) && (((a ^ r) >> 63) != 0)) runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_U64(ctx, {}, r); }}", {O::Rs, O::Rt, O::Rd}},
    {45, "SET_GPR_U64(ctx, {}, (uint64_t)GPR_U64(ctx, {}) + (uint64_t)GPR_U64(ctx, {}));", {O::Rd, O::Rs, O::Rt}},
    {46, "{{ uint64_t a = GPR_U64(ctx, {}); uint64_t b = GPR_U64(ctx, {}); uint64_t r = a - b; if ((((a ^ b) >> 63) != 0) && (((a ^ r) >> 63) != 0)) runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_U64(ctx, {}, r); }}", {O::Rs, O::Rt, O::Rd}},
    {47, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) - GPR_U64(ctx, {}));", {O::Rd, O::Rs, O::Rt}},
    {48, "if (GPR_S64(ctx, {}) >= GPR_S64(ctx, {})) {{ runtime->handleTrap(rdram, ctx); }}", {O::Rs, O::Rt}},
    {49, "if (GPR_U64(ctx, {}) >= GPR_U64(ctx, {})) {{ runtime->handleTrap(rdram, ctx); }}", {O::Rs, O::Rt}},
    {50, "if (GPR_S64(ctx, {}) < GPR_S64(ctx, {})) {{ runtime->handleTrap(rdram, ctx); }}", {O::Rs, O::Rt}},
    {51, "if (GPR_U64(ctx, {}) < GPR_U64(ctx, {})) {{ runtime->handleTrap(rdram, ctx); }}", {O::Rs, O::Rt}},
    {52, "if (GPR_U64(ctx, {}) == GPR_U64(ctx, {})) {{ runtime->handleTrap(rdram, ctx); }}", {O::Rs, O::Rt}},
    {54, "if (GPR_U64(ctx, {}) != GPR_U64(ctx, {})) {{ runtime->handleTrap(rdram, ctx); }}", {O::Rs, O::Rt}},
    {56, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) << {});", {O::Rd, O::Rt, O::Sa}},
    {58, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) >> {});", {O::Rd, O::Rt, O::Sa}},
    {59, "SET_GPR_S64(ctx, {}, GPR_S64(ctx, {}) >> {});", {O::Rd, O::Rt, O::Sa}},
    {60, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) << (32 + {}));", {O::Rd, O::Rt, O::Sa}},
    {62, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) >> (32 + {}));", {O::Rd, O::Rt, O::Sa}},
    {63, "SET_GPR_S64(ctx, {}, GPR_S64(ctx, {}) >> (32 + {}));", {O::Rd, O::Rt, O::Sa}},
};

// Filled once, when statics are initialized: it maps function codes to rows and holds null for
// codes without one. Masking the function to six bits in translate() keeps every lookup inside the
// 64 slots. If a code appeared twice, the later row would win.
const std::array<const SpecialRow*, 64> kSpecialIndex = [] {
    std::array<const SpecialRow*, 64> index{};
    for (const SpecialRow& row : kSpecialRows) index[row.function] = &row;
    return index;
}();

// The three-operand multiplies: with rd 0 only LO and HI are written.
std::string multiplyText(const Instruction& instruction, std::string_view type,
                         std::string_view read) {
    // type sets the signedness of the 64-bit product and read picks GPR_S32 or GPR_U32. LO and HI
    // each get one 32-bit half, sign-extended to 64 bits. For example, unsigned 0x10000 * 0x10000
    // = 0x100000000 sets LO to 0 and HI to 1.
    const std::string head = fillTemplate(
        "{{ {} result = ({})GPR_{}(ctx, {}) * ({})GPR_{}(ctx, {}); ctx->lo = (uint64_t)(int64_t)(int32_t)result; ctx->hi = (uint64_t)(int64_t)(int32_t)(result >> 32);",
        type, type, read, instruction.rs, type, read, instruction.rt);
    // With rd 0 the low-word write is dropped and the brace is appended raw; the formatted tail
    // below prints "}}" as one brace.
    if (instruction.rd == 0) return head + " }";
    return head + fillTemplate(" SET_GPR_S32(ctx, {}, (int32_t)result); }}", instruction.rd);
}

}  // namespace

std::string SpecialTranslator::translate(const Instruction& instruction) {
    const uint32_t function = instruction.function & 0x3F;
    switch (function) {
        case 0:
            // With all three fields zero the instruction is the canonical no-op and prints only a
            // comment.
            if (instruction.rd == 0 && instruction.rt == 0 && instruction.sa == 0)
                return fillTemplate("// NOP");
            // Any other shift into register 0 has no effect, so it produces no text.
            if (instruction.rd == 0) return std::string();
            return fillOperands("SET_GPR_S32(ctx, {}, (int32_t)SLL32(GPR_U32(ctx, {}), {}));",
                                instruction, {O::Rd, O::Rt, O::Sa});
        case 12:
            // ctx->pc is set to the following instruction before the runtime call, and the code
            // passed is the 20 bits above the function field, (raw >> 6) & 0xFFFFF.
            return fillTemplate("ctx->pc = 0x{:X}u;\nruntime->handleSyscall(rdram, ctx, 0x{:X}u);",
                                instruction.address + 4, (instruction.raw >> 6) & 0xFFFFF);
        // The signed multiply reads both sources as int32_t; the unsigned one below reads them as
        // uint32_t.
        case 24: return multiplyText(instruction, "int64_t", "S32");
        case 25: return multiplyText(instruction, "uint64_t", "U32");
        default: break;
    }
    // Codes 0, 12, 24 and 25 have already returned, so only table codes and unknown codes reach
    // this point.
    const SpecialRow* row = kSpecialIndex[function];
    if (row == nullptr)
        return generator->emitUnhandledInstruction(
            instruction, fillTemplate("Unhandled SPECIAL instruction: 0x{:X}", instruction.function));
    // Fills the row's text with its listed fields, each in decimal, e.g. function 33 with rd 2, rs
    // 4 and rt 5 gives SET_GPR_S32(ctx, 2, (int32_t)ADD32(GPR_U32(ctx, 4), GPR_U32(ctx, 5)));.
    return fillOperands(row->text, instruction, row->operands);
}

}  // namespace cindral
