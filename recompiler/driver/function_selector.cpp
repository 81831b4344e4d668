/*
 * Parses selector strings. It trims ASCII white space, reads whole texts as 32-bit addresses with
 * strtoull in automatic base, and splits "name@address" forms at the last '@'.
 */
#include "recompiler/driver/function_selector.h"

#include <cerrno>
#include <cstdlib>

namespace cindral {

namespace {

bool isAsciiWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string trimAsciiWhitespace(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isAsciiWhitespace(text[begin])) ++begin;
    while (end > begin && isAsciiWhitespace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::optional<uint32_t> parseWholeAddress(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtoull sets errno only on failure, so errno is cleared first to tell a range error from a
    // stale value.
    errno = 0;
    char* rest = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &rest, 0);
    // A rest pointer still at the start means no digits were read; a nonzero character at rest
    // means trailing text.
    if (errno != 0 || rest == text.c_str() || *rest != '\0') return std::nullopt;
    // Embedded NUL characters end the C conversion early: not a whole parse.
    if (static_cast<size_t>(rest - text.c_str()) != text.size()) return std::nullopt;
    // The value must fit in 32 bits, so "0x100000000" is rejected.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(value);
}

FunctionSelector parseFunctionSelector(const std::string& text) {
    FunctionSelector selector;
    const std::string trimmed = trimAsciiWhitespace(text);
    if (trimmed.empty()) return selector;
    // The last '@' is used, so "a@b@0x10" yields the name "a@b" and the address 0x10.
    const size_t at = trimmed.rfind('@');
    if (at != std::string::npos) {
        const std::string addressText = trimAsciiWhitespace(trimmed.substr(at + 1));
        if (auto address = parseWholeAddress(addressText)) {
            selector.name = trimAsciiWhitespace(trimmed.substr(0, at));
            selector.address = *address;
            selector.hasAddress = true;
            return selector;
        }
        // An unparsable address part keeps the whole text as the name, so "a@b" is the name "a@b".
        selector.name = trimmed;
        return selector;
    }
    // With no '@', a text that parses whole, such as "0x1000", selects by address alone and leaves
    // the name empty.
    if (auto address = parseWholeAddress(trimmed)) {
        selector.address = *address;
        selector.hasAddress = true;
        return selector;
    }
    selector.name = trimmed;
    return selector;
}

}  // namespace cindral
