// Arbitrary bytes into the software raster backend: either as the tail of a
// save-state body (after a valid local-memory size and image) followed by
// transfers on the loaded state, or as a stream of backend calls (transfers,
// uploads, CLUT loads, clears, draws, presents). Sizes are cut to what the
// front end can produce, and the pixels a run's transfers move to a budget,
// so every run stays short.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/gs/gs_cpu_backend.h"
#include "runtime/support/state_archive.h"

namespace {

// Cursor over the fuzz bytes. take copies at most the bytes left and leaves the rest of the value
// zero, so a short tail gives a partly zero value and an exhausted reader gives zeros. pos only
// grows by what was copied, so it never passes size and every later read stays inside the input.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    template <typename T>
    T take() {
        T v{};
        const std::size_t n = std::min(sizeof(T), size - pos);
        std::memcpy(&v, data + pos, n);
        pos += n;
        return v;
    }
    bool done() const { return pos >= size; }
};

// One local-memory buffer shared by every run and never cleared, so one input's draws and
// transfers remain in place for the next input.
std::vector<std::uint8_t>& memory() {
    static std::vector<std::uint8_t> m(GSMem::kLocalMemorySize);
    return m;
}

// Pixels the transfers of one run may move in all: sizes reach the 12 bits of
// TRXREG while a run stays short.
constexpr std::uint32_t kTransferPixelBudget = 1u << 16;

// A transfer whose height is cut to what `pixelsLeft` still allows.
GSTransferCommand takeTransfer(Reader& r, std::uint32_t& pixelsLeft) {
    GSTransferCommand c;
    // Each field is masked to its register width: 14-bit block pointers, 6-bit buffer widths and
    // formats, 11-bit start coordinates, 2-bit directions and 12-bit sizes.
    c.SBP = r.take<std::uint16_t>() & 0x3FFF;
    c.SBW = r.take<std::uint8_t>() & 0x3F;
    c.SPSM = r.take<std::uint8_t>() & 0x3F;
    c.DBP = r.take<std::uint16_t>() & 0x3FFF;
    c.DBW = r.take<std::uint8_t>() & 0x3F;
    c.DPSM = r.take<std::uint8_t>() & 0x3F;
    c.SSAX = r.take<std::uint16_t>() & 0x7FF;
    c.SSAY = r.take<std::uint16_t>() & 0x7FF;
    c.DSAX = r.take<std::uint16_t>() & 0x7FF;
    c.DSAY = r.take<std::uint16_t>() & 0x7FF;
    c.DIR = r.take<std::uint8_t>() & 3;
    c.RRW = r.take<std::uint16_t>() & 0xFFF;
    c.RRH = r.take<std::uint16_t>() & 0xFFF;
    c.XDIR = r.take<std::uint8_t>() & 3;
    // The height is cut to what fits the remaining budget, so the area never exceeds pixelsLeft
    // and the subtraction cannot wrap. With 65536 left, RRW 4095 and RRH 4095, RRH becomes
    // 65536/4095 = 16 and 16 pixels stay. A zero width keeps its height but costs nothing.
    if (c.RRW != 0) c.RRH = static_cast<std::uint16_t>(std::min<std::uint32_t>(c.RRH, pixelsLeft / c.RRW));
    pixelsLeft -= std::uint32_t{c.RRW} * c.RRH;
    return c;
}

// Screen x and y come from 16-bit values with four fraction bits, so 0x0018 becomes 1.5. z, q, s
// and t take raw bit patterns and may be NaN or infinite.
GSVertex takeVertex(Reader& r) {
    GSVertex v;
    v.x = static_cast<float>(r.take<std::uint16_t>()) / 16.0f;
    v.y = static_cast<float>(r.take<std::uint16_t>()) / 16.0f;
    v.z = r.take<double>();
    v.r = r.take<std::uint8_t>();
    v.g = r.take<std::uint8_t>();
    v.b = r.take<std::uint8_t>();
    v.a = r.take<std::uint8_t>();
    v.q = r.take<float>();
    v.s = r.take<float>();
    v.t = r.take<float>();
    v.u = r.take<std::uint16_t>();
    v.v = r.take<std::uint16_t>();
    v.fog = r.take<std::uint8_t>();
    return v;
}

