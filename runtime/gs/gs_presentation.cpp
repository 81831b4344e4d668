// Presentation: reads the frame buffers that the two read circuits show,
// merges them and returns host RGBA pixels.
#include <algorithm>
#include <cstring>

#include "runtime/gs/gs_cpu_backend.h"

namespace {

// Display-frame fields as decodeDispfb unpacks them. FBP is in pages: readCircuit passes
// fbpInPages so it is scaled by 32 before reading.
struct DisplayFrame {
    std::uint32_t FBP, FBW, PSM, DBX, DBY;
};
// Bit positions: FBP 0..8, FBW 9..14, PSM 15..19, DBX 32..42, DBY 43..53. Every other bit is
// dropped.
DisplayFrame decodeDispfb(std::uint64_t v) {
    return {static_cast<std::uint32_t>(v & 0x1FF), static_cast<std::uint32_t>((v >> 9) & 0x3F),
            static_cast<std::uint32_t>((v >> 15) & 0x1F), static_cast<std::uint32_t>((v >> 32) & 0x7FF),
            static_cast<std::uint32_t>((v >> 43) & 0x7FF)};
}

struct DisplayArea {
    std::uint32_t MAGH, DW, DH;
};
// MAGH comes from bits 23..26, DW from bits 32..43 and DH from bits 44..54.
DisplayArea decodeDisplay(std::uint64_t v) {
    return {static_cast<std::uint32_t>((v >> 23) & 0xF), static_cast<std::uint32_t>((v >> 32) & 0xFFF),
            static_cast<std::uint32_t>((v >> 44) & 0x7FF)};
}

// One read circuit after decoding. w and h come from the registers; shownW and shownH are what is
// read and presented, never more than 640 by 512.
struct Circuit {
    bool configured;
    DisplayFrame frame;
    std::uint32_t w, h;                 // the circuit's own size
    std::uint32_t shownW, shownH;       // the size it is shown at
};

Circuit decodeCircuit(bool enabled, std::uint64_t dispfb, std::uint64_t display) {
    Circuit c{};
    c.frame = decodeDispfb(dispfb);
    const DisplayArea area = decodeDisplay(display);
    // An enabled circuit counts as configured only if FBW, the whole DW/DH span (bits 32..54) or
    // MAGH is nonzero. An enabled circuit with all-zero registers is treated like a disabled one.
    c.configured = enabled && (c.frame.FBW != 0 || ((display >> 32) & 0x7FFFFF) != 0 || area.MAGH != 0);
    // Divides the width by the magnification: DW 2559 with MAGH 3 gives 2560 / 4 = 640.
    c.w = (area.DW + 1) / (area.MAGH + 1);
    c.h = area.DH;
    // A size this small is not trusted, and the picture falls back to 640 by 448. Otherwise the
    // height gets one row added, so DH 447 shows 448 rows. The caps keep both within
    // CopyFrameToHostRgba's 640 by 512 limit.
    if (c.w > 63 && c.h > 62) {
        c.shownW = std::min<std::uint32_t>(c.w, 640);
        c.shownH = std::min<std::uint32_t>(c.h, 511) + 1;
    } else {
        c.shownW = 640;
        c.shownH = 448;
    }
    return c;
}

// Looks only at the three colour bytes of the top-left w by h area, so alpha never matters. px
// must hold at least h rows of kPresentationStride bytes.
bool isBlack(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = px.data() + y * kPresentationStride;
        for (std::uint32_t x = 0; x < w; ++x)
            if (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2]) return false;
    }
    return true;
}

// Compares FBP, FBW and PSM only; the fourth register field is ignored.
bool sameFrame(const GSFrameReg& a, const GSFrameReg& b) {
    return a.FBP == b.FBP && a.FBW == b.FBW && a.PSM == b.PSM;
}

void setOpaque(std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) px[y * kPresentationStride + x * 4 + 3] = 255;
}

