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

void putLe32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    if (out.size() < offset + 4) out.resize(offset + 4);
    for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(value >> (8 * i));
}

void putLe16(std::vector<uint8_t>& out, size_t offset, uint16_t value) {
    if (out.size() < offset + 2) out.resize(offset + 2);
    out[offset] = uint8_t(value);
    out[offset + 1] = uint8_t(value >> 8);
}

uint32_t getLe32(const std::vector<uint8_t>& in, size_t offset) {
    return uint32_t(in[offset]) | uint32_t(in[offset + 1]) << 8 | uint32_t(in[offset + 2]) << 16 |
           uint32_t(in[offset + 3]) << 24;
}

std::vector<uint8_t> words(const std::vector<uint32_t>& ws) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < ws.size(); ++i) putLe32(out, i * 4, ws[i]);
    return out;
}

uint32_t StringTable::add(const std::string& s) {
    const uint32_t at = uint32_t(bytes.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return at;
}

std::vector<uint8_t> symbolRecord(uint32_t name, uint32_t value, uint32_t size, uint8_t type, uint8_t bind,
                                  uint16_t sectionIndex) {
    std::vector<uint8_t> out(16, 0);
    putLe32(out, 0, name);
    putLe32(out, 4, value);
    putLe32(out, 8, size);
    out[12] = uint8_t(bind << 4 | type);
    putLe16(out, 14, sectionIndex);
    return out;
}

std::vector<uint8_t> ElfBuilder::build() const {
    std::vector<uint8_t> out(52, 0);
    out[0] = 0x7f, out[1] = 'E', out[2] = 'L', out[3] = 'F';
    out[4] = 1;  // ELFCLASS32
    out[5] = 1;  // ELFDATA2LSB
    out[6] = 1;  // EV_CURRENT
    putLe16(out, 16, 2);  // ET_EXEC
    putLe16(out, 18, machine);
    putLe32(out, 20, 1);
    putLe32(out, 24, entry);
    putLe16(out, 40, 52);

    // Program headers right after the header, their bytes after the table.
    const size_t phoff = out.size();
    if (!segments.empty()) {
        putLe32(out, 28, uint32_t(phoff));
        putLe16(out, 42, 32);
        putLe16(out, 44, uint16_t(segments.size()));
        out.resize(phoff + 32 * segments.size(), 0);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        const SegmentSpec& seg = segments[i];
        const size_t at = out.size();
        out.insert(out.end(), seg.data.begin(), seg.data.end());
        while (out.size() % 4) out.push_back(0);
        const size_t ph = phoff + 32 * i;
        putLe32(out, ph, seg.type);
        putLe32(out, ph + 4, seg.data.empty() ? 0 : uint32_t(at));
        putLe32(out, ph + 8, seg.address);
        putLe32(out, ph + 12, seg.address);
        putLe32(out, ph + 16, uint32_t(seg.data.size()));
        putLe32(out, ph + 20, std::max<uint32_t>(seg.memorySize, uint32_t(seg.data.size())));
        putLe32(out, ph + 24, seg.flags);
        putLe32(out, ph + 28, 4);
    }
    if (!withSectionHeaders) return out;

    StringTable names;
    std::vector<uint32_t> nameOffsets, fileOffsets;
    for (const SectionSpec& s : sections) {
        nameOffsets.push_back(names.add(s.name));
        fileOffsets.push_back(uint32_t(out.size()));
        out.insert(out.end(), s.data.begin(), s.data.end());
        while (out.size() % 4) out.push_back(0);
    }
    const uint32_t shstrtabName = names.add(".shstrtab");
    const uint32_t shstrtabOffset = uint32_t(out.size());
    out.insert(out.end(), names.bytes.begin(), names.bytes.end());
    while (out.size() % 4) out.push_back(0);

    const size_t shoff = out.size();
    const size_t count = sections.size() + 2;
    out.resize(shoff + 40 * count, 0);
    auto header = [&](size_t index, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t offset,
                      uint32_t size, uint32_t link, uint32_t info, uint32_t entsize) {
        const size_t at = shoff + 40 * index;
        putLe32(out, at, name);
        putLe32(out, at + 4, type);
        putLe32(out, at + 8, flags);
        putLe32(out, at + 12, addr);
        putLe32(out, at + 16, offset);
        putLe32(out, at + 20, size);
        putLe32(out, at + 24, link);
        putLe32(out, at + 28, info);
        putLe32(out, at + 32, 4);
        putLe32(out, at + 36, entsize);
    };
    for (size_t i = 0; i < sections.size(); ++i) {
        const SectionSpec& s = sections[i];
        const uint32_t size = s.type == SHT_NOBITS ? s.nobitsSize : uint32_t(s.data.size());
        header(i + 1, nameOffsets[i], s.type, s.flags, s.address, fileOffsets[i], size, s.link, s.info, s.entrySize);
    }
    header(count - 1, shstrtabName, SHT_STRTAB, 0, 0, shstrtabOffset, uint32_t(names.bytes.size()), 0, 0, 0);
    putLe32(out, 32, uint32_t(shoff));
    putLe16(out, 46, 40);
    putLe16(out, 48, uint16_t(count));
    putLe16(out, 50, uint16_t(count - 1));
    return out;
}

namespace {
std::string uniqueTempPath() {
    static std::atomic<int> counter{0};
    return (std::filesystem::temp_directory_path() /
            ("elf_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
        .string();
}
}  // namespace

TempFile::TempFile(const std::vector<uint8_t>& bytes) : path_(uniqueTempPath()) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TempFile::TempFile(const std::string& text) : path_(uniqueTempPath()) {
    std::ofstream out(path_, std::ios::binary);
    out << text;
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string fixturePath(const std::string& name) {
    const std::string path = std::string(BINARY_DIR) + "/fixtures/elf/" + name + ".elf";
    EXPECT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path
                                                << " (needs the mipsel-linux-gnu cross tools at build time)";
    return path;
}

std::string runCommand(const std::string& command) {
    std::string output;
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
    std::istringstream in(runCommand("mipsel-linux-gnu-readelf -SW '" + path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t close = line.find(']');
        if (line.find("  [") != 0 || close == std::string::npos || line.find("Nr]") != std::string::npos) continue;
        std::vector<std::string> t = tokens(line.substr(close + 1));
        // A section without a name starts straight with its type.
        if (t.size() >= 2 && isHex(t[1], 8)) t.insert(t.begin(), "");
        if (t.size() < 9) continue;
        ReadelfSection s;
        s.name = t[0];
        s.type = t[1];
        s.address = hex(t[2]);
        s.offset = hex(t[3]);
        s.size = hex(t[4]);
        s.flags = t.size() >= 10 ? t[6] : "";
        out.push_back(s);
    }
    return out;
}

void expectSectionsMatchReadelf(const std::vector<cindral::Section>& sections, const std::string& path) {
    const auto expected = readelfSections(path);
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
        const bool exec = e.flags.find('X') != std::string::npos;
        const bool alloc = e.flags.find('A') != std::string::npos;
        EXPECT_EQ(s.isCode, exec);
        EXPECT_EQ(s.isData, alloc && !exec);
        EXPECT_EQ(s.isBSS, e.type == "NOBITS");
        EXPECT_EQ(s.isReadOnly, e.flags.find('W') == std::string::npos);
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
        if (line.find("Type") != std::string::npos && line.find("Offset") != std::string::npos) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.empty()) break;
        const std::vector<std::string> t = tokens(line);
        if (t.size() < 7 || t[1].rfind("0x", 0) != 0) continue;
        ReadelfSegment s;
        s.type = t[0];
        s.offset = std::stoull(t[1], nullptr, 16);
        s.address = std::stoull(t[2], nullptr, 16);
        s.fileSize = std::stoull(t[4], nullptr, 16);
        s.memorySize = std::stoull(t[5], nullptr, 16);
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
        if (t.size() < 7 || t[0].back() != ':' || !isHex(t[1], 8)) continue;
        ReadelfSymbol s;
        s.value = uint32_t(hex(t[1]));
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
    static const char* const kSeverity[] = {"info", "warning", "error"};
    std::vector<std::string> out;
    for (const auto& e : reporter.events)
        out.push_back(std::string(kSeverity[static_cast<int>(e.severity)]) + "|" + e.category + "|" + e.message);
    return out;
}

namespace mips {
uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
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
uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x3ffffff); }
uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x3ffffff); }
uint32_t special(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | funct;
}
uint32_t jr(uint32_t rs) { return special(rs, 0, 0, 8); }
uint32_t jalr(uint32_t rd, uint32_t rs) { return special(rs, 0, rd, 9); }
uint32_t beq(uint32_t rs, uint32_t rt, int32_t offsetWords) { return itype(4, rs, rt, uint32_t(offsetWords)); }
uint32_t bne(uint32_t rs, uint32_t rt, int32_t offsetWords) { return itype(5, rs, rt, uint32_t(offsetWords)); }
uint32_t beql(uint32_t rs, uint32_t rt, int32_t offsetWords) { return itype(20, rs, rt, uint32_t(offsetWords)); }
uint32_t regimm(uint32_t rs, uint32_t rt, int32_t offsetWords) { return itype(1, rs, rt, uint32_t(offsetWords)); }
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return rt << 16 | rd << 11 | sa << 6; }
uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return special(rs, rt, rd, 37); }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return special(rs, rt, rd, 33); }
uint32_t stackAdjust(int32_t bytes) { return addiu(29, 29, bytes); }
uint32_t saveRa(int32_t offset) { return sw(31, offset, 29); }
}  // namespace mips

}  // namespace elftest
