/*
 * Translates one decoded instruction into a line of C++ text. translate checks the MMI flag first,
 * then sends opcode groups 0, 1, 16, 17 and 18 to their own translators. It emits only a comment
 * for the conditional branch opcodes, handles the cases that need a choice inline, and formats all
 * remaining main opcodes from kMainOpcodeRows by their Form. Every memory access goes through
 * translateMemoryRead or translateMemoryWrite. These pick a runtime call, a traced fast access at
 * a literal address, or a generic macro, based on the constant-address hint and the MMIO flag.
 */
#include "recompiler/codegen/instruction_translator.h"

#include <array>
#include <optional>
#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/cop0_translator.h"
#include "recompiler/codegen/fpu_translator.h"
#include "recompiler/codegen/mmi_translator.h"
#include "recompiler/codegen/regimm_translator.h"
#include "recompiler/codegen/special_translator.h"
#include "recompiler/codegen/template_text.h"
#include "recompiler/codegen/vu_translator.h"

namespace cindral {

namespace {

using O = Operand;

// How a main-opcode row is printed.
enum class Form {
    Plain,      // `text` filled with `operands`
    Load,       // `text` filled with rt and the `bits`-wide read of the base+offset address
    Store,      // the `bits`-wide write of `text` (filled with rt) to base+offset
    Unaligned,  // the unaligned access templates: rs, simm, read, rt x rtCount[, write]
    Comment,    // jump and branch comments printed from the target or address
};

// One table row. bits is the access width for Load, Store and Unaligned rows, rtCount is how many
// times an unaligned load fills in rt, and operands lists the Plain fields in placeholder order.
struct MainOpcodeRow {
    uint32_t opcode;
    Form form;
    int bits;
    int rtCount;
    std::string_view text;
    std::initializer_list<Operand> operands;
};

// Base register plus signed immediate, filled with rs and simmediate; ADD32 forms the 32-bit
// effective address.
constexpr std::string_view kAddressExpression = "ADD32(GPR_U32(ctx, {}), {})";

// Rows of the main-opcode instructions with a template; opcodes that need a
// choice (ADDI/ADDIU to $zero, LQC2 into VF0, the FPU transfers) are handled
// in translate() before the table.
const MainOpcodeRow kMainOpcodeRows[] = {
    {10, Form::Plain, 0, 0, "SET_GPR_U64(ctx, {}, ((int64_t)GPR_S64(ctx, {}) < (int64_t)(int32_t){}) ? 1 : 0);", {O::Rt, O::Rs, O::SImmediate}},
    {11, Form::Plain, 0, 0, "SET_GPR_U64(ctx, {}, ((uint64_t)GPR_U64(ctx, {}) < (uint64_t)(int64_t)(int32_t){}) ? 1 : 0);", {O::Rt, O::Rs, O::SImmediate}},
    {12, Form::Plain, 0, 0, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) & (uint64_t)(uint16_t){});", {O::Rt, O::Rs, O::Immediate}},
    {13, Form::Plain, 0, 0, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) | (uint64_t)(uint16_t){});", {O::Rt, O::Rs, O::Immediate}},
    {14, Form::Plain, 0, 0, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) ^ (uint64_t)(uint16_t){});", {O::Rt, O::Rs, O::Immediate}},
    {15, Form::Plain, 0, 0, "SET_GPR_S32(ctx, {}, (int32_t)((uint32_t){} << 16));", {O::Rt, O::Immediate}},
    // 64-bit immediate adds compute in uint64_t; DADDI detects signed overflow
    // from the sign bits and then leaves the destination unwritten.
    {24, Form::Plain, 0, 0, "{{ uint64_t src = GPR_U64(ctx, {}); uint64_t imm = (uint64_t)(int64_t)(int32_t){}; uint64_t res = src + imm; if ((((src ^ imm) >> 63) == 0) && (((src ^ res) >> 63) != 0))     runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_U64(ctx, {}, res); }}", {O::Rs, O::SImmediate, O::Rt}},
    {25, Form::Plain, 0, 0, "SET_GPR_U64(ctx, {}, GPR_U64(ctx, {}) + (uint64_t)(int64_t)(int32_t){});", {O::Rt, O::Rs, O::SImmediate}},
    {32, Form::Load, 8, 0, "SET_GPR_S32(ctx, {}, (int8_t){});", {}},
    {33, Form::Load, 16, 0, "SET_GPR_S32(ctx, {}, (int16_t){});", {}},
    {35, Form::Load, 32, 0, "SET_GPR_S32(ctx, {}, (int32_t){});", {}},
    {36, Form::Load, 8, 0, "SET_GPR_ZE32(ctx, {}, (uint8_t){});", {}},
    {37, Form::Load, 16, 0, "SET_GPR_ZE32(ctx, {}, (uint16_t){});", {}},
    {39, Form::Load, 32, 0, "SET_GPR_ZE32(ctx, {}, {});", {}},
    {55, Form::Load, 64, 0, "SET_GPR_U64(ctx, {}, {});", {}},
    {30, Form::Load, 128, 0, "SET_GPR_VEC(ctx, {}, {});", {}},
    {40, Form::Store, 8, 0, "(uint8_t)GPR_U32(ctx, {})", {}},
    {41, Form::Store, 16, 0, "(uint16_t)GPR_U32(ctx, {})", {}},
    {43, Form::Store, 32, 0, "GPR_U32(ctx, {})", {}},
    {63, Form::Store, 64, 0, "GPR_U64(ctx, {})", {}},
    {31, Form::Store, 128, 0, "GPR_VEC(ctx, {})", {}},
    {62, Form::Store, 128, 0, "_mm_castps_si128(ctx->vu0_vf[{}])", {}},
    {34, Form::Unaligned, 32, 2, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); uint32_t aligned_addr = addr & ~3u; uint32_t offset = addr & 3u; uint32_t mem = {}; uint32_t shift = (3u - offset) << 3; uint32_t keepMask = (shift == 0) ? 0u : ((1u << shift) - 1u); uint32_t merged = (GPR_U32(ctx, {}) & keepMask) | (mem << shift); SET_GPR_S32(ctx, {}, (int32_t)merged); }}", {}},
    {38, Form::Unaligned, 32, 3, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); uint32_t aligned_addr = addr & ~3u; uint32_t offset = addr & 3u; uint32_t mem = {}; uint32_t shift = offset << 3; uint32_t keepMask = (offset == 0) ? 0u : (0xFFFFFFFFu << ((4u - offset) << 3)); uint32_t merged32 = (GPR_U32(ctx, {}) & keepMask) | (mem >> shift); uint64_t merged64 = (GPR_U64(ctx, {}) & 0xFFFFFFFF00000000ull) | (uint64_t)merged32; if (offset == 0) merged64 = (uint64_t)(int64_t)(int32_t)merged32; SET_GPR_U64(ctx, {}, merged64); }}", {}},
    {26, Form::Unaligned, 64, 2, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); uint32_t aligned_addr = addr & ~7u; uint32_t offset = addr & 7u; uint64_t mem = {}; uint32_t shift = (7u - offset) << 3; uint64_t keepMask = (shift == 0) ? 0ull : ((1ull << shift) - 1ull); SET_GPR_U64(ctx, {}, (GPR_U64(ctx, {}) & keepMask) | (mem << shift)); }}", {}},
    {27, Form::Unaligned, 64, 2, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); uint32_t aligned_addr = addr & ~7u; uint32_t offset = addr & 7u; uint64_t mem = {}; uint32_t shift = offset << 3; uint64_t keepMask = (offset == 0) ? 0ull : (0xFFFFFFFFFFFFFFFFull << ((8u - offset) << 3)); SET_GPR_U64(ctx, {}, (GPR_U64(ctx, {}) & keepMask) | (mem >> shift)); }}", {}},
    {42, Form::Unaligned, 32, 1, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); uint32_t aligned_addr = addr & ~3u; uint32_t offset = addr & 3u; uint32_t shift = (3u - offset) << 3; uint32_t mask = 0xFFFFFFFFu >> shift; uint32_t old_data = {}; uint32_t val = GPR_U32(ctx, {}); uint32_t new_data = (old_data & ~mask) | ((val >> shift) & mask); {}; }}", {}},
    {46, Form::Unaligned, 32, 1, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); uint32_t aligned_addr = addr & ~3u; uint32_t offset = addr & 3u; uint32_t shift = offset << 3; uint32_t mask = 0xFFFFFFFFu << shift; uint32_t old_data = {}; uint32_t val = GPR_U32(ctx, {}); uint32_t new_data = (old_data & ~mask) | ((val << shift) & mask); {}; }}", {}},
    {44, Form::Unaligned, 64, 1, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); uint32_t aligned_addr = addr & ~7u; uint32_t offset = addr & 7u; uint32_t shift = (7u - offset) << 3; uint64_t mask = 0xFFFFFFFFFFFFFFFFull >> shift; uint64_t old_data = {}; uint64_t val = GPR_U64(ctx, {}); uint64_t new_data = (old_data & ~mask) | ((val >> shift) & mask); {}; }}", {}},
    {45, Form::Unaligned, 64, 1, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); uint32_t aligned_addr = addr & ~7u; uint32_t offset = addr & 7u; uint32_t shift = offset << 3; uint64_t mask = 0xFFFFFFFFFFFFFFFFull << shift; uint64_t old_data = {}; uint64_t val = GPR_U64(ctx, {}); uint64_t new_data = (old_data & ~mask) | ((val << shift) & mask); {}; }}", {}},
    {48, Form::Plain, 0, 0, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); SET_GPR_S32(ctx, {}, (int32_t)READ32(addr)); ctx->llbit = 1; ctx->lladdr = addr; }}", {O::Rs, O::SImmediate, O::Rt}},
    {56, Form::Plain, 0, 0, "{{ uint32_t addr = ADD32(GPR_U32(ctx, {}), {}); if (ctx->llbit && ctx->lladdr == addr) {{ WRITE32(addr, GPR_U32(ctx, {})); SET_GPR_S32(ctx, {}, 1); }} else {{ SET_GPR_S32(ctx, {}, 0); }} ctx->llbit = 0; ctx->lladdr = 0; }}", {O::Rs, O::SImmediate, O::Rt, O::Rt, O::Rt}},
    {47, Form::Plain, 0, 0, "// CACHE instruction (ignored)", {}},
    {51, Form::Plain, 0, 0, "// PREF instruction (ignored)", {}},
    {2, Form::Comment, 0, 0, "// J 0x{:X} - Handled by branch logic", {}},
    {3, Form::Comment, 0, 0, "// JAL 0x{:X} - Handled by branch logic", {}},
};

