// Configured entry points become resume points of their innermost owner or
// standalone "entry_" functions; control-flow analysis adds resume points.

#include "driver_phase_fixture.h"

namespace cindral::driver_test {
namespace {

using DriverEntryPoints = DriverPhaseTest;

// A code section of 0x400 bytes at 0x100000 filled with no-ops and returns.
GuestProgram codeArea(const std::vector<GuestSymbol>& symbols) {
    GuestProgram p;
    p.text.assign(0x100, kNop);
    for (size_t i = 3; i < p.text.size(); i += 8) p.text[i] = kJrRa;
    p.symbols = symbols;
    return p;
}

std::vector<uint32_t> resumes(const Cindral& driver, uint32_t owner) {
    auto it = driver.resumeEntryTargets.find(owner);
    return it == driver.resumeEntryTargets.end() ? std::vector<uint32_t>{} : it->second;
}

TEST_F(DriverEntryPoints, ConfiguredEntriesInsideFunctionsBecomeResumePointsOfTheInnermost) {
    setUp(codeArea({{"outer", 0x100000, 0x100}, {"inner", 0x100004, 0x7C}}), "",
          "entry_points = [\"0x100000\", \"0x100008\", \"0x100090\"]\n");
    ASSERT_TRUE(initializeAndRecompile()) << summary();
    // 0x100000 starts a function: nothing. 0x100008 lies in both: the inner
    // one (larger start) owns it. 0x100090 lies only in outer.
    EXPECT_EQ(resumes(*driver, 0x100004), (std::vector<uint32_t>{0x100008}));
    const auto outer = resumes(*driver, 0x100000);
    EXPECT_NE(std::find(outer.begin(), outer.end(), 0x100090u), outer.end());
    EXPECT_EQ(std::find(outer.begin(), outer.end(), 0x100008u), outer.end());
    EXPECT_EQ(driver->codeGenerator->resumeEntryTargets, driver->resumeEntryTargets);
    for (const auto& [owner, list] : driver->resumeEntryTargets) {
        EXPECT_FALSE(list.empty());
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    }
}

TEST_F(DriverEntryPoints, EntriesOutsideFunctionsBecomeStandaloneFunctionsBoundedByTheNext) {
    setUp(codeArea({{"low", 0x100000, 0x20}, {"high", 0x100340, 0x20}}), "",
          "entry_points = [\"0x100300\", \"0x100320\", \"0x500000\"]\nstubs = [\"0x100200\", \"memcpy@0x100220\"]\n");
    testing::internal::CaptureStdout();
    const bool ok = initializeAndRecompile();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << summary();
    struct Expect {
        const char* name;
        uint32_t start, end;
    };
    // 0x100200 is a stub address without a handler: an entry point. memcpy at
    // 0x100220 resolves and is a stub function, not an entry. 0x500000 lies
    // in no code section and is dropped.
    const Expect expected[] = {
        {"entry_100200", 0x100200, 0x100220},
        {"entry_100300", 0x100300, 0x100320},
        {"entry_100320", 0x100320, 0x100340},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        const Function* f = function(e.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->start, e.start);
        EXPECT_EQ(f->end, e.end);
        EXPECT_TRUE(f->isRecompiled);
        EXPECT_EQ(driver->decodedFunctions.at(e.start).size(), (e.end - e.start) / 4);
    }
    EXPECT_EQ(function("entry_500000"), nullptr);
    EXPECT_TRUE(function("memcpy")->isStub);
    EXPECT_TRUE(std::is_sorted(driver->functions.begin(), driver->functions.end(),
                               [](const Function& a, const Function& b) { return a.start < b.start; }));
    EXPECT_NE(out.find("[recompiler] synthesized 3 standalone configured guest entry point(s)\n"), std::string::npos);
    EXPECT_GE(driver->reporter.additionalEntrypoints, 3u);
}

// A guest function really named entry_point is analysed like any other and
// can own another function's branch target; only the exact synthesised name
// ("entry_" and its own start) is left out of analysis and of ownership.
TEST_F(DriverEntryPoints, OnlyExactSynthesisedNamesAreLeftOutOfAnalysis) {
    GuestProgram p;
    p.text.assign(0x40, kNop);
    // entry_point at 0x100000: a call, so the address after its delay slot
    // is its own resume point; then a return.
    p.text[0] = jal(0x100080);
    p.text[2] = kJrRa;
    // caller at 0x100040 branches into entry_point at 0x100020 (a plain
    // instruction there) and into the synthesised entry at 0x1000d0.
    p.text[0x10] = beqZeroZero(int16_t((0x100020 - 0x100044) / 4));
    p.text[0x12] = beqZeroZero(int16_t((0x1000d0 - 0x10004c) / 4));
    p.text[0x14] = kJrRa;
    p.text[0x20] = kJrRa;
    // The configured entry 0x1000c0 becomes entry_1000c0: a call whose
    // return point would be a resume point, were it analysed.
    p.text[0x30] = jal(0x100080);
    p.text[0x34] = kJrRa;
    p.symbols = {{"entry_point", 0x100000, 0x40}, {"caller", 0x100040, 0x40}, {"callee", 0x100080, 0x10}};
    setUp(p, "", "entry_points = [\"0x1000c0\"]\n");
    ASSERT_TRUE(initializeAndRecompile()) << summary();
    ASSERT_NE(function("entry_1000c0"), nullptr);
    const auto owned = resumes(*driver, 0x100000);
    EXPECT_NE(std::find(owned.begin(), owned.end(), 0x100008u), owned.end()) << "its own call return point";
    EXPECT_NE(std::find(owned.begin(), owned.end(), 0x100020u), owned.end()) << "the caller's branch target";
    EXPECT_TRUE(resumes(*driver, 0x1000c0).empty());
    for (const auto& [owner, list] : driver->resumeEntryTargets)
        for (uint32_t address : {0x1000c8u, 0x1000d0u})
            EXPECT_EQ(std::find(list.begin(), list.end(), address), list.end()) << std::hex << owner << " " << address;
}

TEST_F(DriverEntryPoints, NoAddedFunctionKeepsTheListOrderAndEmptyAnalysesLeaveNoEntry) {
    GuestProgram p;
    p.text = {addiuV0(1), kJrRa, kNop, kNop};
    p.symbols = {{"only", kTextBase, 16}};
    setUp(p, "", "stubs = [\"sceCdInit@0x100200\"]\n");
    ASSERT_TRUE(initializeAndRecompile());
    ASSERT_EQ(driver->functions.size(), 2u);
    EXPECT_EQ(driver->functions.back().name, "sceCdInit");
    EXPECT_TRUE(driver->resumeEntryTargets.empty());
    EXPECT_EQ(driver->reporter.additionalEntrypoints, 0u);
}

}  // namespace
}  // namespace cindral::driver_test
