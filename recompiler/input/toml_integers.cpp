#include "recompiler/input/toml_integers.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace cindral {
namespace {

// Digits a binary literal may have before the parser's arithmetic overflows.
constexpr size_t kSafeBinaryDigits = 62;

bool isBareKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The end of the string that starts at `start` (one of the four kinds). An
// unterminated string ends at the line's end, or at the document's end for a
// multi-line string.
size_t stringEnd(std::string_view doc, size_t start) {
    const char quote = doc[start];
    const bool escapes = quote == '"';
    const std::string_view triple = escapes ? "\"\"\"" : "'''";
    if (doc.substr(start, 3) == triple) {
        for (size_t i = start + 3; i < doc.size(); ++i) {
            if (escapes && doc[i] == '\\') {
                ++i;
            } else if (doc.substr(i, 3) == triple) {
                // Up to two quotes may close the content before the delimiter.
                size_t end = i + 3;
                for (int extra = 0; extra < 2 && end < doc.size() && doc[end] == quote; ++extra) ++end;
                return end;
            }
        }
        return doc.size();
    }
    for (size_t i = start + 1; i < doc.size(); ++i) {
        if (escapes && doc[i] == '\\') {
            ++i;
        } else if (doc[i] == quote) {
            return i + 1;
        } else if (doc[i] == '\n') {
            return i;
        }
    }
    return doc.size();
}

// "0x" and the hexadecimal digits of the binary literal `token` ("0b" and
// digits with underscores), zero-padded to the token's length.
std::string hexOfBinary(std::string_view token) {
    std::string bits;
    for (const char c : token.substr(2))
        if (c != '_') bits += c;
    bits.erase(0, std::min(bits.find('1'), bits.size()));
    std::string hex;  // lowest digit first
    for (size_t end = bits.size(); end > 0;) {
        const size_t begin = end >= 4 ? end - 4 : 0;
        unsigned nibble = 0;
        for (size_t k = begin; k < end; ++k) nibble = nibble * 2 + unsigned(bits[k] - '0');
        hex += "0123456789abcdef"[nibble];
        end = begin;
    }
    hex.append(token.size() - 2 - hex.size(), '0');
    hex += "x0";
    std::reverse(hex.begin(), hex.end());
    return hex;
}

// The length of the binary integer that the parser reads at the start of
// `text` ("0b", a digit, then digits each after at most one underscore), 0
// when there is none; `digits` counts its digits.
size_t binaryIntegerLength(std::string_view text, size_t& digits) {
    const auto isBit = [&text](size_t at) { return at < text.size() && (text[at] == '0' || text[at] == '1'); };
    digits = 0;
    if (text.substr(0, 2) != "0b" || !isBit(2)) return 0;
    size_t end = 3;
    for (digits = 1;; ++digits) {
        if (isBit(end)) {
            ++end;
        } else if (end < text.size() && text[end] == '_' && isBit(end + 1)) {
            end += 2;
        } else {
            return end;
        }
    }
}

// The text that replaces the long binary integer `literal`, of the same
// length. When `next`, the character after it, would continue a hexadecimal
// integer (or a key), the document is malformed there: "0x0" and blanks keep
// it so without the long literal.
std::string shortenedBinaryInteger(std::string_view literal, char next) {
    if (isBareKeyChar(next)) return "0x0" + std::string(literal.size() - 3, ' ');
    return hexOfBinary(literal);
}

// The top level of a document and the arrays and inline tables open in it,
// each with whether a token there is parsed as a value: always in an array,
// after '=' in an inline table or on a top-level line.
struct Level {
    char open;  // '[', '{', or '\0' for the top level
    bool value;
};

// Follows the nesting through one punctuation character outside headers.
void followPunctuation(std::vector<Level>& levels, char c) {
    Level& level = levels.back();
    if (c == '[' || c == '{') {
        levels.push_back({c, c == '['});
    } else if ((c == ']' || c == '}') && levels.size() > 1) {
        levels.pop_back();
    } else if (c == '=' && level.open != '[') {
        level.value = true;
    } else if (c == ',' && level.open == '{') {
        level.value = false;
    }
}

// True when a TOML integer literal (an optional sign, a 0x, 0o or 0b prefix,
// underscores between digits) lies within the signed 64-bit range.
bool integerLiteralFits(std::string_view literal) {
    bool negative = false;
    if (!literal.empty() && (literal.front() == '+' || literal.front() == '-')) {
        negative = literal.front() == '-';
        literal.remove_prefix(1);
    }
    uint64_t base = 10;
    if (literal.size() > 2 && literal[0] == '0') {
        base = literal[1] == 'x' ? 16 : literal[1] == 'o' ? 8 : literal[1] == 'b' ? 2 : 10;
        if (base != 10) literal.remove_prefix(2);
    }
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t magnitude = 0;
    for (const char c : literal) {
        if (c == '_') continue;
        const uint64_t digit = c <= '9' ? uint64_t(c - '0') : uint64_t((c | 0x20) - 'a' + 10);
        if (magnitude > (limit - digit) / base) return false;
        magnitude = magnitude * base + digit;
    }
    return true;
}

// A key as TOML writes it: bare when it can be, else quoted.
std::string keyText(const std::string& key) {
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), isBareKeyChar);
    return bare ? key : fmt::format("\"{}\"", key);
}

