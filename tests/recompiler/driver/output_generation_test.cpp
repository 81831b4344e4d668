// Output generation on small programs: names, stub bodies, headers, the
// combined file layout, per-function files and the worker-count choice.

#include "driver_phase_fixture.h"
#include "recompiler/driver/output_naming.h"
#include "recompiler/model/host_concurrency.h"

namespace cindral::driver_test {
namespace {

using DriverOutput = DriverPhaseTest;

// Recompiles small guest programs through the driver fixture and checks the generated sources:
// stub and skip bodies, output names, both headers, the combined file against the per-function
// files, sameness across worker counts, a renamed output-name clash, and how the worker count and
// its progress line follow configuration and host. mixedProgram builds seven 16-byte functions,
// symbol i at kTextBase + 16*i, so "bound" sits at 0x100030, "unbound" at 0x100050 and "dup" at
// 0x100060, the addresses kMixedConfig names. Each test runs setUp, then initialize and recompile,
// then generateOutput, in that order, and reads the files under out.
GuestProgram mixedProgram() {
    GuestProgram p;
    const char* names[] = {"main", "memcpy", "_FlushCache", "bound", "skipme\"q", "unbound", "dup"};
    for (size_t i = 0; i < std::size(names); ++i) {
        // Every body is addiuV0(i), kJrRa and two kNop, so the bodies differ only in their
        // immediate and each function is exactly 16 bytes.
        for (uint32_t w : {addiuV0(uint16_t(i)), kJrRa, kNop, kNop}) p.text.push_back(w);
        p.symbols.push_back({names[i], kTextBase + uint32_t(16 * i), 16});
    }
    return p;
}

// A name@address entry binds that handler to the function at that address whatever its symbol:
// sceCdInit to "bound", nothing to "unbound", memcpy to "dup". The expectations below also show
// "memcpy" at 0x100010 stubbed although it is listed only by address.
const char* kMixedConfig =
    "stubs = [\"_FlushCache\", \"sceCdInit@0x100030\", \"nothing@0x100050\", \"memcpy@0x100060\"]\n"
    "skip = [\"skipme\\\"q\"]\n";

// Builds the exact text expected for a stub: under _DEBUG it logs entry by name, then sets ctx->pc
// from register 31 before calling the handler. The call string carries its own trailing space, as
// the expected output holds it.
std::string stubBody(const std::string& name, const std::string& call) {
    return "void " + name +
           "(uint8_t* __restrict rdram, R5900Context* __restrict ctx, PS2Runtime *runtime) {\n"
           "#ifdef _DEBUG\n    PS_LOG_ENTRY(\"" + name + "\");\n#endif\n"
           "    ctx->pc = getRegU32(ctx, 31);\n    " + call + "\n}";
}

TEST_F(DriverOutput, StubBodiesCallTheirHandlers) {
    // The combined form puts every body in cindral_functions.cpp, so one file holds all texts
    // checked below.
    setUp(mixedProgram(), "single_file_output = true\noutput_worker_threads = 1\n", kMixedConfig);
    ASSERT_TRUE(initializeAndRecompile()) << summary();
    driver->generateOutput();
    const std::string combined = readText(dir.path() / "out" / "cindral_functions.cpp");
    struct Expect {
        std::string name, call;
    };
    const Expect expected[] = {
        {"memcpy_0x100010", "ps2_stubs::memcpy(rdram, ctx, runtime); "},
        {"ps2__FlushCache_0x100020", "ps2_syscalls::FlushCache(rdram, ctx, runtime); "},
        {"bound_0x100030", "ps2_stubs::sceCdInit(rdram, ctx, runtime); "},
        {"skipme_q_0x100040", "ps2_stubs::TODO_NAMED(\"skipme\\\"q\", rdram, ctx, runtime); "},
        {"dup_0x100060", "ps2_stubs::memcpy(rdram, ctx, runtime); "},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        // Appending "\n\n" requires each body to be complete and followed by the separator between
        // texts.
        EXPECT_NE(combined.find(stubBody(e.name, e.call) + "\n\n"), std::string::npos);
    }
    // "unbound" is bound to a name without handler: recompiled after a warning.
    EXPECT_NE(combined.find("void unbound_0x100050("), std::string::npos);
    EXPECT_EQ(combined.find("TODO_NAMED(\"nothing\""), std::string::npos);

    const std::string stubs = readText(dir.path() / "out" / "cindral_stubs.h");
    // rfind with position 0 is a starts-with test: the stub header opens with exactly these lines.
    EXPECT_EQ(stubs.rfind("#pragma once\n\n#include <cstdint>\n#include \"ps2_runtime.h\"\n#include \"ps2_syscalls.h\"\n\n", 0),
              0u);
    // Five declarations, one per stub or skipped function; they lack __restrict and spell
    // "PS2Runtime* runtime", unlike the functions header.
    EXPECT_EQ(countOf(stubs, "void "), 5u);
    EXPECT_EQ(countOf(stubs, "void memcpy_0x100010(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);\n"), 1u);

    const std::string header = readText(dir.path() / "out" / "cindral_functions.h");
    // The functions header forward-declares the types and lists ps2_main_0x100000 first.
    EXPECT_EQ(header.rfind("#ifndef CINDRAL_FUNCTIONS_H\n#define CINDRAL_FUNCTIONS_H\n\n#include <cstdint>\n\n"
                           "struct R5900Context;\nclass PS2Runtime;\n\n"
                           "void ps2_main_0x100000(uint8_t* rdram, R5900Context* ctx, PS2Runtime *runtime);\n",
                           0),
              0u);
    // Seven declarations: every function is declared here, stubs and skipped ones included.
    EXPECT_EQ(countOf(header, "(uint8_t* rdram, R5900Context* ctx, PS2Runtime *runtime);\n"), 7u);
    const std::string tail = "\n#endif // CINDRAL_FUNCTIONS_H\n";
    ASSERT_GE(header.size(), tail.size());
    EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
    EXPECT_EQ(driver->entryFunctionName, "ps2_main_0x100000");
    // generateOutput leaves decodedFunctions and stubBodies empty; generatedFunctions still counts
    // all seven.
    EXPECT_TRUE(driver->decodedFunctions.empty());
    EXPECT_TRUE(driver->stubBodies.empty());
    EXPECT_EQ(driver->reporter.generatedFunctions, 7u);
}

// The combined file is the prologue and every function's text with two line
// feeds, in emit-list order; each per-function file is the same text behind
// its own include lines, whatever the worker count.
TEST_F(DriverOutput, CombinedAndPerFunctionFormsHoldTheSameTexts) {
    // trees[0] collects the per-function form, trees[1] the combined form.
    std::map<std::string, std::string> trees[2];
    for (int single = 0; single < 2; ++single) {
        for (const char* workers : {"1", "3"}) {
            SCOPED_TRACE(std::string(single ? "combined" : "per-function") + " workers " + workers);
            // Clearing out stops files from an earlier round from surviving into this round's
            // tree.
            std::filesystem::remove_all(dir.path() / "out");
            setUp(mixedProgram(),
                  std::string(single ? "single_file_output = true\n" : "") + "output_worker_threads = " + workers + "\n",
                  kMixedConfig);
            ASSERT_TRUE(initializeAndRecompile());
            driver->generateOutput();
            auto tree = readTree(dir.path() / "out");
            // The first worker count sets the reference; the run with the other count must produce
            // an identical tree.
            if (trees[single].empty())
                trees[single] = tree;
            else
                EXPECT_EQ(tree, trees[single]);
        }
    }
    const std::string combined = trees[1].at("cindral_functions.cpp");
    const std::string& prologue = kExpectedCombinedPrologue;
    ASSERT_EQ(combined.rfind(prologue, 0), 0u);
    // Headers and registration file do not depend on the form.
    for (const char* shared : {"cindral_functions.h", "cindral_stubs.h", "register_functions.cpp"})
        EXPECT_EQ(trees[0].at(shared), trees[1].at(shared)) << shared;
    size_t perFunctionFiles = 0;
    std::string rebuilt = prologue;
    for (const Function& f : driver->functions) {
        const std::string file = driver->outputNames.at(f.start) + ".cpp";
        ASSERT_EQ(trees[0].count(file), 1u) << file;
        ++perFunctionFiles;
        std::string text = trees[0].at(file);
        // Stub and skipped files start with the stub prologue and hold one character after their
        // text, which is dropped before comparing.
        if (f.isStub || f.isSkipped) {
            const std::string& stubPrologue = kExpectedStubPrologue;
            ASSERT_EQ(text.rfind(stubPrologue, 0), 0u);
            text = text.substr(stubPrologue.size(), text.size() - stubPrologue.size() - 1);
        } else {
            // Recompiled functions carry the emitter's include block up to
            // the first line of the function's own text.
            const size_t body = text.find("// Function: ");
            ASSERT_NE(body, std::string::npos);
            text = text.substr(body);
        }
        rebuilt += text + "\n\n";
    }
    // The per-function tree holds one file per function plus the three shared files.
    EXPECT_EQ(perFunctionFiles + 3, trees[0].size());
    // Rebuilding in driver->functions order and matching the combined file pins the emit-list
    // order.
    EXPECT_EQ(rebuilt, combined);
}

// A configured entry inside a skipped function becomes a synthesised
// function named entry_100010 and ending where the guest function literally
// named entry_100010 starts: both would get one output name. The later one is
// renamed, so the combined file compiles and each gets a file of its own.
TEST_F(DriverOutput, AGuestFunctionNamedLikeASynthesisedEntryGetsANameOfItsOwn) {
    // The guest program is built from C source, so the test needs the cross compiler.
    if (!haveCrossCompiler()) GTEST_SKIP() << "no R5900 cross compiler";
    writeText(dir.path() / "program.c",
              "volatile int g;\n"
              "int work(int x) { int s = 0; for (int i = 0; i < x; i++) s += i * g; return s; }\n"
              "void entry_100010(void) { g = 5; }\n"
              "void _start(void) { g = work(10); entry_100010(); for (;;) __asm__ volatile(\"syscall\"); }\n");
    std::string error;
    ASSERT_TRUE(buildGuestProgram(dir.path() / "program.c", dir.path() / "program.elf", "_start", error)) << error;
    const fs::path out = dir.path() / "out";
    for (const bool combined : {true, false}) {
        SCOPED_TRACE(combined ? "combined" : "per-function");
        fs::remove_all(out);
        // Skipping work and adding an entry point at 0x100010 forces the synthesised function
        // described above.
        writeText(dir.path() / "config.toml",
                  configText(dir.path() / "program.elf", out, combined ? "single_file_output = true\n" : "",
                             "skip = [\"work\"]\nentry_points = [\"0x100010\"]\n"));
        driver = std::make_unique<Cindral>((dir.path() / "config.toml").string());
        // Driver output is captured and thrown away; generateOutput runs only on success, so the
        // capture always ends before the assertion can return early.
        testing::internal::CaptureStdout();
        const bool ok = initializeAndRecompile();
        if (ok) driver->generateOutput();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << summary();

        const Function* guest = nullptr;
        for (const Function& f : driver->functions)
            if (f.name == "entry_100010" && f.start != 0x100010) guest = &f;
        const Function* synthesised = function("entry_100010");
        ASSERT_TRUE(guest != nullptr && synthesised != nullptr && synthesised->start == 0x100010);
        // The clash exists only while the synthesised function ends exactly at the guest one, so
        // this guards the premise.
        ASSERT_EQ(synthesised->end, guest->start) << "the program's layout changed";
        const std::string name = "entry_100010_0x" + lowerHex(guest->start);
        EXPECT_EQ(driver->outputNames.at(0x100010), name);
        // The function at 0x100010 keeps the name; the guest function gets "_2" appended.
        EXPECT_EQ(driver->outputNames.at(guest->start), name + "_2");
        const auto warnings = events("output");
        // The rename is reported by exactly one "output" event, at the renamed function's address.
        EXPECT_EQ(warnings.size(), 1u);
        for (const auto& warning : warnings) {
            EXPECT_EQ(warning.message, "Output name " + name + " of entry_100010 at 0x" + lowerHex(guest->start) +
                                           " is already used by entry_100010 at 0x100010; renamed to " + name + "_2");
            EXPECT_EQ(warning.address, guest->start);
        }

        const auto tree = readTree(out);
        EXPECT_EQ(countOf(tree.at("cindral_functions.h"), "void " + name + "("), 1u);
        EXPECT_EQ(countOf(tree.at("cindral_functions.h"), "void " + name + "_2("), 1u);
        // Registration maps the guest address to the renamed function.
        EXPECT_NE(tree.at("register_functions.cpp").find("= " + name + "_2; // 0x" + lowerHex(guest->start)),
                  std::string::npos);
        if (!combined) {
            // One file per output name plus the three shared files, so the renamed function has a
            // file of its own.
            EXPECT_EQ(tree.size(), driver->outputNames.size() + 3);
            for (const std::string& file : {name, name + "_2"}) {
                ASSERT_EQ(tree.count(file + ".cpp"), 1u) << file;
                EXPECT_EQ(countOf(tree.at(file + ".cpp"), "void " + file + "("), 1u) << file;
            }
            continue;
        }
        // Sanitizer builds skip the host compile step.
        if (kSanitizerBuild) continue;
        const std::string includes = writeRuntimeStandin(dir.path() / "standin");
        int status = 0;
        for (const char* source : {"cindral_functions.cpp", "register_functions.cpp"}) {
            // -fsyntax-only checks that the combined and registration sources compile, without
            // producing objects.
            const std::string log = shell("g++ -std=c++20 -fsyntax-only -w -I'" + out.string() + "' " + includes +
                                              " '" + (out / source).string() + "'",
                                          status);
            EXPECT_EQ(status, 0) << source << "\n" << log.substr(0, 10000);
        }
    }
}

TEST_F(DriverOutput, WorkerCountFollowsTheConfigurationAndTheHost) {
    struct Case {
        const char* general;
        uint32_t hardware;
        uint32_t expected;
    };
    // Low memory mode forces 1; an explicit 4 is kept; 0 on 8 hardware threads gives 7; no setting
    // gives 1 on 1 or 0 reported threads; 64 on 4 hardware threads is cut to 8.
    const Case cases[] = {
        {"output_worker_threads = 4\nlow_memory_mode = true\n", 8, 1},
        {"output_worker_threads = 4\n", 8, 4},
        {"output_worker_threads = 0\n", 8, 7},
        {"", 1, 1},
        {"", 0, 1},
        {"output_worker_threads = 64\n", 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.general);
        // The injected query makes the host's thread count part of each case.
        setHostHardwareConcurrencyQuery([&c] { return c.hardware; });
        setUp(mixedProgram(), c.general);
        const bool ok = driver->initialize();
        const uint32_t workers = driver->outputWorkerCount();
        // The default query is restored before the assertion, so a failing case cannot leave the
        // injected one in place.
        setHostHardwareConcurrencyQuery({});
        ASSERT_TRUE(ok);
        EXPECT_EQ(workers, c.expected);
    }
}

TEST_F(DriverOutput, TheProgressLineNamesTheWorkersOnlyForTwoOrMoreFunctions) {
    struct Case {
        size_t functions;
        const char* general;
        bool line;
    };
    // Three functions and 4 workers print the line; one function or low memory mode, which forces
    // one worker, do not.
    const Case cases[] = {{3, "output_worker_threads = 4\n", true},
                          {1, "output_worker_threads = 4\n", false},
                          {3, "output_worker_threads = 4\nlow_memory_mode = true\n", false}};
    for (const Case& c : cases) {
        GuestProgram p;
        for (size_t i = 0; i < c.functions; ++i) {
            for (uint32_t w : {addiuV0(uint16_t(i)), kJrRa, kNop, kNop}) p.text.push_back(w);
            p.symbols.push_back({"f" + std::to_string(i), kTextBase + uint32_t(16 * i), 16});
        }
        setUp(p, c.general);
        ASSERT_TRUE(initializeAndRecompile());
        // Only generateOutput's stdout is captured, so the line must come from the output phase.
        testing::internal::CaptureStdout();
        driver->generateOutput();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("[recompiler] generating function output with 4 worker(s)\n") != std::string::npos, c.line)
            << out;
    }
}

}  // namespace
}  // namespace cindral::driver_test