// One 64-bit word holds the primitive type, the enable bits and the frame and depth buffer fields.
// Separate bytes and words follow for scissor, offsets, masks, test, alpha, clamp and the 64-bit
// TEX0 word.
GSDrawState takeState(Reader& r) {
    GSDrawState s;
    const auto bytes = r.take<std::uint64_t>();
    s.prim = bytes & 7;
    s.IIP = (bytes >> 3) & 1;
    s.TME = (bytes >> 4) & 1;
    s.FGE = (bytes >> 5) & 1;
    s.ABE = (bytes >> 6) & 1;
    s.FST = (bytes >> 7) & 1;
    s.bilinear = (bytes >> 8) & 1;
    s.PABE = (bytes >> 9) & 1;
    s.ZMSK = (bytes >> 10) & 1;
    s.AEM = (bytes >> 11) & 1;
    s.FBP = (bytes >> 12) & 0x1FF;
    s.FBW = (bytes >> 21) & 0x3F;
    s.PSM = (bytes >> 27) & 0x3F;
    s.ZBP = (bytes >> 33) & 0x1FF;
    // OR-ing 0x30 keeps the depth format in 0x30..0x3F whatever the input holds.
    s.ZPSM = ((bytes >> 42) & 0xF) | 0x30;
    s.SCAX0 = r.take<std::uint8_t>() & 0x3F;
    s.SCAX1 = r.take<std::uint8_t>() & 0x3F;
    s.SCAY0 = r.take<std::uint8_t>() & 0x3F;
    s.SCAY1 = r.take<std::uint8_t>() & 0x3F;
    s.OFX = r.take<std::uint16_t>();
    s.OFY = r.take<std::uint16_t>();
    s.FBMSK = r.take<std::uint32_t>();
    s.TEST = r.take<std::uint32_t>();
    s.ALPHA = r.take<std::uint64_t>();
    s.CLAMP = r.take<std::uint64_t>();
    s.FBA = r.take<std::uint8_t>();
    const auto tex = r.take<std::uint64_t>();
    s.tex0.TBP0 = tex & 0x3FFF;
    s.tex0.TBW = (tex >> 14) & 0x3F;
    s.tex0.PSM = (tex >> 20) & 0x3F;
    s.tex0.TW = (tex >> 26) & 0xF;
    s.tex0.TH = (tex >> 30) & 0xF;
    s.tex0.TCC = (tex >> 34) & 1;
    s.tex0.TFX = (tex >> 35) & 3;
    s.tex0.CPSM = (tex >> 37) & 0xF;
    s.tex0.CSM = (tex >> 41) & 1;
    s.tex0.CSA = (tex >> 42) & 0x1F;
    // TW and TH are capped at 10 for the derived sizes, so TW 12 still gives a width of 1024,
    // while tex0 keeps the uncapped 4-bit value.
    s.texWidth = static_cast<std::uint16_t>(1u << std::min<std::uint32_t>(s.tex0.TW, 10));
    s.texHeight = static_cast<std::uint16_t>(1u << std::min<std::uint32_t>(s.tex0.TH, 10));
    s.TA0 = r.take<std::uint8_t>();
    s.TA1 = r.take<std::uint8_t>();
    s.FCR = r.take<std::uint8_t>();
    return s;
}

