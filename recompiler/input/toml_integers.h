#pragma once

// TOML integers beyond the signed 64-bit range. The parser saturates decimal,
// hexadecimal and octal literals beyond it, and computes binary literals of 63
// digits or more with signed overflow; the configuration reader shortens the
// latter before parsing and checks every integer's literal afterwards.

#include <cstddef>
#include <string>
#include <vector>

#include <toml.hpp>

namespace cindral {

// A literal that `shortenLongBinaryIntegers` replaced, as the file wrote it.
struct WrittenLiteral {
    size_t offset;  // where it starts in the document
    std::string text;
};

// Rewrites in place, in a TOML document, every binary integer of more than 62
// digits that stands where a value stands (not in a key, a table header, a
// string or a comment) as the hexadecimal integer of the same value, padded
// with leading zeros to the same length, so that lines and columns stay as
// they were. Returns the replaced literals in document order.
std::vector<WrittenLiteral> shortenLongBinaryIntegers(std::string& document);

// Throws std::out_of_range, naming the key and the literal as written, for the
// first integer (tables walked in key order) outside the signed 64-bit range.
// `rewritten` is what `shortenLongBinaryIntegers` returned for the document
// that `root` was parsed from; `path` names the file.
void requireSigned64BitIntegers(const toml::value& root, const std::vector<WrittenLiteral>& rewritten,
                                const std::string& path);

}  // namespace cindral
