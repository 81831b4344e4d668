// Helpers of the GS front-end tests: GIF packets built from tags, and a
// raster backend that records every call.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/gs/gs_raster_backend.h"

namespace gstest {

// Builds a GIF packet quadword by quadword.
class Packet {
public:
    // A GIF tag; `regs` holds the descriptors, lowest nibble first.
    Packet& tag(std::uint32_t nloop, std::uint8_t flg, std::uint32_t nreg, std::uint64_t regs,
                bool pre = false, std::uint32_t prim = 0, bool eop = false) {
        // Builds the tag's low 64 bits: NLOOP in bits 0–14, EOP in bit 15, PRE in bit 46, PRIM in
        // bits 47–57, FLG in bits 58–59 and NREG in bits 60–63. Each field is masked to its width
        // first, so an nloop of 0x8001 keeps only 1 and cannot spill into EOP. The high 64 bits
        // are `regs` unchanged.
        const std::uint64_t lo = (nloop & 0x7FFFull) | (std::uint64_t{eop} << 15) |
                                 (std::uint64_t{pre} << 46) | (std::uint64_t{prim & 0x7FF} << 47) |
                                 (std::uint64_t{flg & 3u} << 58) | (std::uint64_t{nreg & 0xFu} << 60);
        // The low half goes first, so the tag's 16 bytes match the quadword layout the GS reads.
        return u64(lo).u64(regs);
    }
    // One 16-byte quadword, with `lo` at the lower address.
    Packet& packed(std::uint64_t lo, std::uint64_t hi) { return u64(lo).u64(hi); }
    // An A+D quadword.
    Packet& ad(std::uint8_t address, std::uint64_t value) { return packed(value, address); }
    // A tag of `writes.size()` A+D loops followed by the writes.
    Packet& adTag(const std::vector<std::pair<std::uint8_t, std::uint64_t>>& writes, bool pre = false,
                  std::uint32_t prim = 0) {
        // FLG 0 (PACKED) with NREG 1 and descriptor 0xE (A+D) makes each of the writes.size()
        // loops consume exactly one A+D quadword. An empty vector gives a tag with NLOOP 0 and no
        // data.
        tag(static_cast<std::uint32_t>(writes.size()), 0, 1, 0xE, pre, prim);
        // Each write puts the value in the low 64 bits and the register address in the low byte of
        // the high 64 bits.
        for (const auto& [a, v] : writes) ad(a, v);
        return *this;
    }
    // Appends the 8 bytes of `v` in host byte order; every builder method ends up here.
    Packet& u64(std::uint64_t v) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 8);
        std::memcpy(bytes.data() + at, &v, 8);
        return *this;
    }
    // Appends bytes as they are, with no padding, so the packet size may stop being a multiple of
    // 16.
    Packet& raw(const std::vector<std::uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // The pointer is invalidated by any later append, since `bytes` may reallocate.
    const std::uint8_t* data() const { return bytes.data(); }
    // Size in bytes, narrowed to 32 bits.
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }

    // Public, so tests can compare it with byte copies produced by the code under test.
    std::vector<std::uint8_t> bytes;
};

// The 32-byte path-1 packet that names motion context `id` (A+D register 0x7E).
inline Packet motionContextPacket(std::uint32_t id) {
    // One tag of one A+D loop plus one A+D quadword: 16 + 16 = 32 bytes.
    Packet p;
    p.tag(1, 0, 1, 0xE);
    p.ad(0x7E, id);
    return p;
}

// PACKED XYZ2 quadword data: 12.4 x and y, 32-bit z.
inline std::pair<std::uint64_t, std::uint64_t> packedXyz2(std::uint16_t x, std::uint16_t y,
                                                          std::uint32_t z, bool adc = false) {
    // PACKED layout: X in bits 0–15 and Y in bits 32–47 of the low half, Z in bits 0–31 of the
    // high half, and ADC at bit 47 of the high half. For example, pixel 2048 passes x = 2048 * 16.
    return {std::uint64_t{x} | (std::uint64_t{y} << 32), std::uint64_t{z} | (std::uint64_t{adc} << 47)};
}

// Register-form XYZ2 value.
inline std::uint64_t xyz2(std::uint16_t x, std::uint16_t y, std::uint32_t z) {
    // The register form packs X, Y and Z contiguously (bits 0–15, 16–31, 32–63), unlike the PACKED
    // form above.
    return std::uint64_t{x} | (std::uint64_t{y} << 16) | (std::uint64_t{z} << 32);
}

// The payload of one UploadImage call, copied.
struct Upload {
    std::vector<std::uint8_t> bytes;
};

// One SubmitRun call: its batch, a copy of its `count` vertices, and whether they formed a strip.
struct RunCall {
    GSPrimitiveBatch batch;
    std::vector<GSVertex> vertices;
    bool strip = false;
};

