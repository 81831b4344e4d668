#pragma once

// The source of the function registration table: one flat array with a slot
// per 4-byte-aligned guest address between the lowest and the highest
// registered address, filled at program start.

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;

class FunctionTableEmitter {
public:
    explicit FunctionTableEmitter(CodeGenerator& generator) : generator(generator) {}

    std::string emit(const std::vector<Function>& functions);

    // The driver passes its map of stub bodies too; it is not consulted.
    template <typename StubBodies>
    std::string emit(const std::vector<Function>& functions, const StubBodies&) {
        return emit(functions);
    }

    CodeGenerator& generator;
};

}  // namespace cindral
