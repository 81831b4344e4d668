/*
 * Turns guest function names into unique C++ identifiers and per-function file names, and formats
 * strings for generated code and messages. A name passes through sanitizeOutputFunctionName, then
 * outputFunctionName adds the address suffix. makeOutputNamesUnique then resolves clashes across
 * the whole map, and perFunctionFileName derives a file name from the final identifier.
 */
#include "recompiler/driver/output_naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "recompiler/codegen/code_generator.h"

namespace cindral {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string lowerHex(uint64_t value) { return fmt::format("{:x}", value); }

std::string sanitizeOutputFunctionName(const std::string& name) {
    std::string result = name;
    for (char& c : result)
        if (!isAsciiLetter(c) && !isAsciiDigit(c)) c = '_';
    // A leading digit gets an underscore, so "3d" becomes "_3d", which the reserved-prefix check
    // below leaves alone.
    if (!result.empty() && !isAsciiLetter(result[0]) && result[0] != '_') result.insert(0, "_");
    if (result == "main") return "ps2_main";
    if (kKeywords.count(result) != 0) return "ps2_" + result;
    // Names such as "__start" or "_Init" get the prefix, giving "ps2___start" and "ps2__Init".
    if (result.size() >= 2 && result[0] == '_' &&
        (result[1] == '_' || (result[1] >= 'A' && result[1] <= 'Z')))
        return "ps2_" + result;
    return result;
}

std::string outputFunctionName(const std::string& name, uint32_t start, uint32_t end) {
    std::string base = sanitizeOutputFunctionName(name);
    if (base.empty()) base = "func";
    // For example, "entry_1000" at 0x1000 ending at 0x1080 becomes "entry_1000_0x1080", while
    // "memcpy" at 0x2000 becomes "memcpy_0x2000".
    const uint32_t suffix = base == "entry_" + lowerHex(start) ? end : start;
    return base + "_0x" + lowerHex(suffix);
}

std::vector<OutputNameChange> makeOutputNamesUnique(std::unordered_map<uint32_t, std::string>& names) {
    std::vector<uint32_t> starts;
    starts.reserve(names.size());
    std::unordered_set<std::string> taken;
    for (const auto& [start, name] : names) {
        starts.push_back(start);
        taken.insert(name);
    }
    // Sorting fixes which start keeps a name, independent of the map's iteration order.
    std::sort(starts.begin(), starts.end());
    std::unordered_map<std::string, uint32_t> holders;
    std::unordered_map<std::string, uint32_t> nextSuffix;
    std::vector<OutputNameChange> changes;
    for (uint32_t start : starts) {
        std::string& name = names.at(start);
        // The first start seen with a name, the lowest, becomes its holder.
        const auto [holder, first] = holders.emplace(name, start);
        if (first) continue;
        // Suffixes continue per base name, and taken already holds every original name. So with
        // "f" at 0x100 and 0x200 and "f_2" at 0x300, 0x200 becomes "f_3".
        uint32_t& suffix = nextSuffix.emplace(name, 2).first->second;
        std::string renamed;
        do renamed = name + "_" + std::to_string(suffix++);
        while (!taken.insert(renamed).second);
        changes.push_back({start, holder->second, renamed});
        name = renamed;
    }
    return changes;
}

std::string escapeCStringLiteral(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string perFunctionFileName(const std::string& outputName) {
    constexpr size_t kMaxLength = 100;
    constexpr size_t kExtension = 4;  // ".cpp"
    std::string name = outputName;
    for (char& c : name) {
        switch (c) {
            case '"': case '$': case '*': case '/': case ':':
            case '<': case '>': case '?': case '\\': case '|':
                c = '_';
                break;
            default: break;
        }
    }
    if (name.size() + kExtension <= kMaxLength) return name + ".cpp";
    const size_t split = name.rfind("_0x");
    std::string prefix = split == std::string::npos ? name : name.substr(0, split);
    const std::string suffix = split == std::string::npos ? std::string() : name.substr(split);
    // A suffix that alone exceeds the limit is returned whole.
    if (suffix.size() > kMaxLength - kExtension) return name + ".cpp";
    // With the suffix "_0x1234" (7 characters), the prefix keeps 89, giving exactly 100 characters
    // with ".cpp".
    const size_t keep = kMaxLength - kExtension - suffix.size();
    if (prefix.size() > keep) prefix.resize(keep);
    return prefix + suffix + ".cpp";
}

std::string quotedPath(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace cindral
