// Staging buffer of XGKICK transfers.

#include <algorithm>

#include "runtime/vu/vu1_interpreter.h"

// Grows the vector to end, capped at kSize, doubling capacity up to kSize; the returned pointer
// can move on any growth.
uint8_t* VU1Interpreter::XgkickBuffer::grow(uint32_t end)
{
    end = std::min(end, kSize);
    if (bytes_.size() < end) {
        if (bytes_.capacity() < end)
            bytes_.reserve(std::max<size_t>(end, std::min<size_t>(kSize, bytes_.capacity() * 2)));
        bytes_.resize(end);
    }
    return bytes_.data();
}
