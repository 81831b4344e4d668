// The GIF packet fuzzer's seeds draw: each, fed to a GS as the fuzzer feeds
// it, writes the pixels it should into the software backend's local memory,
// so that the fuzzer's runs through that backend start from packets that
// reach the rasteriser and the transfer code.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/gs/gs_cpu_backend.h"
#include "runtime/gs/gs_frontend.h"
#include "tests/runtime/gs/gif_seed_packets.h"

namespace {

using namespace gstest;

struct ExpectedPixel {
    std::string seed;
    std::uint32_t bp, x, y, value;
};

TEST(GifSeedPackets, EachSeedWritesLocalMemoryThroughTheSoftwareBackend) {
    const ExpectedPixel expected[] = {
        {"image_transfer", kSeedImageBlock, 0, 0, seedImagePixel(0, 0)},
        {"image_transfer", kSeedImageBlock, 7, 0, seedImagePixel(7, 0)},
        {"image_transfer", kSeedImageBlock, 3, 1, seedImagePixel(3, 1)},
        {"image_transfer", kSeedImageBlock, 8, 0, 0},
        {"image_transfer", kSeedImageBlock, 0, 2, 0},
        {"sprite", 0, 4, 4, 0x80336699},
        {"sprite", 0, 7, 7, 0x80336699},
        {"sprite", 0, 8, 7, 0},
        {"sprite", 0, 7, 8, 0},
        // Gouraud, weights at the pixel centre: at (2.5, 2.5) red 14/16 and
        // green and blue 1/16 each; at (5.5, 5.5) red 1/8, green and blue
        // 7/16 each (255 x weight, truncated). (6.5, 6.5) lies outside.
        {"triangle", 0, 2, 2, 0x800F0FDF},
        {"triangle", 0, 5, 5, 0x806F6F1F},
        {"triangle", 0, 6, 6, 0},
        {"triangle", 0, 1, 1, 0},
    };
    const std::vector<GifSeed> seeds = gifSeeds();
    ASSERT_EQ(seeds.size(), 3u);
    for (const GifSeed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        std::vector<std::uint8_t> memory(GSMem::kLocalMemorySize, 0);
        auto owned = std::make_unique<GSCpuBackend>();
        owned->Initialize(memory.data(), GSMem::kLocalMemorySize);
        const GSCpuBackend& backend = *owned;
        GS gs(std::move(owned));
        gs.setWantsRuns((seed.config & 0x04) ? 1 : 0);
        gs.processGIFPacket(seed.config & 0x03, seed.packet.data(), seed.packet.size());

        size_t written = 0;
        for (std::uint8_t byte : memory) written += byte != 0;
        EXPECT_GT(written, 0u);
        for (const ExpectedPixel& pixel : expected) {
            if (pixel.seed != seed.name) continue;
            EXPECT_EQ(backend.ReadVram(GSMem::PSMCT32, pixel.bp, 1, pixel.x, pixel.y), pixel.value)
                << "pixel (" << pixel.x << ", " << pixel.y << ")";
        }
    }
}

}  // namespace
