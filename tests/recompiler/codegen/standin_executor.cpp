#include "standin_executor.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/instruction_translator.h"

namespace codegen_test {

// Returns the case's index, which run later uses to name case_N and to pair the case with output
// line N.
size_t StandinExecutor::addCase(const std::string& body, const MachineState& initial) {
    bodies_.push_back(body);
    initial_.push_back(initial);
    return bodies_.size() - 1;
}

// Decodes each word at consecutive addresses 4 bytes apart (0x100000, 0x100004, 0x100008 for three
// words). It translates each one with a fresh translator over a generator built from empty symbol
// and section lists. Each translation becomes one indented line.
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

// Initial states travel in a binary file next to the program, one record per
// case, so the generated source holds only code.
void appendState(std::string& out, const MachineState& s) {
    // Fields are appended as raw host-order bytes in the exact sequence that readState in the
    // harness reads them, so the two must change together.
    auto put = [&](const void* data, size_t size) { out.append(static_cast<const char*>(data), size); };
    put(s.gpr, sizeof(s.gpr));
    const uint64_t wide[4] = {s.hi, s.lo, s.hi1, s.lo1};
    put(wide, sizeof(wide));
    const uint32_t narrow[4] = {s.sa, s.fcr31, s.facc, s.pc};
    put(narrow, sizeof(narrow));
    put(s.f, sizeof(s.f));
    // A memory header of base and byte count precedes the bytes, and a count of 0 means no bytes
    // follow.
    const uint32_t memory[2] = {s.memoryBase, uint32_t(s.memory.size())};
    put(memory, sizeof(memory));
    put(s.memory.data(), s.memory.size());
}

// This text is compiled into the test program, not into this binary. gpr holds two doublewords per
// register, low then high, flattened into 64 entries.
constexpr const char* kHarness = R"(
struct CaseState {
    uint64_t gpr[64]; uint64_t hi, lo, hi1, lo1; uint32_t sa, fcr31, facc, pc; uint32_t f[32];
    uint32_t memBase, memSize; std::vector<uint8_t> mem;
};

static bool readState(std::FILE* in, CaseState& s) {
    if (std::fread(s.gpr, sizeof(s.gpr), 1, in) != 1) return false;
    uint64_t wide[4]; uint32_t narrow[4]; uint32_t memory[2];
    if (std::fread(wide, sizeof(wide), 1, in) != 1 || std::fread(narrow, sizeof(narrow), 1, in) != 1 ||
        std::fread(s.f, sizeof(s.f), 1, in) != 1 || std::fread(memory, sizeof(memory), 1, in) != 1) return false;
    s.hi = wide[0]; s.lo = wide[1]; s.hi1 = wide[2]; s.lo1 = wide[3];
    s.sa = narrow[0]; s.fcr31 = narrow[1]; s.facc = narrow[2]; s.pc = narrow[3];
    s.memBase = memory[0]; s.memSize = memory[1];
    s.mem.resize(s.memSize);
    return s.memSize == 0 || std::fread(s.mem.data(), s.memSize, 1, in) == 1;
}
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

// Returns false when compiling fails, when the program exits nonzero or when a case's line is
// missing. diagnostics and output are filled in either way.
bool StandinExecutor::run(const std::string& name, const std::string& extraFlags) {
    std::string source = programPrologue() + definitions_ + kHarness;
    for (size_t i = 0; i < bodies_.size(); ++i)
        source += fmt::format("static void case_{}(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {{\n{}}}\n",
                              i, bodies_[i]);
    source += "static const CaseFunction kCases[] = {\n";
    for (size_t i = 0; i < bodies_.size(); ++i) source += fmt::format("    case_{},\n", i);
    source += "};\n";
    // main returns 2 when the state file cannot be opened and 3 when a record is short. run treats
    // any nonzero exit as failure.
    source += "int main(int argc, char** argv) {\n"
              "    static std::vector<uint8_t> ram(32u << 20);\n"
              "    std::FILE* in = argc > 1 ? std::fopen(argv[1], \"rb\") : nullptr;\n"
              "    if (!in) return 2;\n"
              "    CaseState s;\n"
              "    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {\n"
              "        if (!readState(in, s)) return 3;\n"
              "        runCase(int(i), kCases[i], s, ram.data());\n"
              "    }\n"
              "    return 0;\n}\n";

    const std::string directory = scratchDirectory(name);
    std::string states;
    for (const MachineState& state : initial_) appendState(states, state);
    {
        std::ofstream out(directory + "/states.bin", std::ios::binary);
        out << states;
    }
    const RunResult result = compileAndRun(directory, name, source, extraFlags, directory + "/states.bin");
    diagnostics = result.diagnostics;
    output = result.output;
    if (!result.compiled || result.exitCode != 0) return false;

    // Results are reset to default states, so a parse that stops early leaves the remaining fields
    // zero.
    results.assign(bodies_.size(), MachineState{});
    const size_t parsed = parseTaggedLines(result.output, "S", results.size(), [&](size_t index, std::istream& in) {
        MachineState& s = results[index];
        // Fields are read in the same order and bases as runCase prints them. That order is
        // register pairs, HI, LO, SA, FCR31, ACC, PC, then FPU registers, all in hex.
        for (int r = 0; r < 32; ++r) in >> s.gpr[r][0] >> s.gpr[r][1];
        in >> s.hi >> s.lo >> s.hi1 >> s.lo1 >> s.sa >> s.fcr31 >> s.facc >> s.pc;
        for (int r = 0; r < 32; ++r) in >> s.f[r];
        in >> std::dec >> s.exceptions >> s.traps >> s.dispatches >> std::hex >> s.lastDispatchTarget;
        size_t size = 0;
        in >> std::dec >> size >> std::hex;
        // The base address is not printed, so it is taken from the case's initial state.
        s.memoryBase = initial_[index].memoryBase;
        s.memory.resize(size);
        for (size_t i = 0; i < size; ++i) { unsigned v = 0; in >> v; s.memory[i] = uint8_t(v); }
        return true;
    });
    // Fewer parsed lines than cases counts as a failure, with a note added to diagnostics.
    if (parsed != results.size()) {
        diagnostics += "\nmissing case output";
        return false;
    }
    return true;
}

}  // namespace codegen_test
