// bench_vesk: insert, read, replace and delete, one operation per call, in
// vesk and in the peer stores a user would pick instead (LMDB, SQLite and
// gdbm, each compiled in when installed), on the bench kit: one run, one
// table of medians and ratios, --json=FILE for the chart.
//
// Every store runs in the mode that matches vesk's promise: each completed
// write is in the operating system's hands, nothing is synced to the disk.
// gdbm: its default; LMDB: MDB_NOSYNC, one transaction per operation;
// SQLite: synchronous=OFF, prepared statements on a WITHOUT ROWID table, one
// statement per operation.
//
// Two key sets: short keys of letters and digits over 4096 buckets, and
// numeric ids (one letter and seven digits, as user or order ids are
// written) over N/2 + 1 buckets, whose hash takes only a few hundred
// distinct values, so that chains grow long. At each size N every store is
// filled with N keys once (outside the timing; the peers in one
// transaction), then each timed pass works on SAMPLE of them, leaving the
// store as it found it: reads and replaces of stored keys, inserts of keys
// it does not hold (deleted again untimed), deletes of keys inserted
// untimed. So a figure is the cost of one operation on a store of N keys,
// and the 1 000 000-key sizes cost one fill, not one per repetition.
//
// Besides the times: the memory each store holds per key once filled (heap
// in use and resident pages of the files it maps; a peak over the fill
// would measure how the peers were filled, in one transaction, rather than
// the store), the time a fresh vesk handle's first read takes to build
// its key index from the files of N keys, and the system calls per
// operation of vesk's two kinds of handle (counted by wrapping the calls
// the store makes: pread, pwrite, read, write, fstat and lseek).
//
// "vesk exclusive" is a handle of vesk_open_exclusive, run as a peer so
// that its ratio to the default handle shows.
//
//   bench_vesk --benchmark_filter=100000 --benchmark_repetitions=5 --json=vesk.json
//
// Files go to ./bench_vesk_files, removed at the end.
#include <testing/bench.h>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "vesk.h"
#include "vesk_int.h"
#include "vesk_key_index.h"

#ifdef VESK_BENCH_GDBM
#include <gdbm.h>
#endif
#ifdef VESK_BENCH_LMDB
#include <lmdb.h>
#endif
#ifdef VESK_BENCH_SQLITE
#include <sqlite3.h>
#endif

// ---- System calls ------------------------------------------------------------

// While `counting` is set, every call of the wrapped functions from this
// program and the store it links is counted. The peers are not reported:
// they make calls of other kinds too.
bool counting = false;
uint64_t calls = 0;

template <typename Function>
Function next_function(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

#define COUNTED(result, name, parameters, arguments)                         \
    extern "C" result name parameters {                                      \
        static const auto real = next_function<result(*) parameters>(#name); \
        if (counting) ++calls;                                               \
        return real arguments;                                               \
    }
COUNTED(ssize_t, pread, (int fd, void* buf, size_t size, off_t offset), (fd, buf, size, offset))
COUNTED(ssize_t, pwrite, (int fd, const void* buf, size_t size, off_t offset),
        (fd, buf, size, offset))
COUNTED(ssize_t, read, (int fd, void* buf, size_t size), (fd, buf, size))
COUNTED(ssize_t, write, (int fd, const void* buf, size_t size), (fd, buf, size))
COUNTED(int, fstat, (int fd, struct stat* st), (fd, st))
COUNTED(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))
#undef COUNTED

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Workload -------------------------------------------------------------

enum class KeySet { short_keys, numeric_ids };

const char* key_set_name(KeySet set) {
    return set == KeySet::short_keys ? "short keys" : "numeric ids";
}

// Short keys spread well over 4096 buckets; numeric ids get N/2 + 1, as a
// user sizing the table for the keys would give them.
uint32_t buckets_for(KeySet set, size_t n) {
    return set == KeySet::numeric_ids ? static_cast<uint32_t>(n / 2 + 1) : uint32_t{4096};
}

// The same keys and values for every store: the first N are filled in, the
// SAMPLE after them are the keys that inserts add. Short keys: 4 to 8
// letters and digits, values of 6 to 20 bytes. Numeric ids: one letter and
// seven digits, values of 8 to 20 bytes.
struct Workload {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::vector<std::string> new_values;
    std::vector<size_t> read_order;
};

Workload make_workload(KeySet set, size_t n, size_t extra) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::mt19937_64 random(n * 7919 + 1 + (set == KeySet::numeric_ids ? 17 : 0));
    auto text = [&](size_t length) {
        std::string s(length, ' ');
        for (char& c : s) c = alphabet[random() % (sizeof alphabet - 1)];
        return s;
    };
    auto numeric_id = [&] {
        std::string s(8, '0');
        s[0] = static_cast<char>('a' + random() % 26);
        for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>('0' + random() % 10);
        return s;
    };
    Workload w;
    std::unordered_set<std::string> seen;
    while (w.keys.size() < n + extra) {
        std::string key = set == KeySet::short_keys ? text(4 + random() % 5) : numeric_id();
        if (seen.insert(key).second) w.keys.push_back(key);
    }
    const size_t shortest = set == KeySet::short_keys ? 6 : 8;
    for (size_t i = 0; i < n + extra; ++i) {
        w.values.push_back(text(shortest + random() % (21 - shortest)));
        w.new_values.push_back(text(shortest + random() % (21 - shortest)));
    }
    w.read_order.resize(n);
    for (size_t i = 0; i < n; ++i) w.read_order[i] = i;
    std::shuffle(w.read_order.begin(), w.read_order.end(), random);
    return w;
}

