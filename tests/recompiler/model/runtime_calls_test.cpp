/*
 * Tests for the syscall and stub name tables and for the two resolve functions that look names up
 * in them. It checks table sizes and end rows, a name that appears twice in the stub table, and
 * names present in both tables. It also checks the rule for one leading underscore and that a
 * result views the table's own text.
 */
#include "recompiler/model/runtime_calls.h"

#include <gtest/gtest.h>

namespace ps2_runtime_calls {
namespace {

TEST(RuntimeCallTables, CountsAndEnds) {
    EXPECT_EQ(kSyscallNames.size(), 121u);
    EXPECT_EQ(kStubNames.size(), 543u);
    EXPECT_EQ(kSyscallNames.front(), "FlushCache");
    EXPECT_EQ(kSyscallNames.back(), "RegisterExitHandler");
    EXPECT_EQ(kStubNames.front(), "ret0");
    EXPECT_EQ(kStubNames.back(), "sceWrite");
}

// Rows 97 and 397 hold the same stub name. The five shared names resolve to themselves in both
// tables, and no row of either table is empty.
TEST(RuntimeCallTables, KeepsTheDuplicateRowAndSharedNames) {
    EXPECT_EQ(kStubNames[97], "sceSifLoadElfPart");
    EXPECT_EQ(kStubNames[397], "sceSifLoadElfPart");
    for (std::string_view shared : {"sceSifSendCmd", "sceSifLoadElf", "sceSifLoadElfPart",
                                    "sceSifLoadModule", "sceSifLoadModuleBuffer"}) {
        EXPECT_EQ(resolveSyscallName(shared), shared);
        EXPECT_EQ(resolveStubName(shared), shared);
    }
    for (std::string_view row : kSyscallNames) EXPECT_FALSE(row.empty());
    for (std::string_view row : kStubNames) EXPECT_FALSE(row.empty());
}

struct LookupCase {
    const char* name;
    bool syscallTable;
    const char* expected;  // empty: resolves to nothing
};

// An exact match wins. Otherwise one leading underscore is stripped and the lookup retried once,
// so "__printf" becomes "_printf" and fails. Matching is case-sensitive, and "", "_" or an unknown
// name give an empty view.
TEST(RuntimeCallTables, LeadingUnderscoreRule) {
    const LookupCase cases[] = {
        {"FlushCache", true, "FlushCache"},
        {"_FlushCache", true, "FlushCache"},
        {"__FlushCache", true, ""},
        {"flushcache", true, ""},
        {"__divdi3", false, "__divdi3"},
        {"_divdi3", false, ""},  // the one underscore is removed, never added
        {"divdi3", false, ""},
        {"printf", false, "printf"},
        {"_printf", false, "printf"},
        {"__printf", false, ""},
        {"_malloc_lock", false, ""},
        {"malloc_lock", false, ""},
        {"", true, ""},
        {"", false, ""},
        {"_", false, ""},
    };
    for (const LookupCase& c : cases) {
        std::string_view got = c.syscallTable ? resolveSyscallName(c.name) : resolveStubName(c.name);
        EXPECT_EQ(got, std::string_view(c.expected)) << "name '" << c.name << "'";
    }
}

// The input is overwritten after the lookup, yet the result still reads "printf", so the view
// points into the table row rather than into the argument.
TEST(RuntimeCallTables, ResultViewsTheRowText) {
    std::string owned = "_printf";
    std::string_view got = resolveStubName(owned);
    owned.assign("xxxxxxx");
    EXPECT_EQ(got, "printf");
}

}  // namespace
}  // namespace ps2_runtime_calls
