/*
 * Turns VU assembly text into 32-bit upper and lower instruction words and lays them out as pairs
 * of a test program. Each instruction is split into a mnemonic, an optional dest lane mask and
 * comma-separated operands. The mnemonic is found by a case-insensitive scan of the vu1
 * instruction table, whose space and code give the opcode bits. The table's shape (upper) or the
 * op itself (lower) then decides how operands fill the register, immediate and dest fields, and
 * parse errors throw std::invalid_argument through bad(). VuProgram records pairs in order: it
 * assembles upper words at once but keeps lower text, so branch labels can be resolved against the
 * final layout when bytes() runs.
 */
#include "runtime/vu/vu_test_encoder.h"

#include <bit>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "runtime/vu/vu1_instruction_table.h"

namespace vutest {
namespace {

// Returns an upper-cased copy; the cast to unsigned char keeps toupper defined for bytes above
// 127. Mnemonic, register, fixed-word and label comparisons all go through this, which makes them
// case-insensitive.
std::string upperCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Strips leading and trailing whitespace without copying; an all-blank view comes back empty.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The message joins the reason and the whole instruction text, e.g. "bad lane: 'ADD.q VF01, VF02,
// VF03'"; being noreturn, callers need no value after it.
[[noreturn]] void bad(std::string_view what, std::string_view text)
{
    throw std::invalid_argument(std::string(what) + ": '" + std::string(text) + "'");
}

// Splits on every comma and trims each piece. Blank input gives no operands, while empty pieces
// are kept ("A,,B" gives three, the middle one empty), so they fail in the operand parsers instead
// of shifting later operands into the wrong positions.
std::vector<std::string> splitOperands(std::string_view s)
{
    std::vector<std::string> out;
    s = trim(s);
    if (s.empty())
        return out;
    size_t start = 0;
    // k runs one past the end so the last operand is flushed without needing a trailing comma.
    for (size_t k = 0; k <= s.size(); ++k) {
        if (k == s.size() || s[k] == ',') {
            out.emplace_back(trim(s.substr(start, k - start)));
            start = k + 1;
        }
    }
    return out;
}

// Lane letters to a mask: "xyzw" -> 0xF.
uint8_t laneMask(std::string_view letters, std::string_view text)
{
    uint8_t mask = 0;
    // Letters may come in any order or repeat; x is bit 3 down to w at bit 0, so "xz" gives 8|2 =
    // 0xA, an empty string gives 0 and any other letter throws.
    for (char c : letters) {
        switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'x': mask |= 8; break;
        case 'y': mask |= 4; break;
        case 'z': mask |= 2; break;
        case 'w': mask |= 1; break;
        default: bad("bad lane", text);
        }
    }
    return mask;
}

// Lane number x=0 through w=3; used both as the broadcast index of upper ops and for the fsf/ftf
// lane selectors of lower ops.
uint32_t laneIndex(char c, std::string_view text)
{
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
    default: bad("bad lane", text);
    }
}

// A signed number: hexadecimal after "0x", else decimal (leading zeros
// allowed, so "08" is eight, never octal).
long parseNumber(std::string_view s, std::string_view text)
{
    std::string str(trim(s));
    if (str.empty())
        bad("missing number", text);
    // One sign is skipped and applied after strtol; a "0x" or "0X" right after it switches to base
    // 16, so "-0x10" parses 10 in base 16 and returns -16.
    size_t start = (str[0] == '-' || str[0] == '+') ? 1 : 0;
    int base = 10;
    if (str.size() > start + 1 && str[start] == '0' && (str[start + 1] == 'x' || str[start + 1] == 'X')) {
        base = 16;
        start += 2;
    }
    // strtol alone would accept a second sign or leading spaces, so the first character after sign
    // and prefix must be a digit: "--1" and a bare "0x" fail here. isxdigit lets a decimal "a1"
    // through, but strtol then stops at once and the end check throws.
    if (start >= str.size() || !std::isxdigit(static_cast<unsigned char>(str[start])))
        bad("bad number", text);
    char* end = nullptr;
    const long magnitude = std::strtol(str.c_str() + start, &end, base);
    // Any character left unparsed, as in "1x" or "0a", is an error.
    if (end == nullptr || *end != '\0')
        bad("bad number", text);
    return str[0] == '-' ? -magnitude : magnitude;
}

