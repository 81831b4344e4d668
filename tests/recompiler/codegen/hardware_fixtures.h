#pragma once

// Reading the hardware-test fixtures (real-console results with their inputs
// in the test sources) at test time. A test that reads them starts with
// REQUIRE_ORACLE_FILES().

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "oracle_files.h"

namespace codegen_test {

std::string hardwareTestPath(const std::string& relative);

// The 128-bit constants of a test directory's shared.h: name -> words, lowest first.
std::map<std::string, std::vector<uint32_t>> parseSharedConstants(const std::string& text);

struct ExpectedRow {
    std::string section;  // the "name:" line the row belongs to
    std::string label;    // the text before the last ": "
    std::string result;   // the text after it
    size_t indexInSection = 0;
};

// Every indented "label: result" row of an .expected file, with its section.
std::vector<ExpectedRow> parseExpectedRows(const std::string& text);

// Splits on `separator`, trimming blanks around each piece.
std::vector<std::string> splitTrimmed(const std::string& text, char separator);

}  // namespace codegen_test
