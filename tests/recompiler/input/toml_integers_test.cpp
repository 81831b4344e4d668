#include "recompiler/input/toml_integers.h"

#include <gtest/gtest.h>

namespace cindral {
namespace {

const std::string kMax = "0b" + std::string(63, '1');  // 2^63 - 1
const std::string kMaxHex = "0x" + std::string(47, '0') + "7fffffffffffffff";
const std::string kBig = "0b1_" + std::string(64, '0') + "_1";  // 2^65 + 1, with underscores
const std::string kBigHex = "0x" + std::string(51, '0') + "20000000000000001";
const std::string kMaxBlanked = "0x0" + std::string(kMax.size() - 3, ' ');

std::string shortened(std::string document) {
    shortenLongBinaryIntegers(document);
    return document;
}

// Binary integers of more than 62 digits where the parser reads a value become
// hexadecimal integers of the same value and length.
TEST(LongBinaryIntegers, ValuesAreShortened) {
    const std::pair<std::string, std::string> cases[] = {
        {"x = " + kMax + "\n", "x = " + kMaxHex + "\n"},
        {"x = " + kBig, "x = " + kBigHex},
        {"x = [\n  " + kMax + ", # " + kMax + "\n  [" + kBig + "],\n]\n",
         "x = [\n  " + kMaxHex + ", # " + kMax + "\n  [" + kBigHex + "],\n]\n"},
        {"x = {" + kMax + " = " + kMax + ", a." + kMax + " = 1}\n",
         "x = {" + kMax + " = " + kMaxHex + ", a." + kMax + " = 1}\n"},
        {"s = '''\n'''''\ne = " + kMax, "s = '''\n'''''\ne = " + kMaxHex},
        // Malformed: the parser still reads the long literal first, and the
        // document must stay malformed (no hexadecimal integer running on).
        {"x = [" + kMax + " = 1]\n", "x = [" + kMaxHex + " = 1]\n"},
        {"x = [" + kMax + "af]\n", "x = [" + kMaxBlanked + "af]\n"},
        {"x = " + kMax + "_\n", "x = " + kMaxBlanked + "_\n"},
    };
    for (const auto& [document, expected] : cases) {
        SCOPED_TRACE(document);
        EXPECT_EQ(shortened(document), expected);
    }

    std::string document = "a = " + kMax + "\nb = [1, " + kBig + "]\n";
    const std::vector<WrittenLiteral> written = shortenLongBinaryIntegers(document);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].offset, 4u);
    EXPECT_EQ(written[0].text, kMax);
    EXPECT_EQ(written[1].offset, document.find(kBigHex));
    EXPECT_EQ(written[1].text, kBig);
}

// Keys, headers, strings, comments and short literals stay as written.
TEST(LongBinaryIntegers, EverythingElseStays) {
    const std::string unchanged[] = {
        "x = 0b" + std::string(62, '1') + "\n",
        "x = 0b1__" + kMax.substr(2) + "\n",
        kMax + " = 1\n" + kMax + " . a = 2\n[" + kMax + "]\n[[t." + kMax + "]]\n",
        "\xEF\xBB\xBF[" + kMax + "]\n",
        "a = \"\\\"" + kMax + "\"\nb = '" + kMax + "'\n",
        "c = \"\"\"\n" + kMax + "\"\"\"\"\nd = '''" + kMax + "'''\n# " + kMax + "\n",
    };
    for (const std::string& document : unchanged) EXPECT_EQ(shortened(document), document);
}

}  // namespace
}  // namespace cindral