// Built once from the rows, which are defined earlier in this file and so are initialised first.
// Every opcode is below 64, and an opcode without a row stays nullptr, which translate reports as
// unhandled.
const std::array<const MainOpcodeRow*, 64> kMainOpcodeIndex = [] {
    std::array<const MainOpcodeRow*, 64> index{};
    for (const MainOpcodeRow& row : kMainOpcodeRows) index[row.opcode] = &row;
    return index;
}();

// Any width other than 8, 16 or 32 maps to uint64_t; translateMemoryWrite handles 128 bits before
// calling this.
std::string typeNameForBits(int bits) {
    switch (bits) {
        case 8: return "uint8_t";
        case 16: return "uint16_t";
        case 32: return "uint32_t";
        default: return "uint64_t";
    }
}

// Opcodes 4 to 7 and 20 to 23; translate emits only a comment for them, because their code is
// written by the branch handling.
bool isConditionalBranchOpcode(uint32_t opcode) {
    return (opcode >= 4 && opcode <= 7) || (opcode >= 20 && opcode <= 23);
}

}  // namespace

// Decides whether an access at a constant address goes through runtime Load/Store calls instead of
// a direct fast access.
bool isRuntimeHandledAddress(uint32_t address) {
    // Everything at or above 0xC0000000 goes to the runtime.
    if (address >= 0xC0000000u) return true;
    // Addresses from 0x80000000 to 0xBFFFFFFF are reduced to their low 29 bits; for example,
    // 0xB000E020 becomes 0x1000E020.
    const uint32_t physical = address >= 0x80000000u ? (address & 0x1FFFFFFFu) : address;
    // Each mask test checks a window of physical addresses. Example: 0x1000E020, the first GIF DMA
    // kick register, gives 0x1000E020 & 0x7FFF0000 = 0x10000000, so it is runtime-handled. The
    // last test relies on unsigned wrap-around, so one compare covers 0x11004000 to 0x1100BFFF.
    return (physical & 0x7FC00000u) == 0x1FC00000u || (physical & 0x7FFFC000u) == 0x70000000u ||
           (physical & 0x7FFF0000u) == 0x10000000u || (physical & 0x7FFFE000u) == 0x12000000u ||
           physical - 0x11004000u < 0x8000u;
}

