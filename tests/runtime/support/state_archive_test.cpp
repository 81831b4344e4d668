/*
 * Tests StateArchive, which runs one serialize method either to save into a byte vector or to load
 * from one. Saving appends raw host bytes, and podVector writes a 64-bit element count before the
 * elements. Loading advances pos and keeps only the first error; once an error is set, every later
 * read yields zero and pos stops moving. Counts above 2^32 are rejected, and counts larger than
 * the remaining input fail without allocating. Chunks add a 4-byte tag and 8 length bytes, bound
 * reads by chunkEnd, and skip unread trailing bytes at endChunk. The tests set pos, inChunk,
 * chunkTag and chunkEnd directly to build edge cases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/support/state_archive.h"

namespace {

using dravo::StateArchive;
using Bytes = std::vector<uint8_t>;

// A small component described once for both directions.
struct Sample {
    // Scalars of different widths are interleaved with vectors so that each field sits at a
    // distinct offset in the saved bytes. Every field defaults to zero or empty.
    uint32_t a = 0;
    std::vector<uint8_t> blob;
    uint16_t b = 0;
    std::vector<uint32_t> words;
    uint64_t c = 0;

    // Saving and loading both go through this order, so the saved bytes hold the fields in exactly
    // this sequence.
    void serialize(StateArchive& ar) {
        ar.value(a);
        ar.podVector(blob);
        ar.value(b);
        ar.podVector(words);
        ar.value(c);
    }
    bool operator==(const Sample&) const = default;
};

// Each field gets a distinct pattern, so a field loaded from the wrong offset would be noticed.
Sample filledSample() {
    Sample s;
    s.a = 0x11223344u;
    s.blob = {1, 2, 3, 4, 5};
    s.b = 0xBEEF;
    s.words = {0xAAAAAAAAu, 0x55555555u};
    s.c = 0x0102030405060708ull;
    return s;
}

// The Sample is taken by value because serialize is non-const, since the same method also loads.
Bytes save(Sample s) {
    Bytes out;
    auto ar = StateArchive::forSaving(out);
    s.serialize(ar);
    EXPECT_TRUE(ar.ok());
    return out;
}

// Appends v in host byte order, the same raw encoding the archive uses.
void putU64(Bytes& b, uint64_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 8);
}

TEST(StateArchive, SavingAPodVectorWritesCountThenBytes) {
    Bytes out;
    auto ar = StateArchive::forSaving(out);
    std::vector<uint8_t> v = {0xA, 0xB, 0xC};
    ar.podVector(v);
    // An 8-byte count of 3 followed by the three elements. The expected bytes assume a
    // little-endian host.
    EXPECT_EQ(out, (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0xA, 0xB, 0xC}));
    // Saving leaves the vector itself unchanged.
    EXPECT_EQ(v.size(), 3u);
}

TEST(StateArchive, SampleLayoutIsRawHostBytesWithoutFraming) {
    const Bytes out = save(filledSample());
    // 4 + (8 + 5) + 2 + (8 + 8) + 8
    ASSERT_EQ(out.size(), 43u);
    uint32_t a;
    std::memcpy(&a, out.data(), 4);
    EXPECT_EQ(a, 0x11223344u);
    // out[4] is the low byte of blob's count, 5. out[12] = 4 + 8 is the first blob byte, and
    // out[16] is its last.
    EXPECT_EQ(out[4], 5);
    EXPECT_EQ(out[12], 1);
    EXPECT_EQ(out[16], 5);
}

TEST(StateArchive, RoundTripRestoresEveryField) {
    const Bytes data = save(filledSample());
    Sample loaded;
    // Pre-filling a longer blob checks that podVector replaces the contents rather than appending
    // to them.
    loaded.blob = {9, 9, 9, 9, 9, 9, 9, 9, 9};  // replaced, not appended to
    auto ar = StateArchive::forLoading(data);
    loaded.serialize(ar);
    EXPECT_TRUE(ar.ok()) << ar.error;
    EXPECT_EQ(loaded, filledSample());
    // A full load consumes every byte of the input.
    EXPECT_EQ(ar.pos, data.size());
}

// Every truncation of a saved sample: the fields before the cut load
// normally, the field it cuts and everything after read as zero, and the
// first failure is "archive too short".
TEST(StateArchive, EveryTruncationFailsCleanlyAtTheCutField) {
    const Sample full = filledSample();
    const Bytes data = save(full);
    // Offsets where each field's bytes end.
    const std::size_t aEnd = 4, blobEnd = 17, bEnd = 19, wordsEnd = 35, cEnd = 43;
    for (std::size_t len = 0; len < data.size(); ++len) {
        SCOPED_TRACE("length " + std::to_string(len));
        const Bytes cut(data.begin(), data.begin() + static_cast<long>(len));
        Sample s;
        // Presetting 77 shows that a failed load writes zero rather than leaving the old value.
        s.a = 77;
        s.c = 77;
        auto ar = StateArchive::forLoading(cut);
        s.serialize(ar);
        EXPECT_EQ(ar.error, "archive too short");
        EXPECT_EQ(s.a, len >= aEnd ? full.a : 0u);
        EXPECT_EQ(s.blob, len >= blobEnd ? full.blob : std::vector<uint8_t>{});
        EXPECT_EQ(s.b, len >= bEnd ? full.b : 0u);
        EXPECT_EQ(s.words, len >= wordsEnd ? full.words : std::vector<uint32_t>{});
        EXPECT_EQ(s.c, 0u);
        // The read position never passes the cut.
        EXPECT_LE(ar.pos, len);
        (void)cEnd;
    }
}

TEST(StateArchive, ShortByFourBytesZeroesOnlyTheLastField) {
    Bytes data = save(filledSample());
    // 39 bytes remain, which still cover every field except the 8-byte c.
    data.resize(data.size() - 4);
    Sample s;
    auto ar = StateArchive::forLoading(data);
    s.serialize(ar);
    EXPECT_EQ(ar.error, "archive too short");
    Sample expected = filledSample();
    expected.c = 0;
    EXPECT_EQ(s, expected);
}

TEST(StateArchive, ElementCountLimits) {
    struct Case {
        uint64_t count;
        bool plausible;
    };
    // 0x100000000 (2^32) is the largest count accepted; one more is rejected.
    const Case cases[] = {{0, true}, {0x100000000ull, true}, {0x100000001ull, false}, {UINT64_MAX, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Bytes data;
        putU64(data, c.count);
        // The second word gives the later read real bytes, so its zero comes from the failed state
        // and not from short input.
        putU64(data, 0x1234);
        auto ar = StateArchive::forLoading(data);
        uint64_t count = 99;
        ar.size(count);
        if (c.plausible) {
            EXPECT_TRUE(ar.ok());
            EXPECT_EQ(count, c.count);
        } else {
            EXPECT_EQ(ar.error, "implausible element count");
            EXPECT_EQ(count, 0u);
            uint64_t later = 5;
            ar.value(later);
            EXPECT_EQ(later, 0u) << "every load after a failure reads zero";
        }
    }
}

TEST(StateArchive, ImplausibleVectorCountGivesEmptyVectorAndZeros) {
    Bytes data;
    putU64(data, 0x100000001ull);
    // 64 bytes follow, yet after still reads zero because the failure came first.
    data.insert(data.end(), 64, 0xFF);
    auto ar = StateArchive::forLoading(data);
    std::vector<uint8_t> v = {1, 2, 3};
    uint32_t after = 7;
    ar.podVector(v);
    ar.value(after);
    EXPECT_EQ(ar.error, "implausible element count");
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(after, 0u);
}

// A count that is plausible but larger than what is left allocates nothing,
// records the short archive and does not move the read position.
TEST(StateArchive, OversizedVectorCountAllocatesNothing) {
    struct Case {
        uint64_t count;
        std::size_t payload;
    };
    // Cases: 2^32 words with only 16 bytes, 17 words (68 bytes) with 16, and 0xFFFFFFFF words with
    // no payload.
    const Case cases[] = {{0x100000000ull, 16}, {17, 16}, {0xFFFFFFFFull, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Bytes data;
        putU64(data, c.count);
        data.insert(data.end(), c.payload, 0xAB);
        auto ar = StateArchive::forLoading(data);
        std::vector<uint32_t> v = {1};
        ar.podVector(v);
        EXPECT_EQ(ar.error, "archive too short");
        EXPECT_TRUE(v.empty());
        // A capacity of at most one element shows that no buffer sized from the count was
        // reserved.
        EXPECT_EQ(v.capacity() * sizeof(uint32_t) <= 4u, true);
        // pos stays just past the 8-byte count.
        EXPECT_EQ(ar.pos, 8u);
    }
}

TEST(StateArchive, VectorThatExactlyFitsLoads) {
    Bytes data;
    putU64(data, 4);
    for (uint8_t b = 1; b <= 16; ++b) data.push_back(b);
    auto ar = StateArchive::forLoading(data);
    std::vector<uint32_t> v;
    ar.podVector(v);
    ASSERT_TRUE(ar.ok()) << ar.error;
    ASSERT_EQ(v.size(), 4u);
    // Bytes 1 to 4, read in little-endian host order, form 0x04030201.
    EXPECT_EQ(v[0], 0x04030201u);
    EXPECT_EQ(ar.bytesLeft(), 0u);
}

TEST(StateArchive, FirstFailureStaysAndZeroLengthReadsNeverFail) {
    Bytes data = {1, 2};
    auto ar = StateArchive::forLoading(data);
    uint8_t x = 0;
    // A zero-length read succeeds and leaves pos at 0.
    ar.bytes(&x, 0);
    EXPECT_TRUE(ar.ok());
    EXPECT_EQ(ar.pos, 0u);
    uint32_t big = 5;
    // A 4-byte read from 2 bytes fails, zeroes its target and leaves pos at 0.
    ar.value(big);
    EXPECT_EQ(ar.error, "archive too short");
    EXPECT_EQ(big, 0u);
    // A second failure does not replace the first recorded error.
    ar.fail("GS local memory size differs");
    EXPECT_EQ(ar.error, "archive too short");
    // Even where the input has the bytes, a later load reads zero.
    uint8_t y = 9;
    ar.value(y);
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(ar.pos, 0u);
    ar.bytes(&x, 0);
    EXPECT_EQ(ar.pos, 0u);
}

TEST(StateArchive, FailOutsideAndInsideAChunk) {
    Bytes data;
    auto plain = StateArchive::forLoading(data);
    plain.fail("GS local memory size differs");
    EXPECT_EQ(plain.error, "GS local memory size differs");

    auto chunked = StateArchive::forLoading(data);
    // Inside a chunk, the error gains the chunk tag as " (in TAG)".
    chunked.inChunk = true;
    std::memcpy(chunked.chunkTag, "GSBK", 4);
    chunked.fail("GS local memory size differs");
    EXPECT_EQ(chunked.error, "GS local memory size differs (in GSBK)");
}

TEST(StateArchive, ReadingPastAChunkEndFailsEvenWithMoreInput) {
    Bytes data(32, 0x5A);
    auto ar = StateArchive::forLoading(data);
    ar.inChunk = true;
    std::memcpy(ar.chunkTag, "VU1S", 4);
    // The chunk ends at 6 inside a 32-byte input. The first read covers bytes 0 to 4; the second
    // would need bytes 4 to 8 and so crosses the chunk end.
    ar.chunkEnd = 6;
    uint32_t first = 0, second = 1;
    ar.value(first);
    ar.value(second);
    EXPECT_EQ(first, 0x5A5A5A5Au);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(ar.error, "chunk shorter than this build expects (in VU1S)");
    EXPECT_EQ(ar.pos, 4u);
}

// Hostile positions and chunk ends: a read never wraps around and never
// reads beyond the input.
TEST(StateArchive, HostilePositionsAndChunkEndsNeverReadOutOfBounds) {
    struct Case {
        const char* name;
        uint64_t pos;
        bool inChunk;
        uint64_t chunkEnd;
        uint64_t n;
        bool ok;
    };
    // The cases cover pos + n overflowing, pos past or exactly at the input end, and pos past the
    // chunk end. They also cover a chunk end beyond the input, where the input still bounds the
    // read: 17 bytes from 0 fail and 8 from 8 fit. On failure pos is unchanged and the 0x77 buffer
    // must be zero-filled.
    const Case cases[] = {
        {"pos near the top", UINT64_MAX - 2, false, 0, 8, false},
        {"pos past the end", 100, false, 0, 1, false},
        {"chunk end beyond input", 0, true, UINT64_MAX, 17, false},
        {"chunk end beyond input, fits input", 8, true, UINT64_MAX, 8, true},
        {"pos past chunk end", 12, true, 10, 1, false},
        {"pos at the end", 16, false, 0, 1, false},
        {"pos at the top inside a chunk", UINT64_MAX, true, UINT64_MAX, 1, false},
    };
    const Bytes data(16, 0x33);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ar = StateArchive::forLoading(data);
        ar.pos = c.pos;
        ar.inChunk = c.inChunk;
        ar.chunkEnd = c.chunkEnd;
        std::memcpy(ar.chunkTag, "TEST", 4);
        std::vector<uint8_t> buffer(c.n, 0x77);
        ar.bytes(buffer.data(), c.n);
        EXPECT_EQ(ar.ok(), c.ok) << ar.error;
        if (!c.ok) {
            EXPECT_EQ(ar.pos, c.pos);
            for (uint8_t b : buffer) EXPECT_EQ(b, 0);
        }
    }
}

TEST(StateArchive, ChunkFramingRoundTripAndBounds) {
    Bytes out;
    {
        auto ar = StateArchive::forSaving(out);
        ar.beginChunk("GSBK");
        uint32_t v = 0xCAFEF00Du, extra = 0x11223344u;
        ar.value(v);
        ar.value(extra);
        ar.endChunk();
        ar.beginChunk("NEXT");
        uint16_t w = 0x4242;
        ar.value(w);
        ar.endChunk();
    }
    // Each chunk is 4 tag bytes plus 8 length bytes plus its payload: 8 bytes for GSBK and 2 for
    // NEXT.
    ASSERT_EQ(out.size(), (4 + 8 + 8) + (4 + 8 + 2u));
    {
        // A build that reads only the first 4 of the chunk's 8 bytes skips
        // what it does not know at the chunk's end, then reads the next chunk.
        auto ar = StateArchive::forLoading(out);
        ar.beginChunk("GSBK");
        uint32_t v = 0;
        ar.value(v);
        ar.endChunk();
        ar.beginChunk("NEXT");
        uint16_t w = 0;
        ar.value(w);
        ar.endChunk();
        EXPECT_TRUE(ar.ok()) << ar.error;
        EXPECT_EQ(v, 0xCAFEF00Du);
        EXPECT_EQ(w, 0x4242);
        // After endChunk skips GSBK's unread 4 bytes, reading NEXT ends exactly at the end of the
        // input.
        EXPECT_EQ(ar.pos, out.size());
    }
    {
        // An older chunk that holds less than this build reads.
        auto ar = StateArchive::forLoading(out);
        ar.beginChunk("GSBK");
        // Twelve bytes are asked of an 8-byte chunk. The read fails as a whole, so all three words
        // are zeroed, even the two that would fit.
        uint32_t v[3] = {1, 1, 1};
        ar.value(v);
        EXPECT_EQ(ar.error, "chunk shorter than this build expects (in GSBK)");
        for (uint32_t part : v) EXPECT_EQ(part, 0u);
    }
    {
        auto ar = StateArchive::forLoading(out);
        // A tag that does not match the next chunk records "missing chunk" with the tag this build
        // asked for.
        ar.beginChunk("XXXX");
        EXPECT_EQ(ar.error, "missing chunk XXXX");
    }
}

}  // namespace
