/*
 * Performs transfers, CLUT loads, clears and direct VRAM access on GS local memory attached with
 * Initialize. Every public entry point takes the mutex and calls an Unlocked helper that expects
 * the lock to be held. state holds the XDIR of the current transfer: BeginTransfer copies
 * local-to-host data into hostQueue, which ConsumeLocalToHostBytes drains, and does local-to-local
 * copies at once. A host-to-local transfer (state 0) waits for UploadImage chunks, and
 * advanceTransfer tracks the destination position until the transfer returns to idle. Read and
 * write functions for each pixel-format code are looked up once, in the constructor.
 */
#include "runtime/gs/gs_cpu_backend.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace {

// The shared lookup tables are built only once per process, however many backends are created.
std::once_flag g_tablesOnce;

// The value state takes when no transfer is in progress; BeginTransfer otherwise stores XDIR
// there.
constexpr std::uint32_t kIdleState = 3;

// Bytes an upload takes per pixel: 0 for the 4-bit modes (two pixels a byte)
// and for codes that consume nothing.
std::uint32_t uploadBytesPerPixel(std::uint32_t psm) {
    // Example: a code taking 3 bytes turns a 7-byte upload into two pixels plus one byte left
    // pending.
    switch (psm) {
    case 0x00:
    case 0x30: return 4;
    case 0x01:
    case 0x31: return 3;
    case 0x02:
    case 0x0A:
    case 0x32:
    case 0x3A: return 2;
    case 0x13:
    case 0x1B: return 1;
    default: return 0;
    }
}

bool isFourBit(std::uint32_t psm) { return psm == 0x14 || psm == 0x24 || psm == 0x2C; }

bool isIndexed(std::uint32_t psm) { return psm == 0x13 || psm == 0x1B || isFourBit(psm); }

// A buffer width of 0 is treated as 1 so that addressing never uses width 0.
std::uint32_t widthAtLeastOne(std::uint32_t w) { return w == 0 ? 1 : w; }

// Example: bytes {0x11, 0x22, 0x33} with n = 3 give 0x332211.
std::uint32_t littleEndian(const std::uint8_t* p, std::uint32_t n) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// Where CLUT entry i lies in the CLUT buffer: x, y and the buffer width.
struct ClutPosition {
    std::uint32_t x, y, width;
};

// Example for CSM1: entry 8 lies at (0, 1), entry 16 at (8, 0) and entry 32 at (0, 2). The other
// mode places entries along row COV, starting at COU x 16.
ClutPosition clutEntryPosition(const GSTex0Reg& tex0, const GSTexClutReg& texclut, std::uint32_t i) {
    if (tex0.CSM == 0) {
        // CSM1: entries in 8 x 2 strips, alternate strips side by side.
        return {(i & 7) + 8 * ((i >> 4) & 1), 2 * (i >> 5) + ((i >> 3) & 1), 1};
    }
    return {texclut.COU * 16u + i, texclut.COV, widthAtLeastOne(texclut.CBW)};
}

}  // namespace

GSCpuBackend::GSCpuBackend() {
    std::call_once(g_tablesOnce, GSMem::InitLookupTables);
    // All 64 codes are filled, which is why every lookup masks the format with 63.
    for (std::uint32_t psm = 0; psm < 64; ++psm) {
        readFns[psm] = GSMem::ReadFunction(psm);
        writeFns[psm] = GSMem::WriteFunction(psm);
    }
    // Transfer direction 3 matches the idle state that state starts in.
    xfer.XDIR = 3;
}

GSCpuBackend::~GSCpuBackend() = default;

void GSCpuBackend::Initialize(std::uint8_t* memory, std::uint32_t size) {
    // A null memory detaches the VRAM and skips the size check; a size that is too small throws
    // before the lock is taken, so the backend is left unchanged.
    if (memory && size < GSMem::kLocalMemorySize) {
        throw std::invalid_argument("GS CPU backend requires at least 4 MiB of VRAM");
    }
    std::lock_guard<std::mutex> lock(mutex);
    vram = memory;
    vramSize = memory ? size : 0;
    resetUnlocked();
}

void GSCpuBackend::Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    resetUnlocked();
}

// Returns to idle, drops queued local-to-host bytes and pending upload bytes, and empties the
// texture cache.
void GSCpuBackend::resetUnlocked() {
    std::fill(std::begin(clut), std::end(clut), 0);
    cbp0 = 0;
    cbp1 = 0;
    texCache.tag = GSMem::kEmptyCacheTag;
    xfer = GSTransferCommand{};
    xfer.XDIR = 3;
    state = kIdleState;
    curX = curY = 0;
    total = 0;
    done = 0;
    hostBytesLeft = 0;
    hostQueue.clear();
    hostReadPos = 0;
    pendingCount = 0;
}

