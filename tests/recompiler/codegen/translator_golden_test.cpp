// Golden texts of the instruction translators: representative instructions of
// every translator, byte for byte, in tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/instruction_translator.h"
#include "recompiler/model/recompiler_reporter.h"

using namespace codegen_test;
using cindral::CodeGenerator;
using cindral::Instruction;
using cindral::InstructionTranslator;
using cindral::MemoryAccessHint;

namespace {

// One table row. known and hintAddress become the MemoryAccessHint, and expected must match the
// translator's text exactly, including spacing and newlines.
struct GoldenCase {
    const char* name;
    uint32_t address;
    uint32_t word;
    bool known;          // the hint carries a known address
    uint32_t hintAddress;
    bool mmio;
    const char* expected;
};

class TranslatorGolden : public ::testing::Test {
protected:
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    CodeGenerator generator{symbols, sections};

    // Every row goes through a fresh InstructionTranslator on the shared generator. The
    // instruction is decoded at the row's own address, which matters for pc-relative text such as
    // syscall and jump targets.
    std::string translate(const GoldenCase& c) {
        Instruction instruction = decode(c.address, c.word);
        instruction.isMMIO = c.mmio;
        MemoryAccessHint hint{c.known, c.hintAddress};
        return InstructionTranslator(&generator).translate(instruction, hint);
    }

    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row name identifies which
    // one failed.
    void runTable(const std::vector<GoldenCase>& cases) {
        for (const GoldenCase& c : cases) EXPECT_EQ(translate(c), c.expected) << c.name;
    }
};

}  // namespace

