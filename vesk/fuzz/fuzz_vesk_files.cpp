// Corrupted-file fuzzing: the input becomes a database's three files, which
// are then opened and driven through reads, writes and deletes. Whatever the
// bytes, nothing may crash, hang or touch memory out of bounds. And when the
// integrity checker finds the opened files free of corruption, the
// operations must keep them so.
//
// The same files are driven twice, once through a handle's fast path
// (mapped files, free-space summary) and once through its streams alone:
// every status and the files left behind must be the same.
//
// Input: one byte n, then n superblock bytes; two bytes m (little-endian),
// then m index bytes; the rest is the data file, repeated to a few blocks
// of the free-space summary when it is shorter. A short input gives empty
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

std::string database_directory() {
    static std::string path = [] {
        char dir[] = "/tmp/fuzz_vesk_XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir);
    }();
    return path;
}

// Data files shorter than this are scanned rather than summarised; the
// input's data bytes are repeated up to it.
constexpr size_t DATA_FILE_MIN = 3 * 4096 + 100;

void write_file(const std::string& name, const uint8_t* bytes, size_t size) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(bytes, 1, size, file);
    std::fclose(file);
}

// Takes `count` bytes off the front of the input, fewer if it runs out.
const uint8_t* take(const uint8_t** data, size_t* size, size_t count, size_t* taken) {
    *taken = count < *size ? count : *size;
    const uint8_t* start = *data;
    *data += *taken;
    *size -= *taken;
    return start;
}

bool corrupt(vesk_t handle) {
    vesk_integrity_report_t report;
    vesk_status_t status = vesk_check_integrity(static_cast<vesk_int_t*>(handle), &report);
    return status.code != VESK_OK || report.corrupt();
}

// Keys in several buckets and of several lengths, the empty key included.
const char* const keys[] = {"ab", "bb", "k1", "", "a", "full0003", "zz", "cb"};
const char* const values[] = {"x", "value", "", "a longer value of some forty bytes......"};

// drive: the operations, with every status code appended to `codes`.
void drive(vesk_t handle, std::string* codes) {
    char buffer[64];
    auto note = [&](vesk_status_t status) { codes->push_back(static_cast<char>(status.code)); };
    for (const char* key : keys) note(vesk_read(handle, key, buffer, sizeof buffer));
    note(vesk_write(handle, "ab", values[0]));
    note(vesk_write(handle, "new", values[3]));
    note(vesk_delete(handle, "bb"));
    note(vesk_write(handle, "k1", values[1]));
    note(vesk_write(handle, "ab", values[3]));
    note(vesk_delete(handle, "ab"));
    note(vesk_write(handle, "", values[2]));
    note(vesk_write(handle, "cb", values[1]));
    note(vesk_delete(handle, "zz"));
    for (const char* key : keys) note(vesk_read(handle, key, buffer, sizeof buffer));
}

std::string read_whole(const std::string& name) {
    std::string bytes;
    if (FILE* file = std::fopen(name.c_str(), "rb")) {
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
        std::fclose(file);
    }
    return bytes;
}

// run: opens the database at `path` and drives it; the status codes go to
// `codes` (empty if the open failed).
void run(const std::string& path, bool fast_path, std::string* codes) {
    vesk_t handle = nullptr;
    if (vesk_open(&handle, path.c_str()).code != VESK_OK) return;
    auto* db = static_cast<vesk_int_t*>(handle);
    if (!fast_path) {
        vesk::internal::fast_path_destroy(db->fast_path);
        db->fast_path = nullptr;
    }
    const bool corrupt_before = corrupt(handle);
    drive(handle, codes);
    if (!corrupt_before && corrupt(handle)) {
        std::fputs("operations corrupted a database that was free of corruption\n", stderr);
        std::abort();
    }
    vesk_close(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fast = database_directory() + "/fast";
    const std::string plain = database_directory() + "/plain";
    size_t taken = 0;
    const uint8_t* length = take(&data, &size, 1, &taken);
    size_t super_size = taken ? length[0] : 0;
    const uint8_t* super = take(&data, &size, super_size, &super_size);
    length = take(&data, &size, 2, &taken);
    size_t index_size = taken == 2 ? (length[0] | size_t{length[1]} << 8) : 0;
    const uint8_t* index = take(&data, &size, index_size, &index_size);
    std::string data_file(reinterpret_cast<const char*>(data), size);
    while (!data_file.empty() && data_file.size() < DATA_FILE_MIN) {
        data_file.append(reinterpret_cast<const char*>(data), size);
    }
    for (const std::string& path : {fast, plain}) {
        write_file(path + ".db.super", super, super_size);
        write_file(path + ".db.index", index, index_size);
        write_file(path + ".db.data", reinterpret_cast<const uint8_t*>(data_file.data()),
                   data_file.size());
    }

    vesk_integrity_report_t report;
    vesk_check_integrity_path(fast.c_str(), &report);

    std::string fast_codes;
    std::string plain_codes;
    run(fast, true, &fast_codes);
    run(plain, false, &plain_codes);
    if (fast_codes != plain_codes ||
        read_whole(fast + ".db.index") != read_whole(plain + ".db.index") ||
        read_whole(fast + ".db.data") != read_whole(plain + ".db.data")) {
        std::fputs("the fast path and the stream path disagree\n", stderr);
        std::abort();
    }
    return 0;
}
