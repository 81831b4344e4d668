#pragma once

// Helpers of the ELF loader tests: an in-memory ELF writer, R5900 word
// encoders, temporary files, fixture paths and readelf output parsing.

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/input/elf_parser.h"
#include "tests/recompiler/input/elf_builder.h"
#include "recompiler/model/recompiler_reporter.h"

namespace elftest {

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
uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct);  // opcode 0
uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt);
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt);
uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm);
constexpr uint32_t nop = 0;
constexpr uint32_t ret = 0x03e00008;  // jr $ra
uint32_t stackAdjust(int32_t bytes);  // addiu $sp, $sp, bytes
uint32_t saveRa(int32_t offset);      // sw $ra, offset($sp)
}  // namespace mips

}  // namespace elftest
