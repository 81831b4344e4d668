#pragma once

// Small guest programs for driver tests: a .text section at 0x100000 with
// function symbols, plus any further sections, written as ELF bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/recompiler/input/elf_builder.h"

namespace cindral::driver_test {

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
    std::vector<elftest::SectionSpec> extraSections;
    uint32_t entry = kTextBase;
};

inline std::vector<uint8_t> buildGuestElf(const GuestProgram& program) {
    elftest::ElfBuilder builder;
    builder.entry = program.entry;
    elftest::SectionSpec text;
    text.name = ".text";
    text.flags = elftest::SHF_ALLOC | elftest::SHF_EXEC;
    text.address = program.textBase;
    text.data = elftest::words(program.text);
    const size_t textIndex = builder.add(text);
    for (const elftest::SectionSpec& extra : program.extraSections) builder.add(extra);
    if (!program.symbols.empty()) {
        elftest::StringTable names;
        std::vector<uint8_t> table(16, 0);
        for (const GuestSymbol& s : program.symbols) {
            auto record = elftest::symbolRecord(names.add(s.name), s.address, s.size, s.function ? 2 : 0, 1,
                                                static_cast<uint16_t>(textIndex));
            table.insert(table.end(), record.begin(), record.end());
        }
        elftest::SectionSpec strtab;
        strtab.name = ".strtab";
        strtab.type = elftest::SHT_STRTAB;
        strtab.data = names.bytes;
        elftest::SectionSpec symtab;
        symtab.name = ".symtab";
        symtab.type = elftest::SHT_SYMTAB;
        symtab.data = table;
        symtab.entrySize = 16;
        symtab.info = 1;
        symtab.link = static_cast<uint32_t>(builder.sections.size() + 2);  // the string table, added next
        builder.add(symtab);
        builder.add(strtab);
    }
    return builder.build();
}

}  // namespace cindral::driver_test
