// The command line: option scan, environment words, entry values, and the
// driver's exits in child processes.

#include <gtest/gtest.h>

#include "tools/vu1/tool_driver.h"
#include "velloc_test_support.h"

using namespace vellocTest;

namespace {

// Status 2 with this text covers a missing or doubled image source, a missing output path, and an
// empty command line.
const std::string kUsage =
    "usage: velloc (--elf ELF | --image BIN) --out FILE.cpp [--entries a,b,...] [--exact] [--interp-steps] "
    "[--split]\n";

// The split is on single spaces only, and runs of spaces yield no empty words, so "a  b" gives
// {"a", "b"}. Tabs stay inside words, which the "+8,\t16" case relies on.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            words.push_back(text.substr(at, end - at));
        // Moving past end + 1 skips the space; at the last word, end equals size and the loop
        // ends.
        at = end + 1;
    }
    return words;
}

} // namespace

TEST(OptionScan, Table)
{
    struct Case {
        const char* args;
        int status;
        std::string message;
        std::string elf, image, out;
        std::vector<uint32_t> entries;
        bool exact, split, step;
    };
    const Case cases[] = {
        {"", 2, kUsage, "", "", "", {}, false, false, false},
        {"--image a.bin --out a.cpp", 0, "", "", "a.bin", "a.cpp", {}, false, false, false},
        {"--out x.cpp --image a.bin --out", 2, kUsage, "", "a.bin", "", {}, false, false, false},
        {"--elf a.elf --image b.bin --out x.cpp", 2, kUsage, "a.elf", "b.bin", "x.cpp", {}, false, false, false},
        {"--out x.cpp --frobnicate --elf a.elf", 2, "unknown argument --frobnicate\n", "", "", "x.cpp", {}, false,
         false, false},
        {"--image a --out --exact", 0, "", "", "a", "--exact", {}, false, false, false},
        {"--elf=x --out o", 2, "unknown argument --elf=x\n", "", "", "o", {}, false, false, false},
        {"--ELF x", 2, "unknown argument --ELF\n", "", "", "", {}, false, false, false},
        {"-elf x", 2, "unknown argument -elf\n", "", "", "", {}, false, false, false},
        {"--image a --out o --entries 0x10,040,8", 0, "", "", "a", "o", {16, 32, 8}, false, false, false},
        {"--image a --out o --entries 0,16 --entries 32,", 0, "", "", "a", "o", {0, 16, 32}, false, false, false},
        {"--image a --out o --entries 4294967312", 0, "", "", "a", "o", {16}, false, false, false},
        {"--image a --out o --entries \"\"", 0, "", "", "a", "o", {}, false, false, false},
        {"--image a --out o --entries 32,0", 0, "", "", "a", "o", {32, 0}, false, false, false},
        {"--image a --out o --entries 8,16,8,0x10", 0, "", "", "a", "o", {8, 16}, false, false, false},
        {"--image a --out o --entries +8,\t16", 0, "", "", "a", "o", {8, 16}, false, false, false},
        {"--image a --out o --entries 16x", 0, "", "", "a", "o", {16}, false, false, false},
        {"--image a --out o --exact --split --interp-steps --exact", 0, "", "", "a", "o", {}, true, true, true},
        {"--image a --out o --entries ,8", 2, "bad --entries value \n", "", "a", "o", {}, false, false, false},
        {"--image a --out o --entries 8,,16", 2, "bad --entries value \n", "", "a", "o", {8}, false, false, false},
        {"--image a --out o --entries zz", 2, "bad --entries value zz\n", "", "a", "o", {}, false, false, false},
        {"--image a --out o --entries 0x", 0, "", "", "a", "o", {0}, false, false, false},
        {"--image a --out o --entries 99999999999999999999", 2, "bad --entries value 99999999999999999999\n", "",
         "a", "o", {}, false, false, false},
        {"--image a --out o --entries 4", 2, "bad entry 0x4\n", "", "a", "o", {}, false, false, false},
        {"--image a --out o --entries 16384", 2, "bad entry 0x4000\n", "", "a", "o", {}, false, false, false},
        {"--image a --out o --entries 16376", 0, "", "", "a", "o", {16376}, false, false, false},
        {"--image a --out o --entries -8", 2, "bad entry 0xfffffff8\n", "", "a", "o", {}, false, false, false},
        {"--entries 4 --frobnicate", 2, "bad entry 0x4\n", "", "", "", {}, false, false, false},
        {"--elf \"\" --image b --out x", 0, "", "\"\"", "b", "x", {}, false, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = split(c.args);
        // A word of two double quotes becomes an empty argument, which split cannot produce on its
        // own.
        for (std::string& a : args)
            if (a == "\"\"")
                a.clear();
        const OptionScan scan = scanOptions(args);
        EXPECT_EQ(scan.status, c.status) << c.args;
        EXPECT_EQ(scan.message, c.message) << c.args;
        if (c.status == 0) {
            EXPECT_EQ(scan.options.elfPath, std::string(c.elf) == "\"\"" ? "" : c.elf) << c.args;
            EXPECT_EQ(scan.options.imagePath, c.image) << c.args;
            EXPECT_EQ(scan.options.outPath, c.out) << c.args;
            EXPECT_EQ(scan.options.entries, c.entries) << c.args;
            EXPECT_EQ(scan.options.exact, c.exact) << c.args;
            EXPECT_EQ(scan.options.split, c.split) << c.args;
            EXPECT_EQ(scan.options.stepForm, c.step) << c.args;
        }
    }
}

TEST(OptionScan, EnvironmentWordsComeLast)
{
    // argv[0] is dropped, and only the words after it start the list.
    char prog[] = "velloc";
    char out[] = "--out";
    char* argv[] = {prog, out};
    struct Case {
        const char* env;
        std::vector<std::string> words;
    } cases[] = {
        {nullptr, {"--out"}},
        {"", {"--out"}},
        {" \t\n\v\f\r", {"--out"}},
        {"a.cpp --image a.bin", {"--out", "a.cpp", "--image", "a.bin"}},
        {"\ta.cpp\r\n--image\fa.bin\v", {"--out", "a.cpp", "--image", "a.bin"}},
        {"'x y'", {"--out", "'x", "y'"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(argumentList(2, argv, c.env), c.words) << (c.env ? c.env : "(unset)");
}

// The whole driver in a child: lines, statuses, and no file read or written on
// command-line faults.
TEST(ToolDriver, ExitsInChildProcesses)
{
    // The scratch directory is cleared, so only the files written here exist.
    const std::string dir = scratchDir("driver_exits");
    const std::string image = dir + "/a.bin";
    const std::string out = dir + "/a.cpp";
    writeBytes(image, nopImage());
    // This file is one byte short of a 16 KiB image, so the driver must reject it.
    writeBytes(dir + "/short.bin", std::vector<uint8_t>(16383, 0));
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
        int status;
        std::string errPrefix;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, 2, kUsage},
        {{}, "--image " + image + " --out " + out, 0, "0 entries, link VI mask 0x0\n"},
        {{"--out"}, out + " --image " + image, 0, "0 entries"},
        {{"--out", out, "--frobnicate", "--elf", dir + "/none.elf"}, std::nullopt, 2, "unknown argument --frobnicate\n"},
        {{"--elf", dir + "/none.elf", "--out", out}, std::nullopt, 1, "velloc: cannot read ELF\n"},
        {{"--elf", image, "--out", out}, std::nullopt, 1, "velloc: not an ELF\n"},
        {{"--image", dir + "/none.bin", "--out", out}, std::nullopt, 1, "velloc: bad image\n"},
        {{"--image", dir + "/short.bin", "--out", out}, std::nullopt, 1, "velloc: bad image\n"},
        {{"--image", dir, "--out", out}, std::nullopt, 1, "velloc: bad image\n"},
        {{"--elf", dir, "--out", out}, std::nullopt, 1, "velloc: not an ELF\n"},
        {{"--image", "/dev/zero", "--out", out}, std::nullopt, 0, "0 entries"},
        {{"--elf", "/dev/zero", "--out", out}, std::nullopt, 1, "velloc: cannot read ELF\n"},
        {{"--image", image, "--out", out, "--entries", "3"}, std::nullopt, 2, "bad entry 0x3\n"},
        {{"--image", image, "--out", out}, "--entries x", 2, "bad --entries value x\n"},
    };
    for (const Case& c : cases) {
        // The output is removed before each run, so its existence afterwards reflects this case
        // alone.
        std::filesystem::remove(out);
        const ToolRun run = runTool(c.args, c.env);
        EXPECT_EQ(run.status, c.status) << c.errPrefix;
        // Only the start of stderr is compared, which lets success lines carry more text after "0
        // entries".
        EXPECT_EQ(run.err.substr(0, c.errPrefix.size()), c.errPrefix) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(fileExists(out), c.status == 0) << c.errPrefix;
    }
}

// The same words give the same run whether they come on the command line or
// from DRAVO_VU1_RECOMP_FLAGS.
TEST(ToolDriver, EnvironmentWordsActLikeArguments)
{
    const std::string dir = scratchDir("driver_env");
    writeBytes(dir + "/a.bin", nopImage());
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"--image", dir + "/a.bin", "--out", dir + "/a.cpp"},
        {"--image", dir + "/a.bin", "--out", dir + "/a.cpp", "--entries", "0x10,8", "--interp-steps"},
        {"--out", dir + "/a.cpp", "--bogus"},
        {"--image", dir + "/a.bin", "--out"},
        {"--image", dir + "/a.bin", "--out", dir + "/a.cpp", "--entries", "12"},
    };
    for (const std::vector<std::string>& words : lists) {
        std::string joined;
        for (const std::string& w : words)
            joined += (joined.empty() ? "" : "\t ") + w;
        const ToolRun fromArgs = runTool(words);
        const ToolRun fromEnv = runTool({}, joined);
        EXPECT_EQ(fromArgs.status, fromEnv.status) << joined;
        EXPECT_EQ(fromArgs.err, fromEnv.err) << joined;
    }
    // Command-line arguments come first: a path given in the variable replaces it.
    const ToolRun replaced = runTool({"--image", dir + "/none.bin", "--out", dir + "/a.cpp"}, "--image " + dir + "/a.bin");
    // none.bin does not exist, so status 0 shows that the later --image from the variable was the
    // one used.
    EXPECT_EQ(replaced.status, 0) << replaced.err;
}
