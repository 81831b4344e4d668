// Whole-run cost of cindral per phase: wall time of initialize, recompile and
// generateOutput (with, measured apart, the production of every function's
// text by the worker pool, the part that runs in parallel), and the peak resident memory of the run, for the largest
// real program and for a generated program of 20,000 functions calling each
// other, with 1, 2, 4 and 8 output workers, in normal and low-memory mode and
// in both output forms. Each configuration runs in a child process of its own
// so that its peak memory is its own. The generated input is built with the
// mipsel-linux-gnu cross compiler, which must be on PATH.
//
// Usage: bench_driver_output [fixtures-dir] [function-count]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recompiler/codegen/function_emitter.h"
#include "recompiler/driver/cindral.h"
#include "recompiler/driver/output_pool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `count` functions, each calling the next two, with some arithmetic and a
// loop so that every function has a few dozen instructions.
std::string generateSource(int count) {
    std::string src = "volatile int sink;\n";
    for (int i = count - 1; i >= 0; --i) src += "int f" + std::to_string(i) + "(int);\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        src += "__attribute__((noinline)) int f" + n + "(int x) { int a = x * " + n + " + sink; if (a & 1) sink = a; "
               "for (int i = 0; i < (x & 7); ++i) a += i * " + n + "; sink += a;";
        if (i + 2 < count)
            src += " if (x > " + n + ") a += f" + std::to_string(i + 1) + "(x - 1) + f" + std::to_string(i + 2) + "(a);";
        src += " return a ^ " + n + "; }\n";
    }
    src += "void _start(void) { sink = f0(sink); for (;;) {} }\n";
    return src;
}

// Builds the generated program (a text of a few MiB: the whole segment is
// placed at 0x100000 so that no section overlaps it). BENCH_GENERATED_ELF
// names an already built one instead.
std::string buildGenerated(const fs::path& dir, int count) {
    if (const char* prebuilt = std::getenv("BENCH_GENERATED_ELF")) return prebuilt;
    const std::string source = (dir / "generated.c").string();
    const std::string elf = (dir / "generated.elf").string();
    std::ofstream(source) << generateSource(count);
    const std::string command =
        "mipsel-linux-gnu-gcc -march=r5900 -mabi=eabi -msingle-float -mno-abicalls -fno-pic -G0 -mlong32 "
        "-ffreestanding -nostdlib -static -Wl,-Ttext-segment=0x100000 -Wl,-e,_start -O1 -o '" + elf + "' '" + source + "'";
    if (std::system(command.c_str()) != 0) return {};
    return elf;
}

struct Measure {
    double initialize = 0, recompile = 0, output = 0;
    // The parallel part alone: every recompiled function's text produced by
    // the worker pool (each worker with its own generator), texts discarded.
    double texts = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs one configuration in a child process and reads its figures back.
Measure measure(const fs::path& program, const fs::path& work, int workers, bool lowMemory, bool combined) {
    const fs::path out = work / "out";
    fs::remove_all(out);
    const fs::path config = work / "bench.toml";
    std::ofstream(config) << "[general]\ninput = \"" << program.string() << "\"\noutput = \"" << out.string()
                          << "\"\noutput_worker_threads = " << workers << "\nlow_memory_mode = "
                          << (lowMemory ? "true" : "false") << "\nsingle_file_output = " << (combined ? "true" : "false")
                          << "\n";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::ostringstream quiet;
        std::cout.rdbuf(quiet.rdbuf());
        Measure m;
        cindral::Cindral driver(config.string());
        auto t = Clock::now();
        m.ok = driver.initialize();
        m.initialize = secondsSince(t);
        t = Clock::now();
        m.ok = m.ok && driver.recompile();
        m.recompile = secondsSince(t);
        if (m.ok) {
            std::vector<const cindral::Function*> recompiled;
            for (const cindral::Function& f : driver.functions)
                if (f.isRecompiled && !f.isStub && !f.isSkipped) recompiled.push_back(&f);
            t = Clock::now();
            cindral::runOutputPool(
                recompiled.size(), static_cast<size_t>(lowMemory ? 1 : workers), cindral::OutputOrder::InOrder,
                [&driver, &recompiled]() -> cindral::OutputProducer {
                    auto generator = std::make_shared<cindral::CodeGenerator>(*driver.codeGenerator);
                    return [&driver, &recompiled, generator](size_t i) {
                        cindral::FunctionEmitter emitter(*generator);
                        const cindral::Function& f = *recompiled[i];
                        return emitter.emit(f, driver.decodedFunctions.at(f.start), false);
                    };
                },
                [](size_t, std::string&&) {});
            m.texts = secondsSince(t);
        }
        t = Clock::now();
        try {
            if (m.ok) driver.generateOutput();
        } catch (const std::exception&) {
            m.ok = false;
        }
        m.output = secondsSince(t);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        m.peakKiB = usage.ru_maxrss;
        if (write(pipeFds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(2);
        _exit(0);
    }
    close(pipeFds[1]);
    Measure m;
    if (read(pipeFds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.ok = false;
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return m;
}

void report(const std::string& name, const fs::path& program, const fs::path& work) {
    std::printf("\n%s (%s, %ju bytes)\n", name.c_str(), program.filename().c_str(),
                static_cast<uintmax_t>(fs::file_size(program)));
    std::printf("%-13s %-9s %7s %11s %10s %9s %9s %11s\n", "form", "mode", "workers", "initialize", "recompile",
                "texts", "output", "peak MiB");
    for (bool combined : {true, false}) {
        for (bool lowMemory : {false, true}) {
            for (int workers : {1, 2, 4, 8}) {
                if (lowMemory && workers != 1) continue;  // low-memory mode always uses one worker
                const Measure m = measure(program, work, workers, lowMemory, combined);
                std::printf("%-13s %-9s %7d %10.3fs %9.3fs %8.3fs %8.3fs %11.1f%s\n",
                            combined ? "combined" : "per-function", lowMemory ? "low-mem" : "normal", workers,
                            m.initialize, m.recompile, m.texts, m.output, m.peakKiB / 1024.0,
                            m.ok ? "" : "  (failed)");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("FIXTURES_DIR");
    const fs::path fixtures = argc > 1 ? fs::path(argv[1]) : env ? fs::path(env) : fs::path("../shared/fixtures");
    const int count = argc > 2 ? std::atoi(argv[2]) : 20000;
    const fs::path work = fs::temp_directory_path() / ("bench_driver_output_" + std::to_string(getpid()));
    fs::create_directories(work);
    std::printf("host: %u hardware threads\n", std::thread::hardware_concurrency());

    const fs::path largest = fixtures / "ee-elf/homebrew/cubes_demo.elf";
    if (fs::exists(largest))
        report("largest real program", largest, work);
    else
        std::printf("missing %s\n", largest.c_str());

    const std::string generated = buildGenerated(work, count);
    if (generated.empty())
        std::printf("cannot build the generated program (cross compiler missing?)\n");
    else
        report("generated program of " + std::to_string(count) + " functions", generated, work);
    fs::remove_all(work);
    return 0;
}
