// The recompile pass: classification into stubs, skipped and recompiled
// functions, initializers, synthesised stubs, patches, MMIO marks and
// truncated decoding.

#include "driver_phase_fixture.h"

namespace cindral::driver_test {
namespace {

using Severity = RecompilerReporter::Severity;
using DriverRecompile = DriverPhaseTest;

// Four functions of four words each at 0x100000, 0x100010, ...
GuestProgram fourFunctions(const std::vector<std::string>& names) {
    GuestProgram p;
    for (size_t i = 0; i < names.size(); ++i) {
        // Each function is four words (an addiuV0 of its index, jr $ra and two nops), so function
        // i starts 16 * i bytes past kTextBase. With five names, helper (i = 2) lands at 0x100020
        // and last (i = 4) at 0x100040, the addresses the stub bindings below use.
        for (uint32_t w : {addiuV0(uint16_t(i)), kJrRa, kNop, kNop}) p.text.push_back(w);
        // A size of 16 bytes covers exactly the four words, so neighbouring functions never
        // overlap.
        p.symbols.push_back({names[i], kTextBase + uint32_t(16 * i), 16});
    }
    return p;
}

TEST_F(DriverRecompile, ClassifiesStubsSkipsAndRecompiledFunctions) {
    // The stub list binds helper's address to the name "helper" and last's address to "nohandler";
    // neither bound name resolves to a runtime handler. memcpy and _memcpy are not listed and
    // still become stubs.
    setUp(fourFunctions({"memcpy", "FlushCache", "helper", "_memcpy", "last"}), "",
          "stubs = [\"helper@0x100020\", \"nohandler@0x100040\"]\nskip = []\n");
    ASSERT_TRUE(initializeAndRecompile());
    struct Expect {
        const char* name;
        bool stub, skipped, recompiled;
    };
    // memcpy is a stub by its name alone; FlushCache names only a system call
    // and is recompiled; helper is bound to a name that resolves nowhere and
    // is recompiled after a warning; _memcpy is found through the alias.
    const Expect expected[] = {
        {"memcpy", true, false, false},
        {"FlushCache", false, false, true},
        {"helper", false, false, true},
        {"_memcpy", true, false, false},
        {"last", false, false, true},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        // A missing function fails only this traced row, not the rows after it.
        const Function* f = function(e.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->isStub, e.stub);
        EXPECT_EQ(f->isSkipped, e.skipped);
        EXPECT_EQ(f->isRecompiled, e.recompiled);
        // The recompiled flag and the decoded map must agree: a function counts as recompiled here
        // only if its decoded words are stored under its start address.
        EXPECT_EQ(driver->decodedFunctions.count(f->start) != 0, e.recompiled);
    }
    // "helper" and "last" are bound to names that resolve nowhere: one
    // warning each, and the binding wins over the function's own name.
    const auto stubWarnings = events("stub");
    // Exactly two warnings, one per binding without a handler; memcpy and _memcpy add none.
    ASSERT_EQ(stubWarnings.size(), 2u);
    for (const auto& e : stubWarnings) {
        EXPECT_EQ(e.severity, Severity::Warning);
        EXPECT_EQ(e.message, "Configured stub has no runtime handler; recompiling the original guest function");
        EXPECT_TRUE(e.hasAddress);
        // Each warning carries the start of the function it names, for example 0x100020 for
        // helper.
        EXPECT_EQ(e.address, function(e.function)->start) << e.function;
    }
    // Warnings follow function order, so helper's comes before last's.
    EXPECT_EQ(stubWarnings[0].function, "helper");
    EXPECT_EQ(stubWarnings[1].function, "last");
    // Two stubs (memcpy, _memcpy) plus three recompiled functions (FlushCache, helper, last) make
    // the five processed.
    EXPECT_EQ(driver->reporter.stubFunctions, 2u);
    EXPECT_EQ(driver->reporter.recompiledFunctions, 3u);
    EXPECT_EQ(driver->reporter.processedFunctions, 5u);
}

TEST_F(DriverRecompile, InitializersAreNeverSkippedOrStubbedWithoutAHandler) {
    // Both initializers are named in the config, __sinit_foo in skip and _GLOBAL__sub_I_bar in
    // stubs, where its name has no handler. plain is skipped too, and it is the only one the skip
    // reaches.
    setUp(fourFunctions({"__sinit_foo", "_GLOBAL__sub_I_bar", "plain", "other"}), "",
          "skip = [\"__sinit_foo\", \"plain\"]\nstubs = [\"_GLOBAL__sub_I_bar\"]\n");
    ASSERT_TRUE(initializeAndRecompile());
    EXPECT_TRUE(function("__sinit_foo")->isRecompiled);
    EXPECT_TRUE(function("_GLOBAL__sub_I_bar")->isRecompiled);
    EXPECT_TRUE(function("plain")->isSkipped);
    EXPECT_FALSE(function("plain")->isRecompiled);
    // Two fallbacks are counted, matching the two initializers the config tried to skip or stub.
    // Only the ignored skip is reported under "correctness-critical"; the stub fallback is the
    // single "stub" event checked below.
    EXPECT_EQ(driver->reporter.correctnessCriticalFallbacks, 2u);
    ASSERT_EQ(events("correctness-critical").size(), 1u);
    EXPECT_EQ(events("correctness-critical")[0].message,
              "Initializer skip ignored; recompiling the original guest function");
    EXPECT_EQ(events("stub").size(), 1u);
    // Only plain counts as skipped; the overridden skip of __sinit_foo does not.
    EXPECT_EQ(driver->reporter.skippedFunctions, 1u);
}

TEST_F(DriverRecompile, InitializerTargetsNeedAFunctionOrAResolvedHandler) {
    GuestProgram p = fourFunctions({"a", "b"});
    ElfSection table;
    table.name = ".init_array";
    table.flags = kShfAlloc | kShfWrite;
    table.address = 0x200000;
    // Three table entries: kTextBase is function a, 0x100100 has no function but matches the
    // configured sceCdInit binding, and 0x100200 has neither.
    table.data = leWords({kTextBase, 0x100100, 0x100200});
    p.extraSections = {table};
    setUp(p, "", "stubs = [\"sceCdInit@0x100100\"]\n");
    EXPECT_TRUE(driver->initialize());
    // initialize succeeds, but the unresolved 0x100200 entry makes recompile return false.
    EXPECT_FALSE(driver->recompile());
    const Function* synthesized = function("manual_initializer_sceCdInit");
    ASSERT_NE(synthesized, nullptr);
    EXPECT_EQ(synthesized->start, 0x100100u);
    // The synthesised entry spans a single word, from 0x100100 to 0x100104.
    EXPECT_EQ(synthesized->end, 0x100104u);
    EXPECT_TRUE(synthesized->isStub);
    EXPECT_EQ(driver->reporter.correctnessCriticalFailures, 1u);
    bool found = false;
    for (const auto& e : events("correctness-critical")) {
        // Only the Error event is checked here; the synthesis notice in the same category is a
        // separate event that is not an error.
        if (e.severity != Severity::Error) continue;
        found = true;
        EXPECT_EQ(e.message, "Initializer table target has no discovered guest function or manual handler");
        // The error names the table instead of a function, because the target has none.
        EXPECT_EQ(e.function, ".ctors/.init_array");
        EXPECT_TRUE(e.hasAddress);
        EXPECT_EQ(e.address, 0x100200u);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(hasEvent("correctness-critical", "Synthesized initializer entry for resolved handler 'sceCdInit'"));
}

// An initializer that decodes to nothing is a correctness-critical failure
// that fails the pass after it ran to its end; any other such function is
// only skipped.
TEST_F(DriverRecompile, InitializersThatDecodeToNothingFailThePass) {
    setUp(fourFunctions({"a", "b"}));
    ASSERT_TRUE(driver->initialize());
    // Both functions are appended after initialize with start equal to end, so they hold no words.
    // Names beginning with '_' get 0x100100, which puts __ct__broken there and plain_empty at
    // 0x100200.
    for (const char* name : {"__ct__broken", "plain_empty"}) {
        Function empty;
        empty.name = name;
        empty.start = empty.end = name[0] == '_' ? 0x100100 : 0x100200;
        driver->functions.push_back(empty);
    }
    // The pass returns false because of the initializer, yet it still handles the other functions:
    // b is recompiled below.
    EXPECT_FALSE(driver->recompile());
    EXPECT_TRUE(function("__ct__broken")->isSkipped);
    EXPECT_TRUE(function("plain_empty")->isSkipped);
    EXPECT_TRUE(function("b")->isRecompiled);
    EXPECT_EQ(driver->reporter.correctnessCriticalFailures, 1u);
    // Both empty functions count as decode failures and as skipped, but only __ct__broken, treated
    // as an initializer, raises the single correctness-critical error.
    EXPECT_EQ(driver->reporter.decodeFailures, 2u);
    EXPECT_EQ(driver->reporter.skippedFunctions, 2u);
    const auto critical = events("correctness-critical");
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0].severity, Severity::Error);
    EXPECT_EQ(critical[0].message, "Initializer could not be recompiled and has no resolved manual handler");
    EXPECT_EQ(critical[0].function, "__ct__broken");
    EXPECT_EQ(critical[0].address, 0x100100u);
    EXPECT_TRUE(hasEvent("decode", "Skipping function due decode failure"));
    EXPECT_TRUE(hasEvent("decode", "Recompile completed with 2 function(s) skipped due decode issues."));
}

TEST_F(DriverRecompile, ConfiguredStubsWithoutAFunctionAreSynthesised) {
    // Only "a" exists, at kTextBase, so nothing covers 0x100100 and the stub must be synthesised
    // there.
    setUp(fourFunctions({"a"}), "", "stubs = [\"sceCdInit@0x100100\"]\n");
    // Stdout is captured so the synthesis summary line can be checked after the run.
    testing::internal::CaptureStdout();
    const bool ok = initializeAndRecompile();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const Function* f = function("sceCdInit");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->start, 0x100100u);
    // A synthesised stub covers one word, the same span as the initializer entry in the earlier
    // test.
    EXPECT_EQ(f->end, 0x100104u);
    EXPECT_TRUE(f->isStub);
    // The count in the message is 1, for the single binding.
    EXPECT_NE(out.find("[recompiler] synthesized 1 undiscovered stub function(s) from config\n"), std::string::npos);
}

