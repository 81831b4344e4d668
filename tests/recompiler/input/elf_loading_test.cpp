// Loading ELF files: which files the reader accepts, sections, loadable
// segments of files without section headers, symbols and relocations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>

#include "elf_test_support.h"
#include "fuzz/cindral_model/seed_program.h"
#include "recompiler/input/elf_parser.h"

using namespace elftest;
using cindral::ElfParser;
using cindral::RecompilerReporter;
using cindral::Section;

namespace {

// A small valid file: code, data, bss, one loadable segment.
ElfBuilder smallProgram() {
    // Three sections plus the null section and .shstrtab give five section headers. The segment
    // has 8 file bytes and a memory size of 0x10, so 8 bytes of memory lie beyond its file part.
    ElfBuilder b;
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x100000, words({mips::ret, mips::nop, mips::ret, mips::nop})});
    b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x100100, words({1, 2})});
    NewSection bss{".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x100200, {}};
    bss.nobitsSize = 0x40;
    b.add(bss);
    b.segments.push_back({PT_LOAD, PF_R | PF_X, 0x100000, words({mips::ret, mips::nop}), 0x10});
    return b;
}

// Holds copies of what a parse left behind, so results outlive the parser that made them.
struct ParseResult {
    bool ok = false;
    std::vector<Section> sections;
    std::vector<std::string> events;
};

ParseResult parseBytes(const std::vector<uint8_t>& bytes) {
    TempFile file(bytes);
    RecompilerReporter reporter;
    ElfParser parser(file.path());
    parser.reporter = &reporter;
    ParseResult r;
    r.ok = parser.parse();
    r.sections = parser.getSections();
    // Callers must not read section bytes through ParseResult. Clearing the pointers means none of
    // them can dangle.
    for (Section& s : r.sections) s.data = nullptr;  // the parser dies here
    r.events = eventLines(reporter);
    return r;
}

// ELF32 header field offsets.
constexpr size_t kPhoff = 28, kShoff = 32, kPhentsize = 42, kPhnum = 44, kShentsize = 46, kShnum = 48;

}  // namespace

TEST(ElfAcceptance, ReaderAcceptsOrRefusesEachShape) {
    enum Outcome { Loads, CannotLoad, NotMips, NoSectionHeaders };
    struct Row {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        Outcome outcome;
    };
    // As the rows show, the identification version at byte 6 and the header version at offset 20
    // are not checked. A program header entry size below 32 refuses the file, while a section
    // header entry size below 40 only drops the section headers.
    const std::vector<Row> rows = {
        {"unchanged", [](auto&) {}, Loads},
        {"empty file", [](auto& b) { b.clear(); }, CannotLoad},
        {"15 bytes", [](auto& b) { b.resize(15); }, CannotLoad},
        {"bad magic", [](auto& b) { b[1] = 'X'; }, CannotLoad},
        {"class 0", [](auto& b) { b[4] = 0; }, CannotLoad},
        {"class 3", [](auto& b) { b[4] = 3; }, CannotLoad},
        {"data 0", [](auto& b) { b[5] = 0; }, CannotLoad},
        {"data 3", [](auto& b) { b[5] = 3; }, CannotLoad},
        {"identification version 0", [](auto& b) { b[6] = 0; }, Loads},
        {"identification version 9", [](auto& b) { b[6] = 9; }, Loads},
        {"header version 0", [](auto& b) { putLe32(b, 20, 0); }, Loads},
        {"truncated header", [](auto& b) { b.resize(40); }, CannotLoad},
        {"machine EM_386", [](auto& b) { putLe16(b, 18, 3); }, NotMips},
        {"program header entry too small", [](auto& b) { putLe16(b, kPhentsize, 16); }, CannotLoad},
        {"program header entries read at a larger stride",
         [](auto& b) {
             // With a stride of 36 the single program header is still read at e_phoff. Clearing
             // the section count forces the segment fallback, so the segment read at this stride
             // is what gets checked.
             putLe16(b, kPhentsize, 36);
             putLe16(b, kShnum, 0);
         },
         NoSectionHeaders},
        {"program header table past the end", [](auto& b) { putLe32(b, kPhoff, uint32_t(b.size()) - 8); }, CannotLoad},
        {"program header table offset huge", [](auto& b) { putLe32(b, kPhoff, 0xfffffff0u); }, CannotLoad},
        {"program header count huge", [](auto& b) { putLe16(b, kPhnum, 0xffff); }, CannotLoad},
        {"segment bytes past the end", [](auto& b) { putLe32(b, 52 + 16, 0x10000); }, CannotLoad},
        {"segment offset huge", [](auto& b) { putLe32(b, 52 + 4, 0xfffffff0u); }, CannotLoad},
        {"segment without file bytes at an offset past the end",
         [](auto& b) {
             // Offset 52 is the first program header, because build places the table straight
             // after the header. Its file size (+16) is zeroed and its offset (+4) made huge,
             // which shows that an offset is not range-checked when there are no file bytes to
             // read.
             putLe32(b, 52 + 16, 0);
             putLe32(b, 52 + 4, 0xfffffff0u);
         },
         Loads},
        {"section header table past the end", [](auto& b) { putLe32(b, kShoff, uint32_t(b.size()) - 40); }, CannotLoad},
        {"section header count huge", [](auto& b) { putLe16(b, kShnum, 0xffff); }, CannotLoad},
        {"section header entry too small", [](auto& b) { putLe16(b, kShentsize, 20); }, NoSectionHeaders},
        {"no section headers", [](auto& b) { putLe16(b, kShnum, 0); }, NoSectionHeaders},
    };
    // Built once. Each row mutates its own copy of it.
    const std::vector<uint8_t> base = smallProgram().build();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = base;
        row.change(bytes);
        TempFile file(bytes);
        RecompilerReporter reporter;
        ElfParser parser(file.path());
        parser.reporter = &reporter;
        const bool ok = parser.parse();
        const std::vector<std::string> events = eventLines(reporter);
        switch (row.outcome) {
        case Loads:
            EXPECT_TRUE(ok);
            // The five sections are the null section, .text, .data, .bss and .shstrtab.
            EXPECT_EQ(parser.getSections().size(), 5u);
            break;
        case CannotLoad:
            EXPECT_FALSE(ok);
            // The error text carries the temporary file's path, so it is rebuilt for each row.
            EXPECT_EQ(events, std::vector<std::string>{"error|elf|Could not load ELF file: " + file.path()});
            break;
        case NotMips:
            EXPECT_FALSE(ok);
            EXPECT_EQ(events, std::vector<std::string>{"error|elf|Not a MIPS ELF file"});
            break;
        case NoSectionHeaders:
            EXPECT_TRUE(ok);
            ASSERT_EQ(parser.getSections().size(), 2u);
            EXPECT_EQ(parser.getSections()[0].name, "LOAD0");
            EXPECT_EQ(parser.getSections()[1].name, "LOAD0.bss");
            break;
        }
    }
}

