// Decoding and control-flow analysis speed over whole executables.
//
// Usage: bench_r5900_decode_bench [executable...]
// Without arguments the two largest fixture executables are used (found
// beside the repository, in ../shared/fixtures). For each
// executable every function is decoded twice (without and with disassembly
// text) and analysed; the benchmark prints instructions per second, the
// memory held by the decoded instruction lists of all functions at once, and
// the heap allocations made per decoded instruction (the decoder itself must
// make none beyond the Instruction's own text).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "recompiler/input/elf_parser.h"
#include "recompiler/model/control_flow_analyzer.h"
#include "recompiler/model/r5900_decoder.h"

namespace {

std::atomic<size_t> g_allocations{0};

}  // namespace

// GCC takes the malloc/free pair below for a mismatch; it is the pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using cindral::Instruction;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Bytes held by one list: the Instruction slots and any text on the heap.
size_t listBytes(const std::vector<Instruction>& list) {
    static const size_t inlineCapacity = std::string().capacity();
    size_t bytes = list.capacity() * sizeof(Instruction);
    for (const Instruction& in : list) {
        if (in.disassembly.capacity() > inlineCapacity) bytes += in.disassembly.capacity() + 1;
    }
    return bytes;
}

struct DecodeRun {
    std::vector<std::vector<Instruction>> lists;
    size_t instructions = 0;
    size_t allocations = 0;
    double seconds = 0;
};

DecodeRun decodeAll(const cindral::ElfParser& parser, const std::vector<cindral::Function>& functions,
                    bool withDisassembly) {
    DecodeRun run;
    run.lists.resize(functions.size());
    const cindral::R5900Decoder decoder;
    const size_t before = g_allocations.load();
    const auto start = Clock::now();
    for (size_t i = 0; i < functions.size(); ++i) {
        const cindral::Function& f = functions[i];
        auto& list = run.lists[i];
        list.reserve((f.end - f.start) / 4);
        for (uint32_t a = f.start; a < f.end; a += 4) {
            uint32_t word;
            try {
                word = parser.readWord(a);
            } catch (const std::exception&) {
                break;
            }
            list.push_back(decoder.decodeInstruction(a, word, withDisassembly));
        }
        run.instructions += list.size();
    }
    run.seconds = seconds(start);
    // One allocation per list comes from its reserve.
    run.allocations = g_allocations.load() - before - functions.size();
    return run;
}

void benchExecutable(const std::string& path) {
    cindral::ElfParser parser(path);
    if (!parser.parse()) {
        std::printf("%s: cannot be loaded\n", path.c_str());
        return;
    }
    std::vector<cindral::Function> functions = parser.extractFunctions();
    for (cindral::Function& f : functions) f.isRecompiled = true;
    std::printf("%s: %zu functions\n", path.c_str(), functions.size());

    for (bool withDisassembly : {false, true}) {
        const DecodeRun run = decodeAll(parser, functions, withDisassembly);
        size_t bytes = 0;
        for (const auto& list : run.lists) bytes += listBytes(list);
        std::printf("  decode %-18s %9zu instructions  %8.3f ms  %12.0f instructions/s  %8.2f MiB lists  "
                    "%.3f allocations/instruction\n",
                    withDisassembly ? "with disassembly" : "without text", run.instructions, run.seconds * 1e3,
                    run.seconds > 0 ? run.instructions / run.seconds : 0.0, bytes / (1024.0 * 1024.0),
                    run.instructions ? static_cast<double>(run.allocations) / run.instructions : 0.0);
        if (withDisassembly) continue;

        const cindral::ControlFlowAnalyzer analyzer{&parser.getSections(), nullptr, nullptr};
        for (bool withList : {false, true}) {
            const auto start = Clock::now();
            size_t labels = 0;
            for (size_t i = 0; i < functions.size(); ++i) {
                labels += analyzer.analyze(functions[i], run.lists[i], withList ? &functions : nullptr).labelTargets.size();
            }
            const double s = seconds(start);
            std::printf("  analyse %-17s %9zu instructions  %8.3f ms  %12.0f instructions/s  (%zu labels)\n",
                        withList ? "with function list" : "alone", run.instructions, s * 1e3,
                        s > 0 ? run.instructions / s : 0.0, labels);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty()) {
        const std::filesystem::path fixtures =
            std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared/fixtures/ee-elf/homebrew";
        paths = {(fixtures / "cubes_demo.elf").string(), (fixtures / "console_demo.elf").string()};
    }
    for (const std::string& path : paths) benchExecutable(path);
    return 0;
}
