/*
 * Implements the ELF test helpers: uniquely named temporary files, whole-file reads, fixture
 * lookup, running `mipsel-linux-gnu-readelf` through a shell pipe, and encoding MIPS instruction
 * words from their fields. The four readelf parsers all read `runCommand` output line by line,
 * split each line on whitespace, and silently skip any line that lacks the expected column shape,
 * so headers and notes drop out. `expectSectionsMatchReadelf` uses `readelfSections` for each
 * section's fields and `readFile` to check each section's bytes.
 */
#include "elf_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace elftest {

namespace {
// The process id plus a per-process atomic counter keeps names apart across test processes and
// threads; `counter++` yields the old value, so the first name is `elf_test_<pid>_0`.
std::string uniqueTempPath() {
    static std::atomic<int> counter{0};
    return (std::filesystem::temp_directory_path() /
            ("elf_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
        .string();
}
}  // namespace

// The stream closes when the constructor returns, so the bytes are flushed before `path()` is
// used; a failed write is not reported.
TempFile::TempFile(const std::vector<uint8_t>& bytes) : path_(uniqueTempPath()) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TempFile::TempFile(const std::string& text) : path_(uniqueTempPath()) {
    std::ofstream out(path_, std::ios::binary);
    out << text;
}

// Removing a file that was never created fails quietly.
TempFile::~TempFile() { std::remove(path_.c_str()); }

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses make this a vector construction, not a function declaration; a missing
    // file yields an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string fixturePath(const std::string& name) {
    const std::string path = std::string(BINARY_DIR) + "/fixtures/elf/" + name + ".elf";
    // `EXPECT_TRUE` lets the test continue, so the path is returned even when the file is missing
    // and the later open is what fails.
    EXPECT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path
                                                << " (needs the mipsel-linux-gnu cross tools at build time)";
    return path;
}

std::string runCommand(const std::string& command) {
    std::string output;
    // The shell runs the command and only its stdout is captured; if `popen` fails, the result is
    // an empty string, the same as a command with no output.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

namespace {
std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}
bool isHex(const std::string& s, size_t length) {
    return s.size() == length && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}
uint64_t hex(const std::string& s) { return std::stoull(s, nullptr, 16); }
}  // namespace

std::vector<ReadelfSection> readelfSections(const std::string& path) {
    std::vector<ReadelfSection> out;
    // The path is wrapped in single quotes for the shell, so a path containing a quote changes the
    // command.
    std::istringstream in(runCommand("mipsel-linux-gnu-readelf -SW '" + path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t close = line.find(']');
        // Only table rows starting with `"  ["` are kept, and the `[Nr]` header row is dropped;
        // tokenizing after `]` keeps `"[ 1]"` from shifting the columns.
        if (line.find("  [") != 0 || close == std::string::npos || line.find("Nr]") != std::string::npos) continue;
        std::vector<std::string> t = tokens(line.substr(close + 1));
        // A section without a name starts straight with its type.
        if (t.size() >= 2 && isHex(t[1], 8)) t.insert(t.begin(), "");
        // After the empty-name fill, the columns are name, type, address, offset, size, entry
        // size, flags, link, info, align.
        if (t.size() < 9) continue;
        ReadelfSection s;
        s.name = t[0];
        s.type = t[1];
        s.address = hex(t[2]);
        s.offset = hex(t[3]);
        s.size = hex(t[4]);
        // With 10 tokens the flags are `t[6]`, e.g. `".text PROGBITS 00100000 001000 000200 00 AX
        // 0 0 8"` gives `"AX"`; with 9 the flags column was blank and is left empty.
        s.flags = t.size() >= 10 ? t[6] : "";
        out.push_back(s);
    }
    return out;
}

void expectSectionsMatchReadelf(const std::vector<cindral::Section>& sections, const std::string& path) {
    const auto expected = readelfSections(path);
    // `ASSERT` stops here so the loop never indexes past the shorter list.
    ASSERT_EQ(sections.size(), expected.size());
    const std::vector<uint8_t> bytes = readFile(path);
    for (size_t i = 0; i < sections.size(); ++i) {
        const cindral::Section& s = sections[i];
        const ReadelfSection& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s.name, e.name);
        EXPECT_EQ(s.address, e.address);
        EXPECT_EQ(s.offset, e.offset);
        EXPECT_EQ(s.size, e.size);
        // For example, flags `"AX"` give code that is read-only, and `"WA"` gives writable data.
        const bool exec = e.flags.find('X') != std::string::npos;
        const bool alloc = e.flags.find('A') != std::string::npos;
        EXPECT_EQ(s.isCode, exec);
        EXPECT_EQ(s.isData, alloc && !exec);
        EXPECT_EQ(s.isBSS, e.type == "NOBITS");
        EXPECT_EQ(s.isReadOnly, e.flags.find('W') == std::string::npos);
        // Empty and `NOBITS` sections must carry no data pointer; every other section must point
        // at bytes equal to the file at its offset, bounds-checked before the `memcmp`.
        if (e.size == 0 || e.type == "NOBITS") {
            EXPECT_EQ(s.data, nullptr);
        } else {
            ASSERT_NE(s.data, nullptr);
            ASSERT_LE(e.offset + e.size, bytes.size());
            EXPECT_EQ(0, std::memcmp(s.data, bytes.data() + e.offset, e.size));
        }
    }
}

std::vector<ReadelfSegment> readelfSegments(const std::string& path) {
    std::vector<ReadelfSegment> out;
    std::istringstream in(runCommand("mipsel-linux-gnu-readelf -lW '" + path + "'"));
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        // The table starts after the header line naming both Type and Offset, and ends at the
        // first empty line.
        if (line.find("Type") != std::string::npos && line.find("Offset") != std::string::npos) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.empty()) break;
        const std::vector<std::string> t = tokens(line);
        // Requiring a `0x` offset skips continuation lines such as the interpreter request.
        // Columns are Type, Offset, VirtAddr, PhysAddr, FileSiz, MemSiz, Flg, Align; PhysAddr is
        // not read.
        if (t.size() < 7 || t[1].rfind("0x", 0) != 0) continue;
        ReadelfSegment s;
        s.type = t[0];
        s.offset = std::stoull(t[1], nullptr, 16);
        s.address = std::stoull(t[2], nullptr, 16);
        s.fileSize = std::stoull(t[4], nullptr, 16);
        s.memorySize = std::stoull(t[5], nullptr, 16);
        // Flags can span tokens, so every token from index 6 up to the last one (Align) is joined:
        // `"R E 0x10"` gives `"RE"`.
        for (size_t i = 6; i + 1 < t.size(); ++i) s.flags += t[i];
        out.push_back(s);
    }
    return out;
}

