/*
 * Implements the archive's byte transfer and chunk framing. Every value, count and chunk header
 * passes through bytes, so the single bytesLeft check bounds all reads. fail keeps only the first
 * error and tags it with the open chunk. beginChunk and endChunk must pair: reads between them
 * stop at chunkEnd, and endChunk then moves pos to that end.
 */
#include "runtime/support/state_archive.h"

#include <algorithm>
#include <cstring>

namespace dravo {

uint64_t StateArchive::bytesLeft() const {
    if (saving() || in == nullptr) {
        return 0;
    }
    uint64_t limit = in->size();
    if (inChunk) {
        limit = std::min<uint64_t>(chunkEnd, limit);
    }
    // Guards the subtraction, so a pos past the limit gives 0 instead of wrapping.
    return pos <= limit ? limit - pos : 0;
}

void StateArchive::failShort() {
    fail(inChunk ? "chunk shorter than this build expects" : "archive too short");
}

void StateArchive::bytes(void* data, uint64_t n) {
    if (n == 0) {
        return;
    }
    if (saving()) {
        const auto* p = static_cast<const uint8_t*>(data);
        out->insert(out->end(), p, p + n);
        return;
    }
    // bytesLeft compares against the limit without forming pos + n.
    if (error.empty() && n <= bytesLeft()) {
        std::memcpy(data, in->data() + pos, n);
        pos += n;
        return;
    }
    // Once an error is recorded, every later read also lands here and zero-fills, so the caller's
    // values stay defined.
    failShort();
    std::memset(data, 0, n);
}

void StateArchive::size(uint64_t& count) {
    uint64_t copy = count;
    bytes(&copy, sizeof(copy));
    if (saving()) {
        return;
    }
    if (copy > kMaxElementCount) {
        fail("implausible element count");
        // A rejected count reads as 0, so callers that size from it allocate and loop over
        // nothing.
        copy = 0;
    }
    count = copy;
}

void StateArchive::fail(const std::string& message) {
    if (!error.empty()) {
        return;
    }
    if (inChunk) {
        // Example: inside chunk "ABCD", a short read gives "chunk shorter than this build expects
        // (in ABCD)".
        error = message + " (in " + std::string(chunkTag, 4) + ")";
    } else {
        error = message;
    }
}

void StateArchive::beginChunk(const char (&tag)[5]) {
    if (saving()) {
        out->insert(out->end(), tag, tag + 4);
        // Records the offset of the 8-byte placeholder that endChunk overwrites with the real
        // length.
        chunkStart_ = out->size();
        out->insert(out->end(), 8, 0);
        std::memcpy(chunkTag, tag, 4);
        savingChunk_ = true;
        return;
    }
    // Cleared first, so the header is bounded by the whole input rather than the previous chunk. A
    // tag mismatch is therefore reported without an "(in ...)" suffix.
    inChunk = false;
    char found[4];
    uint64_t length = 0;
    bytes(found, 4);
    bytes(&length, sizeof(length));
    std::memcpy(chunkTag, tag, 4);
    if (error.empty() && std::memcmp(found, tag, 4) != 0) {
        fail("missing chunk " + std::string(tag, 4));
    }
    // A length beyond the input is bounded by the input when reading.
    chunkEnd = length <= UINT64_MAX - pos ? pos + length : UINT64_MAX;
    // Set even after a failure, so the matching endChunk still runs its skip.
    inChunk = true;
}

void StateArchive::endChunk() {
    if (saving()) {
        if (savingChunk_) {
            // Counts only the data after the length field: with chunkStart_ 4 and an output of 40
            // bytes, the length is 28.
            const uint64_t length = out->size() - (chunkStart_ + 8);
            std::memcpy(out->data() + chunkStart_, &length, sizeof(length));
            savingChunk_ = false;
        }
        return;
    }
    if (!inChunk) {
        return;
    }
    if (error.empty() && in != nullptr) {
        // Skips any chunk data left unread. After an error pos stays where the failure happened.
        pos = std::min<uint64_t>(chunkEnd, in->size());
    }
    inChunk = false;
}

}  // namespace dravo
