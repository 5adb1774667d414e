// Corrupted-file fuzzing: the input becomes a database's three files, which
// are then opened and driven through reads, writes and deletes. Whatever the
// bytes, nothing may crash, hang or touch memory out of bounds. And when the
// integrity checker finds the opened files free of corruption, the
// operations must keep them so.
//
// Input: one byte n, then n superblock bytes; two bytes m (little-endian),
// then m index bytes; the rest is the data file. A short input gives empty
// files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vesk.h"
#include "vesk_int.h"
#include "vesk_integrity.h"

namespace {

std::string database_path() {
    static std::string path = [] {
        char dir[] = "/tmp/fuzz_vesk_XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir) + "/db";
    }();
    return path;
}

void write_file(const std::string &name, const uint8_t *bytes, size_t size) {
    FILE *file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(bytes, 1, size, file);
    std::fclose(file);
}

// Takes `count` bytes off the front of the input, fewer if it runs out.
const uint8_t *take(const uint8_t **data, size_t *size, size_t count, size_t *taken) {
    *taken = count < *size ? count : *size;
    const uint8_t *start = *data;
    *data += *taken;
    *size -= *taken;
    return start;
}

bool corrupt(vesk_t handle) {
    vesk_integrity_report_t report;
    vesk_status_t status = vesk_check_integrity(static_cast<vesk_int_t *>(handle), &report);
    return status.code != VESK_OK || report.corrupt();
}

// Keys in several buckets and of several lengths, the empty key included.
const char *const keys[] = {"ab", "bb", "k1", "", "a", "full0003", "zz", "cb"};
const char *const values[] = {"x", "value", "", "a longer value of some forty bytes......"};

void drive(vesk_t handle) {
    char buffer[64];
    for (const char *key : keys) vesk_read(handle, key, buffer, sizeof buffer);
    vesk_write(handle, "ab", values[0]);
    vesk_write(handle, "new", values[3]);
    vesk_delete(handle, "bb");
    vesk_write(handle, "k1", values[1]);
    vesk_write(handle, "ab", values[3]);
    vesk_delete(handle, "ab");
    vesk_write(handle, "", values[2]);
    vesk_write(handle, "cb", values[1]);
    vesk_delete(handle, "zz");
    for (const char *key : keys) vesk_read(handle, key, buffer, sizeof buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = database_path();
    size_t taken = 0;
    const uint8_t *length = take(&data, &size, 1, &taken);
    size_t super_size = taken ? length[0] : 0;
    const uint8_t *super = take(&data, &size, super_size, &super_size);
    length = take(&data, &size, 2, &taken);
    size_t index_size = taken == 2 ? (length[0] | size_t{length[1]} << 8) : 0;
    const uint8_t *index = take(&data, &size, index_size, &index_size);
    write_file(path + ".db.super", super, super_size);
    write_file(path + ".db.index", index, index_size);
    write_file(path + ".db.data", data, size);

    vesk_integrity_report_t report;
    vesk_check_integrity_path(path.c_str(), &report);

    vesk_t handle = nullptr;
    if (vesk_open(&handle, path.c_str()).code != VESK_OK) return 0;
    const bool corrupt_before = corrupt(handle);
    drive(handle);
    if (!corrupt_before && corrupt(handle)) {
        std::fputs("operations corrupted a database that was free of corruption\n", stderr);
        std::abort();
    }
    vesk_close(handle);
    return 0;
}