// Each path fails the same way: parse returns false, exactly one error event naming the path is
// reported, and the section list stays empty.
TEST(ElfAcceptance, MissingOrUnreadableFileCannotBeLoaded) {
    // A directory opens as a stream too, with its end at the largest offset;
    // a device may never end.
    for (const std::string& path :
         {std::string("/nonexistent/dir/game.elf"), std::string(BINARY_DIR), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        RecompilerReporter reporter;
        ElfParser parser(path);
        parser.reporter = &reporter;
        EXPECT_FALSE(parser.parse());
        EXPECT_EQ(eventLines(reporter), std::vector<std::string>{"error|elf|Could not load ELF file: " + path});
        EXPECT_TRUE(parser.getSections().empty());
        ElfParser silent(path);  // no reporter: nothing reported, no crash
        EXPECT_FALSE(silent.parse());
    }
}

// Byte 4 set to 2 marks ELF64, where the entry is an 8-byte field at offset 24. Only its low word,
// 0x12345678, survives. All table fields stay zero, so there are no sections.
TEST(ElfAcceptance, OtherClassAndByteOrderAreReadToo) {
    // A bare ELF64 header for MIPS with no tables.
    std::vector<uint8_t> elf64(64, 0);
    elf64[0] = 0x7f, elf64[1] = 'E', elf64[2] = 'L', elf64[3] = 'F', elf64[4] = 2, elf64[5] = 1, elf64[6] = 1;
    putLe16(elf64, 18, 8);
    putLe32(elf64, 24, 0x12345678);
    putLe32(elf64, 28, 0x9);  // entry above 32 bits: truncated
    TempFile f64(elf64);
    ElfParser p64(f64.path());
    ASSERT_TRUE(p64.parse());
    EXPECT_EQ(p64.getEntryPoint(), 0x12345678u);
    EXPECT_TRUE(p64.getSections().empty());

    // A big-endian ELF32 header: machine 8 stored high byte first.
    std::vector<uint8_t> be(52, 0);
    // Byte 5 set to 2 marks big-endian data, so every multi-byte field is read high byte first.
    be[0] = 0x7f, be[1] = 'E', be[2] = 'L', be[3] = 'F', be[4] = 1, be[5] = 2, be[6] = 1;
    be[18] = 0, be[19] = 8;
    // The entry bytes 00 10 00 08 read big-endian as 0x00100008.
    be[24] = 0x00, be[25] = 0x10, be[26] = 0x00, be[27] = 0x08;
    TempFile fbe(be);
    ElfParser pbe(fbe.path());
    ASSERT_TRUE(pbe.parse());
    EXPECT_EQ(pbe.getEntryPoint(), 0x00100008u);
}

// Re-parsing the same path after its contents change must fail without dropping the earlier
// results. The section list, the .text data pointer, readWord and the bytes behind that pointer
// must all still show the first parse.
TEST(ElfAcceptance, FailedParseKeepsEarlierListsAndBytes) {
    const std::vector<uint8_t> good = smallProgram().build();
    TempFile file(good);
    ElfParser parser(file.path());
    ASSERT_TRUE(parser.parse());
    const std::vector<Section> before = parser.getSections();
    // Index 1 is .text, and index 0 is the null section.
    const uint8_t* textBytes = before[1].data;
    ASSERT_NE(textBytes, nullptr);

    // Replace the file with something that cannot be loaded, then with another machine.
    for (const std::vector<uint8_t>& replacement : {std::vector<uint8_t>{1, 2, 3}, [&] {
             std::vector<uint8_t> b = good;
             putLe16(b, 18, 3);
             return b;
         }()}) {
        {
            // Overwrites the file at the same path, so the parser's next parse reads the
            // replacement. The first replacement is too short to load, and the second changes the
            // machine to 3.
            std::FILE* out = std::fopen(file.path().c_str(), "wb");
            std::fwrite(replacement.data(), 1, replacement.size(), out);
            std::fclose(out);
        }
        // Both replacements fail, and in each case the earlier lists and bytes must remain.
        EXPECT_FALSE(parser.parse());
        ASSERT_EQ(parser.getSections().size(), before.size());
        EXPECT_EQ(parser.getSections()[1].data, textBytes);
        EXPECT_EQ(parser.readWord(0x100000), mips::ret);
        EXPECT_EQ(textBytes[0], 0x08);
    }
}

// The added names probe how code is classified. The .vutext and .DVP.overlay sections, and names
// that extend them with a dotted suffix, are not code despite the exec flag, while .vutextual is
// code. The allocated, non-exec .empty counts as read-only data, and the unallocated .comment gets
// no kind.
TEST(ElfSections, RecordsFollowTheHeaders) {
    ElfBuilder b = smallProgram();
    b.add({".vutext", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x200000, words({0})});
    b.add({".vutext.part", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x200010, words({0})});
    b.add({".DVP.overlay", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x200020, words({0})});
    b.add({".DVP.overlay.foo", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x200030, words({0})});
    b.add({".vutextual", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x200040, words({0})});
    b.add({".empty", SHT_PROGBITS, SHF_ALLOC, 0x200050, {}});
    b.add({".comment", SHT_PROGBITS, 0, 0, words({7})});
    const ParseResult r = parseBytes(b.build());
    ASSERT_TRUE(r.ok);
    struct Expect {
        const char* name;
        uint32_t address, size;
        bool code, data, bss, readOnly;
    };
    // The indices run from the null section, through smallProgram's three sections and the seven
    // added ones, to .shstrtab at index 11.
    const std::vector<Expect> expected = {
        {"", 0, 0, false, false, false, true},
        {".text", 0x100000, 16, true, false, false, true},
        {".data", 0x100100, 8, false, true, false, false},
        {".bss", 0x100200, 0x40, false, true, true, false},
        {".vutext", 0x200000, 4, false, false, false, true},
        {".vutext.part", 0x200010, 4, false, false, false, true},
        {".DVP.overlay", 0x200020, 4, false, false, false, true},
        {".DVP.overlay.foo", 0x200030, 4, false, false, false, true},
        {".vutextual", 0x200040, 4, true, false, false, true},
        {".empty", 0x200050, 0, false, true, false, true},
        {".comment", 0, 4, false, false, false, true},
        {".shstrtab", 0, 0, false, false, false, true},
    };
    ASSERT_EQ(r.sections.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const Section& s = r.sections[i];
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_EQ(s.address, expected[i].address);
        // The last entry's size is not compared, because build computes it from the section names.
        if (i + 1 < expected.size()) {
            EXPECT_EQ(s.size, expected[i].size);
        }
        EXPECT_EQ(s.isCode, expected[i].code);
        EXPECT_EQ(s.isData, expected[i].data);
        EXPECT_EQ(s.isBSS, expected[i].bss);
        EXPECT_EQ(s.isReadOnly, expected[i].readOnly);
    }
    EXPECT_TRUE(r.events.empty());
}

TEST(ElfSections, DataPointsIntoTheFileBytesOrIsNull) {
    ElfBuilder b = smallProgram();
    const std::vector<uint8_t> bytes = b.build();
    TempFile file(bytes);
    ElfParser parser(file.path());
    ASSERT_TRUE(parser.parse());
    const auto& s = parser.getSections();
    EXPECT_EQ(s[0].data, nullptr);  // null section: size 0
    ASSERT_NE(s[1].data, nullptr);
    // .text's bytes must be exactly the file bytes at the section's recorded offset.
    EXPECT_EQ(std::vector<uint8_t>(s[1].data, s[1].data + 16),
              std::vector<uint8_t>(bytes.begin() + s[1].offset, bytes.begin() + s[1].offset + 16));
    EXPECT_EQ(s[3].data, nullptr);  // NOBITS

    // A section whose bytes lie past the end of the file keeps its size.
    std::vector<uint8_t> broken = bytes;
    // shoff + 40 * 2 + 16 is sh_offset in section 2's header, which is .data.
    const uint32_t shoff = getLe32(broken, kShoff);
    putLe32(broken, shoff + 40 * 2 + 16, 0x7fff0000);  // .data offset
    const ParseResult r = parseBytes(broken);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sections[2].size, 8u);
    // A second, live parser is needed because parseBytes cleared the data pointers and destroyed
    // its parser.
    TempFile brokenFile(broken);
    ElfParser brokenParser(brokenFile.path());
    ASSERT_TRUE(brokenParser.parse());
    EXPECT_EQ(brokenParser.getSections()[2].data, nullptr);
    // Reading an address inside a section that has no bytes throws instead of returning a value.
    EXPECT_THROW(brokenParser.readWord(0x100100), std::runtime_error);
}

