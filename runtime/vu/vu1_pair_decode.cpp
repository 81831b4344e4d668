// Decoding of one instruction pair into its usage records.

#include <cstring>

#include "runtime/vu/vu1_instruction_table.h"
#include "runtime/vu/vu1_interpreter.h"

namespace {

using Usage = VU1Interpreter::InstructionUsage;
using Vu1Native::Pipeline;

// A lower word that, like an all-zero word, leaves the lower usage empty.
constexpr uint32_t kLowerNop = 0x8000033cu;
// Lane masks use x = 8, y = 4, z = 2, w = 1, so 0xE is xyz.
constexpr uint8_t kXyz = 0xE;
constexpr uint8_t kXyzw = 0xF;

uint32_t readLittle32(const uint8_t* p)
{
    // Assembles the word byte by byte, so the result does not depend on the host's byte order.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Fields shared by both halves.
uint8_t destOf(uint32_t w) { return uint8_t((w >> 21) & 0xf); }
uint8_t ftOf(uint32_t w) { return uint8_t((w >> 16) & 0x1f); }
uint8_t fsOf(uint32_t w) { return uint8_t((w >> 11) & 0x1f); }
uint8_t fdOf(uint32_t w) { return uint8_t((w >> 6) & 0x1f); }

void decodeUpper(uint32_t w, Usage& u)
{
    // Latency and pipeline are set before the reserved check, so a reserved upper word still
    // reports the FMAC unit.
    u.latency = 4;
    u.pipeline = Pipeline::Fmac;
    const vu1::UpperOp op = vu1::identifyUpper(w);
    if (op == vu1::UpperOp::Reserved) {
        u.reserved = true;
        return;
    }
    const vu1::UpperInfo& info = vu1::upperInfo(op);
    const uint8_t dest = destOf(w), fs = fsOf(w), ft = ftOf(w), fd = fdOf(w);
    switch (info.shape) {
    case vu1::UpperShape::None:
        // Shape None reads and writes nothing.
        return;
    case vu1::UpperShape::Broadcast:
        VU1Interpreter::addVfRead(u, fs, dest);
        // The broadcast source reads only the single lane named by the bc field, whatever dest
        // says.
        VU1Interpreter::addVfRead(u, ft, vu1::laneMaskOf(vu1::upperBc(w)));
        break;
    case vu1::UpperShape::Scalar:
        VU1Interpreter::addVfRead(u, fs, dest);
        break;
    case vu1::UpperShape::Vector:
        VU1Interpreter::addVfRead(u, fs, dest);
        VU1Interpreter::addVfRead(u, ft, dest);
        break;
    case vu1::UpperShape::Outer:
        VU1Interpreter::addVfRead(u, fs, dest);
        // The second operand always reads xyz, whatever lanes dest selects.
        VU1Interpreter::addVfRead(u, ft, kXyz);
        break;
    case vu1::UpperShape::Convert:
        VU1Interpreter::addVfRead(u, fs, dest);
        // Convert returns here, so it never touches ACC. A write to VF0 or with an empty dest is
        // not recorded.
        if (ft != 0 && dest != 0)
            u.vfWrite = {ft, dest};
        return;
    case vu1::UpperShape::Clip:
        VU1Interpreter::addVfRead(u, fs, kXyz);
        // Clip reads only the w lane of ft.
        VU1Interpreter::addVfRead(u, ft, 0x1);
        u.writesClip = true;
        return;
    }
    // ACC reads and writes use exactly the dest lanes. An ACC writer records no VF write even when
    // fd is nonzero.
    if (info.readsAcc)
        u.accReadMask = dest;
    if (info.writesAcc)
        u.accWriteMask = dest;
    else if (fd != 0 && dest != 0)
        u.vfWrite = {fd, dest};
}

// FtDest names a written register, so it adds no read here; decodeLower handles it as the write.
void addLowerVfRead(Usage& u, vu1::VfField field, uint32_t w)
{
    const uint8_t dest = destOf(w), fs = fsOf(w), ft = ftOf(w);
    const uint8_t fsfMask = vu1::laneMaskOf((w >> 21) & 3u);
    const uint8_t ftfMask = vu1::laneMaskOf((w >> 23) & 3u);
    switch (field) {
    case vu1::VfField::None:
    case vu1::VfField::FtDest:
        return;
    case vu1::VfField::FsDest: VU1Interpreter::addVfRead(u, fs, dest); return;
    case vu1::VfField::FsFsf: VU1Interpreter::addVfRead(u, fs, fsfMask); return;
    case vu1::VfField::FtFtf: VU1Interpreter::addVfRead(u, ft, ftfMask); return;
    case vu1::VfField::FsXyzw: VU1Interpreter::addVfRead(u, fs, kXyzw); return;
    case vu1::VfField::FsXyz: VU1Interpreter::addVfRead(u, fs, kXyz); return;
    case vu1::VfField::FsXy: VU1Interpreter::addVfRead(u, fs, 0xC); return;
    case vu1::VfField::FsXz: VU1Interpreter::addVfRead(u, fs, 0xA); return;
    }
}

// Bit of the VI register a field names; 0 for VI0 or no field.
uint16_t viBit(vu1::ViField field, uint32_t w)
{
    uint32_t reg = 0;
    switch (field) {
    case vu1::ViField::None: return 0;
    case vu1::ViField::Is: reg = (w >> 11) & 0xf; break;
    case vu1::ViField::It: reg = (w >> 16) & 0xf; break;
    case vu1::ViField::Id: reg = (w >> 6) & 0xf; break;
    case vu1::ViField::Vi1: reg = 1; break;
    }
    // Returns a one-bit mask. For example, it = 5 gives 0x20; VI0 gives 0, so it never shows up as
    // a dependency.
    return reg == 0 ? 0 : uint16_t(1u << reg);
}

void decodeLower(uint32_t w, VU1Interpreter::Unit unit, Usage& u)
{
    const vu1::LowerOp op = vu1::identifyLower(w);
    const vu1::LowerInfo& info = vu1::lowerInfo(op);
    // A reserved operation, or one limited to VU1 met on another unit, clears every earlier field,
    // so only the reserved flag remains.
    if (op == vu1::LowerOp::Reserved || (info.vu1Only && unit != VU1Interpreter::Unit::VU1)) {
        u = {};
        u.reserved = true;
        return;
    }
    addLowerVfRead(u, info.vfRead0, w);
    addLowerVfRead(u, info.vfRead1, w);
    // A write to VF0 or with an empty dest is not recorded as a write.
    if (info.vfWrite == vu1::VfField::FtDest && ftOf(w) != 0 && destOf(w) != 0)
        u.vfWrite = {ftOf(w), destOf(w)};
    u.viReadMask = uint16_t(viBit(info.viRead0, w) | viBit(info.viRead1, w));
    u.viWriteMask = viBit(info.viWrite, w);
    u.latency = info.latency;
    u.viLatency = info.viLatency;
    u.pipeline = info.pipeline;
    u.integerOp = info.integerOp;
    u.readsClip = info.readsClip;
    u.writesClip = info.writesClip;
    u.waitQ = info.waitQ;
    u.waitP = info.waitP;
}

bool lowerReadsReg(const Usage& u, uint8_t reg)
{
    // Only the first two read records count, and one with an empty mask does not count.
    for (uint8_t k = 0; k < u.vfReadCount && k < 2; ++k)
        if (u.vfReads[k].reg == reg && u.vfReads[k].mask != 0)
            return true;
    return false;
}

} // namespace

void VU1Interpreter::addVfRead(InstructionUsage& usage, uint8_t reg, uint8_t mask)
{
    // A repeated register merges its lanes into the existing record. For example, adding (3, 0x8)
    // and then (3, 0x4) leaves one record with mask 0xC. Only two distinct registers fit, and a
    // third is silently dropped.
    if (mask == 0)
        return;
    const uint8_t used = usage.vfReadCount < 2 ? usage.vfReadCount : 2;
    for (uint8_t k = 0; k < used; ++k) {
        if (usage.vfReads[k].reg == reg) {
            usage.vfReads[k].mask = uint8_t(usage.vfReads[k].mask | mask);
            return;
        }
    }
    if (used < 2) {
        usage.vfReads[used] = {reg, mask};
        usage.vfReadCount = uint8_t(used + 1);
    }
}

VU1Interpreter::DecodedInstructionPair VU1Interpreter::decodeInstructionPair(const uint8_t* code,
                                                                             uint32_t offset) const
{
    DecodedInstructionPair pair{};
    // The caller must supply 8 readable bytes at `offset`: the lower word comes first and the
    // upper word follows.
    pair.lower = readLittle32(code + offset);
    pair.upper = readLittle32(code + offset + 4);
    pair.iBit = (pair.upper >> 31) & 1u;
    pair.eBit = (pair.upper >> 30) & 1u;
    pair.mBit = (pair.upper >> 29) & 1u;
    pair.dBit = (pair.upper >> 28) & 1u;
    pair.tBit = (pair.upper >> 27) & 1u;

    decodeUpper(pair.upper, pair.upperUsage);
    if (!pair.iBit && pair.lower != kLowerNop && pair.lower != 0)
        decodeLower(pair.lower, unit, pair.lowerUsage);

    // Register 0 here means the upper half writes no VF register.
    const uint8_t r = pair.upperUsage.vfWrite.reg;
    if (r != 0) {
        const bool lowerWrites = pair.lowerUsage.vfWrite.reg == r;
        // hazardReg marks a lower half that reads or writes the register the upper half writes.
        // dualWriteReg marks only the case where both halves write it.
        if (lowerWrites || lowerReadsReg(pair.lowerUsage, r))
            pair.hazardReg = r;
        if (lowerWrites)
            pair.dualWriteReg = r;
    }
    return pair;
}
