// XGKICK: copies one GIF packet from data memory into the staging buffer at
// one quadword per two cycles and hands the finished packet to a receiver.

#include <algorithm>
#include <cstring>

#include "runtime/gs/gs_frontend.h"
#include "runtime/gs/ps2_memory.h"
#include "runtime/vu/vu1_interpreter.h"

namespace {

constexpr uint32_t kQuadword = 16;
constexpr uint32_t kCyclesPerQuadword = 2;

struct GifTagFields {
    uint32_t nloop;
    bool eop;
    uint32_t flg;
    uint32_t nreg;  // 1-16
};

// Fields come from the tag's low 64 bits, read little-endian: NLOOP in bits 0-14, EOP in bit 15,
// FLG in bits 58-59 and NREG in bits 60-63, where 0 means 16.
GifTagFields readGifTag(const uint8_t* tag)
{
    uint64_t low = 0;
    for (int k = 7; k >= 0; --k)
        low = (low << 8) | tag[k];
    GifTagFields f{};
    f.nloop = uint32_t(low & 0x7fffu);
    f.eop = ((low >> 15) & 1u) != 0;
    f.flg = uint32_t((low >> 58) & 3u);
    const uint32_t nreg = uint32_t((low >> 60) & 0xfu);
    f.nreg = nreg == 0 ? 16 : nreg;
    return f;
}

// Bytes of data that follow a tag (FLG 0 to 2).
uint64_t gifTagDataBytes(const GifTagFields& f)
{
    switch (f.flg) {
    // FLG 1 rounds nloop*nreg*8 up to whole quadwords: 3 registers give 24+8=32, and 2 registers
    // give 24, masked to 16.
    case 0: return uint64_t(f.nloop) * f.nreg * 16u;
    case 1: return (uint64_t(f.nloop) * f.nreg * 8u + 8u) & ~uint64_t(0xf);
    default: return uint64_t(f.nloop) * 16u;
    }
}

} // namespace

// Cycles accumulate as credit and each 2 cycles move one quadword, so 5 cycles move two quadwords
// and leave a credit of 1; nothing happens without an active transfer and data memory.
void VU1Interpreter::progressXgkick(uint32_t cycles)
{
    if (xgkickActive == 0 || dataMemory == nullptr || dataSize == 0)
        return;
    xgkickCredit += cycles;

    // An error stops the transfer and closes the buffer, so the partial packet is never handed on.
    auto fail = [this](int32_t code) {
        reportReservedInstruction(false, static_cast<uint32_t>(code));
        xgkickActive = 0;
        xgkickBuffer.close();
    };

    for (;;) {
        if (xgkickCredit < kCyclesPerQuadword)
            return;
        xgkickCredit -= kCyclesPerQuadword;

        const uint32_t pos = xgkickOffset;
        // pos + 16 must stay within the buffer's fixed size.
        if (pos > XgkickBuffer::kSize - kQuadword) {
            fail(kXgkickPacketTooLarge);
            return;
        }
        uint8_t* const buffer = xgkickBuffer.grow(pos + kQuadword);
        // Source addresses wrap modulo dataSize; a quadword that straddles the end is copied byte
        // by byte.
        const uint32_t src = static_cast<uint32_t>((uint64_t(xgkickStart) + pos) % dataSize);
        if (uint64_t(src) + kQuadword <= dataSize) {
            std::memcpy(buffer + pos, dataMemory + src, kQuadword);
        } else {
            for (uint32_t k = 0; k < kQuadword; ++k)
                buffer[pos + k] = dataMemory[(uint64_t(xgkickStart) + pos + k) % dataSize];
        }
        xgkickOffset = pos + kQuadword;

        // A zero tag end means the quadword just copied is a GIF tag; the tag end is an offset
        // within the packet and counts the tag itself.
        if (xgkickTagEnd == 0) {
            const GifTagFields tag = readGifTag(buffer + pos);
            if (tag.flg == 3) {
                fail(kXgkickBadTag);
                return;
            }
            const uint64_t size = gifTagDataBytes(tag) + kQuadword;
            if (size > uint64_t(XgkickBuffer::kSize) - pos) {
                fail(kXgkickPacketTooLarge);
                return;
            }
            xgkickTagEnd = pos + static_cast<uint32_t>(size);
            xgkickEop = tag.eop ? 1 : 0;
            // Only an EOP tag fixes the packet size, at the end of that tag's data.
            if (tag.eop)
                xgkickPacketSize = xgkickTagEnd;
        }

        if (xgkickOffset < xgkickTagEnd)
            continue;
        // A finished non-EOP tag clears the tag end, so the next quadword is read as a new tag.
        if (xgkickEop == 0) {
            xgkickTagEnd = 0;
            xgkickEop = 0;
            continue;
        }

        // The packet is complete: hand it to the first receiver there is.
        if (packetSink)
            packetSink(buffer, xgkickPacketSize);
        else if (memory != nullptr)
            memory->submitGifPacket(GifPathId::Path1, buffer, xgkickPacketSize, true, false);
        else if (gs != nullptr)
            gs->processGIFPacket(buffer, xgkickPacketSize);
        xgkickActive = 0;
        xgkickBuffer.close();
        return;
    }
}
