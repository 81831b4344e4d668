/*
 * Turns one COP0 instruction into a C++ statement by its rs field. Format 0 copies the register
 * named by rd into rt, sign-extended. Format 4 writes it through a per-register template filled
 * with rt, and format 8 leaves only a comment because branch code handles it. Format 16 looks up
 * the low six bits of the raw word among the co-operations; other formats and unknown
 * co-operations go to unhandledInstructionStatement.
 */
#include "recompiler/codegen/cop0_translator.h"

#include <array>
#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"

namespace cindral {

namespace {

// COP0 registers: the context field each maps to (empty: no field) and the
// MTC0 text, filled with rt. The masks keep the writable bits.
struct Cop0Register {
    // Suffix of the ctx->cop0_ member an MFC0 reads; empty makes the read yield 0.
    std::string_view field;
    // Template with one slot for rt; empty produces an unimplemented comment, and text starting
    // with // only records that the write is ignored.
    std::string_view write;
};

// Indexed by register number, with 32 entries so rd & 0x1F always lands inside. Writes keep only
// the masked bits: CONTEXT with old value 0x00001230 and rt 0xFFFFFFFF becomes 0xFF801230. Writing
// wired also resets random to 47, and writing compare clears cause bit 0x8000.
const std::array<Cop0Register, 32> kCop0Registers = {{
    {"index", "ctx->cop0_index = GPR_U32(ctx, {}) & 0x3F;"},
    {"random", "// MTC0 to RANDOM register ignored (read-only)"},
    {"entrylo0", "ctx->cop0_entrylo0 = GPR_U32(ctx, {}) & 0x3FFFFFFF;"},
    {"entrylo1", "ctx->cop0_entrylo1 = GPR_U32(ctx, {}) & 0x3FFFFFFF;"},
    // PTEBase (31..23) is writable, BadVPN2 (22..4) read-only.
    {"context", "ctx->cop0_context = (ctx->cop0_context & 0x007FFFF0) | (GPR_U32(ctx, {}) & 0xFF800000);"},
    {"pagemask", "ctx->cop0_pagemask = GPR_U32(ctx, {}) & 0x01FFE000;"},
    {"wired", "ctx->cop0_wired = GPR_U32(ctx, {}) & 0x3F; ctx->cop0_random = 47;"},
    {"", ""},
    {"badvaddr", "// MTC0 to BADVADDR register ignored (read-only)"},
    {"count", "ctx->cop0_count = GPR_U32(ctx, {});"},
    // VPN2 (31..13) and ASID (7..0).
    {"entryhi", "ctx->cop0_entryhi = GPR_U32(ctx, {}) & 0xFFFFE0FF;"},
    {"compare", "ctx->cop0_compare = GPR_U32(ctx, {}); ctx->cop0_cause &= ~0x8000;"},
    {"status", "ctx->cop0_status = GPR_U32(ctx, {}) & 0xFF57FFFF;"},
    {"cause", "ctx->cop0_cause = (ctx->cop0_cause & ~0x00000300) | (GPR_U32(ctx, {}) & 0x00000300);"},
    {"epc", "ctx->cop0_epc = GPR_U32(ctx, {});"},
    {"prid", "// MTC0 to PRID register ignored (read-only)"},
    {"config", "ctx->cop0_config = (ctx->cop0_config & ~0x7) | (GPR_U32(ctx, {}) & 0x7);"},
    {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""},
    {"badpaddr", "// MTC0 to BADPADDR register ignored (read-only)"},
    {"debug", "ctx->cop0_debug = GPR_U32(ctx, {});"},
    {"perf", "ctx->cop0_perf = GPR_U32(ctx, {});"},
    {"", ""}, {"", ""},
    {"taglo", "ctx->cop0_taglo = GPR_U32(ctx, {});"},
    {"taghi", "ctx->cop0_taghi = GPR_U32(ctx, {});"},
    {"errorepc", "ctx->cop0_errorepc = GPR_U32(ctx, {});"},
    {"", ""},
}};

struct CoOperation {
    uint32_t code;
    std::string_view text;
};

// Code 24 leaves the function, resuming at errorepc when status bit 0x4 is set and at epc
// otherwise, clearing that bit and the LL bit first. Braces are doubled because the text goes
// through fillTemplate, which turns them into single ones.
const CoOperation kCoOperations[] = {
    {1, "runtime->handleTLBR(rdram, ctx);"},
    {2, "runtime->handleTLBWI(rdram, ctx);"},
    {6, "runtime->handleTLBWR(rdram, ctx);"},
    {8, "runtime->handleTLBP(rdram, ctx);"},
    {24, "if (ctx->cop0_status & 0x4) {{ \n"
         "    ctx->pc = ctx->cop0_errorepc; \n"
         "    ctx->cop0_status &= ~0x4; \n"
         "}} else {{ \n"
         "    ctx->pc = ctx->cop0_epc; \n"
         "    ctx->cop0_status &= ~0x2; \n"
         "}} \n"
         "runtime->clearLLBit(ctx); \n"
         "return;"},
    {56, "ctx->cop0_status |= 0x10000; // Enable interrupts"},
    {57, "ctx->cop0_status &= ~0x10000; // Disable interrupts"},
};

}  // namespace

std::string Cop0Translator::translate(const Instruction& instruction) {
    const Cop0Register& reg = kCop0Registers[instruction.rd & 0x1F];
    switch (instruction.rs) {
        case 0:
            if (reg.field.empty())
                return fillTemplate("SET_GPR_S32(ctx, {}, 0);  // Unimplemented COP0 register {}",
                                    instruction.rt, instruction.rd);
            return fillTemplate("SET_GPR_S32(ctx, {}, (int32_t)ctx->cop0_{});", instruction.rt,
                                reg.field);
        case 4:
            if (reg.write.empty())
                return fillTemplate("// Unimplemented MTC0 to COP0 {}", instruction.rd);
            return fillTemplate(reg.write, instruction.rt);
        case 8:
            return fillTemplate("// BC0 (Condition: 0x{:X}) - Handled by branch logic", instruction.rt);
        case 16: {
            const uint32_t code = instruction.raw & 0x3F;
            for (const CoOperation& op : kCoOperations)
                if (op.code == code) return fillTemplate(op.text);
            return unhandledInstructionStatement(
                *generator, instruction, fillTemplate("Unhandled COP0 CO-OP: 0x{:X}", code));
        }
        default:
            return unhandledInstructionStatement(
                *generator, instruction,
                fillTemplate("Unhandled COP0 instruction format: 0x{:X}", instruction.rs));
    }
}

}  // namespace cindral
