/*
 * Checks GSMem's local-memory layout. UnitAddress maps a pixel of a storage format, a base block
 * pointer and a buffer width to a unit index, and the per-format write and read functions store
 * and fetch values at that unit in a kLocalMemorySize byte array. The lookup tables are built once
 * for the suite, before any address is computed. The tests cover one-to-one page coverage, fixed
 * known positions, wrapping, writes that keep neighbouring bits, null handlers for unlisted codes,
 * round trips through direct reads and the cached ReadTexture path, and when that cache refills.
 */
#include "runtime/gs/gs_mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

using namespace GSMem;

class GSMemTest : public ::testing::Test {
protected:
    // Tables are built once for the whole suite, while each test gets its own zero-filled memory
    // so writes never leak between tests.
    static void SetUpTestSuite() { InitLookupTables(); }
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(kLocalMemorySize, 0);
};

// One page's pixel size and unit count per format, where pageW * pageH equals unitsPerPage: 64 *
// 32 = 2048 for PSMCT32 and 128 * 128 = 16384 for PSMT4.
struct Geometry {
    std::uint32_t psm;
    std::uint32_t pageW, pageH;
    std::uint32_t unitsPerPage;
    std::uint32_t bw;  // a width of exactly one page per row
};

// bw counts 64-pixel steps, so the formats with 128-pixel-wide pages, PSMT8 and PSMT4, need 2.
const Geometry kGeometry[] = {
    {PSMCT32, 64, 32, 2048, 1},  {PSMCT24, 64, 32, 2048, 1},  {PSMCT16, 64, 64, 4096, 1},
    {PSMCT16S, 64, 64, 4096, 1}, {PSMT8, 128, 64, 8192, 2},   {PSMT4, 128, 128, 16384, 2},
    {PSMT8H, 64, 32, 2048, 1},   {PSMT4HL, 64, 32, 2048, 1},  {PSMT4HH, 64, 32, 2048, 1},
    {PSMZ32, 64, 32, 2048, 1},   {PSMZ24, 64, 32, 2048, 1},   {PSMZ16, 64, 64, 4096, 1},
    {PSMZ16S, 64, 64, 4096, 1},
};

// For bases 0, 32 and 5, every pixel of one page maps to a distinct unit. The smallest unit is the
// base block's first, since a page has 32 blocks: bp 5 in PSMCT32 starts at 5 * 64 = 320.
TEST_F(GSMemTest, EveryPageMapsOneToOne) {
    for (const Geometry& g : kGeometry) {
        SCOPED_TRACE(g.psm);
        for (std::uint32_t bp : {0u, 32u, 5u}) {
            std::set<std::uint32_t> seen;
            for (std::uint32_t y = 0; y < g.pageH; ++y)
                for (std::uint32_t x = 0; x < g.pageW; ++x) seen.insert(UnitAddress(g.psm, bp, g.bw, x, y));
            ASSERT_EQ(seen.size(), g.unitsPerPage) << "bp " << bp;
            // Block-offset buffers start at their first block; aligned ones fill their page exactly.
            const std::uint32_t unitsPerBlock = g.unitsPerPage / 32;
            EXPECT_EQ(*seen.begin(), bp * unitsPerBlock) << "bp " << bp;
            // Only page-aligned bases end exactly on their page's last unit: bp 32 in PSMCT32
            // covers 2048 to 4095.
            if (bp % 32 == 0) {
                EXPECT_EQ(*seen.rbegin(), bp / 32 * g.unitsPerPage + g.unitsPerPage - 1);
            }
        }
    }
}

// One expected unit address for a pixel. In PSMCT32 a block is 64 units, so bp 1 at (0,0) is 64
// and bp 32 is the next page at 2048.
struct Spot {
    std::uint32_t psm, bp, bw, x, y, unit;
};

