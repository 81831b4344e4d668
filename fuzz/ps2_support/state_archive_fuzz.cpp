// Loads arbitrary bytes through a StateArchive with a component-like sequence
// of calls (plain values, counts, vectors, chunks) and checks the archive's
// promises: no read beyond the input, zeros after a failure, and a clean load
// saves back to exactly the bytes it consumed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/support/state_archive.h"

namespace {

struct Component {
    uint32_t a = 0;
    std::vector<uint8_t> blob;
    uint64_t count = 0;
    std::vector<uint32_t> words;
    uint16_t b = 0;
    std::vector<uint64_t> wide;

    void serialize(dravo::StateArchive& ar) {
        ar.value(a);
        ar.podVector(blob);
        ar.size(count);
        ar.podVector(words);
        ar.value(b);
        ar.podVector(wide);
    }
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void plainLoad(const std::vector<uint8_t>& input) {
    Component c;
    auto ar = dravo::StateArchive::forLoading(input);
    c.serialize(ar);
    check(ar.pos <= input.size());
    if (ar.ok()) {
        std::vector<uint8_t> again;
        auto saver = dravo::StateArchive::forSaving(again);
        c.serialize(saver);
        check(again.size() == ar.pos);
        check(std::vector<uint8_t>(input.begin(), input.begin() + static_cast<long>(ar.pos)) == again);
    } else {
        check(c.wide.empty());  // the last field never survives a failure
    }
}

void chunkedLoad(const std::vector<uint8_t>& input) {
    auto ar = dravo::StateArchive::forLoading(input);
    for (const char* tag : {"GSBK", "VU1S", "GSBK"}) {
        char t[5] = {tag[0], tag[1], tag[2], tag[3], 0};
        ar.beginChunk(t);
        Component c;
        c.serialize(ar);
        check(ar.pos <= input.size());
        ar.endChunk();
        check(ar.pos <= input.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    plainLoad(input);
    chunkedLoad(input);
    return 0;
}
