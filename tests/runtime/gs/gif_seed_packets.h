// Whole GIF packets that draw: an IMAGE transfer, a flat sprite and a
// Gouraud triangle, each with every register it needs, so that fed to a GS
// whose software backend has local memory attached each one writes pixels
// there. The GIF packet fuzzer starts from them; gif_seed_packets_test.cpp
// checks what they draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/runtime/gs/gs_test_support.h"

namespace gstest {

// GS register addresses the seeds write.
namespace seedreg {
constexpr std::uint8_t kPrim = 0x00, kRgbaq = 0x01, kXyz2 = 0x05, kXyoffset1 = 0x18, kScissor1 = 0x40,
                       kTest1 = 0x47, kFrame1 = 0x4C, kZbuf1 = 0x4E, kBitbltbuf = 0x50, kTrxpos = 0x51,
                       kTrxreg = 0x52, kTrxdir = 0x53;
}

// Where the IMAGE transfer writes, and its size.
constexpr std::uint32_t kSeedImageBlock = 0x40;  // DBP of the IMAGE transfer, in 64-word blocks
constexpr std::uint32_t kSeedImageWidth = 8, kSeedImageHeight = 2;

// Pixel (x, y) of the transferred CT32 image.
inline std::uint32_t seedImagePixel(std::uint32_t x, std::uint32_t y) {
    return 0x80000000u | ((y * kSeedImageWidth + x) * 0x00010305u);
}

// A CT32 frame of width 64 at page 0 with a 64 x 64 scissor, no offset, Z
// test ALWAYS and no Z write.
inline std::vector<std::pair<std::uint8_t, std::uint64_t>> seedDrawSetup() {
    using namespace seedreg;
    return {
        {kFrame1, std::uint64_t{1} << 16},                                // FBP 0, FBW 1, CT32
        {kScissor1, std::uint64_t{63} << 16 | std::uint64_t{63} << 48},  // x 0..63, y 0..63
        {kXyoffset1, 0},
        {kTest1, std::uint64_t{1} << 16 | std::uint64_t{1} << 17},       // ZTE, ZTST ALWAYS
        {kZbuf1, 0x10 | std::uint64_t{1} << 32},                         // ZBP 0x10, ZMSK
    };
}

// BITBLTBUF, TRXPOS, TRXREG and TRXDIR in one A+D tag, then one IMAGE tag
// with the 8 x 2 picture at block kSeedImageBlock, buffer width 1.
inline Packet seedImageTransfer() {
    using namespace seedreg;
    Packet p;
    p.adTag({{kBitbltbuf, std::uint64_t{kSeedImageBlock} << 32 | std::uint64_t{1} << 48},
             {kTrxpos, 0},
             {kTrxreg, kSeedImageWidth | std::uint64_t{kSeedImageHeight} << 32},
             {kTrxdir, 0}});
    p.tag(kSeedImageWidth * kSeedImageHeight / 4, 2, 0, 0, false, 0, true);
    for (std::uint32_t y = 0; y < kSeedImageHeight; ++y)
        for (std::uint32_t x = 0; x < kSeedImageWidth; x += 2)
            p.u64(seedImagePixel(x, y) | std::uint64_t{seedImagePixel(x + 1, y)} << 32);
    return p;
}

// A flat sprite from (4, 4) to (8, 8), colour 0x80336699, in one A+D tag.
inline Packet seedSprite() {
    using namespace seedreg;
    auto writes = seedDrawSetup();
    writes.push_back({kPrim, 6});
    writes.push_back({kRgbaq, 0x80336699});
    writes.push_back({kXyz2, xyz2(4 << 4, 4 << 4, 0)});
    writes.push_back({kXyz2, xyz2(8 << 4, 8 << 4, 0)});
    Packet p;
    p.tag(static_cast<std::uint32_t>(writes.size()), 0, 1, 0xE, false, 0, true);
    for (const auto& [address, value] : writes) p.ad(address, value);
    return p;
}

// PACKED RGBAQ quadword data.
inline std::pair<std::uint64_t, std::uint64_t> packedRgba(std::uint32_t rgba) {
    return {(rgba & 0xFF) | std::uint64_t{(rgba >> 8) & 0xFF} << 32,
            ((rgba >> 16) & 0xFF) | std::uint64_t{rgba >> 24} << 32};
}

// The set-up in one A+D tag, then a PACKED tag that sets PRIM to a Gouraud
// triangle and gives three vertices of RGBAQ and XYZ2: (2, 2) red, (10, 2)
// green, (2, 10) blue.
inline Packet seedTriangle() {
    using namespace seedreg;
    Packet p;
    p.adTag(seedDrawSetup());
    p.tag(3, 0, 2, std::uint64_t{kRgbaq} | std::uint64_t{kXyz2} << 4, true, 3 | 1 << 3, true);
    const std::pair<std::uint32_t, std::pair<std::uint16_t, std::uint16_t>> vertices[] = {
        {0x800000FF, {2, 2}}, {0x8000FF00, {10, 2}}, {0x80FF0000, {2, 10}}};
    for (const auto& [rgba, xy] : vertices) {
        const auto [colourLo, colourHi] = packedRgba(rgba);
        p.packed(colourLo, colourHi);
        const auto [lo, hi] = packedXyz2(static_cast<std::uint16_t>(xy.first << 4),
                                         static_cast<std::uint16_t>(xy.second << 4), 0);
        p.packed(lo, hi);
    }
    return p;
}

// The fuzzer's seeds: its first byte (path index and passes), its split
// byte, and the packet. The fuzzer adds a third byte that picks the software
// backend.
struct GifSeed {
    std::string name;
    std::uint8_t config;
    std::uint8_t split;
    Packet packet;
};

inline std::vector<GifSeed> gifSeeds() {
    return {
        {"image_transfer", 0x02, 0x50, seedImageTransfer()},
        {"sprite", 0x01, 0x44, seedSprite()},
        {"triangle", 0x00, 0x70, seedTriangle()},
    };
}

}  // namespace gstest
