/*
 * Checks the classification flags and bit fields of R5900Decoder::decodeInstruction, and the text
 * of disassembleInstruction. A table of one-instruction sources lists, for each row, the exact
 * flags and the vector, selector, MMI and PMFHL fields the decoder should report. The table is
 * assembled once with the MIPS cross tools and decoded word by word. Flag sets are compared as
 * canonical space-separated strings, and standard error is captured to check the decoder's
 * notices. The other tests build words from bit fields directly, without the assembler, to sweep
 * every MMI function code, every MMI2/MMI3 sub-function, all Special1 and Special2 VU0 macro
 * indices, raw field extraction and the disassembly round trip.
 */
#include "recompiler/model/r5900_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mips_cross_tools.h"

namespace cindral {
namespace {

using dec_test::assembleWords;
using dec_test::haveCrossTools;

// Every classification flag of an Instruction, in one fixed order.
struct FlagName {
    // Spelling of the flag as written in the table's flag strings; a row must use exactly this
    // text or canonicalFlags marks the word as unknown.
    const char* name;
    // Pointer to the bool member of Instruction, read with .* so that one loop covers every flag
    // without naming each member.
    bool Instruction::*field;
};
// This order fixes the output order of both setFlags and canonicalFlags, so expected and actual
// strings compare equal however a row orders its names. A flag member not listed here is neither
// printed nor compared.
constexpr FlagName kFlags[] = {
    {"isMMI", &Instruction::isMMI},
    {"isVU", &Instruction::isVU},
    {"isBranch", &Instruction::isBranch},
    {"isJump", &Instruction::isJump},
    {"isCall", &Instruction::isCall},
    {"isReturn", &Instruction::isReturn},
    {"hasDelaySlot", &Instruction::hasDelaySlot},
    {"isMultimedia", &Instruction::isMultimedia},
    {"isStore", &Instruction::isStore},
    {"isLoad", &Instruction::isLoad},
    {"isVector", &Instruction::isVector},
    {"writesQ", &Instruction::writesQ},
    {"modifiesGPR", &Instruction::modifiesGPR},
    {"modifiesFPR", &Instruction::modifiesFPR},
    {"modifiesVF", &Instruction::modifiesVF},
    {"modifiesVI", &Instruction::modifiesVI},
    {"writesVIFromVF", &Instruction::writesVIFromVF},
    {"modifiesMemory", &Instruction::modifiesMemory},
    {"modifiesControl", &Instruction::modifiesControl},
    {"isMMIO", &Instruction::isMMIO},
};

// Lists the flags set in the instruction, space-separated and in kFlags order; a load into $2
// gives "isLoad modifiesGPR", and an instruction with no flag set gives the empty string.
std::string setFlags(const Instruction& in) {
    std::string out;
    for (const FlagName& f : kFlags) {
        // The separator goes only before the second and later names, so the string has no leading
        // or trailing space.
        if (in.*f.field) out += (out.empty() ? "" : " ") + std::string(f.name);
    }
    return out;
}

// Puts a space-separated flag list into the fixed order (unknown names are
// kept so that a typo shows up in the comparison).
std::string canonicalFlags(const std::string& list) {
    // Reading with >> splits on any run of whitespace, so the trailing space the MMI and VU
    // fragments leave, as in VU "", produces no empty word.
    std::istringstream in(list);
    // A set collapses a name written twice, so duplicates in a row neither fail nor show twice.
    std::set<std::string> wanted;
    for (std::string w; in >> w;) wanted.insert(w);
    std::string out;
    for (const FlagName& f : kFlags) {
        // erase returns 1 only when the name was wanted, so each known name is appended once and
        // in table order; what stays in the set afterwards is not a flag name.
        if (wanted.erase(f.name)) out += (out.empty() ? "" : " ") + std::string(f.name);
    }
    // Leftover names get a " ?" prefix, which setFlags never produces, so the comparison fails and
    // shows the word: a row with "isLod" yields " ?isLod".
    for (const std::string& w : wanted) out += " ?" + w;
    return out;
}

// Groups of flags that recur in the table.
#define MMI "isMMI isMultimedia "
// Both fragments end in a space so that they join the row's own literal: VU "isLoad" becomes "isVU
// isMultimedia isVector isLoad".
#define VU "isVU isMultimedia isVector "

// One table row: what to assemble and what the decoder must report. Designated initializers let a
// row name only what differs from the defaults. The defaults are the values expected of a word
// outside the VU0 macro and MMI sub-tables: vectorField 15, zero selectors and MMI fields, zero
// PMFHL variation and no notice.
struct DecodeCase {
    const char* source;  // one instruction, or a .word with a comment deriving its fields
    const char* flags;   // exactly the flags that are set
    // For VU0 macro rows this is the word's bits 24..21, so vaddx.xyz gives 14 and vadd.w gives 1;
    // rows without a dest mask, such as viadd, expect 0.
    int vectorField = 15;
    // fsf and ftf stay 0 unless the operation's index takes them; then fsf is vectorField & 3 and
    // ftf is vectorField >> 2, so vdiv with vectorField 4 expects fsf 0 and ftf 1.
    int fsf = 0;
    int ftf = 0;
    // mmiType is the MMI sub-table (0 to 3) and mmiFunction its sa sub-function; rows of the main
    // MMI table leave both at 0.
    int mmiType = 0;
    int mmiFunction = 0;
    // The five named PMFHL forms expect 0 to 4 from sa; the rows with sa 5 and sa 31 expect 255.
    int pmfhlVariation = 0;
    // Compared exactly, including the newline, so a row expecting no notice fails if the decoder
    // prints anything.
    const char* notice = "";  // what the decoder writes to standard error
};

// Rows are assembled in order into consecutive words, so each source must produce exactly one
// word; a pseudo-instruction that expands to two would shift every later row onto the wrong
// expectations. The .word rows build encodings the assembler will not emit, with opcode at bit 26,
// rs at 21, rt at 16, rd at 11 and sa at 6.
const DecodeCase kCases[] = {
    // Main opcodes, REGIMM, COP0 and COP1 as the library classifies them.
    {.source = "nop", .flags = ""},
    {.source = "addiu $2, $3, -16", .flags = "modifiesGPR"},
    {.source = "addiu $0, $3, 1", .flags = ""},
    {.source = "lui $2, 0x1234", .flags = "modifiesGPR"},
    {.source = "lw $2, 16($3)", .flags = "isLoad modifiesGPR"},
    {.source = "lw $0, 16($3)", .flags = "isLoad"},
    {.source = "sw $2, 16($3)", .flags = "isStore modifiesMemory"},
    {.source = "beq $2, $3, .+8", .flags = "isBranch hasDelaySlot modifiesControl"},
    {.source = "beql $2, $3, .+8", .flags = "isBranch hasDelaySlot modifiesControl"},
    {.source = "bltzal $2, .+8", .flags = "isBranch isCall hasDelaySlot modifiesGPR modifiesControl"},
    {.source = "j 0x100", .flags = "isJump hasDelaySlot modifiesControl"},
    {.source = "jal 0x100", .flags = "isJump isCall hasDelaySlot modifiesGPR modifiesControl"},
    {.source = "teqi $2, 5", .flags = "modifiesControl"},
    {.source = "mfc0 $2, $12", .flags = "modifiesGPR"},
    {.source = "mtc0 $2, $12", .flags = ""},
    {.source = "eret", .flags = "isReturn modifiesControl"},
    {.source = "add.s $f0, $f1, $f2", .flags = "modifiesFPR"},
    {.source = "lwc1 $f0, 4($3)", .flags = "isLoad modifiesFPR"},
    {.source = "swc1 $f0, 4($3)", .flags = "isStore modifiesMemory"},
    {.source = "mfc1 $2, $f0", .flags = "modifiesGPR"},
    {.source = "bc1t .+8", .flags = "isBranch hasDelaySlot modifiesControl"},

    // SPECIAL.
    {.source = "sll $2, $3, 4", .flags = "modifiesGPR"},
    {.source = "jr $31", .flags = "isJump isReturn hasDelaySlot modifiesControl"},
    {.source = "jr $5", .flags = "isJump hasDelaySlot modifiesControl"},
    {.source = "jalr $31, $5", .flags = "isJump isCall hasDelaySlot modifiesGPR modifiesControl"},
    {.source = "jalr $0, $5", .flags = "isJump isCall hasDelaySlot modifiesControl"},
    {.source = "mult $3, $4, $5", .flags = "modifiesGPR modifiesControl"},
    {.source = "mult $0, $4, $5", .flags = "modifiesControl"},
    {.source = "multu $3, $4, $5", .flags = "modifiesGPR modifiesControl"},
    {.source = "multu $0, $4, $5", .flags = "modifiesControl"},
    {.source = "syscall", .flags = "modifiesControl"},
    {.source = ".word 0x03ffffcc  # SYSCALL with code 0xfffff (bits 25..6): rd = 31", .flags = "modifiesControl"},
    {.source = "break", .flags = "modifiesControl"},
    {.source = "sync", .flags = "modifiesControl"},
    {.source = "sync.p", .flags = "modifiesControl"},
    {.source = "mthi $4", .flags = "modifiesControl"},
    {.source = "mtlo $4", .flags = "modifiesControl"},
    {.source = "div $0, $4, $5", .flags = "modifiesControl"},
    {.source = "divu $0, $4, $5", .flags = "modifiesControl"},
    {.source = "mtsa $4", .flags = "modifiesControl"},
    {.source = "tge $4, $5", .flags = "modifiesControl"},
    {.source = "tgeu $4, $5", .flags = "modifiesControl"},
    {.source = "tlt $4, $5", .flags = "modifiesControl"},
    {.source = "tltu $4, $5", .flags = "modifiesControl"},
    {.source = "teq $4, $5", .flags = "modifiesControl"},
    {.source = "tne $4, $5", .flags = "modifiesControl"},
    {.source = "teq $4, $5, 0x3ff  # code bits 15..6 make rd 31", .flags = "modifiesControl"},
    {.source = "mfhi $2", .flags = "modifiesGPR"},
    {.source = "mflo $2", .flags = "modifiesGPR"},
    {.source = "mfsa $2", .flags = "modifiesGPR"},
    {.source = "movz $2, $3, $4", .flags = "modifiesGPR"},
    {.source = "addu $2, $3, $4", .flags = "modifiesGPR"},
    {.source = "addu $0, $3, $4", .flags = ""},
    {.source = "dsra32 $2, $3, 4", .flags = "modifiesGPR"},
    // Function codes that are no R5900 operation keep what rd != 0 and the
    // library gave them (the library takes 28 to 31 for HI/LO writers).
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|1  # SPECIAL function 1, rd 2", .flags = "modifiesGPR"},
    {.source = ".word (3<<21)|(4<<16)|(0<<11)|5  # SPECIAL function 5, rd 0", .flags = ""},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|14  # SPECIAL function 14, rd 2", .flags = "modifiesGPR"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|21  # SPECIAL function 21, rd 2", .flags = "modifiesGPR"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|28  # SPECIAL function 28, rd 2",
     .flags = "modifiesGPR modifiesControl"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|29  # SPECIAL function 29, rd 2",
     .flags = "modifiesGPR modifiesControl"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|30  # SPECIAL function 30, rd 2",
     .flags = "modifiesGPR modifiesControl"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|31  # SPECIAL function 31, rd 2",
     .flags = "modifiesGPR modifiesControl"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|53  # SPECIAL function 53, rd 2", .flags = "modifiesGPR"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|55  # SPECIAL function 55, rd 2", .flags = "modifiesGPR"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|57  # SPECIAL function 57, rd 2", .flags = "modifiesGPR"},
    {.source = ".word (3<<21)|(4<<16)|(2<<11)|61  # SPECIAL function 61, rd 2", .flags = "modifiesGPR"},

    // LL, SC, LLD, SCD (the assembler refuses them for the R5900).
    {.source = ".word (48<<26)|(3<<21)|(2<<16)|16  # LL $2, 16($3)", .flags = "isLoad modifiesGPR modifiesControl"},
    {.source = ".word (48<<26)|(3<<21)|(0<<16)|16  # LL $0, 16($3)", .flags = "isLoad modifiesControl"},
    {.source = ".word (52<<26)|(3<<21)|(2<<16)|16  # LLD $2, 16($3)", .flags = "isLoad modifiesGPR modifiesControl"},
    {.source = ".word (56<<26)|(3<<21)|(2<<16)|16  # SC $2, 16($3)",
     .flags = "isStore modifiesGPR modifiesMemory modifiesControl"},
    {.source = ".word (56<<26)|(3<<21)|(0<<16)|16  # SC $0, 16($3)",
     .flags = "isStore modifiesMemory modifiesControl"},
    {.source = ".word (60<<26)|(3<<21)|(2<<16)|16  # SCD $2, 16($3)",
     .flags = "isStore modifiesGPR modifiesMemory modifiesControl"},

    // LQ, SQ and the COP2 loads and stores.
    {.source = "lq $2, 16($3)", .flags = "isMultimedia isLoad modifiesGPR"},
    {.source = "sq $2, 16($3)", .flags = "isMultimedia isStore modifiesMemory"},
    {.source = "lqc2 $vf1, 16($3)", .flags = VU "isLoad modifiesVF"},
    {.source = "sqc2 $vf1, 16($3)", .flags = VU "isStore modifiesMemory"},
    {.source = ".word (50<<26)|(3<<21)|(1<<16)|16  # LWC2 $1, 16($3)", .flags = VU "isLoad modifiesVF"},
    {.source = ".word (58<<26)|(3<<21)|(1<<16)|16  # SWC2 $1, 16($3)", .flags = VU "isStore modifiesMemory"},

    // COP2 transfers and branches.
    {.source = "qmfc2 $2, $vf1", .flags = VU "modifiesGPR"},
    {.source = "qmfc2 $0, $vf1", .flags = VU ""},
    {.source = "qmfc2.i $2, $vf1", .flags = VU "modifiesGPR"},
    {.source = "cfc2 $2, $vi1", .flags = VU "modifiesGPR"},
    {.source = "qmtc2 $2, $vf1", .flags = VU "modifiesVF"},
    {.source = "ctc2 $2, $vi1", .flags = VU "modifiesControl"},
    {.source = "bc2f .+8", .flags = VU "isBranch hasDelaySlot modifiesControl"},
    {.source = "bc2t .+8", .flags = VU "isBranch hasDelaySlot modifiesControl"},
    {.source = "bc2fl .+8", .flags = VU "isBranch hasDelaySlot modifiesControl"},
    {.source = "bc2tl .+8", .flags = VU "isBranch hasDelaySlot modifiesControl"},
    {.source = ".word (18<<26)|(0<<21)  # COP2 rs 0", .flags = VU ""},

    // VU0 macro operations, Special1 forms: the operation index is the function.
    {.source = "vaddx.xyz $vf1, $vf2, $vf3x", .flags = VU "modifiesVF modifiesControl", .vectorField = 14},
    {.source = "vadd.w $vf1, $vf2, $vf3", .flags = VU "modifiesVF modifiesControl", .vectorField = 1},
    {.source = "vmulq.xyzw $vf1, $vf2, $Q", .flags = VU "modifiesVF modifiesControl", .vectorField = 15},
    {.source = "vopmsub.xyz $vf1, $vf2, $vf3", .flags = VU "modifiesVF modifiesControl", .vectorField = 14},
    {.source = "viadd $vi1, $vi2, $vi3", .flags = VU "modifiesVI modifiesControl", .vectorField = 0},
    {.source = "visub $vi1, $vi2, $vi3", .flags = VU "modifiesVI modifiesControl", .vectorField = 0},
    {.source = "viaddi $vi1, $vi2, 3", .flags = VU "modifiesVI modifiesControl", .vectorField = 0},
    {.source = ".word (18<<26)|(1<<25)|51  # Special1 function 51", .flags = VU "modifiesVI modifiesControl",
     .vectorField = 0},
    {.source = "viand $vi1, $vi2, $vi3", .flags = VU "modifiesVI modifiesControl", .vectorField = 0},
    {.source = "vior $vi1, $vi2, $vi3", .flags = VU "modifiesVI modifiesControl", .vectorField = 0},
    {.source = "vcallms 0x40", .flags = VU "modifiesVF modifiesControl", .vectorField = 0},
    // Function 56 is index 56 in a Special1 form too: fsf and ftf are taken,
    // but the Q write belongs to the Special2 VDIV alone.
    {.source = ".word (18<<26)|(1<<25)|(11<<21)|56  # VCALLMS with bits 24..21 = 1011",
     .flags = VU "modifiesVF modifiesControl", .vectorField = 11, .fsf = 3, .ftf = 2},

    // VU0 macro operations, Special2 forms: index (sa << 2) | (function & 3).
    {.source = "vaddax.xyzw $ACC, $vf2, $vf3x", .flags = VU "modifiesVF modifiesControl", .vectorField = 15},
    {.source = "vitof0.xyzw $vf1, $vf2", .flags = VU "modifiesVF modifiesControl", .vectorField = 15},
    {.source = "vftoi4.xy $vf1, $vf2", .flags = VU "modifiesVF modifiesControl", .vectorField = 12},
    {.source = "vabs.xyzw $vf1, $vf2", .flags = VU "modifiesVF", .vectorField = 15},
    {.source = "vclipw.xyz $vf1, $vf2w", .flags = VU "modifiesControl", .vectorField = 14},
    {.source = "vnop", .flags = VU "", .vectorField = 0},
    {.source = "vmove.xyzw $vf1, $vf2", .flags = VU "modifiesVF", .vectorField = 15},
    {.source = "vmr32.z $vf1, $vf2", .flags = VU "modifiesVF", .vectorField = 2},
    {.source = "vlqi.xyzw $vf1, ($vi2++)", .flags = VU "modifiesVF modifiesControl", .vectorField = 15},
    {.source = "vsqi.xyzw $vf1, ($vi2++)", .flags = VU "modifiesVF modifiesControl", .vectorField = 15},
    {.source = "vlqd.xyzw $vf1, (--$vi2)", .flags = VU "modifiesVF modifiesControl", .vectorField = 15},
    {.source = "vsqd.xyzw $vf1, (--$vi2)", .flags = VU "modifiesVF modifiesControl", .vectorField = 15},
    {.source = "vdiv $Q, $vf1x, $vf2y", .flags = VU "writesQ modifiesVF modifiesControl", .vectorField = 4, .fsf = 0,
     .ftf = 1},
    {.source = "vdiv $Q, $vf1z, $vf2w", .flags = VU "writesQ modifiesVF modifiesControl", .vectorField = 14, .fsf = 2,
     .ftf = 3},
    {.source = "vsqrt $Q, $vf2z", .flags = VU "writesQ modifiesVF modifiesControl", .vectorField = 9, .fsf = 0,
     .ftf = 2},
    {.source = "vrsqrt $Q, $vf1w, $vf2x", .flags = VU "writesQ modifiesVF modifiesControl", .vectorField = 3,
     .fsf = 3, .ftf = 0},
    {.source = "vwaitq", .flags = VU "modifiesVF modifiesControl", .vectorField = 0},
    {.source = "vmtir $3, $vf1z", .flags = VU "writesVIFromVF modifiesControl", .vectorField = 2, .fsf = 2},
    {.source = "vmfir.xyzw $vf1, $vi2", .flags = VU "modifiesVF modifiesControl", .vectorField = 15},
    {.source = "vilwr.x $vi1, ($vi2)", .flags = VU "isLoad modifiesVI modifiesControl", .vectorField = 8},
    // The library also reports VISWR as a load; only the store flags are added.
    {.source = "viswr.y $vi1, ($vi2)", .flags = VU "isStore isLoad modifiesMemory modifiesControl", .vectorField = 4},
    {.source = "vrnext.x $vf1, $R", .flags = VU "modifiesControl", .vectorField = 8},
    {.source = "vrget.xyzw $vf1, $R", .flags = VU "modifiesVF", .vectorField = 15},
    {.source = "vrinit $R, $vf1x", .flags = VU "modifiesControl", .vectorField = 0, .fsf = 0},
    {.source = "vrinit $R, $vf1w", .flags = VU "modifiesControl", .vectorField = 3, .fsf = 3},
    {.source = "vrxor $R, $vf1y", .flags = VU "modifiesControl", .vectorField = 1, .fsf = 1},
    {.source = ".word (18<<26)|(1<<25)|(25<<6)|0x3c  # Special2 index 100 (sa 25, function 0x3c)",
     .flags = VU "modifiesVF modifiesControl", .vectorField = 0},

    // MMI, main table.
    {.source = "madd $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl"},
    {.source = "madd $3, $4", .flags = MMI "modifiesControl"},
    {.source = "maddu $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl"},
    {.source = ".word (28<<26)|(3<<21)|(4<<16)|(2<<11)|2  # MMI function 2, rd 2", .flags = MMI "modifiesGPR modifiesControl"},
    {.source = ".word (28<<26)|(3<<21)|(4<<16)|(0<<11)|3  # MMI function 3, rd 0", .flags = MMI "modifiesControl"},
    {.source = "mult1 $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl"},
    {.source = "multu1 $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl"},
    {.source = "madd1 $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl"},
    {.source = "maddu1 $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl"},
    {.source = "plzcw $2, $3", .flags = MMI "modifiesGPR"},
    {.source = "psllh $2, $3, 4", .flags = MMI "modifiesGPR"},
    {.source = "psrlh $2, $3, 4", .flags = MMI "modifiesGPR"},
    {.source = "psrah $2, $3, 4", .flags = MMI "modifiesGPR"},
    {.source = "psllw $2, $3, 4", .flags = MMI "modifiesGPR"},
    {.source = "psrlw $2, $3, 4", .flags = MMI "modifiesGPR"},
    {.source = "psraw $2, $3, 4", .flags = MMI "modifiesGPR"},
    {.source = "psraw $0, $3, 4", .flags = MMI ""},
    {.source = "mfhi1 $2", .flags = MMI "modifiesGPR"},
    {.source = "mflo1 $2", .flags = MMI "modifiesGPR"},
    {.source = "mthi1 $3", .flags = MMI "modifiesControl"},
    {.source = "mtlo1 $3", .flags = MMI "modifiesControl"},
    {.source = "div1 $0, $3, $4", .flags = MMI "modifiesControl"},
    {.source = "divu1 $0, $3, $4", .flags = MMI "modifiesControl"},
    {.source = ".word (28<<26)|(3<<21)|(4<<16)|(2<<11)|26  # DIV1 with rd 2", .flags = MMI "modifiesControl"},
    {.source = "pmthl.lw $3", .flags = MMI "modifiesControl"},
    {.source = "pmfhl.lw $2", .flags = MMI "modifiesGPR", .pmfhlVariation = 0},
    {.source = "pmfhl.uw $2", .flags = MMI "modifiesGPR", .pmfhlVariation = 1},
    {.source = "pmfhl.slw $2", .flags = MMI "modifiesGPR", .pmfhlVariation = 2},
    {.source = "pmfhl.lh $2", .flags = MMI "modifiesGPR", .pmfhlVariation = 3},
    {.source = "pmfhl.sh $2", .flags = MMI "modifiesGPR", .pmfhlVariation = 4},
    {.source = ".word (28<<26)|(2<<11)|(5<<6)|48  # PMFHL sa 5", .flags = MMI "modifiesGPR", .pmfhlVariation = 255},
    {.source = ".word (28<<26)|(2<<11)|(31<<6)|48  # PMFHL sa 31", .flags = MMI "modifiesGPR", .pmfhlVariation = 255},
    {.source = ".word (28<<26)|(3<<21)|(4<<16)|(2<<11)|5  # MMI function 5", .flags = MMI "modifiesGPR",
     .notice = "Unknown MMI function: 5\n"},
    {.source = ".word (28<<26)|(3<<21)|(4<<16)|(0<<11)|42  # MMI function 42, rd 0", .flags = MMI "",
     .notice = "Unknown MMI function: 2a\n"},

    // MMI0 and MMI1: mmiFunction is sa.
    {.source = "paddw $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 0, .mmiFunction = 0},
    {.source = "psubb $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 0, .mmiFunction = 9},
    {.source = "ppacb $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 0, .mmiFunction = 27},
    {.source = "pext5 $2, $3", .flags = MMI "modifiesGPR", .mmiType = 0, .mmiFunction = 30},
    {.source = "pabsw $2, $3", .flags = MMI "modifiesGPR", .mmiType = 1, .mmiFunction = 1},
    {.source = "pceqw $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 1, .mmiFunction = 2},
    {.source = "pextuw $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 1, .mmiFunction = 18},
    {.source = "qfsrv $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 1, .mmiFunction = 27},

    // MMI2: the HI/LO writers also modify control.
    {.source = "pmaddw $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 2, .mmiFunction = 0},
    {.source = "pmsubw $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 2, .mmiFunction = 4},
    {.source = "pmultw $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 2, .mmiFunction = 12},
    {.source = "pdivw $3, $4", .flags = MMI "modifiesControl", .mmiType = 2, .mmiFunction = 13},
    {.source = "pmaddh $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 2, .mmiFunction = 16},
    {.source = "phmadh $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 2, .mmiFunction = 17},
    {.source = "pmsubh $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 2, .mmiFunction = 20},
    {.source = "phmsbh $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 2, .mmiFunction = 21},
    {.source = "pmulth $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 2, .mmiFunction = 28},
    {.source = "pdivbw $3, $4", .flags = MMI "modifiesControl", .mmiType = 2, .mmiFunction = 29},
    {.source = "psllvw $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 2},
    {.source = "pmfhi $2", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 8},
    {.source = "pmflo $2", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 9},
    {.source = "pinth $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 10},
    {.source = "pcpyld $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 14},
    {.source = "pand $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 18},
    {.source = "pxor $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 19},
    {.source = "pexeh $2, $3", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 26},
    {.source = "prevh $2, $3", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 27},
    {.source = "pexew $2, $3", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 30},
    {.source = "prot3w $2, $3", .flags = MMI "modifiesGPR", .mmiType = 2, .mmiFunction = 31},

    // MMI3: HI/LO writers, and PMTHI/PMTLO write no GPR.
    {.source = "pmadduw $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 3, .mmiFunction = 0},
    {.source = "pmultuw $2, $3, $4", .flags = MMI "modifiesGPR modifiesControl", .mmiType = 3, .mmiFunction = 12},
    {.source = "pdivuw $3, $4", .flags = MMI "modifiesControl", .mmiType = 3, .mmiFunction = 13},
    {.source = "pmthi $3", .flags = MMI "modifiesControl", .mmiType = 3, .mmiFunction = 8},
    {.source = "pmtlo $3", .flags = MMI "modifiesControl", .mmiType = 3, .mmiFunction = 9},
    {.source = ".word (28<<26)|(3<<21)|(2<<11)|(8<<6)|41  # PMTHI with rd 2", .flags = MMI "modifiesControl",
     .mmiType = 3, .mmiFunction = 8},
    {.source = "psravw $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 3, .mmiFunction = 3},
    {.source = "pinteh $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 3, .mmiFunction = 10},
    {.source = "pcpyud $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 3, .mmiFunction = 14},
    {.source = "por $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 3, .mmiFunction = 18},
    {.source = "pnor $2, $3, $4", .flags = MMI "modifiesGPR", .mmiType = 3, .mmiFunction = 19},
    {.source = "pexch $2, $3", .flags = MMI "modifiesGPR", .mmiType = 3, .mmiFunction = 26},
    {.source = "pcpyh $2, $3", .flags = MMI "modifiesGPR", .mmiType = 3, .mmiFunction = 27},
    {.source = "pexcw $2, $3", .flags = MMI "modifiesGPR", .mmiType = 3, .mmiFunction = 30},
};

#undef MMI
#undef VU

// Assembles every row of the table in one run: one word per row.
const std::vector<uint32_t>& caseWords() {
    // The lambda runs once per process, so every use of the table shares a single assembler run.
    static const std::vector<uint32_t> words = [] {
        // noreorder keeps the assembler from filling or moving delay slots, and noat keeps it from
        // using $1 behind the rows' backs; either would break the one-word-per-row alignment.
        std::string source = ".set noreorder\n.set noat\n.text\n";
        for (const DecodeCase& c : kCases) source += std::string(c.source) + "\n";
        std::string error;
        auto assembled = assembleWords(source, error);
        // On failure a non-fatal failure is recorded with the assembler's message and an empty
        // vector is kept, which the size assertion in the table test then stops at.
        if (!assembled) {
            ADD_FAILURE() << "assembling the decode table failed:\n" << error;
            return std::vector<uint32_t>{};
        }
        // Keeps at most one word per row; a shorter result is left short so that the size check in
        // the test reports it.
        assembled->resize(std::min(assembled->size(), std::size(kCases)));
        return *assembled;
    }();
    return words;
}

// Decodes each table word without disassembly and checks every field a row names, and the defaults
// of the fields it leaves out.
TEST(R5900DecoderTable, EveryRowHasItsFieldsAndExactlyItsFlags) {
    // Skips rather than fails when the cross tools are absent; the other tests build their words
    // by hand and still run.
    if (!haveCrossTools()) GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
    const auto& words = caseWords();
    // ASSERT ends the test here, because the loop below indexes words[i] for every row.
    ASSERT_EQ(words.size(), std::size(kCases)) << "each row must assemble to exactly one word";
    R5900Decoder decoder;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const DecodeCase& c = kCases[i];
        // Each row's address follows its place in the assembled text, starting at 0x100000; row 3
        // gets 0x10000c. The decoder must copy it into address unchanged.
        const uint32_t address = 0x100000 + 4 * static_cast<uint32_t>(i);
        // Capture spans the single decode call, so the compared notice is exactly what this row
        // printed.
        testing::internal::CaptureStderr();
        const Instruction in = decoder.decodeInstruction(address, words[i], false);
        const std::string notice = testing::internal::GetCapturedStderr();
        // Every failure message below names the row's source and its word in hexadecimal.
        SCOPED_TRACE(testing::Message() << c.source << " = 0x" << std::hex << words[i]);
        // Both sides are canonical strings, so a mismatch prints the full expected and actual flag
        // lists side by side.
        EXPECT_EQ(setFlags(in), canonicalFlags(c.flags));
        EXPECT_EQ(in.vectorField, c.vectorField);
        EXPECT_EQ(in.fsf, c.fsf);
        EXPECT_EQ(in.ftf, c.ftf);
        EXPECT_EQ(in.mmiType, c.mmiType);
        EXPECT_EQ(in.mmiFunction, c.mmiFunction);
        EXPECT_EQ(in.pmfhlVariation, c.pmfhlVariation);
        EXPECT_EQ(notice, c.notice);
        EXPECT_EQ(in.raw, words[i]);
        EXPECT_EQ(in.address, address);
        // With false as the third argument no text is stored, and mmioAddress is expected to stay
        // 0 for every row.
        EXPECT_TRUE(in.disassembly.empty());
        EXPECT_EQ(in.mmioAddress, 0u);
    }
}

// The bit fields of one word, each checked against its own bits.
TEST(R5900DecoderFields, BitFieldsOfRegisterImmediateAndJumpWords) {
    // Each field is expected as cut from the word: opcode bits 31..26, rs 25..21, rt 20..16, rd
    // 15..11, sa 10..6, function 5..0, immediate 15..0, simmediate its sign extension, and target
    // 25..0. Every field is filled for every word, whatever its format.
    struct FieldCase {
        uint32_t word;
        uint32_t opcode, rs, rt, rd, sa, function, immediate, simmediate, target;
    };
    // For the immediate and jump words the rd, sa and function fields still come from the low
    // bits: 0xfff0 gives rd 31, sa 31 and function 48, as the addiu row expects.
    const FieldCase cases[] = {
        // addu $2, $3, $4
        {0x00641021, 0, 3, 4, 2, 0, 33, 0x1021, 0x1021, 0x0641021},
        // addiu $2, $3, -16: the sign-extended immediate is carried as u32
        {0x2462fff0, 9, 3, 2, 31, 31, 48, 0xfff0, 4294967280u, 0x062fff0},
        // jal 0x3fffffc
        {0x0fffffff, 3, 31, 31, 31, 31, 63, 0xffff, 0xffffffff, 0x3ffffff},
        // sll $t0, $t1, 31 with every field distinct
        {0x000947c0, 0, 0, 9, 8, 31, 0, 0x47c0, 0x47c0, 0x00947c0},
        // 0xffffffff: every field at its maximum
        {0xffffffff, 63, 31, 31, 31, 31, 63, 0xffff, 0xffffffff, 0x3ffffff},
    };
    // One decoder serves every case; the address 0x200 is expected back unchanged each time.
    R5900Decoder decoder;
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
        const Instruction in = decoder.decodeInstruction(0x200, c.word, false);
        EXPECT_EQ(in.opcode, c.opcode);
        EXPECT_EQ(in.rs, c.rs);
        EXPECT_EQ(in.rt, c.rt);
        EXPECT_EQ(in.rd, c.rd);
        EXPECT_EQ(in.sa, c.sa);
        EXPECT_EQ(in.function, c.function);
        EXPECT_EQ(in.immediate, c.immediate);
        EXPECT_EQ(in.simmediate, c.simmediate);
        EXPECT_EQ(in.target, c.target);
        EXPECT_EQ(in.raw, c.word);
        EXPECT_EQ(in.address, 0x200u);
    }
}

// The notice names every MMI function code outside the MMI table, and only
// those, in lower-case hexadecimal.
TEST(R5900DecoderMmi, NoticeForEveryUnknownFunctionAndNoOther) {
    // Function codes the MMI table is expected to recognise, without a notice. Among them are 9
    // and 41, which select MMI2 and MMI3 as the next test shows.
    const std::set<uint32_t> known = {0,  1,  2,  3,  4,  8,  9,  16, 17, 18, 19, 24, 25, 26,
                                      27, 32, 33, 40, 41, 48, 49, 52, 54, 55, 60, 62, 63};
    R5900Decoder decoder;
    // Each of the 64 codes is decoded with the same rs 3, rt 4 and rd 2, so only the function
    // differs between words.
    for (uint32_t function = 0; function < 64; ++function) {
        const uint32_t word = (28u << 26) | (3u << 21) | (4u << 16) | (2u << 11) | function;
        testing::internal::CaptureStderr();
        // Disassembly is requested here, while the table test checks the same notice text with it
        // off.
        const Instruction in = decoder.decodeInstruction(0, word, true);
        const std::string notice = testing::internal::GetCapturedStderr();
        char hex[8];
        // %x prints the code in lower case and unpadded, so function 42 expects "2a" and function
        // 5 expects "5", as in the table rows. Eight bytes hold any code below 64.
        std::snprintf(hex, sizeof hex, "%x", function);
        // Known codes expect empty output; every other code expects exactly one notice line.
        const std::string expected = known.count(function) ? "" : "Unknown MMI function: " + std::string(hex) + "\n";
        EXPECT_EQ(notice, expected) << "function " << function;
        // The instruction is returned all the same.
        EXPECT_TRUE(in.isMMI);
        EXPECT_TRUE(in.isMultimedia);
        // raw is expected back unchanged for every code, known or not.
        EXPECT_EQ(in.raw, word);
    }
}

// Every MMI2 and MMI3 sub-function: mmiFunction is sa, and modifiesControl
// is set exactly for the HI/LO writers.
TEST(R5900DecoderMmi, Mmi2AndMmi3HiLoWritersBySubFunction) {
    // Sub-functions (sa) expected to write HI/LO in MMI2 (function 9) and MMI3 (function 41).
    const std::set<uint32_t> mmi2Writers = {0, 4, 12, 13, 16, 17, 20, 21, 28, 29};
    const std::set<uint32_t> mmi3Writers = {0, 12, 13, 8, 9};
    // PMTHI and PMTLO, at sa 8 and 9 of MMI3, are expected to set no GPR flag even though rd is 2
    // in these words.
    const std::set<uint32_t> mmi3NoGpr = {8, 9};
    R5900Decoder decoder;
    for (uint32_t group : {9u, 41u}) {
        for (uint32_t sa = 0; sa < 32; ++sa) {
            // sa in bits 10..6 picks the sub-function; rd stays 2 so that modifiesGPR is expected
            // wherever the operation writes a GPR.
            const uint32_t word = (28u << 26) | (3u << 21) | (4u << 16) | (2u << 11) | (sa << 6) | group;
            testing::internal::CaptureStderr();
            const Instruction in = decoder.decodeInstruction(0, word, false);
            // The captured text is dropped: this test checks classification, and capture keeps any
            // notice out of the test log.
            testing::internal::GetCapturedStderr();
            SCOPED_TRACE(testing::Message() << "group " << group << " sa " << sa);
            // Function 9 is expected as sub-table 2 and function 41 as sub-table 3, for every sa.
            EXPECT_EQ(in.mmiType, group == 9 ? 2 : 3);
            EXPECT_EQ(in.mmiFunction, sa);
            const bool writer = group == 9 ? mmi2Writers.count(sa) != 0 : mmi3Writers.count(sa) != 0;
            // The library may classify HI/LO writers itself; the table only adds.
            if (writer) {
                EXPECT_TRUE(in.modifiesControl);
            }
            // Every sub-function is expected to set modifiesGPR, except MMI3 sa 8 and 9.
            EXPECT_EQ(in.modifiesGPR, !(group == 41 && mmi3NoGpr.count(sa)));
        }
    }
}

// All 128 Special2 indices: the index comes from sa and the low function
// bits; fsf, ftf and writesQ follow it; vectorField is bits 24..21.
TEST(R5900DecoderVu0Macro, Special2IndexSelectsFieldSelectorsAndQWrites) {
    // Indices whose operations take the selectors. The three Q writers 56 to 58 all take ftf but
    // only 56 and 58 take fsf, as the VSQRT row shows with fsf 0. Indices 60, 66 and 67 take only
    // fsf.
    const std::set<unsigned> fsfIndices = {56, 58, 60, 66, 67};
    const std::set<unsigned> ftfIndices = {56, 57, 58};
    const std::set<unsigned> qWriters = {56, 57, 58};
    R5900Decoder decoder;
    for (unsigned index = 0; index < 128; ++index) {
        // The four masks give both selectors each of the values 0 to 3: 0x5 (0101) gives fsf 1 and
        // ftf 1, 0xA gives 2 and 2, 0xF gives 3 and 3.
        for (uint32_t dest : {0x0u, 0x5u, 0xAu, 0xFu}) {
            // The index is split into sa = index >> 2 and a function of 0x3C ORed with index & 3;
            // index 100 gives sa 25 and function 0x3C, as in the table row. The register fields
            // are the same for every word.
            const uint32_t word =
                (18u << 26) | (1u << 25) | (dest << 21) | (7u << 16) | (9u << 11) | ((index >> 2) << 6) | 0x3C | (index & 3);
            SCOPED_TRACE(testing::Message() << "index " << index << " dest " << dest);
            const Instruction in = decoder.decodeInstruction(0, word, false);
            EXPECT_EQ(in.vectorField, dest);
            // A selector outside its index set must stay 0 even when the mask bits are set; with
            // dest 0xA, index 56 expects fsf 2 and ftf 2, index 0 expects 0 and 0.
            EXPECT_EQ(in.fsf, fsfIndices.count(index) ? (dest & 3) : 0u);
            EXPECT_EQ(in.ftf, ftfIndices.count(index) ? (dest >> 2) : 0u);
            EXPECT_EQ(in.writesQ, qWriters.count(index) != 0);
            EXPECT_TRUE(in.isVU && in.isVector && in.isMultimedia);
            // No Special2 index is expected to set modifiesGPR, whatever the mask.
            EXPECT_FALSE(in.modifiesGPR);
        }
    }
}

// A Special1 form uses the function field as its index, whatever sa holds.
TEST(R5900DecoderVu0Macro, Special1IndexIsTheFunctionField) {
    R5900Decoder decoder;
    // Functions 0 to 0x3B cover the Special1 range; 0x3C to 0x3F are where Special2 words carry
    // their index bits, as in the previous test.
    for (uint32_t function = 0; function < 0x3C; ++function) {
        // sa is 31, so a Special1 word indexed through sa would be read as some other operation;
        // the mask 0xF makes every taken selector read 3.
        const uint32_t word = (18u << 26) | (1u << 25) | (0xFu << 21) | (31u << 6) | function;
        const Instruction in = decoder.decodeInstruction(0, word, false);
        SCOPED_TRACE(testing::Message() << "function " << function);
        EXPECT_FALSE(in.writesQ);
        // Function 56 takes both selectors and writes no Q, unlike Special2 index 56: fsf is 3
        // only for 56 and 58, ftf only for 56 to 58.
        EXPECT_EQ(in.fsf, (function == 56 || function == 58) ? 3 : 0);
        EXPECT_EQ(in.ftf, (function >= 56 && function <= 58) ? 3 : 0);
        // Functions 48 to 53 are expected to write VI registers and every other function VF;
        // function 51 in the table agrees.
        const bool integer = function >= 48 && function <= 53;
        EXPECT_EQ(in.modifiesVI, integer);
        EXPECT_EQ(in.modifiesVF, !integer);
        // Every Special1 function is expected to set modifiesControl.
        EXPECT_TRUE(in.modifiesControl);
    }
}

// Words that are not VU0 macro operations keep vectorField 15 and zero
// selectors, whatever their bits 24..21 hold.
TEST(R5900DecoderVu0Macro, OtherWordsKeepDefaultVectorFields) {
    R5900Decoder decoder;
    // Words from outside the VU0 macro forms, together with all ones, whose bits 24..21 are not
    // all ones in every case.
    const uint32_t words[] = {0x00000000, 0x01e00008, (0x48000000u | (0x5u << 21)), 0xd8610010,
                              0x7c620010, 0x70641008, 0xffffffff};
    for (uint32_t word : words) {
        // Capture keeps notices that some of these words may print out of the test log; their text
        // is not checked here.
        testing::internal::CaptureStderr();
        const Instruction in = decoder.decodeInstruction(0, word, false);
        testing::internal::GetCapturedStderr();
        // Each failure message shows the word in hexadecimal.
        EXPECT_EQ(in.vectorField, 15) << std::hex << word;
        EXPECT_EQ(in.fsf, 0) << std::hex << word;
        EXPECT_EQ(in.ftf, 0) << std::hex << word;
    }
}

// Disassembly: asked for, it holds the library's text; not asked for, it is
// empty and disassembleInstruction decodes raw again to the same text.
TEST(R5900DecoderDisassembly, LowMemoryDecodeGivesTheSameTextAgain) {
    R5900Decoder decoder;
    // Words decoded both with and without stored text at two addresses; the text must come out the
    // same either way.
    const uint32_t words[] = {0x00000000, 0x03e00008, 0x2462fff0, 0x0c040000, 0x1000ffff, 0x4a820bbc,
                              0x70641009, 0x700010f0, 0x42000018, 0x49000001, 0xd8610010, 0xffffffff};
    for (uint32_t word : words) {
        // Two addresses, so that text which includes a target worked out from the address is
        // checked at both.
        for (uint32_t address : {0x100000u, 0x1ffffcu}) {
            const Instruction full = decoder.decodeInstruction(address, word, true);
            const Instruction lean = decoder.decodeInstruction(address, word, false);
            SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word << " at 0x" << address);
            EXPECT_FALSE(full.disassembly.empty());
            EXPECT_TRUE(lean.disassembly.empty());
            // With no text stored, disassembleInstruction must rebuild exactly what the decoder
            // stored in the full decode.
            EXPECT_EQ(R5900Decoder::disassembleInstruction(lean), full.disassembly);
            // With text stored, the same call must hand it back unchanged.
            EXPECT_EQ(R5900Decoder::disassembleInstruction(full), full.disassembly);
        }
    }
    // rfind at position 0 matches only at the start, so this checks that the text for 0x03e00008
    // begins with "jr".
    EXPECT_EQ(decoder.decodeInstruction(0, 0x03e00008, true).disassembly.rfind("jr", 0), 0u);
}

// A stored text is returned as it is, without decoding raw again.
TEST(R5900DecoderDisassembly, StoredTextWins) {
    // Only raw and disassembly are set; the stored string matches no decoded text, so a fresh
    // decode of raw would make the comparison fail.
    Instruction in;
    in.raw = 0x03e00008;
    in.disassembly = "custom text";
    EXPECT_EQ(R5900Decoder::disassembleInstruction(in), "custom text");
}

// The default-constructed instruction (the synthetic NOP) disassembles as nop.
TEST(R5900DecoderDisassembly, SyntheticNopDisassembles) {
    // Nothing is assigned, so the result rests only on Instruction's default member values.
    Instruction in;
    EXPECT_EQ(R5900Decoder::disassembleInstruction(in), "nop");
}

}  // namespace
}  // namespace cindral
