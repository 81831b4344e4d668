#include "recompiler/input/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace cindral {
namespace {

std::string errnoText() { return std::error_code(errno, std::generic_category()).message(); }

std::string tooLarge(uint64_t maxSize) { return fmt::format("larger than {} bytes", maxSize); }

// Why a file with this status is not read; empty when it may be.
std::string refusal(const struct stat& info, uint64_t maxSize) {
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (static_cast<uint64_t>(info.st_size) > maxSize)
        return tooLarge(maxSize);
    return {};
}

// Reads `fd` to its end into `bytes`, which may differ from the `expected`
// size when the file changes meanwhile; the bound holds either way. Returns
// why the read failed, or an empty text.
std::string readToEnd(int fd, uint64_t maxSize, size_t expected, std::vector<uint8_t>& bytes) {
    // One byte of room past the expected size sees the end of the file
    // without growing the buffer.
    bytes.resize(expected + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(used + 65536);
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errnoText();
        if (got == 0) break;
        used += static_cast<size_t>(got);
        if (used > maxSize) return tooLarge(maxSize);
    }
    bytes.resize(used);
    return {};
}

struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

RegularFileContents readRegularFile(const std::string& path, uint64_t maxSize) {
    RegularFileContents contents;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        contents.failure = errnoText();
        contents.openFailed = true;
        return contents;
    }
    contents.failure = refusal(info, maxSize);
    if (!contents.failure.empty()) return contents;

    // Non-blocking, so that a FIFO put in the file's place since the check
    // cannot hold the open; the descriptor's own status is checked again.
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
        contents.failure = errnoText();
        contents.openFailed = true;
        return contents;
    }
    contents.failure = refusal(info, maxSize);
    if (!contents.failure.empty()) return contents;

    contents.failure = readToEnd(file.fd, maxSize, static_cast<size_t>(info.st_size), contents.bytes);
    if (!contents.failure.empty()) contents.bytes.clear();
    return contents;
}

}  // namespace cindral
