/*
 * Builds small 32-bit little-endian ELF images in memory from plain lists of sections and
 * segments. A caller fills an ElfBuilder through add, addSymbolTable or its segments vector, then
 * calls build. build lays out the 52-byte header, the program header table and its segment bytes,
 * then every section's bytes, a generated section-name table, and last the section header table.
 * putLe32 and putLe16 grow the buffer when they write past its end, so fields can be patched
 * anywhere. getLe32 never grows the buffer and needs four readable bytes.
 */
#pragma once

// A writer of small 32-bit little-endian ELF files, for tests and fuzzers.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace elftest {

// Any gap between the old end and offset is zero-filled by resize. For example, 0x11223344 written
// at offset 0 gives the bytes 44 33 22 11.
inline void putLe32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    if (out.size() < offset + 4) out.resize(offset + 4);
    for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(value >> (8 * i));
}

inline void putLe16(std::vector<uint8_t>& out, size_t offset, uint16_t value) {
    if (out.size() < offset + 2) out.resize(offset + 2);
    out[offset] = uint8_t(value);
    out[offset + 1] = uint8_t(value >> 8);
}

// There is no bounds check here, so offset + 4 must not exceed in.size().
inline uint32_t getLe32(const std::vector<uint8_t>& in, size_t offset) {
    return uint32_t(in[offset]) | uint32_t(in[offset + 1]) << 8 | uint32_t(in[offset + 2]) << 16 |
           uint32_t(in[offset + 3]) << 24;
}

// Word i lands at byte 4 * i in little-endian order, so two words give 8 bytes. An empty list
// gives an empty vector.
inline std::vector<uint8_t> words(const std::vector<uint32_t>& ws) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < ws.size(); ++i) putLe32(out, i * 4, ws[i]);
    return out;
}

// Lays out one 16-byte Elf32_Sym: name, value and size as words, the info byte at 12, the other
// byte at 13 left zero, and the section index at 14. For example, bind 1 with type 2 packs to
// 0x12.
inline std::vector<uint8_t> symbolRecord(uint32_t name, uint32_t value, uint32_t size, uint8_t type, uint8_t bind,
                                  uint16_t sectionIndex) {
    std::vector<uint8_t> out(16, 0);
    putLe32(out, 0, name);
    putLe32(out, 4, value);
    putLe32(out, 8, size);
    out[12] = uint8_t(bind << 4 | type);
    putLe16(out, 14, sectionIndex);
    return out;
}

constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9,
                   SHT_DYNSYM = 11;
constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXEC = 4;
constexpr uint32_t PT_LOAD = 1, PT_NOTE = 4;
constexpr uint32_t PF_X = 1, PF_W = 2, PF_R = 4;

struct NewSection {
    std::string name;
    uint32_t type = SHT_PROGBITS;
    uint32_t flags = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;   // file bytes (none for SHT_NOBITS)
    uint32_t nobitsSize = 0;     // size of a SHT_NOBITS section
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t entrySize = 0;
};

struct NewSegment {
    uint32_t type = PT_LOAD;
    uint32_t flags = PF_R;
    uint32_t address = 0;
    std::vector<uint8_t> data;  // the file part
    uint32_t memorySize = 0;    // at least data.size()
};

// An ELF32 string table for hand-made symbol sections.
struct StringTable {
    // The leading zero makes offset 0 name the empty string. add never deduplicates, so each call
    // appends again. On a fresh table, add("ab") returns 1 and leaves the bytes 0 'a' 'b' 0.
    std::vector<uint8_t> bytes{0};
    uint32_t add(const std::string& s) {
        const uint32_t at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return at;
    }
};

struct NewSymbol {
    std::string name;
    uint32_t value = 0, size = 0;
    uint8_t type = 2;   // 2 = FUNC, 1 = OBJECT
    uint8_t bind = 1;   // 1 = GLOBAL
    uint16_t shndx = 1; // 0 = undefined
};

// Writes a 32-bit little-endian ELF file. Section 0 (null) and a trailing
// ".shstrtab" are added; `sections` get indices 1, 2, ... in order.
struct ElfBuilder {
    // This value is written at header offset 18.
    uint16_t machine = 8;  // EM_MIPS
    uint32_t entry = 0x100000;
    std::vector<NewSection> sections;
    std::vector<NewSegment> segments;
    // When false, build stops after the segments, leaving e_shoff and e_shnum zero.
    bool withSectionHeaders = true;

    // The vector's new size is the section's ELF index, because build puts the null section at
    // index 0 ahead of every entry.
    size_t add(NewSection s) {
        sections.push_back(std::move(s));
        return sections.size();  // the section's index
    }
    // Adds ".strtab" and ".symtab" (with the null symbol first); returns the
    // symbol table's index.
    size_t addSymbolTable(const std::vector<NewSymbol>& symbols) {
        // Starts the table with an all-zero record so that symbol index 0 is the null symbol,
        // which matches the index numbering ELF readers use.
        StringTable strings;
        std::vector<uint8_t> table = symbolRecord(0, 0, 0, 0, 0, 0);
        for (const NewSymbol& s : symbols) {
            const auto rec = symbolRecord(strings.add(s.name), s.value, s.size, s.type, s.bind, s.shndx);
            table.insert(table.end(), rec.begin(), rec.end());
        }
        // .strtab is added first so that its index is known and can become the symbol table's
        // link.
        const size_t strtab = add({".strtab", SHT_STRTAB, 0, 0, strings.bytes});
        NewSection symtab{".symtab", SHT_SYMTAB, 0, 0, table};
        symtab.link = uint32_t(strtab);
        // 16 is the length of each symbolRecord, so a reader's stride matches the records.
        symtab.entrySize = 16;
        return add(symtab);
    }
    std::vector<uint8_t> build() const;
};


