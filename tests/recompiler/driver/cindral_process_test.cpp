// cindral's main in a child process: every road of the run sequence with its
// standard output, standard error and exit status, write failures of every
// output file, and malformed programs.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "driver_phase_fixture.h"

namespace cindral::driver_test {
namespace {

// The success line comes last in a good run; its absence is checked in every failure.
const char* kSuccess = "Recompilation completed successfully\n";
// Counting this title to exactly one shows that the summary printed once, on success and on every
// failure.
const char* kSummaryTitle = "========== Cindral report ==========";

// Builds four 16-byte functions, each made of addiuV0(i), addiuV0(i + 1), kJrRa and kNop, with
// symbols at kTextBase + 16 * i. The expected file names place them at 0x100000, 0x100010,
// 0x100020 and 0x100030.
GuestProgram smallProgram() {
    GuestProgram p;
    const char* names[] = {"main", "helper", "memcpy", "skipped"};
    for (size_t i = 0; i < std::size(names); ++i) {
        for (uint32_t w : {addiuV0(uint16_t(i)), addiuV0(uint16_t(i + 1)), kJrRa, kNop}) p.text.push_back(w);
        p.symbols.push_back({names[i], kTextBase + uint32_t(16 * i), 16});
    }
    return p;
}

class CindralProcess : public ::testing::Test {
protected:
    // general goes inside [general] after input and output, and tail follows it. The ELF is always
    // written to program.elf, so the last program written is the one every configuration reads.
    fs::path writeProgram(const GuestProgram& program, const std::string& general = "", const std::string& tail = "",
                          const std::string& name = "config.toml") {
        writeBytes(dir.path() / "program.elf", buildGuestElf(program));
        const fs::path config = dir.path() / name;
        writeText(config, configText(dir.path() / "program.elf", out(), general, tail));
        return config;
    }
    fs::path out() const { return dir.path() / "out"; }

    // A run that failed while writing output: status 1, the summary once
    // with an "output" error, "Error: " on standard error, no success line.
    static void expectOutputFailure(const ProcessResult& r, const std::string& message) {
        // A nonzero signal would mean the child was killed, not that it reported a failure.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(countOf(r.out, kSummaryTitle), 1u);
        // The "output" error is the summary's last event.
        const size_t event = r.out.find("[error] output - " + message);
        ASSERT_NE(event, std::string::npos) << r.out;
        const size_t lineEnd = r.out.find('\n', event);
        ASSERT_NE(lineEnd, std::string::npos);
        // compare returns 0 only if the ten bytes after the event's newline are the rule that
        // closes the summary.
        EXPECT_EQ(r.out.compare(lineEnd + 1, 10, "=========="), 0) << r.out;
        // rfind at position 0 is a prefix test, so standard error must begin with the message.
        EXPECT_EQ(r.err.rfind("Error: " + message, 0), 0u) << r.err;
        EXPECT_EQ(r.out.find(kSuccess), std::string::npos);
    }