TEST_F(TranslatorGolden, MainOpcodesAndMemoryAccess) {
    // Immediates print as the unsigned decimal of their sign-extended 32-bit value, so 0xFFF0
    // appears as 4294967280 (2^32 − 16). Writes to $zero become comments for addiu and addi but
    // not for ori. A known main-RAM hint picks FAST_READ32/FAST_WRITE and store tracing, while the
    // scratchpad, hardware registers and the MMIO flag route through runtime Load/Store. The MMIO
    // flag wins even over a main-RAM hint. The traced sw hint is 0x10000010 − 0x0FF00000 =
    // 0x100010. The j row takes its upper bits from pc+4: 0x10000000 | (0x100 << 2) = 0x10000400.
    runTable({
        {"addiu to zero", 0x100000, iType(9, 4, 0, 5), false, 0, false, "// NOP (addiu $zero, ...)"},
        {"addi to zero", 0x100000, iType(8, 4, 0, 5), false, 0, false, "// NOP (addi to $zero)"},
        {"ori to zero still writes", 0x100000, iType(13, 4, 0, 5), false, 0, false,
         "SET_GPR_U64(ctx, 0, GPR_U64(ctx, 4) | (uint64_t)(uint16_t)5);"},
        {"addiu negative", 0x100000, iType(9, 29, 29, 0xFFF0), false, 0, false,
         "SET_GPR_S32(ctx, 29, (int32_t)ADD32(GPR_U32(ctx, 29), 4294967280));"},
        {"addi", 0x100000, iType(8, 4, 5, 0xFFFF), false, 0, false,
         "{ uint32_t tmp; bool ov; ADD32_OV(GPR_U32(ctx, 4), (int32_t)4294967295, tmp, ov); if (ov) runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_S32(ctx, 5, (int32_t)tmp); }"},
        {"slti", 0x100000, iType(10, 4, 5, 0x8000), false, 0, false,
         "SET_GPR_U64(ctx, 5, ((int64_t)GPR_S64(ctx, 4) < (int64_t)(int32_t)4294934528) ? 1 : 0);"},
        {"lui", 0x100000, iType(15, 0, 8, 0x1000), false, 0, false,
         "SET_GPR_S32(ctx, 8, (int32_t)((uint32_t)4096 << 16));"},
        {"daddiu in uint64_t", 0x100000, iType(25, 4, 5, 0xFFFF), false, 0, false,
         "SET_GPR_U64(ctx, 5, GPR_U64(ctx, 4) + (uint64_t)(int64_t)(int32_t)4294967295);"},
        {"daddi overflow from sign bits", 0x100000, iType(24, 4, 5, 1), false, 0, false,
         "{ uint64_t src = GPR_U64(ctx, 4); uint64_t imm = (uint64_t)(int64_t)(int32_t)1; uint64_t res = src + imm; if ((((src ^ imm) >> 63) == 0) && (((src ^ res) >> 63) != 0))     runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_U64(ctx, 5, res); }"},
        {"lw unknown address", 0x100000, iType(35, 29, 8, 0xFFF0), false, 0, false,
         "SET_GPR_S32(ctx, 8, (int32_t)READ32(ADD32(GPR_U32(ctx, 29), 4294967280)));"},
        {"lw main ram", 0x100000, iType(35, 29, 8, 0xFFF0), true, 0x00100000, false,
         "SET_GPR_S32(ctx, 8, (int32_t)FAST_READ32(0x100000u));"},
        {"lw scratchpad", 0x100000, iType(35, 29, 8, 0xFFF0), true, 0x70000010, false,
         "SET_GPR_S32(ctx, 8, (int32_t)runtime->Load32(rdram, ctx, 0x70000010u));"},
        {"lw mmio unknown address", 0x100000, iType(35, 29, 8, 0x10), false, 0, true,
         "SET_GPR_S32(ctx, 8, (int32_t)runtime->Load32(rdram, ctx, ADD32(GPR_U32(ctx, 29), 16)));"},
        {"lw mmio known main ram", 0x100000, iType(35, 29, 8, 0x10), true, 0x100010, true,
         "SET_GPR_S32(ctx, 8, (int32_t)runtime->Load32(rdram, ctx, 0x100010u));"},
        {"lbu", 0x100000, iType(36, 4, 2, 3), false, 0, false,
         "SET_GPR_ZE32(ctx, 2, (uint8_t)READ8(ADD32(GPR_U32(ctx, 4), 3)));"},
        {"lq", 0x100000, iType(30, 4, 2, 16), false, 0, false,
         "SET_GPR_VEC(ctx, 2, READ128(ADD32(GPR_U32(ctx, 4), 16)));"},
        {"sw main ram traced", 0x100000, iType(43, 8, 9, 0x10), true, 0x10000010u - 0x0FF00000u, false,
         "do { uint32_t _value = static_cast<uint32_t>(GPR_U32(ctx, 9)); ps2TraceGuestWrite(rdram, 0x100010u, 4u, _value, 0u, \"WRITE32\", ctx); FAST_WRITE32(0x100010u, _value); } while (0);"},
        {"sw hardware register", 0x100000, iType(43, 8, 9, 0x10), true, 0x10003000, false,
         "runtime->Store32(rdram, ctx, 0x10003000u, GPR_U32(ctx, 9));"},
        {"sq known traced", 0x100000, iType(31, 8, 9, 0), true, 0x200000, false,
         "do { __m128i _value = (GPR_VEC(ctx, 9)); const uint64_t _lo = static_cast<uint64_t>(PS2_EXTRACT_EPI64_0(_value)); const uint64_t _hi = static_cast<uint64_t>(PS2_EXTRACT_EPI64_1(_value)); ps2TraceGuestWrite(rdram, 0x200000u, 16u, _lo, _hi, \"WRITE128\", ctx); FAST_WRITE128(0x200000u, _value); } while (0);"},
        {"sb unknown", 0x100000, iType(40, 8, 9, 1), false, 0, false,
         "WRITE8(ADD32(GPR_U32(ctx, 8), 1), (uint8_t)GPR_U32(ctx, 9));"},
        {"sd mmio", 0x100000, iType(63, 8, 9, 8), false, 0, true,
         "runtime->Store64(rdram, ctx, ADD32(GPR_U32(ctx, 8), 8), GPR_U64(ctx, 9));"},
        {"lqc2 into vf0", 0x100000, iType(54, 4, 0, 0), false, 0, false,
         "// LQC2 into VF0 ignored (VF0 is constant)"},
        {"sqc2 from vf0", 0x100000, iType(62, 4, 0, 0), false, 0, false,
         "WRITE128(ADD32(GPR_U32(ctx, 4), 0), _mm_castps_si128(ctx->vu0_vf[0]));"},
        {"lwc1", 0x100000, iType(49, 4, 3, 4), false, 0, false,
         "{ uint32_t bits = READ32(ADD32(GPR_U32(ctx, 4), 4)); float f; std::memcpy(&f, &bits, sizeof(f)); ctx->f[3] = f; }"},
        {"swc1", 0x100000, iType(57, 4, 3, 4), false, 0, false,
         "{ float f = ctx->f[3]; uint32_t bits; std::memcpy(&bits, &f, sizeof(bits)); WRITE32(ADD32(GPR_U32(ctx, 4), 4), bits); }"},
        {"lwl", 0x100000, iType(34, 4, 5, 3), true, 0x100000, false,
         "{ uint32_t addr = ADD32(GPR_U32(ctx, 4), 3); uint32_t aligned_addr = addr & ~3u; uint32_t offset = addr & 3u; uint32_t mem = READ32(aligned_addr); uint32_t shift = (3u - offset) << 3; uint32_t keepMask = (shift == 0) ? 0u : ((1u << shift) - 1u); uint32_t merged = (GPR_U32(ctx, 5) & keepMask) | (mem << shift); SET_GPR_S32(ctx, 5, (int32_t)merged); }"},
        {"sdr", 0x100000, iType(45, 4, 5, 0), false, 0, false,
         "{ uint32_t addr = ADD32(GPR_U32(ctx, 4), 0); uint32_t aligned_addr = addr & ~7u; uint32_t offset = addr & 7u; uint32_t shift = offset << 3; uint64_t mask = 0xFFFFFFFFFFFFFFFFull << shift; uint64_t old_data = READ64(aligned_addr); uint64_t val = GPR_U64(ctx, 5); uint64_t new_data = (old_data & ~mask) | ((val << shift) & mask); WRITE64(aligned_addr, new_data); }"},
        {"sc", 0x100000, iType(56, 4, 5, 0), false, 0, false,
         "{ uint32_t addr = ADD32(GPR_U32(ctx, 4), 0); if (ctx->llbit && ctx->lladdr == addr) { WRITE32(addr, GPR_U32(ctx, 5)); SET_GPR_S32(ctx, 5, 1); } else { SET_GPR_S32(ctx, 5, 0); } ctx->llbit = 0; ctx->lladdr = 0; }"},
        {"cache", 0x100000, iType(47, 4, 0, 0), false, 0, false, "// CACHE instruction (ignored)"},
        {"j target from pc+4", 0x0FFFFFFC, jType(2, 0x100), false, 0, false,
         "// J 0x10000400 - Handled by branch logic"},
        {"beq comment", 0x100000, iType(4, 1, 2, 3), false, 0, false,
         "// Likely branch instruction at 0x100000 - Handled by branch logic"},
        {"unknown opcode", 0x1000, 0xF0000123u, false, 0, false,
         "throw std::runtime_error(\"Unhandled opcode: 0x3C at 0x1000 raw=0xF0000123\");"},
    });
}