TEST(ElfSections, SectionHeadersAtAWiderStride) {
    // The same section header table written again at the end of the file,
    // each entry followed by filler bytes up to the larger entry size.
    auto widened = [](const std::vector<uint8_t>& bytes, uint16_t stride) {
        // Copies the original table to the end of the file at a wider entry stride, filling each
        // gap with 0xee. It then repoints e_shoff and e_shentsize; the old table stays in place
        // but is unreferenced.
        const uint32_t shoff = getLe32(bytes, kShoff);
        const uint16_t shnum = uint16_t(bytes[kShnum] | bytes[kShnum + 1] << 8);
        std::vector<uint8_t> out = bytes;
        const uint32_t newOffset = uint32_t(out.size());
        for (size_t i = 0; i < shnum; ++i) {
            out.insert(out.end(), bytes.begin() + shoff + 40 * i, bytes.begin() + shoff + 40 * (i + 1));
            // Pads every copied 40-byte header up to the stride; for example, stride 64 adds 24
            // filler bytes.
            out.resize(out.size() + stride - 40, 0xee);
        }
        putLe32(out, kShoff, newOffset);
        putLe16(out, kShentsize, stride);
        return out;
    };
    for (const std::string& source : {std::string("small program"), fixturePath("symbols")}) {
        const std::vector<uint8_t> original = source == "small program" ? smallProgram().build() : readFile(source);
        // Strides 44 and 64 both exceed the 40-byte record. The parse results must match the plain
        // file field for field, and offsets match too because the section contents do not move.
        for (uint16_t stride : {44, 64}) {
            SCOPED_TRACE(source + " at stride " + std::to_string(stride));
            TempFile plainFile(original), wideFile(widened(original, stride));
            ElfParser plain(plainFile.path()), wide(wideFile.path());
            ASSERT_TRUE(plain.parse());
            ASSERT_TRUE(wide.parse());
            const auto& expected = plain.getSections();
            const auto& actual = wide.getSections();
            ASSERT_EQ(actual.size(), expected.size());
            for (size_t i = 0; i < actual.size(); ++i) {
                SCOPED_TRACE(expected[i].name);
                EXPECT_EQ(actual[i].name, expected[i].name);
                EXPECT_EQ(actual[i].address, expected[i].address);
                EXPECT_EQ(actual[i].size, expected[i].size);
                EXPECT_EQ(actual[i].offset, expected[i].offset);
                EXPECT_EQ(std::tie(actual[i].isCode, actual[i].isData, actual[i].isBSS, actual[i].isReadOnly),
                          std::tie(expected[i].isCode, expected[i].isData, expected[i].isBSS, expected[i].isReadOnly));
                // The bytes are compared only when both pointers are set; otherwise only their
                // nullness must agree.
                EXPECT_EQ(actual[i].data == nullptr, expected[i].data == nullptr);
                if (actual[i].data && expected[i].data) {
                    EXPECT_EQ(std::memcmp(actual[i].data, expected[i].data, actual[i].size), 0);
                }
            }
            // Symbols and relocations are reached through section headers, so their counts must
            // survive the wider stride too.
            EXPECT_EQ(wide.getSymbols().size(), plain.getSymbols().size());
            EXPECT_EQ(wide.getRelocations().size(), plain.getRelocations().size());
        }
    }
}

