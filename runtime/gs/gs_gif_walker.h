// Decoding of GIF tags and the one walk over a GIF packet that the GS parser,
// the wide-layout pass and the motion passes share.
//
// A packet is a sequence of 128-bit GIF tags, each followed by its data:
// PACKED (one quadword per register descriptor and loop), REGLIST (one 64-bit
// word per descriptor and loop, padded to a whole quadword), IMAGE (NLOOP
// quadwords of raw pixels) or nothing (FLG 3, whose next quadword is the next
// tag). The EOP bit is not examined: every tag in the given bytes is walked.
#pragma once

#include <cstdint>
#include <cstring>

namespace dravo::gs {

inline std::uint64_t loadU64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint32_t loadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint16_t loadU16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeU16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void storeU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void storeU64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

enum GifFlag : std::uint8_t { kGifPacked = 0, kGifReglist = 1, kGifImage = 2, kGifDisabled = 3 };

// PACKED descriptors and GS register addresses that the walkers look at.
enum GifReg : std::uint8_t {
    kRegPrim = 0x00,
    kRegRgbaq = 0x01,
    kRegSt = 0x02,
    kRegUv = 0x03,
    kRegXyzf2 = 0x04,
    kRegXyz2 = 0x05,
    kRegTex0_1 = 0x06,
    kRegTex0_2 = 0x07,
    kRegFog = 0x0A,
    kRegXyzf3 = 0x0C,
    kRegXyz3 = 0x0D,
    kRegAd = 0x0E,  // PACKED A+D descriptor
    kRegNop = 0x0F,
    kRegXyoffset1 = 0x18,
    kRegXyoffset2 = 0x19,
    kRegScissor1 = 0x40,
    kRegBitbltbuf = 0x50,
    kRegTrxpos = 0x51,
    kRegTrxreg = 0x52,
    kRegTrxdir = 0x53,
    kRegMotionContext = 0x7E,
};

struct GifTag {
    std::uint32_t nloop = 0;  // bits 0-14
    std::uint8_t eop = 0;     // bit 15 (never acted on)
    std::uint8_t pre = 0;     // bit 46
    std::uint16_t prim = 0;   // bits 47-57
    std::uint8_t flg = 0;     // bits 58-59
    std::uint32_t nreg = 16;  // bits 60-63, 0 meaning 16
    std::uint64_t regs = 0;   // the second 64-bit word