TEST_F(TranslatorGolden, RuntimeHandledRegions) {
    struct Row { uint32_t address; bool runtime; };
    // Pairs of neighbouring addresses mark region edges. For example, 0x11003FFC is not
    // runtime-handled but 0x11004000 is, and 0x1000FFFC is runtime-handled but 0x10010000 is not.
    const Row rows[] = {
        {0x00100000, false}, {0x70000010, true}, {0xBFC00000, true}, {0x10003000, true},
        {0x12001000, true}, {0x11008000, true}, {0xC0000000, true}, {0xFFFFFFF0, true},
        {0x1100C000, false}, {0x30100000, false}, {0xA0100000, false}, {0x11003FFC, false},
        {0x11004000, true}, {0x9FC00000, true}, {0x1000FFFC, true}, {0x10010000, false},
    };
    // std::hex prints a failing address in the same form the table uses.
    for (const Row& row : rows)
        EXPECT_EQ(cindral::isRuntimeHandledAddress(row.address), row.runtime) << std::hex << row.address;
}

TEST_F(TranslatorGolden, SpecialAndRegimm) {
    // An sll to $zero translates to nothing, while srl to $zero still writes. Syscall stores pc+4
    // in ctx->pc before calling the handler, and takes its code from bits 6 to 25: (0x12345 << 6)
    // | 12 gives 0x12345. SA holds a bit count: mtsa keeps the low four bits times eight (value
    // 0x13 gives (0x3) << 3 = 24), and mfsa shifts back by three. Division special-cases a zero
    // divisor and INT32_MIN / −1. For bgezal at 0x100000, offset −1 gives 0x100004 − 4 = 0x100000.
    runTable({
        {"nop", 0x100000, 0, false, 0, false, "// NOP"},
        {"sll to zero is empty", 0x100000, rType(0, 0, 0, 0, 1), false, 0, false, ""},
        {"srl to zero still written", 0x100000, rType(2, 0, 4, 0, 1), false, 0, false,
         "SET_GPR_S32(ctx, 0, (int32_t)SRL32(GPR_U32(ctx, 4), 1));"},
        {"dsra32", 0x100000, rType(63, 0, 4, 5, 3), false, 0, false,
         "SET_GPR_S64(ctx, 5, GPR_S64(ctx, 4) >> (32 + 3));"},
        {"srav", 0x100000, rType(7, 6, 4, 5), false, 0, false,
         "SET_GPR_S32(ctx, 5, SRA32(GPR_S32(ctx, 4), GPR_U32(ctx, 6) & 0x1F));"},
        {"jr comment", 0x100000, rType(8, 31, 0, 0), false, 0, false, "// JR $31 - Handled by branch logic"},
        {"movz keeps upper half", 0x100000, rType(10, 4, 5, 6), false, 0, false,
         "if (GPR_U64(ctx, 5) == 0) SET_GPR_U64(ctx, 6, GPR_U64(ctx, 4));"},
        {"movn keeps upper half", 0x100000, rType(11, 4, 5, 6), false, 0, false,
         "if (GPR_U64(ctx, 5) != 0) SET_GPR_U64(ctx, 6, GPR_U64(ctx, 4));"},
        {"syscall", 0x00100000, 0x0000000C, false, 0, false,
         "ctx->pc = 0x100004u;\nruntime->handleSyscall(rdram, ctx, 0x0u);"},
        {"syscall code", 0x00100000, (0x12345u << 6) | 12, false, 0, false,
         "ctx->pc = 0x100004u;\nruntime->handleSyscall(rdram, ctx, 0x12345u);"},
        {"sync", 0x100000, 0x0000000F, false, 0, false,
         "// SYNC instruction - memory barrier\n// In recompiled code, we don't need explicit memory barriers"},
        {"mfsa byte count", 0x100000, rType(40, 0, 0, 7), false, 0, false, "SET_GPR_U32(ctx, 7, ctx->sa >> 3);"},
        {"mtsa byte count", 0x100000, rType(41, 7, 0, 0), false, 0, false, "ctx->sa = (GPR_U32(ctx, 7) & 0xF) << 3;"},
        {"mult rd 0", 0x100000, rType(24, 4, 5, 0), false, 0, false,
         "{ int64_t result = (int64_t)GPR_S32(ctx, 4) * (int64_t)GPR_S32(ctx, 5); ctx->lo = (uint64_t)(int64_t)(int32_t)result; ctx->hi = (uint64_t)(int64_t)(int32_t)(result >> 32); }"},
        {"multu rd 5", 0x100000, rType(25, 4, 6, 5), false, 0, false,
         "{ uint64_t result = (uint64_t)GPR_U32(ctx, 4) * (uint64_t)GPR_U32(ctx, 6); ctx->lo = (uint64_t)(int64_t)(int32_t)result; ctx->hi = (uint64_t)(int64_t)(int32_t)(result >> 32); SET_GPR_S32(ctx, 5, (int32_t)result); }"},
        {"div divisor first", 0x100000, rType(26, 4, 5, 0), false, 0, false,
         "{ int32_t divisor = GPR_S32(ctx, 5);    int32_t dividend = GPR_S32(ctx, 4);    if (divisor != 0) {        if (divisor == -1 && dividend == INT32_MIN) {            ctx->lo = (uint64_t)(int64_t)INT32_MIN; ctx->hi = 0;        } else {            ctx->lo = (uint64_t)(int64_t)(dividend / divisor);            ctx->hi = (uint64_t)(int64_t)(dividend % divisor);        }    } else {        ctx->lo = (dividend < 0) ? 1ull : 0xFFFFFFFFFFFFFFFFull; ctx->hi = (uint64_t)(int64_t)dividend;    } }"},
        {"add", 0x100000, rType(32, 4, 5, 6), false, 0, false,
         "{     int32_t rs_val = GPR_S32(ctx, 4);     int32_t rt_val = GPR_S32(ctx, 5);     int64_t result = (int64_t)rs_val + (int64_t)rt_val;     if (result > INT32_MAX || result < INT32_MIN) {         runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW);     } else {         SET_GPR_S32(ctx, 6, (int32_t)result);     } }"},
        {"dadd in uint64_t", 0x100000, rType(44, 4, 5, 6), false, 0, false,
         "{ uint64_t a = GPR_U64(ctx, 4); uint64_t b = GPR_U64(ctx, 5); uint64_t r = a + b; if ((((a ^ b) >> 63) == 0) && (((a ^ r) >> 63) != 0)) runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_U64(ctx, 6, r); }"},
        {"dsub in uint64_t", 0x100000, rType(46, 4, 5, 6), false, 0, false,
         "{ uint64_t a = GPR_U64(ctx, 4); uint64_t b = GPR_U64(ctx, 5); uint64_t r = a - b; if ((((a ^ b) >> 63) != 0) && (((a ^ r) >> 63) != 0)) runtime->SignalException(ctx, EXCEPTION_INTEGER_OVERFLOW); else SET_GPR_U64(ctx, 6, r); }"},
        {"tne", 0x100000, rType(54, 4, 5, 0), false, 0, false,
         "if (GPR_U64(ctx, 4) != GPR_U64(ctx, 5)) { runtime->handleTrap(rdram, ctx); }"},
        {"special 1 unhandled", 0x100000, rType(1, 0, 0, 0), false, 0, false,
         "throw std::runtime_error(\"Unhandled SPECIAL instruction: 0x1 at 0x100000 raw=0x00000001\");"},
        {"bgezal target", 0x00100000, regimm(17, 4, 0xFFFF), false, 0, false,
         "// REGIMM branch instruction to 0x100000 - Handled by branch logic"},
        {"teqi -1", 0x100000, regimm(12, 4, 0xFFFF), false, 0, false,
         "if (GPR_S64(ctx, 4) == (int64_t)(int32_t)4294967295) { runtime->handleTrap(rdram, ctx); }"},
        {"mtsab", 0x100000, regimm(24, 4, 3), false, 0, false,
         "ctx->sa = ((GPR_U32(ctx, 4) ^ (uint32_t)3) & 0xF) << 3;"},
        {"regimm 4 unhandled", 0x100000, regimm(4, 0, 0), false, 0, false,
         "throw std::runtime_error(\"Unhandled REGIMM instruction: 0x4 at 0x100000 raw=0x04040000\");"},
    });
}

