#pragma once

// A small program with everything the ELF loader reads: code reached by JAL,
// LUI-built and loaded pointers, data tables, .ctors, return stubs, symbols,
// REL and RELA relocations, and a DWARF unit with high pc and range-list
// subprograms. The fuzzers mutate it so that every part is reached quickly.

#include <cstdint>
#include <vector>

#include "tests/recompiler/input/elf_builder.h"

namespace fuzzseed {

using namespace elftest;

inline uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xffff);
}

inline std::vector<uint8_t> seedProgram() {
    constexpr uint32_t text = 0x100000, data = 0x200000;
    const uint32_t ret = 0x03e00008, nop = 0;
    auto jal = [](uint32_t t) { return 3u << 26 | ((t >> 2) & 0x3ffffff); };
    auto jalr = [](uint32_t rs) { return rs << 21 | 31u << 11 | 9u; };
    const std::vector<uint32_t> code = {
        itype(9, 29, 29, 0xfff0), itype(43, 29, 31, 0),               // prologue
        itype(15, 0, 4, 0x10), jal(text + 0x40), itype(9, 4, 4, 0x60), // a0 = 0x100060, call
        itype(15, 0, 8, 0x20), itype(35, 8, 25, 0x0004), jalr(25), nop, // load pointer from data+4, call
        itype(15, 0, 2, 0x10), itype(9, 2, 2, 0x80), itype(15, 0, 3, 0x20), itype(43, 3, 2, 0x10), // store
        itype(5, 4, 0, 0xfffe), itype(15, 0, 4, 0x10),                 // branch back with a LUI in its slot
        ret, nop,
        ret, nop, ret, nop,                                           // return stubs
        0x00851021, 0x00851021, 0x00851021, ret, nop,                 // returns in word 4
        0x00851021, ret, nop, nop,                                    // returns in word 2
        itype(9, 29, 29, 0xffe0), ret, itype(9, 29, 29, 0x20), nop,   // stack frame
    };
    ElfBuilder b;
    b.entry = text;
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, text, words(code)});
    b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data,
           words({data, text + 0x50, 0, 0, text + 0x64, 3, text + 0x80, 4})});
    b.add({".ctors", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data + 0x100, words({0xffffffff, text + 0x64, 0})});
    const size_t symIndex = b.addSymbolTable({{"entry", text, 0x40, 2, 1, 1},
                                              {"sub_00100040", text + 0x40, 0, 2, 1, 1},
                                              {"table", data, 32, 1, 1, 2},
                                              {"extern_fn", 0, 0, 2, 1, 0}});
    NewSection rel{".rel.text", SHT_REL, 0, 0, words({text + 8, 1u << 8 | 5, text + 12, 2u << 8 | 4})};
    rel.link = uint32_t(symIndex);
    rel.info = 1;
    rel.entrySize = 8;
    b.add(rel);
    NewSection rela{".rela.data", SHT_RELA, 0, 0, words({data + 4, 3u << 8 | 2, 0xfffffff0u})};
    rela.link = uint32_t(symIndex);
    rela.info = 2;
    rela.entrySize = 12;
    b.add(rela);

    // DWARF 2: one unit (low pc 0x100000) with a high-pc subprogram and a
    // low-pc plus range-list subprogram.
    const std::vector<uint8_t> abbrev = {
        1, 0x11, 1, 0x11, 0x01, 0, 0,                   // compile unit: low_pc addr
        2, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x01, 0, 0,  // subprogram: name, low, high
        3, 0x2e, 0, 0x6e, 0x08, 0x11, 0x01, 0x55, 0x06, 0, 0,  // subprogram: linkage name, low, ranges
        0};
    std::vector<uint8_t> info = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 4};
    auto addr = [&info](uint32_t v) {
        for (int i = 0; i < 4; ++i) info.push_back(uint8_t(v >> (8 * i)));
    };
    info.push_back(1);
    addr(text);
    info.push_back(2);
    for (char c : std::string("f")) info.push_back(uint8_t(c));
    info.push_back(0);
    addr(text);
    addr(text + 0x40);
    info.push_back(3);
    for (char c : std::string("_Z1gv")) info.push_back(uint8_t(c));
    info.push_back(0);
    addr(text + 0x50);
    addr(0);  // offset 0 in .debug_ranges
    info.push_back(0);
    putLe32(info, 0, uint32_t(info.size() - 4));
    b.add({".debug_abbrev", SHT_PROGBITS, 0, 0, abbrev});
    b.add({".debug_info", SHT_PROGBITS, 0, 0, info});
    b.add({".debug_ranges", SHT_PROGBITS, 0, 0, words({0x50, 0x60, 0xffffffff, text, 0x64, 0x70, 0, 0})});
    b.segments.push_back({PT_LOAD, PF_R | PF_X, text, words(code), 0x100});
    return b.build();
}

// Applies edits taken from fuzz input: each 4-byte group is (offset low,
// offset high, value, mode); mode 0 xors, 1 sets, 2 cuts the file there.
inline std::vector<uint8_t> mutateSeed(std::vector<uint8_t> seed, const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 4 <= size && !seed.empty(); i += 4) {
        const size_t offset = (size_t(data[i]) | size_t(data[i + 1]) << 8) % seed.size();
        switch (data[i + 3] % 8) {
        case 0: seed[offset] ^= data[i + 2]; break;
        case 7: seed.resize(offset); break;
        default: seed[offset] = data[i + 2]; break;
        }
    }
    return seed;
}

}  // namespace fuzzseed
