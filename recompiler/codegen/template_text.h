#pragma once

// Filling of the emitted-code templates. Every template is an fmt format
// string ("{{" and "}}" print one brace), so even a template without fields
// goes through the formatter.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "recompiler/model/guest_program.h"

namespace cindral {

template <typename... Args>
std::string fillTemplate(std::string_view pattern, Args&&... args) {
    return fmt::format(fmt::runtime(pattern), std::forward<Args>(args)...);
}

// Instruction fields a template row names, in the order the row lists them.
// The FPU names alias the encoding fields: ft is rt, fs is rd, fd is sa.
enum class Operand { Rs, Rt, Rd, Sa, Immediate, SImmediate, Ft = Rt, Fs = Rd, Fd = Sa };

uint32_t operandValue(const Instruction& instruction, Operand operand);

// Fills `pattern` with the listed fields of `instruction`, each in decimal.
std::string fillOperands(std::string_view pattern, const Instruction& instruction,
                         std::initializer_list<Operand> operands);

}  // namespace cindral
