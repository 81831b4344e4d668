#pragma once

// Small guest programs for driver tests: a .text section at 0x100000 with
// function symbols, plus any further sections, written as ELF bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/recompiler/input/elf_builder.h"


namespace cindral::driver_test {

using ElfSection = elftest::NewSection;
using elftest::getLe32;
using elftest::putLe16;
using elftest::putLe32;
inline std::vector<uint8_t> leWords(const std::vector<uint32_t>& words) { return elftest::words(words); }
inline constexpr uint32_t kShtNobits = elftest::SHT_NOBITS;
inline constexpr uint32_t kShfWrite = elftest::SHF_WRITE, kShfAlloc = elftest::SHF_ALLOC, kShfExec = elftest::SHF_EXEC;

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

// The program with a symbol table (the null symbol, then one global symbol
// per entry, all in .text).
inline std::vector<uint8_t> buildGuestElf(const GuestProgram& program) {
    elftest::ElfBuilder builder;
    builder.entry = program.entry;
    ElfSection text;
    text.name = ".text";
    text.flags = kShfAlloc | kShfExec;
    text.address = program.textBase;
    text.data = leWords(program.text);
    const size_t textIndex = builder.add(text);
    for (const ElfSection& extra : program.extraSections) builder.add(extra);
    if (!program.symbols.empty()) {
        std::vector<elftest::NewSymbol> symbols;
        for (const GuestSymbol& s : program.symbols) {
            elftest::NewSymbol symbol;
            symbol.name = s.name;
            symbol.value = s.address;
            symbol.size = s.size;
            symbol.type = s.function ? 2 : 0;
            symbol.shndx = static_cast<uint16_t>(textIndex);
            symbols.push_back(symbol);
        }
        builder.addSymbolTable(symbols);
    }
    return builder.build();
}

}  // namespace cindral::driver_test