// Decides whether a branch operand is a number or a label: only a decimal digit after an optional
// sign counts, so "0x10" is a number and a label must not start with a digit.
bool isNumber(std::string_view s)
{
    s = trim(s);
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.remove_prefix(1);
    return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0]));
}

// "VF05", "vf5", "VF05x" (with a lane suffix when `lane` is given).
uint32_t parseVf(std::string_view op, std::string_view text, uint32_t* lane = nullptr)
{
    // The register number is read in decimal after "VF" and must be 0..31, so "VF08" is eight; an
    // optional '.' may then precede the lane letter, making "VF01z" and "VF01.z" equal.
    std::string s = upperCase(trim(op));
    if (s.size() < 3 || s.compare(0, 2, "VF") != 0)
        bad("expected a VF register", text);
    size_t k = 2;
    uint32_t reg = 0;
    size_t digits = 0;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
        reg = reg * 10 + uint32_t(s[k] - '0');
        ++k;
        ++digits;
    }
    if (digits == 0 || reg > 31)
        bad("bad VF register", text);
    if (k < s.size() && s[k] == '.')
        ++k;
    // With a lane requested exactly one character must remain; without one nothing may remain, so
    // "VF01x" is rejected where a whole register is expected.
    if (lane != nullptr) {
        if (k + 1 != s.size())
            bad("expected one lane", text);
        *lane = laneIndex(s[k], text);
    } else if (k != s.size()) {
        bad("unexpected lane", text);
    }
    return reg;
}

// Every character after "VI" must be a decimal digit and the value 0..15; "VI1" and "VI01" both
// give 1, and text shorter than three characters is rejected.
uint32_t parseVi(std::string_view op, std::string_view text)
{
    std::string s = upperCase(trim(op));
    if (s.size() < 3 || s.compare(0, 2, "VI") != 0)
        bad("expected a VI register", text);
    long reg = 0;
    for (size_t k = 2; k < s.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[k])))
            bad("bad VI register", text);
        reg = reg * 10 + (s[k] - '0');
    }
    if (s.size() == 2 || reg > 15)
        bad("bad VI register", text);
    return uint32_t(reg);
}

// For fixed operands such as ACC, Q, P or R; word must be upper case. It only checks syntax and
// adds no bits.
void expectWord(std::string_view op, std::string_view word, std::string_view text)
{
    if (upperCase(trim(op)) != word)
        bad("expected " + std::string(word), text);
}

// Result of splitMnemonic; operands is a view into the caller's text and lives only as long as
// that string.
struct Mnemonic {
    std::string name;   // upper case, without dest
    // Lane mask from the suffix after the first dot, 0 when absent; hasDest tells an absent suffix
    // from an explicit one.
    uint8_t dest = 0;
    bool hasDest = false;
    std::string_view operands;
};

// The head runs to the first whitespace and a dot in it starts the dest letters: "ADDx.xyzw VF03,
// VF01" gives name "ADDX", dest 0xF and operands " VF03, VF01", whose leading space splitOperands
// trims.
Mnemonic splitMnemonic(std::string_view text)
{
    text = trim(text);
    size_t k = 0;
    while (k < text.size() && !std::isspace(static_cast<unsigned char>(text[k])))
        ++k;
    Mnemonic m;
    std::string_view head = text.substr(0, k);
    m.operands = text.substr(k);
    const size_t dot = head.find('.');
    if (dot != std::string_view::npos) {
        m.dest = laneMask(head.substr(dot + 1), text);
        m.hasDest = true;
        head = head.substr(0, dot);
    }
    m.name = upperCase(head);
    return m;
}

// Linear scan over enum values 0..count-1, upper-casing each table name; name must already be
// upper case. The first match wins and out is left untouched when nothing matches.
template <typename Op, typename InfoFn>
bool findByName(std::string_view name, Op count, InfoFn info, Op& out)
{
    for (uint32_t k = 0; k < static_cast<uint32_t>(count); ++k) {
        const Op op = static_cast<Op>(k);
        if (upperCase(info(op).name) == name) {
            out = op;
            return true;
        }
    }
    return false;
}

