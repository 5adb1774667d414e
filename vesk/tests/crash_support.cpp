/*
 * Lets crash and I/O-error tests count, fail or crash on a chosen write call to a store's index
 * and data files, and supplies the workload, model and checks around those runs. There are two
 * ways to catch writes. For the descriptor kinds, the global `watch` names the handle's two
 * descriptors, and the program-wide `pwrite` at the end sends their calls through
 * `plan_fails_call` and `plan_after_write`. For the cookie kind, the handle's streams are swapped
 * for `fopencookie` streams whose write callback takes the same two steps. Both routes share the
 * plan's counters and the testkit I/O countdown that `arm` sets. `attach_fault_streams` must come
 * before the writes it should catch, and `detach_fault_streams` before closing, so that reused
 * descriptor numbers are not watched.
 */
#include "crash_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <testing/fault.h>

#include "vesk_int.h"
#include "vesk_integrity.h"

namespace vesk_test {

namespace {

// ---- Fault plans -------------------------------------------------------------

// Arms the I/O countdown for a plan: its calls are counted from 1, the
// countdown's from 0.
void arm(const FaultPlan& plan) {
    // Converts the plan's 1-based call number to the countdown's 0-based one: at=3 gives 2, and
    // at=0 gives -1.
    const long first = static_cast<long>(plan.at) - 1;
    if (plan.mode == FaultMode::fail_once) {
        testkit::fault::fail_at(testkit::fault::Kind::IO, first);
    } else if (plan.mode == FaultMode::fail_from) {
        // Only fail_from passes the extra `true`. `std::max` turns at=0 into index 0, so that plan
        // fails from the very first call.
        testkit::fault::fail_at(testkit::fault::Kind::IO, std::max(first, 0L), true);
    } else {
        // none and crash_after arm with -1, the same value a fail_once plan at 0 produces.
        // crash_after acts in `plan_after_write` instead.
        testkit::fault::fail_at(testkit::fault::Kind::IO, -1);
    }
}

// What the countdown makes of one write call: go through, or fail with the
// plan's errno.
bool plan_fails_call(FaultPlan* plan) {
    // Every call is counted before the countdown decides, failed or not, so `writes` is this
    // call's 1-based number as compared with `at`.
    ++plan->writes;
    if (!testkit::fault::step(testkit::fault::Kind::IO)) return false;
    ++plan->failed;
    // Both callers report the failure through errno: the `pwrite` override returns -1 and the
    // cookie write returns 0.
    errno = plan->error;
    return true;
}

// After a write call has reached its file: take the image, or die there.
void plan_after_write(FaultPlan* plan) {
    // Runs while the files hold exactly what this call has written, so a snapshot taken here
    // matches a crash at this point.
    if (plan->after_write) plan->after_write(plan->writes);
    // With at=5, the fifth call writes and the process then ends. `_exit` skips stdio flushes,
    // atexit handlers and destructors.
    if (plan->mode == FaultMode::crash_after && plan->writes == plan->at) {
        _exit(CRASH_EXIT_STATUS);  // dead: no flush, no close, nothing after this write
    }
}

// ---- Descriptor writes ---------------------------------------------------------

// The descriptors whose pwrite calls obey a plan; one handle at a time.
struct DescriptorWatch {
    FaultPlan* plan = nullptr;
    // -1 means no descriptor is watched.
    int index_fd = -1;
    int data_fd = -1;
};
// Read by the `pwrite` override on every call in the program, so it can describe only one handle
// at a time.
DescriptorWatch watch;

using pwrite_function = ssize_t (*)(int, const void*, size_t, off_t);

pwrite_function next_pwrite() {
    // RTLD_NEXT yields the next `pwrite` after this program's override, normally the C library's.
    // It is resolved once; when it is null, `attach_fault_streams` refuses the descriptor kinds.
    static pwrite_function next = reinterpret_cast<pwrite_function>(dlsym(RTLD_NEXT, "pwrite"));
    return next;
}

// ---- Fault streams ---------------------------------------------------------

// A stream made by fopencookie over a file descriptor, reading and writing
// at its own position with pread and pwrite, so that each write call of the
// stream is exactly one write that reaches the file.
struct FaultCookie {
    int fd;
    // The cookie's own offset: `pread` and `pwrite` never move the descriptor's offset.
    off64_t position;
    FaultPlan* plan;
};

ssize_t cookie_read(void* cookie, char* buf, size_t size) {
    auto* stream = static_cast<FaultCookie*>(cookie);
    ssize_t got = 0;
    do {
        // Retries only on EINTR. Other errors are returned as they are.
        got = pread(stream->fd, buf, size, stream->position);
    } while (got < 0 && errno == EINTR);
    // A return of 0 means end of file, so only a positive count advances the position.
    if (got > 0) stream->position += got;
    return got;
}

ssize_t cookie_write(void* cookie, const char* buf, size_t size) {
    auto* stream = static_cast<FaultCookie*>(cookie);
    FaultPlan* plan = stream->plan;
    // A failed call touches the file not at all and skips `plan_after_write`, but it has already
    // been counted.
    if (plan_fails_call(plan)) return 0;  // a cookie write reports failure as 0 bytes taken
    size_t done = 0;
    // Resumes short writes at the next offset. A zero or failing `pwrite` ends the loop, and the
    // partial count is reported.
    while (done < size) {
        ssize_t wrote = pwrite(stream->fd, buf + done, size - done,
                               stream->position + static_cast<off64_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    // Advances only by the bytes that landed.
    stream->position += static_cast<off64_t>(done);
    // Runs even after a partial write, and may end the process right here.
    plan_after_write(plan);
    return static_cast<ssize_t>(done);
}

int cookie_seek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<FaultCookie*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        struct stat info;
        if (fstat(stream->fd, &info) != 0) return -1;
        // SEEK_END is measured from the current file size reported by `fstat`.
        base = info.st_size;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // Rejects a target before the start: position 10 with SEEK_CUR and -20 gives EINVAL.
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    stream->position = base + *offset;
    *offset = stream->position;
    return 0;
}

int cookie_close(void* cookie) {
    auto* stream = static_cast<FaultCookie*>(cookie);
    // Closes only the duplicated descriptor. The original is closed by the `fclose` in
    // `attach_fault_streams`.
    int status = close(stream->fd);
    delete stream;
    return status;
}

// Stream buffers of the size a regular file gets, so that write calls fall
// where they would on a real stream.
constexpr size_t STREAM_BUFFER_SIZE = 4096;

FILE* make_fault_stream(FILE* original, FaultPlan* plan) {
    // Pushes the original's buffered bytes to the file before the copy is made. Otherwise the
    // later `fclose` would write them outside the plan's count.
    if (fflush(original) != 0) return nullptr;
    // A duplicate keeps the file open after the original stream is closed.
    int fd = dup(fileno(original));
    if (fd < 0) return nullptr;
    // The cookie's position starts at 0.
    auto* cookie = new FaultCookie{fd, 0, plan};
    cookie_io_functions_t functions{cookie_read, cookie_write, cookie_seek, cookie_close};
    FILE* stream = fopencookie(cookie, "r+", functions);
    // On failure, the descriptor and the cookie are released here because no stream owns them.
    if (stream == nullptr) {
        close(fd);
        delete cookie;
        return nullptr;
    }
    // Full buffering of 4096 bytes, so write calls happen at buffer boundaries.
    setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    return stream;
}

// ---- Workload --------------------------------------------------------------

// A small deterministic generator (the same numbers on every platform).
class Random {
public:
    // Multiplying by an odd constant and adding 1 is one-to-one modulo 2^64, so distinct seeds
    // give distinct starting states.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        // A splitmix64 step: advance by the golden-ratio constant, then mix with two
        // xor-shift-multiply rounds.
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        // Drops the low 11 bits of the mixed value and keeps the next 32.
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 11);
    }
    // `bound` must be nonzero. Callers check that lists are non-empty first.
    uint32_t below(uint32_t bound) { return next() % bound; }

private:
    uint64_t state_;
};

// Keys of 1 to 8 bytes: short ones, and every fourth one the full 8 bytes.
std::string key_for(int number) {
    // Every fourth number gets an 8-byte key: 7 gives "10007", then "0007", then "full0007".
    // Numbers that differ by 10000 give the same key.
    if (number % 4 == 3) {
        std::string digits = std::to_string(10000 + number % 10000);
        return "full" + digits.substr(1);
    }
    // Other numbers give "k0", "k12" and so on, at most 8 bytes below 10^7.
    return "k" + std::to_string(number);
}

// A value of `length` non-zero bytes that differs from operation to operation.
std::string value_for(Random* random, uint32_t serial) {
    static const uint32_t lengths[] = {0, 1, 3, 7, 12, 20, 33, 48, 64, 90, 128, 200};
    uint32_t length = lengths[random->below(sizeof lengths / sizeof lengths[0])];
    // One time in three, adds 0 to 16 bytes, so lengths run from 0 to 216, within the 256 of
    // `test_options`.
    if (random->below(3) == 0) length += random->below(17);
    std::string value(length, 'a');
    for (uint32_t i = 0; i < length; ++i) {
        // Bytes cycle through 90 codes starting at '!', so none is NUL and `c_str` carries the
        // whole value. For example, serial 1 with i=0 gives '('.
        value[i] = static_cast<char>('!' + (serial * 7 + i) % 90);
    }
    return value;
}

std::string read_file(const std::string& name) {
    std::string bytes;
    // A missing file reads as an empty string.
    if (FILE* file = std::fopen(name.c_str(), "rb")) {
        char chunk[8192];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
        std::fclose(file);
    }
    return bytes;
}

bool write_file(const std::string& name, const std::string& bytes) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // `fclose` is checked as well, because buffered write errors may only surface there.
    return std::fclose(file) == 0 && written;
}

}  // namespace

