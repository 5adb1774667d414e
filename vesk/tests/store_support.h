// Shared helpers of the store's tests: a scratch directory, whole-file
// reads and writes, and options built in one line.
#ifndef VESK_TESTS_STORE_SUPPORT_H
#define VESK_TESTS_STORE_SUPPORT_H
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vesk.h"
#include "vesk_int.h"

namespace vesk_test {

using Bytes = std::vector<unsigned char>;

/// A fresh directory for one test, in the system's temporary folder or in
/// `base`, removed again afterwards.
class ScratchDir {
public:
    ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}
    explicit ScratchDir(const std::filesystem::path& base) {
        static int counter = 0;
        path_ = base / ("vesk_store_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    /// The database name (path prefix) `name` inside the directory.
    std::string db(const std::string& name = "db") const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

inline uint32_t u32_at(const Bytes& bytes, size_t offset) {
    return vesk::internal::load_u32(bytes.data() + offset);
}

inline void put_u32(Bytes& bytes, size_t offset, uint32_t value) {
    vesk::internal::store_u32(bytes.data() + offset, value);
}

inline vesk_options_t options(const char* name, uint16_t key_size_max, uint32_t data_size_max,
                              uint32_t hash_buckets, uint32_t items_max = 1000) {
    vesk_options_t result;
    result.db_name = name;
    result.key_size_max = key_size_max;
    result.data_size_max = data_size_max;
    result.hash_buckets = hash_buckets;
    result.items_max = items_max;
    return result;
}

/// The number of descriptors the process has open: a failed open or create
/// must leave it as it was.
inline size_t open_descriptors() {
    size_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

/// The handle's internal record.
inline vesk_int_t* internal(vesk_t handle) {
    return static_cast<vesk_int_t*>(handle);
}

/// Reads `key` into a string; the status comes back in `status`.
inline std::string read_value(vesk_t db, const char* key, vesk_status_t* status) {
    char buffer[1024] = {};
    *status = vesk_read(db, key, buffer, sizeof buffer);
    return status->code == VESK_OK ? std::string(buffer) : std::string();
}

/// The first-fit rule as a byte-at-a-time scan through the stream, noting
/// the position after the byte that ends each run: the reference that the
/// store's scans and its free-space summary must match.
inline vesk_ptr_t reference_alloc(const Bytes& content, vesk_size_t valsize) {
    size_t pos = 0;
    auto read_byte = [&](int* byte) {
        if (pos >= content.size()) return false;
        *byte = content[pos++];
        return true;
    };
    bool eof = false;
    uint64_t start_ptr = 0;
    uint64_t end_ptr = 0;
    int byte = 0;
    while (!eof) {
        eof = !read_byte(&byte);
        while (!eof && byte != 0) eof = !read_byte(&byte);
        start_ptr = pos;
        while (!eof && byte == 0) eof = !read_byte(&byte);
        end_ptr = pos;
        if (end_ptr - start_ptr >= uint64_t{valsize} + 2)
            return static_cast<vesk_ptr_t>(start_ptr + 1);
    }
    return static_cast<vesk_ptr_t>(content.size());
}

}  // namespace vesk_test

#endif  // VESK_TESTS_STORE_SUPPORT_H
