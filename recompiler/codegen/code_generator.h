#pragma once

// State shared by the code-generation components while guest functions are
// turned into C++ text: symbols, final function names, call-site handlers,
// jump tables, resume points, sections, the entry point and the reporter.
// One generator serves one thread (emission records the current function).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "recompiler/codegen/entry_point_info.h"
#include "recompiler/model/guest_program.h"

namespace cindral {

class RecompilerReporter;
struct ControlFlowAnalysisResult;

// Reserved words of the generated language; a guest name equal to one gets
// the prefix "ps2_".
extern const std::unordered_set<std::string> kKeywords;

class CodeGenerator {
public:
    CodeGenerator(const std::vector<Symbol>& symbols, const std::vector<Section>& sections);
    CodeGenerator(const CodeGenerator&) = default;
    CodeGenerator& operator=(const CodeGenerator&) = default;

    // Table address -> sorted targets without duplicates; equal addresses merge.
    void setConfiguredJumpTables(const std::vector<JumpTable>& tables);
    // Function start -> sorted resume addresses without duplicates.
    void setResumeEntryTargets(const std::unordered_map<uint32_t, std::vector<uint32_t>>& targets);

    // The C++ name of the function at `address`: the override when present,
    // else the sanitised name of a function symbol there, else empty.
    std::string getFunctionName(uint32_t address) const;

    // Reports an instruction without a template and returns the statement that
    // throws at run time in its place.
    std::string emitUnhandledInstruction(const Instruction& instruction, const std::string& reason);

    // Emits a branch or jump together with its delay slot.
    std::string handleBranchDelaySlots(const Instruction& branch, const Instruction& delaySlot,
                                       const Function& function,
                                       const ControlFlowAnalysisResult& analysis);
    std::string handleBranchDelaySlots(const Instruction& branch, const Instruction& delaySlot,
                                       const Function& function,
                                       const ControlFlowAnalysisResult& analysis,
                                       std::string delaySlotOverride);

    // MMI sub-tables (selected by `sa`), called by MmiTranslator only.
    std::string translateMMI0Instruction(const Instruction& instruction);
    std::string translateMMI1Instruction(const Instruction& instruction);
    std::string translateMMI2Instruction(const Instruction& instruction);
    std::string translateMMI3Instruction(const Instruction& instruction);
    std::string translatePMFHLInstruction(const Instruction& instruction);
    std::string translatePMTHLInstruction(const Instruction& instruction);

    // VU0 macro operations, one member each, selected by VuTranslator.
    std::string translateVU_VADD(const Instruction& instruction);
    std::string translateVU_VADDA(const Instruction& instruction);
    std::string translateVU_VADDA_Field(const Instruction& instruction);
    std::string translateVU_VADDAi(const Instruction& instruction);
    std::string translateVU_VADDAq(const Instruction& instruction);
    std::string translateVU_VADD_Field(const Instruction& instruction);
    std::string translateVU_VADDi(const Instruction& instruction);
    std::string translateVU_VADDq(const Instruction& instruction);
    std::string translateVU_VDIV(const Instruction& instruction);
    std::string translateVU_VIADDI(const Instruction& instruction);
    std::string translateVU_VLQD(const Instruction& instruction);
    std::string translateVU_VLQI(const Instruction& instruction);
    std::string translateVU_VMADD(const Instruction& instruction);
    std::string translateVU_VMADDA(const Instruction& instruction);
    std::string translateVU_VMADDA_Field(const Instruction& instruction);
    std::string translateVU_VMADDAi(const Instruction& instruction);
    std::string translateVU_VMADDAq(const Instruction& instruction);
    std::string translateVU_VMADD_Field(const Instruction& instruction);
    std::string translateVU_VMADDi(const Instruction& instruction);
    std::string translateVU_VMADDq(const Instruction& instruction);
    std::string translateVU_VMAX(const Instruction& instruction);
    std::string translateVU_VMAX_Field(const Instruction& instruction);
    std::string translateVU_VMAXi(const Instruction& instruction);
    std::string translateVU_VMFIR(const Instruction& instruction);
    std::string translateVU_VMINI(const Instruction& instruction);
    std::string translateVU_VMINI_Field(const Instruction& instruction);
    std::string translateVU_VMINIi(const Instruction& instruction);
    std::string translateVU_VMSUB(const Instruction& instruction);
    std::string translateVU_VMSUBA(const Instruction& instruction);
    std::string translateVU_VMSUBA_Field(const Instruction& instruction);
    std::string translateVU_VMSUBAi(const Instruction& instruction);
    std::string translateVU_VMSUBAq(const Instruction& instruction);
    std::string translateVU_VMSUB_Field(const Instruction& instruction);
    std::string translateVU_VMSUBi(const Instruction& instruction);
    std::string translateVU_VMSUBq(const Instruction& instruction);
    std::string translateVU_VMTIR(const Instruction& instruction);
    std::string translateVU_VMUL(const Instruction& instruction);
    std::string translateVU_VMULA(const Instruction& instruction);
    std::string translateVU_VMULA_Field(const Instruction& instruction);
    std::string translateVU_VMULAi(const Instruction& instruction);
    std::string translateVU_VMULAq(const Instruction& instruction);
    std::string translateVU_VMUL_Field(const Instruction& instruction);
    std::string translateVU_VMULi(const Instruction& instruction);
    std::string translateVU_VMULq(const Instruction& instruction);
    std::string translateVU_VOPMSUB(const Instruction& instruction);
    std::string translateVU_VOPMULA(const Instruction& instruction);
    std::string translateVU_VRGET(const Instruction& instruction);
    std::string translateVU_VRSQRT(const Instruction& instruction);
    std::string translateVU_VSQD(const Instruction& instruction);
    std::string translateVU_VSQI(const Instruction& instruction);
    std::string translateVU_VSUB(const Instruction& instruction);
    std::string translateVU_VSUBA(const Instruction& instruction);
    std::string translateVU_VSUBA_Field(const Instruction& instruction);
    std::string translateVU_VSUBAi(const Instruction& instruction);
    std::string translateVU_VSUBAq(const Instruction& instruction);
    std::string translateVU_VSUB_Field(const Instruction& instruction);
    std::string translateVU_VSUBi(const Instruction& instruction);
    std::string translateVU_VSUBq(const Instruction& instruction);
    std::string translateVU_VITOF(const Instruction& instruction, int fractionBits);
    std::string translateVU_VFTOI(const Instruction& instruction, int fractionBits);

    std::unordered_map<uint32_t, Symbol> symbolsByAddress;
    std::unordered_map<uint32_t, std::string> functionNameOverrides;
    std::unordered_map<uint32_t, std::string> callSiteHandlerNames;
    std::unordered_map<uint32_t, std::vector<uint32_t>> configuredJumpTables;
    std::unordered_map<uint32_t, std::vector<uint32_t>> resumeEntryTargets;
    const std::vector<Section>* sections = nullptr;
    EntryPointInfo entryPointInfo;
    std::string entryFunctionName;
    bool emitComments = true;
    RecompilerReporter* reporter = nullptr;
    std::string currentFunctionName;
};

// Sanitises a guest symbol name into a C++ identifier (letters, digits and
// underscores; keywords, "main" and leading underscores get a "ps2" prefix).
std::string sanitizeSymbolFunctionName(const std::string& name);

// Reports an untranslatable instruction through the generator's reporter (when
// set) and returns the run-time throwing statement; shared by translators that
// answer unhandled encodings themselves.
std::string unhandledInstructionStatement(CodeGenerator& generator, const Instruction& instruction,
                                          const std::string& reason);

}  // namespace cindral