FileImage read_image(const std::string& path) {
    return {read_file(path + ".db.index"), read_file(path + ".db.data")};
}

bool write_image(const std::string& path, const FileImage& image) {
    // Writes index first. The data file is not touched if writing the index fails.
    return write_file(path + ".db.index", image.index) && write_file(path + ".db.data", image.data);
}

bool attach_fault_streams(vesk_t handle, FaultPlan* plan, StreamKind kind) {
    // Casts to the internal type to reach the handle's `FILE` streams.
    auto* db = static_cast<vesk_int_t*>(handle);
    // Armed until the next attach: cookie streams still write when the
    // handle closes them.
    arm(*plan);
    if (kind == StreamKind::descriptor || kind == StreamKind::exclusive) {
        if (next_pwrite() == nullptr) return false;
        // The store keeps its own streams. Only their descriptor numbers are recorded for the
        // `pwrite` override.
        watch = DescriptorWatch{plan, fileno(db->fp_index), fileno(db->fp_data)};
        return watch.index_fd >= 0 && watch.data_fd >= 0;
    }
    // Both new streams are made before the handle is touched, so a failure leaves it unchanged.
    FILE* index = make_fault_stream(db->fp_index, plan);
    if (index == nullptr) return false;
    FILE* data = make_fault_stream(db->fp_data, plan);
    if (data == nullptr) {
        fclose(index);
        return false;
    }
    // Already flushed and duplicated, so closing the originals loses no data and leaves the new
    // streams' files open.
    fclose(db->fp_index);
    fclose(db->fp_data);
    db->fp_index = index;
    db->fp_data = data;
    return true;
}

