#pragma once

// Selector strings of the configuration's stubs, skip and entry-point lists:
// "name", "address" or "name@address".

#include <cstdint>
#include <optional>
#include <string>

namespace cindral {

struct FunctionSelector {
    std::string name;      // empty when the selector gives only an address
    uint32_t address = 0;  // meaningful only when hasAddress
    bool hasAddress = false;
};

// The text without leading and trailing ASCII white space (space, tab, line
// feed, vertical tab, form feed, carriage return).
std::string trimAsciiWhitespace(const std::string& text);

// The whole text as an unsigned number in automatic base (0x hexadecimal,
// leading 0 octal, else decimal) of at most 32 bits; nothing when the
// conversion fails, overflows or leaves characters behind.
std::optional<uint32_t> parseWholeAddress(const std::string& text);

// Splits at the last '@'; a selector whose address part does not parse is a
// plain name, '@' included.
FunctionSelector parseFunctionSelector(const std::string& text);

}  // namespace cindral
