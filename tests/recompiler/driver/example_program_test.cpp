// The built-in example of the README: examples/hello is built with the cross
// compiler, cindral runs on its configuration from a directory laid out like
// the repository root, and every generated source compiles against the test
// stand-in of the runtime, plainly and with the logging switches.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "driver_test_support.h"

namespace cindral::driver_test {
namespace {

TEST(ExampleProgram, TheExampleRecompilesAndItsOutputCompiles) {
    if (kSanitizerBuild) GTEST_SKIP() << "compiled in the plain build";
    if (!haveCrossCompiler()) GTEST_SKIP() << "no R5900 cross compiler";
    int status = 0;
    shell("command -v g++", status);
    if (status != 0) GTEST_SKIP() << "no host compiler";

    TempDir dir;
    // The configuration's paths are relative to the repository root.
    const fs::path elf = dir.path() / "build/examples/hello/hello.elf";
    const std::string built =
        shell("bash '" SOURCE_DIR "/examples/hello/build.sh' '" + elf.string() + "'", status);
    ASSERT_EQ(status, 0) << built;
    const std::string root = dir.path().string();
    const ProcessResult r = runCindralProcess({SOURCE_DIR "/examples/hello/cindral.toml"}, [&root] {
        if (chdir(root.c_str()) != 0) _exit(99);
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("[recompiler] generating function output with 2 worker(s)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Recompilation completed successfully\n"), std::string::npos);

    const fs::path out = dir.path() / "build/examples/hello/out";
    const std::map<std::string, std::string> tree = readTree(out);
    for (const char* file : {"cindral_functions.h", "cindral_stubs.h", "register_functions.cpp"})
        EXPECT_EQ(tree.count(file), 1u) << file;
    bool haveMain = false;
    for (const auto& [file, text] : tree) haveMain = haveMain || file.rfind("ps2_main_0x", 0) == 0;
    EXPECT_TRUE(haveMain);

    const std::string includes = writeRuntimeStandin(dir.path() / "standin");
    std::ostringstream jobs;
    size_t sources = 0;
    for (const auto& [file, text] : tree) {
        if (fs::path(file).extension() != ".cpp") continue;
        ++sources;
        for (const char* flags : {"", "-D_DEBUG -DPS2_FUNCTION_LOG_TRACKER"})
            jobs << "g++ -std=c++20 -fsyntax-only -w " << flags << " -I'" << out.string() << "' " << includes << " '"
                 << (out / file).string() << "' || echo 'FAILED: " << file << " " << flags << "'\n";
    }
    EXPECT_GT(sources, 3u);
    const std::string log = runJobs(dir.path(), jobs.str());
    EXPECT_EQ(log.find("FAILED"), std::string::npos) << log.substr(0, 20000);
}

}  // namespace
}  // namespace cindral::driver_test