TEST(ElfSections, MatchReadelfForBuiltPrograms) {
    for (const char* name : {"symbols", "dwarf2", "dwarf4", "dwarf5", "dwarf_ranges", "discovery_O2.stripped"}) {
        SCOPED_TRACE(name);
        const std::string path = fixturePath(name);
        ElfParser parser(path);
        ASSERT_TRUE(parser.parse());
        // Compares every parsed section with readelf's listing for the same fixture.
        expectSectionsMatchReadelf(parser.getSections(), path);
    }
}

// The rows show that a loadable segment is named by its program header index (LOAD1 after a
// PT_NOTE), and that memory beyond the file bytes becomes a separate .bss piece. Pieces are
// ordered by address. PF_X makes a piece code and read-only, PF_R adds data, and PF_W makes it
// writable data.
TEST(ElfSegments, FileWithoutSectionHeadersUsesLoadableSegments) {
    struct Row {
        const char* what;
        std::vector<NewSegment> segments;
        std::vector<std::tuple<std::string, uint32_t, uint32_t, bool, bool, bool, bool>> expected;  // name, addr, size, code, data, bss, ro
        std::string event;
    };
    const std::vector<uint8_t> file100(0x100, 0x11);
    // In the first row the 0x100 file bytes and memory size 0x180 give LOAD1 at 0x100000 of size
    // 0x100, and LOAD1.bss at 0x100100 of size 0x80.
    const std::vector<Row> rows = {
        {"note then load with a tail",
         {{PT_NOTE, PF_R, 0, words({1, 2}), 0}, {PT_LOAD, PF_R | PF_X, 0x100000, file100, 0x180}},
         {{"LOAD1", 0x100000, 0x100, true, true, false, true}, {"LOAD1.bss", 0x100100, 0x80, false, true, true, false}},
         "info|elf|ELF has no section headers; using loadable segments as sections (2 entries)."},
        {"memory only", {{PT_LOAD, PF_R | PF_W, 0x200000, {}, 0x40}},
         {{"LOAD0.bss", 0x200000, 0x40, false, true, true, false}},
         "info|elf|ELF has no section headers; using loadable segments as sections (1 entries)."},
        {"equal sizes, sorted by address",
         {{PT_LOAD, PF_W, 0x300000, words({1}), 4}, {PT_LOAD, PF_X, 0x100000, words({2}), 4}},
         {{"LOAD1", 0x100000, 4, true, false, false, true}, {"LOAD0", 0x300000, 4, false, true, false, false}},
         "info|elf|ELF has no section headers; using loadable segments as sections (2 entries)."},
        {"no loadable segment", {{PT_NOTE, PF_R, 0, words({1}), 4}}, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ElfBuilder b;
        b.withSectionHeaders = false;
        b.segments = row.segments;
        const std::vector<uint8_t> bytes = b.build();
        TempFile file(bytes);
        RecompilerReporter reporter;
        ElfParser parser(file.path());
        parser.reporter = &reporter;
        ASSERT_TRUE(parser.parse());
        const auto& sections = parser.getSections();
        ASSERT_EQ(sections.size(), row.expected.size());
        for (size_t i = 0; i < sections.size(); ++i) {
            const auto& [name, addr, size, code, data, bss, ro] = row.expected[i];
            EXPECT_EQ(sections[i].name, name);
            EXPECT_EQ(sections[i].address, addr);
            EXPECT_EQ(sections[i].size, size);
            EXPECT_EQ(sections[i].isCode, code);
            EXPECT_EQ(sections[i].isData, data);
            EXPECT_EQ(sections[i].isBSS, bss);
            EXPECT_EQ(sections[i].isReadOnly, ro);
            // Only the .bss pieces lack bytes.
            EXPECT_EQ(sections[i].data == nullptr, bss);
        }
        const auto events = eventLines(reporter);
        // A file with no loadable segment yields no sections and reports nothing.
        EXPECT_EQ(events, row.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.event});
    }
}