// With a constant address the read uses a hex literal: a runtime Load call for MMIO or
// runtime-handled addresses, FAST_READ otherwise. Without one, MMIO still goes to the runtime and
// anything else to READ on the address expression. Example: a 32-bit read at constant 0x10003000
// gives runtime->Load32(rdram, ctx, 0x10003000u).
std::string InstructionTranslator::translateMemoryRead(const Instruction& instruction,
                                                       const MemoryAccessHint& hint, int bits,
                                                       const std::string& address) const {
    if (hint.hasConstantAddress) {
        const std::string literal = fillTemplate("0x{:X}u", hint.address);
        if (instruction.isMMIO || isRuntimeHandledAddress(hint.address))
            return fillTemplate("runtime->Load{}(rdram, ctx, {})", bits, literal);
        return fillTemplate("FAST_READ{}({})", bits, literal);
    }
    if (instruction.isMMIO) return fillTemplate("runtime->Load{}(rdram, ctx, {})", bits, address);
    return fillTemplate("READ{}({})", bits, address);
}

std::string InstructionTranslator::translateMemoryWrite(const Instruction& instruction,
                                                        const MemoryAccessHint& hint, int bits,
                                                        const std::string& address,
                                                        const std::string& value) const {
    // A constant-address write that is not runtime-handled becomes a do/while(0) block. The block
    // is a single statement that takes the caller's ';', and it traces the write with
    // ps2TraceGuestWrite before the FAST_WRITE.
    if (hint.hasConstantAddress) {
        const std::string literal = fillTemplate("0x{:X}u", hint.address);
        if (instruction.isMMIO || isRuntimeHandledAddress(hint.address))
            return fillTemplate("runtime->Store{}(rdram, ctx, {}, {})", bits, literal, value);
        // A 128-bit value is traced as its low and high 64-bit halves.
        if (bits == 128)
            return fillTemplate(
                "do {{ __m128i _value = ({}); const uint64_t _lo = static_cast<uint64_t>(PS2_EXTRACT_EPI64_0(_value)); const uint64_t _hi = static_cast<uint64_t>(PS2_EXTRACT_EPI64_1(_value)); ps2TraceGuestWrite(rdram, {}, 16u, _lo, _hi, \"WRITE128\", ctx); FAST_WRITE128({}, _value); }} while (0)",
                value, literal, literal);
        // Smaller widths cast the value to the access type and pass its byte count; for example,
        // 16 bits gives size 2u and tag "WRITE16", with 0 as the high trace word.
        const std::string type = typeNameForBits(bits);
        return fillTemplate(
            "do {{ {} _value = static_cast<{}>({}); ps2TraceGuestWrite(rdram, {}, {}u, _value, 0u, \"WRITE{}\", ctx); FAST_WRITE{}({}, _value); }} while (0)",
            type, type, value, literal, bits / 8, bits, bits, literal);
    }
    if (instruction.isMMIO)
        return fillTemplate("runtime->Store{}(rdram, ctx, {}, {})", bits, address, value);
    return fillTemplate("WRITE{}({}, {})", bits, address, value);
}