TEST_F(TranslatorGolden, Cop0) {
    // mtc0 masks each register's writable bits. The context write keeps the old 0x007FFFF0 bits,
    // and a wired write also resets random to 47. Reads of registers without a field yield 0 with
    // a comment. eret tests status bit 0x4: if it is set, it resumes at errorepc and clears that
    // bit; otherwise it resumes at epc and clears 0x2. In both cases it clears the LL bit and
    // returns.
    runTable({
        {"mfc0 count", 0x100000, cop(16, 0, 2, 9, 0, 0), false, 0, false,
         "SET_GPR_S32(ctx, 2, (int32_t)ctx->cop0_count);"},
        {"mfc0 without field", 0x100000, cop(16, 0, 2, 7, 0, 0), false, 0, false,
         "SET_GPR_S32(ctx, 2, 0);  // Unimplemented COP0 register 7"},
        {"mtc0 status", 0x100000, cop(16, 4, 2, 12, 0, 0), false, 0, false,
         "ctx->cop0_status = GPR_U32(ctx, 2) & 0xFF57FFFF;"},
        {"mtc0 wired resets random", 0x100000, cop(16, 4, 2, 6, 0, 0), false, 0, false,
         "ctx->cop0_wired = GPR_U32(ctx, 2) & 0x3F; ctx->cop0_random = 47;"},
        {"mtc0 context keeps badvpn2", 0x100000, cop(16, 4, 2, 4, 0, 0), false, 0, false,
         "ctx->cop0_context = (ctx->cop0_context & 0x007FFFF0) | (GPR_U32(ctx, 2) & 0xFF800000);"},
        {"mtc0 entryhi vpn2 and asid", 0x100000, cop(16, 4, 2, 10, 0, 0), false, 0, false,
         "ctx->cop0_entryhi = GPR_U32(ctx, 2) & 0xFFFFE0FF;"},
        {"mtc0 prid ignored", 0x100000, cop(16, 4, 2, 15, 0, 0), false, 0, false,
         "// MTC0 to PRID register ignored (read-only)"},
        {"mtc0 unimplemented", 0x100000, cop(16, 4, 2, 20, 0, 0), false, 0, false,
         "// Unimplemented MTC0 to COP0 20"},
        {"bc0 comment", 0x100000, cop(16, 8, 1, 0, 0, 0), false, 0, false,
         "// BC0 (Condition: 0x1) - Handled by branch logic"},
        {"tlbwi", 0x100000, cop(16, 16, 0, 0, 0, 2), false, 0, false, "runtime->handleTLBWI(rdram, ctx);"},
        {"eret", 0x100000, cop(16, 16, 0, 0, 0, 24), false, 0, false,
         "if (ctx->cop0_status & 0x4) { \n    ctx->pc = ctx->cop0_errorepc; \n    ctx->cop0_status &= ~0x4; \n} else { \n    ctx->pc = ctx->cop0_epc; \n    ctx->cop0_status &= ~0x2; \n} \nruntime->clearLLBit(ctx); \nreturn;"},
        {"ei", 0x100000, cop(16, 16, 0, 0, 0, 56), false, 0, false,
         "ctx->cop0_status |= 0x10000; // Enable interrupts"},
        {"co 0x20 unhandled", 0x100000, cop(16, 16, 0, 0, 0, 0x20), false, 0, false,
         "throw std::runtime_error(\"Unhandled COP0 CO-OP: 0x20 at 0x100000 raw=0x42000020\");"},
        {"format 2 unhandled", 0x100000, cop(16, 2, 0, 0, 0, 0), false, 0, false,
         "throw std::runtime_error(\"Unhandled COP0 instruction format: 0x2 at 0x100000 raw=0x40400000\");"},
    });
}

