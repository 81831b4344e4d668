#pragma once

// Small guest programs for driver tests: a .text section at 0x100000 with
// function symbols, plus any further sections, written as ELF bytes.

#include <cstdint>
#include <string>
#include <vector>


namespace cindral::driver_test {

// A writer of small 32-bit little-endian MIPS ELF files with sections only.
inline void putLe32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    if (out.size() < offset + 4) out.resize(offset + 4);
    for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(value >> (8 * i));
}
inline void putLe16(std::vector<uint8_t>& out, size_t offset, uint16_t value) {
    if (out.size() < offset + 2) out.resize(offset + 2);
    out[offset] = uint8_t(value);
    out[offset + 1] = uint8_t(value >> 8);
}
inline uint32_t getLe32(const std::vector<uint8_t>& in, size_t offset) {
    return uint32_t(in[offset]) | uint32_t(in[offset + 1]) << 8 | uint32_t(in[offset + 2]) << 16 |
           uint32_t(in[offset + 3]) << 24;
}
inline std::vector<uint8_t> leWords(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < words.size(); ++i) putLe32(out, i * 4, words[i]);
    return out;
}

inline constexpr uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtStrtab = 3, kShtNobits = 8;
inline constexpr uint32_t kShfWrite = 1, kShfAlloc = 2, kShfExec = 4;

struct ElfSection {
    std::string name;
    uint32_t type = kShtProgbits;
    uint32_t flags = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;  // file bytes (none for kShtNobits)
    uint32_t nobitsSize = 0;    // size of a kShtNobits section
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t entrySize = 0;
};

// Sections get indices 1, 2, ... in order; the null section and a trailing
// ".shstrtab" are added.
inline std::vector<uint8_t> writeElf(uint32_t entry, const std::vector<ElfSection>& sections) {
    std::vector<uint8_t> out(52, 0);
    out[0] = 0x7f, out[1] = 'E', out[2] = 'L', out[3] = 'F';
    out[4] = 1;  // 32-bit
    out[5] = 1;  // little-endian
    out[6] = 1;  // version
    putLe16(out, 16, 2);  // executable
    putLe16(out, 18, 8);  // MIPS
    putLe32(out, 20, 1);
    putLe32(out, 24, entry);
    putLe16(out, 40, 52);
    std::vector<uint8_t> names{0};
    auto addName = [&names](const std::string& name) {
        const uint32_t at = uint32_t(names.size());
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
        return at;
    };
    std::vector<uint32_t> nameOffsets, fileOffsets;
    for (const ElfSection& s : sections) {
        nameOffsets.push_back(addName(s.name));
        fileOffsets.push_back(uint32_t(out.size()));
        out.insert(out.end(), s.data.begin(), s.data.end());
        while (out.size() % 4) out.push_back(0);
    }
    const uint32_t shstrtabName = addName(".shstrtab");
    const uint32_t shstrtabOffset = uint32_t(out.size());
    out.insert(out.end(), names.begin(), names.end());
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
        const ElfSection& s = sections[i];
        const uint32_t size = s.type == kShtNobits ? s.nobitsSize : uint32_t(s.data.size());
        header(i + 1, nameOffsets[i], s.type, s.flags, s.address, fileOffsets[i], size, s.link, s.info,
               s.entrySize);
    }
    header(count - 1, shstrtabName, kShtStrtab, 0, 0, shstrtabOffset, uint32_t(names.size()), 0, 0, 0);
    putLe32(out, 32, uint32_t(shoff));
    putLe16(out, 46, 40);
    putLe16(out, 48, uint16_t(count));
    putLe16(out, 50, uint16_t(count - 1));
    return out;
}

inline constexpr uint32_t kTextBase = 0x100000;

// R5900 words used by the tests.
inline constexpr uint32_t kNop = 0x00000000;
inline constexpr uint32_t kJrRa = 0x03E00008;
inline constexpr uint32_t kJrT0 = 0x01000008;
inline constexpr uint32_t kSyscall = 0x0000000C;
inline constexpr uint32_t kMfc0 = 0x40026000;   // mfc0 v0, Status
inline constexpr uint32_t kCache = 0xBC000000;  // cache 0, 0(zero)
inline constexpr uint32_t addiuV0(uint16_t value) { return 0x24020000u | value; }
inline constexpr uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }
inline constexpr uint32_t beqZeroZero(int16_t words) { return 0x10000000u | uint16_t(words); }

struct GuestSymbol {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    bool function = true;
};

struct GuestProgram {
    std::vector<uint32_t> text;         // at textBase
    uint32_t textBase = kTextBase;
    std::vector<GuestSymbol> symbols;
    std::vector<ElfSection> extraSections;
    uint32_t entry = kTextBase;
};

// The program with a symbol table (local null symbol, then one global
// symbol per entry, all in .text).
inline std::vector<uint8_t> buildGuestElf(const GuestProgram& program) {
    std::vector<ElfSection> sections;
    ElfSection text;
    text.name = ".text";
    text.flags = kShfAlloc | kShfExec;
    text.address = program.textBase;
    text.data = leWords(program.text);
    sections.push_back(text);
    sections.insert(sections.end(), program.extraSections.begin(), program.extraSections.end());
    if (!program.symbols.empty()) {
        std::vector<uint8_t> names{0};
        std::vector<uint8_t> table(16, 0);
        for (const GuestSymbol& s : program.symbols) {
            std::vector<uint8_t> record(16, 0);
            putLe32(record, 0, uint32_t(names.size()));
            putLe32(record, 4, s.address);
            putLe32(record, 8, s.size);
            record[12] = uint8_t(1 << 4 | (s.function ? 2 : 0));  // global, function or no type
            putLe16(record, 14, 1);                                // .text
            table.insert(table.end(), record.begin(), record.end());
            names.insert(names.end(), s.name.begin(), s.name.end());
            names.push_back(0);
        }
        ElfSection symtab;
        symtab.name = ".symtab";
        symtab.type = kShtSymtab;
        symtab.data = table;
        symtab.entrySize = 16;
        symtab.info = 1;
        symtab.link = uint32_t(sections.size() + 2);  // the string table, added next
        sections.push_back(symtab);
        ElfSection strtab;
        strtab.name = ".strtab";
        strtab.type = kShtStrtab;
        strtab.data = names;
        sections.push_back(strtab);
    }
    return writeElf(program.entry, sections);
}

}  // namespace cindral::driver_test
