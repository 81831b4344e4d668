#pragma once

// Names and texts of the output files: C++ names of emitted functions, file
// names of per-function sources, string literals and quoted paths.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace cindral {

// A guest name as a C++ identifier: non-alphanumerics become '_', a leading
// non-letter gets '_' in front, "main" and keywords get "ps2_", and so does a
// name beginning with "__" or '_' and an upper-case letter.
std::string sanitizeOutputFunctionName(const std::string& name);

// The final C++ name of an emitted function: the sanitised name (or "func")
// with "_0x" and its start; a function synthesised for an entry point (named
// "entry_" and its own start) carries its end instead.
std::string outputFunctionName(const std::string& name, uint32_t start, uint32_t end);

struct OutputNameChange {
    uint32_t start;    // the renamed function
    uint32_t holder;   // the function that keeps the name
    std::string name;  // the new name
};

// Gives every start a name of its own: of the starts that share a name, the
// lowest keeps it and each further one, in ascending order, gets "_2", "_3",
// ... appended, passing over every name already in use. A name that no other
// start shares stays as it is. Returns the changes in ascending order.
std::vector<OutputNameChange> makeOutputNamesUnique(std::unordered_map<uint32_t, std::string>& names);

// Backslash, double quote, line feed, carriage return and tab escaped.
std::string escapeCStringLiteral(const std::string& text);

// The file name of a per-function source: unsafe characters replaced, and
// names over 100 characters shortened ahead of their "_0x" suffix.
std::string perFunctionFileName(const std::string& outputName);

// The path in double quotes, with '"' and '\' preceded by a backslash.
std::string quotedPath(const std::string& path);

// Lower-case hexadecimal without leading zeros.
std::string lowerHex(uint64_t value);

}  // namespace cindral
