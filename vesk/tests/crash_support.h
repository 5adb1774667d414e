// Shared pieces of the crash-point and I/O-error tests: streams that count
// the write calls reaching the store's files and crash or fail on a chosen
// one, a deterministic workload with its model, and the verification of a
// database at rest against the outcomes allowed for each key.
#ifndef VESK_TESTS_CRASH_SUPPORT_H
#define VESK_TESTS_CRASH_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vesk.h"

namespace vesk_test {

// Exit status of a child stopped dead right after its chosen write.
constexpr int CRASH_EXIT_STATUS = 77;

// What the fault streams do at write call number `at` (counted from 1 over
// the index and data files together).
enum class FaultMode {
    none,         // every write goes through; calls are only counted
    crash_after,  // write call `at` reaches the file, then the process _exits
    fail_once,    // write call `at` fails, later ones succeed
    fail_from,    // write call `at` and every later one fail
};

struct FaultPlan {
    FaultMode mode = FaultMode::none;
    uint64_t at = 0;
    int error = 0;        // errno of a failed call (ENOSPC or EIO)
    uint64_t writes = 0;  // write calls seen
    uint64_t failed = 0;  // write calls failed
    // Called right after each write call has reached its file, with the
    // call's number: the files then hold exactly what a crash at that
    // moment would leave behind.
    std::function<void(uint64_t)> after_write;
};

// How the store's writes are intercepted. The store writes a stream that
// has a file descriptor with pwrite, straight to the file, and any other
// stream through the stream itself; each kind is caught where it happens.
enum class StreamKind {
    descriptor,  // the handle's own streams; its pwrite calls on them obey the plan
    cookie,      // the streams are replaced by fopencookie streams that obey the plan
    exclusive,   // as descriptor, on a handle of vesk_open_exclusive
};

// open_for: the handle a run with streams of `kind` starts from: one of
// vesk_open_exclusive for the exclusive kind, of vesk_open otherwise.
vesk_status_t open_for(StreamKind kind, vesk_t* handle, const std::string& path);

// attach_fault_streams: makes the writes to the handle's index and data
// files obey `plan`. For cookie streams the handle's close closes the new
// streams. False if the streams cannot be made (the handle is unchanged).
// Call detach_fault_streams before closing the handle.
bool attach_fault_streams(vesk_t handle, FaultPlan* plan, StreamKind kind);

// detach_fault_streams: the handle's descriptors are no longer watched
// (their numbers may be reused once the handle is closed).
void detach_fault_streams();

// close_watched: detach_fault_streams, then vesk_close.
void close_watched(vesk_t handle);

std::string stream_kind_name(StreamKind kind);

// The index and data files of a database, byte for byte (the superblock
// never changes after create).
struct FileImage {
    std::string index;
    std::string data;
    bool operator==(const FileImage&) const = default;
};

// read_image / write_image: the files of the database at `path`.
FileImage read_image(const std::string& path);
bool write_image(const std::string& path, const FileImage& image);

// One step of a workload.
struct Operation {
    enum Kind { put, erase } kind;
    std::string key;
    std::string value;  // for put
};

using Outcome = std::optional<std::string>;  // absent, or the value read back
using State = std::map<std::string, std::string>;
using Allowed = std::map<std::string, std::vector<Outcome>>;

// The options of every test database: 8-byte keys and few buckets, so that
// chains are long and deletes and inserts land mid-chain.
vesk_options_t test_options(const char* path);

// make_workload: `key_count` inserts, then `mixed_count` replaces, deletes
// (some of absent keys) and inserts of deleted and new keys, with values of
// 0 to 200 bytes. The same seed gives the same workload.
std::vector<Operation> make_workload(uint32_t seed, int key_count, int mixed_count);

// apply: runs one operation on the handle.
vesk_status_t apply(vesk_t handle, const Operation& op);

// expected_status: the status code the operation returns when nothing fails.
uint8_t expected_status(const State& before, const Operation& op);

// step: the model's state after the operation.
void step(State* state, const Operation& op);

// every_key: every key the workload touches.
std::vector<std::string> every_key(const std::vector<Operation>& ops);

// exactly: an Allowed map with one outcome per key of `keys`, taken from `state`.
Allowed exactly(const std::vector<std::string>& keys, const State& state);

// add_outcome: allows one more outcome for a key (no duplicates).
void add_outcome(Allowed* allowed, const std::string& key, const Outcome& outcome);

// describe: a key or an outcome, printable.
std::string describe(const Outcome& outcome);

// fresh_database: creates (or empties) the database at `path`.
testing::AssertionResult fresh_database(const std::string& path);

// verify_database: checks the database at rest: the integrity checker finds
// no corruption (leaks are allowed), every key on disk is one of `allowed`,
// and every key of `allowed` reads back one of its outcomes, as many bytes
// as its record says. `observed` receives the keys read back present.
testing::AssertionResult verify_database(const std::string& path, const Allowed& allowed,
                                         State* observed);

// continue_and_verify: reopens the database and goes on from `observed`:
// replaces or inserts `focus`, deletes, inserts and replaces a few keys so
// that freed records and zero runs are reused, then verifies the exact
// result. Damage that only shows when space is reused shows here.
testing::AssertionResult continue_and_verify(const std::string& path, const State& observed,
                                             const std::vector<std::string>& universe,
                                             const std::string& focus, uint32_t seed);

// HangWatch: ends the test program (SIGALRM) if a test runs far longer than
// it should, so that an operation that never returns shows as a failure of
// that test instead of a silent stall.
class HangWatch {
public:
    explicit HangWatch(unsigned seconds);
    ~HangWatch();
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;
};

// TempDir: a fresh directory under /tmp, removed with its files at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vesk_test

#endif  // VESK_TESTS_CRASH_SUPPORT_H
