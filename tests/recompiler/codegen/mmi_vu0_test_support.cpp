/*
 * Translates single words for the MMI and VU0 tests, and runs translated VU0 code as a real
 * program. addCase only records a body and its starting state. run turns every recorded case into
 * one generated source: one static function per case, plus a main that loads each state through
 * runVu0Case and prints a tagged "V" line. It then compiles and runs that program and parses the
 * lines back into results. The harness's Vu0CaseState field order, initializer's brace order,
 * runVu0Case's print order and run's parse order must all stay in step.
 */
#include "mmi_vu0_test_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/instruction_translator.h"
#include "recompiler/model/recompiler_reporter.h"

namespace codegen_test {

// A fresh generator with no reporter is used, so nothing carries over from one call to the next.
std::string translateWord(uint32_t word) {
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator(symbols, sections);
    return cindral::InstructionTranslator(&generator).translate(decode(0x100000, word), {});
}

void expectUnhandled(const std::vector<UnhandledCase>& cases) {
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator(symbols, sections);
    // One generator and reporter serve every case, so the counters accumulate and must end equal
    // to the number of cases, one event per word.
    cindral::RecompilerReporter reporter;
    generator.reporter = &reporter;
    generator.currentFunctionName = "guest_fn";
    for (const UnhandledCase& c : cases) {
        const std::string text = cindral::InstructionTranslator(&generator).translate(decode(0x2000, c.word), {});
        EXPECT_EQ(text, fmt::format("throw std::runtime_error(\"{} at 0x2000 raw=0x{:08X}\");{}", c.reason, c.word,
                                    c.appended));
    }
    ASSERT_EQ(reporter.unhandledInstructions, cases.size());
    ASSERT_EQ(reporter.events.size(), cases.size());
    for (const auto& event : reporter.events) {
        EXPECT_EQ(event.category, "unhandled-instruction");
        EXPECT_EQ(event.function, "guest_fn");
        EXPECT_EQ(event.address, 0x2000u);
    }
}

// The returned index N names both the generated function vu0_case_N and the slot results[N] after
// run.
size_t Vu0Runner::addCase(const std::string& body, const Vu0State& initial) {
    bodies_.push_back(body);
    initial_.push_back(initial);
    return bodies_.size() - 1;
}

namespace {

// The context is static and cleared with memset for each case, and the runtime is reassigned a
// fresh object. Data memory is written through Store32 starting at 0x11004000 and read back with
// Load32. Only the 64 words at rdram + 0x80000 are reset per case; the rest of the 32 MiB buffer
// keeps earlier cases' writes.
constexpr const char* kVu0Harness = R"(
struct Vu0CaseState {
    uint32_t vf[32][4]; uint16_t vi[16]; uint32_t acc[4], r[4], q, i;
    uint32_t status, mac, clip, cmsar0, cmsar1, fbrst, tpc, vpuStat, pc;
    uint64_t gpr[32][2]; uint32_t mem[1024]; uint32_t ram[64];
};
using Vu0CaseFunction = void (*)(uint8_t*, R5900Context*, PS2Runtime*);

static void runVu0Case(int index, Vu0CaseFunction function, const Vu0CaseState& input, uint8_t* rdram) {
    // Read the inputs through a volatile pointer so nothing is folded at compile time.
    const Vu0CaseState* volatile source = &input;
    const Vu0CaseState& s = *source;
    static R5900Context context;
    R5900Context* ctx = &context;
    std::memset(ctx, 0, sizeof(*ctx));
    static PS2Runtime runtimeObject;
    runtimeObject = PS2Runtime();
    PS2Runtime* runtime = &runtimeObject;
    std::memcpy(ctx->vu0_vf, s.vf, sizeof(s.vf));
    std::memcpy(ctx->vi, s.vi, sizeof(s.vi));
    std::memcpy(&ctx->vu0_acc, s.acc, 16);
    std::memcpy(&ctx->vu0_r, s.r, 16);
    std::memcpy(&ctx->vu0_q, &s.q, 4);
    std::memcpy(&ctx->vu0_i, &s.i, 4);
    ctx->vu0_status = s.status; ctx->vu0_mac_flags = s.mac; ctx->vu0_clip_flags = s.clip;
    ctx->vu0_cmsar0 = s.cmsar0; ctx->vu0_cmsar1 = s.cmsar1; ctx->vu0_fbrst = s.fbrst;
    ctx->vu0_tpc = s.tpc; ctx->vu0_vpu_stat = s.vpuStat; ctx->vu0_pc = s.pc;
    std::memcpy(ctx->gpr, s.gpr, sizeof(s.gpr));
    for (uint32_t w = 0; w < 1024; ++w) runtime->Store32(rdram, ctx, 0x11004000u + 4 * w, s.mem[w]);
    std::memcpy(rdram + 0x80000, s.ram, sizeof(s.ram));
    function(rdram, ctx, runtime);
    std::printf("V %d", index);
    uint32_t words[4];
    for (int r = 0; r < 32; ++r) { std::memcpy(words, &ctx->vu0_vf[r], 16); std::printf(" %x %x %x %x", words[0], words[1], words[2], words[3]); }
    for (int r = 0; r < 16; ++r) std::printf(" %x", ctx->vi[r]);
    std::memcpy(words, &ctx->vu0_acc, 16); std::printf(" %x %x %x %x", words[0], words[1], words[2], words[3]);
    std::memcpy(words, &ctx->vu0_r, 16); std::printf(" %x %x %x %x", words[0], words[1], words[2], words[3]);
    uint32_t q, i; std::memcpy(&q, &ctx->vu0_q, 4); std::memcpy(&i, &ctx->vu0_i, 4);
    std::printf(" %x %x %x %x %x %x %x %x %x %x %x", q, i, ctx->vu0_status, ctx->vu0_mac_flags, ctx->vu0_clip_flags,
                ctx->vu0_cmsar0, ctx->vu0_cmsar1, ctx->vu0_fbrst, ctx->vu0_tpc, ctx->vu0_vpu_stat, ctx->vu0_pc);
    for (int r = 0; r < 32; ++r) std::printf(" %llx %llx", (unsigned long long)ctx->gpr[r][0], (unsigned long long)ctx->gpr[r][1]);
    for (uint32_t w = 0; w < 1024; ++w) std::printf(" %x", runtime->Load32(rdram, ctx, 0x11004000u + 4 * w));
    uint32_t ram[64];
    std::memcpy(ram, rdram + 0x80000, sizeof(ram));
    for (uint32_t w = 0; w < 64; ++w) std::printf(" %x", ram[w]);
    std::printf("\n");
}
)";

// Builds a braced aggregate in the field order of Vu0CaseState, relying on trailing commas being
// legal. For example, a VF0 of (0, 0, 0, 0x3F800000) becomes {0x0u,0x0u,0x0u,0x3f800000u}. A
// memory or ram vector longer than the harness array makes the generated program fail to compile,
// while a shorter one leaves the remaining words zero.
std::string initializer(const Vu0State& s) {
    // In plain text, "{{" opens both the struct and the vf array, whereas inside fmt::format each
    // "{{" or "}}" yields a single brace.
    std::string text = "{{";
    for (const auto& reg : s.vf) text += fmt::format("{{0x{:x}u,0x{:x}u,0x{:x}u,0x{:x}u}},", reg[0], reg[1], reg[2], reg[3]);
    text += "}, {";
    for (uint16_t v : s.vi) text += fmt::format("0x{:x},", v);
    text += fmt::format("}}, {{0x{:x}u,0x{:x}u,0x{:x}u,0x{:x}u}}, {{0x{:x}u,0x{:x}u,0x{:x}u,0x{:x}u}}, ", s.acc[0],
                        s.acc[1], s.acc[2], s.acc[3], s.r[0], s.r[1], s.r[2], s.r[3]);
    text += fmt::format("0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, {{",
                        s.q, s.i, s.status, s.mac, s.clip, s.cmsar0, s.cmsar1, s.fbrst, s.tpc, s.vpuStat, s.pc);
    for (const auto& reg : s.gpr) text += fmt::format("{{0x{:x}ull,0x{:x}ull}},", reg[0], reg[1]);
    text += "}, {";
    for (uint32_t w : s.memory) text += fmt::format("0x{:x}u,", w);
    text += "}, {";
    for (uint32_t w : s.ram) text += fmt::format("0x{:x}u,", w);
    text += "}}";
    return text;
}

}  // namespace