TEST_F(DriverRecompile, PatchesFollowTheirSwitchesAndTolerateBadTexts) {
    GuestProgram p;
    // Six patch targets come first: a syscall, an mfc0, a cache instruction and three addiuV0
    // words. They are followed by jr $ra and its delay slot.
    p.text = {kSyscall, kMfc0, kCache, addiuV0(1), addiuV0(2), addiuV0(3), kJrRa, kNop};
    p.symbols = {{"patched", kTextBase, 32}};
    struct Case {
        const char* general;
        uint32_t expected[6];
    };
    const uint32_t replacement = 0x24030007;  // addiu v1, zero, 7
    // With no general settings, the expected words keep the syscall and replace the mfc0 and cache
    // words; the second case reverses that. In both cases word 3 is replaced, word 4 takes the hex
    // prefix of "0x0000000Czz", and word 5 keeps its original because "zz" does not parse.
    const Case cases[] = {
        {"", {kSyscall, replacement, replacement, replacement, 0x0000000C, addiuV0(3)}},
        {"patch_syscalls = true\npatch_cop0 = false\npatch_cache = false\n",
         {replacement, kMfc0, kCache, replacement, 0x0000000C, addiuV0(3)}},
    };
    // The same six patches apply in every case; which of them take effect depends on the switches
    // and on whether the value parses.
    const std::string patches =
        "[patches]\ninstructions = [\n"
        "  { address = \"0x100000\", value = \"0x24030007\" },\n"
        "  { address = \"0x100004\", value = \"0x24030007\" },\n"
        "  { address = \"0x100008\", value = \"0x24030007\" },\n"
        "  { address = \"0x10000c\", value = \"0x24030007\" },\n"
        "  { address = \"0x100010\", value = \"0x0000000Czz\" },\n"
        "  { address = \"0x100014\", value = \"zz\" },\n"
        "]\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.general);
        // setUp runs again for each case, so nothing from the first case reaches the second.
        setUp(p, c.general, patches);
        ASSERT_TRUE(initializeAndRecompile());
        const auto& instructions = driver->decodedFunctions.at(kTextBase);
        // All eight words decode; only the first six are patch targets.
        ASSERT_EQ(instructions.size(), 8u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(instructions[i].raw, c.expected[i]) << "word " << i;
        const auto bad = events("patch");
        bool invalidReported = false;
        for (const auto& e : bad) {
            if (e.severity != Severity::Warning) continue;
            invalidReported = true;
            // rfind with position 0 is a prefix test: the message must begin with the address and
            // the bad text.
            EXPECT_EQ(e.message.rfind("Invalid patch value at 0x100014 (zz): ", 0), 0u) << e.message;
            EXPECT_NE(e.message.find(". Using original instruction."), std::string::npos);
        }
        EXPECT_TRUE(invalidReported);
        // Word 3 holds an ordinary instruction, so its patch applies whatever the three switches
        // say.
        EXPECT_TRUE(hasEvent("patch", "Applied patch at 0x10000c"));
    }
}

