/*
 * Turns one COP2 instruction into the C++ statement text that carries it out on ctx, rdram and
 * runtime. VuTranslator::translate splits on the rs field: values 16 and up go to macroText, and
 * lower ones are register moves between GPRs and VU0 registers, with control registers 16 to 31
 * looked up in kControlRegisters. macroText picks one of two opcode tables by the function field.
 * Each table tries a CodeGenerator member from its MemberRow list, then the local text builders,
 * then emitUnhandledInstruction. The flag update and the vf[0] reset are appended after the
 * operation's text, in that order.
 */
#include "recompiler/codegen/vu_translator.h"

#include <array>
#include <string_view>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"
#include "recompiler/codegen/vu0_templates.h"

namespace cindral {

namespace {

using O = Operand;
using Member = std::string (CodeGenerator::*)(const Instruction&);

// --- Control registers 16 to 31: the CFC2 and CTC2 text of each, filled
// with the named field (rt, or rd in the comments).
struct ControlRegister {
    std::string_view read;
    Operand readField;
    std::string_view write;
    Operand writeField;
};

constexpr std::string_view kUnimplementedRead = "// Unimplemented CFC2 VU control register: {}";
constexpr std::string_view kUnimplementedWrite = "// Unimplemented CTC2 VU control register: {}";
// The read-only rows print the register number, taken from rd, into a comment and emit no store.
constexpr std::string_view kReadOnlyWrite = "// CTC2 write to read-only VU control register {} ignored";

// Indexed by the control register number minus 16, so row 0 is register 16 and row 15 is register
// 31; translate reaches it only for rd from 16 to 31, since rd is masked to five bits and lower
// values are handled first.
const std::array<ControlRegister, 16> kControlRegisters = {{
    // 16 status: a write changes only the sticky bits 6 to 11.
    {"SET_GPR_U32(ctx, {}, ctx->vu0_status);", O::Rt,
     "ctx->vu0_status = (ctx->vu0_status & 0x3Fu) | (GPR_U32(ctx, {}) & 0xFC0u);", O::Rt},
    {"SET_GPR_U32(ctx, {}, ctx->vu0_mac_flags);", O::Rt, kReadOnlyWrite, O::Rd},
    {"SET_GPR_U32(ctx, {}, ctx->vu0_clip_flags & 0x00FFFFFFu);", O::Rt,
     "ctx->vu0_clip_flags = GPR_U32(ctx, {}) & 0x00FFFFFFu;", O::Rt},
    {kUnimplementedRead, O::Rd, kUnimplementedWrite, O::Rd},
    // 20 R: 0x3F800000 with a 23-bit value, the same in every lane.
    {"SET_GPR_U32(ctx, {}, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(ctx->vu0_r))) & 0x7FFFFFu);", O::Rt,
     "ctx->vu0_r = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(0x3F800000u | (GPR_U32(ctx, {}) & 0x7FFFFFu))));", O::Rt},
    {"{{ uint32_t bits; std::memcpy(&bits, &ctx->vu0_i, sizeof(bits)); SET_GPR_U32(ctx, {}, bits); }}", O::Rt,
     "{{ uint32_t tmp = GPR_U32(ctx, {}); std::memcpy(&ctx->vu0_i, &tmp, sizeof(tmp)); }}", O::Rt},
    {"{{ uint32_t bits; std::memcpy(&bits, &ctx->vu0_q, sizeof(bits)); SET_GPR_U32(ctx, {}, bits); }}", O::Rt,
     "{{ uint32_t tmp = GPR_U32(ctx, {}); std::memcpy(&ctx->vu0_q, &tmp, sizeof(tmp)); }}", O::Rt},
    {kUnimplementedRead, O::Rd, kUnimplementedWrite, O::Rd},
    {kUnimplementedRead, O::Rd, kUnimplementedWrite, O::Rd},
    {kUnimplementedRead, O::Rd, kUnimplementedWrite, O::Rd},
    {"SET_GPR_U32(ctx, {}, ctx->vu0_tpc >> 3);", O::Rt, kReadOnlyWrite, O::Rd},
    // 27 and 31: the microprogram start addresses keep 16 bits.
    {"SET_GPR_U32(ctx, {}, ctx->vu0_cmsar0);", O::Rt, "ctx->vu0_cmsar0 = GPR_U32(ctx, {}) & 0xFFFFu;", O::Rt},
    {"SET_GPR_U32(ctx, {}, ctx->vu0_fbrst);", O::Rt, "ctx->vu0_fbrst = GPR_U32(ctx, {}) & 0x00000C0Cu;", O::Rt},
    {"SET_GPR_U32(ctx, {}, ctx->vu0_vpu_stat);", O::Rt, kReadOnlyWrite, O::Rd},
    {kUnimplementedRead, O::Rd, kUnimplementedWrite, O::Rd},
    {"SET_GPR_U32(ctx, {}, ctx->vu0_cmsar1);", O::Rt, "ctx->vu0_cmsar1 = GPR_U32(ctx, {}) & 0xFFFFu;", O::Rt},
}};

// --- Macro operations printed by a CodeGenerator member.
struct MemberRow {
    // Inclusive bounds; a single operation has first equal to last.
    uint32_t first, last;  // code range
    Member member;
};

// Codes of the first table (function field below 60). findMember returns the first matching row,
// so the ranges must not overlap; uncovered codes fall through to kIntegerRows, cases 56 and 57,
// or the unhandled text.
const MemberRow kFirstTableMembers[] = {
    {0, 3, &CodeGenerator::translateVU_VADD_Field}, {4, 7, &CodeGenerator::translateVU_VSUB_Field},
    {8, 11, &CodeGenerator::translateVU_VMADD_Field}, {12, 15, &CodeGenerator::translateVU_VMSUB_Field},
    {16, 19, &CodeGenerator::translateVU_VMAX_Field}, {20, 23, &CodeGenerator::translateVU_VMINI_Field},
    {24, 27, &CodeGenerator::translateVU_VMUL_Field}, {28, 28, &CodeGenerator::translateVU_VMULq},
    {29, 29, &CodeGenerator::translateVU_VMAXi}, {30, 30, &CodeGenerator::translateVU_VMULi},
    {31, 31, &CodeGenerator::translateVU_VMINIi}, {32, 32, &CodeGenerator::translateVU_VADDq},
    {33, 33, &CodeGenerator::translateVU_VMADDq}, {34, 34, &CodeGenerator::translateVU_VADDi},
    {35, 35, &CodeGenerator::translateVU_VMADDi}, {36, 36, &CodeGenerator::translateVU_VSUBq},
    {37, 37, &CodeGenerator::translateVU_VMSUBq}, {38, 38, &CodeGenerator::translateVU_VSUBi},
    {39, 39, &CodeGenerator::translateVU_VMSUBi}, {40, 40, &CodeGenerator::translateVU_VADD},
    {41, 41, &CodeGenerator::translateVU_VMADD}, {42, 42, &CodeGenerator::translateVU_VMUL},
    {43, 43, &CodeGenerator::translateVU_VMAX}, {44, 44, &CodeGenerator::translateVU_VSUB},
    {45, 45, &CodeGenerator::translateVU_VMSUB}, {46, 46, &CodeGenerator::translateVU_VOPMSUB},
    {47, 47, &CodeGenerator::translateVU_VMINI}, {50, 50, &CodeGenerator::translateVU_VIADDI},
};

// Keyed by the 7-bit index macroText builds from bits 6 to 10 and 0 to 1 of the word. The ranges
// 16 to 23 and the switch in secondTableText cover some of the gaps.
const MemberRow kSecondTableMembers[] = {
    {0, 3, &CodeGenerator::translateVU_VADDA_Field}, {4, 7, &CodeGenerator::translateVU_VSUBA_Field},
    {8, 11, &CodeGenerator::translateVU_VMADDA_Field}, {12, 15, &CodeGenerator::translateVU_VMSUBA_Field},
    {24, 27, &CodeGenerator::translateVU_VMULA_Field}, {28, 28, &CodeGenerator::translateVU_VMULAq},
    {30, 30, &CodeGenerator::translateVU_VMULAi}, {32, 32, &CodeGenerator::translateVU_VADDAq},
    {33, 33, &CodeGenerator::translateVU_VMADDAq}, {34, 34, &CodeGenerator::translateVU_VADDAi},
    {35, 35, &CodeGenerator::translateVU_VMADDAi}, {36, 36, &CodeGenerator::translateVU_VSUBAq},
    {37, 37, &CodeGenerator::translateVU_VMSUBAq}, {38, 38, &CodeGenerator::translateVU_VSUBAi},
    {39, 39, &CodeGenerator::translateVU_VMSUBAi}, {40, 40, &CodeGenerator::translateVU_VADDA},
    {41, 41, &CodeGenerator::translateVU_VMADDA}, {42, 42, &CodeGenerator::translateVU_VMULA},
    {44, 44, &CodeGenerator::translateVU_VSUBA}, {45, 45, &CodeGenerator::translateVU_VMSUBA},
    {46, 46, &CodeGenerator::translateVU_VOPMULA}, {52, 52, &CodeGenerator::translateVU_VLQI},
    {53, 53, &CodeGenerator::translateVU_VSQI}, {54, 54, &CodeGenerator::translateVU_VLQD},
    {55, 55, &CodeGenerator::translateVU_VSQD}, {56, 56, &CodeGenerator::translateVU_VDIV},
    {58, 58, &CodeGenerator::translateVU_VRSQRT}, {60, 60, &CodeGenerator::translateVU_VMTIR},
    {61, 61, &CodeGenerator::translateVU_VMFIR}, {65, 65, &CodeGenerator::translateVU_VRGET},
};

template <size_t N>
const MemberRow* findMember(const MemberRow (&rows)[N], uint32_t code) {
    // Linear scan in table order; nullptr when no row covers code, which sends the caller on to
    // its other cases.
    for (const MemberRow& row : rows)
        if (code >= row.first && code <= row.last) return &row;
    return nullptr;
}

// The fixed-point conversions of the second table: 16..19 VITOF, 20..23 VFTOI.
constexpr int kFractionBits[4] = {0, 4, 12, 15};

// Operations that set the MAC flags: those writing fd (first table) or ACC
// (second table), without MAX and MINI in any form.
bool setsMacFlags(uint32_t code) {
    // The same numbers are tested for both tables, so a code means whichever operation its table
    // puts there. Example: 43 and 47 (MAX and MINI in the first table) give false, 28 gives true;
    // in the second table 29, 31 and 16 to 23 also give false, so those add no flag update.
    return code <= 15 || (code >= 24 && code <= 28) || code == 30 || (code >= 32 && code <= 42) ||
           (code >= 44 && code <= 46);
}

// _mm_set_ps lists lanes from high to low, so only the highest lane gets 1.0f and the other three
// get 0.
constexpr std::string_view kVf0Reset = " ctx->vu0_vf[0] = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);";

// --- The VI arithmetic of the first table; a write to VI0 is dropped.
struct IntegerRow {
    uint32_t code;
    std::string_view mnemonic;
    char operation;
};

// firstTableText checks these only after the member rows, so a code present in both tables would
// go to the member.
const IntegerRow kIntegerRows[] = {
    {48, "VIADD", '+'}, {49, "VISUB", '-'}, {52, "VIAND", '&'}, {53, "VIOR", '|'},
};

// The destination comes from sa and the sources from rd then rt, each through vuIntegerRegister;
// ids 3, 1 and 2 with '+' print ctx->vi[3] = ctx->vi[1] + ctx->vi[2];. A destination id of 0
// prints only a comment, so this text never writes vi[0].
std::string integerText(const Instruction& instruction, const IntegerRow& row) {
    const uint32_t id = vuIntegerRegister(instruction.sa);
    if (id == 0) return fillTemplate("// {} write to VI0 ignored", row.mnemonic);
    return fillTemplate("ctx->vi[{}] = ctx->vi[{}] {} ctx->vi[{}];", id, vuIntegerRegister(instruction.rd),
                        row.operation, vuIntegerRegister(instruction.rt));
}

// CLIP on raw bit patterns: limit = |ft.w| (0x007FFFFF when ft.w has a zero
// exponent); each of fs.x, fs.y, fs.z whose magnitude bits exceed it sets its
// + or - bit. The judgement shifts into the clip flag, which keeps 24 bits.
std::string clipText(const Instruction& instruction) {
    // fs is register rd and ft is register rt, and the ft lane is the low two bits of the function
    // field. Lane l sets bit 2l when its sign bit is clear and bit 2l+1 when set, so a too-large
    // negative fs.y gives 2 << 2 = 0x8. Only three lanes are tested, so each judgement takes 6
    // bits and the 24-bit mask keeps the newest four, the newest in bits 0 to 5.
    return fillTemplate(
        "{{ alignas(16) uint32_t fs[4]; alignas(16) uint32_t ft[4]; _mm_store_si128((__m128i*)fs, _mm_castps_si128(ctx->vu0_vf[{}])); _mm_store_si128((__m128i*)ft, _mm_castps_si128(ctx->vu0_vf[{}])); uint32_t limit = ((ft[{}] & 0x7F800000u) == 0) ? 0x007FFFFFu : (ft[{}] & 0x7FFFFFFFu); uint32_t flags = 0; for (int l = 0; l < 3; ++l) {{ if ((fs[l] & 0x7FFFFFFFu) > limit) flags |= (fs[l] >> 31) ? (2u << (2 * l)) : (1u << (2 * l)); }} ctx->vu0_clip_flags = ((ctx->vu0_clip_flags << 6) | (flags & 0x3F)) & 0xFFFFFF; }}",
        instruction.rd, instruction.rt, instruction.function & 3, instruction.function & 3);
}

// The first of x, y, z, w named by the destination field (x when none is).
uint32_t firstDestinationLane(const Instruction& instruction) {
    // Field bit 8 is x, 4 is y, 2 is z and 1 is w; a field of 0b0110 gives lane 1 (y).
    for (uint32_t lane = 0; lane < 4; ++lane)
        if (instruction.vectorField & (8u >> lane)) return lane;
    return 0;
}

std::string integerLoadText(const Instruction& instruction) {
    const uint32_t it = vuIntegerRegister(instruction.rt);
    // vi[0] is not written; the text is only a comment.
    if (it == 0) return fillTemplate("// VILWR write to VI0 ignored");
    // Address: 0x11004000, plus the low 8 bits of vi[is] times 16, plus 4 bytes per lane index. vi
    // 0x105 with lane z gives 0x11004000 + 0x050 + 8 = 0x11004058. is comes from rd and it from
    // rt, and the loaded word is cut to its low 16 bits.
    return fillTemplate(
        "{{ uint32_t addr = 0x11004000u + (((uint32_t)ctx->vi[{}] << 4) & 0xFF0u) + {}u; ctx->vi[{}] = static_cast<uint16_t>(runtime->Load32(rdram, ctx, addr)); }}",
        vuIntegerRegister(instruction.rd), 4 * firstDestinationLane(instruction), it);
}

// Stores vi[it] (from rt) into each lane the destination field names, at the quadword address
// integerLoadText uses but with lane offsets 0, 4, 8 and 12; an empty field yields a block with no
// store calls.
std::string integerStoreText(const Instruction& instruction) {
    std::string stores;
    for (uint32_t lane = 0; lane < 4; ++lane)
        if (instruction.vectorField & (8u >> lane))
            stores += fillTemplate(" runtime->Store32(rdram, ctx, addr + {}u, value);", 4 * lane);
    return fillTemplate(
        "{{ uint32_t addr = 0x11004000u + (((uint32_t)ctx->vi[{}] << 4) & 0xFF0u); uint32_t value = (uint32_t)ctx->vi[{}];{} }}",
        vuIntegerRegister(instruction.rd), vuIntegerRegister(instruction.rt), stores);
}

// R holds 0x3F800000 with a 23-bit value in every lane of ctx->vu0_r.
constexpr std::string_view kReadR = "(uint32_t)_mm_cvtsi128_si32(_mm_castps_si128(ctx->vu0_r))";
// Fills all four lanes with the same word, which keeps kReadR's lane-0 read valid after any write.
constexpr std::string_view kWriteR = "ctx->vu0_r = _mm_castsi128_ps(_mm_set1_epi32((int32_t)({})));";

// Steps R: the 23-bit value shifts left one bit, losing bit 22, and its new bit 0 is old bit 4 XOR
// old bit 22; the high part is forced back to 0x3F800000. The new R is stored first, then read
// back as res and passed to vu0MergeIntoVf for ft (rt).
std::string randomNextText(const Instruction& instruction) {
    return fillTemplate(
        "{{ uint32_t r = {}; r = 0x3F800000u | ((r << 1) & 0x7FFFFEu) | (((r >> 4) ^ (r >> 22)) & 1u); {} __m128 res = ctx->vu0_r; {} }}",
        kReadR, fillTemplate(kWriteR, "r"), vu0MergeIntoVf(instruction, instruction.rt, "res"));
}

// R becomes 0x3F800000 with the low 23 bits of the fs lane chosen by fsf; no vector register is
// written.
std::string randomInitText(const Instruction& instruction) {
    return fillTemplate("{{ uint32_t bits = {}; {} }}", vu0LaneBits(instruction.rd, instruction.fsf),
                        fillTemplate(kWriteR, "0x3F800000u | (bits & 0x7FFFFFu)"));
}

// XORs the low 23 bits of the current R with the fs lane chosen by fsf, keeping the 0x3F800000
// high part.
std::string randomXorText(const Instruction& instruction) {
    return fillTemplate("{{ uint32_t bits = {}; uint32_t r = {}; {} }}",
                        vu0LaneBits(instruction.rd, instruction.fsf), kReadR,
                        fillTemplate(kWriteR, "0x3F800000u | ((r ^ bits) & 0x7FFFFFu)"));
}

// Lookup order: member rows, then kIntegerRows, then codes 56 and 57, then the unhandled text; a
// code matched at one stage never reaches a later one.
std::string firstTableText(CodeGenerator& generator, const Instruction& instruction, uint32_t code) {
    if (const MemberRow* row = findMember(kFirstTableMembers, code))
        return (generator.*(row->member))(instruction);
    for (const IntegerRow& row : kIntegerRows)
        if (row.code == code) return integerText(instruction, row);
    switch (code) {
        case 56: {
            // (raw >> 3) & 0xFF8 equals bits 6 to 14 of the word times 8, so an immediate of 5
            // gives 0x28. The address is fixed when the text is generated and is printed twice in
            // hex.
            const uint32_t target = (instruction.raw >> 3) & 0xFF8;
            return fillTemplate(
                "{{     ctx->vu0_tpc = 0x{:X};     runtime->executeVU0Microprogram(rdram, ctx, 0x{:X}); }}",
                target, target);
        }
        case 57:
            // Unlike case 56, the start is read from cmsar0 when the generated code runs: its low
            // 9 bits times 8, so cmsar0 0x205 gives index 5 and byte address 0x28.
            return fillTemplate(
                "{{     uint16_t instr_index = ctx->vu0_cmsar0 & 0x1FF;     uint32_t target_byte_addr = (uint32_t)instr_index << 3;     ctx->vu0_pc = target_byte_addr;     runtime->vu0StartMicroProgram(rdram, ctx, target_byte_addr); }}");
        default: break;
    }
    return generator.emitUnhandledInstruction(
        instruction, fillTemplate("Unhandled VU0 Special1 function: 0x{:X}", code));
}

std::string secondTableText(CodeGenerator& generator, const Instruction& instruction, uint32_t index) {
    if (const MemberRow* row = findMember(kSecondTableMembers, index))
        return (generator.*(row->member))(instruction);
    // The low two bits of the index pick the fraction bit count, so index 18 passes
    // kFractionBits[2] = 12.
    if (index >= 16 && index <= 19) return generator.translateVU_VITOF(instruction, kFractionBits[index - 16]);
    if (index >= 20 && index <= 23) return generator.translateVU_VFTOI(instruction, kFractionBits[index - 20]);
    // In this table fs is the rd field and ft the rt field of the word.
    const uint32_t fs = instruction.rd, ft = instruction.rt;
    switch (index) {
        case 29:
            // Clears bit 31 of every lane of fs, giving each magnitude, and passes the result to
            // vu0MergeIntoVf for ft.
            return fillTemplate(
                "{{ __m128 res = _mm_and_ps(ctx->vu0_vf[{}], _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); {} }}",
                fs, vu0MergeIntoVf(instruction, ft, "res"));
        case 31: return clipText(instruction);
        case 47: return fillTemplate("// NOP operation, no action needed for VU0");
        case 48:
            return "{ " + vu0MergeIntoVf(instruction, ft, fillTemplate("ctx->vu0_vf[{}]", fs)) + " }";
        case 49:
            // _MM_SHUFFLE(0,3,2,1) makes result lanes 0 to 3 take fs lanes 1, 2, 3 and 0, rotating
            // every lane down by one.
            return fillTemplate(
                "{{ __m128 res = _mm_shuffle_ps(ctx->vu0_vf[{}], ctx->vu0_vf[{}], _MM_SHUFFLE(0,3,2,1)); {} }}",
                fs, fs, vu0MergeIntoVf(instruction, ft, "res"));
        case 57:
            // The shuffle moves lane ftf of ft into lane 0, which is then read as a float; Q
            // receives ps2_vu_sqrt of it.
            return fillTemplate(
                "{{ float ft = _mm_cvtss_f32(_mm_shuffle_ps(ctx->vu0_vf[{}], ctx->vu0_vf[{}], _MM_SHUFFLE(0,0,0,{}))); ctx->vu0_q = ps2_vu_sqrt(ft); }}",
                ft, ft, instruction.ftf);
        case 59: return fillTemplate("// VWAITQ (Q already resolved in this runtime)");
        case 62: return integerLoadText(instruction);
        case 63: return integerStoreText(instruction);
        case 64: return randomNextText(instruction);
        case 66: return randomInitText(instruction);
        case 67: return randomXorText(instruction);
        default: break;
    }
    return generator.emitUnhandledInstruction(
        instruction, fillTemplate("Unhandled VU0 Special2 function: 0x{:X}", index));
}

std::string macroText(CodeGenerator& generator, const Instruction& instruction) {
    // code is the low 6 bits of the function field; mask is the 4-bit destination field in bits 21
    // to 24, handed to the flag helper.
    const uint32_t code = instruction.function & 0x3F;
    const uint32_t mask = (instruction.raw >> 21) & 0xF;
    std::string text;
    // Codes 60 to 63 select the second table. Its index puts bits 6 to 10 of the word above bits 0
    // and 1, so bits 6 to 10 = 7 with bits 0 to 1 = 2 give 30.
    if (code < 60) {
        text = firstTableText(generator, instruction, code);
        if (setsMacFlags(code))
            text += fillTemplate(" ps2_vu0_fmac_flags(ctx, ctx->vu0_vf[{}], {}u);", instruction.sa, mask);
    } else {
        const uint32_t index = (((instruction.raw >> 6) & 0x1F) << 2) | (instruction.raw & 3);
        text = secondTableText(generator, instruction, index);
        if (setsMacFlags(index)) text += fillTemplate(" ps2_vu0_fmac_flags(ctx, ctx->vu0_acc, {}u);", mask);
    }
    // sa and rt are the fd and ft fields. Either being 0 appends the reset, so vf[0] ends such an
    // operation at its fixed value even when the text wrote it.
    if (instruction.sa == 0 || instruction.rt == 0) text += kVf0Reset;
    return text;
}

}  // namespace

std::string VuTranslator::translate(const Instruction& instruction) {
    // rs values 16 and up are macro operations; below that, rd names a VU0 register and rt a GPR.
    const uint32_t rs = instruction.rs & 0x1F;
    if (rs >= 16) return macroText(*generator, instruction);
    const uint32_t rd = instruction.rd & 0x1F;
    switch (rs) {
        case 1:
            // Copies all 128 bits of vf[rd] into GPR rt.
            return fillTemplate("SET_GPR_VEC(ctx, {}, _mm_castps_si128(ctx->vu0_vf[{}]));", instruction.rt, rd);
        case 2: {
            // Registers 0 to 15 are vi; 16 to 31 go through kControlRegisters.
            if (rd < 16)
                return fillTemplate("SET_GPR_U32(ctx, {}, static_cast<uint32_t>(ctx->vi[{}]));", instruction.rt, rd);
            const ControlRegister& reg = kControlRegisters[rd - 16];
            return fillTemplate(reg.read, operandValue(instruction, reg.readField));
        }
        case 5: {
            std::string text = fillTemplate("ctx->vu0_vf[{}] = _mm_castsi128_ps(GPR_VEC(ctx, {}));", rd, instruction.rt);
            // A move into vf[0] is followed at once by the reset to its fixed value.
            if (rd == 0) text += kVf0Reset;
            return text;
        }
        case 6: {
            // rd 0 yields only a comment, so this case never writes vi[0].
            if (rd == 0) return fillTemplate("// CTC2 write to VI0 ignored");
            if (rd < 16)
                return fillTemplate("ctx->vi[{}] = static_cast<uint16_t>(GPR_U32(ctx, {}));", rd, instruction.rt);
            const ControlRegister& reg = kControlRegisters[rd - 16];
            return fillTemplate(reg.write, operandValue(instruction, reg.writeField));
        }
        case 8:
            // No code is emitted for this format; the text is a comment.
            return fillTemplate("// BC2 (Condition: 0x{:X}) - Handled by branch logic", instruction.rt);
        default: break;
    }
    return unhandledInstructionStatement(*generator, instruction,
                                         fillTemplate("Unhandled COP2 format: 0x{:X}", rs));
}

}  // namespace cindral
