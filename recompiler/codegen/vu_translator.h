#pragma once

// Translation of the COP2 instructions driving VU0 in macro mode (opcode 18)
// into the C++ text of one instruction.

#include <string>

#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;

class VuTranslator {
public:
    explicit VuTranslator(CodeGenerator* generator) : generator(generator) {}

    std::string translate(const Instruction& instruction);

    CodeGenerator* generator;
};

}  // namespace cindral
