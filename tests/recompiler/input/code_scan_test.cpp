// Function discovery by scanning code: register tracking, the callable-entry
// test, and whole scans of small hand-assembled programs with their exact
// expected starts.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "elf_test_support.h"
#include "recompiler/input/code_scan.h"

using namespace elftest;
using namespace elftest::mips;
using cindral::Section;
using cindral::code_scan::LooksLikeCallableEntry;
using cindral::code_scan::PropagateTrackedGprs;

namespace {

// Code base: every row and program puts its .text here.
constexpr uint32_t kCode = 0x100000;
// Data base: Program puts data section i at kData + i * 0x1000.
constexpr uint32_t kData = 0x200000;

// Mask bit of register r, the form PropagateTrackedGprs masks use.
uint32_t bit(uint32_t r) { return 1u << r; }
// High half for a LUI/ADDIU pair: adding 0x8000 rounds up when the low half is negative once
// sign-extended. For 0x108000, hi is 0x11 and lo is -0x8000, and 0x110000 - 0x8000 gives back
// 0x108000.
uint32_t hi(uint32_t address) { return (address + 0x8000) >> 16; }
// The low half, sign-extended the way ADDIU reads its immediate.
int32_t lo(uint32_t address) { return int16_t(address & 0xffff); }

// Guest sections over byte buffers the test keeps alive.
struct Memory {
    // Owns the bytes each Section points into. When the outer vector grows, moving the inner
    // vectors keeps their heap buffers, so earlier data pointers stay valid.
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<Section> sections;
    void add(const std::string& name, uint32_t address, const std::vector<uint32_t>& ws, bool code) {
        buffers.push_back(words(ws));
        Section s;
        s.name = name;
        s.address = address;
        // The size is in bytes, four per word.
        s.size = uint32_t(ws.size() * 4);
        s.isCode = code;
        s.isData = !code;
        // Code sections are read-only; data sections are the inverse of code in both flags.
        s.isReadOnly = code;
        // Points at the buffer just added, so the buffers must outlive the sections.
        s.data = buffers.back().data();
        sections.push_back(s);
    }
};

// A function whose first twelve words hold no prologue, no J and no return:
// its return (word 10) is found only by following its path.
std::vector<uint32_t> pathOnlyBody() {
    // Nine ADDUs keep the first words free of any prologue, jump or return until the jr $ra at
    // index 9.
    std::vector<uint32_t> body(9, addu(2, 4, 5));
    body.push_back(ret);
    body.push_back(nop);
    return body;
}

// A function with a real prologue.
std::vector<uint32_t> prologueBody() {
    return {stackAdjust(-16), saveRa(0), addu(2, 4, 5), lw(31, 0, 29), stackAdjust(16), ret, nop};
}

// A function that never returns and has no prologue.
std::vector<uint32_t> endlessBody() {
    std::vector<uint32_t> body(10, addu(2, 4, 5));
    // beq $zero, $zero, -1 branches to itself: an endless loop with no return.
    body.push_back(beq(0, 0, -1));
    body.push_back(nop);
    return body;
}

}  // namespace

// PropagateTrackedGprs takes one instruction word and a mask of tracked registers and returns the
// mask after that instruction. A move from a tracked register adds its destination, and any other
// write removes it: loads, LUI, DADDIU, the JAL and JALR links and MMI results all clear what they
// write.
TEST(CodeScanTracking, PropagateTrackedGprsMovesAndClearsRegisters) {
    struct Row {
        const char* what;
        uint32_t instruction;
        uint32_t mask;
        uint32_t expected;
    };
    // Writes to another register file, stores and branches leave the mask unchanged, as the LWC1,
    // store and branch rows show.
    const std::vector<Row> rows = {
        {"OR r16 = r4 | zero copies r4", or_(16, 4, 0), bit(4), bit(4) | bit(16)},
        {"OR r16 = zero | r4 copies r4", or_(16, 0, 4), bit(4), bit(4) | bit(16)},
        {"OR of two registers is no move", or_(16, 4, 5), bit(4) | bit(16), bit(4)},
        {"ADDU move", addu(6, 0, 4), bit(4), bit(4) | bit(6)},
        {"DADDU move", rtype(4, 0, 6, 45), bit(4), bit(4) | bit(6)},
        {"SLL by 0 is a move", sll(5, 4, 0), bit(4), bit(4) | bit(5)},
        {"SLL by 2 overwrites", sll(5, 4, 2), bit(4) | bit(5), bit(4)},
        {"ADDIU by 0 is a move", addiu(7, 4, 0), bit(4), bit(4) | bit(7)},
        {"ORI by 0 is a move", ori(7, 4, 0), bit(4), bit(4) | bit(7)},
        {"ADDIU by 4 overwrites", addiu(7, 4, 4), bit(4) | bit(7), bit(4)},
        {"move of an untracked source clears", or_(16, 5, 0), bit(4) | bit(16), bit(4)},
        {"LW into r4 clears it", lw(4, 0, 29), bit(4), 0},
        {"LQ clears rt", itype(30, 29, 4, 0), bit(4), 0},
        {"LL clears rt", itype(48, 29, 4, 0) , bit(4), 0},
        {"LLD clears rt", itype(52, 29, 4, 0), bit(4), 0},
        {"LD clears rt", itype(55, 29, 4, 0), bit(4), 0},
        {"LUI clears rt", lui(4, 1), bit(4), 0},
        {"DADDIU clears rt", daddiu(4, 5, 1), bit(4), 0},
        {"LWC1 changes nothing", itype(49, 29, 4, 0), bit(4), bit(4)},
        {"store changes nothing", sw(4, 0, 29), bit(4), bit(4)},
        {"branch changes nothing", bne(4, 0, 3), bit(4), bit(4)},
        {"JAL clears only r31", jal(kCode), bit(4) | bit(31), bit(4)},
        {"JALR clears rd", jalr(31, 4), bit(4) | bit(31), bit(4)},
        {"MMI clears rd", 28u << 26 | 4u << 11, bit(4), 0},
        {"register 0 is never cleared", nop, bit(0) | bit(4), bit(0) | bit(4)},
        {"register 0 is never set", or_(0, 4, 0), bit(4), bit(4)},
    };
    // Each row is checked on its own, with its description in the failure trace.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(PropagateTrackedGprs(row.instruction, row.mask), row.expected);
    }
}