void GSCpuBackend::Flush() {}

void GSCpuBackend::Sync(GSSyncReason) {}

void GSCpuBackend::TextureFlush() {
    std::lock_guard<std::mutex> lock(mutex);
    // Resetting the tag makes the next texture read fetch from VRAM again.
    texCache.tag = GSMem::kEmptyCacheTag;
}

std::uint32_t GSCpuBackend::ReadVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                                     std::uint32_t y) const {
    std::lock_guard<std::mutex> lock(mutex);
    // With no VRAM attached, every read returns 0.
    return vram ? readFns[psm & 63](vram, bp, bw, x, y) : 0;
}

void GSCpuBackend::WriteVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                             std::uint32_t y, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (vram) writeFns[psm & 63](vram, bp, bw, x, y, value);
}

void GSCpuBackend::SnapshotVram(std::vector<std::uint8_t>& out) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (!vram) {
        out.clear();
        return;
    }
    out.assign(vram, vram + vramSize);
}

std::uint32_t GSCpuBackend::ConsumeLocalToHostBytes(std::uint8_t* dst, std::uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    // Example: a 10-byte queue read up to 6 with size 8 copies 4 bytes and leaves hostBytesLeft at
    // 0.
    if (!dst || size == 0 || hostReadPos >= hostQueue.size()) return 0;
    const std::size_t unread = hostQueue.size() - hostReadPos;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(size, unread));
    std::memcpy(dst, hostQueue.data() + hostReadPos, n);
    hostReadPos += n;
    hostBytesLeft = hostQueue.size() - hostReadPos;
    return n;
}

bool GSCpuBackend::ClearFramebuffer(const GSContext& ctx, std::uint32_t colour) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only 32, 24 and 16-bit frame formats are cleared; anything else returns false and writes
    // nothing.
    if (!vram || ctx.FBW == 0) return false;
    const bool ct32 = ctx.PSM == GSMem::PSMCT32 || ctx.PSM == GSMem::PSMCT24;
    const bool ct16 = ctx.PSM == GSMem::PSMCT16 || ctx.PSM == GSMem::PSMCT16S;
    if (!ct32 && !ct16) return false;

    std::uint32_t alpha = colour >> 24;
    // With FBA set, alpha bit 7 is forced on, except for the 24-bit format.
    if ((ctx.FBA & 1) && ctx.PSM != GSMem::PSMCT24) alpha |= 0x80;
    std::uint32_t value;
    if (ct32) {
        value = alpha << 24 | (colour & 0xFFFFFF);
    } else {
        // Keeps the top 5 bits of each channel and sets bit 15 for alpha above 0x3F. Example:
        // 0x80FF8040 gives 0x0008 | 0x0200 | 0x7C00 | 0x8000 = 0xFE08.
        value = ((colour >> 3) & 0x1F) | ((colour >> 6) & 0x3E0) | ((colour >> 9) & 0x7C00) |
                (alpha > 0x3F ? 0x8000u : 0u);
    }
    // Mask bits keep the pixel's existing bits; a 16-bit format uses only the low 16 bits of
    // FBMSK.
    const std::uint32_t mask = ct32 ? ctx.FBMSK : (ctx.FBMSK & 0xFFFF);
    const std::uint32_t bp = ctx.FBP * 32;
    const GSMem::ReadFn read = readFns[ctx.PSM & 63];
    const GSMem::WriteFn write = writeFns[ctx.PSM & 63];
    // The scissor bounds are inclusive; when SCAX1 is below SCAX0, max leaves a single column at
    // SCAX0 (rows likewise).
    const std::uint32_t x1 = std::max(ctx.SCAX0, ctx.SCAX1);
    const std::uint32_t y1 = std::max(ctx.SCAY0, ctx.SCAY1);
    for (std::uint32_t y = ctx.SCAY0; y <= y1; ++y) {
        for (std::uint32_t x = ctx.SCAX0; x <= x1; ++x) {
            // The memory pointer is re-read after a fence for every pixel.
            std::atomic_thread_fence(std::memory_order_acq_rel);
            std::uint8_t* memory = vram;
            std::uint32_t pixel = value;
            // Pixels are read back only when some bits are masked.
            if (mask != 0) pixel = (pixel & ~mask) | (read(memory, bp, ctx.FBW, x, y) & mask);
            write(memory, bp, ctx.FBW, x, y, pixel);
        }
    }
    return true;
}

void GSCpuBackend::LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    std::lock_guard<std::mutex> lock(mutex);
    loadClutUnlocked(tex0, texclut);
}

