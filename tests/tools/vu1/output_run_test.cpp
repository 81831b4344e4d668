// Whole runs of the tool that end in the output forms: the "wrote" lines and
// exit statuses for good files, a full device, a missing directory and a
// split run, in child processes.

#include <gtest/gtest.h>

#include <filesystem>

#include "output_test_support.h"
#include "runtime/vu/vu_test_encoder.h"
#include "velloc_test_support.h"

using namespace vellocTest;

namespace {

// Builds a program whose first pair branches to the label "second", so it has two exit paths, and
// writes its image as image.bin in `dir`; returns that path.
std::string writeImage(const std::string& dir)
{
    vutest::VuProgram program;
    program.lower("B second");
    program.lower("NOP");
    program.upper("ADD.xyzw VF01, VF02, VF03");
    program.exit();
    program.label("second");
    program.upper("MUL.xyzw VF01, VF02, VF03");
    program.exit();
    const std::string path = dir + "/image.bin";
    writeBytes(path, imageOf(program));
    return path;
}

} // namespace

TEST(OutputRun, WroteLinesAndStatuses)
{
    const std::string dir = scratchDir("output_run");
    const std::string image = writeImage(dir);
    // The first line of the tool's error stream for this one-entry image.
    const std::string head = "1 entries, link VI mask 0x0\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string lastLine;
    };
    // The failing cases still end with the same "wrote" line as a good one, and differ only in the
    // exit status of 1.
    const Case cases[] = {
        {"lean", {"--out", dir + "/lean.cpp"}, 0, "wrote " + dir + "/lean.cpp (lean)\n"},
        {"step", {"--out", dir + "/step.cpp", "--interp-steps"}, 0, "wrote " + dir + "/step.cpp\n"},
        {"lean on a full device", {"--out", "/dev/full"}, 1, "wrote /dev/full (lean)\n"},
        {"step on a full device", {"--out", "/dev/full", "--interp-steps"}, 1, "wrote /dev/full\n"},
        {"lean into a missing directory", {"--out", dir + "/none/x.cpp"}, 1, "wrote " + dir + "/none/x.cpp (lean)\n"},
        {"split with the step form writes no part", {"--out", dir + "/both.cpp", "--split", "--interp-steps"}, 0,
         "wrote " + dir + "/both.cpp\n"},
        {"split", {"--out", dir + "/split.cpp", "--split"}, 0, "wrote " + dir + "/split.cpp (lean)\n"},
    };
    for (const Case& c : cases) {
        // Skips a /dev/full case where the device does not exist; c.args[1] is always the value
        // that follows "--out".
        if (c.args[1] == "/dev/full" && !std::filesystem::exists("/dev/full"))
            continue;
        std::vector<std::string> args{"--image", image};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        // Without this check, the substr below would throw when the error stream is shorter than
        // the expected line.
        ASSERT_GE(run.err.size(), c.lastLine.size()) << c.name;
        EXPECT_EQ(run.err.substr(run.err.size() - c.lastLine.size()), c.lastLine) << c.name << "\n" << run.err;
        // A match found at position 0 means the error stream starts with the head line.
        EXPECT_EQ(run.err.rfind(head, 0), 0u) << c.name << "\n" << run.err;
    }
    // The split run with --interp-steps must have written no part file, while the plain split run
    // writes part0.
    EXPECT_FALSE(fileExists(dir + "/both.part0.cpp"));
    EXPECT_TRUE(fileExists(dir + "/split.part0.cpp"));
    // The plain split run also reports each part it writes; only the start of that line is
    // matched.
    const ToolRun split = runTool({"--image", image, "--out", dir + "/split2.cpp", "--split"});
    EXPECT_NE(split.err.find("wrote " + dir + "/split2.part0.cpp ("), std::string::npos) << split.err;
}
