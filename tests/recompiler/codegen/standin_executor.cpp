#include "standin_executor.h"

#include <fmt/format.h>

#include <sstream>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/instruction_translator.h"

namespace codegen_test {

size_t StandinExecutor::addCase(const std::string& body, const MachineState& initial) {
    bodies_.push_back(body);
    initial_.push_back(initial);
    return bodies_.size() - 1;
}

std::string straightLineBody(uint32_t address, const std::vector<uint32_t>& words) {
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator(symbols, sections);
    std::string body;
    for (size_t i = 0; i < words.size(); ++i) {
        const cindral::Instruction instruction = decode(address + 4 * uint32_t(i), words[i]);
        body += "    " + cindral::InstructionTranslator(&generator).translate(instruction, {}) + "\n";
    }
    return body;
}

namespace {

std::string stateInitializer(const MachineState& s) {
    std::string text = "{{";
    for (int r = 0; r < 32; ++r) text += fmt::format("0x{:x}ull, 0x{:x}ull, ", s.gpr[r][0], s.gpr[r][1]);
    text += fmt::format("}}, 0x{:x}ull, 0x{:x}ull, 0x{:x}ull, 0x{:x}ull, 0x{:x}u, 0x{:x}u, 0x{:x}u, 0x{:x}u, {{",
                        s.hi, s.lo, s.hi1, s.lo1, s.sa, s.fcr31, s.facc, s.pc);
    for (int r = 0; r < 32; ++r) text += fmt::format("0x{:x}u, ", s.f[r]);
    text += fmt::format("}}, 0x{:x}u, {}u, {{", s.memoryBase, s.memory.size());
    for (uint8_t b : s.memory) text += fmt::format("{}, ", b);
    if (s.memory.empty()) text += "0";
    text += "}}";
    return text;
}

constexpr const char* kHarness = R"(
struct CaseState {
    uint64_t gpr[64]; uint64_t hi, lo, hi1, lo1; uint32_t sa, fcr31, facc, pc; uint32_t f[32];
    uint32_t memBase, memSize; std::vector<uint8_t> mem;
};
using CaseFunction = void (*)(uint8_t*, R5900Context*, PS2Runtime*);

static void runCase(int index, CaseFunction function, const CaseState& s, uint8_t* rdram) {
    static R5900Context context;
    R5900Context* ctx = &context;
    std::memset(ctx, 0, sizeof(*ctx));
    PS2Runtime runtime;
    std::memset(rdram + (s.memBase & 0x01FFFFFFu) , 0, 4096);
    for (int r = 0; r < 32; ++r) { ctx->gpr[r][0] = s.gpr[2 * r]; ctx->gpr[r][1] = s.gpr[2 * r + 1]; }
    ctx->hi = s.hi; ctx->lo = s.lo; ctx->hi1 = s.hi1; ctx->lo1 = s.lo1; ctx->sa = s.sa; ctx->fcr31 = s.fcr31;
    std::memcpy(&ctx->f_acc, &s.facc, 4); ctx->pc = s.pc;
    std::memcpy(ctx->f, s.f, sizeof(ctx->f));
    for (uint32_t i = 0; i < s.memSize; ++i) rdram[(s.memBase + i) & 0x01FFFFFFu] = s.mem[i];
    function(rdram, ctx, &runtime);
    std::printf("S %d", index);
    for (int r = 0; r < 32; ++r) std::printf(" %llx %llx", (unsigned long long)ctx->gpr[r][0], (unsigned long long)ctx->gpr[r][1]);
    uint32_t facc; std::memcpy(&facc, &ctx->f_acc, 4);
    std::printf(" %llx %llx %llx %llx %x %x %x %x", (unsigned long long)ctx->hi, (unsigned long long)ctx->lo,
                (unsigned long long)ctx->hi1, (unsigned long long)ctx->lo1, ctx->sa, ctx->fcr31, facc, ctx->pc);
    for (int r = 0; r < 32; ++r) { uint32_t b; std::memcpy(&b, &ctx->f[r], 4); std::printf(" %x", b); }
    std::printf(" %d %d %d %x", runtime.exceptions, runtime.traps, runtime.dispatchCount, runtime.lastDispatchTarget);
    std::printf(" %u", s.memSize);
    for (uint32_t i = 0; i < s.memSize; ++i) std::printf(" %x", rdram[(s.memBase + i) & 0x01FFFFFFu]);
    std::printf("\n");
}
)";

}  // namespace

bool StandinExecutor::run(const std::string& name, const std::string& extraFlags) {
    std::string source = programPrologue() + definitions_ + kHarness;
    for (size_t i = 0; i < bodies_.size(); ++i)
        source += fmt::format("static void case_{}(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {{\n{}}}\n",
                              i, bodies_[i]);
    source += "int main() {\n    static std::vector<uint8_t> ram(32u << 20);\n";
    for (size_t i = 0; i < bodies_.size(); ++i)
        source += fmt::format("    {{ static const CaseState s = {}; runCase({}, case_{}, s, ram.data()); }}\n",
                              stateInitializer(initial_[i]), i, i);
    source += "    return 0;\n}\n";

    const RunResult result = compileAndRun(scratchDirectory(name), name, source, extraFlags);
    diagnostics = result.diagnostics;
    output = result.output;
    if (!result.compiled || result.exitCode != 0) return false;

    results.assign(bodies_.size(), MachineState{});
    std::istringstream lines(result.output);
    std::string line;
    size_t parsed = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        size_t index = 0;
        in >> tag >> std::dec >> index;
        if (tag != "S" || index >= results.size()) continue;
        MachineState& s = results[index];
        in >> std::hex;
        for (int r = 0; r < 32; ++r) in >> s.gpr[r][0] >> s.gpr[r][1];
        in >> s.hi >> s.lo >> s.hi1 >> s.lo1 >> s.sa >> s.fcr31 >> s.facc >> s.pc;
        for (int r = 0; r < 32; ++r) in >> s.f[r];
        in >> std::dec >> s.exceptions >> s.traps >> s.dispatches >> std::hex >> s.lastDispatchTarget;
        size_t size = 0;
        in >> std::dec >> size >> std::hex;
        s.memoryBase = initial_[index].memoryBase;
        s.memory.resize(size);
        for (size_t i = 0; i < size; ++i) { unsigned v = 0; in >> v; s.memory[i] = uint8_t(v); }
        ++parsed;
    }
    if (parsed != results.size()) {
        diagnostics += "\nmissing case output";
        return false;
    }
    return true;
}

}  // namespace codegen_test