TEST_F(TranslatorGolden, Fpu) {
    // cfc1 returns the constant 0x00002E30 for control registers 0 to 15 and fcr31 for 16 to 31.
    // ctc1 to fcr31 keeps the 0x0083C078 bits and forces 0x01000001 on. sqrt.s reads ft, not fs.
    // max.s maps sign-magnitude bits to unsigned keys: +1.0 (0x3F800000) becomes 0xBF800000 and
    // −1.0 (0xBF800000) becomes 0x407FFFFF, so +1.0 wins. c.f.s only clears condition bit
    // 0x800000.
    runTable({
        {"mfc1", 0x100000, cop(17, 0, 2, 3, 0, 0), false, 0, false,
         "{ uint32_t bits; std::memcpy(&bits, &ctx->f[3], sizeof(bits)); SET_GPR_U32(ctx, 2, bits); }"},
        {"cfc1 fcr0", 0x100000, cop(17, 2, 2, 0, 0, 0), false, 0, false, "SET_GPR_U32(ctx, 2, 0x00002E30);"},
        {"cfc1 fcr15", 0x100000, cop(17, 2, 2, 15, 0, 0), false, 0, false, "SET_GPR_U32(ctx, 2, 0x00002E30);"},
        {"cfc1 fcr16", 0x100000, cop(17, 2, 2, 16, 0, 0), false, 0, false, "SET_GPR_U32(ctx, 2, ctx->fcr31);"},
        {"cfc1 fcr31", 0x100000, cop(17, 2, 2, 31, 0, 0), false, 0, false, "SET_GPR_U32(ctx, 2, ctx->fcr31);"},
        {"ctc1 fcr31", 0x100000, cop(17, 6, 2, 31, 0, 0), false, 0, false,
         "ctx->fcr31 = (GPR_U32(ctx, 2) & 0x0083C078) | 0x01000001;"},
        {"ctc1 fcr0", 0x100000, cop(17, 6, 2, 0, 0, 0), false, 0, false, "// CTC1 to FCR0 ignored"},
        {"bc1 comment", 0x100000, cop(17, 8, 0, 0, 0, 0), false, 0, false, "// FPU branch instruction - handled elsewhere"},
        {"add.s", 0x100000, cop(17, 16, 3, 2, 1, 0), false, 0, false,
         "ctx->f[1] = FPU_ADD_S(ctx->f[2], ctx->f[3]);"},
        {"sqrt.s reads ft", 0x100000, cop(17, 16, 3, 2, 1, 4), false, 0, false,
         "ctx->f[1] = ps2_fpu_sqrt_s(ctx->fcr31, ctx->f[3]);"},
        {"rsqrt.s", 0x100000, cop(17, 16, 3, 2, 1, 22), false, 0, false,
         "ctx->f[1] = ps2_fpu_rsqrt_s(ctx->fcr31, ctx->f[2], ctx->f[3]);"},
        {"madda.s", 0x100000, cop(17, 16, 3, 2, 0, 30), false, 0, false,
         "FPU_SET_ACC(ctx, FPU_ADD_S(ctx->f_acc, FPU_MUL_S(ctx->f[2], ctx->f[3])));"},
        {"cvt.w.s", 0x100000, cop(17, 16, 0, 2, 1, 36), false, 0, false,
         "{ int32_t tmp = FPU_CVT_W_S(ctx->f[2]); std::memcpy(&ctx->f[1], &tmp, sizeof(tmp)); }"},
        {"max.s sign-magnitude", 0x100000, cop(17, 16, 3, 2, 1, 40), false, 0, false,
         "{ uint32_t a; uint32_t b; std::memcpy(&a, &ctx->f[2], sizeof(a)); std::memcpy(&b, &ctx->f[3], sizeof(b)); uint32_t ka = (a & 0x80000000u) ? ~a : (a | 0x80000000u); uint32_t kb = (b & 0x80000000u) ? ~b : (b | 0x80000000u); uint32_t r = (ka >= kb) ? a : b; std::memcpy(&ctx->f[1], &r, sizeof(r)); }"},
        {"c.f.s", 0x100000, cop(17, 16, 3, 2, 0, 48), false, 0, false, "ctx->fcr31 &= ~0x800000;"},
        {"c.lt.s", 0x100000, cop(17, 16, 3, 2, 0, 60), false, 0, false,
         "ctx->fcr31 = (FPU_C_LT_S(ctx->f[2], ctx->f[3])) ? (ctx->fcr31 | 0x800000) : (ctx->fcr31 & ~0x800000);"},
        {"cvt.s.w", 0x100000, cop(17, 20, 0, 2, 1, 32), false, 0, false,
         "{ int32_t tmp; std::memcpy(&tmp, &ctx->f[2], sizeof(tmp)); ctx->f[1] = FPU_CVT_S_W(tmp); }"},
        {"fpu.w function 0x21", 0x100000, cop(17, 20, 0, 2, 1, 33), false, 0, false,
         "throw std::runtime_error(\"Unhandled FPU.W instruction: function 0x21 at 0x100000 raw=0x46801061\");"},
        {"fpu format 1", 0x100000, cop(17, 1, 0, 0, 0, 0), false, 0, false,
         "throw std::runtime_error(\"Unhandled FPU instruction: format 0x1, function 0x0 at 0x100000 raw=0x44200000\");"},
        {"fpu.s function 8", 0x100000, cop(17, 16, 0, 0, 0, 8), false, 0, false,
         "throw std::runtime_error(\"Unhandled FPU.S instruction: function 0x8 at 0x100000 raw=0x46000008\");"},
    });
}

