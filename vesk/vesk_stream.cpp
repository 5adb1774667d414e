// Stream access shared by the index and data primitives: reads and writes
// at explicit offsets, direct to the file when the stream allows it, and
// runs of zero bytes written in blocks.
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vesk_int.h"

namespace vesk::internal {

namespace {

// A call interrupted this many times in a row counts as failed: a
// descriptor that only ever reports interruptions must not hang the store.
constexpr int INTERRUPTIONS_MAX = 64;

// One block of zeros serves every run of zero bytes the store writes.
constexpr size_t ZERO_BLOCK_SIZE = 4096;
const unsigned char zero_block[ZERO_BLOCK_SIZE] = {};

}  // namespace

// A stream made by fopencookie, for instance, has no descriptor.
int direct_descriptor(FILE* fp) {
    int fd = fileno(fp);
    if (fd < 0 || __fpending(fp) != 0) return -1;
    return fd;
}

ReadOutcome read_at(FILE* fp, uint64_t offset, void* buf, size_t size) {
    int fd = direct_descriptor(fp);
    if (fd < 0) {
        if (!seek_to(fp, offset)) return {false, 0};
        return {true, fread(buf, 1, size, fp)};
    }
    auto* bytes = static_cast<unsigned char*>(buf);
    size_t got = 0;
    int interruptions = 0;
    while (got < size) {
        ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
        if (n > 0) {
            got += static_cast<size_t>(n);
            interruptions = 0;
        } else if (n == 0 || errno != EINTR || ++interruptions > INTERRUPTIONS_MAX) {
            break;  // end of file, or an error: the caller sees a short read
        }
    }
    return {true, got};
}

bool seek_to(FILE* fp, uint64_t offset) {
    return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool seek_to_end(FILE* fp, uint64_t* size) {
    if (fseeko(fp, 0, SEEK_END) != 0) return false;
    off_t position = ftello(fp);
    if (position < 0) return false;
    *size = static_cast<uint64_t>(position);
    return true;
}

bool file_size(FILE* fp, uint64_t* size) {
    int fd = direct_descriptor(fp);
    if (fd < 0) return seek_to_end(fp, size);
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

namespace {

// pwrite_all: the whole buffer at `offset`, retrying short writes.
bool pwrite_all(int fd, const unsigned char* bytes, size_t size, uint64_t offset) {
    size_t done = 0;
    int interruptions = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<size_t>(n);
            interruptions = 0;
        } else if (n == 0 || errno != EINTR || ++interruptions > INTERRUPTIONS_MAX) {
            return false;
        }
    }
    return true;
}

WriteOutcome write_direct(int fd, uint64_t offset, const void* buf, size_t size, uint64_t zeros) {
    const auto* bytes = static_cast<const unsigned char*>(buf);
    // Small pieces and their zeros go out in one call, so that a record's
    // link and cleared key, say, reach the file together.
    if (size + zeros <= ZERO_BLOCK_SIZE) {
        unsigned char joined[ZERO_BLOCK_SIZE];
        if (size > 0) memcpy(joined, bytes, size);
        memset(joined + size, 0, static_cast<size_t>(zeros));
        return pwrite_all(fd, joined, size + static_cast<size_t>(zeros), offset)
                   ? WriteOutcome::written
                   : WriteOutcome::short_write;
    }
    if (!pwrite_all(fd, bytes, size, offset)) return WriteOutcome::short_write;
    offset += size;
    while (zeros > 0) {
        size_t chunk = zeros < ZERO_BLOCK_SIZE ? static_cast<size_t>(zeros) : ZERO_BLOCK_SIZE;
        if (!pwrite_all(fd, zero_block, chunk, offset)) return WriteOutcome::short_zeros;
        offset += chunk;
        zeros -= chunk;
    }
    return WriteOutcome::written;
}

}  // namespace

WriteOutcome write_at(FILE* fp, uint64_t offset, const void* buf, size_t size, uint64_t zeros) {
    int fd = direct_descriptor(fp);
    if (fd >= 0) return write_direct(fd, offset, buf, size, zeros);
    if (!seek_to(fp, offset)) return WriteOutcome::seek_failed;
    if (!write_all(fp, buf, size)) return WriteOutcome::short_write;
    if (!write_zeros(fp, zeros)) return WriteOutcome::short_zeros;
    return WriteOutcome::written;
}

vesk_status_t outcome_status(WriteOutcome outcome, const char* seek_message,
                             const char* write_message) {
    switch (outcome) {
        case WriteOutcome::seek_failed:
            return vesk_status(VESK_ERR_SEEK, seek_message);
        case WriteOutcome::short_write:
        case WriteOutcome::short_zeros:
            return vesk_status(VESK_ERR_WRITE, write_message);
        case WriteOutcome::written:
            break;
    }
    return ok();
}

bool write_all(FILE* fp, const void* buf, size_t size) {
    return size == 0 || fwrite(buf, 1, size, fp) == size;
}

bool write_zeros(FILE* fp, uint64_t count) {
    while (count > 0) {
        size_t chunk = count < ZERO_BLOCK_SIZE ? static_cast<size_t>(count) : ZERO_BLOCK_SIZE;
        if (fwrite(zero_block, 1, chunk, fp) != chunk) return false;
        count -= chunk;
    }
    return true;
}

ScratchRecord::ScratchRecord(uint32_t key_size_max) {
    if (key_size_max < INLINE_KEY_BYTES) {
        record_ = new (inline_) vesk_index_t{};
        return;
    }
    heap_ = static_cast<unsigned char*>(std::malloc(sizeof(vesk_index_t) + key_size_max + 1));
    if (heap_ != nullptr) record_ = new (heap_) vesk_index_t{};
}

ScratchRecord::~ScratchRecord() {
    std::free(heap_);
}

}  // namespace vesk::internal

vesk_status_t vesk_status(uint8_t code, const char* desc) {
    vesk_status_t status;
    status.code = code;
    status.desc = desc;
    return status;
}
