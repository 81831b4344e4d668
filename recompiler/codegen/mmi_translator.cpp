#include "recompiler/codegen/mmi_translator.h"

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/template_text.h"

namespace cindral {

// Placeholder until the multimedia templates exist: every MMI instruction is
// reported and throws at run time.
std::string MmiTranslator::translate(const Instruction& instruction) {
    return generator->emitUnhandledInstruction(
        instruction, fillTemplate("Unhandled MMI instruction: function 0x{:X}", instruction.function));
}

}  // namespace cindral