TEST_F(DriverRecompile, MmioMarksAndLowMemoryModeWithoutDisassembly) {
    GuestProgram p;
    p.text = {0x8C820000, kJrRa, kNop, kNop};  // lw v0, 0(a0)
    p.symbols = {{"reader", kTextBase, 16}};
    for (bool lowMemory : {false, true}) {
        // The [mmio] table is keyed by instruction address: the load at 0x100000 is marked as
        // accessing 0x10003000.
        setUp(p, lowMemory ? "low_memory_mode = true\n" : "", "[mmio]\n0x100000 = 0x10003000\n");
        ASSERT_TRUE(initializeAndRecompile());
        const auto& instructions = driver->decodedFunctions.at(kTextBase);
        // Only the configured load is marked; the jr $ra after it is not.
        EXPECT_TRUE(instructions[0].isMMIO);
        EXPECT_EQ(instructions[0].mmioAddress, 0x10003000u);
        EXPECT_FALSE(instructions[1].isMMIO);
        // Low memory mode leaves the disassembly text of every instruction empty; otherwise every
        // instruction has some.
        for (const Instruction& i : instructions) EXPECT_EQ(i.disassembly.empty(), lowMemory);
    }
}

TEST_F(DriverRecompile, DecodingStopsAtGapsAndEmptyFunctionsAreSkipped) {
    GuestProgram p;
    p.text = {addiuV0(1), addiuV0(2), kJrRa, kNop};
    // "runs" claims 0x20 bytes although the section holds 0x10; "empty" has
    // no size; a data section without bytes follows the gap.
    p.symbols = {{"runs", kTextBase, 0x20}};
    setUp(p);
    ASSERT_TRUE(driver->initialize());
    // Force the shapes the loader would not produce on its own: a function
    // running past its section, and one whose start equals its end.
    for (Function& f : driver->functions)
        if (f.name == "runs") f.end = kTextBase + 0x20;
    // Appended after initialize, so only recompile sees it. It starts inside "runs", at its third
    // word.
    driver->functions.push_back(Function{"empty", kTextBase + 8, kTextBase + 8});
    ASSERT_TRUE(driver->recompile());
    const Function* runs = function("runs");
    ASSERT_NE(runs, nullptr);
    EXPECT_TRUE(runs->isRecompiled);
    // The end is cut back to 0x100010, the first address without bytes, and the pass reports that
    // truncation instead of failing.
    EXPECT_EQ(runs->end, kTextBase + 0x10);
    EXPECT_TRUE(hasEvent("decode", "Invalid address 0x100010 (truncating decode)"));
    const Function* empty = function("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isSkipped);
    // "empty" has no words and is skipped with its own message at 0x100008.
    EXPECT_TRUE(hasEvent("decode", "No decodable instructions found at 0x100008"));
    EXPECT_TRUE(hasEvent("decode", "Skipping function due decode failure"));
    EXPECT_TRUE(hasEvent("decode", "Recompile completed with 1 function(s) skipped due decode issues."));
    // Only the empty function counts as a decode failure; the truncated one is still recompiled.
    EXPECT_EQ(driver->reporter.decodeFailures, 1u);
}

// A function or a code section reaching the top of the address space
// decodes its last word and stops there, instead of wrapping around to 0.
TEST_F(DriverRecompile, DecodingAtTheTopOfTheAddressSpaceDoesNotWrap) {
    GuestProgram p;
    p.text = {kJrRa, kNop};
    p.symbols = {{"low", kTextBase, 8}};
    // 0x400 nops fill the 0x1000 bytes from 0xFFFFF000 to the top of the address space. The jr $ra
    // at index 0x3FE sits at 0xFFFFFFF8, and the last nop, at 0xFFFFFFFC, is its delay slot.
    std::vector<uint32_t> top(0x400, kNop);
    top[0x3FE] = kJrRa;
    ElfSection high;
    high.name = ".text.high";
    high.flags = kShfAlloc | kShfExec;
    high.address = 0xFFFFF000u;
    high.data = leWords(top);
    p.extraSections = {high};
    // The configured entry at 0xFFFFFFF0 lies inside the high section.
    setUp(p, "", "entry_points = [\"0xFFFFFFF0\"]\n");
    // summary() is streamed into the failure message, so a failed run shows the fixture's report.
    ASSERT_TRUE(initializeAndRecompile()) << summary();
    // The probe spans the last 0x20 bytes. Its end is given as 0xFFFFFFFF because the address one
    // past 0xFFFFFFFC does not fit in 32 bits.
    Function probe{"probe", 0xFFFFFFE0u, 0xFFFFFFFFu};
    ASSERT_TRUE(driver->decodeFunction(probe));
    const auto& instructions = driver->decodedFunctions.at(0xFFFFFFE0u);
    // 0x20 bytes give eight words, 0xFFFFFFE0 through 0xFFFFFFFC.
    ASSERT_EQ(instructions.size(), 8u);
    EXPECT_EQ(instructions.back().address, 0xFFFFFFFCu);
    // decodeFunction leaves the capped end as it is.
    EXPECT_EQ(probe.end, 0xFFFFFFFFu);
    // The configured entry becomes a function running to the section's end.
    const Function* entry = function("entry_fffffff0");
    ASSERT_NE(entry, nullptr);
    // The entry's function is named after its address and ends at the same cap.
    EXPECT_EQ(entry->end, 0xFFFFFFFFu);
    // Four words from 0xFFFFFFF0: F0, F4, F8 and FC.
    EXPECT_EQ(driver->decodedFunctions.at(0xFFFFFFF0u).size(), 4u);
}

}  // namespace
}  // namespace cindral::driver_test
