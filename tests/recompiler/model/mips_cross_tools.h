#pragma once

// Test support: runs the MIPS cross tools (assembler, compiler, objcopy,
// objdump) in a private temporary directory and reads their results.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cindral::dec_test {

// A directory removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Whether a program of that name is on PATH.
bool haveTool(const std::string& name);

// True when the R5900 assembler, compiler and binutils are all present.
bool haveCrossTools();

// Runs a shell command; returns its standard output and sets `status` to its
// exit status.
std::string runCommand(const std::string& command, int& status);

std::vector<uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Assembles R5900 source (little-endian) and returns the words of its .text
// section; `error` receives the tools' messages on failure.
std::optional<std::vector<uint32_t>> assembleWords(const std::string& source, std::string& error);

// Compiles or assembles `sourceName` (a .c or .s file inside `dir`) into a
// PS2-style static executable `elfName` linked at 0x100000 with entry `entry`.
bool buildExecutable(const std::filesystem::path& dir, const std::string& sourceName, const std::string& elfName,
                     const std::string& entry, const std::string& extraFlags, std::string& error);

// Words of little-endian bytes (a trailing partial word is dropped).
std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes);

}  // namespace cindral::dec_test
