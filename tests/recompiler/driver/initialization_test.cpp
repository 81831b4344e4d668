// Initialization: selectors, stub bindings, initializer tables, the entry
// point with BSS and _gp, the call-site handler map and failures.

#include "driver_phase_fixture.h"

namespace cindral::driver_test {
namespace {


// Builds an allocated, writable section holding the given bytes at `address`; the tests use it for
// the initializer tables and their decoys.
ElfSection dataSection(const std::string& name, uint32_t address, std::vector<uint8_t> bytes) {
    ElfSection s;
    s.name = name;
    s.flags = kShfAlloc | kShfWrite;
    s.address = address;
    s.data = std::move(bytes);
    return s;
}

// Builds an SHT_NOBITS section: it takes no bytes in the file, and `nobitsSize` alone gives its
// extent in memory, which is what the BSS range is measured from.
ElfSection bssSection(const std::string& name, uint32_t address, uint32_t size) {
    ElfSection s;
    s.name = name;
    s.type = kShtNobits;
    s.flags = kShfAlloc | kShfWrite;
    s.address = address;
    s.nobitsSize = size;
    return s;
}

// Two 16-byte functions at 0x100000 and 0x100010, each setting v0, returning, and padding with a
// delay-slot no-op and one more no-op.
GuestProgram twoFunctions() {
    GuestProgram p;
    p.text = {addiuV0(1), kJrRa, kNop, kNop, addiuV0(2), kJrRa, kNop, kNop};
    p.symbols = {{"first", kTextBase, 16}, {"second", kTextBase + 16, 16}};
    return p;
}

using DriverInitialization = DriverPhaseTest;

// A bare address such as "0x200" adds only to the address set, and "name@address" adds to both
// sets. Only "a@0x300" and "b@0x300" become a handler binding, and the later one replaces the
// earlier. The untracked stub 0x500 joins the entry point addresses, while "onlyname" carries no
// address and adds none.
TEST_F(DriverInitialization, SelectorsFillTheSetsAndTheLatestStubBindingWins) {
    setUp(twoFunctions(), "",
          "stubs = [\"memcpy\", \"0x200\", \"a@0x300\", \"b@0x300\", \"b@0x300\"]\n"
          "skip = [\"first\", \"second@0x100010\"]\n"
          "entry_points = [\"0x400\", \"onlyname\"]\n"
          "untracked_stubs = [\"0x500\"]\n");
    ASSERT_TRUE(driver->initialize());
    EXPECT_EQ(driver->stubFunctionNames, (std::unordered_set<std::string>{"memcpy", "a", "b"}));
    EXPECT_EQ(driver->stubFunctionAddresses, (std::unordered_set<uint32_t>{0x200, 0x300}));
    EXPECT_EQ(driver->stubHandlerBindings, (std::unordered_map<uint32_t, std::string>{{0x300, "b"}}));
    EXPECT_EQ(driver->skipFunctionNames, (std::unordered_set<std::string>{"first", "second"}));
    EXPECT_EQ(driver->skipFunctionAddresses, (std::unordered_set<uint32_t>{0x100010}));
    EXPECT_EQ(driver->entryPointAddresses, (std::unordered_set<uint32_t>{0x400, 0x500}));
    // Repeating "b@0x300" matches the binding already kept, so only the change from 'a' to 'b'
    // gives a warning.
    const auto warnings = events("config");
    size_t bindingWarnings = 0;
    for (const auto& e : warnings)
        if (e.severity == RecompilerReporter::Severity::Warning) {
            ++bindingWarnings;
            EXPECT_EQ(e.message, "Multiple stub handler bindings for 0x300 (keeping latest 'b', previous 'a')");
        }
    EXPECT_EQ(bindingWarnings, 1u);
}

// A stub or entry address inside a word ends the initialization before the
// ELF is read; a skip address is only compared, so it may be anything.
TEST_F(DriverInitialization, StubAndEntryAddressesMustBeWordAligned) {
    struct Case {
        std::string tail;
        std::string error;  // empty when the initialization succeeds
    };
    // The error quotes the selector untrimmed, as the first case shows. "1048579" is decimal for
    // 0x100003. In the last case skip addresses may be unaligned, and "0x7z" is not a whole
    // number, so it is read as a name rather than rejected.
    const Case cases[] = {
        {"stubs = [\"memcpy\", \" sceCdInit @ 0x100012 \"]\n",
         "Address not a multiple of 4 in stubs: \" sceCdInit @ 0x100012 \""},
        {"stubs = [\"0x100001\"]\n", "Address not a multiple of 4 in stubs: \"0x100001\""},
        {"entry_points = [\"0x100010\", \"0x100179\"]\n",
         "Address not a multiple of 4 in entry_points: \"0x100179\""},
        {"untracked_stubs = [\"1048579\"]\n",
         "Address not a multiple of 4 in untracked_stubs: \"1048579\""},
        {"skip = [\"0x100002\", \"first@0x100003\"]\nstubs = [\"memcpy@0x100004\"]\n"
         "entry_points = [\"0x7z\"]\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // The output directory is removed first, so its presence afterwards shows whether
        // initialization got as far as creating it.
        std::filesystem::remove_all(dir.path() / "out");
        setUp(twoFunctions(), "", c.tail);
        testing::internal::CaptureStdout();
        const bool ok = driver->initialize();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(std::filesystem::exists(dir.path() / "out"), c.error.empty());
        if (c.error.empty()) continue;
        const auto errors = events("initialize");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].message, c.error);
        // A null parser shows the failure happened before the ELF was opened.
        EXPECT_EQ(driver->elfParser, nullptr);
    }
}

TEST_F(DriverInitialization, InitializerTablesBssAndGp) {
    GuestProgram p = twoFunctions();
    // Only kTextBase from this table becomes a target; the zero and all-ones words are not taken.
    std::vector<uint8_t> initArray = leWords({kTextBase, 0, 0xFFFFFFFFu});
    p.extraSections = {
        dataSection(".init_array", 0x200000, initArray),
        dataSection(".ctors", 0x200010, {0x10, 0x00, 0x10, 0x00, 0x55, 0x66}),  // 6 bytes: one word
        dataSection(".ctors.extra", 0x200020, leWords({0x100020})),        // not a table name
        dataSection(".dtors", 0x200030, leWords({0x100030})),
        bssSection(".bss", 0x300100, 0x10),
        bssSection(".sbss", 0x300140, 0x8),
    };
    p.symbols.push_back({"_gp", 0x308000, 0, false});
    setUp(p);
    ASSERT_TRUE(driver->initialize());
    EXPECT_EQ(driver->initializerTargets, (std::unordered_set<uint32_t>{kTextBase, 0x100010}));
    EXPECT_TRUE(hasEvent("elf", "ELF entry point: 0x100000"));
    // The range runs from the start of .bss (0x300100) to the end of .sbss (0x300140 + 8 =
    // 0x300148), so the gap between them is counted in the size 0x48.
    EXPECT_TRUE(hasEvent("elf", "BSS range: 0x300100 - 0x300148 (size 0x48), gp=0x308000"));
    EXPECT_TRUE(driver->entryPointInfo.valid);
    EXPECT_EQ(driver->entryPointInfo.entryAddress, kTextBase);
    EXPECT_EQ(driver->entryPointInfo.bssStart, 0x300100u);
    EXPECT_EQ(driver->entryPointInfo.bssEnd, 0x300148u);
    EXPECT_EQ(driver->entryPointInfo.gp, 0x308000u);
    EXPECT_TRUE(driver->codeGenerator->entryPointInfo.valid);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out"));
}

// With entry 0 the record stays invalid and gp is left at zero, yet the entry and BSS lines are
// still logged.
TEST_F(DriverInitialization, AZeroEntryLeavesTheRecordEmptyButStillReportsTheFindings) {
    GuestProgram p = twoFunctions();
    p.entry = 0;
    setUp(p);
    ASSERT_TRUE(driver->initialize());
    EXPECT_FALSE(driver->entryPointInfo.valid);
    EXPECT_EQ(driver->entryPointInfo.gp, 0u);
    EXPECT_TRUE(hasEvent("elf", "ELF entry point: 0x0"));
    EXPECT_TRUE(hasEvent("elf", "No BSS found, gp=0x0"));
}

TEST_F(DriverInitialization, FailuresLeaveTheirReasonAndReturnFalse) {
    {
        SCOPED_TRACE("missing configuration");
        // The configuration path does not exist, so exactly one config error and one initialize
        // error are expected.
        driver = std::make_unique<Cindral>((dir.path() / "absent.toml").string());
        EXPECT_FALSE(driver->initialize());
        size_t configErrors = 0;
        for (const auto& e : events("config"))
            if (e.severity == RecompilerReporter::Severity::Error) ++configErrors;
        EXPECT_EQ(configErrors, 1u);
        EXPECT_EQ(events("initialize").size(), 1u);
    }
    {
        SCOPED_TRACE("not an ELF file");
        writeText(dir.path() / "program.elf", "not an elf");
        writeText(dir.path() / "c.toml", configText(dir.path() / "program.elf", dir.path() / "out"));
        driver = std::make_unique<Cindral>((dir.path() / "c.toml").string());
        EXPECT_FALSE(driver->initialize());
        EXPECT_TRUE(hasEvent("elf", "Failed to parse ELF file: " + (dir.path() / "program.elf").string()));
    }
    {
        SCOPED_TRACE("output directory below a file");
        writeBytes(dir.path() / "p2.elf", buildGuestElf(twoFunctions()));
        // The output directory lies below program.elf, which is a regular file, so creating it
        // fails after the ELF parses.
        writeText(dir.path() / "c2.toml", configText(dir.path() / "p2.elf", dir.path() / "program.elf" / "out"));
        driver = std::make_unique<Cindral>((dir.path() / "c2.toml").string());
        EXPECT_FALSE(driver->initialize());
        EXPECT_EQ(events("initialize").size(), 1u);
    }
}

}  // namespace
}  // namespace cindral::driver_test