// sourceFbp is the FBP of the register actually read. For the preferred source it is taken as
// given, since that read does not scale it to pages.
struct FrameRead {
    bool ok = false;
    std::uint32_t sourceFbp = 0;
    bool fromPreferred = false;
};

// Reads one circuit's picture into `out`, with the preferred display source
// and the fallback frames as the runtime asked.
FrameRead readCircuit(const GSCpuBackend& backend, const GSPresentationRequest& req, const Circuit& c,
                      bool allowPreferred, bool useAlpha, std::vector<std::uint8_t>& out) {
    // First choice is the preferred source. It is used only when allowed, valid and drawn at this
    // circuit's FBP, and only if it either has a width or names a different FBP. If its copy
    // fails, the circuit's own frame is read instead.
    FrameRead result;
    const std::uint32_t w = c.shownW, h = c.shownH;
    if (allowPreferred && req.preferredValid && c.frame.FBP == req.preferredDrawFbp &&
        (req.preferred.FBW != 0 || req.preferred.FBP != req.preferredDrawFbp)) {
        // Read at origin 0,0 with FBP not scaled, so the circuit's DBX/DBY offset plays no part.
        if (backend.CopyFrameToHostRgba(req.preferred, w, h, out, useAlpha, false, 0, 0)) {
            result.ok = true;
            result.sourceFbp = req.preferred.FBP;
            result.fromPreferred = true;
            return result;
        }
    }
    const GSFrameReg own{c.frame.FBP, c.frame.FBW, static_cast<std::uint8_t>(c.frame.PSM), 0};
    // On failure out has been cleared and result.ok stays false.
    if (!backend.CopyFrameToHostRgba(own, w, h, out, useAlpha, true, c.frame.DBX, c.frame.DBY)) return result;
    result.ok = true;
    result.sourceFbp = own.FBP;
    // An all-black picture at page 0 triggers the fallback. The fallback frames are tried in
    // order, skipping the circuit's own frame, failed copies and black pictures; the first frame
    // with any colour replaces out. If none qualifies, the black picture is kept and the read
    // still counts as ok.
    if (c.frame.FBP == 0 && c.w != 0 && isBlack(out, w, h)) {
        std::vector<std::uint8_t> candidate;
        for (const GSFrameReg& fallback : req.fallback) {
            if (sameFrame(fallback, own)) continue;
            if (!backend.CopyFrameToHostRgba(fallback, w, h, candidate, useAlpha, true, 0, 0)) continue;
            if (isBlack(candidate, w, h)) continue;
            out.swap(candidate);
            result.sourceFbp = fallback.FBP;
            break;
        }
    }
    return result;
}

