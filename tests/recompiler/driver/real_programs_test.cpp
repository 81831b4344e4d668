// End to end on the real programs: every run succeeds in both output forms,
// the output does not depend on the worker count, the two forms hold the
// same texts, and every generated source compiles against the test stand-in
// of the runtime.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <iostream>
#include <sstream>

#include "driver_test_support.h"
#include "oracle_files.h"
#include "recompiler/driver/cindral.h"
#include "recompiler/model/runtime_calls.h"

namespace cindral::driver_test {
namespace {

// Unhandled-instruction events of each real program. Every encoding that
// these programs use has a translation, so none is left untranslated.
const std::map<std::string, size_t> kUnhandledInstructions = {
    {"ee-elf/homebrew/console_demo.elf", 0}, {"ee-elf/homebrew/cubes_demo.elf", 0},
    {"ee-hwtests/ee/alu.elf", 0},            {"ee-hwtests/ee/branch.elf", 0},
    {"ee-hwtests/ee/branchdelay.elf", 0},    {"ee-hwtests/ee/lsu.elf", 0},
    {"ee-hwtests/ee/lsudelay.elf", 0},       {"ee-hwtests/ee/muldiv.elf", 0},
    {"ee-hwtests/ee_fpu/arithmetic.elf", 0}, {"ee-hwtests/ee_fpu/branch.elf", 0},
    {"ee-hwtests/ee_fpu/branchdelay.elf", 0}, {"ee-hwtests/ee_fpu/compare.elf", 0},
    {"ee-hwtests/ee_fpu/convert.elf", 0},    {"ee-hwtests/ee_fpu/fcr.elf", 0},
    {"ee-hwtests/ee_fpu/muldiv.elf", 0},     {"ee-hwtests/ee_fpu/sqrt.elf", 0},
    {"ee-hwtests/ee_fpu/transfer.elf", 0},   {"ee-hwtests/ee_simd/arithmetic.elf", 0},
    {"ee-hwtests/ee_simd/compare.elf", 0},   {"ee-hwtests/ee_simd/funnel.elf", 0},
    {"ee-hwtests/ee_simd/logic.elf", 0},     {"ee-hwtests/ee_simd/muldiv.elf", 0},
    {"ee-hwtests/ee_simd/shuffle.elf", 0},   {"ee-hwtests/vu0_macro/integer.elf", 0},
    {"ee-hwtests/vu0_macro/transfer.elf", 0},
};

// Runs the driver in-process on every real fixture program in both output forms and several worker
// counts, requiring success, the listed count of unhandled instructions, trees unchanged by the
// worker count and the same function texts in both forms. It then compiles every generated source
// against the headers from writeRuntimeStandin, and links one program into an executable with
// empty handlers. RunOutcome carries a run's result out of recompileInProcess, which writes the
// config, runs the three phases and keeps the reporter summary for failure messages.
// withoutPrologue and combinedTexts reduce both forms to multisets of function texts.
struct RunOutcome {
    bool ok = false;
    size_t unhandled = 0;
    std::string summary;
};

RunOutcome recompileInProcess(const fs::path& program, const fs::path& out, bool combined, int workers,
                              const fs::path& configPath) {
    // Each run writes its own config, choosing the form and the worker count.
    writeText(configPath, configText(program, out,
                                     std::string(combined ? "single_file_output = true\n" : "") +
                                         "output_worker_threads = " + std::to_string(workers) + "\n"));
    RunOutcome outcome;
    Cindral driver(configPath.string());
    // Driver progress goes to captured stdout, which is then discarded.
    testing::internal::CaptureStdout();
    try {
        // && skips recompile when initialize fails; generateOutput runs only after both succeed.
        outcome.ok = driver.initialize() && driver.recompile();
        if (outcome.ok) driver.generateOutput();
    } catch (const std::exception& error) {
        // An exception from any phase counts as a failed run, so the summary and counts are still
        // gathered below.
        outcome.ok = false;
    }
    testing::internal::GetCapturedStdout();
    std::ostringstream summary;
    // The summary is kept even for failed runs, to explain the failure in the assertion message.
    driver.reporter.printSummary(summary);
    outcome.summary = summary.str();
    outcome.unhandled = driver.reporter.unhandledInstructions;
    return outcome;
}

// A per-function file's text without its include lines.
std::string withoutPrologue(const std::string& text) {
    // Stub and skipped files lose their prologue and their last character.
    if (text.rfind(kExpectedStubPrologue, 0) == 0) return text.substr(kExpectedStubPrologue.size(), text.size() - kExpectedStubPrologue.size() - 1);
    const size_t body = text.find("// Function: ");
    // Recompiled files keep everything from "// Function: "; a file without that marker is
    // returned whole.
    return body == std::string::npos ? text : text.substr(body);
}

// The combined file's function texts, each ending before its "\n\n" and
// starting at "// Function: " or "void ".
std::multiset<std::string> combinedTexts(const std::string& combined) {
    std::multiset<std::string> texts;
    const std::string body = combined.substr(kExpectedCombinedPrologue.size());
    size_t at = 0;
    while (at < body.size()) {
        size_t next = std::string::npos;
        // The next text starts at the nearer of the two markers after at.
        for (const char* start : {"\n\n// Function: ", "\n\nvoid "}) {
            const size_t found = body.find(start, at);
            if (found != std::string::npos && (next == std::string::npos || found < next)) next = found;
        }
        // The last text runs to the final "\n\n".
        const size_t end = next == std::string::npos ? body.size() - 2 : next;
        // For body "A\n\n// Function: B\n\n", the first pass finds the marker at 1 and inserts
        // "A"; the second finds none, ends at 17 and inserts "// Function: B".
        texts.insert(body.substr(at, end - at));
        // Skipping the two line feeds puts at on the next text's first character.
        at = end + 2;
    }
    return texts;
}

class RealPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_ORACLE_FILES();
        programs = realFixturePrograms();
        ASSERT_FALSE(programs.empty()) << "no real programs in " FIXTURES_DIR;
    }
    std::vector<fs::path> programs;
    TempDir dir;
};

