#pragma once

// Translation of the COP1 single-precision FPU instructions (opcode 17)
// into the C++ text of one instruction.

#include <string>

#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;

class FpuTranslator {
public:
    explicit FpuTranslator(CodeGenerator* generator) : generator(generator) {}

    std::string translate(const Instruction& instruction);

    CodeGenerator* generator;
};

}  // namespace cindral
