// The code image: overlays copied from an ELF, malformed ELFs, raw images.

#include <gtest/gtest.h>

#include <sstream>

#include "tools/vu1/code_image.h"
#include "velloc_test_support.h"

using namespace vellocTest;

namespace {

// Deterministic filler where byte k is seed + 7k modulo 256. With seed 3 the bytes are 3, 10, 17,
// …, so a copy from the wrong offset shows as a mismatch.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t k = 0; k < size; ++k)
        bytes[k] = uint8_t(seed + k * 7);
    return bytes;
}

uint32_t word(const std::vector<uint8_t>& bytes, size_t at)
{
    // The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more is
    // not shifted into the sign of an int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

// Everything one imageFromElf call reports: success, the image, the error text, and the log
// written to its stream.
struct ImageResult {
    bool ok = false;
    std::vector<uint8_t> image;
    std::string error;
    std::string log;
};

ImageResult build(const std::vector<uint8_t>& elf)
{
    ImageResult r;
    std::ostringstream log;
    // The log goes to a local stream, so each test can compare the exact lines produced.
    r.ok = imageFromElf(elf, r.image, r.error, log);
    r.log = log.str();
    return r;
}

// A valid ELF: one 288-byte overlay loaded at 0x2000 inside .vutext, copied to VU 0x1a0.
std::vector<ElfSection> oneOverlay()
{
    // Only the overlay section's size (288) matters here. Its 0xee bytes are never expected in the
    // image, whose bytes come from .vutext at the load address.
    return {{".vutext", 0x2000, pattern(288, 3)},
            {".DVP.ovlytab", 0, overlayTable({{0x2000, 0x1a0}})},
            {".DVP.overlay.a", 0, std::vector<uint8_t>(288, 0xee)}};
}

} // namespace

