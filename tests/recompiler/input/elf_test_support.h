#pragma once

// Helpers of the ELF loader tests: an in-memory ELF writer, R5900 word
// encoders, temporary files, fixture paths and readelf output parsing.

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/input/elf_parser.h"
#include "recompiler/model/recompiler_reporter.h"

namespace elftest {

constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9,
                   SHT_DYNSYM = 11;
constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXEC = 4;
constexpr uint32_t PT_LOAD = 1, PT_NOTE = 4;
constexpr uint32_t PF_X = 1, PF_W = 2, PF_R = 4;

struct SectionSpec {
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

struct SegmentSpec {
    uint32_t type = PT_LOAD;
    uint32_t flags = PF_R;
    uint32_t address = 0;
    std::vector<uint8_t> data;  // the file part
    uint32_t memorySize = 0;    // at least data.size()
};

// Writes a 32-bit little-endian ELF file. Section 0 (null) and a trailing
// ".shstrtab" are added; `sections` get indices 1, 2, ... in order.
struct ElfBuilder {
    uint16_t machine = 8;  // EM_MIPS
    uint32_t entry = 0x100000;
    std::vector<SectionSpec> sections;
    std::vector<SegmentSpec> segments;
    bool withSectionHeaders = true;

    size_t add(SectionSpec s) {
        sections.push_back(std::move(s));
        return sections.size();  // the section's index
    }
    std::vector<uint8_t> build() const;
};

// Section payload helpers.
std::vector<uint8_t> words(const std::vector<uint32_t>& ws);
void putLe32(std::vector<uint8_t>& out, size_t offset, uint32_t value);
void putLe16(std::vector<uint8_t>& out, size_t offset, uint16_t value);
uint32_t getLe32(const std::vector<uint8_t>& in, size_t offset);

// An ELF32 string table and symbol records for hand-made symbol sections.
struct StringTable {
    std::vector<uint8_t> bytes{0};
    uint32_t add(const std::string& s);
};
std::vector<uint8_t> symbolRecord(uint32_t name, uint32_t value, uint32_t size, uint8_t type, uint8_t bind,
                                  uint16_t sectionIndex);

// A file removed when the object dies.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes);
    explicit TempFile(const std::string& text);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<uint8_t> readFile(const std::string& path);

// A fixture ELF built from tests/recompiler/input/fixtures; fails the test when missing.
std::string fixturePath(const std::string& name);

std::string runCommand(const std::string& command);

struct ReadelfSection {
    std::string name, type, flags;
    uint64_t address = 0, offset = 0, size = 0;
};
std::vector<ReadelfSection> readelfSections(const std::string& path);
// Every section record matches readelf -SW field by field, and its data is
// the file's bytes at the section's offset.
void expectSectionsMatchReadelf(const std::vector<cindral::Section>& sections, const std::string& path);

struct ReadelfSegment {
    std::string type, flags;
    uint64_t offset = 0, address = 0, fileSize = 0, memorySize = 0;
};
std::vector<ReadelfSegment> readelfSegments(const std::string& path);

struct ReadelfSymbol {
    uint32_t value = 0, size = 0;
    std::string type, bind, ndx, name;
};
std::vector<ReadelfSymbol> readelfSymbols(const std::string& path);

struct ReadelfRelocation {
    uint32_t offset = 0, info = 0;
    std::string name;
};
std::vector<ReadelfRelocation> readelfRelocations(const std::string& path);

// "severity|category|message" of every event, in order.
std::vector<std::string> eventLines(const cindral::RecompilerReporter& reporter);

// R5900 instruction words.
namespace mips {
uint32_t lui(uint32_t rt, uint32_t imm);
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm);
uint32_t daddiu(uint32_t rt, uint32_t rs, int32_t imm);
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm);
uint32_t lw(uint32_t rt, int32_t offset, uint32_t base);
uint32_t sw(uint32_t rt, int32_t offset, uint32_t base);
uint32_t sq(uint32_t rt, int32_t offset, uint32_t base);
uint32_t sd(uint32_t rt, int32_t offset, uint32_t base);
uint32_t j(uint32_t target);
uint32_t jal(uint32_t target);
uint32_t jr(uint32_t rs);
uint32_t jalr(uint32_t rd, uint32_t rs);
uint32_t beq(uint32_t rs, uint32_t rt, int32_t offsetWords);
uint32_t bne(uint32_t rs, uint32_t rt, int32_t offsetWords);
uint32_t beql(uint32_t rs, uint32_t rt, int32_t offsetWords);
uint32_t regimm(uint32_t rs, uint32_t rt, int32_t offsetWords);
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa);
uint32_t special(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct);  // opcode 0
uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt);
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt);
uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm);
constexpr uint32_t nop = 0;
constexpr uint32_t ret = 0x03e00008;  // jr $ra
uint32_t stackAdjust(int32_t bytes);  // addiu $sp, $sp, bytes
uint32_t saveRa(int32_t offset);      // sw $ra, offset($sp)
}  // namespace mips

}  // namespace elftest