// Positions taken from the published column and block arrangements.
const Spot kSpots[] = {
    {PSMCT32, 0, 1, 1, 0, 1},     {PSMCT32, 0, 1, 2, 0, 4},       {PSMCT32, 0, 1, 0, 1, 2},
    {PSMCT32, 0, 1, 8, 0, 64},    {PSMCT32, 0, 1, 0, 8, 128},     {PSMCT32, 0, 1, 16, 0, 256},
    {PSMCT32, 0, 1, 32, 0, 1024}, {PSMCT32, 0, 1, 63, 31, 2047},  {PSMCT32, 0, 1, 3, 2, 21},
    {PSMCT32, 0, 2, 64, 0, 2048}, {PSMCT32, 0, 2, 0, 32, 4096},   {PSMCT32, 1, 1, 0, 0, 64},
    {PSMCT32, 31, 1, 0, 8, 2112}, {PSMCT32, 32, 1, 0, 0, 2048},   {PSMCT24, 0, 1, 8, 0, 64},
    {PSMT8H, 0, 1, 2, 0, 4},      {PSMT4HL, 0, 1, 0, 8, 128},     {PSMT4HH, 0, 1, 63, 31, 2047},
    {PSMZ32, 0, 1, 0, 0, 1536},   {PSMZ32, 0, 1, 32, 16, 0},      {PSMZ32, 0, 1, 9, 0, 1601},
    {PSMZ24, 0, 1, 40, 24, 192},  {PSMCT16, 0, 1, 1, 0, 2},       {PSMCT16, 0, 1, 8, 0, 1},
    {PSMCT16, 0, 1, 0, 1, 4},     {PSMCT16, 0, 1, 9, 1, 7},       {PSMCT16, 0, 1, 16, 0, 256},
    {PSMCT16, 0, 1, 0, 8, 128},   {PSMCT16, 0, 1, 0, 2, 32},      {PSMCT16S, 0, 1, 32, 0, 2048},
    {PSMCT16S, 0, 1, 0, 16, 1024}, {PSMCT16S, 0, 1, 0, 32, 512},  {PSMZ16, 0, 1, 0, 0, 3072},
    {PSMZ16, 0, 1, 32, 32, 0},    {PSMZ16S, 0, 1, 0, 0, 3072},    {PSMZ16S, 0, 1, 32, 0, 1024},
    {PSMZ16S, 0, 1, 32, 16, 0},   {PSMT8, 0, 2, 1, 0, 4},         {PSMT8, 0, 2, 8, 0, 2},
    {PSMT8, 0, 2, 0, 2, 33},      {PSMT8, 0, 2, 4, 2, 1},         {PSMT8, 0, 2, 0, 4, 96},
    {PSMT8, 0, 2, 4, 4, 64},      {PSMT8, 0, 2, 16, 0, 256},      {PSMT8, 0, 2, 0, 16, 512},
    {PSMT8, 0, 4, 128, 0, 8192},  {PSMT4, 0, 2, 1, 0, 8},         {PSMT4, 0, 2, 8, 0, 2},
    {PSMT4, 0, 2, 0, 2, 65},      {PSMT4, 0, 2, 4, 2, 1},         {PSMT4, 0, 2, 0, 4, 192},
    {PSMT4, 0, 2, 4, 4, 128},     {PSMT4, 0, 2, 32, 0, 1024},     {PSMT4, 0, 2, 0, 16, 512},
    {PSMT4, 0, 2, 31, 3, 63},     {PSMT8, 0, 2, 0, 64, 8192},     {PSMT4, 0, 2, 0, 128, 16384},
};

// Z formats place the origin elsewhere in the page: PSMZ32 (0,0) is unit 1536, while (32,16) is
// unit 0.
TEST_F(GSMemTest, PublishedSpotPositions) {
    for (const Spot& s : kSpots) {
        EXPECT_EQ(UnitAddress(s.psm, s.bp, s.bw, s.x, s.y), s.unit)
            << "psm " << s.psm << " bp " << s.bp << " bw " << s.bw << " (" << s.x << ", " << s.y << ")";
    }
}

TEST_F(GSMemTest, CoordinatesAndBlocksWrapInsideLocalMemory) {
    // Only the low 16 bits of x and y take part.
    EXPECT_EQ(UnitAddress(PSMCT32, 0, 1, 0x10001, 0x10000), UnitAddress(PSMCT32, 0, 1, 1, 0));
    // Block pointer 0x4000 is 4 MiB: it wraps to the start.
    EXPECT_EQ(UnitAddress(PSMCT32, 0x4000, 1, 3, 3), UnitAddress(PSMCT32, 0, 1, 3, 3));
    // A far pixel lands inside the array and its write and read agree.
    WriteCT32(mem.data(), 0x3FFF, 64, 0xFFFF, 0xFFFF, 0xCAFEF00D);
    // Block 0x3FFF at width 64 with coordinates 0xFFFF lands in the array only if every term
    // wraps, so a matching read-back checks that the address stayed in range.
    EXPECT_EQ(ReadCT32(mem.data(), 0x3FFF, 64, 0xFFFF, 0xFFFF), 0xCAFEF00Du);
    // P4 packs two units per byte, so this checks the nibble path wraps as well.
    WriteP4(mem.data(), 0x3FFF, 64, 0xFFFF, 0xFFFF, 0x9);
    EXPECT_EQ(ReadP4(mem.data(), 0x3FFF, 64, 0xFFFF, 0xFFFF), 0x9u);
}