std::vector<ReadelfSymbol> readelfSymbols(const std::string& path) {
    std::vector<ReadelfSymbol> out;
    std::istringstream in(runCommand("mipsel-linux-gnu-readelf -sW '" + path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> t = tokens(line);
        // Symbol rows begin with `"N:"` and an 8-digit value; the columns are Num, Value, Size,
        // Type, Bind, Vis, Ndx, Name, and Vis is not read.
        if (t.size() < 7 || t[0].back() != ':' || !isHex(t[1], 8)) continue;
        ReadelfSymbol s;
        s.value = uint32_t(hex(t[1]));
        // Base 0 accepts a decimal size as well as a `0x` hexadecimal one.
        s.size = uint32_t(std::stoul(t[2], nullptr, 0));
        s.type = t[3];
        s.bind = t[4];
        s.ndx = t[6];
        s.name = t.size() > 7 ? t[7] : "";
        out.push_back(s);
    }
    return out;
}

std::vector<ReadelfRelocation> readelfRelocations(const std::string& path) {
    std::vector<ReadelfRelocation> out;
    std::istringstream in(runCommand("mipsel-linux-gnu-readelf -rW '" + path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> t = tokens(line);
        // Relocation rows begin with the 8-digit offset and info fields; `t[2]` is the type and
        // `t[3]` the symbol value, neither stored, and the name is `t[4]`.
        if (t.size() < 3 || !isHex(t[0], 8) || !isHex(t[1], 8)) continue;
        ReadelfRelocation r;
        r.offset = uint32_t(hex(t[0]));
        r.info = uint32_t(hex(t[1]));
        r.name = t.size() > 4 ? t[4] : "";
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> eventLines(const cindral::RecompilerReporter& reporter) {
    // The severity's integer value indexes this table, so it must be 0, 1 or 2.
    static const char* const kSeverity[] = {"info", "warning", "error"};
    std::vector<std::string> out;
    for (const auto& e : reporter.events)
        out.push_back(std::string(kSeverity[static_cast<int>(e.severity)]) + "|" + e.category + "|" + e.message);
    return out;
}

namespace mips {
uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    // Packs opcode into bits 31–26, rs into 25–21, rt into 20–16 and a 16-bit immediate. Registers
    // are not masked and must be below 32. Negative immediates wrap, so `addiu(29, 29, -16)` gives
    // `0x27bdfff0`.
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xffff);
}
uint32_t lui(uint32_t rt, uint32_t imm) { return itype(15, 0, rt, imm); }
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return itype(9, rs, rt, uint32_t(imm)); }
uint32_t daddiu(uint32_t rt, uint32_t rs, int32_t imm) { return itype(25, rs, rt, uint32_t(imm)); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return itype(13, rs, rt, imm); }
uint32_t lw(uint32_t rt, int32_t offset, uint32_t base) { return itype(35, base, rt, uint32_t(offset)); }
uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) { return itype(43, base, rt, uint32_t(offset)); }
uint32_t sq(uint32_t rt, int32_t offset, uint32_t base) { return itype(31, base, rt, uint32_t(offset)); }
uint32_t sd(uint32_t rt, int32_t offset, uint32_t base) { return itype(63, base, rt, uint32_t(offset)); }
// The byte target keeps only bits 27–2, e.g. `j(0x100010)` is `0x08040004`; the top four address
// bits come from the region the jump sits in.
uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x3ffffff); }
uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x3ffffff); }
// Opcode 0 with shift amount 0; `jr(31)` gives `31<<21 | 8 = 0x03e00008`, the same word as `ret`.
uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | funct;
}
uint32_t jr(uint32_t rs) { return rtype(rs, 0, 0, 8); }
uint32_t jalr(uint32_t rd, uint32_t rs) { return rtype(rs, 0, rd, 9); }
// Branch offsets are in words, not bytes, and wrap to 16 bits like any immediate.
uint32_t beq(uint32_t rs, uint32_t rt, int32_t offsetWords) { return itype(4, rs, rt, uint32_t(offsetWords)); }
uint32_t bne(uint32_t rs, uint32_t rt, int32_t offsetWords) { return itype(5, rs, rt, uint32_t(offsetWords)); }
uint32_t beql(uint32_t rs, uint32_t rt, int32_t offsetWords) { return itype(20, rs, rt, uint32_t(offsetWords)); }
// Uses opcode 1, where `rt` selects which branch is encoded, not a register.
uint32_t regimm(uint32_t rs, uint32_t rt, int32_t offsetWords) { return itype(1, rs, rt, uint32_t(offsetWords)); }
// The shift amount goes in bits 10–6 with opcode and funct 0, so `sll(0, 0, 0)` equals `nop`.
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return rt << 16 | rd << 11 | sa << 6; }
uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return rtype(rs, rt, rd, 37); }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rtype(rs, rt, rd, 33); }
uint32_t stackAdjust(int32_t bytes) { return addiu(29, 29, bytes); }
uint32_t saveRa(int32_t offset) { return sw(31, offset, 29); }
}  // namespace mips

}  // namespace elftest