// The broadcast lane is added to the table code. UpperOpcode ops use that code directly; the rest
// put code>>2 in bits 10..6, set bits 5..2 and keep code&3 in bits 1..0, e.g. code 5 gives
// (1<<6)|0x3c|1 = 0x7d.
uint32_t upperCodeBits(const vu1::UpperInfo& info, uint32_t bc)
{
    const uint32_t code = info.code + bc;
    if (info.space == vu1::Space::UpperOpcode)
        return code;
    return ((code >> 2) << 6) | 0x3cu | (code & 3u);
}

// LowerOpcode puts the code in bits 31..25; the other two spaces set bit 31 (0x40<<25 =
// 0x80000000) and place the code in the low bits, directly or split like the upper index form. Any
// other space yields 0.
uint32_t lowerCodeBits(const vu1::LowerInfo& info)
{
    switch (info.space) {
    case vu1::Space::LowerOpcode: return uint32_t(info.code) << 25;
    case vu1::Space::LowerFunction: return (0x40u << 25) | info.code;
    case vu1::Space::LowerIndex:
        return (0x40u << 25) | ((uint32_t(info.code) >> 2) << 6) | 0x3cu | (info.code & 3u);
    default: return 0;
    }
}

// Range-checks a signed value for a field of the given width and keeps its two's-complement low
// bits; for 11 bits the range is -1024..1023 and -2 becomes 0x7fe.
uint32_t simm(long value, int bits, std::string_view text)
{
    const long lo = -(1L << (bits - 1)), hi = (1L << (bits - 1)) - 1;
    if (value < lo || value > hi)
        bad("immediate out of range", text);
    return uint32_t(value) & ((1u << bits) - 1u);
}

// Immediate offset and base register of "imm(VIxx)".
void parseMemory(std::string_view op, std::string_view text, long& imm, uint32_t& base)
{
    // Uses the first '(' and the last ')'; blank text before '(' means offset 0, so "(VI01)" reads
    // as 0(VI01). The offset is not range-checked here; the caller passes it through simm.
    const size_t open = op.find('('), close = op.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        bad("expected imm(VIxx)", text);
    const std::string_view before = trim(op.substr(0, open));
    imm = before.empty() ? 0 : parseNumber(before, text);
    base = parseVi(op.substr(open + 1, close - open - 1), text);
}

// "(VIxx++)", "(--VIxx)" or "(VIxx)"; returns the register.
uint32_t parseIndirect(std::string_view op, std::string_view text, std::string_view form)
{
    // form picks the single shape accepted, so the wrong shape for the instruction throws;
    // "(--VI03)" with form "--" drops three leading and one trailing character, leaving "VI03".
    std::string s = upperCase(trim(op));
    std::string inner;
    if (form == "++" && s.size() > 4 && s.front() == '(' && s.compare(s.size() - 3, 3, "++)") == 0)
        inner = s.substr(1, s.size() - 4);
    else if (form == "--" && s.size() > 4 && s.compare(0, 3, "(--") == 0 && s.back() == ')')
        inner = s.substr(3, s.size() - 4);
    else if (form.empty() && s.size() > 2 && s.front() == '(' && s.back() == ')')
        inner = s.substr(1, s.size() - 2);
    else
        bad("bad indirect operand", text);
    return parseVi(inner, text);
}

} // namespace