TEST_F(RealPrograms, BothFormsSucceedIndependentlyOfTheWorkerCountAndAgree) {
    // The table lists every real program, so its size must match the programs found.
    ASSERT_EQ(programs.size(), kUnhandledInstructions.size());
    for (const fs::path& program : programs) {
        const std::string name = fs::relative(program, FIXTURES_DIR).string();
        SCOPED_TRACE(name);
        std::map<std::string, std::string> forms[2];
        for (int combined = 0; combined < 2; ++combined) {
            for (int workers : {1, 2, 8}) {
                const fs::path out = dir.path() / "out";
                fs::remove_all(out);
                // The same out directory and config file are reused, cleared before each run.
                const RunOutcome outcome = recompileInProcess(program, out, combined, workers, dir.path() / "c.toml");
                ASSERT_TRUE(outcome.ok) << outcome.summary;
                // A program missing from the table fails here instead of at the lookup below.
                ASSERT_EQ(kUnhandledInstructions.count(name), 1u);
                EXPECT_EQ(outcome.unhandled, kUnhandledInstructions.at(name));
                auto tree = readTree(out);
                if (forms[combined].empty())
                    forms[combined] = std::move(tree);
                else
                    ASSERT_TRUE(tree == forms[combined]) << "workers " << workers << " differ";
            }
        }
        // Headers and registration file do not depend on the form.
        for (const char* shared : {"cindral_functions.h", "cindral_stubs.h", "register_functions.cpp"})
            EXPECT_EQ(forms[0].at(shared), forms[1].at(shared)) << shared;
        std::multiset<std::string> perFunction;
        for (const auto& [file, text] : forms[0]) {
            // Only function files enter the comparison.
            if (file == "cindral_functions.h" || file == "cindral_stubs.h" || file == "register_functions.cpp") continue;
            perFunction.insert(withoutPrologue(text));
        }
        const std::string& combinedFile = forms[1].at("cindral_functions.cpp");
        ASSERT_EQ(combinedFile.rfind(kExpectedCombinedPrologue, 0), 0u);
        // Multisets keep repeated texts counted, so both forms must hold each text equally often.
        EXPECT_TRUE(perFunction == combinedTexts(combinedFile))
            << perFunction.size() << " per-function texts, " << combinedTexts(combinedFile).size() << " combined";
    }
}

// Compiles every generated source of every real program (combined form,
// which holds the same texts as the per-function files) plainly and with the
// logging switches.
TEST_F(RealPrograms, GeneratedSourcesCompileAgainstTheRuntimeStandIn) {
    if (kSanitizerBuild) GTEST_SKIP() << "compiled in the plain build";
    int status = 0;
    // command -v exits nonzero when g++ is not on the path.
    shell("command -v g++", status);
    if (status != 0) GTEST_SKIP() << "no host compiler";
    const std::string includes = writeRuntimeStandin(dir.path() / "standin");
    std::ostringstream jobs;
    for (size_t i = 0; i < programs.size(); ++i) {
        const fs::path out = dir.path() / ("out" + std::to_string(i));
        // Combined form with one worker; the other forms hold the same texts.
        ASSERT_TRUE(recompileInProcess(programs[i], out, true, 1, dir.path() / "c.toml").ok) << programs[i];
        // Each line compiles one source under one flag set and echoes FAILED with its name on
        // error, so one runJobs call reports every failure.
        for (const char* source : {"cindral_functions.cpp", "register_functions.cpp"})
            for (const char* flags : {"", "-D_DEBUG -DPS2_FUNCTION_LOG_TRACKER"})
                jobs << "g++ -std=c++20 -fsyntax-only -w " << flags << " -I'" << out.string() << "' " << includes
                     << " '" << (out / source).string() << "' || echo 'FAILED: " << (out / source).string() << " "
                     << flags << "'\n";
    }
    const std::string log = runJobs(dir.path(), jobs.str());
    EXPECT_EQ(log.find("FAILED"), std::string::npos) << log.substr(0, 20000);
}

