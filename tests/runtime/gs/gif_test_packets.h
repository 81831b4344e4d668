#pragma once
// Small GIF packets for the arbiter and PS2Memory tests: one GIF tag whose
// FLG field marks IMAGE or not, with the packet's identity in the tag's
// second word so deliveries can be traced.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gs/gif_arbiter.h"

namespace gif_test {

// A one-quadword packet: FLG (bits 58-59) = flg, identity in bytes 8..11.
inline std::vector<uint8_t> packet(uint32_t id, uint32_t flg = 0, std::size_t size = 16) {
    std::vector<uint8_t> bytes(size, 0);
    const uint64_t tag = (uint64_t{flg & 3u} << 58) | (uint64_t{1} << 15);  // EOP
    std::memcpy(bytes.data(), &tag, sizeof(tag));
    if (size >= 12) {
        std::memcpy(bytes.data() + 8, &id, sizeof(id));
    }
    return bytes;
}

inline uint32_t idOf(const uint8_t* data) {
    uint32_t id = 0;
    std::memcpy(&id, data + 8, sizeof(id));
    return id;
}

// A packet class as one letter:
//   '1' path 1, 'U' path 2 unflagged, 'F' path 2 flagged,
//   'P' path 3 not IMAGE, 'I' path 3 IMAGE.
struct Kind {
    GifPathId path;
    bool flag;
    uint32_t flg;
};

inline Kind kindOf(char c) {
    switch (c) {
    case '1': return {GifPathId::Path1, false, 0};
    case 'U': return {GifPathId::Path2, false, 0};
    case 'F': return {GifPathId::Path2, true, 0};
    case 'P': return {GifPathId::Path3, false, 0};
    case 'I': return {GifPathId::Path3, false, 2};
    }
    return {GifPathId::Path1, false, 0};
}

inline char letterOf(const GifArbiterPacket& p) {
    switch (p.path) {
    case 1: return '1';
    case 2: return p.path2Flag ? 'F' : 'U';
    case 3: return p.path3Image ? 'I' : 'P';
    }
    return '?';
}

}  // namespace gif_test
