/*
 * Tests how ConfigManager turns a TOML file into a RecompilerConfig and what it reports while
 * doing so. Each test writes text into a fresh temporary directory through the ConfigFiles
 * fixture, loads it, and checks the resulting fields and the events recorded by a
 * RecompilerReporter. The fixture pins the host concurrency query to 8 in SetUp and clears it in
 * TearDown, so worker-count clamping is deterministic unless a test overrides it. A successful
 * load leaves one Info event, while a failing load leaves a first event, then one Error event
 * carrying the exception text, and then throws. The cases cover defaults, type mismatches,
 * selector lists, patches, MMIO marks, jump tables, integer range limits and which kinds of file
 * are opened at all.
 */
#include "recompiler/input/config_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recompiler/model/host_concurrency.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;
using Severity = RecompilerReporter::Severity;

// Gives every test its own directory and a file counter, so files written within a test or across
// tests never collide.
class ConfigFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id plus this process-wide counter make each directory unique per test, even
        // when several test processes run at once.
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("cindral_config_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(dir_);
        // With the query returning 8, the upper worker clamp seen in WorkerCountClamp is 16.
        setHostHardwareConcurrencyQuery([] { return 8u; });
    }
    void TearDown() override {
        // An empty function restores the default query, so later tests in the binary never see the
        // fake value.
        setHostHardwareConcurrencyQuery({});
        fs::remove_all(dir_);
    }

    std::string write(const std::string& text) {
        // Each call takes the next number from files_, so a test may write and keep several files.
        std::string path = (dir_ / ("c" + std::to_string(files_++) + ".toml")).string();
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is handed to a reader.
        std::ofstream(path) << text;
        return path;
    }

    RecompilerConfig load(const std::string& text) {
        // Events go to the fixture's reporter_, which persists across loads within one test, so
        // tests that count events either load once or clear it first.
        ConfigManager manager(write(text), &reporter_);
        return manager.loadConfig();
    }

    // The text of the exception that reading `path` throws, after checking
    // that it came with exactly one "config" error event carrying it.
    static std::string failureOf(const std::string& path) {
        // A local reporter keeps these counts independent of reporter_, and being static lets the
        // method run on another thread.
        RecompilerReporter reporter;
        try {
            ConfigManager(path, &reporter).loadConfig();
        } catch (const std::exception& error) {
            EXPECT_EQ(reporter.events.size(), 2u) << path;
            if (reporter.events.size() == 2) {
                EXPECT_EQ(reporter.events[1].severity, Severity::Error);
                EXPECT_EQ(reporter.events[1].category, "config");
                EXPECT_EQ(reporter.events[1].message, std::string("Error parsing configuration file: ") + error.what());
            }
            return error.what();
        }
        // Reaching here means loadConfig returned normally.
        ADD_FAILURE() << "no exception for " << path;
        return {};
    }

    // Keys appended after this text without a table header land in the [general] table.
    static constexpr const char* kGeneral = "[general]\ninput = \"in.elf\"\noutput = \"out\"\n";

    RecompilerReporter reporter_;
    fs::path dir_;
    int files_ = 0;
};

TEST_F(ConfigFiles, MinimalFileGivesDefaults) {
    RecompilerConfig config = load(kGeneral);
    EXPECT_EQ(config.inputPath, "in.elf");
    EXPECT_EQ(config.outputPath, "out");
    EXPECT_EQ(config.ghidraMapPath, "");
    EXPECT_FALSE(config.singleFileOutput);
    EXPECT_FALSE(config.lowMemoryMode);
    EXPECT_EQ(config.outputWorkerThreads, 0u);
    EXPECT_FALSE(config.patchSyscalls);
    // patchCop0 and patchCache default to true, while patchSyscalls defaults to false.
    EXPECT_TRUE(config.patchCop0);
    EXPECT_TRUE(config.patchCache);
    EXPECT_TRUE(config.skipFunctions.empty());
    EXPECT_TRUE(config.stubFunctions.empty());
    EXPECT_TRUE(config.entryPoints.empty());
    EXPECT_TRUE(config.instructionPatches.empty());
    EXPECT_TRUE(config.mmioByInstruction.empty());
    EXPECT_TRUE(config.jumpTables.empty());
    ASSERT_EQ(reporter_.events.size(), 1u);
    EXPECT_EQ(reporter_.events[0].severity, Severity::Info);
    EXPECT_EQ(reporter_.events[0].category, "config");
    // rfind starting at position 0 only matches at the start, so this checks the message prefix.
    EXPECT_EQ(reporter_.events[0].message.rfind("Parsing toml file: ", 0), 0u);
}