void GSCpuBackend::loadClutUnlocked(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    // Non-indexed textures and a detached VRAM load no CLUT.
    if (!vram || !isIndexed(tex0.PSM)) return;
    switch (tex0.CLD) {
    case 1: break;
    // CLD 1 always loads. CLD 2 and 3 load and record CBP in cbp0 or cbp1. CLD 4 and 5 load only
    // when CBP differs from the recorded one.
    case 2: cbp0 = tex0.CBP; break;
    case 3: cbp1 = tex0.CBP; break;
    case 4:
        if (tex0.CBP == cbp0) return;
        cbp0 = tex0.CBP;
        break;
    case 5:
        if (tex0.CBP == cbp1) return;
        cbp1 = tex0.CBP;
        break;
    default: return;  // 0, 6 and 7 load nothing
    }
    const bool clut16 = tex0.CPSM == GSMem::PSMCT16 || tex0.CPSM == GSMem::PSMCT16S;
    const bool clut32 = tex0.CPSM == GSMem::PSMCT32 || tex0.CPSM == GSMem::PSMCT24;
    if (!clut16 && !clut32) return;
    // A 16-bit CLUT has 512 slots and 32 CSA positions; a 32-bit one uses 256 slots, with the high
    // halves 256 further on, and 16 positions.
    const std::uint32_t mask = clut16 ? 511 : 255;
    const std::uint32_t csa = clut16 ? tex0.CSA % 32 : tex0.CSA % 16;
    const std::uint32_t entries = isFourBit(tex0.PSM) ? 16 : 256;
    // An 8-bit texture with a 32-bit CLUT in CSM1 loads entries from CSA x 16
    // up, each at its own index; everything else loads from entry 0 and
    // places entry i at CSA x 16 + i.
    const bool inPlace = entries == 256 && clut32 && tex0.CSM == 0;
    for (std::uint32_t i = inPlace ? csa * 16 : 0; i < entries; ++i) {
        // Example: a 4-bit texture with a 16-bit CLUT and CSA 3 fills slots 48 to 63.
        const std::uint32_t index = inPlace ? i : (csa * 16 + i) & mask;
        const ClutPosition at = clutEntryPosition(tex0, texclut, i);
        const std::uint32_t value = GSMem::ReadTexture(texCache, vram, tex0.CPSM, tex0.CBP, at.width, at.x, at.y);
        clut[index] = static_cast<std::uint16_t>(value);
        // A 32-bit entry is split: its low 16 bits go to the slot and its high 16 bits go 256
        // slots above.
        if (clut32) clut[index + 256] = static_cast<std::uint16_t>(value >> 16);
    }
}

void GSCpuBackend::BeginTransfer(const GSTransferCommand& cmd) {
    std::lock_guard<std::mutex> lock(mutex);
    xfer = cmd;
    curX = cmd.DSAX;
    curY = cmd.DSAY;
    // The product is taken in 32 bits; a count that does not fit a positive int32 leaves total at
    // zero or below, and no pixels are read.
    const std::uint32_t count = static_cast<std::uint32_t>(cmd.RRW) * cmd.RRH;
    total = static_cast<std::int32_t>(count);
    done = 0;
    state = static_cast<std::int32_t>(cmd.XDIR);
    hostBytesLeft = 0;
    pendingCount = 0;
    // Local to host: the whole rectangle is read at once into hostQueue, and
    // ConsumeLocalToHostBytes later hands it out.
    if (cmd.XDIR == 1) {
        hostQueue.clear();
        hostReadPos = 0;
        if (!vram) return;
        const std::uint32_t bpp = gsTransferBitsPerPixel(cmd.SPSM);
        const std::uint64_t pixels = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        // Room for ceil(bits x pixels / 8) bytes.
        hostQueue.reserve((bpp * pixels + 7) / 8);
        const GSMem::ReadFn read = readFns[cmd.SPSM & 63];
        const std::uint32_t sbw = widthAtLeastOne(cmd.SBW);
        auto pixelAt = [&](std::uint64_t i) {
            const std::uint32_t x = cmd.RRW ? cmd.SSAX + static_cast<std::uint32_t>(i % cmd.RRW)
                                            : cmd.SSAX + static_cast<std::uint32_t>(i);
            const std::uint32_t y = cmd.RRW ? cmd.SSAY + static_cast<std::uint32_t>(i / cmd.RRW) : cmd.SSAY;
            return read(vram, cmd.SBP, sbw, x, y);
        };
        for (std::uint64_t i = 0; i < pixels; ++i) {
            const std::uint32_t p = pixelAt(i);
            // Two 4-bit pixels share a byte, the first in the low nibble; ++i skips the paired
            // pixel, and an odd last pixel leaves the high nibble 0.
            if (bpp == 4) {
                std::uint32_t byte = p & 0xF;
                if (i + 1 < pixels) byte |= (pixelAt(i + 1) & 0xF) << 4;
                hostQueue.push_back(static_cast<std::uint8_t>(byte));
                ++i;
                continue;
            }
            // Other formats are stored little-endian, bpp / 8 bytes a pixel.
            for (std::uint32_t b = 0; b < bpp / 8; ++b) hostQueue.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
        }
        done = static_cast<std::uint32_t>(pixels);
        hostBytesLeft = hostQueue.size();
    } else if (cmd.XDIR == 2) {
        if (!vram) return;
        const GSMem::ReadFn read = readFns[cmd.SPSM & 63];
        const GSMem::WriteFn write = writeFns[cmd.DPSM & 63];
        const std::uint32_t sbw = widthAtLeastOne(cmd.SBW);
        const std::uint32_t dbw = widthAtLeastOne(cmd.DBW);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t sx = i % cmd.RRW;
            const std::uint32_t sy = i / cmd.RRW;
            const std::uint32_t x = (cmd.DIR & 2) ? cmd.RRW - 1 - sx : sx;
            const std::uint32_t y = (cmd.DIR & 1) ? cmd.RRH - 1 - sy : sy;
            write(vram, cmd.DBP, dbw, cmd.DSAX + x, cmd.DSAY + y, read(vram, cmd.SBP, sbw, cmd.SSAX + x, cmd.SSAY + y));
        }
        done = count;
        state = kIdleState;
    }
}

