#pragma once

// Translation of the COP0 system-control instructions (opcode 16)
// into the C++ text of one instruction.

#include <string>

#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;

class Cop0Translator {
public:
    explicit Cop0Translator(CodeGenerator* generator) : generator(generator) {}

    std::string translate(const Instruction& instruction);

    CodeGenerator* generator;
};

}  // namespace cindral