// One small program: every per-function source and the registration file
// compiled and linked into one executable with empty handlers.
TEST_F(RealPrograms, OneProgramLinksIntoAnExecutable) {
    if (kSanitizerBuild) GTEST_SKIP() << "compiled in the plain build";
    int status = 0;
    shell("command -v g++", status);
    if (status != 0) GTEST_SKIP() << "no host compiler";
    const fs::path program = fs::path(FIXTURES_DIR) / "ee-hwtests/ee/branch.elf";
    ASSERT_TRUE(fs::exists(program)) << "missing " << program;
    const fs::path out = dir.path() / "out";
    // Per-function form with two workers, so each function is its own object file.
    ASSERT_TRUE(recompileInProcess(program, out, false, 2, dir.path() / "c.toml").ok);
    const std::string includes = writeRuntimeStandin(dir.path() / "standin");
    std::string handlers =
        "#include \"ps2_runtime.h\"\n#include \"ps2_syscalls.h\"\n#include \"ps2_stubs.h\"\n#include <cstdio>\n";
    // The tables may name a handler twice; each is defined once.
    handlers += "namespace ps2_syscalls {\n";
    // A set removes duplicate names, so each handler is defined once.
    for (std::string_view name : std::set<std::string_view>(ps2_runtime_calls::kSyscallNames.begin(),
                                                            ps2_runtime_calls::kSyscallNames.end()))
        handlers += "void " + std::string(name) + "(uint8_t*, R5900Context*, PS2Runtime*) {}\n";
    handlers += "}\nnamespace ps2_stubs {\n";
    for (std::string_view name : std::set<std::string_view>(ps2_runtime_calls::kStubNames.begin(),
                                                            ps2_runtime_calls::kStubNames.end()))
        handlers += "void " + std::string(name) + "(uint8_t*, R5900Context*, PS2Runtime*) {}\n";
    handlers += "void TODO_NAMED(const char*, uint8_t*, R5900Context*, PS2Runtime*) {}\n}\n";
    // main prints a marker, so running the linked program shows that the link succeeded.
    handlers += "int main() { std::puts(\"linked\"); return 0; }\n";
    writeText(dir.path() / "handlers.cpp", handlers);
    std::ostringstream jobs;
    std::string objects;
    size_t sources = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() != ".cpp") continue;
        ++sources;
        // Objects go under obj; the directory is created below, before runJobs runs the collected
        // jobs.
        const std::string object = (dir.path() / "obj" / entry.path().filename()).string() + ".o";
        objects += " '" + object + "'";
        jobs << "g++ -std=c++20 -O0 -w -c -I'" << out.string() << "' " << includes << " '" << entry.path().string()
             << "' -o '" << object << "' || echo 'FAILED: " << entry.path().string() << "'\n";
    }
    // More than two sources means at least two function files besides the registration file.
    ASSERT_GT(sources, 2u);
    fs::create_directories(dir.path() / "obj");
    jobs << "g++ -std=c++20 -O0 -w -c " << includes << " '" << (dir.path() / "handlers.cpp").string() << "' -o '"
         << (dir.path() / "obj" / "handlers.o").string() << "' || echo 'FAILED: handlers'\n";
    std::string log = runJobs(dir.path(), jobs.str());
    ASSERT_EQ(log.find("FAILED"), std::string::npos) << log.substr(0, 20000);
    // Links all objects with the handlers and runs the result; the output must be exactly the
    // marker line.
    log = shell("g++ -o '" + (dir.path() / "linked").string() + "'" + objects + " '" +
                    (dir.path() / "obj" / "handlers.o").string() + "' && '" + (dir.path() / "linked").string() + "'",
                status);
    EXPECT_EQ(status, 0) << log.substr(0, 20000);
    EXPECT_EQ(log, "linked\n");
}

}  // namespace
}  // namespace cindral::driver_test