uint32_t assembleUpper(std::string_view text)
{
    Mnemonic m = splitMnemonic(text);
    const std::vector<std::string> ops = splitOperands(m.operands);
    uint32_t bc = 0;
    vu1::UpperOp op{};
    // Exact names are tried first. Otherwise the last letter is a broadcast lane and the rest plus
    // "BC" is looked up, so "ADDX" finds ADDBC with bc 0 and "ADDW" gives bc 3, which
    // upperCodeBits adds to the code.
    if (!findByName(m.name, vu1::UpperOp::Reserved, vu1::upperInfo, op)) {
        // Broadcast forms carry their lane as the last letter (ADDx, CLIPw).
        if (m.name.size() < 2)
            bad("unknown upper instruction", text);
        const char lane = m.name.back();
        std::string base = m.name.substr(0, m.name.size() - 1);
        // "CLIPW" maps to CLIP without a lane index; the Clip case below sets the lane bits
        // itself.
        if (base == "CLIP" && (lane == 'W'))
            op = vu1::UpperOp::CLIP;
        else if (!findByName(base + "BC", vu1::UpperOp::Reserved, vu1::upperInfo, op))
            bad("unknown upper instruction", text);
        else
            bc = laneIndex(lane, text);
    }
    const vu1::UpperInfo& info = vu1::upperInfo(op);
    // dest goes to bits 24..21; below, fd, fs and ft go to bits 10..6, 15..11 and 20..16.
    uint32_t word = upperCodeBits(info, bc) | (uint32_t(m.dest) << 21);
    auto need = [&](size_t n) {
        if (ops.size() != n)
            bad("wrong operand count", text);
    };
    // Accumulator ops name ACC first; it is checked but not encoded, and fd stays zero for them.
    if (info.writesAcc && info.shape != vu1::UpperShape::None) {
        if (ops.empty())
            bad("missing ACC", text);
        expectWord(ops[0], "ACC", text);
    }
    switch (info.shape) {
    case vu1::UpperShape::None:
        need(0);
        break;
    case vu1::UpperShape::Broadcast:
    case vu1::UpperShape::Vector:
    case vu1::UpperShape::Outer:
        need(3);
        if (!info.writesAcc)
            word |= parseVf(ops[0], text) << 6;
        word |= parseVf(ops[1], text) << 11;
        word |= parseVf(ops[2], text) << 16;
        break;
    case vu1::UpperShape::Scalar: {
        need(3);
        if (!info.writesAcc)
            word |= parseVf(ops[0], text) << 6;
        word |= parseVf(ops[1], text) << 11;
        const std::string q = upperCase(ops[2]);
        if (q != "Q" && q != "I")
            bad("expected Q or I", text);
        break;
    }
    // The destination is listed first but encoded as ft, with the source as fs.
    case vu1::UpperShape::Convert:
        need(2);
        word |= parseVf(ops[0], text) << 16;
        word |= parseVf(ops[1], text) << 11;
        break;
    case vu1::UpperShape::Clip:
        need(2);
        word |= parseVf(ops[0], text) << 11;
        word |= parseVf(ops[1], text) << 16;
        // Without a dest suffix the mask defaults to 0xE (xyz); bits 1..0 are then set to 3, the w
        // lane.
        if (!m.hasDest)
            word |= 0xEu << 21;
        word |= 3u;  // CLIPw
        break;
    }
    return word;
}