// Two circuits merged as the GS does: background, circuit 2, then circuit 1
// blended over it.
void mergeCircuits(const GSPresentationRequest& req, const Circuit& c1, const Circuit& c2, bool have1,
                   const std::vector<std::uint8_t>& px1, bool have2, const std::vector<std::uint8_t>& px2,
                   GSPresentationResult& result) {
    // The merged picture covers the larger of the two shown sizes. Beyond it the buffer stays
    // zero.
    const std::uint32_t w = std::max(c1.shownW, c2.shownW), h = std::max(c1.shownH, c2.shownH);
    const std::uint64_t pmode = req.PMODE;
    // PMODE fields: MMOD bit 5, AMOD bit 6, SLBG bit 7, ALP bits 8..15.
    const bool mmod = (pmode >> 5) & 1, amod = (pmode >> 6) & 1, slbg = (pmode >> 7) & 1;
    const int alp = static_cast<int>((pmode >> 8) & 0xFF);
    std::vector<std::uint8_t>& out = result.pixels;
    out.assign(kPresentationBytes, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = out.data() + y * kPresentationStride + x * 4;
            p[0] = static_cast<std::uint8_t>(req.BGCOLOR & 0xFF);
            p[1] = static_cast<std::uint8_t>((req.BGCOLOR >> 8) & 0xFF);
            p[2] = static_cast<std::uint8_t>((req.BGCOLOR >> 16) & 0xFF);
            p[3] = static_cast<std::uint8_t>(alp);
        }
    // With SLBG set, circuit 2 is skipped and the background colour stays under circuit 1.
    if (!slbg && have2) {
        for (std::uint32_t y = 0; y < c2.shownH; ++y)
            std::memcpy(out.data() + y * kPresentationStride, px2.data() + y * kPresentationStride, c2.shownW * 4);
    }
    // px1 is only touched when its read succeeded; a failed read leaves it empty.
    if (have1) {
        for (std::uint32_t y = 0; y < c1.shownH; ++y)
            for (std::uint32_t x = 0; x < c1.shownW; ++x) {
                std::uint8_t* o = out.data() + y * kPresentationStride + x * 4;
                const std::uint8_t* s = px1.data() + y * kPresentationStride + x * 4;
                // The blend factor is either ALP or the pixel's alpha doubled. Alpha 0x40 gives
                // 128, about half; 0x80 or more gives 255, which reproduces circuit 1 exactly.
                // This matches the 0x80 that 16-bit frames carry for a set alpha bit.
                const int i = mmod ? alp : (s[3] >= 0x80 ? 255 : 2 * s[3]);
                for (int ch = 0; ch < 3; ++ch)
                    o[ch] = static_cast<std::uint8_t>(std::clamp(o[ch] + i * (s[ch] - o[ch]) / 255, 0, 255));
                if (!amod) o[3] = s[3];
            }
    }
    // Whatever alpha the merge left, the presented area ends fully opaque.
    setOpaque(out, w, h);
    result.width = w;
    result.height = h;
}

}  // namespace

// Converts a frame in CT32, CT24, CT16 or CT16S into host RGBA rows of kPresentationStride bytes.
// Any other mode, a size over 640 by 512, or no local memory clears out and returns false. The
// mutex is held for the whole copy.
bool GSCpuBackend::CopyFrameToHostRgba(const GSFrameReg& frame, std::uint32_t width, std::uint32_t height,
                                       std::vector<std::uint8_t>& out, bool useAlpha, bool fbpInPages,
                                       std::uint32_t x0, std::uint32_t y0) const {
    const std::uint32_t psm = frame.PSM;
    const bool c32 = psm == GSMem::PSMCT32 || psm == GSMem::PSMCT24;
    const bool c16 = psm == GSMem::PSMCT16 || psm == GSMem::PSMCT16S;
    std::lock_guard<std::mutex> lock(mutex);
    if (!vram || (!c32 && !c16) || width > 640 || height > 512) {
        out.clear();
        return false;
    }
    out.assign(kPresentationBytes, 0);
    // fbpInPages turns a page number into the 32-times-larger base unit that the read functions
    // take.
    const std::uint32_t bp = fbpInPages ? frame.FBP * 32 : frame.FBP;
    // A zero width is read as FBW 10.
    const std::uint32_t bw = frame.FBW == 0 ? 10 : frame.FBW;
    const GSMem::ReadFn read = readFns[psm];
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + y * kPresentationStride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t p = read(vram, bp, bw, x0 + x, y0 + y);
            std::uint8_t* o = row + x * 4;
            if (c32) {
                o[0] = static_cast<std::uint8_t>(p);
                o[1] = static_cast<std::uint8_t>(p >> 8);
                o[2] = static_cast<std::uint8_t>(p >> 16);
                // Only CT32 carries stored alpha; CT24, and CT32 without useAlpha, come out
                // opaque.
                o[3] = useAlpha && psm == GSMem::PSMCT32 ? static_cast<std::uint8_t>(p >> 24) : 255;
            } else {
                // Replicates the top bits into the low ones so the range fills 0..255: 31 gives
                // 248 | 7 = 255, and 16 gives 128 | 4 = 132.
                auto expand = [](std::uint32_t c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
                o[0] = expand(p & 0x1F);
                o[1] = expand((p >> 5) & 0x1F);
                o[2] = expand((p >> 10) & 0x1F);
                o[3] = useAlpha ? ((p & 0x8000) ? 0x80 : 0) : 255;
            }
        }
    }
    return true;
}

