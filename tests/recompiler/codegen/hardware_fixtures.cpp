/*
 * Finds and parses the console test fixtures: file paths under the fixtures directory, named
 * constant arrays from a C header, and the expected-output listing. Expected rows are grouped
 * under the latest unindented header line and numbered within it.
 */
#include "hardware_fixtures.h"

#include <regex>
#include <sstream>

namespace codegen_test {

std::string hardwareTestPath(const std::string& relative) {
    return std::string(FIXTURES_DIR) + "/ee-hwtests/" + relative;
}

std::map<std::string, std::vector<uint32_t>> parseSharedConstants(const std::string& text) {
    std::map<std::string, std::vector<uint32_t>> constants;
    // Matches "NAME[n] = { ... }" for names starting with C_ or CF_. The element count in the
    // brackets is ignored.
    const std::regex pattern(R"((CF?_\w+)\[\d+\]\s*=\s*\{([^}]*)\})");
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        std::vector<uint32_t> words;
        for (const std::string& piece : splitTrimmed((*it)[2].str(), ','))
            if (!piece.empty()) words.push_back(static_cast<uint32_t>(std::stoul(piece, nullptr, 0)));
        constants[(*it)[1].str()] = words;
    }
    return constants;
}

// Spaces and tabs are trimmed at both ends, and carriage returns at the end. Inner empty pieces
// are kept, so "a,,b" gives three pieces, while empty text gives none.
std::vector<std::string> splitTrimmed(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator)) {
        const size_t first = piece.find_first_not_of(" \t");
        const size_t last = piece.find_last_not_of(" \t\r");
        pieces.push_back(first == std::string::npos ? std::string() : piece.substr(first, last - first + 1));
    }
    return pieces;
}

std::vector<ExpectedRow> parseExpectedRows(const std::string& text) {
    std::vector<ExpectedRow> rows;
    std::istringstream in(text);
    std::string line, section;
    size_t index = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.rfind("--", 0) == 0) continue;
        // Any unindented line starts a new section; its trailing colon is dropped and the row
        // index restarts at 0.
        if (line[0] != ' ') {
            section = line.back() == ':' ? line.substr(0, line.size() - 1) : line;
            index = 0;
            continue;
        }
        // The label ends at the first ": "; results may hold more of them.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        ExpectedRow row;
        row.section = section;
        row.label = splitTrimmed(line.substr(0, colon), '\n')[0];
        row.result = line.substr(colon + 2);
        // The index counts only the rows kept in the current section. The ALU test uses it to
        // split the RI rows.
        row.indexInSection = index++;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace codegen_test