namespace {

// Assembles a lower instruction; a branch operand that is not a number is
// looked up with `resolve` (pair offset from the branch's own pair).
template <typename Resolve>
uint32_t assembleLowerWith(std::string_view text, Resolve resolve)
{
    Mnemonic m = splitMnemonic(text);
    const std::vector<std::string> ops = splitOperands(m.operands);
    // A bare NOP returns the fixed word before any table lookup; NOP with operands goes on to the
    // lookup.
    if (m.name == "NOP" && ops.empty())
        return kLowerNop;
    vu1::LowerOp op{};
    if (!findByName(m.name, vu1::LowerOp::Reserved, vu1::lowerInfo, op))
        bad("unknown lower instruction", text);
    const vu1::LowerInfo& info = vu1::lowerInfo(op);
    uint32_t word = lowerCodeBits(info);
    auto need = [&](size_t n) {
        if (ops.size() != n)
            bad("wrong operand count", text);
    };
    // it, is and id place a VI or VF number in bits 20..16, 15..11 and 10..6.
    auto it = [](uint32_t r) { return r << 16; };
    auto is = [](uint32_t r) { return r << 11; };
    auto id = [](uint32_t r) { return r << 6; };
    // A numeric branch offset counts pairs; anything else goes to resolve. Either way it must fit
    // 11 signed bits.
    auto offset = [&](const std::string& s) -> uint32_t {
        const long v = isNumber(s) ? parseNumber(s, text) : resolve(s);
        return simm(v, 11, text);
    };
    // Starts as the mnemonic's mask; cases whose immediate or lane selectors share bits 24..21
    // overwrite it, and it is ORed in at the return.
    uint8_t dest = m.dest;
    using L = vu1::LowerOp;
    switch (op) {
    case L::LQ: case L::SQ: case L::ILW: case L::ISW: {
        need(2);
        long imm = 0;
        uint32_t base = 0;
        parseMemory(ops[1], text, imm, base);
        const bool vf = op == L::LQ || op == L::SQ;
        const uint32_t reg = vf ? parseVf(ops[0], text) : parseVi(ops[0], text);
        // SQ puts the VF register in fs and the base in it; LQ, ILW and ISW use the opposite
        // fields.
        if (op == L::SQ)
            word |= is(reg) | it(base);
        else
            word |= it(reg) | is(base);
        // 11-bit signed offset, so -1 becomes 0x7ff.
        word |= simm(imm, 11, text);
        break;
    }
    case L::IADDIU: case L::ISUBIU: {
        need(3);
        const long imm = parseNumber(ops[2], text);
        // 15-bit unsigned: bits 10..0 stay and bits 14..11 move to 24..21, the dest field, hence
        // dest = 0; 0x1234 gives 0x234 | (0x1000 << 10) = 0x400234.
        if (imm < 0 || imm > 0x7fff)
            bad("immediate out of range", text);
        word |= it(parseVi(ops[0], text)) | is(parseVi(ops[1], text));
        word |= (uint32_t(imm) & 0x7ffu) | ((uint32_t(imm) & 0x7800u) << 10);
        dest = 0;
        break;
    }
    case L::FCEQ: case L::FCAND: case L::FCOR: case L::FCSET: {
        const bool set = op == L::FCSET;
        need(set ? 1 : 2);
        // VI01 is required by the syntax but adds no bits; the 24-bit immediate fills bits 23..0,
        // overlapping dest, so dest is cleared.
        if (!set && parseVi(ops[0], text) != 1)
            bad("expected VI01", text);
        const long imm = parseNumber(ops[set ? 0 : 1], text);
        if (imm < 0 || imm > 0xffffff)
            bad("immediate out of range", text);
        word |= uint32_t(imm);
        dest = 0;
        break;
    }
    case L::FSEQ: case L::FSAND: case L::FSOR: case L::FSSET: {
        const bool set = op == L::FSSET;
        need(set ? 1 : 2);
        if (!set)
            word |= it(parseVi(ops[0], text));
        const long imm = parseNumber(ops[set ? 0 : 1], text);
        if (imm < 0 || imm > 0xfff)
            bad("immediate out of range", text);
        // 12-bit immediate whose bit 11 moves to bit 21, so 0x801 encodes as 0x200001; dest is
        // cleared because of that overlap.
        word |= (uint32_t(imm) & 0x7ffu) | ((uint32_t(imm) & 0x800u) << 10);
        dest = 0;
        break;
    }
    case L::FMEQ: case L::FMAND: case L::FMOR:
        need(2);
        word |= it(parseVi(ops[0], text)) | is(parseVi(ops[1], text));
        break;
    case L::FCGET: case L::XTOP: case L::XITOP:
        need(1);
        word |= it(parseVi(ops[0], text));
        break;
    case L::B:
        need(1);
        word |= offset(ops[0]);
        break;
    case L::BAL:
        need(2);
        word |= it(parseVi(ops[0], text)) | offset(ops[1]);
        break;
    case L::JR: case L::XGKICK:
        need(1);
        word |= is(parseVi(ops[0], text));
        break;
    case L::JALR:
        need(2);
        word |= it(parseVi(ops[0], text)) | is(parseVi(ops[1], text));
        break;
    case L::IBEQ: case L::IBNE:
        need(3);
        word |= it(parseVi(ops[0], text)) | is(parseVi(ops[1], text)) | offset(ops[2]);
        break;
    case L::IBLTZ: case L::IBGTZ: case L::IBLEZ: case L::IBGEZ:
        need(2);
        word |= is(parseVi(ops[0], text)) | offset(ops[1]);
        break;
    case L::IADD: case L::ISUB: case L::IAND: case L::IOR:
        need(3);
        word |= id(parseVi(ops[0], text)) | is(parseVi(ops[1], text)) | it(parseVi(ops[2], text));
        break;
    case L::IADDI:
        need(3);
        word |= it(parseVi(ops[0], text)) | is(parseVi(ops[1], text));
        // 5-bit signed immediate in bits 10..6, range -16..15; -3 becomes 0x1d.
        word |= simm(parseNumber(ops[2], text), 5, text) << 6;
        break;
    case L::MOVE: case L::MR32: case L::MFIR:
        need(2);
        word |= it(parseVf(ops[0], text));
        // ft is always the destination VF; fs is a VI for MFIR and a VF for MOVE and MR32.
        word |= is(op == L::MFIR ? parseVi(ops[1], text) : parseVf(ops[1], text));
        break;
    case L::LQI: case L::LQD:
        need(2);
        word |= it(parseVf(ops[0], text)) | is(parseIndirect(ops[1], text, op == L::LQI ? "++" : "--"));
        break;
    case L::SQI: case L::SQD:
        need(2);
        word |= is(parseVf(ops[0], text)) | it(parseIndirect(ops[1], text, op == L::SQI ? "++" : "--"));
        break;
    case L::ILWR: case L::ISWR:
        need(2);
        // Plain (VIxx) form, with no increment or decrement.
        word |= it(parseVi(ops[0], text)) | is(parseIndirect(ops[1], text, ""));
        break;
    case L::DIV: case L::RSQRT: {
        need(3);
        expectWord(ops[0], "Q", text);
        uint32_t fsf = 0, ftf = 0;
        // The lane selectors travel through dest: fsf in bits 22..21, ftf in 24..23. VF01x, VF02y
        // gives 0 | 1<<2 = 4, i.e. 0x800000.
        word |= is(parseVf(ops[1], text, &fsf)) | it(parseVf(ops[2], text, &ftf));
        dest = uint8_t(fsf | (ftf << 2));
        break;
    }
    case L::SQRT: {
        need(2);
        expectWord(ops[0], "Q", text);
        uint32_t ftf = 0;
        word |= it(parseVf(ops[1], text, &ftf));
        // SQRT has only ft, so the fsf bits stay 0.
        dest = uint8_t(ftf << 2);
        break;
    }
    case L::WAITQ: case L::WAITP:
        need(0);
        break;
    case L::MTIR: {
        need(2);
        uint32_t fsf = 0;
        word |= it(parseVi(ops[0], text)) | is(parseVf(ops[1], text, &fsf));
        dest = uint8_t(fsf);
        break;
    }
    case L::RNEXT: case L::RGET: case L::MFP:
        need(2);
        word |= it(parseVf(ops[0], text));
        // The P or R operand is only checked.
        expectWord(ops[1], op == L::MFP ? "P" : "R", text);
        break;
    case L::RINIT: case L::RXOR: {
        need(2);
        expectWord(ops[0], "R", text);
        uint32_t fsf = 0;
        word |= is(parseVf(ops[1], text, &fsf));
        dest = uint8_t(fsf);
        break;
    }
    case L::ESADD: case L::ERSADD: case L::ELENG: case L::ERLENG: case L::EATANxy: case L::EATANxz:
    case L::ESUM:
        need(2);
        expectWord(ops[0], "P", text);
        word |= is(parseVf(ops[1], text));
        // With no dest suffix the mask follows the lanes the table says the op reads: xyz 0xE, xy
        // 0xC, xz 0xA, otherwise all four.
        if (!m.hasDest)
            dest = info.vfRead0 == vu1::VfField::FsXyz ? 0xE
                 : info.vfRead0 == vu1::VfField::FsXy  ? 0xC
                 : info.vfRead0 == vu1::VfField::FsXz  ? 0xA : 0xF;
        break;
    case L::ESQRT: case L::ERSQRT: case L::ERCPR: case L::ESIN: case L::EATAN: case L::EEXP: {
        need(2);
        expectWord(ops[0], "P", text);
        uint32_t fsf = 0;
        // Single-lane ops carry the lane in fsf, bits 22..21.
        word |= is(parseVf(ops[1], text, &fsf));
        dest = uint8_t(fsf);
        break;
    }
    case L::Reserved: case L::Count:
        bad("unknown lower instruction", text);
    }
    // dest is cut to four bits and placed in bits 24..21.
    return word | (uint32_t(dest & 0xf) << 21);
}

} // namespace