// ---- Memory ---------------------------------------------------------------

// held_bytes: the memory the process holds for its data: heap in use, and
// the resident pages of files it maps (where LMDB and gdbm keep theirs).
// Freed heap that malloc keeps for reuse does not count, so a store made
// after another is charged for what it holds, not for what it reused.
uint64_t held_bytes() {
    const struct mallinfo2 heap = mallinfo2();
    uint64_t mapped_kib = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "RssFile:", 8) == 0) {
                mapped_kib = std::strtoull(line + 8, nullptr, 10);
                break;
            }
        }
        std::fclose(status);
    }
    return heap.uordblks + heap.hblkhd + mapped_kib * 1024;
}

// ---- Stores ---------------------------------------------------------------

// One store under test: each call does one operation and reports success.
struct Store {
    virtual ~Store() = default;
    virtual bool insert(const std::string& key, const std::string& value) = 0;
    virtual bool read(const std::string& key, std::string* value) = 0;
    virtual bool replace(const std::string& key, const std::string& value) = 0;
    virtual bool remove(const std::string& key) = 0;
    /// fill: the first `n` keys of `w`, as fast as the store allows.
    virtual bool fill(const Workload& w, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (!insert(w.keys[i], w.values[i])) return false;
        }
        return true;
    }
};

struct VeskStore : Store {
    VeskStore(const std::string& path, uint32_t buckets, bool exclusive) {
        vesk_options_t options{path.c_str(), 8, 64, buckets, 1000000};
        if (vesk_create(&db, options).code != VESK_OK) {
            db = nullptr;
        } else if (exclusive) {
            vesk_close(db);
            if (vesk_open_exclusive(&db, path.c_str(), 0).code != VESK_OK) db = nullptr;
        }
    }
    ~VeskStore() override { vesk_close(db); }
    bool insert(const std::string& key, const std::string& value) override {
        return vesk_write(db, key.c_str(), value.c_str()).code == VESK_OK;
    }
    bool read(const std::string& key, std::string* value) override {
        char buffer[65];
        if (vesk_read(db, key.c_str(), buffer, sizeof buffer).code != VESK_OK) return false;
        value->assign(buffer);
        return true;
    }
    bool replace(const std::string& key, const std::string& value) override {
        return insert(key, value);
    }
    bool remove(const std::string& key) override {
        return vesk_delete(db, key.c_str()).code == VESK_OK;
    }
    vesk_t db = nullptr;
};