    TempDir dir;
};

TEST_F(CindralProcess, WithoutArgumentsPrintsBannerAndUsage) {
    const ProcessResult r = runCindralProcess({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Cindral - A static recompiler for PlayStation 2 ELF files\n"
              "Usage: cindral <config.toml>\n"
              "  config.toml: Configuration file for the recompiler\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CindralProcess, ACompleteRunUsesOnlyTheFirstArgument) {
    const fs::path config = writeProgram(smallProgram(), "", "skip = [\"skipped\"]\n");
    // Extra arguments, including option-like ones, must leave the run unchanged.
    const ProcessResult r = runCindralProcess({config.string(), "ignored.toml", "--whatever"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(countOf(r.out, kSummaryTitle), 1u);
    ASSERT_GE(r.out.size(), std::strlen(kSuccess));
    // A suffix test: the success line follows the summary as the very last output.
    EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(kSuccess)), kSuccess);
    // Prefix test: the config-parsing line is the first thing printed.
    EXPECT_EQ(r.out.rfind("[recompiler] parsing config\n", 0), 0u);
    // main's file is named ps2_main, and the function listed under skip still gets its own file.
    for (const char* file : {"cindral_functions.h", "cindral_stubs.h", "register_functions.cpp",
                             "ps2_main_0x100000.cpp", "helper_0x100010.cpp", "memcpy_0x100020.cpp",
                             "skipped_0x100030.cpp"})
        EXPECT_TRUE(fs::is_regular_file(out() / file)) << file;
}

// A complete run's progress lines, in order and byte for byte: every phase,
// a synthesised stub, a standalone entry, resume points and every file.
TEST_F(CindralProcess, ACompleteRunReportsEveryStepInOrder) {
    GuestProgram p = smallProgram();
    for (uint32_t w : {addiuV0(9), kJrRa, kNop, kNop}) p.text.push_back(w);  // 0x100040, no symbol
    // Elf32_Rel records are two words, r_offset and r_info, hence entrySize 8. link 4 names
    // .symtab, and info 1 names .text, the section the records apply to.
    ElfSection relocations;
    relocations.name = ".rel.text";
    relocations.type = elftest::SHT_REL;
    // Two symbol names (symbols 1 and 2: main, helper) at one offset: the
    // first is kept.
    relocations.data = leWords({0x100000, 0x104, 0x100000, 0x204});
    relocations.link = 4;
    relocations.info = 1;
    relocations.entrySize = 8;
    p.extraSections = {relocations};
    // 0x100014 lies inside helper (0x100010 to 0x10001f) and becomes its one resume point.
    // 0x100040 lies past every symbol and becomes a standalone entry. The stub's address lies
    // outside all text, so the stub is synthesised.
    const fs::path config = writeProgram(p, "output_worker_threads = 2\n",
                                         "skip = [\"skipped\"]\nstubs = [\"sceCdInit@0x100080\"]\n"
                                         "entry_points = [\"0x100014\", \"0x100040\"]\n");
    const ProcessResult r = runCindralProcess({config.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string progress;
    std::istringstream lines(r.out);
    // Only lines with the progress prefix are kept, so warnings and the summary can't disturb the
    // exact comparison.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[recompiler] ", 0) == 0) progress += line + "\n";
    const std::string o = out().string();
    EXPECT_EQ(progress,
              "[recompiler] parsing config\n"
              "[recompiler] parsing ELF\n"
              "[recompiler] extracted 4 functions, 4 symbols, 6 sections, 2 relocations\n"
              "[recompiler] recompiling 4 functions\n"
              "[recompiler] synthesized 1 undiscovered stub function(s) from config\n"
              "[recompiler] synthesized 1 standalone configured guest entry point(s)\n"
              "[recompiler] collected 1 resumable entry point(s) across 1 owner function(s)\n"
              "[recompiler] recompilation pass completed\n"
              "[recompiler] generated function header file: \"" + o + "/cindral_functions.h\"\n"
              "[recompiler] generating function output with 2 worker(s)\n"
              "[recompiler] wrote individual function files to " + o + "\n"
              "[recompiler] generated function registration file: \"" + o + "/register_functions.cpp\"\n"
              "[recompiler] generated stub header file: \"" + o + "/cindral_stubs.h\"\n")
        << r.out;
    EXPECT_NE(r.out.find("[warning] relocation - multiple relocation symbols at 0x100000 (keeping 'main', "
                         "ignoring 'helper')"),
              std::string::npos)
        << r.out;
    for (const char* file : {"entry_100040_0x100050.cpp", "sceCdInit_0x100080.cpp"})
        EXPECT_TRUE(fs::is_regular_file(out() / file)) << file;
}

TEST_F(CindralProcess, FailedPhasesReportOnStandardErrorAndPrintTheSummary) {
    // Each case prepares its input and returns the configuration path to run, the exact standard
    // error expected, and summary lines that must each appear once.
    struct Case {
        const char* name;
        std::function<fs::path()> prepare;
        const char* error;
        std::vector<std::string> events;
    };
    // In the 64-bit case the reported line is 4, because configText writes [general], input and
    // output before the general lines.
    const Case cases[] = {
        {"missing configuration", [&] { return dir.path() / "absent.toml"; }, "Failed to initialize recompiler\n",
         {"[error] config", "[error] initialize"}},
        {"malformed configuration",
         [&] {
             // An unclosed table header makes the TOML unparsable.
             writeText(dir.path() / "bad.toml", "[general\ninput = 1");
             return dir.path() / "bad.toml";
         },
         "Failed to initialize recompiler\n", {"[error] config", "[error] initialize"}},
        {"configuration integer beyond 64 bits",
         [&] { return writeProgram(smallProgram(), "output_worker_threads = 99999999999999999999\n"); },
         "Failed to initialize recompiler\n",
         {"[error] config - Error parsing configuration file: [error] " + (dir.path() / "config.toml").string() +
              ":4: general.output_worker_threads = 99999999999999999999 is outside the signed 64-bit integer range",
          "[error] initialize"}},
        {"configuration is a device", [&] { return fs::path("/dev/zero"); }, "Failed to initialize recompiler\n",
         {"[error] config - Error parsing configuration file: [error] /dev/zero: not a regular file",
          "[error] initialize"}},
        {"configuration is a FIFO without a writer",
         [&] {
             // Opening a FIFO for reading blocks until a writer appears, which is what the alarm
             // below guards against.
             const fs::path fifo = dir.path() / "fifo.toml";
             // ADD_FAILURE rather than ASSERT, because ASSERT macros need a void function and this
             // lambda returns a path.
             if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
             return fifo;
         },
         "Failed to initialize recompiler\n",
         {"[error] config - Error parsing configuration file: [error] " + (dir.path() / "fifo.toml").string() +
              ": not a regular file",
          "[error] initialize"}},
        {"not an ELF file",
         [&] {
             const fs::path config = writeProgram(smallProgram());
             // Replaces the ELF that writeProgram just wrote, while keeping the configuration
             // valid.
             writeText(dir.path() / "program.elf", "garbage");
             return config;
         },
         "Failed to initialize recompiler\n", {"[error] elf - Failed to parse ELF file: "}},
        {"misaligned entry point", [&] { return writeProgram(smallProgram(), "", "entry_points = [\"0x100011\"]\n"); },
         "Failed to initialize recompiler\n",
         {"[error] initialize - Address not a multiple of 4 in entry_points: \"0x100011\""}},
        {"unhandled initializer",
         [&] {
             // The .ctors table holds one pointer, 0x100200, past the four functions.
             // Initialization succeeds and recompilation rejects the table, hence "Recompilation
             // failed".
             GuestProgram p = smallProgram();
             ElfSection table;
             table.name = ".ctors";
             table.flags = kShfAlloc | kShfWrite;
             table.address = 0x200000;
             table.data = leWords({0x100200});
             p.extraSections = {table};
             return writeProgram(p);
         },
         "Recompilation failed\n", {"[error] correctness-critical function=.ctors/.init_array addr=0x100200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing out() keeps one case's output from satisfying the next case's checks.
        fs::remove_all(out());
        // A run that waits for input ends by the alarm instead of hanging.
        const ProcessResult r = runCindralProcess({c.prepare().string()}, [] { alarm(60); });
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.error);
        // A failed initialization writes nothing.
        if (std::string(c.error) == "Failed to initialize recompiler\n") {
            EXPECT_FALSE(fs::exists(out()));
        }
        EXPECT_EQ(countOf(r.out, kSummaryTitle), 1u);
        EXPECT_EQ(r.out.find(kSuccess), std::string::npos);
        // Exactly once, so an event reported by two phases also fails.
        for (const std::string& event : c.events) EXPECT_EQ(countOf(r.out, event), 1u) << event << "\n" << r.out;
    }
}

// Every output file, replaced in turn by a directory, fails the run.
TEST_F(CindralProcess, ADirectoryInPlaceOfAnyOutputFileFailsTheRun) {
    // combined turns on single_file_output for that case, and message is the text both standard
    // error and the summary must carry.
    struct Case {
        const char* file;
        bool combined;
        std::string message;
    };
    const std::string o = out().string() + "/";
    const Case cases[] = {
        {"cindral_functions.h", false, "Failed to write function header file: " + o + "cindral_functions.h"},
        {"cindral_functions.cpp", true, "Failed to open combined output: " + o + "cindral_functions.cpp"},
        {"helper_0x100010.cpp", false, "Failed to write function output: " + o + "helper_0x100010.cpp"},
        {"memcpy_0x100020.cpp", false, "Failed to write function output: " + o + "memcpy_0x100020.cpp"},
        {"register_functions.cpp", true, "Failed to write function registration file: " + o + "register_functions.cpp"},
        {"cindral_stubs.h", false, "Failed to write stub header file: " + o + "cindral_stubs.h"},
    };
    // A single worker and several workers, so both write paths meet the blocked file.
    for (const char* workers : {"1", "3"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + " workers " + workers);
            fs::remove_all(out());
            // A directory at the file's path makes opening it for writing fail.
            fs::create_directories(out() / c.file);
            const fs::path config =
                writeProgram(smallProgram(),
                             std::string(c.combined ? "single_file_output = true\n" : "") +
                                 "output_worker_threads = " + workers + "\n",
                             "skip = [\"skipped\"]\n");
            const ProcessResult r = runCindralProcess({config.string()});
            expectOutputFailure(r, c.message);
            // The combined file's failure carries only its own message, not the generic file
            // event.
            if (std::string(c.file) != "cindral_functions.cpp") {
                EXPECT_NE(r.out.find("[error] file - Failed to open file for writing: " + o + c.file), std::string::npos);
            }
        }
    }
}

// A stub bound at the last word of the address space leaves no room for the
// end of the function table.
TEST_F(CindralProcess, AStubAtTheTopOfTheAddressSpaceFailsTheRun) {
    // 0xfffffffc is the highest word-aligned address, so the table entry cannot end within 32
    // bits.
    const fs::path config = writeProgram(smallProgram(), "", "stubs = [\"memcpy@0xfffffffc\"]\n");
    const ProcessResult r = runCindralProcess({config.string()});
    const std::string message =
        "Function table entry for memcpy_0xfffffffc at 0xfffffffc ends beyond the 32-bit address space";
    expectOutputFailure(r, message);
    // The function-table event names both the function and its address.
    EXPECT_NE(r.out.find("[error] function-table function=memcpy_0xfffffffc addr=0xfffffffc - " + message),
              std::string::npos)
        << r.out;
}

// Writes cut short by the file-size limit: the header, then the function
// output (combined, then per-function).
TEST_F(CindralProcess, WritesThatFailPartWayFailTheRun) {
    // A normal run first, to learn the sizes.
    const fs::path probe = writeProgram(smallProgram(), "single_file_output = true\n");
    // The probe uses single_file_output, so both the header and the combined file exist to be
    // measured.
    ASSERT_EQ(runCindralProcess({probe.string()}).status, 0);
    const auto headerSize = fs::file_size(out() / "cindral_functions.h");
    const auto combinedSize = fs::file_size(out() / "cindral_functions.cpp");
    // The margin means a limit of headerSize + 32 lets the header through whole yet stops the
    // combined file.
    ASSERT_GT(combinedSize, headerSize + 64);

    struct Case {
        const char* general;
        rlim_t limit;
        std::string message;
    };
    const std::string o = out().string() + "/";
    // A 16-byte limit cuts the header itself, and headerSize + 32 stops the function output. The
    // combined message differs with one or two workers. The per-function case fixes only the
    // directory prefix, so any function file may be the one reported.
    const Case cases[] = {
        {"single_file_output = true\n", 16, "Failed to write function header file: " + o + "cindral_functions.h"},
        {"single_file_output = true\noutput_worker_threads = 1\n", headerSize + 32,
         "Failed to finish combined output: " + o + "cindral_functions.cpp"},
        {"single_file_output = true\noutput_worker_threads = 2\n", headerSize + 32,
         "Failed while writing combined output: " + o + "cindral_functions.cpp"},
        {"output_worker_threads = 1\n", headerSize + 32, "Failed to write function output: " + o},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.general) + " limit " + std::to_string(c.limit));
        fs::remove_all(out());
        const fs::path config = writeProgram(smallProgram(), c.general);
        // A local copy, so the lambda captures a plain value to use in the child.
        const rlim_t limit = c.limit;
        const ProcessResult r = runCindralProcess({config.string()}, [limit] {
            // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would kill the child. Ignored, the
            // write fails with EFBIG instead, and the driver sees the error.
            signal(SIGXFSZ, SIG_IGN);
            // The soft and hard limits are equal, so the child cannot raise its limit.
            rlimit l{limit, limit};
            setrlimit(RLIMIT_FSIZE, &l);
        });
        expectOutputFailure(r, c.message);
        // Combined-output failures carry no generic file-write event.
        if (c.message.find("combined output") == std::string::npos) {
            EXPECT_NE(r.out.find("[error] file - Failed to write file: " + o), std::string::npos);
        }
    }
}

TEST_F(CindralProcess, AnOutputFileLinkedToAFullDeviceFailsTheRun) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* file;
        const char* general;
        std::string message;
    };
    const std::string o = out().string() + "/";
    // The combined case uses one worker, which yields the "finish" message, as in the file-size
    // test.
    const Case cases[] = {
        {"cindral_functions.h", "", "Failed to write function header file: " + o + "cindral_functions.h"},
        {"cindral_functions.cpp", "single_file_output = true\noutput_worker_threads = 1\n",
         "Failed to finish combined output: " + o + "cindral_functions.cpp"},
        {"ps2_main_0x100000.cpp", "", "Failed to write function output: " + o + "ps2_main_0x100000.cpp"},
        {"register_functions.cpp", "", "Failed to write function registration file: " + o + "register_functions.cpp"},
        {"cindral_stubs.h", "", "Failed to write stub header file: " + o + "cindral_stubs.h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(out());
        fs::create_directories(out());
        // The link opens fine but every write fails for lack of space, unlike the directory test,
        // where opening fails.
        fs::create_symlink("/dev/full", out() / c.file);
        const fs::path config = writeProgram(smallProgram(), c.general);
        const ProcessResult r = runCindralProcess({config.string()});
        expectOutputFailure(r, c.message);
    }
}

// An unresolved register jump is reported once, by function emission.
TEST_F(CindralProcess, AnIndirectFallbackIsReportedOnce) {
    GuestProgram p;
    p.text = {addiuV0(1), kJrT0, kNop, kNop};
    p.symbols = {{"jumper", kTextBase, 16}};
    const ProcessResult r = runCindralProcess({writeProgram(p).string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The trailing space keeps 1 from matching counts such as 10.
    EXPECT_NE(r.out.find("Indirect fallback promotions: 1 "), std::string::npos) << r.out;
    EXPECT_EQ(countOf(r.out, "[warning] control-flow"), 1u) << r.out;
}

// Malformed programs end with status 0 or 1 and a clear event, never with a
// crash or a sanitizer report.
TEST_F(CindralProcess, MalformedProgramsNeverCrash) {
    const std::vector<uint8_t> good = buildGuestElf(smallProgram());
    // Each mutation works on a fresh copy of good, so cases cannot affect one another.
    auto mutate = [&good](std::function<void(std::vector<uint8_t>&)> change) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        return bytes;
    };
    // Section headers of the small program: 1 .text, 2 .strtab, 3 .symtab.
    const uint32_t shoff = getLe32(good, 32);
    const uint32_t text = shoff + 40, strtab = shoff + 2 * 40, symtab = shoff + 3 * 40;
    // Confirms the assumed layout before any case writes through these offsets.
    ASSERT_EQ(getLe32(good, symtab + 4), elftest::SHT_SYMTAB);
    // A relocation section of 4-byte entries, below the 8-byte record.
    GuestProgram withShortRelocations = smallProgram();
    ElfSection rel;
    rel.name = ".rel.text";
    rel.type = elftest::SHT_REL;
    // Each r_info 0x105 refers to symbol 1. The records really are 8 bytes, but entrySize claims
    // 4.
    rel.data = leWords({0x100000, 0x105, 0x100004, 0x105});
    rel.link = 4;  // .symtab, behind .text, .rel.text and .strtab
    rel.info = 1;
    rel.entrySize = 4;
    withShortRelocations.extraSections = {rel};
    // In the messages below, index 3 is .symtab in the small program and index 2 is .rel.text in
    // the one with relocations.
    const char* kCouldNotLoad = "[error] elf - Could not load ELF file: ";
    const char* kNoFunctions = "[error] elf - No functions found in ELF file.";
    const char* kUnreadable = "Error decoding instruction: Invalid address for readWord: ";
    const char* kBadSymbols = "[warning] elf - Symbol section entry size or data invalid: 3";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* event = nullptr;  // a line the summary must hold
    };
    // Header fields by ELF32 offset: 4 class, 5 data encoding, 18 machine, 24 entry, 28 phoff, 32
    // shoff, 42 phentsize, 44 phnum, 46 shentsize, 48 shnum, 50 shstrndx. Section fields: +12
    // addr, +16 offset, +20 size, +24 link, +36 entsize. Records are 32, 40 and 16 bytes for
    // program headers, section headers and symbols.
    const Case cases[] = {
        {"empty file", {}, kCouldNotLoad},
        {"only the magic", {0x7f, 'E', 'L', 'F'}, kCouldNotLoad},
        {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 30), kCouldNotLoad},
        {"truncated sections", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), kCouldNotLoad},
        {"wrong machine", mutate([](auto& b) { putLe16(b, 18, 3); }), "[error] elf - Not a MIPS ELF file"},
        {"64-bit class", mutate([](auto& b) { b[4] = 2; }), kCouldNotLoad},
        {"big-endian", mutate([](auto& b) { b[5] = 2; }), kCouldNotLoad},
        {"section table beyond the file", mutate([](auto& b) { putLe32(b, 32, 0x7FFFFFF0); }), kCouldNotLoad},
        {"huge section count", mutate([](auto& b) { putLe16(b, 48, 0xFFFF); }), kCouldNotLoad},
        {"string table index out of range", mutate([](auto& b) { putLe16(b, 50, 0x7FFF); })},
        {"unknown class", mutate([](auto& b) { b[4] = 3; }), kCouldNotLoad},
        {"no data encoding", mutate([](auto& b) { b[5] = 0; }), kCouldNotLoad},
        {"program header entries below the record", mutate([](auto& b) {
             // Offset 52 puts the table right after the header, with one entry of 16 bytes, half a
             // program header record.
             putLe32(b, 28, 52);
             putLe16(b, 42, 16);
             putLe16(b, 44, 1);
         }), kCouldNotLoad},
        {"program header table beyond the file", mutate([](auto& b) {
             // Four 32-byte entries starting far beyond the end of the file.
             putLe32(b, 28, 0x7FFFFF00);
             putLe16(b, 42, 32);
             putLe16(b, 44, 4);
         }), kCouldNotLoad},
        {"section header entries below the record", mutate([](auto& b) { putLe16(b, 46, 20); }), kNoFunctions},
        {"text offset beyond the file", mutate([text](auto& b) { putLe32(b, text + 16, 0xFFFFFF00u); }), kUnreadable},
        {"text size beyond the file", mutate([text](auto& b) { putLe32(b, text + 20, 0x7FFFFFFF); }), kUnreadable},
        {"text at the top of memory", mutate([text](auto& b) { putLe32(b, text + 12, 0xFFFFFFF8u); }), kNoFunctions},
        {"string table size beyond the file", mutate([strtab](auto& b) { putLe32(b, strtab + 20, 0x7FFFFFFF); })},
        {"symbol entry size zero", mutate([symtab](auto& b) { putLe32(b, symtab + 36, 0); })},
        {"symbol entry size below the record", mutate([symtab](auto& b) { putLe32(b, symtab + 36, 8); }), kBadSymbols},
        {"symbol entry size of one byte", mutate([symtab](auto& b) { putLe32(b, symtab + 36, 1); }), kBadSymbols},
        {"symbol table beyond the file", mutate([symtab](auto& b) { putLe32(b, symtab + 20, 0x7FFFFFF0); }), kBadSymbols},
        {"symbol string table link out of range", mutate([symtab](auto& b) { putLe32(b, symtab + 24, 0x7FFF); }), "[warning] elf - Symbol section link out of bounds: 32767"},
        {"symbol names beyond their table", mutate([strtab](auto& b) { putLe32(b, strtab + 20, 1); })},
        {"relocation entry size below the record", buildGuestElf(withShortRelocations), "[warning] elf - Relocation section entry size or data invalid: 2"},
        {"entry outside every section", mutate([](auto& b) { putLe32(b, 24, 0x12345678); }), "[error] output - No entry function name available for registration."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        const fs::path config = writeProgram(smallProgram());
        // Overwrites the good ELF that writeProgram wrote with this case's bytes.
        writeBytes(dir.path() / "program.elf", c.bytes);
        const ProcessResult r = runCindralProcess({config.string()});
        EXPECT_EQ(r.signal, 0);
        // Either status passes; the point is that the child neither crashes nor is killed.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
        // Sanitizer reports contain "Sanitizer" and undefined-behaviour reports contain "runtime
        // error".
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_EQ(countOf(r.out, kSummaryTitle), 1u);
        // A failing run must still leave at least one error event in its summary.
        if (r.status == 1) {
            EXPECT_NE(r.out.find("[error] "), std::string::npos) << r.out;
        }
        if (c.event != nullptr) {
            EXPECT_NE(r.out.find(c.event), std::string::npos) << r.out;
        }
    }
}

}  // namespace
}  // namespace cindral::driver_test