void detach_fault_streams() {
    // With no plan, the override sends every call straight through.
    watch = DescriptorWatch{};
}

void close_watched(vesk_t handle) {
    detach_fault_streams();
    vesk_close(handle);
}

std::string stream_kind_name(StreamKind kind) {
    return kind == StreamKind::descriptor ? "Descriptor"
           : kind == StreamKind::cookie   ? "Cookie"
                                          : "Exclusive";
}

vesk_status_t open_for(StreamKind kind, vesk_t* handle, const std::string& path) {
    return kind == StreamKind::exclusive ? vesk_open_exclusive(handle, path.c_str(), 0)
                                         : vesk_open(handle, path.c_str());
}

vesk_options_t test_options(const char* path) {
    vesk_options_t options;
    options.db_name = path;
    options.key_size_max = 8;
    options.data_size_max = 256;
    options.hash_buckets = 7;
    options.items_max = 100000;
    return options;
}

std::vector<Operation> make_workload(uint32_t seed, int key_count, int mixed_count) {
    Random random(seed);
    std::vector<Operation> ops;
    std::vector<std::string> present;
    std::vector<std::string> deleted;
    uint32_t serial = 0;
    int next_key = 0;
    // First phase: inserts keys 0 to key_count-1, each with a fresh serial.
    for (; next_key < key_count; ++next_key) {
        std::string key = key_for(next_key);
        ops.push_back({Operation::put, key, value_for(&random, serial++)});
        present.push_back(key);
    }
    for (int i = 0; i < mixed_count; ++i) {
        // pick 0–39 is a replace (40%), 40–69 a delete (30%), 70–74 a delete of an absent key (5%)
        // and 75–99 an insert (25%). When `present` is empty, 0–74 falls to the absent delete.
        uint32_t pick = random.below(100);
        if (pick < 40 && !present.empty()) {
            const std::string& key = present[random.below(static_cast<uint32_t>(present.size()))];
            ops.push_back({Operation::put, key, value_for(&random, serial++)});
        } else if (pick < 70 && !present.empty()) {
            size_t at = random.below(static_cast<uint32_t>(present.size()));
            ops.push_back({Operation::erase, present[at], ""});
            // Remembered so that a later insert can bring the key back.
            deleted.push_back(present[at]);
            present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (pick < 75) {
            // A key that is not there: a delete that finds nothing.
            ops.push_back({Operation::erase, "absent" + std::to_string(i % 10), ""});
        } else {
            std::string key;
            if (!deleted.empty() && random.below(2) == 0) {
                size_t at = random.below(static_cast<uint32_t>(deleted.size()));
                key = deleted[at];
                deleted.erase(deleted.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                // A brand-new key advances `next_key`, so the first phase's keys are never handed
                // out again.
                key = key_for(next_key++);
            }
            ops.push_back({Operation::put, key, value_for(&random, serial++)});
            present.push_back(key);
        }
    }
    return ops;
}

vesk_status_t apply(vesk_t handle, const Operation& op) {
    // Passes C strings, so the value ends at its first NUL. Generated values contain none.
    if (op.kind == Operation::put) return vesk_write(handle, op.key.c_str(), op.value.c_str());
    return vesk_delete(handle, op.key.c_str());
}

uint8_t expected_status(const State& before, const Operation& op) {
    if (op.kind == Operation::put) return VESK_OK;
    // A delete expects VESK_NO_KEY only when the model lacks the key.
    return before.count(op.key) ? VESK_OK : VESK_NO_KEY;
}

void step(State* state, const Operation& op) {
    if (op.kind == Operation::put) {
        (*state)[op.key] = op.value;
    } else {
        state->erase(op.key);
    }
}

std::vector<std::string> every_key(const std::vector<Operation>& ops) {
    std::set<std::string> keys;
    for (const Operation& op : ops) keys.insert(op.key);
    // The set removes duplicates and sorts the keys.
    return {keys.begin(), keys.end()};
}

Allowed exactly(const std::vector<std::string>& keys, const State& state) {
    Allowed allowed;
    for (const std::string& key : keys) {
        auto found = state.find(key);
        // A key missing from `state` is allowed only as absent.
        allowed[key] = {found == state.end() ? Outcome{} : Outcome{found->second}};
    }
    return allowed;
}

void add_outcome(Allowed* allowed, const std::string& key, const Outcome& outcome) {
    std::vector<Outcome>& outcomes = (*allowed)[key];
    // A linear search keeps each outcome at most once.
    if (std::find(outcomes.begin(), outcomes.end(), outcome) == outcomes.end()) {
        outcomes.push_back(outcome);
    }
}

std::string describe(const Outcome& outcome) {
    return outcome ? "\"" + *outcome + "\"" : std::string("absent");
}

testing::AssertionResult fresh_database(const std::string& path) {
    vesk_t handle = nullptr;
    vesk_status_t status = vesk_create(&handle, test_options(path.c_str()));
    if (status.code != VESK_OK) {
        return testing::AssertionFailure() << "create failed: " << (status.desc ? status.desc : "");
    }
    vesk_close(handle);
    return testing::AssertionSuccess();
}

testing::AssertionResult verify_database(const std::string& path, const Allowed& allowed,
                                         State* observed) {
    vesk_integrity_report_t report;
    // The checker works on the files by path, before the database is opened for reads.
    vesk_status_t status = vesk_check_integrity_path(path.c_str(), &report);
    if (status.code != VESK_OK) {
        return testing::AssertionFailure() << "integrity check could not run: " << status.desc;
    }
    if (report.corrupt()) {
        return testing::AssertionFailure() << "integrity check found:\n" << report.summary();
    }
    std::map<std::string, vesk_size_t> recorded;
    // Every live record must be an allowed key. Its value size is kept to compare with the read
    // below.
    for (const vesk_live_record_t& record : report.live) {
        if (!allowed.count(record.key)) {
            return testing::AssertionFailure() << "unknown key on disk: " << record.key;
        }
        recorded[record.key] = record.value_size;
    }

    vesk_t handle = nullptr;
    status = vesk_open(&handle, path.c_str());
    if (status.code != VESK_OK) {
        return testing::AssertionFailure() << "open failed: " << status.desc;
    }
    testing::AssertionResult result = testing::AssertionSuccess();
    observed->clear();
    // Holds the largest generated value, 216 bytes, plus its terminating NUL.
    char buffer[512];
    for (const auto& [key, outcomes] : allowed) {
        status = vesk_read(handle, key.c_str(), buffer, sizeof buffer);
        Outcome outcome;
        if (status.code == VESK_OK) {
            // The value read back is taken up to the first NUL.
            outcome = std::string(buffer);
            (*observed)[key] = *outcome;
        } else if (status.code != VESK_NO_KEY) {
            result = testing::AssertionFailure()
                     << "read of " << key << " failed: " << int{status.code} << " "
                     << (status.desc ? status.desc : "");
            break;
        }
        if (std::find(outcomes.begin(), outcomes.end(), outcome) == outcomes.end()) {
            result = testing::AssertionFailure()
                     << "key " << key << " reads back " << describe(outcome) << ", allowed:";
            for (const Outcome& allowed_outcome : outcomes)
                result << " " << describe(allowed_outcome);
            break;
        }
        auto length = recorded.find(key);
        // Presence must agree with the record, and so must length: reading "abc" against a record
        // of 4 bytes fails.
        if (outcome.has_value() != (length != recorded.end()) ||
            (outcome && outcome->size() != length->second)) {
            result = testing::AssertionFailure()
                     << "key " << key << " reads back " << describe(outcome)
                     << " but its record says "
                     << (length == recorded.end() ? -1 : int64_t{length->second}) << " bytes";
            break;
        }
    }
    vesk_close(handle);
    return result;
}

testing::AssertionResult continue_and_verify(const std::string& path, const State& observed,
                                             const std::vector<std::string>& universe,
                                             const std::string& focus, uint32_t seed) {
    Random random(seed);
    State model = observed;
    std::vector<Operation> ops;
    // Serials start at 100000+seed, far above those `make_workload` gives, so the new values
    // differ.
    uint32_t serial = 100000 + seed;

    ops.push_back({Operation::put, focus, value_for(&random, serial++)});
    std::vector<std::string> present;
    for (const auto& entry : observed) present.push_back(entry.first);
    // Deletes spread over the keys, then inserts that reuse what they freed,
    // then replaces that move values around.
    for (size_t i = 0; i < present.size() && i < 60; i += 10) {
        if (present[i] != focus) ops.push_back({Operation::erase, present[i], ""});
    }
    // Six new keys, "cont0" to "cont5", to fill the space the deletes freed.
    for (int i = 0; i < 6; ++i) {
        ops.push_back({Operation::put, "cont" + std::to_string(i), value_for(&random, serial++)});
    }
    // Replaces the keys at indices 5, 15 … 55.
    for (size_t i = 5; i < present.size() && i < 65; i += 10) {
        ops.push_back({Operation::put, present[i], value_for(&random, serial++)});
    }
    ops.push_back({Operation::erase, focus, ""});
    ops.push_back({Operation::put, focus, value_for(&random, serial++)});

    vesk_t handle = nullptr;
    vesk_status_t status = vesk_open(&handle, path.c_str());
    if (status.code != VESK_OK) {
        return testing::AssertionFailure() << "reopen failed: " << status.desc;
    }
    for (const Operation& op : ops) {
        // The expected status is computed from the model before the operation is applied. The
        // first mismatch closes the handle and stops.
        uint8_t expected = expected_status(model, op);
        status = apply(handle, op);
        if (status.code != expected) {
            vesk_close(handle);
            return testing::AssertionFailure()
                   << "after recovery, " << (op.kind == Operation::put ? "write" : "delete")
                   << " of " << op.key << " returned " << int{status.code} << " ("
                   << (status.desc ? status.desc : "") << "), expected " << int{expected};
        }
        step(&model, op);
    }
    vesk_close(handle);

    // Merges the earlier keys with the ones touched here, sorted and without duplicates, so keys
    // that are now deleted are checked as absent too.
    std::vector<std::string> keys = universe;
    for (const Operation& op : ops) keys.push_back(op.key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    State after;
    // `exactly` allows only the model's value for each key.
    return verify_database(path, exactly(keys, model), &after);
}

HangWatch::HangWatch(unsigned seconds) {
    // Replaces any earlier alarm. SIGALRM's default action ends the process.
    alarm(seconds);
}

HangWatch::~HangWatch() {
    // Cancels the pending alarm.
    alarm(0);
}

TempDir::TempDir() {
    // Memory-backed when the machine has it: the tests rewrite small files
    // thousands of times.
    for (const char* root : {"/dev/shm", "/tmp"}) {
        std::string name = std::string(root) + "/vesk_crash_XXXXXX";
        // `mkdtemp` fills in the X's in place. If both roots fail, `path_` stays empty.
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name;
            return;
        }
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        // The error_code overload lets the destructor ignore failures instead of throwing.
        std::filesystem::remove_all(path_, ignored);
    }
}

}  // namespace vesk_test

// The store writes a stream with a descriptor through pwrite. Defined here,
// this pwrite takes the place of the C library's for the whole test program;
// calls on a watched descriptor obey the plan, every other call goes
// straight through.
extern "C" ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) {
    using namespace vesk_test;
    pwrite_function real = next_pwrite();
    FaultPlan* plan = watch.plan;
    // Calls with no plan, or on any other descriptor, go straight to the real `pwrite`.
    if (plan == nullptr || (fd != watch.index_fd && fd != watch.data_fd)) {
        return real(fd, buf, size, offset);
    }
    // A failed call writes nothing and returns -1 with the plan's errno.
    if (plan_fails_call(plan)) return -1;
    ssize_t wrote = real(fd, buf, size, offset);
    // Only a write that moved bytes runs the after-write hook or the crash. A return of 0 or an
    // error skips them.
    if (wrote > 0) plan_after_write(plan);
    return wrote;
}
