#pragma once

// Translation of the REGIMM (opcode 1) instructions, selected by the rt field
// into the C++ text of one instruction.

#include <string>

#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;

class RegimmTranslator {
public:
    explicit RegimmTranslator(CodeGenerator* generator) : generator(generator) {}

    std::string translate(const Instruction& instruction);

    CodeGenerator* generator;
};

}  // namespace cindral