// The first integer in `value` (tables walked in key order) whose literal lies
// outside the signed 64-bit range; null when there is none. `path` holds the
// key segments leading to `value`, and to the integer found on return. Each
// literal is read again from the document text that the value keeps.
const toml::value* findOutOfRangeInteger(const toml::value& value, std::vector<std::string>& path) {
    if (value.is_integer()) return integerLiteralFits(toml::detail::get_region(value)->str()) ? nullptr : &value;
    if (value.is_table()) {
        std::vector<std::string> names;
        for (const auto& entry : value.as_table()) names.push_back(entry.first);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            path.push_back((path.empty() ? "" : ".") + keyText(name));
            if (const toml::value* found = findOutOfRangeInteger(value.at(name), path)) return found;
            path.pop_back();
        }
    } else if (value.is_array()) {
        const toml::array& elements = value.as_array();
        for (size_t i = 0; i < elements.size(); ++i) {
            path.push_back(fmt::format("[{}]", i));
            if (const toml::value* found = findOutOfRangeInteger(elements[i], path)) return found;
            path.pop_back();
        }
    }
    return nullptr;
}

// The literal of `value` as the file wrote it.
std::string writtenLiteral(const toml::value& value, const std::vector<WrittenLiteral>& rewritten) {
    const toml::detail::region_base* base = toml::detail::get_region(value);
    if (const auto* region = dynamic_cast<const toml::detail::region*>(base)) {
        const size_t offset = static_cast<size_t>(region->first() - region->begin());
        const auto it = std::lower_bound(rewritten.begin(), rewritten.end(), offset,
                                         [](const WrittenLiteral& w, size_t o) { return w.offset < o; });
        if (it != rewritten.end() && it->offset == offset) return it->text;
    }
    return base->str();
}

}  // namespace

std::vector<WrittenLiteral> shortenLongBinaryIntegers(std::string& document) {
    std::vector<WrittenLiteral> rewritten;
    const std::string_view doc = document;
    std::vector<Level> levels{{'\0', false}};
    bool header = false;    // inside a [table] or [[table]] header
    bool lineStart = true;  // nothing but blanks since the last newline
    size_t i = doc.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (i < doc.size()) {
        const char c = doc[i];
        Level& level = levels.back();
        if (c == '\n') {
            if (levels.size() == 1) level.value = header = false;
            lineStart = true;
            ++i;
            continue;
        }
        if (isBlank(c)) {
            ++i;
            continue;
        }
        const bool first = lineStart;
        lineStart = false;
        if (c == '#') {
            while (i < doc.size() && doc[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            i = stringEnd(doc, i);
        } else if (isBareKeyChar(c)) {
            size_t end = i;
            while (end < doc.size() && isBareKeyChar(doc[end])) ++end;
            size_t digits = 0;
            const size_t length = binaryIntegerLength(doc.substr(i, end - i), digits);
            if (!header && level.value && digits > kSafeBinaryDigits) {
                const std::string_view literal = doc.substr(i, length);
                const char next = i + length < doc.size() ? doc[i + length] : '\0';
                rewritten.push_back({i, std::string(literal)});
                document.replace(i, length, shortenedBinaryInteger(literal, next));
            }
            i = end;
        } else {
            if (c == '[' && first && levels.size() == 1) {
                header = true;
            } else if (!header) {
                followPunctuation(levels, c);
            }
            ++i;
        }
    }
    return rewritten;
}

void requireSigned64BitIntegers(const toml::value& root, const std::vector<WrittenLiteral>& rewritten,
                                const std::string& path) {
    std::vector<std::string> key;
    const toml::value* outside = findOutOfRangeInteger(root, key);
    if (!outside) return;
    throw std::out_of_range(fmt::format("[error] {}:{}: {} = {} is outside the signed 64-bit integer range", path,
                                        outside->location().line(), fmt::join(key, ""),
                                        writtenLiteral(*outside, rewritten)));
}

}  // namespace cindral