TEST_F(ConfigFiles, EveryGeneralKeyIsRead) {
    RecompilerConfig config = load(
        "[general]\ninput = \"a\"\noutput = \"b\"\nghidra_output = \"map.csv\"\n"
        "single_file_output = true\nlow_memory_mode = true\noutput_worker_threads = 3\n"
        "patch_syscalls = true\npatch_cop0 = false\npatch_cache = false\n");
    EXPECT_EQ(config.ghidraMapPath, "map.csv");
    EXPECT_TRUE(config.singleFileOutput);
    EXPECT_TRUE(config.lowMemoryMode);
    EXPECT_EQ(config.outputWorkerThreads, 3u);
    EXPECT_TRUE(config.patchSyscalls);
    EXPECT_FALSE(config.patchCop0);
    EXPECT_FALSE(config.patchCache);
}

// Optional keys of the wrong type keep their defaults silently.
TEST_F(ConfigFiles, OptionalKeysOfOtherTypesKeepDefaults) {
    // Each value has the wrong TOML type: a string or integer where a boolean is read, an integer
    // for a path, and a string for the worker count, which is not converted.
    RecompilerConfig config = load(std::string(kGeneral) +
                                   "patch_cop0 = \"no\"\npatch_cache = 0\nsingle_file_output = 1\n"
                                   "ghidra_output = 5\noutput_worker_threads = \"4\"\n");
    EXPECT_TRUE(config.patchCop0);
    EXPECT_TRUE(config.patchCache);
    EXPECT_FALSE(config.singleFileOutput);
    EXPECT_EQ(config.ghidraMapPath, "");
    EXPECT_EQ(config.outputWorkerThreads, 0u);
    // No warning is added for these mismatches, only the opening Info event.
    EXPECT_EQ(reporter_.events.size(), 1u);
}

// One clamp case: keys appended under [general], the value the concurrency query returns, the
// expected worker count, and the expected warning text.
struct WorkerCase {
    const char* keys;
    uint32_t hardware;
    uint32_t expected;
    const char* warning;  // empty: no warning
};

TEST_F(ConfigFiles, WorkerCountClamp) {
    // Negative values clamp to 0 and values above the limit to 16 with a warning; 16 itself passes
    // silently. With hardware 0 the limit is 0, so 1 is clamped. The singular key is read too, an
    // integer plural key overrides it, and a string plural key falls back to the singular 4.
    const WorkerCase cases[] = {
        {"output_worker_threads = -3", 8, 0,
         "output_worker_threads value -3 is out of range; clamped to 0."},
        {"output_worker_threads = 100", 8, 16,
         "output_worker_threads value 100 is out of range; clamped to 16."},
        {"output_worker_threads = 16", 8, 16, ""},
        {"output_worker_threads = 0", 8, 0, ""},
        {"output_worker_threads = 1", 0, 0,
         "output_worker_threads value 1 is out of range; clamped to 0."},
        {"output_worker_thread = 4", 8, 4, ""},
        {"output_worker_thread = 4\noutput_worker_threads = 2", 8, 2, ""},
        {"output_worker_thread = 4\noutput_worker_threads = \"2\"", 8, 4, ""},
        {"output_worker_threads = 9223372036854775807", 8, 16,
         "output_worker_threads value 9223372036854775807 is out of range; clamped to 16."},
    };
    for (const WorkerCase& c : cases) {
        // Without clearing, a warning from an earlier case would still be found in the shared
        // reporter.
        reporter_.events.clear();
        setHostHardwareConcurrencyQuery([h = c.hardware] { return h; });
        RecompilerConfig config = load(std::string(kGeneral) + c.keys + "\n");
        EXPECT_EQ(config.outputWorkerThreads, c.expected) << c.keys;
        std::string warning;
        // The last warning wins, and with none the string stays empty to match the rows that
        // expect no warning.
        for (const auto& event : reporter_.events)
            if (event.severity == Severity::Warning) warning = event.message;
        EXPECT_EQ(warning, c.warning) << c.keys;
    }
}

