#include "tools/vu1/lean_pair.h"

#include <sstream>

using namespace leanword;

namespace {

using Pair = VU1Interpreter::DecodedInstructionPair;

// Inclusive at both ends.
bool inRange(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

// Drops the first two characters of hex's text, leaving the digits used to name X<pc>.
std::string bare(uint32_t value)
{
    return hex(value).substr(2);
}

std::string dec(uint64_t value)
{
    return std::to_string(value);
}

// Fixed per pair before anything is written.
struct PairFacts {
    Pair pair;
    // One of the kLower* classes from lowerKind; it selects the branch taken in lowerStatement.
    int kind = 0;
    bool writesVf0 = false;
    bool exactPair = false;
    // Forces a precise upper statement instead of the plain register-cache leanUpperR form.
    bool exactUpper = false;
    // Lowest VI register above 0 that the lower writes; emitPairFunction saves it into c.viBackup
    // before the upper runs.
    uint32_t viBackup = 0;   // 0: none
};

PairFacts factsOf(const LeanPairContext& context, uint32_t pc)
{
    const LeanFlowInput& flow = context.flow;
    PairFacts f;
    f.pair = flow.decoder.decodeInstructionPair(flow.image.data(), pc);
    f.kind = lowerKind(f.pair);
    f.writesVf0 = upperWritesVf0(f.pair.upper) || lowerWritesVf0(f.pair);
    f.exactPair = flow.exactPcs.count(pc) != 0;
    f.exactUpper = f.exactPair || f.pair.iBit || f.pair.hazardReg != 0 || flow.exact;
    // Bit 0 is masked off, so VI0 can never be chosen and 0 can mean "none". For example, a write
    // mask of 0x000c picks VI2, and the loop stops at the first hit.
    const uint32_t written = f.pair.lowerUsage.viWriteMask & 0xfffeu;
    if (!f.pair.iBit && f.pair.lowerUsage.integerOp && written != 0)
        for (uint32_t r = 1; r < 16 && f.viBackup == 0; ++r)
            if (written & (1u << r))
                f.viBackup = r;
    return f;
}

// After a state-form upper, R is refreshed for its fd and ft and for ACC.
std::string upperReloads(uint32_t upper)
{
    return registerLoads({fd(upper), ft(upper)}, {}, true);
}

std::set<uint32_t> lowerVf(uint32_t lower)
{
    return {ft(lower), fs(lower), fd(lower)};
}

std::set<uint32_t> lowerVi(uint32_t lower)
{
    // VI1 is always included, plus the 4-bit fields at bits 16, 11 and 6. The set drops
    // duplicates, so a lower word of 0 yields {0, 1}.
    return {1u, (lower >> 16) & 0xfu, (lower >> 11) & 0xfu, (lower >> 6) & 0xfu};
}

std::string lowerReloads(uint32_t lower)
{
    return registerLoads(lowerVf(lower), lowerVi(lower), false);
}

// Used after the VF0/VI0 reset, which changes s behind R. It reloads VF0, VI0, both instructions'
// VF registers and ACC.
std::string fullReloads(const Pair& pair)
{
    std::set<uint32_t> vf = lowerVf(pair.lower);
    vf.insert({0u, fd(pair.upper), ft(pair.upper)});
    std::set<uint32_t> vi = lowerVi(pair.lower);
    vi.insert(0u);
    return registerLoads(vf, vi, true);
}

// Non-special upper functs that set MAC and status flags and have an exact
// register-cache form.
bool exactRegisterCacheFunct(uint32_t funct)
{
    return funct <= 0x0f || inRange(funct, 0x18, 0x1c) || funct == 0x1e || inRange(funct, 0x20, 0x2a) ||
           funct == 0x2c || funct == 0x2d;
}

// The two flags become leanUpper's second and third template arguments, in that order.
std::string leanUpper(uint32_t upper, bool second, bool third)
{
    return std::string("Vu1Native::leanUpper<") + hx(upper) + ", " + (second ? "true" : "false") + ", " +
           (third ? "true" : "false") + ">(vu);";
}

// The cases are tried in order, and the first match wins. Clip first, then any VF0 writer, then
// exact pairs (sync plus state form plus reloads), then the exact register-cache form for
// qualifying functs, then other exact uppers, then the plain register-cache form.
std::string upperStatement(const LeanPairContext& context, uint32_t pc, const PairFacts& f)
{
    const uint32_t upper = f.pair.upper;
    const std::string sync = "Vu1Native::leanSync(vu, cyc); ";
    const std::string mask = hx(upperKnownMask(context.flow, context.knownByPc, pc));
    if (upperIsClip(upper) && !f.writesVf0)
        return "Vu1Native::leanClipR(c, R.v[" + dec(fs(upper)) + "], R.v[" + dec(ft(upper)) + "], cyc);";
    if (upperIsClip(upper))
        return (f.exactPair ? sync : "") + "Vu1Native::leanClip(vu, c, " + dec(fs(upper)) + "u, " +
               dec(ft(upper)) + "u, cyc);";
    // A VF0 writer never gets reloads here, because emitPairFunction reloads everything after
    // resetting VF0.
    if (f.writesVf0)
        return (f.exactPair ? sync : "") + leanUpper(upper, f.exactPair, !f.exactUpper);
    if (f.exactPair)
        return sync + leanUpper(upper, true, false) + " " + upperReloads(upper);
    const bool isSpecial = special(upper);
    const uint32_t code = isSpecial ? specialCode(upper) : (upper & 0x3fu);
    if (f.exactUpper && !isSpecial && exactRegisterCacheFunct(code))
        return "Vu1Native::leanUpperExactR<" + hx(upper) + ", " + mask + ">(vu, R, s);";
    if (f.exactUpper)
        return leanUpper(upper, false, false) + " " + upperReloads(upper);
    if ((!isSpecial && code <= 0x2f) ||
        (isSpecial && (code <= 0x1e || inRange(code, 0x20, 0x2a) || inRange(code, 0x2c, 0x2e))))
        return "Vu1Native::leanUpperR<" + hx(upper) + ", " + mask + ">(R, s);";
    // These two special codes produce no statement, and line() then writes nothing.
    if (isSpecial && (code == 0x2f || code == 0x30))
        return "";
    return leanUpper(upper, false, true) + " " + upperReloads(upper);
}

// Builds the statement for a clip-reading lower. Its result goes to VI1 for three opcodes and to
// the lower's bits-16 field otherwise.
std::string clipTest(const LeanPairContext& context, uint32_t pc, const PairFacts& f)
{
    const uint32_t lower = f.pair.lower;
    const auto age = context.clipAgeAtPc.find(pc);
    // When this pair's upper is not a clip and the recorded age at this pc is at least 4, c.wclip
    // is read directly. Otherwise leanClipAt resolves the value at cycle cyc.
    const std::string clip = (!upperIsClip(f.pair.upper) && age != context.clipAgeAtPc.end() && age->second >= 4)
                                 ? "c.wclip"
                                 : "Vu1Native::leanClipAt(c, cyc)";
    const std::string imm = hx(lower & 0xffffffu);
    const std::string setVi1 = "Vu1Native::rSetVi(R, s, 1u, ((";
    switch (opcode(lower)) {
    case 0x10:
        // 0x10 compares the low 24 bits to the immediate, 0x12 tests for any shared bit, and 0x13
        // tests whether OR with the immediate fills all 24 bits.
        return setVi1 + clip + " & 0xFFFFFFu) == " + imm + ") ? 1 : 0);";
    case 0x12:
        return setVi1 + clip + " & " + imm + ") != 0u) ? 1 : 0);";
    case 0x13:
        return setVi1 + clip + " | " + imm + ") == 0xFFFFFFu) ? 1 : 0);";
    default: {
        const uint32_t it = (lower >> 16) & 0xfu;
        // Target register 0 yields no statement, so the result is dropped.
        if (it == 0)
            return "";
        return "Vu1Native::rSetVi(R, s, " + dec(it) + "u, static_cast<int32_t>(" + clip + " & 0x0FFFu));";
    }
    }
}

// Picks the lower's statement by kind. A VF0 write forces the state form, because R is fully
// reloaded afterwards anyway.
std::string lowerStatement(const LeanPairContext& context, uint32_t pc, const PairFacts& f)
{
    const uint32_t lower = f.pair.lower;
    const std::string stateForm = "Vu1Native::leanLower<" + hx(lower) + ", " + hx(f.pair.upper) + ">(vu, mem);";
    switch (f.kind) {
    case kLowerOrdinary:
    case kLowerStore:
        if (f.writesVf0)
            return stateForm;
        if (lowerHasRegisterCacheForm(lower))
            return "Vu1Native::leanLowerR<" + hx(lower) + ">(R, s, mem);";
        // State form without a register-cache form: R is refreshed for the lower's VF registers
        // and its VI set, without ACC.
        return stateForm + " " + lowerReloads(lower);
    case kLowerFdiv:
        if (f.writesVf0)
            return "Vu1Native::leanFdiv<" + hx(lower) + ">(vu, c);";
        return "Vu1Native::leanFdivR<" + hx(lower) + ", " +
               hx(fdivKnownMask(context.flow, context.knownByPc, pc)) + ">(vu, c, R);";
    case kLowerEfu:
        return "Vu1Native::leanEfu<" + hx(lower) + ">(vu, c);";
    case kLowerClipWrite:
        return "Vu1Native::leanFcset(c, " + hx(lower & 0xffffffu) + ", cyc);";
    case kLowerClipRead:
        return clipTest(context, pc, f);
    case kLowerFlags:
        // The flags are committed at cyc before the state-form lower runs.
        return "Vu1Native::leanCommitFlags(vu, cyc); " + stateForm + (f.writesVf0 ? "" : " " + lowerReloads(lower));
    default:
        return "";
    }
}

// Empty statements write no line.
void line(std::ostream& out, const std::string& statement)
{
    if (!statement.empty())
        out << "        " << statement << "\n";
}

} // namespace

std::string registerLoads(const std::set<uint32_t>& vf, const std::set<uint32_t>& vi, bool acc)
{
    std::string text;
    for (uint32_t r : vf)
        text += "R.v[" + dec(r) + "] = Vu1Native::rLoad(s.vf[" + dec(r) + "]); ";
    for (uint32_t r : vi)
        text += "R.vi[" + dec(r) + "] = s.vi[" + dec(r) + "]; ";
    if (acc)
        text += "R.acc = Vu1Native::rLoad(s.acc); ";
    return text;
}

// For example, 0x00000001 (exponent 0) becomes 0x00000000, and 0xff800000 (exponent 255, sign set)
// becomes 0xff7fffff.
uint32_t normalisedImmediate(uint32_t word)
{
    const uint32_t exponent = (word >> 23) & 0xffu;
    const uint32_t sign = word & 0x80000000u;
    if (exponent == 0)
        return sign;
    if (exponent == 0xff)
        return sign | 0x7f7fffffu;
    return word;
}

// The casts to void keep unused parameters from warning in functions whose statements are empty.
void emitPairFunction(std::ostream& out, const LeanPairContext& context, uint32_t pc)
{
    const PairFacts f = factsOf(context, pc);
    out << "    __attribute__((always_inline)) inline void X" << bare(pc)
        << "(VU1Interpreter &vu, VU1State &s, uint8_t *mem, Vu1Native::LeanCtx &c, uint64_t cyc, Vu1Native::LeanR &R)\n"
        << "    {\n        (void)vu; (void)s; (void)mem; (void)c; (void)cyc; (void)R;\n";
    if (f.viBackup != 0)
        out << "        c.viBackup = R.vi[" << f.viBackup << "];\n";
    const std::string upper = upperStatement(context, pc, f);
    const std::string lower = lowerStatement(context, pc, f);
    const std::string h = dec(f.pair.hazardReg);
    // Without a hazard register, the upper and lower simply run in order.
    if (f.pair.hazardReg == 0) {
        line(out, upper);
        line(out, lower);
    } else if (!f.writesVf0) {
        // The old value is restored into both R and s between the two halves, so the lower reads
        // VF[h] as it was before the upper. Afterwards the upper's value is put back, overriding
        // any lower write to that register.
        out << "        const Vu1Native::f4 shadowOld = R.v[" << h << "];\n";
        line(out, upper);
        out << "        const Vu1Native::f4 shadowUp = R.v[" << h << "];\n"
            << "        R.v[" << h << "] = shadowOld; Vu1Native::rPut(s.vf[" << h << "], shadowOld);\n";
        line(out, lower);
        out << "        R.v[" << h << "] = shadowUp; Vu1Native::rPut(s.vf[" << h << "], shadowUp);\n";
    } else {
        // Same shielding for VF0 writers, but done on s.vf with memcpy, because their statements
        // work on vu state rather than on R.
        out << "        float oldVf[4], upperVf[4];\n"
            << "        std::memcpy(oldVf, s.vf[" << h << "], 16);\n"
            << "        " << upper << "\n"
            << "        std::memcpy(upperVf, s.vf[" << h << "], 16);\n"
            << "        std::memcpy(s.vf[" << h << "], oldVf, 16);\n"
            << "        " << lower << "\n"
            << "        std::memcpy(s.vf[" << h << "], upperVf, 16);\n";
    }
    if (f.pair.iBit)
        out << "        { const uint32_t b = " << hx(normalisedImmediate(f.pair.lower))
            << "; std::memcpy(&s.i, &b, 4); std::memcpy(&R.i, &b, 4); }\n";
    // Restores VF0 to (0,0,0,1) and VI0 to 0, then reloads the cache so R matches s.
    if (f.writesVf0)
        out << "        s.vf[0][0] = 0.0f; s.vf[0][1] = 0.0f; s.vf[0][2] = 0.0f; s.vf[0][3] = 1.0f; s.vi[0] = 0;\n"
            << "        " << fullReloads(f.pair) << "\n";
    out << "    }\n";
}