// Records every backend call in order, as a line of text in `calls`, and the
// arguments of the interesting ones.
class RecordingBackend final : public GSRasterBackend {
public:
    // These flags are what WantsPrimitives, WantsRuns, WantsDepthSnapshot and WantsVertexSideband
    // return.
    bool wantsPrimitives = true;
    bool wantsRuns = false;
    bool wantsDepthSnapshot = false;
    bool wantsSideband = false;
    // When false, `calls` and the argument vectors stay untouched; only the three counters below
    // keep growing.
    bool record = true;  // false: only count (for long runs)
    // Submit counts the call before it throws, so submitCount includes the failed call but
    // `batches` does not.
    bool throwOnSubmit = false;

    // These counters are updated even when `record` is false.
    std::uint64_t submitCount = 0;
    std::uint64_t runVertexCount = 0;
    std::uint64_t uploadByteCount = 0;

    // One line per call, for example "SubmitRun 3 strip" or "Sync <reason number>".
    std::vector<std::string> calls;
    std::vector<GSPrimitiveBatch> batches;
    std::vector<RunCall> runs;
    std::vector<Upload> uploads;
    std::vector<GSTransferCommand> transfers;
    std::vector<std::pair<GSTex0Reg, GSTexClutReg>> cluts;
    std::vector<std::vector<std::uint32_t>> depthSnapshots;
    // If set, the destructor increments the pointed-to counter, so a test can see when the owner
    // destroys the backend. The counter must outlive the backend.
    int* destroyed = nullptr;

    ~RecordingBackend() override {
        if (destroyed) ++*destroyed;
    }
    bool WantsPrimitives() const override { return wantsPrimitives; }
    // The memory pointer is ignored; only the size is logged.
    void Initialize(std::uint8_t*, std::uint32_t size) override { note("Initialize " + std::to_string(size)); }
    void Reset() override { note("Reset"); }
    void Submit(const GSPrimitiveBatch& batch) override {
        ++submitCount;
        if (throwOnSubmit) throw std::runtime_error("submit failed");
        if (!record) return;
        note("Submit");
        batches.push_back(batch);
    }
    bool WantsRuns() const override { return wantsRuns; }
    void SubmitRun(const GSPrimitiveBatch& batch, const GSVertex* vertices, std::uint32_t count,
                   bool strip) override {
        // The vertex total is summed before the `record` check, so it also counts unrecorded runs.
        runVertexCount += count;
        if (!record) return;
        note("SubmitRun " + std::to_string(count) + (strip ? " strip" : " list"));
        // Copies the vertices so the record does not depend on the caller's buffer.
        runs.push_back({batch, std::vector<GSVertex>(vertices, vertices + count), strip});
    }
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override {
        note("LoadClut");
        if (record) cluts.emplace_back(tex0, texclut);
    }
    void BeginTransfer(const GSTransferCommand& cmd) override {
        // The log line carries the transfer direction XDIR as a number.
        note("BeginTransfer " + std::to_string(cmd.XDIR));
        if (record) transfers.push_back(cmd);
    }
    void UploadImage(const std::uint8_t* data, std::uint32_t size) override {
        // Counted before the `record` check, like submitCount.
        uploadByteCount += size;
        if (!record) return;
        note("UploadImage " + std::to_string(size));
        uploads.push_back({std::vector<std::uint8_t>(data, data + size)});
    }
    void Flush() override { note("Flush"); }
    bool WantsDepthSnapshot() const override { return wantsDepthSnapshot; }
    bool WantsVertexSideband() const override { return wantsSideband; }
    void SnapshotDepth(std::uint32_t zbp, std::uint32_t fbw, std::uint32_t fbp) override {
        note("SnapshotDepth");
        if (record) depthSnapshots.push_back({zbp, fbw, fbp});
    }
    void TextureFlush() override { note("TextureFlush"); }
    void Sync(GSSyncReason reason) override {
        note("Sync " + std::to_string(static_cast<std::uint32_t>(reason)));
    }
    // Stubs from here on: Present returns an empty result, ClearFramebuffer reports false,
    // readback yields 0 bytes, VRAM reads return 0, writes are dropped, and SerializeState reports
    // success without writing anything.
    GSPresentationResult Present(const GSPresentationRequest&) override { return {}; }
    bool ClearFramebuffer(const GSContext&, std::uint32_t) override { return false; }
    std::uint32_t ConsumeLocalToHostBytes(std::uint8_t*, std::uint32_t) override { return 0; }
    std::uint32_t ReadVram(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t) const override {
        return 0;
    }
    void WriteVram(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t) override {}
    void SnapshotVram(std::vector<std::uint8_t>& out) const override { out.clear(); }
    GSTransferSnapshot GetTransferSnapshot() const override { return {}; }
    bool SerializeState(dravo::StateArchive&) override { return true; }

    // Empties the log and the argument vectors, but not the counters or the flags.
    void clear() {
        calls.clear();
        batches.clear();
        runs.clear();
        uploads.clear();
        transfers.clear();
        cluts.clear();
        depthSnapshots.clear();
    }

private:
    // Every logging method calls this, and it appends only when `record` is set.
    void note(std::string s) {
        if (record) calls.push_back(std::move(s));
    }
};

}  // namespace gstest