// Runs up to 32 backend calls, choosing each by an opcode byte mod 8, and stops early once the
// input is used up.
void callStream(GSCpuBackend& backend, Reader& r) {
    bool presented = false;  // a present copies all of local memory: once a run
    std::uint32_t pixelsLeft = kTransferPixelBudget;
    for (int step = 0; step < 32 && !r.done(); ++step) {
        switch (r.take<std::uint8_t>() % 8) {
        case 0: backend.BeginTransfer(takeTransfer(r, pixelsLeft)); break;
        case 1: {
            // The upload length is one byte, but never more than the input has left. Those bytes
            // are consumed, so they are not read again as opcodes.
            const std::size_t n = std::min<std::size_t>(r.take<std::uint8_t>(), r.size - r.pos);
            backend.UploadImage(r.data + r.pos, static_cast<std::uint32_t>(n));
            r.pos += n;
            break;
        }
        case 2: {
            std::uint8_t buf[64];
            // The request is taken mod 65, so it is at most 64 bytes and fits buf.
            backend.ConsumeLocalToHostBytes(buf, r.take<std::uint8_t>() % 65);
            break;
        }
        case 3: {
            GSDrawState s = takeState(r);
            // takeState leaves CBP and CLD unset, so they are read here. CLD is masked to its 3
            // bits.
            GSTexClutReg clut;
            clut.CBW = r.take<std::uint8_t>() & 0x3F;
            clut.COU = r.take<std::uint8_t>() & 0x3F;
            clut.COV = r.take<std::uint16_t>() & 0x3FF;
            s.tex0.CBP = r.take<std::uint16_t>() & 0x3FFF;
            s.tex0.CLD = r.take<std::uint8_t>() & 7;
            backend.LoadClut(s.tex0, clut);
            break;
        }
        case 4: {
            const GSDrawState s = takeState(r);
            backend.ClearFramebuffer(s, r.take<std::uint32_t>());
            break;
        }
        case 5: {
            GSPrimitiveBatch b;
            b.state = takeState(r);
            for (GSVertex& v : b.v) v = takeVertex(r);
            // All vertex slots are read whatever the count, so the reader always advances by the
            // same amount. The count is 0..3.
            b.count = r.take<std::uint8_t>() % 4;
            backend.Submit(b);
            break;
        }
        case 6: backend.TextureFlush(); break;
        default: {
            GSPresentationRequest req;
            req.PMODE = r.take<std::uint16_t>();
            req.SMODE2 = r.take<std::uint8_t>();
            req.DISPFB1 = r.take<std::uint64_t>();
            req.DISPLAY1 = r.take<std::uint64_t>();
            req.DISPFB2 = r.take<std::uint64_t>();
            req.DISPLAY2 = r.take<std::uint64_t>();
            req.field = r.take<std::uint8_t>();
            req.preferred.FBP = r.take<std::uint16_t>() & 0x3FFF;
            req.preferred.FBW = r.take<std::uint8_t>() & 0x3F;
            req.preferred.PSM = r.take<std::uint8_t>() & 0x3F;
            req.preferredValid = r.take<std::uint8_t>() & 1;
            // Present is called only when SMODE2 bits 4-6 are clear, and at most once per run.
            // SMODE2 0x10 is skipped, but its bytes are still consumed.
            if (!presented && (req.SMODE2 & 0x70) == 0) {
                backend.Present(req);
                presented = true;
            }
            break;
        }
        }
        // The snapshot is taken after every step, so it sees each state in between and not only
        // the final one.
        backend.GetTransferSnapshot();
    }
}

}  // namespace

// The first byte picks the mode: bit 0 set loads a save state, clear runs the call stream. The
// rest of the input is the payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static GSCpuBackend backend;
    std::vector<std::uint8_t>& vram = memory();
    // The static backend is initialised again on the shared memory each run before any call.
    backend.Initialize(vram.data(), GSMem::kLocalMemorySize);
    Reader r{data + 1, size - 1};
    if (data[0] & 1) {
        // A save-state body: a size (with the local-memory image in a quarter
        // of the runs, since loading copies all 4 MiB), then the fuzz bytes.
        const bool withMemory = (data[0] & 6) == 6;
        // Initialize is never called on this backend here. Size-0 loads go to it: first bytes 1, 3
        // and 5 use it, while 7 (bits 1 and 2 set) uses the main backend with a full image.
        static GSCpuBackend bare;
        GSCpuBackend& target = withMemory ? backend : bare;
        // The body is a 4-byte size n in native byte order, then n image bytes, then the input
        // after its mode byte.
        static std::vector<std::uint8_t> body;
        const std::uint32_t n = withMemory ? GSMem::kLocalMemorySize : 0;
        body.resize(4 + n);
        std::memcpy(body.data(), &n, 4);
        body.insert(body.end(), data + 1, data + size);
        auto ar = dravo::StateArchive::forLoading(body);
        target.SerializeState(ar);
        std::uint8_t buf[64];
        target.ConsumeLocalToHostBytes(buf, sizeof buf);
        // The whole input, mode byte included, goes to the upload, capped at 4096 bytes.
        target.UploadImage(data, static_cast<std::uint32_t>(std::min<std::size_t>(size, 4096)));
        target.GetTransferSnapshot();
        return 0;
    }
    callStream(backend, r);
    return 0;
}
