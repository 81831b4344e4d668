#pragma once

// Plain records describing the guest program: decoded instruction words,
// functions, ELF sections, symbols, relocations and configured jump tables.

#include <cstdint>
#include <string>
#include <vector>

namespace cindral {

// One decoded R5900 instruction word.
struct Instruction {
    uint32_t address = 0;
    uint32_t opcode = 0;      // bits 31..26
    uint32_t rs = 0;          // bits 25..21 (also the coprocessor format field)
    uint32_t rt = 0;          // bits 20..16
    uint32_t rd = 0;          // bits 15..11
    uint32_t sa = 0;          // bits 10..6 (also the MMI sub-function)
    uint32_t function = 0;    // bits 5..0
    uint32_t immediate = 0;   // bits 15..0, zero-extended
    uint32_t simmediate = 0;  // bits 15..0, sign-extended to 32 bits
    uint32_t target = 0;      // bits 25..0
    uint32_t raw = 0;         // the whole word, after any configured patch

    bool isMMI = false;
    bool isVU = false;
    bool isBranch = false;
    bool isJump = false;
    bool isCall = false;
    bool isReturn = false;
    bool hasDelaySlot = false;
    bool isMultimedia = false;
    bool isStore = false;
    bool isLoad = false;

    uint8_t mmiType = 0;
    uint8_t mmiFunction = 0;
    uint8_t pmfhlVariation = 0;

    bool isMMIO = false;
    uint32_t mmioAddress = 0;

    std::string disassembly;

    bool isVector = false;
    bool writesQ = false;
    uint8_t vectorField = 0;  // the decoder sets 15 for non-VU0-macro words
    uint8_t fsf = 0;
    uint8_t ftf = 0;

    bool modifiesGPR = false;
    bool modifiesFPR = false;
    bool modifiesVF = false;
    bool modifiesVI = false;
    bool writesVIFromVF = false;
    bool modifiesMemory = false;
    bool modifiesControl = false;
};

// One guest function; `end` is exclusive (0 while unknown).
struct Function {
    std::string name;
    uint32_t start = 0;
    uint32_t end = 0;
    bool isRecompiled = false;
    bool isStub = false;
    bool isSkipped = false;
};

// One ELF section, or one loadable segment of a file without section headers.
struct Section {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    bool isCode = false;
    bool isData = false;
    bool isBSS = false;
    bool isReadOnly = false;
    const uint8_t* data = nullptr;  // owned by the ELF loader for the whole run
};

struct Symbol {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    bool isFunction = false;
    bool isImported = false;
    bool isExported = false;
};

struct Relocation {
    uint32_t offset = 0;
    uint32_t info = 0;
    uint32_t symbolIndex = 0;
    std::string symbolName;
    uint32_t type = 0;
    int32_t addend = 0;
};

struct JumpTableEntry {
    uint32_t index = 0;
    uint32_t target = 0;
};

struct JumpTable {
    uint32_t address = 0;
    uint32_t baseRegister = 0;
    std::vector<JumpTableEntry> entries;
};

}  // namespace cindral