// LooksLikeCallableEntry(sections, address, relaxed, followPaths, noLateJump) judges whether code
// at an address starts a function. The strict test accepts a stack adjust first or after up to
// eleven LUIs, or a return-address save by word 7. relaxed also accepts an early J or return,
// followPaths walks paths to a return, and noLateJump rejects a J in word 6.
TEST(CodeScanEntryTest, LooksLikeCallableEntryRows) {
    struct Row {
        const char* what;
        std::vector<uint32_t> code;
        uint32_t offset;
        // Passed unchanged to LooksLikeCallableEntry as its last three arguments.
        bool relaxed, followPaths, noLateJump;
        bool expected;
    };
    // The filler is an ADDU that is neither prologue, jump nor return.
    auto filler = [](size_t n) { return std::vector<uint32_t>(n, addu(2, 4, 5)); };
    auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // LUIs of register 8, which the strict test lets come before a stack adjust.
    auto luis = [](size_t n) { return std::vector<uint32_t>(n, lui(8, 1)); };
    // The last two rows bound the path walk: a return reached at the 4095th visited word passes,
    // and one reached at the 4096th does not.
    const std::vector<Row> rows = {
        {"unaligned", prologueBody(), 2, true, true, false, false},
        {"stack adjust first", prologueBody(), 0, false, false, false, true},
        {"positive stack adjust is none", join({addiu(29, 29, 16)}, filler(12)), 0, false, false, false, false},
        {"return-address save in word 4", join(filler(3), {saveRa(0)}), 0, false, false, false, true},
        {"SQ and SD saves count", join(filler(1), {sq(31, 0, 29)}), 0, false, false, false, true},
        {"SD save", join(filler(6), {sd(31, 0, 29), nop}), 0, false, false, false, true},
        {"return-address save in word 9 is too late", join(filler(8), {saveRa(0), nop, nop, nop, nop}), 0, false,
         false, false, false},
        {"stack adjust in word 6 after LUIs", join(luis(5), {stackAdjust(-8)}), 0, false, false, false, true},
        {"stack adjust in word 6 after other code", join(filler(5), {stackAdjust(-8)}), 0, false, false, false,
         false},
        {"stack adjust in word 12 after LUIs", join(luis(11), {stackAdjust(-8)}), 0, false, false, false, true},
        {"J in word 2: strict no", join(filler(1), {j(kCode + 0x40), nop}), 0, false, false, false, false},
        {"J in word 2: relaxed yes", join(filler(1), {j(kCode + 0x40), nop}), 0, true, false, false, true},
        {"return in word 3: relaxed", join(filler(2), {ret, nop}), 0, true, false, false, true},
        {"return in word 3: strict", join(filler(2), {ret, nop}), 0, false, false, false, false},
        {"J in word 6 with noLateJump", join(filler(5), {j(kCode), nop}), 0, true, false, true, false},
        {"J in word 6 without noLateJump", join(filler(5), {j(kCode), nop}), 0, true, false, false, true},
        {"return in word 7", join(filler(6), {ret, nop}), 0, true, false, true, true},
        {"return in word 10 without path walk", pathOnlyBody(), 0, true, false, false, false},
        {"return in word 10 with path walk", pathOnlyBody(), 0, true, true, false, true},
        {"words past the section end: strict", filler(3), 0, false, false, false, false},
        {"unconditional branch to a return",
         join(join(filler(9), {beq(0, 0, 4), nop}), join(filler(3), {ret, nop})), 0, true, true, false, true},
        {"unconditional branch out of the section", join(filler(9), {beq(0, 0, 100), nop, ret, nop}), 0, true,
         true, false, false},
        {"conditional branch target holds the return",
         join(join(filler(9), {bne(4, 0, 3), nop, jr(8), nop}), {ret, nop}), 0, true, true, false, true},
        {"JR through another register ends the path", join(filler(9), {jr(8), nop, ret, nop}), 0, true, true,
         false, false},
        {"call then return", join(filler(9), {jal(kCode + 0x100), nop, ret, nop}), 0, true, true, false, true},
        {"endless loop", endlessBody(), 0, true, true, false, false},
        {"4094 words then a return: 4095 visits", join(filler(4094), {ret, nop}), 0, true, true, false, true},
        {"4095 words then a return: 4096 visits", join(filler(4095), {ret, nop}), 0, true, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Memory m;
        // Each row gets a fresh .text at kCode holding only its own words, so words past the row's
        // end lie in no section.
        m.add(".text", kCode, row.code, true);
        EXPECT_EQ(LooksLikeCallableEntry(m.sections, kCode + row.offset, row.relaxed, row.followPaths, row.noLateJump),
                  row.expected);
    }
}

TEST(CodeScanEntryTest, AddressOutsideCodeOrWithoutBytes) {
    Memory m;
    m.add(".data", kData, prologueBody(), false);
    // A data section fails even when it holds a full prologue.
    EXPECT_FALSE(LooksLikeCallableEntry(m.sections, kData, true, true, false));
    // 0x900000 lies in no section.
    EXPECT_FALSE(LooksLikeCallableEntry(m.sections, 0x900000, true, true, false));
    // A code section that declares 64 bytes but has no data buffer fails as well.
    Section bare;
    bare.name = ".text";
    bare.address = kCode;
    bare.size = 64;
    bare.isCode = true;
    m.sections.push_back(bare);
    EXPECT_FALSE(LooksLikeCallableEntry(m.sections, kCode, true, true, false));
}

namespace {

// One hand-assembled program: code at kCode, data sections after kData.
struct Program {
    // Words placed at kCode; data sections go at kData + 0x1000 each, and the entry defaults to
    // kCode.
    std::vector<uint32_t> code;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> data;
    uint32_t entry = kCode;

    // The address the next emitted word will get.
    uint32_t here() const { return kCode + uint32_t(code.size() * 4); }
    // Appends the words and returns where they begin, so a body's address is known for the
    // expected set.
    uint32_t place(const std::vector<uint32_t>& ws) {
        const uint32_t at = here();
        code.insert(code.end(), ws.begin(), ws.end());
        return at;
    }
    void emit(std::initializer_list<uint32_t> ws) { code.insert(code.end(), ws); }
    // The address of a word in data section i; for example, dataAddress(0, 1) is kData + 4.
    static uint32_t dataAddress(size_t section, size_t word) { return kData + uint32_t(section) * 0x1000 + 4 * uint32_t(word); }

    // Builds fresh sections on every call and returns the starts as a set, so the order and
    // duplicates of the scanner's result do not matter.
    std::set<uint32_t> scan() const {
        Memory m;
        m.add(".text", kCode, code, true);
        for (size_t i = 0; i < data.size(); ++i) m.add(data[i].first, dataAddress(i, 0), data[i].second, false);
        const auto starts = cindral::scanCodeForFunctionStarts(m.sections, entry);
        return {starts.begin(), starts.end()};
    }
};

struct ScanRow {
    const char* what;
    // Builds the program and returns the expected starts.
    std::function<std::set<uint32_t>(Program&)> build;
};

}  // namespace

namespace {

// A LUI of $a0 after `previous`, completed by an ADDIU and passed to a call:
// its address is a start only when the LUI is `followed`.
ScanRow luiAfter(const char* what, uint32_t previous, bool followed) {
    // Word 0 is previous, words 1 and 2 build x in $a0, and word 3 is a JAL to kCode + 0x20, which
    // holds a bare return. x at 0x40 is a body found only by a path walk. When previous is a jump,
    // the LUI sits in its delay slot.
    return {what, [previous, followed](Program& p) {
                const uint32_t x = kCode + 0x40;
                p.emit({previous, lui(4, hi(x)), addiu(4, 4, lo(x)), jal(kCode + 0x20), nop, ret, nop, nop});
                p.emit({ret, nop});
                while (p.here() < x) p.emit({nop});
                p.place(pathOnlyBody());
                // kCode and the JAL target are starts in every variant; only x depends on the LUI.
                std::set<uint32_t> starts{kCode, kCode + 0x20};
                if (followed) starts.insert(x);
                return starts;
            }};
}

// An address in $v0 whose only use is a store in the delay slot of `branch`
// (word 3; its target, when it has one, is word 8): the store runs with the
// branch, so the address counts as consumed and passes with the relaxed test.
ScanRow storedInDelaySlot(const char* what, uint32_t branch, std::set<uint32_t> starts) {
    // Words 0 and 1 build x in $v0, and LUI $v1 makes the base kData. The branch at word 3 has the
    // store in its slot at word 4, and words 8 and 9, at 0x20, are a return. Extra starts come
    // from the caller, such as the JAL's target 0x20.
    return {what, [branch, starts](Program& p) {
                const uint32_t x = kCode + 0x40;
                p.emit({lui(2, hi(x)), addiu(2, 2, lo(x)), lui(3, 0x20), branch, sw(2, 0x10, 3), ret, nop, nop});
                p.emit({ret, nop});  // 0x20
                while (p.here() < x) p.emit({nop});
                p.place(pathOnlyBody());
                std::set<uint32_t> expected = starts;
                // kCode and x are always expected; x is found only because the store consumes it.
                expected.insert({kCode, x});
                return expected;
            }};
}

// Code from `head(f, x, y)` that passes two addresses x and y (one LUI's
// high half) to calls of f; both bodies return only through a path, so each
// is a start only when its address is found consumed.
ScanRow twoAddressesToCalls(const char* what, std::vector<uint32_t> (*head)(uint32_t, uint32_t, uint32_t)) {
    return {what, [head](Program& p) {
                // f at 0x48 is a bare return, and x at 0x60 and y at 0xa0 share the high half
                // 0x10, so one LUI serves both. The head must therefore end before 0x48, within 18
                // words.
                const uint32_t f = kCode + 0x48, x = kCode + 0x60, y = kCode + 0xa0;
                p.place(head(f, x, y));
                while (p.here() < f) p.emit({nop});
                p.emit({ret, nop});
                while (p.here() < x) p.emit({nop});
                p.place(pathOnlyBody());
                while (p.here() < y) p.emit({nop});
                p.place(pathOnlyBody());
                // All four must be found, and x and y are found only if both of their uses are
                // seen.
                return std::set<uint32_t>{kCode, f, x, y};
            }};
}

}  // namespace

// Each row builds a program and names the exact set that scanCodeForFunctionStarts must return
// from the program's entry.
TEST(CodeScanPrograms, ExactStartsOfSmallPrograms) {
    const std::vector<ScanRow> rows = {
        {"entry outside code is no start",
         [](Program& p) {
             // The entry lies in no section, so nothing is scanned and the body at kCode is not
             // found.
             p.entry = 0x500000;
             p.place(pathOnlyBody());
             return std::set<uint32_t>{};
         }},
        {"JAL target without a prologue",
         [](Program& p) {
             // The JAL at word 0 targets word 4, where the body goes; its target is a start
             // although the body has no prologue.
             p.emit({jal(kCode + 0x10), nop, ret, nop});
             const uint32_t f = p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, f};
         }},
        {"JAL target outside code",
         [](Program& p) {
             // 0x180000 lies past the section, so only the entry remains.
             p.emit({jal(0x180000), nop, ret, nop});
             return std::set<uint32_t>{kCode};
         }},
        {"address in $a0 passed to a call is consumed",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // x is built in $a0 and passed to the call at word 2; the callee at 0x20 is a bare
             // return.
             p.emit({lui(4, hi(x)), addiu(4, 4, lo(x)), jal(kCode + 0x20), nop, ret, nop, nop, nop});
             p.emit({ret, nop});  // 0x20: the callee
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, kCode + 0x20, x};
         }},
        {"consumed address whose code never returns",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             p.emit({lui(4, hi(x)), addiu(4, 4, lo(x)), jal(kCode + 0x20), nop, ret, nop, nop, nop});
             p.emit({ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(endlessBody());
             // x is consumed, but its endless body fails even with a path walk, so it is left out.
             return std::set<uint32_t>{kCode, kCode + 0x20};
         }},
        {"address returned in $v0 is not consumed",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // The address leaves only through $v0 at the return, which is no use of it, and the
             // path-only body fails without one.
             p.emit({lui(2, hi(x)), addiu(2, 2, lo(x)), ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode};
         }},
        {"returned address with a strict prologue",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // The same return is enough once the body has a real prologue, because x then passes
             // the strict test on its own.
             p.emit({lui(2, hi(x)), addiu(2, 2, lo(x)), ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(prologueBody());
             return std::set<uint32_t>{kCode, x};
         }},
        {"argument filled in the delay slot of a call is forced consumed",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             p.emit({lui(5, hi(x)), jal(kCode + 0x20), addiu(5, 5, lo(x)), nop, ret, nop, nop, nop});
             p.emit({ret, nop});
             while (p.here() < x) p.emit({nop});
             // Returns only through a path the walk must not need: forced consumption uses the relaxed test.
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, kCode + 0x20, x};
         }},
        luiAfter("LUI after a JAL is skipped", jal(kCode + 0x20), false),
        luiAfter("LUI after a JALR is skipped", jalr(31, 25), false),
        luiAfter("LUI after a JR is skipped", jr(8), false),
        luiAfter("the same LUI after an ordinary instruction is followed", addu(2, 4, 5), true),
        {"LUI tracked through a register move",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // The OR copies $t0 into $t1, and the ADDIU into $a0 reads the copy, so tracking
             // follows the move.
             p.emit({lui(8, hi(x)), or_(9, 8, 0), addiu(4, 9, lo(x)), jal(kCode + 0x20), nop, ret, nop, nop});
             p.emit({ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, kCode + 0x20, x};
         }},
        {"stored address is consumed",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // LUI $v1 makes the base kData, and the store at word 3 writes x there.
             p.emit({lui(2, hi(x)), addiu(2, 2, lo(x)), lui(3, 0x20), sw(2, 0x10, 3), ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, x};
         }},
        storedInDelaySlot("store in the delay slot of jr $ra", ret, {}),
        storedInDelaySlot("store in the delay slot of a conditional branch", bne(4, 0, 4), {}),
        storedInDelaySlot("store in the delay slot of a likely branch", beql(4, 0, 4), {}),
        storedInDelaySlot("store in the delay slot of a J", j(kCode + 0x20), {}),
        storedInDelaySlot("store in the delay slot of a JAL", jal(kCode + 0x20), {kCode + 0x20}),
        storedInDelaySlot("store in the delay slot of a JALR", jalr(31, 25), {}),
        {"only the taken path stores: the target counts from the delay slot",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // bne at word 3 goes to word 7 (the store); word 6, one short, clears $v0.
             p.emit({lui(2, hi(x)), addiu(2, 2, lo(x)), lui(3, 0x20), bne(4, 0, 3), nop, ret, addiu(2, 0, 0),
                     sw(2, 0x10, 3), ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, x};
         }},
        // beq at word 1 goes to word 8.
        twoAddressesToCalls("LUI completed on both sides of a branch, each value passed to a call",
                            [](uint32_t f, uint32_t x, uint32_t y) {
                                // The LUI runs before the branch, and each side completes it with
                                // its own low half: x on the fall-through, y at the target.
                                return std::vector<uint32_t>{lui(4, hi(x)), beq(5, 0, 6), nop, addiu(4, 4, lo(x)),
                                                             jal(f), nop, ret, nop, addiu(4, 4, lo(y)), jal(f), nop,
                                                             ret, nop};
                            }),
        twoAddressesToCalls("a use ends the walk of its register only: a copy walks on to a second use",
                            [](uint32_t f, uint32_t x, uint32_t y) {
                                // $s1 gets a copy of the LUI's value. The first use, into $a0 for
                                // the call, ends the walk of $v0 only, and the copy in $s1
                                // survives the call to form y.
                                return std::vector<uint32_t>{lui(2, hi(x)), or_(17, 2, 0), addiu(4, 2, lo(x)), jal(f),
                                                             nop, addiu(4, 17, lo(y)), jal(f), nop, ret, nop};
                            }),
        twoAddressesToCalls("a use in a delay slot ends the walk of its register only",
                            [](uint32_t f, uint32_t x, uint32_t y) {
                                // The use of $v0 sits in the JAL's delay slot, and the use of the
                                // copy is the next word, which builds $a1 for the second call.
                                return std::vector<uint32_t>{lui(2, hi(x)), or_(17, 2, 0), jal(f), addiu(4, 2, lo(x)),
                                                             addiu(5, 17, lo(y)), jal(f), nop, ret, nop};
                            }),
        {"JALR through the register",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // The address built in $t9 is called directly through jalr.
             p.emit({lui(25, hi(x)), addiu(25, 25, lo(x)), jalr(31, 25), nop, ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, x};
         }},
        {"saved register keeps the value across a call",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // $s0 survives the call to 0x30, so the jalr after the call still calls x.
             p.emit({lui(16, hi(x)), addiu(16, 16, lo(x)), jal(kCode + 0x30), nop, jalr(31, 16), nop, ret, nop});
             while (p.here() < kCode + 0x30) p.emit({nop});
             p.emit({ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, kCode + 0x30, x};
         }},
        {"temporary register is lost across a call",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // $t8 does not survive the call to 0x30, so the later jalr through it does not count.
             p.emit({lui(24, hi(x)), addiu(24, 24, lo(x)), jal(kCode + 0x30), nop, jalr(31, 24), nop, ret, nop});
             while (p.here() < kCode + 0x30) p.emit({nop});
             p.emit({ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, kCode + 0x30};
         }},
        {"$t0 (register 8) alive after a call's delay slot is an argument of the call",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             // $t0 is still tracked after the JAL's slot, so it counts as passed to the call.
             p.emit({lui(8, hi(x)), addiu(8, 8, lo(x)), jal(kCode + 0x30), nop, ret, nop});
             while (p.here() < kCode + 0x30) p.emit({nop});
             p.emit({ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, kCode + 0x30, x};
         }},
        {"LUI in the delay slot of a likely branch: use on the target path",
         [](Program& p) {
             const uint32_t x = kCode + 0x60;
             // beql skips to word 5 when taken; the fall-through never sees the LUI.
             p.emit({beql(4, 0, 4), lui(4, hi(x)), ret, nop, nop, addiu(4, 4, lo(x)), jalr(31, 4), nop, ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, x};
         }},
        {"LUI in the delay slot of a likely branch: use on the fall-through path",
         [](Program& p) {
             const uint32_t x = kCode + 0x60;
             // On the fall-through of a likely branch the delay slot is annulled, so the LUI never
             // runs on this path and x is not found.
             p.emit({beql(4, 0, 4), lui(4, hi(x)), addiu(4, 4, lo(x)), jalr(31, 4), nop, ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode};
         }},
        {"LUI in the delay slot of an ordinary branch: fall-through counts",
         [](Program& p) {
             const uint32_t x = kCode + 0x60;
             // An ordinary branch runs its delay slot on both paths, so the fall-through use of
             // $a0 counts.
             p.emit({bne(4, 0, 4), lui(4, hi(x)), addiu(4, 4, lo(x)), jalr(31, 4), nop, ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, x};
         }},
        {"word load through a LUI-based pointer",
         [](Program& p) {
             const uint32_t x = kCode + 0x40;
             const uint32_t slot = Program::dataAddress(0, 1);
             // The LUI puts the data page in $t0, and the LW reads word 1 of the data section, x,
             // into $t9, which is then called.
             p.emit({lui(8, hi(slot)), lw(25, lo(slot), 8), jalr(31, 25), nop, ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             // Word 0 holds another value, so the pointer sits at word 1, the slot the LW reads.
             p.data.push_back({".data", {0x1234, x}});
             return std::set<uint32_t>{kCode, x};
         }},
        {"loaded pointer behind a branch is no code pointer",
         [](Program& p) {
             const uint32_t x = kCode + 0x44;
             const uint32_t slot = Program::dataAddress(0, 0);
             // The slot holds x, but x = kCode + 0x44 directly follows a bne, so it lies in that
             // branch's delay slot, and the expected set leaves it out.
             p.emit({lui(8, hi(slot)), lw(25, lo(slot), 8), jalr(31, 25), nop, ret, nop});
             while (p.here() < x - 4) p.emit({nop});
             p.emit({bne(4, 0, 2)});
             p.place(pathOnlyBody());
             p.data.push_back({".data", {x}});
             return std::set<uint32_t>{kCode};
         }},
        {"lone data pointer not passing the relaxed test",
         [](Program& p) {
             p.emit({ret, nop});
             // A lone data word pointing at a path-only body is not a start.
             const uint32_t x = p.place(pathOnlyBody());
             p.data.push_back({".data", {x}});
             return std::set<uint32_t>{kCode};
         }},
        {"lone data pointer passing the relaxed test",
         [](Program& p) {
             p.emit({ret, nop});
             // Even a body that passes the relaxed test stays out when its pointer is alone in the
             // data.
             const uint32_t x = p.place({addu(2, 4, 5), ret, nop});
             p.data.push_back({".data", {x}});
             return std::set<uint32_t>{kCode};
         }},
        {"two callable data pointers 8 bytes apart",
         [](Program& p) {
             p.emit({ret, nop});
             const uint32_t x = p.place({addu(2, 4, 5), ret, nop});
             const uint32_t y = p.place({addu(3, 4, 5), ret, nop});
             // Pointers at data words 0 and 2, 8 bytes apart, each lead to a body passing the
             // relaxed test, and both are found.
             p.data.push_back({".data", {x, 0x77, y}});
             return std::set<uint32_t>{kCode, x, y};
         }},
        {"callable data pointers 36 bytes apart are too far",
         [](Program& p) {
             p.emit({ret, nop});
             const uint32_t x = p.place({addu(2, 4, 5), ret, nop});
             const uint32_t y = p.place({addu(3, 4, 5), ret, nop});
             // Words 0 and 9 are 36 bytes apart, and neither pointer is found.
             p.data.push_back({".data", {x, 0, 0, 0, 0, 0, 0, 0, 0, y}});
             return std::set<uint32_t>{kCode};
         }},
        {"table shape (a): data pointer, callable pointer, two zeros, candidate",
         [](Program& p) {
             p.emit({ret, nop});
             const uint32_t callable = p.place({addu(2, 4, 5), ret, nop});
             const uint32_t x = p.place(pathOnlyBody());
             // Word 0 points into the data section itself, word 1 points at a callable body, two
             // zeros follow, and x is in word 4. In this shape x is found although its body
             // returns only at word 10.
             p.data.push_back({".data", {Program::dataAddress(0, 0), callable, 0, 0, x}});
             return std::set<uint32_t>{kCode, x};
         }},
        {"table shape (a) needs the leading data pointer",
         [](Program& p) {
             p.emit({ret, nop});
             const uint32_t callable = p.place({addu(2, 4, 5), ret, nop});
             const uint32_t x = p.place(pathOnlyBody());
             // 0x12345 is no data address, so the shape fails and x is left out.
             p.data.push_back({".data", {0x12345, callable, 0, 0, x}});
             return std::set<uint32_t>{kCode};
         }},
        {"table shape (b): pointer and small number pairs",
         [](Program& p) {
             p.emit({ret, nop});
             const uint32_t x = p.place(pathOnlyBody());
             const uint32_t callable = p.place({addu(2, 4, 5), ret, nop});
             // Pairs of a code pointer and a small number: x with 5 and the callable body with 6.
             // x is found through its neighbour pair.
             p.data.push_back({".data", {x, 5, callable, 6}});
             return std::set<uint32_t>{kCode, x};
         }},
        {"table shape (b) needs small numbers",
         [](Program& p) {
             p.emit({ret, nop});
             const uint32_t x = p.place(pathOnlyBody());
             const uint32_t callable = p.place({addu(2, 4, 5), ret, nop});
             // 0x10000 in place of 5 is no small number, and the shape fails.
             p.data.push_back({".data", {x, 0x10000, callable, 6}});
             return std::set<uint32_t>{kCode};
         }},
        {".ctors entries need no neighbour",
         [](Program& p) {
             p.emit({ret, nop});
             const uint32_t callable = p.place({addu(2, 4, 5), ret, nop});
             const uint32_t walked = p.place(pathOnlyBody());
             const uint32_t endless = p.place(endlessBody());
             // In .ctors each entry is judged alone: the relaxed-test body and the path-walk body
             // are found, and the endless one is not. 0xffffffff and the zeros point at no
             // section.
             p.data.push_back({".ctors", {0xffffffff, callable, 0, 0, 0, 0, 0, 0, 0, 0, 0, walked, endless, 0}});
             return std::set<uint32_t>{kCode, callable, walked};
         }},
        {"return-stub chain after a known stub",
         [](Program& p) {
             // Three two-word returns follow one another from the entry. Each stub after a known
             // start is a start, and the chain ends at offset 24, where an ADDU begins.
             p.emit({ret, nop, ret, nop, ret, nop, addu(2, 4, 5), ret, nop});
             return std::set<uint32_t>{kCode, kCode + 8, kCode + 16};
         }},
        {"negative branch target from a delay-slot LUI is never walked",
         [](Program& p) {
             // The LUI at offset 4 sits in the delay slot of a branch back by 2 words: target offset -4.
             const uint32_t x = kCode + 0x40;
             p.emit({bne(4, 0, -2), lui(4, hi(x)), ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode};
         }},
        {"J in the walk follows its target",
         [](Program& p) {
             const uint32_t x = kCode + 0x60;
             // The LUI of $t9 is followed across the J to 0x20, where the ADDIU and the jalr
             // complete it and call x.
             p.emit({lui(25, hi(x)), j(kCode + 0x20), nop, nop});
             while (p.here() < kCode + 0x20) p.emit({nop});
             p.emit({addiu(25, 25, lo(x)), jalr(31, 25), nop, ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, x};
         }},
        {"known starts bound the walk",
         [](Program& p) {
             // The use lies past the next known start (a JAL target), outside this LUI's function.
             const uint32_t x = kCode + 0x60;
             p.emit({jal(kCode + 0x10), nop, lui(25, hi(x)), nop, addiu(25, 25, lo(x)), jalr(31, 25), nop, ret, nop});
             while (p.here() < x) p.emit({nop});
             p.place(pathOnlyBody());
             return std::set<uint32_t>{kCode, kCode + 0x10};
         }},
    };
    for (const ScanRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts from a fresh Program, so entries and data do not carry over.
        Program p;
        const std::set<uint32_t> expected = row.build(p);
        EXPECT_EQ(p.scan(), expected);
    }
}

TEST(CodeScanPrograms, StartsBecomeAutoNamedFunctionsOfTheParser) {
    ElfBuilder b;
    b.entry = kCode;
    // An ELF holding only this .text: the scan finds kCode and the JAL target 0x10.
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, kCode, words({jal(kCode + 0x10), nop, ret, nop, ret, nop})});
    TempFile file(b.build());
    cindral::ElfParser parser(file.path());
    ASSERT_TRUE(parser.parse());
    const auto& functions = parser.getParsedFunctions();
    ASSERT_EQ(functions.size(), 2u);
    // Each scanned start becomes a function named sub_ plus its eight-digit hex address.
    EXPECT_EQ(functions[0].name, "sub_00100000");
    // The parser leaves the end of a scanned function at 0.
    EXPECT_EQ(functions[0].end, 0u);
    EXPECT_EQ(functions[1].name, "sub_00100010");
}

namespace {

// K conditional copies of the tracked $t0 into K other registers: a walk of
// register sets would meet 2^K sets at the join, a walk of single registers
// K + 1 registers a word. The fall-through path stores the address, so it
// counts as consumed.
Program fanProgram(int copies, int nops, uint32_t& target) {
    // Copy targets; the list allows up to 20 copies.
    static const uint32_t kCopies[] = {16, 17, 18, 19, 20, 21, 22, 23, 2, 3, 7, 9, 10, 11, 12, 13, 14, 15, 24, 25};
    Program p;
    // The word count up to target is 7 head words, 3 per copy, the nops and the two-word return.
    // For 16 copies and 300 nops that is 357 words, so target is kCode + 0x594.
    target = kCode + uint32_t(4 * (7 + 3 * copies + nops + 2));
    // The beq at word 2 lands on word 6 and jumps past the fall-through store at word 4, so the
    // taken path carries $t0 into the copy blocks.
    p.emit({lui(8, hi(target)), addiu(8, 8, lo(target)), beq(4, 0, 3), nop, sw(8, 0, 5), ret, nop});
    // Each block's beq $a2 lands on the next block, so each OR may or may not run, and the
    // register sets split at every block.
    for (int i = 0; i < copies; ++i) p.emit({beq(6, 0, 2), nop, or_(kCopies[i], 8, 0)});
    for (int i = 0; i < nops; ++i) p.emit({nop});
    p.emit({ret, nop});
    // Checks the formula against where the layout actually put target.
    EXPECT_EQ(p.here(), target);
    p.emit({ret, nop});
    return p;
}

// Blocks of `lui $t0, i; nop; b next + 4; nop`: every LUI's register stays
// live to the end of the section.
Program luiChain(int blocks) {
    Program p;
    // The beq at each block's word 2 lands beyond the next block's LUI, so every LUI is reached
    // only from its own block.
    for (int i = 0; i < blocks; ++i) p.emit({lui(8, uint32_t(i)), nop, beq(0, 0, 3), nop});
    // The final return is padded to a whole block.
    p.emit({ret, nop, nop, nop});
    return p;
}

}  // namespace

// Both programs must give their exact starts and take at least one walk step, but no more than 32
// per code word. That allows 11488 steps for the 359-word fan and 524416 for the 16388-word chain.
TEST(CodeScanBounds, WalkStatesStayWithinThirtyTwoAWord) {
    uint32_t fanTarget = 0;
    struct Case {
        const char* what;
        Program program;
        std::set<uint32_t> starts;
    };
    const std::vector<Case> cases = {
        {"16 conditional copies of the tracked register", fanProgram(16, 300, fanTarget), {kCode, fanTarget}},
        {"4096 LUIs live to the end of the section", luiChain(4096), {kCode}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Memory m;
        m.add(".text", kCode, c.program.code, true);
        cindral::CodeScanStats stats;
        // The stats pointer receives the walk's step count.
        const auto starts = cindral::scanCodeForFunctionStarts(m.sections, kCode, &stats);
        EXPECT_EQ(std::set<uint32_t>(starts.begin(), starts.end()), c.starts);
        EXPECT_GT(stats.walkSteps, 0u);
        EXPECT_LE(stats.walkSteps, 32 * c.program.code.size());
    }
}

namespace {

// The consumption walk as it reads on paper: one walk of register sets from
// (start, {reg}), each (offset, set) pair taken once, the first rule that
// fires ending the walk.
bool referenceConsumed(const Section& s, uint32_t reg, uint32_t start, uint32_t lo, uint32_t hi) {
    // An offset fits when a whole word at it lies inside both the [lo, hi) window and the section.
    auto fits = [&](int64_t o) { return o >= int64_t(lo) && o + 4 <= int64_t(hi) && o + 4 <= int64_t(s.size); };
    auto word = [&](int64_t o) {
        const uint8_t* p = s.data + o;
        // Little-endian word read.
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    auto slot = [&](int64_t o, uint32_t mask) {
        // Applies the delay-slot word to the mask when that word lies in the section; otherwise
        // the mask stays as it is.
        return o + 8 <= int64_t(s.size) ? PropagateTrackedGprs(word(o + 4), mask) : mask;
    };
    if (!fits(start)) return false;
    // Each (offset, mask) pair is walked once, which ends loops and bounds the walk.
    std::set<std::pair<int64_t, uint32_t>> seen;
    std::vector<std::pair<int64_t, uint32_t>> stack{{start, 1u << reg}};
    auto push = [&](int64_t o, uint32_t mask) {
        // Empty masks and offsets outside the window end that path.
        if (mask != 0 && fits(o)) stack.push_back({o, mask});
    };
    while (!stack.empty()) {
        const auto [o, mask] = stack.back();
        stack.pop_back();
        if (!seen.insert({o, mask}).second) continue;
        const uint32_t w = word(o), op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, funct = w & 63;
        // The branch target is the word after the branch plus the sign-extended offset times 4. It
        // may be negative, and then it fails fits.
        const int64_t branchTo = o + 4 + int64_t(int16_t(w & 0xffff)) * 4;
        const bool tracked = (mask >> rt) & 1;
        // The three store opcodes the scanner counts.
        const bool store = op == 43 || op == 31 || op == 63;
        const bool jr = op == 0 && funct == 8, jalr = op == 0 && funct == 9;
        // Ordinary and likely conditional branches, plus the REGIMM branches with rt 0–3 and
        // 16–19.
        const bool cond = (op >= 4 && op <= 7) || (op >= 20 && op <= 23) ||
                          (op == 1 && (rt <= 3 || (rt >= 16 && rt <= 19)));
        // Likely branches annul their delay slot on the fall-through.
        const bool likely = (op >= 20 && op <= 23) || (op == 1 && (rt == 2 || rt == 3 || rt == 18 || rt == 19));
        if (store && tracked) return true;
        // A store of a tracked register in any jump's or branch's delay slot counts before the
        // path splits.
        if ((cond || op == 2 || op == 3 || jr || jalr) && o + 8 <= int64_t(s.size)) {
            const uint32_t d = word(o + 4);
            const uint32_t dop = d >> 26;
            if ((dop == 43 || dop == 31 || dop == 63) && ((mask >> ((d >> 16) & 31)) & 1)) return true;
        }
        if (op == 3 || jalr) {
            if (jalr && ((mask >> rs) & 1)) return true;
            const uint32_t after = slot(o, mask);
            // After a call's slot, a tracked register among 4–11 counts as an argument; only
            // registers 16–23 and 28–30 carry on past the call.
            if (after & 0xff0) return true;
            push(o + 8, after & 0x70ff0000);
        } else if (jr) {
            // jr ends the path either way, and it counts only through a tracked register.
            if ((mask >> rs) & 1) return true;
        } else if (op == 2) {
            const uint32_t after = slot(o, mask);
            // The J target keeps the top four bits of the slot's address, takes the 26-bit index
            // times 4, and is made section-relative.
            const int64_t to = int64_t(((uint64_t(s.address) + o + 4) & 0xf0000000u) | uint64_t(w & 0x3ffffff) << 2) -
                               int64_t(s.address);
            // A J out of the section ends the path and counts only if an argument register is
            // tracked.
            if (to < 0 || to >= int64_t(s.size)) {
                if (after & 0xff0) return true;
            } else {
                push(to, after);
            }
        } else if (cond) {
            const uint32_t after = slot(o, mask);
            push(branchTo, after);
            // The fall-through of a likely branch keeps the mask from before its slot.
            push(o + 8, likely ? mask : after);
        } else if (op != 1) {
            push(o + 4, PropagateTrackedGprs(w, mask));
        }
    }
    return false;
}

// Random code over a few registers: moves, stores, loads, calls, jumps and
// branches that stay near, so that register sets split and join.
std::vector<uint32_t> randomCode(std::mt19937& rng, size_t count) {
    // A small register pool, including 0, makes sources and destinations meet often.
    const uint32_t regs[] = {0, 2, 4, 5, 8, 16, 17, 25, 31};
    auto r = [&] { return regs[rng() % 9]; };
    // Branch offsets of -4 to 4 words keep targets near; some fall before the section or past its
    // end.
    auto near = [&] { return int32_t(rng() % 9) - 4; };
    std::vector<uint32_t> code;
    for (size_t i = 0; i < count; ++i) {
        switch (rng() % 14) {
            case 0: code.push_back(or_(r(), r(), 0)); break;
            case 1: code.push_back(addu(r(), 0, r())); break;
            case 2: code.push_back(addiu(r(), r(), rng() % 2 ? 0 : 8)); break;
            case 3: code.push_back(sw(r(), 0, 29)); break;
            case 4: code.push_back(lw(r(), 0, 29)); break;
            // JAL targets stay within the code.
            case 5: code.push_back(jal(kCode + 4 * uint32_t(rng() % count))); break;
            case 6: code.push_back(jalr(31, r())); break;
            case 7: code.push_back(jr(r())); break;
            // J targets reach up to 8 words past the end, so some leave the section.
            case 8: code.push_back(j(kCode + 4 * uint32_t(rng() % (count + 8)))); break;
            case 9: code.push_back(bne(r(), r(), near())); break;
            case 10: code.push_back(beql(r(), r(), near())); break;
            case 11: code.push_back(regimm(r(), rng() % 2 ? 1 : 19, near())); break;
            case 12: code.push_back(regimm(r(), 8, 1)); break;  // TGEI: a REGIMM that is no branch
            default: code.push_back(nop); break;
        }
    }
    return code;
}

}  // namespace

TEST(CodeScanConsumption, RegisterByRegisterMatchesTheWalkOfRegisterSets) {
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(7);
    // A body that passes the relaxed test only: found exactly when consumed.
    Memory m;
    // The first section starts empty and is refilled each round.
    m.add(".text", kCode, {}, true);
    // This second code section lies 0x10000 past kCode; its start is the candidate address passed
    // below.
    m.add(".text2", kCode + 0x10000, {addu(2, 4, 5), ret, nop}, true);
    m.sections[1].isData = false;
    size_t consumed = 0, asked = 0;
    for (int round = 0; round < 60; ++round) {
        const std::vector<uint32_t> code = randomCode(rng, 24 + rng() % 40);
        // Each round gets a new buffer, so the section's pointer and size are reset to it.
        m.buffers[0] = words(code);
        m.sections[0].data = m.buffers[0].data();
        m.sections[0].size = uint32_t(code.size() * 4);
        const Section& text = m.sections[0];
        // The window bounds are drawn from 0 to 12 bytes in from each end, so some starts fall
        // outside the window.
        const uint32_t first = 4 * uint32_t(rng() % 4), end = text.size - 4 * uint32_t(rng() % 4);
        for (uint32_t start = 0; start < text.size; start += 4)
            for (uint32_t reg : {0u, 2u, 4u, 16u, 25u}) {
                cindral::DiscoveredSet found;
                // Every word offset is asked with each of five registers, including 0, and the
                // result is compared with the reference walk.
                cindral::code_scan::IsMaterializedAddressConsumed(m.sections, text, kCode + 0x10000, reg, start,
                                                                  first, end, false, found);
                const bool expected = referenceConsumed(text, reg, start, first, end);
                // ASSERT stops at the first mismatch, naming the round, start and register.
                ASSERT_EQ(!found.empty(), expected) << "round " << round << " start " << start << " reg " << reg;
                consumed += expected;
                ++asked;
            }
    }
    // Both answers occur often enough to mean something.
    EXPECT_GT(consumed, asked / 10);
    // Consumed answers must fall between a tenth and nine tenths of all questions asked.
    EXPECT_LT(consumed, asked - asked / 10);
}