// Zeroing the section count of a real binary forces the segment fallback. The expected pieces come
// from readelf's LOAD rows: a file part when the file size is nonzero, and a .bss tail when the
// memory size exceeds it.
TEST(ElfSegments, StrippedHeadersOfABuiltProgramMatchReadelfSegments) {
    const std::string path = fixturePath("symbols");
    std::vector<uint8_t> bytes = readFile(path);
    ASSERT_GE(bytes.size(), 52u);
    putLe16(bytes, kShnum, 0);
    TempFile file(bytes);
    ElfParser parser(file.path());
    ASSERT_TRUE(parser.parse());
    std::vector<std::tuple<uint32_t, uint32_t, bool>> expected;  // address, size, bss
    const auto segments = readelfSegments(path);
    ASSERT_FALSE(segments.empty());
    for (const ReadelfSegment& s : segments) {
        if (s.type != "LOAD") continue;
        if (s.fileSize) expected.emplace_back(uint32_t(s.address), uint32_t(s.fileSize), false);
        if (s.memorySize > s.fileSize)
            expected.emplace_back(uint32_t(s.address + s.fileSize), uint32_t(s.memorySize - s.fileSize), true);
    }
    // The tuples sort by address, then size, then the .bss flag, matching the parser's address
    // order.
    std::stable_sort(expected.begin(), expected.end());
    std::vector<std::tuple<uint32_t, uint32_t, bool>> actual;
    for (const Section& s : parser.getSections()) actual.emplace_back(s.address, s.size, s.isBSS);
    EXPECT_EQ(actual, expected);
    // Code is still found: the entry point lies in the executable segment.
    const auto functions = parser.extractFunctions();
    EXPECT_TRUE(std::any_of(functions.begin(), functions.end(),
                            [&](const auto& f) { return f.start == parser.getEntryPoint(); }));
}

TEST(ElfSymbols, MatchReadelfForABuiltProgram) {
    const std::string path = fixturePath("symbols");
    ElfParser parser(path);
    ASSERT_TRUE(parser.parse());
    std::vector<ReadelfSymbol> expected;
    // Unnamed and SECTION symbols are dropped, which matches what the parser keeps; the rest must
    // appear in the same order.
    for (const ReadelfSymbol& s : readelfSymbols(path))
        if (!s.name.empty() && s.type != "SECTION") expected.push_back(s);
    const auto& symbols = parser.getSymbols();
    ASSERT_EQ(symbols.size(), expected.size());
    bool sawImported = false, sawWeak = false;
    for (size_t i = 0; i < symbols.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(symbols[i].name, expected[i].name);
        EXPECT_EQ(symbols[i].address, expected[i].value);
        EXPECT_EQ(symbols[i].size, expected[i].size);
        EXPECT_EQ(symbols[i].isFunction, expected[i].type == "FUNC");
        EXPECT_EQ(symbols[i].isImported, expected[i].ndx == "UND");
        // Only defined GLOBAL symbols are exported; a defined WEAK symbol is not.
        EXPECT_EQ(symbols[i].isExported, expected[i].bind == "GLOBAL" && expected[i].ndx != "UND");
        sawImported |= symbols[i].isImported;
        // Both flags guard the fixture itself, so the import and weak checks above are not passing
        // vacuously.
        sawWeak |= expected[i].bind == "WEAK" && expected[i].ndx != "UND" && !symbols[i].isExported;
    }
    EXPECT_TRUE(sawImported);
    EXPECT_TRUE(sawWeak);
}

TEST(ElfRelocations, MatchReadelfForABuiltProgram) {
    const std::string path = fixturePath("symbols");
    ElfParser parser(path);
    ASSERT_TRUE(parser.parse());
    const auto expected = readelfRelocations(path);
    const auto& relocations = parser.getRelocations();
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(relocations.size(), expected.size());
    std::set<std::string> sectionNames;
    for (const Section& s : parser.getSections()) sectionNames.insert(s.name);
    for (size_t i = 0; i < relocations.size(); ++i) {
        const auto& r = relocations[i];
        EXPECT_EQ(r.offset, expected[i].offset);
        EXPECT_EQ(r.info, expected[i].info);
        // The symbol index and the type are the top 24 bits and the low byte of the info word.
        EXPECT_EQ(r.symbolIndex, expected[i].info >> 8);
        EXPECT_EQ(r.type, expected[i].info & 0xff);
        // The fixture's relocations carry no addend field, so each must read as 0.
        EXPECT_EQ(r.addend, 0);
        // readelf shows a section symbol by its section's name; the record has the symbol's own (empty) name.
        if (sectionNames.count(expected[i].name) && r.symbolName.empty()) continue;
        EXPECT_EQ(r.symbolName, expected[i].name);
    }
}

namespace {

// A file with one code section (index 1), a string table (2), and the given
// symbol and relocation sections after them.
struct SymbolFile {
    // Sections added by a row start at index 3. The string table's bytes are filled in only at
    // build, so every string added during setup ends up in it, and build must come after the last
    // add.
    ElfBuilder builder;
    StringTable strings;
    SymbolFile() {
        builder.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x100000, words({mips::ret, mips::nop})});
        builder.add({".strtab", SHT_STRTAB, 0, 0, {}});
    }
    std::vector<uint8_t> build() {
        // sections[1] is the second added section, the .strtab at ELF index 2.
        builder.sections[1].data = strings.bytes;
        return builder.build();
    }
};