    std::uint8_t descriptor(std::uint32_t i) const {
        return static_cast<std::uint8_t>((regs >> (4 * i)) & 0xF);
    }
};

inline GifTag decodeGifTag(const std::uint8_t* p) {
    const std::uint64_t lo = loadU64(p);
    GifTag t;
    t.nloop = static_cast<std::uint32_t>(lo & 0x7FFF);
    t.eop = static_cast<std::uint8_t>((lo >> 15) & 1);
    t.pre = static_cast<std::uint8_t>((lo >> 46) & 1);
    t.prim = static_cast<std::uint16_t>((lo >> 47) & 0x7FF);
    t.flg = static_cast<std::uint8_t>((lo >> 58) & 3);
    const std::uint32_t nreg = static_cast<std::uint32_t>(lo >> 60);
    t.nreg = nreg == 0 ? 16 : nreg;
    t.regs = loadU64(p + 8);
    return t;
}

inline bool isVertexRegister(std::uint8_t reg) {
    return reg == kRegXyzf2 || reg == kRegXyz2 || reg == kRegXyzf3 || reg == kRegXyz3;
}

inline bool isFogVertexRegister(std::uint8_t reg) { return reg == kRegXyzf2 || reg == kRegXyzf3; }

// Where a vertex lies in a packet and what it holds: the 12.4 X and Y fields
// (with their byte positions) and the raw Z (24 bits for the fog forms,
// 32 bits otherwise).
struct GifVertexRef {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint32_t z = 0;
    std::uint64_t xPos = 0;
    std::uint64_t yPos = 0;
};

// A PACKED XYZ quadword at byte `pos`: X in low bits 0-15, Y in low bits 32-47.
inline GifVertexRef packedVertex(std::uint8_t desc, std::uint64_t lo, std::uint64_t hi,
                                 std::uint64_t pos) {
    GifVertexRef v;
    v.x = static_cast<std::uint16_t>(lo & 0xFFFF);
    v.y = static_cast<std::uint16_t>((lo >> 32) & 0xFFFF);
    v.z = isFogVertexRegister(desc) ? static_cast<std::uint32_t>((hi >> 4) & 0xFFFFFF)
                                    : static_cast<std::uint32_t>(hi & 0xFFFFFFFF);
    v.xPos = pos;
    v.yPos = pos + 4;
    return v;
}

// A register-form XYZ value (REGLIST word or A+D data) at byte `pos`:
// X in bits 0-15, Y in bits 16-31.
inline GifVertexRef registerVertex(std::uint8_t reg, std::uint64_t value, std::uint64_t pos) {
    GifVertexRef v;
    v.x = static_cast<std::uint16_t>(value & 0xFFFF);
    v.y = static_cast<std::uint16_t>((value >> 16) & 0xFFFF);
    v.z = isFogVertexRegister(reg) ? static_cast<std::uint32_t>((value >> 32) & 0xFFFFFF)
                                   : static_cast<std::uint32_t>(value >> 32);
    v.xPos = pos;
    v.yPos = pos + 2;
    return v;
}

enum class GifTagAction { Walk, SkipData };

// Walks the tags of a packet of `size` bytes. The visitor provides
//   GifTagAction onTag(const GifTag&, std::uint64_t tagPos, std::uint64_t dataPos)
//   void onPacked(std::uint8_t desc, std::uint64_t lo, std::uint64_t hi, std::uint64_t pos)
//   void onReglist(std::uint8_t reg, std::uint64_t value, std::uint64_t pos)
//   void onImage(const std::uint8_t* data, std::uint32_t size)
// PACKED or REGLIST data that runs past the end ends the walk before the first
// element that does not fit; IMAGE data is cut to the bytes that are there.
// SkipData (PACKED only) steps over the tag's NLOOP x NREG quadwords.
template <typename Visitor>
void walkGifPacket(const std::uint8_t* data, std::uint64_t size, Visitor& v) {
    std::uint64_t offset = 16;  // end of the current tag
    while (offset <= size) {
        const GifTag tag = decodeGifTag(data + offset - 16);
        std::uint64_t pos = offset;
        const GifTagAction action = v.onTag(tag, offset - 16, pos);
        switch (tag.flg) {
        case kGifPacked: {
            if (action == GifTagAction::SkipData) {
                pos += std::uint64_t{tag.nloop} * tag.nreg * 16;
                break;
            }
            for (std::uint32_t loop = 0; loop < tag.nloop; ++loop) {
                for (std::uint32_t r = 0; r < tag.nreg; ++r) {
                    if (size - pos < 16) return;
                    v.onPacked(tag.descriptor(r), loadU64(data + pos), loadU64(data + pos + 8), pos);
                    pos += 16;
                }
            }
            break;
        }
        case kGifReglist: {
            for (std::uint32_t loop = 0; loop < tag.nloop; ++loop) {
                for (std::uint32_t r = 0; r < tag.nreg; ++r) {
                    if (size - pos < 8) return;
                    v.onReglist(tag.descriptor(r), loadU64(data + pos), pos);
                    pos += 8;
                }
            }
            if ((std::uint64_t{tag.nloop} * tag.nreg) & 1) pos += 8;
            break;
        }
        case kGifImage: {
            const std::uint64_t want = std::uint64_t{tag.nloop} * 16;
            const std::uint64_t left = size - pos;
            const std::uint64_t len = want < left ? want : left;
            v.onImage(data + pos, static_cast<std::uint32_t>(len));
            pos += len;
            break;
        }
        default:
            break;  // FLG 3 carries no data
        }
        offset = pos + 16;
    }
}

}  // namespace dravo::gs