// Section bytes are placed only after all segment bytes, so NewSegment data and NewSection data
// never share file bytes, even when they describe the same addresses.
inline std::vector<uint8_t> ElfBuilder::build() const {
    std::vector<uint8_t> out(52, 0);
    out[0] = 0x7f, out[1] = 'E', out[2] = 'L', out[3] = 'F';
    out[4] = 1;  // ELFCLASS32
    out[5] = 1;  // ELFDATA2LSB
    out[6] = 1;  // EV_CURRENT
    putLe16(out, 16, 2);  // ET_EXEC
    putLe16(out, 18, machine);
    // e_version is set to 1. The ELF header size of 52 is written at offset 40.
    putLe32(out, 20, 1);
    putLe32(out, 24, entry);
    putLe16(out, 40, 52);

    // Program headers right after the header, their bytes after the table.
    const size_t phoff = out.size();
    // With no segments, e_phoff, e_phentsize and e_phnum stay zero.
    if (!segments.empty()) {
        putLe32(out, 28, uint32_t(phoff));
        putLe16(out, 42, 32);
        putLe16(out, 44, uint16_t(segments.size()));
        // Reserves the whole 32-byte-per-entry table first, so each segment's bytes are appended
        // after it.
        out.resize(phoff + 32 * segments.size(), 0);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        const NewSegment& seg = segments[i];
        const size_t at = out.size();
        out.insert(out.end(), seg.data.begin(), seg.data.end());
        while (out.size() % 4) out.push_back(0);
        const size_t ph = phoff + 32 * i;
        putLe32(out, ph, seg.type);
        // A segment without file bytes gets file offset 0 instead of the current end of the
        // buffer.
        putLe32(out, ph + 4, seg.data.empty() ? 0 : uint32_t(at));
        putLe32(out, ph + 8, seg.address);
        putLe32(out, ph + 12, seg.address);
        putLe32(out, ph + 16, uint32_t(seg.data.size()));
        // p_memsz is never below p_filesz. For example, memorySize 0x10 with 8 data bytes stays
        // 0x10, while memorySize 0 with 8 bytes becomes 8.
        putLe32(out, ph + 20, std::max<uint32_t>(seg.memorySize, uint32_t(seg.data.size())));
        putLe32(out, ph + 24, seg.flags);
        // p_align is always 4.
        putLe32(out, ph + 28, 4);
    }
    if (!withSectionHeaders) return out;

    StringTable names;
    std::vector<uint32_t> nameOffsets, fileOffsets;
    // Each section's bytes are appended in order and padded to a multiple of 4. A NOBITS section
    // has empty data, so it takes no bytes and its offset equals the next section's.
    for (const NewSection& s : sections) {
        nameOffsets.push_back(names.add(s.name));
        fileOffsets.push_back(uint32_t(out.size()));
        out.insert(out.end(), s.data.begin(), s.data.end());
        while (out.size() % 4) out.push_back(0);
    }
    // The section-name table's own name goes in last, after every user section name.
    const uint32_t shstrtabName = names.add(".shstrtab");
    const uint32_t shstrtabOffset = uint32_t(out.size());
    out.insert(out.end(), names.bytes.begin(), names.bytes.end());
    while (out.size() % 4) out.push_back(0);

    const size_t shoff = out.size();
    // The count covers the null section, the user sections and .shstrtab. For example, 3 sections
    // give 5 headers, with .shstrtab at index 4.
    const size_t count = sections.size() + 2;
    // Zero-filling leaves header 0 all zeros, which makes it the null section.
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
        // sh_addralign is always 4.
        putLe32(out, at + 32, 4);
        putLe32(out, at + 36, entsize);
    };
    for (size_t i = 0; i < sections.size(); ++i) {
        const NewSection& s = sections[i];
        // NOBITS sections take their size from nobitsSize; all other sections take it from their
        // data length.
        const uint32_t size = s.type == SHT_NOBITS ? s.nobitsSize : uint32_t(s.data.size());
        header(i + 1, nameOffsets[i], s.type, s.flags, s.address, fileOffsets[i], size, s.link, s.info, s.entrySize);
    }
    header(count - 1, shstrtabName, SHT_STRTAB, 0, 0, shstrtabOffset, uint32_t(names.bytes.size()), 0, 0, 0);
    putLe32(out, 32, uint32_t(shoff));
    putLe16(out, 46, 40);
    putLe16(out, 48, uint16_t(count));
    // e_shstrndx points at the last header, which holds .shstrtab.
    putLe16(out, 50, uint16_t(count - 1));
    return out;
}

}  // namespace elftest
