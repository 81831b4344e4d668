// Whole runs with several output workers (this binary also runs under
// ThreadSanitizer), a failing function among many, and a small program built
// with the cross compiler run end to end.

#include <gtest/gtest.h>

#include <sstream>

#include "driver_phase_fixture.h"
#include "oracle_files.h"

namespace cindral::driver_test {
namespace {

// Runs the full pipeline into work/out and returns the generated tree read back. The directory is
// removed first so that files from an earlier call cannot enter the comparison.
std::map<std::string, std::string> runAndRead(const fs::path& program, const fs::path& work, const std::string& general,
                                              const std::string& tail = "") {
    const fs::path out = work / "out";
    fs::remove_all(out);
    // The config is rewritten on every call, so both runs of a pair read the same paths and differ
    // only in the general settings.
    writeText(work / "c.toml", configText(program, out, general, tail));
    Cindral driver((work / "c.toml").string());
    testing::internal::CaptureStdout();
    // && stops at a failed initialize, and output is generated only when both phases succeeded.
    const bool ok = driver.initialize() && driver.recompile();
    if (ok) driver.generateOutput();
    // The captured stdout is dropped; capturing it only keeps the driver's log out of the test
    // output.
    testing::internal::GetCapturedStdout();
    // EXPECT instead of ASSERT lets the helper still return its tree after a failure.
    EXPECT_TRUE(ok);
    return readTree(out);
}

TEST(ThreadedRuns, FourWorkersGiveTheOutputOfOne) {
    REQUIRE_ORACLE_FILES();
    const fs::path program = fs::path(FIXTURES_DIR) / "ee-hwtests/ee/alu.elf";
    ASSERT_TRUE(fs::exists(program)) << "missing " << program;
    TempDir dir;
    // Both output forms are compared, each built once with one worker and once with four.
    for (const char* form : {"single_file_output = true\n", "single_file_output = false\n"}) {
        SCOPED_TRACE(form);
        const auto one = runAndRead(program, dir.path(), std::string(form) + "output_worker_threads = 1\n");
        const auto four = runAndRead(program, dir.path(), std::string(form) + "output_worker_threads = 4\n");
        // Without this check, two runs that produced nothing would compare equal.
        EXPECT_FALSE(one.empty());
        // The whole trees are compared, file names and text alike, so any difference that depends
        // on the worker count shows.
        EXPECT_TRUE(one == four);
    }
}

// A function whose text cannot be produced ends the run after every worker
// has ended, with its "codegen" error and the "output" error.
TEST(ThreadedRuns, AFailingFunctionAmongManyStopsThePool) {
    REQUIRE_ORACLE_FILES();
    const fs::path program = fs::path(FIXTURES_DIR) / "ee-hwtests/ee/alu.elf";
    ASSERT_TRUE(fs::exists(program)) << "missing " << program;
    TempDir dir;
    // The empty form string leaves single_file_output at its default.
    for (const char* form : {"single_file_output = true\n", ""}) {
        SCOPED_TRACE(form);
        writeText(dir.path() / "c.toml",
                  configText(program, dir.path() / "out", std::string(form) + "output_worker_threads = 4\n"));
        Cindral driver((dir.path() / "c.toml").string());
        testing::internal::CaptureStdout();
        // initialize and recompile must still succeed; the damage is done only afterwards.
        ASSERT_TRUE(driver.initialize() && driver.recompile());
        // Lose the instructions of one function in the middle of the list.
        const Function& victim = driver.functions[driver.functions.size() / 2];
        ASSERT_TRUE(victim.isRecompiled);
        // With its decoded words erased, code generation for this function fails, and the test
        // expects that failure to leave generateOutput as std::out_of_range.
        driver.decodedFunctions.erase(victim.start);
        bool threw = false;
        try {
            driver.generateOutput();
        } catch (const std::out_of_range&) {
            threw = true;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(threw);
        // Even with four workers, exactly one codegen error may appear, naming the victim, and
        // exactly one output error.
        size_t codegen = 0, output = 0;
        for (const auto& e : driver.reporter.events) {
            if (e.category == "codegen") {
                ++codegen;
                EXPECT_EQ(e.function, victim.name);
                EXPECT_EQ(e.message.rfind("Error generating code: ", 0), 0u);
            }
            if (e.category == "output") ++output;
        }
        EXPECT_EQ(codegen, 1u);
        EXPECT_EQ(output, 1u);
        // The output error is the last event recorded, after the workers' events.
        EXPECT_EQ(driver.reporter.events.back().category, "output");
        // The report block is printed once in stdout.
        EXPECT_EQ(countOf(out, "========== Cindral report =========="), 1u);
    }
}

// A C program with calls, a function pointer, a switch and a static
// constructor, built for the R5900 and recompiled in both forms; the output
// compiles against the runtime stand-in.
TEST(ThreadedRuns, ACrossCompiledProgramRecompilesAndCompiles) {
    // Hosts without an R5900 cross compiler skip this test instead of failing it.
    if (!haveCrossCompiler()) GTEST_SKIP() << "no R5900 cross compiler";
    TempDir dir;
    writeText(dir.path() / "program.c", R"(
static volatile int counter;
__attribute__((constructor)) static void setup(void) { counter = 3; }
__attribute__((noinline)) int classify(int v) {
    switch (v) {
        case 0: return 11; case 1: return 22; case 2: return 33; case 3: return 44;
        case 4: return 55; case 5: return 66; default: return -1;
    }
}
__attribute__((noinline)) int twice(int v) { return v * 2; }
int (*volatile op)(int) = twice;
__attribute__((noinline)) long long wide(long long a, long long b) { return (a << 5) + b + (a >> 3); }
int main(void) {
    int total = counter;
    for (int i = 0; i < 8; ++i) total += classify(i) + op(i);
    return total + (int)wide(total, 7);
}
void _start(void) { main(); for (;;) {} }
)");
    std::string error;
    // The ELF is linked with --emit-relocs so its relocations stay in the file. A failed build
    // prints the compiler's error.
    ASSERT_TRUE(buildGuestProgram(dir.path() / "program.c", dir.path() / "program.elf", "_start", error,
                                  "-Wl,--emit-relocs"))
        << error;
    std::map<std::string, std::string> trees[2];
    // trees[0] is the separate-files form and trees[1] the single-file form, both with four
    // workers.
    for (int combined = 0; combined < 2; ++combined)
        trees[combined] = runAndRead(dir.path() / "program.elf", dir.path(),
                                     std::string(combined ? "single_file_output = true\n" : "") +
                                         "output_worker_threads = 4\n");
    // These three files must be the same text in both forms.
    for (const char* shared : {"cindral_functions.h", "cindral_stubs.h", "register_functions.cpp"})
        EXPECT_EQ(trees[0].at(shared), trees[1].at(shared)) << shared;
    // Each function must be defined in the combined file as "void <name>_0x..."; main appears
    // there as ps2_main.
    for (const char* name : {"classify_0x", "twice_0x", "wide_0x", "ps2_main_0x", "_start_0x"})
        EXPECT_NE(trees[1].at("cindral_functions.cpp").find(std::string("void ") + name), std::string::npos) << name;

    const fs::path out = dir.path() / "combined";
    fs::remove_all(out);
    fs::create_directories(out);
    // The combined tree is written into its own directory so it can be compiled.
    for (const auto& [file, text] : trees[1]) writeText(out / file, text);
    const std::string includes = writeRuntimeStandin(dir.path() / "standin");
    int status = 0;
    for (const char* source : {"cindral_functions.cpp", "register_functions.cpp"}) {
        // Each source is checked twice, the second time with _DEBUG and PS2_FUNCTION_LOG_TRACKER
        // defined so that code behind those macros is compiled too. -fsyntax-only checks without
        // building, and -w hides warnings.
        for (const char* flags : {"", "-D_DEBUG -DPS2_FUNCTION_LOG_TRACKER"}) {
            const std::string log = shell("g++ -std=c++20 -fsyntax-only -w " + std::string(flags) + " -I'" +
                                              out.string() + "' " + includes + " '" + (out / source).string() + "'",
                                          status);
            // The log is cut to its first 10000 characters.
            EXPECT_EQ(status, 0) << source << " " << flags << "\n" << log.substr(0, 10000);
        }
    }
}

}  // namespace
}  // namespace cindral::driver_test
