/*
 * Implements the test helpers that drive the mipsel-linux-gnu cross tools through the shell. Each
 * tool run goes through runCommand, which collects whatever the command writes to the pipe (stderr
 * too, where the command line adds 2>&1) and hands back the pclose status. assembleWords works in
 * its own TempDir: it writes the source, assembles it, cuts the .text section out with objcopy and
 * turns the raw bytes into little-endian words. buildExecutable instead runs gcc inside a
 * directory the caller owns. haveCrossTools probes PATH once per process and caches the answer.
 */
#include "mips_cross_tools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace cindral::dec_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "cindral-dec-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in the writable buffer and returns null on failure;
    // path_ then stays empty and the destructor removes nothing.
    if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string runCommand(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose gives the child's wait status rather than the bare exit code; callers only compare it
    // with zero, which in both forms means the command exited with 0.
    status = pclose(pipe);
    return output;
}

bool haveTool(const std::string& name) {
    int status = 0;
    // Output is thrown away; only the shell's status for command -v matters.
    runCommand("command -v " + name + " >/dev/null 2>&1", status);
    return status == 0;
}

bool haveCrossTools() {
    // The function-local static is initialised once, and && stops probing at the first missing
    // tool.
    static const bool present = haveTool("mipsel-linux-gnu-as") && haveTool("mipsel-linux-gnu-gcc") &&
                                haveTool("mipsel-linux-gnu-objcopy") && haveTool("mipsel-linux-gnu-objdump") &&
                                haveTool("mipsel-linux-gnu-readelf");
    return present;
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes) {
    // Division truncates: 10 bytes give 2 words and the last 2 bytes are dropped.
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint8_t* p = bytes.data() + 4 * i;
        // Byte 0 is the least significant: bytes 78 56 34 12 give 0x12345678.
        words[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
    return words;
}

std::optional<std::vector<uint32_t>> assembleWords(const std::string& source, std::string& error) {
    TempDir dir;
    const fs::path src = dir.path() / "words.s";
    const fs::path obj = dir.path() / "words.o";
    const fs::path bin = dir.path() / "words.bin";
    writeFile(src, source);
    int status = 0;
    // Each step overwrites error, so after a failure it holds only that step's messages.
    error = runCommand("mipsel-linux-gnu-as -march=r5900 -EL -o '" + obj.string() + "' '" + src.string() + "' 2>&1",
                       status);
    if (status != 0) return std::nullopt;
    error = runCommand("mipsel-linux-gnu-objcopy -O binary -j .text '" + obj.string() + "' '" + bin.string() +
                           "' 2>&1",
                       status);
    if (status != 0) return std::nullopt;
    return toWords(readFile(bin));
}

bool buildExecutable(const fs::path& dir, const std::string& sourceName, const std::string& elfName,
                     const std::string& entry, const std::string& extraFlags, std::string& error) {
    int status = 0;
    // Paths are single-quoted for the shell, and the cd makes sourceName and elfName relative to
    // dir; extraFlags is left unquoted so it may carry several options.
    const std::string command = "cd '" + dir.string() +
                                "' && mipsel-linux-gnu-gcc -march=r5900 -mabi=eabi -msingle-float -mno-abicalls "
                                "-fno-pic -G0 -ffreestanding -nostdlib -static -Wl,-Ttext=0x100000 -Wl,-e," +
                                entry + " " + extraFlags + " -o '" + elfName + "' '" + sourceName + "' 2>&1";
    error = runCommand(command, status);
    return status == 0;
}

}  // namespace cindral::dec_test