uint32_t assembleLower(std::string_view text)
{
    // With no program there is nowhere to look labels up, so any non-numeric branch operand
    // throws.
    return assembleLowerWith(text, [&](const std::string&) -> long { bad("labels need a VuProgram", text); });
}

void VuProgram::label(const std::string& name)
{
    // Names are stored upper-cased, so "top" and "TOP" collide; the value is the byte address the
    // next pair will get.
    if (!labels_.emplace(upperCase(name), pc()).second)
        throw std::invalid_argument("duplicate label: " + name);
}

void VuProgram::pair(std::string_view upper, std::string_view lower, uint32_t flags)
{
    Pending p;
    // flags such as kEBit are ORed in after assembly, so they add to bits the instruction set.
    p.upperWord = assembleUpper(upper) | flags;
    p.lowerText = std::string(lower);
    p.lowerIsText = true;
    // Check the syntax now; labels are resolved by bytes().
    assembleLowerWith(lower, [](const std::string&) -> long { return 0; });
    pairs_.push_back(std::move(p));
}

void VuProgram::lower(std::string_view lower, uint32_t flags)
{
    pair("NOP", lower, flags);
}

void VuProgram::upper(std::string_view upper, uint32_t flags)
{
    raw(kLowerFill, assembleUpper(upper) | flags);
}