#ifdef VESK_BENCH_GDBM
struct GdbmStore : Store {
    explicit GdbmStore(const std::string& path) {
        db = gdbm_open(path.c_str(), 0, GDBM_NEWDB, 0644, nullptr);
    }
    ~GdbmStore() override {
        if (db != nullptr) gdbm_close(db);
    }
    static datum as_datum(const std::string& s) {
        return datum{const_cast<char*>(s.data()), static_cast<int>(s.size())};
    }
    bool insert(const std::string& key, const std::string& value) override {
        return gdbm_store(db, as_datum(key), as_datum(value), GDBM_INSERT) == 0;
    }
    bool read(const std::string& key, std::string* value) override {
        datum found = gdbm_fetch(db, as_datum(key));
        if (found.dptr == nullptr) return false;
        value->assign(found.dptr, static_cast<size_t>(found.dsize));
        free(found.dptr);
        return true;
    }
    bool replace(const std::string& key, const std::string& value) override {
        return gdbm_store(db, as_datum(key), as_datum(value), GDBM_REPLACE) == 0;
    }
    bool remove(const std::string& key) override { return gdbm_delete(db, as_datum(key)) == 0; }
    GDBM_FILE db = nullptr;
};
#endif

#ifdef VESK_BENCH_LMDB
struct LmdbStore : Store {
    explicit LmdbStore(const std::string& path) {
        ok = mdb_env_create(&env) == 0 && mdb_env_set_mapsize(env, size_t{1} << 30) == 0 &&
             mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644) == 0;
        MDB_txn* txn = nullptr;
        ok = ok && mdb_txn_begin(env, nullptr, 0, &txn) == 0 &&
             mdb_dbi_open(txn, nullptr, 0, &dbi) == 0 && mdb_txn_commit(txn) == 0;
    }
    ~LmdbStore() override { mdb_env_close(env); }
    static MDB_val as_val(const std::string& s) {
        return MDB_val{s.size(), const_cast<char*>(s.data())};
    }
    bool put(const std::string& key, const std::string& value, unsigned flags) {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return false;
        MDB_val k = as_val(key), v = as_val(value);
        if (mdb_put(txn, dbi, &k, &v, flags) != 0) {
            mdb_txn_abort(txn);
            return false;
        }
        return mdb_txn_commit(txn) == 0;
    }
    bool insert(const std::string& key, const std::string& value) override {
        return put(key, value, MDB_NOOVERWRITE);
    }
    bool read(const std::string& key, std::string* value) override {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) return false;
        MDB_val k = as_val(key), v{};
        bool found = mdb_get(txn, dbi, &k, &v) == 0;
        if (found) value->assign(static_cast<const char*>(v.mv_data), v.mv_size);
        mdb_txn_abort(txn);
        return found;
    }
    bool replace(const std::string& key, const std::string& value) override {
        return put(key, value, 0);
    }
    bool remove(const std::string& key) override {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return false;
        MDB_val k = as_val(key);
        if (mdb_del(txn, dbi, &k, nullptr) != 0) {
            mdb_txn_abort(txn);
            return false;
        }
        return mdb_txn_commit(txn) == 0;
    }
    bool fill(const Workload& w, size_t n) override {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return false;
        for (size_t i = 0; i < n; ++i) {
            MDB_val k = as_val(w.keys[i]), v = as_val(w.values[i]);
            if (mdb_put(txn, dbi, &k, &v, MDB_NOOVERWRITE) != 0) {
                mdb_txn_abort(txn);
                return false;
            }
        }
        return mdb_txn_commit(txn) == 0;
    }
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    bool ok = false;
};
#endif

