// The software raster backend: draws, transfers and presents on a 4 MiB GS
// local-memory array that the runtime attaches with Initialize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/gs/gs_mem.h"
#include "runtime/gs/gs_raster_backend.h"

// Aligned to 64 bytes: created with an aligned allocation and destroyed
// through the virtual deleting destructor, which frees with the same alignment.
class alignas(64) GSCpuBackend : public GSRasterBackend {
public:
    GSCpuBackend();
    ~GSCpuBackend() override;
    GSCpuBackend(const GSCpuBackend&) = delete;
    GSCpuBackend& operator=(const GSCpuBackend&) = delete;

    void Initialize(std::uint8_t* vram, std::uint32_t size) override;
    void Reset() override;
    void Submit(const GSPrimitiveBatch& batch) override;
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override;
    void BeginTransfer(const GSTransferCommand& cmd) override;
    void UploadImage(const std::uint8_t* data, std::uint32_t size) override;
    void Flush() override;
    void TextureFlush() override;
    void Sync(GSSyncReason reason) override;
    GSPresentationResult Present(const GSPresentationRequest& request) override;
    bool ClearFramebuffer(const GSContext& ctx, std::uint32_t colour) override;
    std::uint32_t ConsumeLocalToHostBytes(std::uint8_t* dst, std::uint32_t size) override;
    std::uint32_t ReadVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                           std::uint32_t y) const override;
    void WriteVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
                   std::uint32_t value) override;
    void SnapshotVram(std::vector<std::uint8_t>& out) const override;
    GSTransferSnapshot GetTransferSnapshot() const override;
    bool SerializeState(dravo::StateArchive& archive) override;

    // Reads width x height pixels from (x0, y0) of a frame buffer into `out`
    // (resized to kPresentationBytes and zeroed, rows of 2560 bytes). The
    // buffer starts at block FBP x 32 when fbpInPages, else at block FBP.
    bool CopyFrameToHostRgba(const GSFrameReg& frame, std::uint32_t width, std::uint32_t height,
                             std::vector<std::uint8_t>& out, bool useAlpha, bool fbpInPages, std::uint32_t x0,
                             std::uint32_t y0) const;
    // Row i becomes old row min(field | (i & ~1), height - 1).
    static void applyFieldPresentation(std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t field);

    // Drawing steps used by Submit; the caller holds the backend's mutex.
    // One filtered texel as R | G << 8 | B << 16 | A << 24.
    std::uint32_t SampleTexture(const GSDrawState& state, float s, float t, float q, std::uint16_t u,
                                std::uint16_t v);
    // One fragment through scissor, fog, alpha, destination alpha and depth
    // tests, blending, FBA, the frame mask and the pixel format.
    void WritePixel(const GSDrawState& state, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b, std::uint8_t a, std::uint8_t fog);

private:
    void resetUnlocked();
    void loadClutUnlocked(const GSTex0Reg& tex0, const GSTexClutReg& texclut);
    void uploadPixelsUnlocked(const std::uint8_t* data, std::uint32_t size);
    void advanceTransfer(std::uint32_t count);
    std::uint32_t fetchTexel(const GSDrawState& state, int x, int y);
    void drawPoint(const GSPrimitiveBatch& batch);
    void drawLine(const GSPrimitiveBatch& batch);
    void drawTriangle(const GSPrimitiveBatch& batch);
    void drawSprite(const GSPrimitiveBatch& batch);

    mutable std::mutex mutex;
    std::uint8_t* vram = nullptr;
    std::uint32_t vramSize = 0;
    GSMem::ReadFn readFns[64];
    GSMem::WriteFn writeFns[64];
    std::uint16_t clut[512] = {};
    std::uint32_t cbp0 = 0;
    std::uint32_t cbp1 = 0;
    GSMem::TexturePageCache texCache;

    // The transfer in progress.
    GSTransferCommand xfer;
    std::uint32_t curX = 0;
    std::uint32_t curY = 0;
    std::int32_t total = 0;
    std::uint32_t done = 0;
    std::int32_t state = 3;
    std::uint64_t hostBytesLeft = 0;
    std::vector<std::uint8_t> hostQueue;
    std::size_t hostReadPos = 0;
    // Bytes of a pixel that an upload call ended inside of (at most 3).
    std::uint8_t pendingBytes[4] = {};
    std::uint32_t pendingCount = 0;
};
