#pragma once

// Translation of the SPECIAL (opcode 0) instructions, selected by the function field
// into the C++ text of one instruction.

#include <string>

#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;

class SpecialTranslator {
public:
    explicit SpecialTranslator(CodeGenerator* generator) : generator(generator) {}

    std::string translate(const Instruction& instruction);

    CodeGenerator* generator;
};

}  // namespace cindral
