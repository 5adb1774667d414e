/*
 * Buffers bytes in one vector and hands them on only when it fills or on flush: either appended to
 * a string, or passed to a descriptor by write calls that resume after partial writes and retry
 * after EINTR. The first other errno stops all later writing, so callers must check flush at the
 * end. Nothing is written on destruction.
 */
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plumex::tool {

namespace {

// Large writes for files and pipes; a string sink copies anyway, so a small
// buffer serves it.
constexpr std::size_t OUTPUT_BUFFER = std::size_t{1} << 20;
constexpr std::size_t SINK_BUFFER = std::size_t{4} << 10;

}  // namespace

Output::Output(int fd) : fd_(fd), buffer_(OUTPUT_BUFFER) {}

Output::Output(std::string& sink) : sink_(&sink), buffer_(SINK_BUFFER) {}

void Output::drain() {
    if (sink_ != nullptr) {
        sink_->append(buffer_.data(), used_);
        used_ = 0;
        return;
    }
    std::size_t written = 0;
    // Short writes resume from `written`. After an error the loop ends and used_ is still reset,
    // so the unwritten remainder is dropped.
    while (written < used_ && error_ == 0) {
        const ssize_t done = ::write(fd_, buffer_.data() + written, used_ - written);
        if (done < 0) {
            if (errno != EINTR) error_ = errno;
            continue;
        }
        written += static_cast<std::size_t>(done);
    }
    used_ = 0;
}

void Output::write(std::string_view bytes) {
    while (!bytes.empty() && error_ == 0) {
        if (used_ == buffer_.size()) drain();
        // For example, with a 4096-byte buffer, 4000 bytes used and 200 to add: 96 bytes fill it,
        // the next pass drains, then the remaining 104 follow.
        const std::size_t room = std::min(bytes.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes.data(), room);
        used_ += room;
        bytes.remove_prefix(room);
    }
}

void Output::repeat(char byte, std::size_t count) {
    while (count > 0 && error_ == 0) {
        if (used_ == buffer_.size()) drain();
        const std::size_t room = std::min(count, buffer_.size() - used_);
        std::memset(buffer_.data() + used_, byte, room);
        used_ += room;
        count -= room;
    }
}

bool Output::flush() {
    if (error_ == 0) drain();
    return error_ == 0;
}

}  // namespace plumex::tool