// Expects total > 0 and a nonzero RRW, as UploadImage checks. Example: with RRW 4 and done 5, the
// next pixel goes to (DSAX + 1, DSAY + 1).
void GSCpuBackend::advanceTransfer(std::uint32_t count) {
    const std::uint32_t limit = static_cast<std::uint32_t>(total);
    done = std::min(done + count, limit);
    if (done < limit) {
        curX = xfer.DSAX + done % xfer.RRW;
        curY = xfer.DSAY + done / xfer.RRW;
        return;
    }
    // Once done reaches total, the transfer goes idle and any pending bytes are dropped.
    state = kIdleState;
    total = 0;
    pendingCount = 0;
}

void GSCpuBackend::UploadImage(const std::uint8_t* data, std::uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only a host-to-local transfer (state 0) with a non-empty rectangle accepts data.
    if (state != 0 || !data || size == 0 || !vram || xfer.RRW == 0 || xfer.RRH == 0 || total <= 0 ||
        xfer.DPSM > 58) {
        return;
    }
    uploadPixelsUnlocked(data, size);
}

void GSCpuBackend::uploadPixelsUnlocked(const std::uint8_t* data, std::uint32_t size) {
    const std::uint32_t dbw = widthAtLeastOne(xfer.DBW);
    const GSMem::WriteFn write = writeFns[xfer.DPSM & 63];
    // Each byte holds two pixels, low nibble first, written at the position given by done. On the
    // last odd pixel only the low nibble is used.
    if (isFourBit(xfer.DPSM)) {
        for (std::uint32_t i = 0; i < size && state == 0; ++i) {
            const std::uint32_t first = done;
            write(vram, xfer.DBP, dbw, xfer.DSAX + first % xfer.RRW, xfer.DSAY + first / xfer.RRW, data[i] & 0xF);
            std::uint32_t count = 1;
            if (first + 1 < static_cast<std::uint32_t>(total)) {
                write(vram, xfer.DBP, dbw, xfer.DSAX + (first + 1) % xfer.RRW, xfer.DSAY + (first + 1) / xfer.RRW,
                      data[i] >> 4);
                count = 2;
            }
            advanceTransfer(count);
        }
        return;
    }
    const std::uint32_t bpp = uploadBytesPerPixel(xfer.DPSM);
    // Codes that take no bytes ignore the data.
    if (bpp == 0) return;
    std::uint32_t pos = 0;
    // Complete a pixel that the previous call ended inside of.
    if (pendingCount != 0) {
        while (pendingCount < bpp && pos < size) pendingBytes[pendingCount++] = data[pos++];
        // Still short of a whole pixel: the bytes stay pending. Example: with 3 bytes per pixel
        // and 2 pending, a 1-byte call completes the pixel.
        if (pendingCount < bpp) return;
        pendingCount = 0;
        write(vram, xfer.DBP, dbw, curX, curY, littleEndian(pendingBytes, bpp));
        advanceTransfer(1);
    }
    // pos never exceeds size, so size - pos cannot wrap.
    while (state == 0 && size - pos >= bpp) {
        write(vram, xfer.DBP, dbw, curX, curY, littleEndian(data + pos, bpp));
        pos += bpp;
        advanceTransfer(1);
    }
    // Keep the bytes of an incomplete pixel for the next call.
    while (state == 0 && pos < size) pendingBytes[pendingCount++] = data[pos++];
}