void VuProgram::immediate(std::string_view upper, uint32_t value, uint32_t flags)
{
    raw(value, assembleUpper(upper) | flags | kIBit);
}

void VuProgram::immediateFloat(std::string_view upper, float value, uint32_t flags)
{
    // Stores the float's bit pattern, e.g. 2.0f gives 0x40000000.
    immediate(upper, std::bit_cast<uint32_t>(value), flags);
}

void VuProgram::raw(uint32_t lowerWord, uint32_t upperWord)
{
    Pending p;
    // Stored as given; lowerIsText stays false, so bytes() copies these words unchanged.
    p.lowerWord = lowerWord;
    p.upperWord = upperWord;
    pairs_.push_back(std::move(p));
}

void VuProgram::exit()
{
    // Appends two pairs: the NOP carrying the E bit, then one more pair of fill words.
    raw(kLowerFill, kUpperNop | kEBit);
    raw(kLowerFill, kUpperNop);
}

std::vector<uint8_t> VuProgram::bytes() const
{
    std::vector<uint8_t> out;
    out.reserve(pairs_.size() * 8);
    // Bytes go out least significant first regardless of host byte order.
    auto put = [&out](uint32_t w) {
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(w >> (8 * k)));
    };
    for (size_t n = 0; n < pairs_.size(); ++n) {
        const Pending& p = pairs_[n];
        uint32_t lowerWord = p.lowerWord;
        // Text lower words are re-assembled on every call, so unknown labels throw here and not
        // when the pair was added.
        if (p.lowerIsText) {
            // Byte address of this pair, equal to what pc() returned when it was added.
            const uint32_t here = uint32_t(n * 8);
            lowerWord = assembleLowerWith(p.lowerText, [&](const std::string& name) -> long {
                const auto found = labels_.find(upperCase(name));
                if (found == labels_.end())
                    throw std::invalid_argument("unknown label: " + name);
                // Counts pairs from the pair after the branch: a branch at 0 to a label at 24
                // gives (24 - 8) / 8 = 2.
                return (long(found->second) - long(here + 8)) / 8;
            });
        }
        put(lowerWord);
        put(p.upperWord);
    }
    return out;
}

std::vector<uint8_t> VuProgram::image(uint32_t size) const
{
    std::vector<uint8_t> code = bytes();
    // A program larger than size throws; otherwise the image is zero-padded to exactly size bytes.
    if (code.size() > size)
        throw std::invalid_argument("program does not fit the code memory");
    code.resize(size, 0);
    return code;
}

} // namespace vutest
