#pragma once

// Turns one decoded guest function into the text of one generated C++
// function: header comments, signature, entry switch over resume points,
// per-instruction program-counter stores and translations, branch blocks and
// fused GIF DMA kicks.

#include <string>
#include <vector>

#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;

class FunctionEmitter {
public:
    explicit FunctionEmitter(CodeGenerator& generator) : generator(generator) {}

    std::string emit(const Function& function, const std::vector<Instruction>& instructions,
                     bool withIncludes);

    CodeGenerator& generator;
};

// The guest name as it may appear in a line comment: bytes below 0x20, 0x7F
// and backslashes become '?'.
std::string commentSafeName(const std::string& name);

}  // namespace cindral
