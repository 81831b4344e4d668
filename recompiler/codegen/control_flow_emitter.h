#pragma once

// Emission of an instruction with a delay slot (branches and jumps) together
// with its delay slot as one block of C++ text, keeping ctx->pc exact wherever
// control can leave the generated function.

#include <cstdint>
#include <string>
#include <string_view>

#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;
struct ControlFlowAnalysisResult;

class ControlFlowEmitter {
public:
    ControlFlowEmitter(CodeGenerator& generator, const Instruction& branch,
                       const Instruction& delaySlot, const ControlFlowAnalysisResult& analysis,
                       std::string delaySlotOverride = {});

    std::string emit();

    void emitDelaySlot(std::string_view indent);
    void emitInternalTarget(uint32_t target, uint32_t pc, std::string_view indent);
    void emitRuntimeBranchDispatch(std::string_view targetExpression, uint32_t pc, uint32_t returnPc,
                                   std::string_view kind, std::string_view mnemonic,
                                   std::string_view indent);

    CodeGenerator& generator;
    const Instruction& branch;
    const Instruction& delaySlot;
    const ControlFlowAnalysisResult& analysis;
    std::string delaySlotOverride;
    std::string output;

private:
    void emitJump();
    void emitRegisterJump();
    void emitConditionalBranch();
    bool isLabel(uint32_t address) const;
};

// True for the conditional branches that run their delay slot only when taken.
bool isLikelyBranch(const Instruction& instruction);

// The C++ condition of a conditional branch ("false" for one without a test).
std::string branchCondition(const Instruction& instruction);

}  // namespace cindral