TEST_F(GSMemTest, WritesChangeOnlyTheirBits) {
    std::uint32_t word;
    // CT24 keeps the top byte.
    WriteCT32(mem.data(), 0, 1, 5, 3, 0xAABBCCDD);
    WriteCT24(mem.data(), 0, 1, 5, 3, 0x11223344);
    EXPECT_EQ(ReadCT32(mem.data(), 0, 1, 5, 3), 0xAA223344u);
    EXPECT_EQ(ReadCT24(mem.data(), 0, 1, 5, 3), 0x223344u);
    // Z24 likewise on the Z arrangement.
    WriteZ32(mem.data(), 0, 1, 5, 3, 0xAABBCCDD);
    WriteZ24(mem.data(), 0, 1, 5, 3, 0x11223344);
    EXPECT_EQ(ReadZ32(mem.data(), 0, 1, 5, 3), 0xAA223344u);
    EXPECT_EQ(ReadZ24(mem.data(), 0, 1, 5, 3), 0x223344u);
    // T8H, T4HL and T4HH touch byte 3 of the CT32 word only.
    WriteCT32(mem.data(), 0, 1, 7, 7, 0x12345678);
    // 0x1AB is cut to its low byte 0xAB, which replaces the top byte.
    WriteP8H(mem.data(), 0, 1, 7, 7, 0x1AB);
    EXPECT_EQ(ReadCT32(mem.data(), 0, 1, 7, 7), 0xAB345678u);
    EXPECT_EQ(ReadP8H(mem.data(), 0, 1, 7, 7), 0xABu);
    // P4HL keeps only the low nibble 0xC of 0x3C and writes bits 24 to 27, so 0xAB becomes 0xAC.
    WriteP4HL(mem.data(), 0, 1, 7, 7, 0x3C);
    EXPECT_EQ(ReadCT32(mem.data(), 0, 1, 7, 7), 0xAC345678u);
    EXPECT_EQ(ReadP4HL(mem.data(), 0, 1, 7, 7), 0xCu);
    // P4HH writes bits 28 to 31, so 0xAC becomes 0x5C.
    WriteP4HH(mem.data(), 0, 1, 7, 7, 0x5);
    EXPECT_EQ(ReadCT32(mem.data(), 0, 1, 7, 7), 0x5C345678u);
    EXPECT_EQ(ReadP4HH(mem.data(), 0, 1, 7, 7), 0x5u);
    // T4 at an even unit address writes the low nibble and keeps the high one.
    ASSERT_EQ(UnitAddress(PSMT4, 0, 2, 0, 0) % 2, 0u);
    mem[0] = 0xF0;
    WriteP4(mem.data(), 0, 2, 0, 0, 0x7);
    EXPECT_EQ(mem[0], 0xF7);
    // The odd neighbour (unit 1 at (4, 2)) is the high nibble.
    WriteP4(mem.data(), 0, 2, 4, 2, 0x3A);
    EXPECT_EQ(mem[0], 0xA7);
    EXPECT_EQ(ReadP4(mem.data(), 0, 2, 4, 2), 0xAu);
    // 16-bit modes cut the value.
    WriteCT16(mem.data(), 0, 1, 1, 0, 0x12345678);
    std::memcpy(&word, mem.data() + 4, 4);
    EXPECT_EQ(word & 0xFFFF, 0x5678u);
    EXPECT_EQ(ReadCT16(mem.data(), 0, 1, 1, 0), 0x5678u);
}