TEST_F(ConfigFiles, SelectorListsPreferGeneralArrays) {
    // An array under [general] wins even when empty, as skip shows; a non-array such as the string
    // stubs falls back to the top-level array.
    RecompilerConfig config = load(
        "stubs = [\"top\"]\nskip = [\"s1\", \"s2\"]\n"
        "[general]\ninput = \"a\"\noutput = \"b\"\nstubs = \"notalist\"\nskip = []\n");
    EXPECT_EQ(config.stubFunctions, std::vector<std::string>{"top"});
    EXPECT_TRUE(config.skipFunctions.empty());
}

TEST_F(ConfigFiles, EntryPointsMergeAndSortAsText) {
    RecompilerConfig config = load(
        "untracked_stubs = [\"0x100\", \"9\", \"10\"]\n"
        "[general]\ninput = \"a\"\noutput = \"b\"\nentry_points = [\"0x200\", \"0x100\"]\n");
    // The two lists merge with "0x100" kept once, and sorting compares text, so "10" precedes "9".
    EXPECT_EQ(config.entryPoints, (std::vector<std::string>{"0x100", "0x200", "10", "9"}));
    // Each selector remembers the list that first wrote it.
    EXPECT_EQ(config.entryPointLists, (std::unordered_map<std::string, std::string>{
                                          {"0x100", "entry_points"}, {"0x200", "entry_points"},
                                          {"9", "untracked_stubs"}, {"10", "untracked_stubs"}}));
}

TEST_F(ConfigFiles, InstructionPatches) {
    // Only the first two entries survive: the third lacks a value, the fourth has a boolean
    // address and the fifth a float value, all dropped without an exception. An integer value is
    // rendered as hex text such as "0x0", while a string value is kept verbatim.
    RecompilerConfig config = load(std::string(kGeneral) +
                                   "[[patches.instructions]]\naddress = \"0x100\"\nvalue = 0\n"
                                   "[[patches.instructions]]\naddress = 512\nvalue = \"0x0000ABCD\"\n"
                                   "[[patches.instructions]]\naddress = 768\n"
                                   "[[patches.instructions]]\naddress = true\nvalue = 1\n"
                                   "[[patches.instructions]]\naddress = 1024\nvalue = 1.5\n");
    EXPECT_EQ(config.instructionPatches.size(), 2u);
    EXPECT_EQ(config.instructionPatches.at(0x100), "0x0");
    EXPECT_EQ(config.instructionPatches.at(512), "0x0000ABCD");

    // "0x100" and 256 name the same address, so one entry remains and the later value wins; -1 is
    // rendered as the 32-bit text "0xffffffff".
    config = load(std::string(kGeneral) +
                  "[[patches.instructions]]\naddress = \"0x100\"\nvalue = 0\n"
                  "[[patches.instructions]]\naddress = 256\nvalue = -1\n");
    ASSERT_EQ(config.instructionPatches.size(), 1u);
    EXPECT_EQ(config.instructionPatches.at(0x100), "0xffffffff");
}

TEST_F(ConfigFiles, MmioMarks) {
    RecompilerConfig config =
        load(std::string(kGeneral) + "[mmio]\n\"0x100\" = 512\n\"64\" = \"0x20\"\n\"010\" = true\n");
    EXPECT_EQ(config.mmioByInstruction.size(), 3u);
    EXPECT_EQ(config.mmioByInstruction.at(256), 512u);
    EXPECT_EQ(config.mmioByInstruction.at(64), 32u);
    EXPECT_EQ(config.mmioByInstruction.at(8), 0u);
}

