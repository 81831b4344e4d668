/*
 * Turns one R5900 word into an Instruction in fixed stages: raw bit fields, then the
 * classification the rabbitizer library reports, then the decode tables, which override it per
 * main opcode and then per COP2 format, VU0 macro index, MMI function or SPECIAL function. Each
 * stage writes over the flags of the one before, so the order in decodeInstruction decides which
 * answer wins. The library object lives only for one call, and disassembly text is built only when
 * asked for or when none is stored.
 */
#include "recompiler/model/r5900_decoder.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <vector>

#include <rabbitizer.h>

#include "recompiler/model/r5900_decode_tables.h"

namespace cindral {

namespace {

using namespace decode_tables;

// Holds one library instruction object for the length of a call.
class LibraryInstruction {
public:
    // processUniqueId follows init so that the unique id, which applyLibraryAnswers compares
    // against ERET, is resolved before any answer is read.
    LibraryInstruction(uint32_t word, uint32_t address) {
        RabbitizerInstructionR5900_init(&instruction_, word, address);
        RabbitizerInstructionR5900_processUniqueId(&instruction_);
    }
    ~LibraryInstruction() { RabbitizerInstructionR5900_destroy(&instruction_); }
    // Copying is deleted so that each init is matched by exactly one destroy.
    LibraryInstruction(const LibraryInstruction&) = delete;
    LibraryInstruction& operator=(const LibraryInstruction&) = delete;

    const RabbitizerInstruction& get() const { return instruction_; }

private:
    RabbitizerInstruction instruction_{};
};

void decodeBitFields(Instruction& in, uint32_t address, uint32_t word) {
    in.address = address;
    in.opcode = word >> 26;
    in.rs = (word >> 21) & 0x1F;
    in.rt = (word >> 16) & 0x1F;
    in.rd = (word >> 11) & 0x1F;
    in.sa = (word >> 6) & 0x1F;
    in.function = word & 0x3F;
    in.immediate = word & 0xFFFF;
    // Sign extension through int16_t: 0xFFFF becomes 0xFFFFFFFF, while 0x7FFF stays 0x00007FFF.
    in.simmediate = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word & 0xFFFF)));
    in.target = word & 0x3FFFFFF;
    in.raw = word;
    // 15 stays for every word except VU0 macro operations, for which applyVu0Macro reads the real
    // field.
    in.vectorField = 15;
}

void applyLibraryAnswers(Instruction& in, const RabbitizerInstruction& lib) {
    const RabbitizerInstrDescriptor* d = lib.descriptor;
    in.isBranch = RabbitizerInstrDescriptor_isBranch(d);
    in.isJump = RabbitizerInstrDescriptor_isJump(d);
    in.isCall = RabbitizerInstruction_isFunctionCall(&lib);
    in.isReturn = RabbitizerInstruction_isReturn(&lib);
    in.hasDelaySlot = RabbitizerInstruction_hasDelaySlot(&lib);
    in.isLoad = RabbitizerInstrDescriptor_doesLoad(d);
    in.isStore = RabbitizerInstrDescriptor_doesStore(d);

    in.isMMI = in.opcode == kOpcodeMmi;
    in.isVU = isVuOpcode(in.opcode);

    // A write to $zero does not count, so each register case also checks its field; the link case
    // counts without looking at a field.
    in.modifiesGPR = (RabbitizerInstrDescriptor_modifiesRs(d) && in.rs != 0) ||
                     (RabbitizerInstrDescriptor_modifiesRt(d) && in.rt != 0) ||
                     (RabbitizerInstrDescriptor_modifiesRd(d) && in.rd != 0) ||
                     RabbitizerInstrDescriptor_doesLink(d);
    in.modifiesFPR = RabbitizerInstrDescriptor_modifiesFs(d) || RabbitizerInstrDescriptor_modifiesFt(d) ||
                     RabbitizerInstrDescriptor_modifiesFd(d);
    in.modifiesMemory = in.isStore;
    in.modifiesControl = in.isBranch || in.isJump || RabbitizerInstrDescriptor_isTrap(d) ||
                         RabbitizerInstrDescriptor_modifiesHI(d) || RabbitizerInstrDescriptor_modifiesLO(d);

    // ERET is forced to a return with no delay slot, whatever the library reports.
    if (lib.uniqueId == RABBITIZER_INSTR_ID_cpu_eret) {
        in.isReturn = true;
        in.hasDelaySlot = false;
        in.modifiesControl = true;
    }
}

void applyVu0Macro(Instruction& in) {
    const uint32_t word = in.raw;
    // Bits 24..21; fsf below reads bits 22..21 of the same word. Example: function 60 with sa 14
    // is a Special2 form, so the index is (14 << 2) | 0 = 56, the VDIV row.
    in.vectorField = static_cast<uint8_t>((word >> 21) & 0xF);
    const unsigned index = vu0MacroIndex(in.sa, in.function);
    const Vu0MacroRow& row = kVu0MacroRows[index];
    if (row.hasFsf) in.fsf = static_cast<uint8_t>((word >> 21) & 3);
    if (row.hasFtf) in.ftf = static_cast<uint8_t>((word >> 23) & 3);
    // Functions 48 to 53 never pass the Special2 test, so each operation takes the base and at
    // most one further rule; the integer rule swaps VF for VI.
    applyFlagChange(in, kVu0MacroBase);
    if (isVu0IntegerFunction(in.function)) {
        applyFlagChange(in, kVu0IntegerOperation);
    } else if (isVu0Special2(in.function)) {
        applyFlagChange(in, row.secondFormChange);
    }
}

