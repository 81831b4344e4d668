// Selector strings, output names, file names, string literals and quoted
// paths.

#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

#include "recompiler/driver/function_selector.h"
#include "recompiler/driver/output_naming.h"

namespace cindral {
namespace {

// Text is split at the last '@'. The part after it must be an unsigned number that fits in 32
// bits: hex with 0x, octal with a leading 0 ("010" gives 8), or decimal. Otherwise the whole
// trimmed text is the name, so "4294967296" and "12abc" stay names. The non-breaking space is not
// trimmed.
TEST(FunctionSelector, ParsesNamesAddressesAndBoth) {
    struct Case {
        std::string text;
        std::string name;
        bool hasAddress;
        uint32_t address;
    };
    const Case cases[] = {
        {"  memcpy \t", "memcpy", false, 0},
        {"0x100", "", true, 0x100},
        {"memcpy@0x100", "memcpy", true, 0x100},
        {" memcpy @ 0x100 ", "memcpy", true, 0x100},
        {"a@b@0x10", "a@b", true, 0x10},
        {"foo@", "foo@", false, 0},
        {"foo@bar", "foo@bar", false, 0},
        {"@0x10", "", true, 0x10},
        {"4294967296", "4294967296", false, 0},
        {"0xFFFFFFFF", "", true, 0xFFFFFFFFu},
        {"f@0x100000000", "f@0x100000000", false, 0},
        {"010", "", true, 8},
        {"12abc", "12abc", false, 0},
        {"-1", "-1", false, 0},
        {"", "", false, 0},
        {" \v\f\r\n", "", false, 0},
        {"\xc2\xa0name", "\xc2\xa0name", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("selector '" + c.text + "'");
        const FunctionSelector s = parseFunctionSelector(c.text);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.hasAddress, c.hasAddress);
        if (c.hasAddress) {
            EXPECT_EQ(s.address, c.address);
        }
    }
}

// The byte 0xa0 is outside the six ASCII whitespace characters, so it survives trimming.
TEST(FunctionSelector, TrimsOnlyTheSixAsciiSpaces) {
    EXPECT_EQ(trimAsciiWhitespace(" \t\n\v\f\rx y\r\n"), "x y");
    EXPECT_EQ(trimAsciiWhitespace("   "), "");
    EXPECT_EQ(trimAsciiWhitespace("\xa0x\xa0"), "\xa0x\xa0");
}

// Names get a "_0x" suffix with the start address. "main", C++ keywords, and names opening with
// "__" or '_' plus an uppercase letter get a "ps2_" prefix, while "_start" and "_9" do not. An
// empty name becomes "func", a leading digit gets '_' in front, and other characters become '_'.
// Only "entry_" followed by the function's own start in lower hex counts as synthesised and takes
// the end address as its suffix, so "entry_1" and "entry_02000" use the start.
TEST(OutputNaming, OutputNamesOfGuestAndSynthesisedFunctions) {
    struct Case {
        std::string name;
        uint32_t start, end;
        std::string expected;
    };
    const Case cases[] = {
        {"main", 0x100, 0x200, "ps2_main_0x100"},
        {"_start", 0x100, 0x200, "_start_0x100"},
        {"__start", 0x100, 0x200, "ps2___start_0x100"},
        {"_Foo", 0x100, 0x200, "ps2__Foo_0x100"},
        {"_9", 0x100, 0x200, "_9_0x100"},
        {"delete", 0x100, 0x200, "ps2_delete_0x100"},
        {"", 0x100, 0x200, "func_0x100"},
        {"3d", 0x100, 0x200, "_3d_0x100"},
        {"a.b$c", 0x100, 0x200, "a_b_c_0x100"},
        {"entry_2000", 0x2000, 0x2040, "entry_2000_0x2040"},
        {"entry_1", 0x2000, 0x2040, "entry_1_0x2000"},
        {"entry_02000", 0x2000, 0x2040, "entry_02000_0x2000"},
        {"entry_point", 0x2000, 0x2040, "entry_point_0x2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outputFunctionName(c.name, c.start, c.end), c.expected);
    }
    // The sanitizer alone leaves an empty name empty; "func" comes only from outputFunctionName.
    EXPECT_EQ(sanitizeOutputFunctionName(""), "");
}

// The lowest start keeps a shared name as the holder, and each later start takes the smallest "_N"
// not yet used by any name. In the third case, 0x100 keeps "x"; 0x200 skips the existing x_2 and
// x_3 and takes x_4; then 0x400 takes x_5.
TEST(OutputNaming, SharedOutputNamesAreMadeUniqueInAddressOrder) {
    using Names = std::unordered_map<uint32_t, std::string>;
    struct Change {
        uint32_t start, holder;
        std::string name;
        bool operator==(const Change&) const = default;
    };
    struct Case {
        Names names, expected;
        std::vector<Change> changes;
    };
    const Case cases[] = {
        {{{0x100, "a_0x100"}, {0x200, "b_0x200"}}, {{0x100, "a_0x100"}, {0x200, "b_0x200"}}, {}},
        {{{0x200, "e_0x200"}, {0x100, "e_0x200"}},
         {{0x100, "e_0x200"}, {0x200, "e_0x200_2"}},
         {{0x200, 0x100, "e_0x200_2"}}},
        // A suffixed name passes over every name in use, and the names
        // without a collision stay.
        {{{0x400, "x"}, {0x300, "x_2"}, {0x100, "x"}, {0x200, "x"}, {0x500, "x_3"}},
         {{0x100, "x"}, {0x200, "x_4"}, {0x300, "x_2"}, {0x400, "x_5"}, {0x500, "x_3"}},
         {{0x200, 0x100, "x_4"}, {0x400, 0x100, "x_5"}}},
    };
    for (const Case& c : cases) {
        Names names = c.names;
        std::vector<Change> changes;
        for (const OutputNameChange& change : makeOutputNamesUnique(names))
            changes.push_back({change.start, change.holder, change.name});
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(changes, c.changes);
    }
}

// Characters unsafe in file names become '_', and the result, ".cpp" included, is cut to 100
// characters. A 120-character name keeps its "_0x100" suffix and loses 24 characters before it,
// leaving 90 'x'.
TEST(OutputNaming, PerFunctionFileNames) {
    EXPECT_EQ(perFunctionFileName("foo_0x100"), "foo_0x100.cpp");
    // Each of the ten characters between 'a' and 'b' is replaced, giving ten underscores.
    EXPECT_EQ(perFunctionFileName("a\"$*/:<>?\\|b"), "a__________b.cpp");
    const std::string longName = std::string(114, 'x') + "_0x100";
    ASSERT_EQ(longName.size(), 120u);
    const std::string file = perFunctionFileName(longName);
    EXPECT_EQ(file.size(), 100u);
    EXPECT_EQ(file.substr(file.size() - 10), "_0x100.cpp");
    // Exactly at the limit: name of 96 characters is kept whole.
    EXPECT_EQ(perFunctionFileName(std::string(96, 'y')), std::string(96, 'y') + ".cpp");
    // Without a suffix the name is cut to 96 characters.
    EXPECT_EQ(perFunctionFileName(std::string(150, 'z')), std::string(96, 'z') + ".cpp");
    // A suffix longer than 96 characters leaves the name as it is.
    const std::string hugeSuffix = "p_0x" + std::string(100, '1');
    EXPECT_EQ(perFunctionFileName(hugeSuffix), hugeSuffix + ".cpp");
}

// Only the quote, backslash, newline, carriage return and tab are escaped, and other control bytes
// pass through. quotedPath adds surrounding quotes with the same escaping, and lowerHex writes no
// prefix or padding.
TEST(OutputNaming, StringLiteralsAndQuotedPaths) {
    EXPECT_EQ(escapeCStringLiteral("a\"b\\c\nd\re\tf"), "a\\\"b\\\\c\\nd\\re\\tf");
    EXPECT_EQ(escapeCStringLiteral("plain\x01"), "plain\x01");
    EXPECT_EQ(quotedPath("out/dir \"x\"\\y"), "\"out/dir \\\"x\\\"\\\\y\"");
    EXPECT_EQ(lowerHex(0xABCDEF), "abcdef");
    EXPECT_EQ(lowerHex(0), "0");
}

}  // namespace
}  // namespace cindral