TEST_F(ConfigFiles, Utf8TextIsAccepted) {
    RecompilerConfig config =
        load("[general]\ninput = \"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae\"\noutput = 'b'\n");
    EXPECT_EQ(config.inputPath, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae");
}

TEST_F(ConfigFiles, JumpTables) {
    // Only the first and last tables are kept: the table at address 0, the one without entries and
    // the one whose entry lacks a target do not appear. In the first table, the bare 5 is skipped
    // but still uses position 1, so the next target gets index 2, and an explicit index 7 is taken
    // as given.
    RecompilerConfig config = load(std::string(kGeneral) +
                                   "[[jump_tables.table]]\naddress = \"0x1000\"\nbase_register = 4\n"
                                   "entries = [{target = 16}, 5, {target = 32}, {index = 7, target = 48}]\n"
                                   "[[jump_tables.table]]\naddress = 0\nentries = [{target = 1}]\n"
                                   "[[jump_tables.table]]\naddress = 0x2000\n"
                                   "[[jump_tables.table]]\naddress = 0x3000\nentries = [{index = 1}]\n"
                                   "[[jump_tables.table]]\naddress = -1\nentries = [{target = \"0x10\"}]\n");
    ASSERT_EQ(config.jumpTables.size(), 2u);
    const JumpTable& first = config.jumpTables[0];
    EXPECT_EQ(first.address, 0x1000u);
    EXPECT_EQ(first.baseRegister, 4u);
    ASSERT_EQ(first.entries.size(), 3u);
    EXPECT_EQ(first.entries[0].index, 0u);
    EXPECT_EQ(first.entries[0].target, 16u);
    EXPECT_EQ(first.entries[1].index, 2u);
    EXPECT_EQ(first.entries[1].target, 32u);
    EXPECT_EQ(first.entries[2].index, 7u);
    EXPECT_EQ(first.entries[2].target, 48u);
    // Address -1 is taken as its 32-bit pattern, and the string target "0x10" is parsed as 16.
    EXPECT_EQ(config.jumpTables[1].address, 0xFFFFFFFFu);
    EXPECT_EQ(config.jumpTables[1].entries[0].target, 0x10u);
}

// Every failing file gives exactly one "config" error event carrying the
// exception's text, then the same exception, with and without a reporter.
TEST_F(ConfigFiles, BadFilesFailWithOneEvent) {
    const std::string missingPath = (dir_ / "does-not-exist.toml").string();
    // These cover a syntax error, a missing or non-table [general], missing or non-string required
    // paths (strict, unlike optional keys), non-string selectors, non-table patches, unparseable
    // addresses or MMIO keys, an MMIO value over 64 bits, malformed long binary literals and
    // malformed UTF-8.
    const char* badTexts[] = {
        "this is not toml ===",
        "[other]\nx = 1\n",
        "[general]\noutput = \"b\"\n",
        "[general]\ninput = \"a\"\n",
        "[general]\ninput = 5\noutput = \"b\"\n",
        "general = 1\n",
        "[general]\ninput = \"a\"\noutput = \"b\"\nentry_points = [\"0x1\", 2]\n",
        "[general]\ninput = \"a\"\noutput = \"b\"\nskip = [1]\n",
        "stubs = [true]\n[general]\ninput = \"a\"\noutput = \"b\"\n",
        "[general]\ninput = \"a\"\noutput = \"b\"\n[patches]\ninstructions = [5]\n",
        ("[general]\ninput = \"a\"\noutput = \"b\"\n[[patches.instructions]]\n"
         "address = \"zzz\"\nvalue = 1\n"),
        "[general]\ninput = \"a\"\noutput = \"b\"\n[mmio]\nnotanumber = 1\n",
        "[general]\ninput = \"a\"\noutput = \"b\"\n[mmio]\n\"0x1\" = \"0x10000000000000000\"\n",
        "[general]\ninput = \"a\"\noutput = \"b\"\n[[jump_tables.table]]\naddress = \"x\"\n",
        // Long binary integers run on by characters that make the file malformed.
        "x = [0b111111111111111111111111111111111111111111111111111111111111111af]\n",
        "x = 0b111111111111111111111111111111111111111111111111111111111111111_\n",
        // Malformed UTF-8 inside strings and keys (once crashed the parser).
        "'\xc7''",
        "[general]\ninput = \"\xed\xa0\x80\"\noutput = \"b\"\n",
        "[general]\ninput = '\xc0\xaf'\noutput = \"b\"\n",
        "[general]\ninput = \"a\xf4\x90\x80\x80\"\noutput = \"b\"\n",
    };
    std::vector<std::string> paths{missingPath};
    for (const char* text : badTexts) paths.push_back(write(text));

    for (const std::string& path : paths) {
        RecompilerReporter reporter;
        std::string thrown;
        try {
            ConfigManager(path, &reporter).loadConfig();
            ADD_FAILURE() << "no exception for " << path;
        } catch (const std::exception& error) {
            thrown = error.what();
        }
        ASSERT_EQ(reporter.events.size(), 2u) << path;
        const auto& event = reporter.events[1];
        EXPECT_EQ(event.severity, Severity::Error);
        EXPECT_EQ(event.category, "config");
        EXPECT_EQ(event.message, "Error parsing configuration file: " + thrown);
        // Configuration errors carry no address.
        EXPECT_FALSE(event.hasAddress);

        // Without a reporter the same file still throws, so reporting is optional and failure does
        // not depend on it.
        EXPECT_ANY_THROW(ConfigManager(path, nullptr).loadConfig()) << path;
    }
}

// Integer literals at and just beyond both ends of the signed 64-bit range, in
// every base, at three places in the file (one that nothing reads). The parser
// saturates or wraps those beyond; they must end the reading instead.
TEST_F(ConfigFiles, IntegersOutsideTheSigned64BitRangeFailTheReading) {
    // These runs of digits build binary literals of exactly 2^63 - 1, 2^63, and 2^64 + 1.
    const std::string ones63(63, '1'), zeros63(63, '0'), zeros64(64, '0');
    struct Literal {
        std::string text;
        bool fits;
    };
    // The boundaries are 2^63 - 1 and -2^63; for example 0x8000000000000000 is 2^63 and fails, 0o
    // followed by 21 sevens is 2^63 - 1 and fits, and leading zeros after a prefix add nothing.
    const Literal literals[] = {
        {"9223372036854775807", true},
        {"+9_223_372_036_854_775_807", true},
        {"9223372036854775808", false},
        {"+9223372036854775808", false},
        {"99_999_999_999_999_999_999", false},
        {"-9223372036854775808", true},
        {"-9223372036854775809", false},
        {"-99999999999999999999", false},
        {"0x7FFFFFFFFFFFFFFF", true},
        {"0x0000_7fff_ffff_ffff_ffff", true},
        {"0x8000000000000000", false},
        {"0x10000000000100010", false},
        // Letter digits count at their full value.
        {"0x7fff_ffff_ffff_fffa", true},
        {"0x7fff_ffff_ffff_ffff", true},
        {"0x8000_0000_0000_000a", false},
        {"0xffff_ffff_ffff_ffff", false},
        {"0xA000_0000_0000_0000", false},
        {"0o777777777777777777777", true},
        {"0o1000000000000000000000", false},
        {"0b" + ones63, true},
        {"0b1" + zeros63, false},
        {"0b1" + zeros64 + "1", false},
        {"0", true},
        {"-1", true},
    };
    struct Place {
        std::string key;
        std::string before, after;
    };
    // Each place pairs the dotted key path expected in the error with the text around the literal:
    // a read integer key, the address of the second instruction patch (array index 1), and the
    // third element of an unread array.
    const Place places[] = {
        {"general.output_worker_threads", "output_worker_threads = ", "\n"},
        {"patches.instructions[1].address", "[[patches.instructions]]\naddress = 1\nvalue = 2\n"
                                            "[[patches.instructions]]\naddress = ", "\nvalue = 0\n"},
        {"unused.\"a key\"[2]", "[unused]\n\"a key\" = [1, 2, ", "]\n"},
    };
    for (const Literal& literal : literals) {
        for (const Place& place : places) {
            SCOPED_TRACE(place.key + " = " + literal.text);
            // kGeneral comes first, so the bare output_worker_threads line falls under [general].
            const std::string path = write(kGeneral + place.before + literal.text + place.after);
            if (literal.fits) {
                EXPECT_NO_THROW(ConfigManager(path, nullptr).loadConfig());
                continue;
            }
            // The error text must hold the key path and the literal exactly as written, for
            // example general.output_worker_threads = 9223372036854775808.
            EXPECT_NE(failureOf(path).find(place.key + " = " + literal.text), std::string::npos);
        }
    }
    // Numbers given as strings keep their own conversion and its exception.
    EXPECT_EQ(failureOf(write(std::string(kGeneral) + "[mmio]\n\"0x1\" = \"99999999999999999999\"\n")), "stoul");
}

// Only a regular file, or a link to one, of at most 64 MiB is read. Anything
// else fails at once, naming the path and the reason, without being opened for
// reading: a device never ends and a FIFO waits for a writer.
TEST_F(ConfigFiles, OnlyBoundedRegularFilesAreRead) {
    const std::string fifo = (dir_ / "fifo.toml").string();
    // A FIFO with no writer would block any reader that opens it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = dir_ / "large.toml";
    std::ofstream(sparse) << kGeneral;
    // resize_file extends the file with a hole to 67108865 bytes, one byte over the limit, so only
    // the size check can reject it.
    fs::resize_file(sparse, (64u << 20) + 1);
    // Exactly 64 MiB is read. Past its text the file is a hole of zero bytes,
    // which no TOML document may hold, so the text ends in a malformed line
    // of its own: the parser stops there and names that line, so the file
    // passed the size check and reached the parser.
    const fs::path limit = dir_ / "limit.toml";
    std::ofstream(limit) << kGeneral << "limit = = 1\n";
    // 64u << 20 is 67108864 bytes, exactly the limit.
    fs::resize_file(limit, 64u << 20);
    const fs::path toRegular = dir_ / "regular-link.toml", toDevice = dir_ / "device-link.toml";
    fs::create_symlink(write(kGeneral), toRegular);
    // The link is followed, so its target, a character device, is what gets checked.
    fs::create_symlink("/dev/zero", toDevice);

    // A link to a regular file is followed and read like the file itself.
    EXPECT_EQ(ConfigManager(toRegular.string(), nullptr).loadConfig().inputPath, "in.elf");
    const std::string atLimit = failureOf(limit.string());
    EXPECT_NE(atLimit.find(" 4 | limit = = 1"), std::string::npos) << atLimit;
    const std::pair<std::string, const char*> refused[] = {
        {"/dev/zero", "not a regular file"},
        {toDevice.string(), "not a regular file"},
        {fifo, "not a regular file"},
        {dir_.string(), "not a regular file"},
        {sparse.string(), "larger than 67108864 bytes"},
    };
    for (const auto& [path, reason] : refused) {
        SCOPED_TRACE(path);
        // Should the reading wait on the FIFO, writers come and go until it
        // ends, so that the test fails instead of hanging.
        auto thrown = std::async(std::launch::async, [target = path] { return failureOf(target); });
        bool waited = false;
        // The first wait allows 20 seconds, later ones 1 second. A non-blocking open for writing
        // only succeeds while a reader has the FIFO open, and closing that writer lets a blocked
        // reader reach end of file.
        while (thrown.wait_for(std::chrono::seconds(waited ? 1 : 20)) != std::future_status::ready) {
            waited = true;
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        // waited is true only if the reading outlasted the first 20-second wait.
        EXPECT_FALSE(waited) << "the reading did not end at once";
        // Refusals use the form "[error] <path>: <reason>".
        EXPECT_EQ(thrown.get(), "[error] " + path + ": " + reason);
    }
    // A path that cannot be opened keeps the parser's own open error.
    const std::string absent = (dir_ / "absent.toml").string();
    // A path that does not exist reaches the parser, whose own open error is passed through
    // unchanged.
    EXPECT_EQ(failureOf(absent), "toml::parse: file open error -> " + absent);
}

}  // namespace
}  // namespace cindral
