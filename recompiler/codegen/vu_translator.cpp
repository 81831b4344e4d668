#include "recompiler/codegen/vu_translator.h"

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"

namespace cindral {

// Placeholder until the VU0 macro-mode templates exist: every COP2 instruction
// is reported and throws at run time.
std::string VuTranslator::translate(const Instruction& instruction) {
    return generator->emitUnhandledInstruction(
        instruction, fillTemplate("Unhandled COP2 instruction: format 0x{:X}", instruction.rs));
}

}  // namespace cindral