bool Vu0Runner::run(const std::string& name) {
    std::string source = programPrologue() + kVu0Harness;
    for (size_t i = 0; i < bodies_.size(); ++i)
        source += fmt::format("static void vu0_case_{}(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {{\n{}\n}}\n",
                              i, bodies_[i]);
    // The 32 MiB (32 << 20) guest memory is static and is passed to every case in turn.
    source += "int main() {\n    static std::vector<uint8_t> ram(32u << 20);\n";
    for (size_t i = 0; i < bodies_.size(); ++i)
        source += fmt::format("    {{ static const Vu0CaseState s = {}; runVu0Case({}, vu0_case_{}, s, ram.data()); }}\n",
                              initializer(initial_[i]), i, i);
    source += "    return 0;\n}\n";

    // Undefined behaviour in translated code stops the program.
    const RunResult result =
        compileAndRun(scratchDirectory(name), name, source, "-fsanitize=undefined -fno-sanitize-recover=all");
    diagnostics = result.diagnostics;
    if (!result.compiled || result.exitCode != 0) return false;

    // Results are reset to default states first, so a case that fails to parse never keeps stale
    // values.
    results.assign(bodies_.size(), Vu0State{});
    const size_t parsed = parseTaggedLines(result.output, "V", results.size(), [&](size_t index, std::istream& in) {
        Vu0State& s = results[index];
        for (auto& reg : s.vf) in >> reg[0] >> reg[1] >> reg[2] >> reg[3];
        // Each value is read into an unsigned and then narrowed to 16 bits.
        for (auto& v : s.vi) { unsigned x = 0; in >> x; v = uint16_t(x); }
        in >> s.acc[0] >> s.acc[1] >> s.acc[2] >> s.acc[3] >> s.r[0] >> s.r[1] >> s.r[2] >> s.r[3];
        in >> s.q >> s.i >> s.status >> s.mac >> s.clip >> s.cmsar0 >> s.cmsar1 >> s.fbrst >> s.tpc >> s.vpuStat >> s.pc;
        for (auto& reg : s.gpr) in >> reg[0] >> reg[1];
        for (uint32_t& w : s.memory) in >> w;
        for (uint32_t& w : s.ram) in >> w;
        // Any field that fails to read makes this false, so a short or malformed line counts as
        // missing.
        return bool(in);
    });
    // Every case index must produce exactly one good line, otherwise the run fails with
    // diagnostics.
    if (parsed != results.size()) {
        diagnostics += "\nmissing case output";
        return false;
    }
    return true;
}

}  // namespace codegen_test