void applyCop2(Instruction& in) {
    if (in.rs >= 16) {
        applyVu0Macro(in);
    } else {
        applyFlagChange(in, kCop2FormatRows[in.rs]);
    }
}

void reportUnknownMmiFunction(uint32_t function) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(function));
    std::cerr << "Unknown MMI function: " << text << std::endl;
}

void applyMmi(Instruction& in) {
    in.isMMI = true;
    in.isMultimedia = true;
    // Replaces the library's GPR answer with rd != 0 before the row runs; rows such as MTHI1 then
    // clear it again.
    in.modifiesGPR = in.rd != 0;
    // function is six bits and sa five, so every table index here and below stays within the 64-
    // and 32-row tables.
    const MmiRow& row = kMmiRows[in.function];
    applyFlagChange(in, row.change);
    switch (row.kind) {
        case MmiKind::Unknown:
            reportUnknownMmiFunction(in.function);
            break;
        case MmiKind::Plain:
            break;
        case MmiKind::Group0:
            in.mmiType = 0;
            in.mmiFunction = static_cast<uint8_t>(in.sa);
            break;
        case MmiKind::Group1:
            in.mmiType = 1;
            in.mmiFunction = static_cast<uint8_t>(in.sa);
            break;
        case MmiKind::Group2:
            in.mmiType = 2;
            in.mmiFunction = static_cast<uint8_t>(in.sa);
            applyFlagChange(in, kMmi2Rows[in.sa]);
            break;
        case MmiKind::Group3:
            in.mmiType = 3;
            in.mmiFunction = static_cast<uint8_t>(in.sa);
            applyFlagChange(in, kMmi3Rows[in.sa]);
            break;
        case MmiKind::Pmfhl:
            // Example: sa 3 keeps variation 3, sa 7 becomes 255.
            in.pmfhlVariation = in.sa < kPmfhlVariationCount ? static_cast<uint8_t>(in.sa) : kPmfhlInvalidVariation;
            break;
    }
}

void applySpecial(Instruction& in) {
    // This only adds; the row that follows may clear it again (JR, the trap rows) or recompute it
    // from rd (the default row).
    if (in.rd != 0) in.modifiesGPR = true;
    const SpecialRow& row = kSpecialRows[in.function];
    applyFlagChange(in, row.change);
    // JR through register 31 is marked a return.
    if (row.kind == SpecialKind::Jr && in.rs == 31) in.isReturn = true;
}

void applyOpcodeOverrides(Instruction& in) {
    // Every opcode passes its main row first; rows left default set and clear nothing, and COP2,
    // MMI and SPECIAL then refine the result.
    applyFlagChange(in, kOpcodeRows[in.opcode]);
    switch (in.opcode) {
        case kOpcodeCop2:
            applyCop2(in);
            break;
        case kOpcodeMmi:
            applyMmi(in);
            break;
        case kOpcodeSpecial:
            applySpecial(in);
            break;
        default:
            break;
    }
}

}  // namespace

std::string disassembleRabbitizerInstruction(const RabbitizerInstruction& instruction) {
    const size_t size = RabbitizerInstruction_getSizeForBuffer(&instruction, 0, 0);
    if (size == 0) return {};
    // Most texts fit the stack buffer; only longer ones take a heap buffer.
    std::array<char, 256> local{};
    std::vector<char> heap;
    char* buffer = local.data();
    // size + 1 leaves room for the terminating zero.
    if (size + 1 > local.size()) {
        heap.assign(size + 1, '\0');
        buffer = heap.data();
    }
    RabbitizerInstruction_disassemble(&instruction, buffer, nullptr, 0, 0);
    return std::string(buffer);
}

Instruction R5900Decoder::decodeInstruction(uint32_t address, uint32_t word, bool withDisassembly) const {
    Instruction in;
    decodeBitFields(in, address, word);
    LibraryInstruction lib(word, address);
    applyLibraryAnswers(in, lib.get());
    applyOpcodeOverrides(in);
    // MMI and VU words are always multimedia; only VU words count as vector.
    if (in.isMMI || in.isVU) {
        in.isMultimedia = true;
        in.isVector = in.isVU;
    }
    if (withDisassembly) in.disassembly = disassembleRabbitizerInstruction(lib.get());
    return in;
}

std::string R5900Decoder::disassembleInstruction(const Instruction& instruction) {
    // A stored text is returned as is; otherwise raw is decoded afresh at its address just for the
    // text.
    if (!instruction.disassembly.empty()) return instruction.disassembly;
    LibraryInstruction lib(instruction.raw, instruction.address);
    return disassembleRabbitizerInstruction(lib.get());
}

}  // namespace cindral