std::string InstructionTranslator::translate(const Instruction& instruction,
                                             const MemoryAccessHint& hint) {
    // The MMI flag is checked before the opcode, so an MMI instruction never reaches the opcode
    // dispatch.
    if (instruction.isMMI) return MmiTranslator(generator).translate(instruction);
    // Masked to six bits, so it is always a valid index into kMainOpcodeIndex.
    const uint32_t opcode = instruction.opcode & 0x3F;
    switch (opcode) {
        case 0: return SpecialTranslator(generator).translate(instruction);
        case 1: return RegimmTranslator(generator).translate(instruction);
        case 16: return Cop0Translator(generator).translate(instruction);
        case 17: return FpuTranslator(generator).translate(instruction);
        case 18: return VuTranslator(generator).translate(instruction);
        default: break;
    }
    if (isConditionalBranchOpcode(opcode))
        return fillTemplate("// Likely branch instruction at 0x{:X} - Handled by branch logic",
                            instruction.address);

    // Built once and shared by every memory form below.
    const std::string address =
        fillTemplate(kAddressExpression, instruction.rs, instruction.simmediate);
    switch (opcode) {
        case 8:
            // A destination of register 0 yields only a comment, so no overflow check is emitted
            // either.
            if (instruction.rt == 0) return fillTemplate("// NOP (addi to $zero)");
            // ADD32_OV yields the 32-bit sum and an overflow flag; on overflow the exception is
            // signalled and rt keeps its old value.
            return fillOperands(
                "{{ uint32_t tmp; bool ov; ADD32_OV(GPR_U32(ctx, {}), (int32_t){}, tmp, ov); if (ov) runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_S32(ctx, {}, (int32_t)tmp); }}",
                instruction, {O::Rs, O::SImmediate, O::Rt});
        case 9:
            if (instruction.rt == 0) return fillTemplate("// NOP (addiu $zero, ...)");
            return fillOperands("SET_GPR_S32(ctx, {}, (int32_t)ADD32(GPR_U32(ctx, {}), {}));",
                                instruction, {O::Rt, O::Rs, O::SImmediate});
        // The 32-bit word read from memory is copied bit for bit into ctx->f[rt] with memcpy, with
        // no numeric conversion.
        case 49:
            return fillTemplate(
                "{{ uint32_t bits = {}; float f; std::memcpy(&f, &bits, sizeof(f)); ctx->f[{}] = f; }}",
                translateMemoryRead(instruction, hint, 32, address), instruction.rt);
        // The reverse direction: the float's bits are copied into a uint32_t, which the write text
        // stores.
        case 57:
            return fillTemplate(
                "{{ float f = ctx->f[{}]; uint32_t bits; std::memcpy(&bits, &f, sizeof(bits)); {}; }}",
                instruction.rt, translateMemoryWrite(instruction, hint, 32, address, "bits"));
        case 54:
            // Register 0 is left as is; other registers receive the 128-bit read reinterpreted as
            // a float vector.
            if (instruction.rt == 0) return fillTemplate("// LQC2 into VF0 ignored (VF0 is constant)");
            return fillTemplate("ctx->vu0_vf[{}] = _mm_castsi128_ps({});", instruction.rt,
                                translateMemoryRead(instruction, hint, 128, address));
        default: break;
    }

    const MainOpcodeRow* row = kMainOpcodeIndex[opcode];
    // Opcodes with no row are delegated to the generator's unhandled-instruction text.
    if (row == nullptr)
        return generator->emitUnhandledInstruction(
            instruction, fillTemplate("Unhandled opcode: 0x{:X}", instruction.opcode));

    switch (row->form) {
        case Form::Plain: return fillOperands(row->text, instruction, row->operands);
        // The row text receives rt and then the read expression; for example, the 32-bit signed
        // load becomes SET_GPR_S32(ctx, rt, (int32_t)READ32(address));.
        case Form::Load:
            return fillTemplate(row->text, instruction.rt,
                                translateMemoryRead(instruction, hint, row->bits, address));
        case Form::Store:
            // The row text builds the value from rt, and the ';' is appended because the write
            // text ends without one.
            return translateMemoryWrite(instruction, hint, row->bits, address,
                                        fillTemplate(row->text, instruction.rt)) +
                   ";";
        case Form::Unaligned: {
            // An empty hint is passed because the access is at aligned_addr, a variable computed
            // inside the emitted block. The constant address is therefore unused, and only the
            // MMIO flag can select the runtime path.
            const MemoryAccessHint none;
            const std::string read = translateMemoryRead(instruction, none, row->bits, "aligned_addr");
            // These four rows read the aligned word, merge in rt, and need the write text as their
            // last placeholder.
            const bool isStore = opcode == 42 || opcode == 46 || opcode == 44 || opcode == 45;
            if (isStore)
                return fillTemplate(row->text, instruction.rs, instruction.simmediate, read,
                                    instruction.rt,
                                    translateMemoryWrite(instruction, none, row->bits,
                                                         "aligned_addr", "new_data"));
            // The row with rtCount 3 uses rt twice as a merge source and once as destination; the
            // other unaligned loads use it once as source and once as destination.
            if (row->rtCount == 3)
                return fillTemplate(row->text, instruction.rs, instruction.simmediate, read,
                                    instruction.rt, instruction.rt, instruction.rt);
            return fillTemplate(row->text, instruction.rs, instruction.simmediate, read,
                                instruction.rt, instruction.rt);
        }
        case Form::Comment:
            // The target joins the upper 4 bits of the delay-slot address with target shifted left
            // by 2. Example: address 0x00400000 and target 0x40000 give (0x00400004 & 0xF0000000)
            // | 0x100000 = 0x100000.
            return fillTemplate(row->text, ((instruction.address + 4) & 0xF0000000u) |
                                               (instruction.target << 2));
    }
    // Reached only if form holds a value outside the listed enumerators.
    return {};
}

}  // namespace cindral
