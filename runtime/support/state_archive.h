#pragma once
// Two-way save-state archive. A component describes its state once as a
// sequence of archive calls; a saving archive appends the raw bytes of each
// value to `out`, a loading archive fills the values from `in`. Loading never
// throws: the first failure is recorded in `error` and everything that cannot
// be supplied reads as zero.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace dravo {

class StateArchive {
public:
    // One chunk of an archive: its tag, the offset of its data and its length.
    struct Chunk {
        char tag[4] = {0, 0, 0, 0};
        uint64_t offset = 0;
        uint64_t size = 0;
    };

    // Largest element count a load accepts (2^32 itself is accepted).
    static constexpr uint64_t kMaxElementCount = 0x100000000ull;

    std::vector<uint8_t>* out = nullptr;       // saving: bytes are appended here
    const std::vector<uint8_t>* in = nullptr;  // loading: bytes are read from here
    uint64_t pos = 0;                          // loading: offset of the next byte
    std::string error;                         // the first failure; empty while none
    bool inChunk = false;                      // loading inside a framed chunk
    char chunkTag[4] = {0, 0, 0, 0};           // the current chunk's tag
    uint64_t chunkEnd = 0;                     // offset where the chunk's data ends

    static StateArchive forSaving(std::vector<uint8_t>& buffer) { return StateArchive(&buffer, nullptr); }
    static StateArchive forLoading(const std::vector<uint8_t>& buffer) { return StateArchive(nullptr, &buffer); }

    StateArchive(const StateArchive&) = delete;
    StateArchive& operator=(const StateArchive&) = delete;

    bool saving() const { return out != nullptr; }
    bool loading() const { return out == nullptr; }
    bool ok() const { return error.empty(); }

    // Saves or loads n raw bytes at data.
    void bytes(void* data, uint64_t n);
    // Saves or loads an element count as 8 raw bytes; a loaded count above
    // kMaxElementCount fails and reads as 0.
    void size(uint64_t& count);
    // Saves or loads a vector of plain values: its count, then its elements.
    template <class T>
    void podVector(std::vector<T>& v);
    // Saves or loads one plain value.
    template <class T>
    void value(T& v) {
        static_assert(std::is_trivially_copyable_v<T>, "plain values only");
        bytes(&v, sizeof(T));
    }
    // Records a failure unless one is recorded already.
    void fail(const std::string& message);

    // Bytes a load can still read: up to the chunk's end inside a chunk, else
    // up to the end of the input; 0 when saving or past the end.
    uint64_t bytesLeft() const;

    // Chunk framing: a chunk is its four-character tag, its data length as
    // 8 raw bytes, then its data. Saving writes the header and patches the
    // length at endChunk. Loading reads the header, fails with "missing chunk "
    // and the tag when the tag differs, and bounds every read by the chunk's
    // end until endChunk, which moves to the end of the chunk.
    void beginChunk(const char (&tag)[5]);
    void endChunk();

private:
    StateArchive(std::vector<uint8_t>* o, const std::vector<uint8_t>* i) : out(o), in(i) {}
    void failShort();

    uint64_t chunkStart_ = 0;  // saving: offset of the open chunk's length field
    bool savingChunk_ = false;
};

template <class T>
void StateArchive::podVector(std::vector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>, "plain values only");
    uint64_t count = v.size();
    size(count);
    if (loading()) {
        // Check the elements fit in what is left before allocating for them,
        // so a damaged count allocates nothing large.
        if (count > bytesLeft() / sizeof(T)) {
            failShort();
            v.clear();
            return;
        }
        v.assign(count, T{});
    }
    bytes(v.data(), count * sizeof(T));
}

}  // namespace dravo
