// Minimal output forms used only while the real step and lean writers
// (step_output.h, lean_output.h) are absent from the tree: they close the
// unnamed namespace and write the flags query, so a run still produces a file
// that compiles. Each half disappears as soon as its real writer is present.

#include "tools/vu1/flag_analysis.h"
#include "tools/vu1/output_forms.h"

#if !__has_include("tools/vu1/step_output.h") || !__has_include("tools/vu1/lean_output.h")
namespace {
void writeFallbackTail(std::ostream& out, const OutputFormInput& input)
{
    out << "}\n\n";
    out << "// Final MAC/status may differ from the interpreter where no instruction can read them.\n";
    out << "extern \"C\" __attribute__((visibility(\"default\"))) int rt_vu1_native_flags_exact()\n{\n    return "
        << (flagsExact(input.flags) ? 1 : 0) << ";\n}\n\n";
}
} // namespace
#endif

#if !__has_include("tools/vu1/step_output.h")
void writeStepPairConstants(std::ostream&, const OutputFormInput&) {}
void writeStepForm(std::ostream& out, const OutputFormInput& input)
{
    writeFallbackTail(out, input);
}
#endif

#if !__has_include("tools/vu1/lean_output.h")
bool writeLeanForm(std::ostream& out, const OutputFormInput& input)
{
    writeFallbackTail(out, input);
    return true;
}
#endif
