#include "recompiler/codegen/template_text.h"

#include <fmt/args.h>

namespace cindral {

// Maps a field name to its decoded value. Ft, Fs and Fd alias Rt, Rd and Sa, so they need no cases
// of their own, and a value outside the enum falls through to 0.
uint32_t operandValue(const Instruction& instruction, Operand operand) {
    switch (operand) {
        case Operand::Rs: return instruction.rs;
        case Operand::Rt: return instruction.rt;
        case Operand::Rd: return instruction.rd;
        case Operand::Sa: return instruction.sa;
        case Operand::Immediate: return instruction.immediate;
        case Operand::SImmediate: return instruction.simmediate;
    }
    return 0;
}

std::string fillOperands(std::string_view pattern, const Instruction& instruction,
                         std::initializer_list<Operand> operands) {
    // A dynamic store lets the number of arguments follow each row's list at run time.
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    for (Operand operand : operands) store.push_back(operandValue(instruction, operand));
    return fmt::vformat(pattern, store);
}

}  // namespace cindral