NewSection table(const char* name, uint32_t type, std::vector<uint8_t> data, uint32_t link, uint32_t info,
                  uint32_t entrySize) {
    NewSection s{name, type, 0, 0, std::move(data)};
    s.link = link;
    s.info = info;
    s.entrySize = entrySize;
    return s;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An Elf32_Rel record is 8 bytes. The symbol is shifted left 8, so only its low 24 bits survive.
std::vector<uint8_t> rel(uint32_t offset, uint32_t symbol, uint32_t type) {
    std::vector<uint8_t> out;
    putLe32(out, 0, offset);
    putLe32(out, 4, symbol << 8 | type);
    return out;
}

// An Elf32_Rela record is 12 bytes, and a negative addend is stored as its two's-complement word.
std::vector<uint8_t> rela(uint32_t offset, uint32_t symbol, uint32_t type, int32_t addend) {
    std::vector<uint8_t> out = rel(offset, symbol, type);
    putLe32(out, 8, uint32_t(addend));
    return out;
}

}  // namespace

// Table links of 2 name .strtab, and relocation links of 3 name the .symtab a row adds first. The
// number in each warning is the index of the offending section.
TEST(ElfSymbols, MalformedSymbolAndRelocationSections) {
    struct Outcome {
        std::vector<std::string> symbolNames;
        std::vector<std::string> relocations;  // "offset/symbolIndex/type/addend/name"
        std::vector<std::string> events;
    };
    struct Row {
        const char* what;
        std::function<void(SymbolFile&)> setup;
        Outcome expected;
    };
    // Gives the null record, then alpha (function, global) and beta (object, local), both in
    // section 1; the unnamed null record is skipped when read.
    auto goodSymbols = [](SymbolFile& f) {
        const uint32_t a = f.strings.add("alpha"), b = f.strings.add("beta");
        return concat({symbolRecord(0, 0, 0, 0, 0, 0), symbolRecord(a, 0x100000, 8, 2, 1, 1),
                       symbolRecord(b, 0x100004, 0, 1, 0, 1)});
    };
    const std::vector<Row> rows = {
        {"symbols read in order, unnamed skipped",
         [&](SymbolFile& f) { f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 2, 0, 16)); },
         {{"alpha", "beta"}, {}, {}}},
        {"dynamic symbols too",
         [&](SymbolFile& f) { f.builder.add(table(".dynsym", SHT_DYNSYM, goodSymbols(f), 2, 0, 16)); },
         {{"alpha", "beta"}, {}, {}}},
        {"string table link out of bounds",
         [&](SymbolFile& f) { f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 99, 0, 16)); },
         {{}, {}, {"warning|elf|Symbol section link out of bounds: 99"}}},
        {"entry size 0 gives nothing silently",
         [&](SymbolFile& f) { f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 2, 0, 0)); },
         {{}, {}, {}}},
        {"entry size below the record",
         [&](SymbolFile& f) { f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 2, 0, 8)); },
         {{}, {}, {"warning|elf|Symbol section entry size or data invalid: 3"}}},
        {"entry size above the record is the stride",
         [&](SymbolFile& f) {
             // Each record is padded to 24 bytes and the entry size is 24, so the reader must step
             // by the entry size and ignore the filler.
             const uint32_t a = f.strings.add("wide");
             auto rec = symbolRecord(a, 0x100000, 4, 2, 1, 1);
             rec.resize(24, 0xee);
             f.builder.add(table(".symtab", SHT_SYMTAB, concat({rec, rec}), 2, 0, 24));
         },
         {{"wide", "wide"}, {}, {}}},
        {"names outside the table or without terminator read as empty",
         [&](SymbolFile& f) {
             // "ok" sits at offset 1 right after the leading zero. Only the symbol naming offset 1
             // survives; the out-of-range offset and the unterminated name both read as empty and
             // are skipped.
             f.strings.add("ok");
             f.strings.bytes.push_back('x');  // "x" without a terminating zero at the end of the table
             const uint32_t unterminated = uint32_t(f.strings.bytes.size() - 1);
             f.builder.add(table(".symtab", SHT_SYMTAB, concat({symbolRecord(1, 1, 0, 0, 0, 1), symbolRecord(0x7fffffff, 2, 0, 0, 0, 1),
                                    symbolRecord(unterminated, 3, 0, 0, 0, 1)}), 2, 0, 16));
         },
         {{"ok"}, {}, {}}},
        {"huge symbol count beyond the file",
         [&](SymbolFile& f) {
             f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 2, 0, 16));
         },
         {{}, {}, {"warning|elf|Symbol section entry size or data invalid: 3"}}},
        {"REL and RELA entries",
         [&](SymbolFile& f) {
             f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 2, 0, 16));
             // Symbol indices count the null symbol, so 1 names alpha. Index 0 and the
             // out-of-range index 7 give empty names instead of failing.
             f.builder.add(table(".rel.text", SHT_REL, concat({rel(0x100000, 1, 4), rel(0x100004, 0, 5), rel(8, 7, 6)}), 3, 1, 8));
             f.builder.add(table(".rela.text", SHT_RELA, concat({rela(0x100008, 2, 4, -16)}), 3, 1, 12));
         },
         {{"alpha", "beta"},
          {"100000/1/4/0/alpha", "100004/0/5/0/", "8/7/6/0/", "100008/2/4/-16/beta"},
          {}}},
        {"empty symbol and relocation sections give nothing silently",
         [&](SymbolFile& f) {
             // Symbol 1 does not exist in the empty table, so the one relocation keeps its index
             // but gets an empty name.
             f.builder.add(table(".symtab", SHT_SYMTAB, {}, 2, 0, 16));
             f.builder.add(table(".rel.dyn", SHT_REL, {}, 3, 0, 8));
             f.builder.add(table(".rela.dyn", SHT_RELA, {}, 3, 0, 12));
             f.builder.add(table(".rel.text", SHT_REL, rel(0x100000, 1, 4), 3, 1, 8));
         },
         {{}, {"100000/1/4/0/"}, {}}},
        {"empty symbol section with too small an entry size still warns",
         [&](SymbolFile& f) { f.builder.add(table(".symtab", SHT_SYMTAB, {}, 2, 0, 8)); },
         {{}, {}, {"warning|elf|Symbol section entry size or data invalid: 3"}}},
        {"relocation link out of bounds",
         [&](SymbolFile& f) { f.builder.add(table(".rel.text", SHT_REL, rel(0, 0, 0), 50, 1, 8)); },
         {{}, {}, {"warning|elf|Relocation section link out of bounds: 50"}}},
        {"linked symbol table's own link out of bounds",
         [&](SymbolFile& f) {
             // The failing symbol table is reported twice, once on its own and once when the
             // relocation section reads it through its link, and the relocation is then dropped.
             f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 77, 0, 16));
             f.builder.add(table(".rel.text", SHT_REL, rel(0, 1, 4), 3, 1, 8));
         },
         {{}, {}, {"warning|elf|Symbol section link out of bounds: 77",
                   "warning|elf|Symbol section link out of bounds (in relocation): 77"}}},
        {"relocation entry sizes",
         [&](SymbolFile& f) {
             f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 2, 0, 16));
             // Entry size 4 on REL (section 4) and 8 on RELA (section 5) fall below their records
             // and warn, while entry size 0 (section 6) yields nothing silently.
             f.builder.add(table(".rel.a", SHT_REL, rel(0, 1, 4), 3, 1, 4));
             f.builder.add(table(".rela.b", SHT_RELA, rela(0, 1, 4, 1), 3, 1, 8));
             f.builder.add(table(".rel.c", SHT_REL, rel(0, 1, 4), 3, 1, 0));
         },
         {{"alpha", "beta"}, {}, {"warning|elf|Relocation section entry size or data invalid: 4",
                                  "warning|elf|Relocation section entry size or data invalid: 5"}}},
        {"relocation bytes beyond the file",
         [&](SymbolFile& f) {
             f.builder.add(table(".symtab", SHT_SYMTAB, goodSymbols(f), 2, 0, 16));
             f.builder.add(table(".rel.text", SHT_REL, rel(0, 1, 4), 3, 1, 8));
         },
         {{"alpha", "beta"}, {}, {"warning|elf|Relocation section entry size or data invalid: 4"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SymbolFile f;
        row.setup(f);
        std::vector<uint8_t> bytes = f.build();
        const uint32_t shoff = getLe32(bytes, kShoff);
        const std::string what = row.what;
        // Section 3 is the .symtab, and +20 is its sh_size; the patched size no longer fits in the
        // file.
        if (what == "huge symbol count beyond the file") putLe32(bytes, shoff + 40 * 3 + 20, 0x7ffffff0);
        // Section 4 is the .rel.text, and +16 is its sh_offset, which is moved past the end of the
        // file.
        if (what == "relocation bytes beyond the file") putLe32(bytes, shoff + 40 * 4 + 16, 0xfffffff8);
        TempFile file(bytes);
        RecompilerReporter reporter;
        ElfParser parser(file.path());
        parser.reporter = &reporter;
        ASSERT_TRUE(parser.parse());
        Outcome actual;
        for (const auto& s : parser.getSymbols()) actual.symbolNames.push_back(s.name);
        for (const auto& r : parser.getRelocations()) {
            char buf[128];
            // Prints offset in hex, symbol index, type, signed addend, then the symbol name, for
            // example 100008/2/4/-16/beta.
            std::snprintf(buf, sizeof buf, "%x/%u/%u/%d/", r.offset, r.symbolIndex, r.type, r.addend);
            actual.relocations.push_back(buf + r.symbolName);
            // The info word must stay consistent with the two fields split out of it.
            EXPECT_EQ(r.info, r.symbolIndex << 8 | r.type);
        }
        actual.events = eventLines(reporter);
        EXPECT_EQ(actual.symbolNames, row.expected.symbolNames);
        EXPECT_EQ(actual.relocations, row.expected.relocations);
        EXPECT_EQ(actual.events, row.expected.events);
    }
}

TEST(ElfSymbols, SymbolFlagsFollowTypeBindingAndSection) {
    SymbolFile f;
    const uint32_t fn = f.strings.add("fn"), obj = f.strings.add("obj"), undef = f.strings.add("undef"),
                   weak = f.strings.add("weak");
    // The four records are a defined global function, a local object, an undefined global function
    // (section 0) and a defined weak function (bind 2).
    f.builder.add(table(".symtab", SHT_SYMTAB, concat({symbolRecord(fn, 0x100000, 8, 2, 1, 1), symbolRecord(obj, 0x100004, 4, 1, 0, 1),
                           symbolRecord(undef, 0, 0, 2, 1, 0), symbolRecord(weak, 0x100000, 8, 2, 2, 1)}), 2, 0, 16));
    TempFile file(f.build());
    ElfParser parser(file.path());
    ASSERT_TRUE(parser.parse());
    const auto& s = parser.getSymbols();
    ASSERT_EQ(s.size(), 4u);
    // Exported means global and defined, imported means undefined, and neither flag depends on the
    // symbol type.
    EXPECT_TRUE(s[0].isFunction && s[0].isExported && !s[0].isImported);
    EXPECT_TRUE(!s[1].isFunction && !s[1].isExported && !s[1].isImported);
    EXPECT_TRUE(s[2].isFunction && !s[2].isExported && s[2].isImported);
    EXPECT_TRUE(s[3].isFunction && !s[3].isExported && !s[3].isImported);
}

TEST(ElfFuzzSeed, SeedProgramReachesEveryPartOfTheLoader) {
    // The fuzzers mutate this program; it must exercise symbols, relocations,
    // debug information and the code scan before any mutation.
    TempFile file(fuzzseed::seedProgram());
    RecompilerReporter reporter;
    ElfParser parser(file.path());
    parser.reporter = &reporter;
    ASSERT_TRUE(parser.parse());
    // Nonzero counts of symbols, relocations and named functions, with no events reported, show
    // that the unmutated seed loads cleanly through every stage.
    EXPECT_EQ(parser.getSymbols().size(), 4u);
    EXPECT_EQ(parser.getRelocations().size(), 3u);
    std::vector<std::string> names;
    for (const auto& f : parser.getParsedFunctions()) names.push_back(f.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "f"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "_Z1gv"), names.end());
    EXPECT_GE(names.size(), 4u);
    EXPECT_TRUE(reporter.events.empty());
}

