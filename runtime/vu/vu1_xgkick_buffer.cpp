// Lazily allocated XGKICK staging buffer whose copies carry only the live
// bytes of a transfer in progress.

#include <algorithm>
#include <cstring>

#include "runtime/vu/vu1_interpreter.h"

namespace {
// Read view of a buffer that was never written.
const uint8_t kZeroBuffer[VU1Interpreter::XgkickBuffer::kSize] = {};
}

VU1Interpreter::XgkickBuffer::XgkickBuffer(const XgkickBuffer& other) : live_(other.live_)
{
    if (other.bytes_ && live_ != 0) {
        bytes_ = std::make_unique<uint8_t[]>(kSize);  // zero-filled
        std::memcpy(bytes_.get(), other.bytes_.get(), std::min<uint32_t>(live_, kSize));
    }
}

VU1Interpreter::XgkickBuffer& VU1Interpreter::XgkickBuffer::operator=(const XgkickBuffer& other)
{
    if (this != &other) {
        XgkickBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

uint8_t* VU1Interpreter::XgkickBuffer::data()
{
    if (!bytes_)
        bytes_ = std::make_unique<uint8_t[]>(kSize);
    return bytes_.get();
}

const uint8_t* VU1Interpreter::XgkickBuffer::data() const
{
    return bytes_ ? bytes_.get() : kZeroBuffer;
}