// Every code from 0 to 63 not listed in kGeometry must report unsupported and map to the null
// pair. Writing through each null handler must leave the first 64 bytes unchanged.
TEST_F(GSMemTest, UnsupportedCodesHaveTheNullPair) {
    std::vector<std::uint8_t> before(mem.begin(), mem.begin() + 64);
    for (std::uint32_t psm = 0; psm < 64; ++psm) {
        const bool listed = std::any_of(std::begin(kGeometry), std::end(kGeometry),
                                        [&](const Geometry& g) { return g.psm == psm; });
        EXPECT_EQ(IsSupportedPsm(psm), listed) << psm;
        if (listed) continue;
        EXPECT_EQ(WriteFunction(psm), &WriteNull);
        EXPECT_EQ(ReadFunction(psm), &ReadNull);
        WriteFunction(psm)(mem.data(), 0, 1, 0, 0, 0xFFFFFFFF);
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), mem.begin()));
    EXPECT_EQ(ReadFunction(0x40 | PSMCT16), &ReadCT16);  // codes are taken modulo 64
    TexturePageCache cache;
    // ReadTexture with the unsupported code 0x03 yields 0.
    EXPECT_EQ(ReadTexture(cache, mem.data(), 0x03, 0, 1, 0, 0), 0u);
}

// Each format writes a hashed value to every pixel of a 2x2-page area at base block 64 with
// doubled width. Each pixel is then read back both directly and through one shared cache, so page
// boundaries and cache refills are crossed.
TEST_F(GSMemTest, EveryModeReadsBackWhatItWrote) {
    for (const Geometry& g : kGeometry) {
        SCOPED_TRACE(g.psm);
        std::fill(mem.begin(), mem.end(), 0);
        // Element width per format; the 16-bit formats are exactly those with 4096 units per page.
        const std::uint32_t bits = g.psm == PSMT4 || g.psm == PSMT4HL || g.psm == PSMT4HH ? 4
                                   : g.psm == PSMT8 || g.psm == PSMT8H                    ? 8
                                   : g.unitsPerPage == 4096                               ? 16
                                   : g.psm == PSMCT24 || g.psm == PSMZ24                  ? 24
                                                                                          : 32;
        // The 32-bit mask is special-cased because 1u << 32 is undefined.
        const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // The hash is masked to the element width so every read-back can match exactly.
        auto value = [&](std::uint32_t x, std::uint32_t y) { return (x * 2654435761u ^ y * 40503u) & mask; };
        for (std::uint32_t y = 0; y < 2 * g.pageH; ++y)
            for (std::uint32_t x = 0; x < 2 * g.pageW; ++x)
                WriteFunction(g.psm)(mem.data(), 64, g.bw * 2, x, y, value(x, y));
        TexturePageCache cache;
        for (std::uint32_t y = 0; y < 2 * g.pageH; ++y)
            for (std::uint32_t x = 0; x < 2 * g.pageW; ++x) {
                ASSERT_EQ(ReadFunction(g.psm)(mem.data(), 64, g.bw * 2, x, y), value(x, y)) << x << "," << y;
                ASSERT_EQ(ReadTexture(cache, mem.data(), g.psm, 64, g.bw * 2, x, y), value(x, y)) << x << "," << y;
            }
    }
}

// The tag starts empty and then tracks the copied page's position: 0 for block 0, and 8192 for the
// page at block 32.
TEST_F(GSMemTest, TextureReadsCopyAPageOnceUntilTheTagChanges) {
    WriteCT32(mem.data(), 0, 1, 0, 0, 0x11111111);
    WriteCT32(mem.data(), 0, 1, 1, 0, 0x22222222);
    TexturePageCache cache;
    EXPECT_EQ(cache.tag, kEmptyCacheTag);
    EXPECT_EQ(ReadTexture(cache, mem.data(), PSMCT32, 0, 1, 0, 0), 0x11111111u);
    EXPECT_EQ(cache.tag, 0u);
    // A write behind the cache's back is not seen: the page was copied once.
    WriteCT32(mem.data(), 0, 1, 1, 0, 0x33333333);
    EXPECT_EQ(ReadTexture(cache, mem.data(), PSMCT32, 0, 1, 1, 0), 0x22222222u);
    // Another page refills; emptying the tag refreshes.
    EXPECT_EQ(ReadTexture(cache, mem.data(), PSMCT32, 32, 1, 0, 0), 0u);
    EXPECT_EQ(cache.tag, 8192u);
    // Emptying the tag by hand forces the next read to copy the page again, which now picks up
    // 0x33333333.
    cache.tag = kEmptyCacheTag;
    EXPECT_EQ(ReadTexture(cache, mem.data(), PSMCT32, 0, 1, 1, 0), 0x33333333u);
}

}  // namespace