TEST(CodeImage, CopiesOverlayFromTheSectionHoldingItsLoadAddress)
{
    const ImageResult r = build(buildElf(oneOverlay()));
    ASSERT_TRUE(r.ok) << r.error;
    // A successful build fills the whole 16384-byte VU1 code memory.
    ASSERT_EQ(r.image.size(), 16384u);
    const std::vector<uint8_t> expected = pattern(288, 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.image.begin() + 0x1a0));
    // Everything outside the copied range, on both sides, stays zero.
    EXPECT_TRUE(std::all_of(r.image.begin(), r.image.begin() + 0x1a0, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(r.image.begin() + 0x1a0 + 288, r.image.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(r.log, "overlay 0: 288 bytes -> VU 0x1a0\n");
}

TEST(CodeImage, FaultsAndEdgeCases)
{
    struct Case {
        const char* what;
        std::vector<ElfSection> sections;
        std::string error;   // empty: success
        std::string log;
    };
    const std::vector<uint8_t> blob = pattern(0x200, 9);
    // Table rows are 12 bytes, so 25 bytes give 2 whole rows and the spare byte is ignored. Three
    // sections carry overlay names, so the counts disagree.
    const std::vector<Case> cases = {
        {"table of 25 bytes has 2 rows, 3 overlays",
         {{".data", 0x1000, blob}, {".DVP.ovlytab", 0, std::vector<uint8_t>(25, 0)},
          {".DVP.overlay", 0, {1}}, {".DVP.overlay1", 0, {1}}, {".DVP.overlay2", 0, {1}}},
         "overlay table/section count mismatch", ""},
        {"table under 12 bytes and no overlays", {{".DVP.ovlytab", 0, std::vector<uint8_t>(11, 0)}}, "", ""},
        {"no table", {{".data", 0x1000, blob}}, "no .DVP.ovlytab in ELF", ""},
        {".DVP.ovlytab2 is neither table nor overlay", {{".DVP.ovlytab2", 0, overlayTable({{0x1000, 0}})}},
         "no .DVP.ovlytab in ELF", ""},
        {"0x3f00 + 0x100 fits",
         {{".data", 0x1000, blob}, {".DVP.ovlytab", 0, overlayTable({{0x1000, 0x3f00}})},
          {".DVP.overlay", 0, std::vector<uint8_t>(0x100)}},
         "", "overlay 0: 256 bytes -> VU 0x3f00\n"},
        {"0x3f00 + 0x101 does not fit, even with no source section",
         {{".DVP.ovlytab", 0, overlayTable({{0x9000, 0x3f00}})}, {".DVP.overlay", 0, std::vector<uint8_t>(0x101)}},
         "overlay exceeds VU1 code memory", ""},
        {"VU address near 2^32 does not wrap",
         {{".data", 0x1000, blob}, {".DVP.ovlytab", 0, overlayTable({{0x1000, 0xfffffff0}})},
          {".DVP.overlay", 0, std::vector<uint8_t>(0x20)}},
         "overlay exceeds VU1 code memory", ""},
        {"load range only in an address-0 section",
         {{".DVP.ovlytab", 0, overlayTable({{0x10, 0}})}, {".DVP.overlay", 0, std::vector<uint8_t>(0x20)}},
         "overlay load address not inside any section", ""},
        {"load range runs past the section end",
         {{".data", 0x1000, blob}, {".DVP.ovlytab", 0, overlayTable({{0x1100, 0}})},
          {".DVP.overlay", 0, std::vector<uint8_t>(0x101)}},
         "overlay load address not inside any section", ""},
        {"load address near 2^32 does not wrap",
         {{".data", 0xffffff00, std::vector<uint8_t>(0x100)}, {".DVP.ovlytab", 0, overlayTable({{0xffffff80, 0}})},
          {".DVP.overlay", 0, std::vector<uint8_t>(0x100)}},
         "overlay load address not inside any section", ""},
        {"the second row's fault comes after the first row's line",
         {{".data", 0x1000, blob}, {".DVP.ovlytab", 0, overlayTable({{0x1000, 0}, {0x5000, 0}})},
          {".DVP.overlay.a", 0, std::vector<uint8_t>(8)}, {".DVP.overlay.b", 0, std::vector<uint8_t>(8)}},
         "overlay load address not inside any section", "overlay 0: 8 bytes -> VU 0x0\n"},
    };
    // Each case checks success, the exact error and the exact log. On failure the log still holds
    // lines for rows already copied, as the last case shows.
    for (const Case& c : cases) {
        const ImageResult r = build(buildElf(c.sections));
        EXPECT_EQ(r.ok, c.error.empty()) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.log, c.log) << c.what;
        if (r.ok) {
            EXPECT_EQ(r.image.size(), 16384u) << c.what;
        }
    }
}

// The later table's row (0x1010 to VU 0x40) is used. Of the two sections at 0x1000 the later one
// supplies the bytes: offset 0x1010 - 0x1000 = 16, so second[16..32) lands at 0x40. image[0x80]
// staying zero shows the earlier table's row was not applied.
TEST(CodeImage, LaterTableAndLaterSourceSectionWin)
{
    // Two tables: the later names VU 0x40. Two sections hold the load range: the later one's bytes are used.
    const std::vector<uint8_t> first = pattern(64, 1);
    const std::vector<uint8_t> second = pattern(64, 100);
    const ImageResult r = build(buildElf({{".early", 0x1000, first},
                                          {".DVP.ovlytab", 0, overlayTable({{0x1000, 0x80}})},
                                          {".late", 0x1000, second},
                                          {".DVP.ovlytab", 0, overlayTable({{0x1010, 0x40}})},
                                          {".DVP.overlay", 0, std::vector<uint8_t>(16)}}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(std::equal(second.begin() + 16, second.begin() + 32, r.image.begin() + 0x40));
    EXPECT_EQ(r.image[0x80], 0);
    EXPECT_EQ(r.log, "overlay 0: 16 bytes -> VU 0x40\n");
}

// Row 0 writes VU 0x0..0x40 and row 1 writes 0x20..0x60. Because rows are copied in order, the
// overlap 0x20..0x40 holds row 1's source bytes data[0x80..0xa0).
TEST(CodeImage, OverlappingOverlaysKeepTheLaterRowsBytes)
{
    const std::vector<uint8_t> data = pattern(0x100, 5);
    const ImageResult r = build(buildElf({{".data", 0x1000, data},
                                          {".DVP.ovlytab", 0, overlayTable({{0x1000, 0x0}, {0x1080, 0x20}})},
                                          {".DVP.overlay.a", 0, std::vector<uint8_t>(0x40)},
                                          {".DVP.overlay.b", 0, std::vector<uint8_t>(0x40)}}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x20, r.image.begin()));
    EXPECT_TRUE(std::equal(data.begin() + 0x80, data.begin() + 0xc0, r.image.begin() + 0x20));
    EXPECT_EQ(r.log, "overlay 0: 64 bytes -> VU 0x0\noverlay 1: 64 bytes -> VU 0x20\n");
}

TEST(CodeImage, HeaderFaults)
{
    // Bytes 4 and 5 of the ELF identification give the class and the byte order. 51 bytes fall one
    // short of the 52-byte ELF32 header, so even a correct magic is rejected.
    std::vector<uint8_t> magic51 = {0x7f, 'E', 'L', 'F', 1, 1};
    magic51.resize(51, 0);
    std::vector<uint8_t> valid = buildElf(oneOverlay());
    std::vector<uint8_t> class64 = valid;
    class64[4] = 2;
    std::vector<uint8_t> bigEndian = valid;
    bigEndian[5] = 2;
    // Offset 48 is the section header count. With zero headers there are no sections to search for
    // the table.
    std::vector<uint8_t> noSections = valid;
    noSections[48] = noSections[49] = 0;
    std::vector<uint8_t> badMagic = valid;
    badMagic[1] = 'e';
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        const char* error;
    } cases[] = {
        {"51 bytes with the magic", magic51, "not an ELF"},
        {"wrong magic", badMagic, "not an ELF"},
        {"class 2", class64, "not a 32-bit little-endian ELF"},
        {"data 2", bigEndian, "not a 32-bit little-endian ELF"},
        {"no section headers", noSections, "no .DVP.ovlytab in ELF"},
    };
    for (const Case& c : cases) {
        const ImageResult r = build(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
}

// Every prefix of a valid ELF and every corrupted header or table word gives
// success or one clear fault, never a read outside the file.
TEST(CodeImage, TruncatedAndCorruptedElvesFailCleanly)
{
    // Every strict prefix of the valid file, down to the empty one, must fail with a non-empty
    // error.
    const std::vector<uint8_t> valid = buildElf(oneOverlay());
    for (size_t length = 0; length < valid.size(); ++length) {
        const std::vector<uint8_t> cut(valid.begin(), valid.begin() + long(length));
        const ImageResult r = build(cut);
        EXPECT_FALSE(r.ok) << length;
        EXPECT_FALSE(r.error.empty()) << length;
    }
    // Offset 32 holds the section header table offset. ELF32 section headers are 40 bytes, and
    // fields 0, 12, 16 and 20 are the name index, address, file offset and size.
    const uint32_t shoff = valid[32] | valid[33] << 8 | valid[34] << 16 | uint32_t(valid[35]) << 24;
    std::vector<size_t> fields = {32, 48, 50};
    for (size_t header = shoff; header + 40 <= valid.size(); header += 40)
        for (size_t field : {0, 12, 16, 20})
            fields.push_back(header + field);
    // The values cover zero, one, the signed and unsigned 32-bit maxima, and values on and near
    // the 16 KiB code-memory size.
    const uint32_t values[] = {0, 1, 0x7fffffff, 0xffffffff, 0x3fe0, 0x4000, 0xfff0};
    for (size_t field : fields)
        for (uint32_t value : values) {
            std::vector<uint8_t> bad = valid;
            // The bound stops a patch from writing past the end of the buffer when a field lies
            // near the end of the file.
            for (int k = 0; k < 4 && field + k < bad.size(); ++k)
                bad[field + k] = uint8_t(value >> (8 * k));
            const ImageResult r = build(bad);
            // A corrupted file may still build. Only a failure is checked, and it must carry an
            // error message.
            if (!r.ok) {
                EXPECT_FALSE(r.error.empty()) << field << " " << value;
            }
        }
    // The table row words themselves.
    for (size_t word : {0, 4, 8})
        for (uint32_t value : values) {
            auto sections = oneOverlay();
            for (int k = 0; k < 4; ++k)
                sections[1].bytes[word + k] = uint8_t(value >> (8 * k));
            const ImageResult r = build(buildElf(sections));
            if (!r.ok) {
                EXPECT_FALSE(r.error.empty()) << word << " " << value;
            }
        }
}

TEST(CodeImage, NameRunningOffTheFileIsTruncation)
{
    std::vector<uint8_t> elf = buildElf(oneOverlay());
    // Drop the final zero of the name table by pointing the name table at the last byte.
    const uint32_t shoff = elf[32] | elf[33] << 8 | elf[34] << 16 | uint32_t(elf[35]) << 24;
    const uint16_t count = uint16_t(elf[48] | elf[49] << 8);
    // This is the file offset field of the last section header, which holds the name table.
    // Pointing it at the final byte, now 'x', leaves a name with no terminator inside the file.
    const size_t names = shoff + 40u * (count - 1) + 16;
    const uint32_t lastByte = uint32_t(elf.size() - 1);
    elf.back() = 'x';
    for (int k = 0; k < 4; ++k)
        elf[names + k] = uint8_t(lastByte >> (8 * k));
    const ImageResult r = build(elf);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ELF truncated");
}

TEST(CodeImage, EmptyNameOnTheLastZeroEndsInsideTheFile)
{
    std::vector<uint8_t> elf = buildElf(oneOverlay());
    ASSERT_EQ(elf.back(), 0);
    // The name-table section's own name moves onto the file's last byte.
    const size_t header = word(elf, 32) + 40u * (uint16_t(word(elf, 48)) - 1);
    const uint32_t nameOffset = uint32_t(elf.size() - 1 - word(elf, header + 16));
    for (int k = 0; k < 4; ++k)
        elf[header + k] = uint8_t(nameOffset >> (8 * k));
    const ImageResult r = build(elf);
    // The empty name matches nothing the builder looks for, so the build still succeeds with the
    // usual overlay.
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.log, "overlay 0: 288 bytes -> VU 0x1a0\n");
}

TEST(CodeImage, ReadFileKeepsVectorWhenMissing)
{
    std::vector<uint8_t> bytes = {1, 2, 3};
    // A failed read leaves the caller's vector as it was.
    EXPECT_FALSE(readFile(scratchDir("read_missing") + "/none", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    const std::string path = scratchDir("read_file") + "/f.bin";
    writeBytes(path, {9, 8});
    EXPECT_TRUE(readFile(path, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 8}));
}

// What each reader takes from a file of each kind: a directory opens but reads
// nothing, an endless device is read only up to the limit, and the ELF reader
// refuses a device outright.
TEST(CodeImage, ReadersBoundWhatTheyTake)
{
    const std::string dir = scratchDir("read_kinds");
    const std::string twenty = dir + "/twenty.bin";
    writeBytes(twenty, pattern(20, 1));
    const std::vector<uint8_t> untouched = {7, 7};
    struct Case {
        const char* what;
        std::string path;
        bool elf;
        size_t limit;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    // The limit bounds readFile. The ELF reader takes no limit, so 0 is passed for those rows. The
    // /dev paths assume a POSIX system.
    const std::vector<Case> cases = {
        {"whole regular file", twenty, false, SIZE_MAX, true, pattern(20, 1)},
        {"regular file cut at the limit", twenty, false, 16, true, pattern(16, 1)},
        {"directory", dir, false, SIZE_MAX, true, {}},
        {"endless device up to the limit", "/dev/zero", false, 16384, true, std::vector<uint8_t>(16384, 0)},
        {"ELF: regular file", twenty, true, 0, true, pattern(20, 1)},
        {"ELF: directory", dir, true, 0, true, {}},
        {"ELF: endless device", "/dev/zero", true, 0, false, untouched},
        {"ELF: empty device", "/dev/null", true, 0, false, untouched},
        {"ELF: missing", dir + "/none", true, 0, false, untouched},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = untouched;
        // Each read starts from {7, 7}, so a failed read is shown to leave the vector untouched.
        const bool ok = c.elf ? readElfFile(c.path, bytes) : readFile(c.path, bytes, c.limit);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(bytes, c.bytes) << c.what;
    }
}

// 65,535 section headers that all name one 64 KiB string: the names are
// compared where they lie, so the run stays small in memory.
TEST(CodeImage, ManySectionsSharingOneLongName)
{
    constexpr uint32_t kCount = 65535;
    constexpr uint32_t kNameLength = 65536;
    std::vector<uint8_t> elf = buildElf({});
    elf.resize(52);   // the ELF header alone; the name and the headers follow
    const uint32_t names = 52;
    // The 65,536 'n' bytes plus a terminator start right after the 52-byte header. 52 + 65537 =
    // 65589 bytes, padded to 65592, where the headers begin.
    elf.resize(names + kNameLength, 'n');
    elf.push_back(0);
    while (elf.size() % 4 != 0)
        elf.push_back(0);
    const uint32_t headers = uint32_t(elf.size());
    // The headers are zeroed, so every name index is 0 and each header names the same 64 KiB
    // string. Copying each name would need about 65535 × 64 KiB, roughly 4 GiB.
    elf.resize(headers + 40ull * kCount, 0);
    for (int k = 0; k < 4; ++k) {
        elf[32 + k] = uint8_t(headers >> (8 * k));
        elf[headers + 40 * (kCount - 1) + 16 + k] = uint8_t(names >> (8 * k));
    }
    elf[48] = elf[49] = 0xff;   // 65,535 headers, the last one the name table
    // Bytes 50–51 give the name table index 0xfffe = 65534, the last header.
    elf[50] = 0xfe;
    elf[51] = 0xff;
    const std::string path = scratchDir("many_sections") + "/many.elf";
    writeBytes(path, elf);
    const ToolRun run = runTool({"--elf", path, "--out", scratchDir("many_sections_out") + "/a.cpp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "velloc: no .DVP.ovlytab in ELF\n");
    // The peak resident size must stay below 1 GiB (1024 × 1024 KiB).
    EXPECT_LT(run.maxRssKb, 1024l * 1024);
    RecordProperty("peak_rss_kb", std::to_string(run.maxRssKb));
}