TEST_F(TranslatorGolden, UnhandledEncodingsAreReportedWithFunctionName) {
    cindral::RecompilerReporter reporter;
    // The reporter and function name must be set before translating, so that every event carries
    // guest_fn.
    generator.reporter = &reporter;
    generator.currentFunctionName = "guest_fn";
    const uint32_t words[] = {0xF0000123u, rType(1, 0, 0, 0), regimm(4, 0, 0), cop(16, 2, 0, 0, 0, 0),
                              cop(17, 1, 0, 0, 0, 0), cop(17, 16, 0, 0, 0, 8)};
    // The translated text is ignored here; only the reporting side effects are checked.
    for (uint32_t word : words) translate({"", 0x2000, word, false, 0, false, ""});
    // One event per word, so any of the six encodings that slipped past the reporter would change
    // the count.
    ASSERT_EQ(reporter.unhandledInstructions, 6u);
    ASSERT_EQ(reporter.events.size(), 6u);
    for (const auto& event : reporter.events) {
        EXPECT_EQ(event.category, "unhandled-instruction");
        EXPECT_EQ(event.function, "guest_fn");
        EXPECT_EQ(event.address, 0x2000u);
    }
    // The reported message has lowercase hex and no address, unlike the text of the thrown
    // statement.
    EXPECT_EQ(reporter.events[0].message, "Unhandled opcode: 0x3C raw=0xf0000123");
}