#ifdef VESK_BENCH_SQLITE
struct SqliteStore : Store {
    explicit SqliteStore(const std::string& path) {
        sqlite3_open(path.c_str(), &db);
        exec("PRAGMA synchronous=OFF");
        exec("CREATE TABLE kv(k TEXT PRIMARY KEY, v TEXT NOT NULL) WITHOUT ROWID");
        sqlite3_prepare_v2(db, "INSERT INTO kv(k, v) VALUES(?1, ?2)", -1, &insert_statement,
                           nullptr);
        sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k = ?1", -1, &select_statement, nullptr);
        sqlite3_prepare_v2(db, "UPDATE kv SET v = ?2 WHERE k = ?1", -1, &update_statement, nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM kv WHERE k = ?1", -1, &delete_statement, nullptr);
    }
    ~SqliteStore() override {
        for (sqlite3_stmt* s :
             {insert_statement, select_statement, update_statement, delete_statement}) {
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
    }
    void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    bool step(sqlite3_stmt* s, const std::string& key, const std::string* value) {
        sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (value != nullptr) {
            sqlite3_bind_text(s, 2, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
        }
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE && sqlite3_changes(db) == 1;
    }
    bool insert(const std::string& key, const std::string& value) override {
        return step(insert_statement, key, &value);
    }
    bool read(const std::string& key, std::string* value) override {
        sqlite3_bind_text(select_statement, 1, key.data(), static_cast<int>(key.size()),
                          SQLITE_STATIC);
        bool found = sqlite3_step(select_statement) == SQLITE_ROW;
        if (found) {
            value->assign(reinterpret_cast<const char*>(sqlite3_column_text(select_statement, 0)),
                          static_cast<size_t>(sqlite3_column_bytes(select_statement, 0)));
        }
        sqlite3_reset(select_statement);
        return found;
    }
    bool replace(const std::string& key, const std::string& value) override {
        return step(update_statement, key, &value);
    }
    bool remove(const std::string& key) override { return step(delete_statement, key, nullptr); }
    bool fill(const Workload& w, size_t n) override {
        exec("BEGIN");
        bool filled = Store::fill(w, n);
        exec("COMMIT");
        return filled;
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* insert_statement = nullptr;
    sqlite3_stmt* select_statement = nullptr;
    sqlite3_stmt* update_statement = nullptr;
    sqlite3_stmt* delete_statement = nullptr;
};
#endif

// ---- Filled stores ---------------------------------------------------------

/// Keys a timed pass works on.
constexpr size_t SAMPLE = 2000;
/// The sizes and key sets measured.
constexpr size_t SIZES[] = {10000, 100000, 1000000};
constexpr KeySet KEY_SETS[] = {KeySet::numeric_ids, KeySet::short_keys};

const fs::path DIRECTORY = "bench_vesk_files";

enum class Subject { vesk, lmdb, sqlite, gdbm, vesk_exclusive };

const Workload& workload(KeySet set, size_t n) {
    static std::map<std::pair<KeySet, size_t>, Workload> made;
    auto [at, added] = made.try_emplace({set, n});
    if (added) at->second = make_workload(set, n, SAMPLE);
    return at->second;
}

std::unique_ptr<Store> make_store(Subject subject, const std::string& path, uint32_t buckets) {
    switch (subject) {
        case Subject::vesk:
        case Subject::vesk_exclusive: {
            auto store =
                std::make_unique<VeskStore>(path, buckets, subject == Subject::vesk_exclusive);
            if (store->db != nullptr) return store;
            break;
        }
#ifdef VESK_BENCH_LMDB
        case Subject::lmdb: {
            auto store = std::make_unique<LmdbStore>(path + ".lmdb");
            if (store->ok) return store;
            break;
        }
#endif
#ifdef VESK_BENCH_SQLITE
        case Subject::sqlite:
            return std::make_unique<SqliteStore>(path + ".sqlite");
#endif
#ifdef VESK_BENCH_GDBM
        case Subject::gdbm: {
            auto store = std::make_unique<GdbmStore>(path + ".gdbm");
            if (store->db != nullptr) return store;
            break;
        }
#endif
        default:
            break;
    }
    return nullptr;
}

/// A store holding the first N keys of its workload, made once and kept for
/// every pass, with what its filling cost in memory.
struct Filled {
    std::unique_ptr<Store> store;
    std::string path;
    double held_bytes = 0;  // memory held once filled, above what was held before
};

Filled* filled(Subject subject, KeySet set, size_t n) {
    static std::map<std::tuple<Subject, KeySet, size_t>, Filled> stores;
    auto [at, added] = stores.try_emplace({subject, set, n});
    Filled& made = at->second;
    if (!added) return made.store ? &made : nullptr;
    const Workload& w = workload(set, n);
    made.path = (DIRECTORY / (std::to_string(static_cast<int>(subject)) + "_" + key_set_name(set) +
                              "_" + std::to_string(n)))
                    .string();
    const uint64_t held_before = held_bytes();
    made.store = make_store(subject, made.path, buckets_for(set, n));
    if (made.store && !made.store->fill(w, n)) made.store.reset();
    const uint64_t held_after = held_bytes();
    made.held_bytes = held_after > held_before ? static_cast<double>(held_after - held_before) : 0;
    return made.store ? &made : nullptr;
}

// ---- Timed passes -------------------------------------------------------------

using Pass = void (*)(benchmark::State&, Store*, const Workload&, size_t n);

// The keys [n, n + SAMPLE) are the ones a filled store does not hold.
void insert_new_keys(benchmark::State& state, Store* store, const Workload& w, size_t n) {
    for (auto _ : state) {
        for (size_t i = n; i < n + SAMPLE; ++i) {
            if (!store->insert(w.keys[i], w.values[i])) return state.SkipWithError("insert failed");
        }
        state.PauseTiming();
        for (size_t i = n; i < n + SAMPLE; ++i) store->remove(w.keys[i]);
        state.ResumeTiming();
    }
}

void read_stored_keys(benchmark::State& state, Store* store, const Workload& w, size_t) {
    std::string value;
    for (auto _ : state) {
        for (size_t k = 0; k < SAMPLE; ++k) {
            const size_t i = w.read_order[k];
            if (!store->read(w.keys[i], &value)) return state.SkipWithError("read failed");
        }
    }
}

void replace_stored_values(benchmark::State& state, Store* store, const Workload& w, size_t) {
    bool second = false;
    for (auto _ : state) {
        const std::vector<std::string>& values = second ? w.values : w.new_values;
        for (size_t k = 0; k < SAMPLE; ++k) {
            const size_t i = w.read_order[k];
            if (!store->replace(w.keys[i], values[i])) {
                return state.SkipWithError("replace failed");
            }
        }
        second = !second;
    }
    // Leave the values as filled, for the reads' sake.
    if (second) {
        for (size_t k = 0; k < SAMPLE; ++k) {
            store->replace(w.keys[w.read_order[k]], w.values[w.read_order[k]]);
        }
    }
}

void delete_new_keys(benchmark::State& state, Store* store, const Workload& w, size_t n) {
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = n; i < n + SAMPLE; ++i) store->insert(w.keys[i], w.values[i]);
        state.ResumeTiming();
        for (size_t i = n; i < n + SAMPLE; ++i) {
            if (!store->remove(w.keys[i])) return state.SkipWithError("delete failed");
        }
    }
}

testkit::bench::Body pass_on(Subject subject, KeySet set, size_t n, Pass pass) {
    return [=](benchmark::State& state) {
        Filled* store = filled(subject, set, n);
        if (store == nullptr) {
            state.SkipWithError("cannot make the store");
            for (auto _ : state) {
            }
            return;
        }
        pass(state, store->store.get(), workload(set, n), n);
    };
}

// calls_of: the system calls of SAMPLE operations of one kind, as the
// figure; what sets a pass up or puts the store back is not counted.
testkit::bench::Body calls_of(Subject subject, KeySet set, size_t n, const std::string& kind) {
    return [=](benchmark::State& state) {
        Filled* made = filled(subject, set, n);
        const Workload& w = workload(set, n);
        for (auto _ : state) {
            if (made == nullptr) break;
            Store* store = made->store.get();
            std::string value;
            calls = 0;
            if (kind == "delete") {
                for (size_t i = n; i < n + SAMPLE; ++i) store->insert(w.keys[i], w.values[i]);
            }
            counting = true;
            for (size_t k = 0; k < SAMPLE; ++k) {
                const size_t i = w.read_order[k];
                if (kind == "insert") store->insert(w.keys[n + k], w.values[n + k]);
                if (kind == "read") store->read(w.keys[i], &value);
                if (kind == "replace") store->replace(w.keys[i], w.new_values[i]);
                if (kind == "delete") store->remove(w.keys[n + k]);
            }
            counting = false;
            for (size_t k = 0; k < SAMPLE; ++k) {
                const size_t i = w.read_order[k];
                if (kind == "insert") store->remove(w.keys[n + k]);
                if (kind == "replace") store->replace(w.keys[i], w.values[i]);
            }
            state.counters[testkit::bench::FIGURE] = static_cast<double>(calls);
        }
        if (made == nullptr) state.SkipWithError("cannot make the store");
    };
}

// memory_of: the memory the filled store holds, as the figure.
testkit::bench::Body memory_of(Subject subject, KeySet set, size_t n) {
    return [=](benchmark::State& state) {
        Filled* store = filled(subject, set, n);
        for (auto _ : state) {
            state.counters[testkit::bench::FIGURE] = store != nullptr ? store->held_bytes : 0;
        }
        if (store == nullptr) state.SkipWithError("cannot make the store");
    };
}

// index_build: a fresh handle on the filled vesk database; its first read
// builds the key index from the files.
testkit::bench::Body index_build(KeySet set, size_t n) {
    return [=](benchmark::State& state) {
        Filled* store = filled(Subject::vesk, set, n);
        if (store == nullptr) {
            state.SkipWithError("cannot make the store");
            for (auto _ : state) {
            }
            return;
        }
        const std::string& key = workload(set, n).keys[0];
        for (auto _ : state) {
            state.PauseTiming();
            vesk_t db = nullptr;
            if (vesk_open(&db, store->path.c_str()).code != VESK_OK) {
                state.ResumeTiming();
                return state.SkipWithError("open failed");
            }
            char buffer[65];
            state.ResumeTiming();
            const vesk_status_t status = vesk_read(db, key.c_str(), buffer, sizeof buffer);
            state.PauseTiming();
            vesk::internal::KeyIndex* keys =
                vesk::internal::key_index_of(static_cast<vesk_int_t*>(db));
            const bool built = status.code == VESK_OK && keys != nullptr && keys->ready();
            vesk_close(db);
            state.ResumeTiming();
            if (!built) return state.SkipWithError("no key index");
        }
    };
}

std::vector<testkit::bench::Peer> peers_of(
    const std::function<testkit::bench::Body(Subject)>& body) {
    std::vector<testkit::bench::Peer> peers;
    peers.push_back({"vesk exclusive", body(Subject::vesk_exclusive)});
#ifdef VESK_BENCH_LMDB
    peers.push_back({"LMDB", body(Subject::lmdb)});
#endif
#ifdef VESK_BENCH_SQLITE
    peers.push_back({"SQLite", body(Subject::sqlite)});
#endif
#ifdef VESK_BENCH_GDBM
    peers.push_back({"gdbm", body(Subject::gdbm)});
#endif
    return peers;
}

}  // namespace

int main(int argc, char** argv) {
    fs::remove_all(DIRECTORY);
    fs::create_directories(DIRECTORY);
    const struct {
        const char* name;
        Pass pass;
    } passes[] = {
        {"insert", insert_new_keys},
        {"read", read_stored_keys},
        {"replace", replace_stored_values},
        {"delete", delete_new_keys},
    };
    for (KeySet set : KEY_SETS) {
        for (size_t n : SIZES) {
            const std::string size = std::to_string(n) + " " + key_set_name(set);
            for (const auto& [name, pass] : passes) {
                testkit::bench::compare(
                    {name, size, SAMPLE, 1}, pass_on(Subject::vesk, set, n, pass),
                    peers_of([&](Subject s) { return pass_on(s, set, n, pass); }));
            }
            testkit::bench::compare({"memory per key", size, static_cast<double>(n), 1, "bytes"},
                                    memory_of(Subject::vesk, set, n),
                                    peers_of([&](Subject s) { return memory_of(s, set, n); }));
            testkit::bench::compare({"key index build", size, 1, 1}, index_build(set, n));
            for (const auto& pass : passes) {
                const std::string kind = pass.name;
                testkit::bench::compare(
                    {"system calls per " + kind, size, static_cast<double>(SAMPLE), 1, "calls"},
                    calls_of(Subject::vesk, set, n, kind),
                    {{"vesk exclusive", calls_of(Subject::vesk_exclusive, set, n, kind)}});
            }
        }
    }
    const int status = testkit::bench::run(argc, argv, "vesk");
    fs::remove_all(DIRECTORY);
    return status;
}