void GSCpuBackend::applyFieldPresentation(std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t field) {
    // Copies rows in place so that each pair of rows shows a single field: row i takes row (i &
    // ~1) | field, clamped to the last row. With field 1 and height 5, rows 0 and 1 take row 1,
    // rows 2 and 3 take row 3, and row 4 keeps itself. Sizes that would run past the buffer leave
    // it untouched.
    if (height <= 1 || width == 0 || pixels.empty()) return;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 4;
    if (rowBytes > kPresentationStride ||
        static_cast<std::uint64_t>(height - 1) * kPresentationStride + rowBytes > pixels.size()) {
        return;
    }
    // Every row's source is itself or a neighbour that keeps its own row, so
    // the copy works in place.
    for (std::uint32_t i = 0; i < height; ++i) {
        const std::uint32_t from = std::min((field & 1) | (i & ~1u), height - 1);
        if (from != i)
            std::memcpy(pixels.data() + i * kPresentationStride, pixels.data() + from * kPresentationStride, rowBytes);
    }
}

GSPresentationResult GSCpuBackend::Present(const GSPresentationRequest& req) {
    // Work on a private copy so drawing can go on; the live mutex is held only
    // while SnapshotVram copies.
    thread_local std::vector<std::uint8_t> snapshot;
    // Both are thread_local, so the snapshot buffer is reused across calls. The reader backend is
    // reinitialised over the fresh snapshot each time and reads it without touching live memory.
    thread_local GSCpuBackend reader;
    SnapshotVram(snapshot);
    GSPresentationResult result;
    if (snapshot.empty()) return result;
    reader.Initialize(snapshot.data(), static_cast<std::uint32_t>(snapshot.size()));

    const Circuit c1 = decodeCircuit(req.PMODE & 1, req.DISPFB1, req.DISPLAY1);
    const Circuit c2 = decodeCircuit((req.PMODE >> 1) & 1, req.DISPFB2, req.DISPLAY2);
    // The field duplication below applies only when SMODE2 bit 0 is set and bit 1 is clear.
    const bool interlacedFrame = (req.SMODE2 & 1) && !((req.SMODE2 >> 1) & 1);
    const std::uint32_t field = static_cast<std::uint32_t>(req.field & 1);

    // With exactly one circuit configured, only that circuit is read, without alpha and with the
    // preferred source allowed. A failed read yields an empty result.
    if (c1.configured != c2.configured) {
        const Circuit& c = c1.configured ? c1 : c2;
        const FrameRead read = readCircuit(reader, req, c, true, false, result.pixels);
        if (!read.ok) return GSPresentationResult{};
        result.width = c.shownW;
        result.height = c.shownH;
        result.displayFbp = c.frame.FBP;
        result.sourceFbp = read.sourceFbp;
        result.fromPreferredSource = read.fromPreferred ? 1 : 0;
        setOpaque(result.pixels, result.width, result.height);
    } else if (c1.configured) {
        std::vector<std::uint8_t> px1, px2;
        const FrameRead r1 = readCircuit(reader, req, c1, false, true, px1);
        const FrameRead r2 = readCircuit(reader, req, c2, false, true, px2);
        mergeCircuits(req, c1, c2, r1.ok, px1, r2.ok, px2, result);
        result.displayFbp = c1.frame.FBP;
        result.sourceFbp = r1.ok ? r1.sourceFbp : c1.frame.FBP;
    } else {
        // Neither circuit configured: empty result with zero size.
        return result;
    }
    if (interlacedFrame) applyFieldPresentation(result.pixels, result.width, result.height, field);
    return result;
}