TEST(ElfAcceptance, RewrittenHeadersOfABuiltProgram) {
    const std::string path = fixturePath("symbols");
    const std::vector<uint8_t> original = readFile(path);
    ASSERT_GE(original.size(), 52u);
    const uint32_t shoff = getLe32(original, kShoff);
    const uint16_t shnum = uint16_t(original[kShnum] | original[kShnum + 1] << 8);
    // Header offset of the first section of `type`, and its index.
    auto headerOf = [&](uint32_t type) -> std::pair<size_t, size_t> {
        // The first match wins. A result of {0, 0} means no section of that type exists, which the
        // ASSERT_NE checks below rule out.
        for (size_t i = 0; i < shnum; ++i)
            if (getLe32(original, shoff + 40 * i + 4) == type) return {shoff + 40 * i, i};
        return {0, 0};
    };
    const size_t symtabHeader = headerOf(SHT_SYMTAB).first, symtabIndex = headerOf(SHT_SYMTAB).second;
    const size_t relHeader = headerOf(SHT_REL).first, relIndex = headerOf(SHT_REL).second;
    ASSERT_NE(symtabHeader, 0u);
    ASSERT_NE(relHeader, 0u);
    ElfParser originalParser(path);
    ASSERT_TRUE(originalParser.parse());
    const size_t originalRelocations = originalParser.getRelocations().size();
    ASSERT_GT(originalRelocations, 0u);
    // One warning comes from the symbol table itself, then one from each REL section that reads it
    // through its link.
    std::vector<std::string> brokenLinkEvents = {"warning|elf|Symbol section link out of bounds: 999"};
    for (size_t i = 0; i < shnum; ++i)
        if (getLe32(original, shoff + 40 * i + 4) == SHT_REL)
            brokenLinkEvents.push_back("warning|elf|Symbol section link out of bounds (in relocation): 999");

    struct Row {
        std::string what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool loads;
        std::vector<std::string> events;
        bool symbols;
        bool allRelocations;  // false: those of the broken section are missing
    };
    // For rows that load, symbols says whether any symbols remain. When allRelocations is false,
    // fewer relocations than the original must remain. A bad symbol entry size drops the symbols
    // but keeps all relocations, while a bad string table link drops both.
    const std::vector<Row> rows = {
        {"truncated inside the section header table", [&](auto& b) { b.resize(shoff + 40); }, false,
         {"error|elf|Could not load ELF file: "}, false, false},
        {"truncated inside the header", [](auto& b) { b.resize(30); }, false,
         {"error|elf|Could not load ELF file: "}, false, false},
        {"program header entries too small", [](auto& b) { putLe16(b, kPhentsize, 31); }, false,
         {"error|elf|Could not load ELF file: "}, false, false},
        {"section header entries too small", [](auto& b) { putLe16(b, kShentsize, 39); }, true,
         {"info|elf|ELF has no section headers; using loadable segments as sections ("}, false, false},
        {"symbol entry size 8", [&](auto& b) { putLe32(b, symtabHeader + 36, 8); }, true,
         {"warning|elf|Symbol section entry size or data invalid: " + std::to_string(symtabIndex)}, false, true},
        {"unchanged", [](auto&) {}, true, {}, true, true},
        {"symbol string table link 999", [&](auto& b) { putLe32(b, symtabHeader + 24, 999); }, true,
         brokenLinkEvents, false, false},
        {"relocation entry size 4", [&](auto& b) { putLe32(b, relHeader + 36, 4); }, true,
         {"warning|elf|Relocation section entry size or data invalid: " + std::to_string(relIndex)}, true, false},
        {"relocation count beyond the file", [&](auto& b) { putLe32(b, relHeader + 20, 0x7ffffff8); }, true,
         {"warning|elf|Relocation section entry size or data invalid: " + std::to_string(relIndex)}, true, false},
        {"relocation bytes beyond the file", [&](auto& b) { putLe32(b, relHeader + 16, 0xfffffff0); }, true,
         {"warning|elf|Relocation section entry size or data invalid: " + std::to_string(relIndex)}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = original;
        row.change(bytes);
        TempFile file(bytes);
        RecompilerReporter reporter;
        ElfParser parser(file.path());
        parser.reporter = &reporter;
        EXPECT_EQ(parser.parse(), row.loads);
        const auto events = eventLines(reporter);
        ASSERT_EQ(events.size(), row.events.size());
        // Events are matched by prefix, because the full text carries the file path, a count or a
        // section index.
        for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].rfind(row.events[i], 0), 0u) << events[i];
        // A file that does not load has no lists worth checking.
        if (!row.loads) continue;
        EXPECT_EQ(!parser.getSymbols().empty(), row.symbols);
        if (row.allRelocations) {
            EXPECT_EQ(parser.getRelocations().size(), originalRelocations);
        } else {
            EXPECT_LT(parser.getRelocations().size(), originalRelocations);
        }
    }
}
