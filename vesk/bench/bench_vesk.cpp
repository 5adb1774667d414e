// bench_vesk: insert, read, replace and delete of N keys, one operation per
// call, for vesk and for the peer stores a user would pick instead, all in
// one run, with the ratio of vesk's rate to each peer's.
//
// Every store runs in the mode that matches vesk's promise: each completed
// write is in the operating system's hands, nothing is synced to the disk.
// gdbm: its default; LMDB: MDB_NOSYNC, one transaction per operation;
// SQLite: synchronous=OFF, prepared statements on a WITHOUT ROWID table, one
// statement per operation. A "sync" row per
// peer, with its per-write sync on, is measured at the smallest N for
// reference.
//
// Two key sets: short keys of letters and digits, and numeric ids (one
// letter and seven digits, as user or order ids are written), whose hash
// takes only a few hundred distinct values, so that chains grow long.
// Besides the rates, each store's peak resident memory, and the time vesk
// spends placing a value in the data file, apart from its chain walk.
//
// Usage: bench_vesk [--quick] [--sizes=N,N,...] [--repetitions=R] [--sample=M]
//                   [--keys=short|numeric|both] [--placement-only] [directory]
// (files go to ./bench_vesk_files; 1 000 000 keys run once, fewer than
// 1 000 000 R times; with --sample, reads, replaces and deletes visit only M
// of the N keys, all of them inserted first)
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
#include <thread>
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Workload -------------------------------------------------------------

enum class KeySet { short_keys, numeric_ids };

const char* key_set_name(KeySet set) {
    return set == KeySet::short_keys ? "short" : "numeric";
}

// The same keys and values for every store. Short keys: 4 to 8 letters and
// digits, values of 6 to 20 bytes. Numeric ids: one letter and seven
// digits, values of 8 to 20 bytes.
struct Workload {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::vector<std::string> new_values;
    std::vector<size_t> read_order;
};

Workload make_workload(KeySet set, size_t n) {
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
    while (w.keys.size() < n) {
        std::string key = set == KeySet::short_keys ? text(4 + random() % 5) : numeric_id();
        if (seen.insert(key).second) w.keys.push_back(key);
    }
    const size_t shortest = set == KeySet::short_keys ? 6 : 8;
    for (size_t i = 0; i < n; ++i) {
        w.values.push_back(text(shortest + random() % (21 - shortest)));
        w.new_values.push_back(text(shortest + random() % (21 - shortest)));
    }
    w.read_order.resize(n);
    for (size_t i = 0; i < n; ++i) w.read_order[i] = i;
    std::shuffle(w.read_order.begin(), w.read_order.end(), random);
    return w;
}

// ---- Memory ---------------------------------------------------------------

// The process's resident memory in KiB from /proc/self/status: VmRSS now,
// VmHWM its peak since the last reset_peak_rss.
uint64_t status_kib(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    uint64_t kib = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = std::strtoull(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// Lowers the recorded peak to the current resident size; false where the
// kernel does not offer it (the peak figures are then left out).
bool reset_peak_rss() {
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear == nullptr) return false;
    bool done = std::fputs("5", clear) >= 0;
    return std::fclose(clear) == 0 && done;
}

// ---- Stores ---------------------------------------------------------------

// One store under test: each call does one operation and reports success.
struct Store {
    virtual ~Store() = default;
    virtual bool insert(const std::string& key, const std::string& value) = 0;
    virtual bool read(const std::string& key, std::string* value) = 0;
    virtual bool replace(const std::string& key, const std::string& value) = 0;
    virtual bool remove(const std::string& key) = 0;
};

struct VeskStore : Store {
    explicit VeskStore(const std::string& path, uint32_t buckets) {
        vesk_options_t options{path.c_str(), 8, 64, buckets, 1000000};
        if (vesk_create(&db, options).code != VESK_OK) db = nullptr;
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
    GdbmStore(const std::string& path, bool sync) {
        db = gdbm_open(path.c_str(), 0, GDBM_NEWDB | (sync ? GDBM_SYNC : 0), 0644, nullptr);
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
    LmdbStore(const std::string& path, bool sync) {
        ok = mdb_env_create(&env) == 0 && mdb_env_set_mapsize(env, size_t{1} << 30) == 0 &&
             mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | (sync ? 0 : MDB_NOSYNC), 0644) == 0;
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
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    bool ok = false;
};
#endif

#ifdef VESK_BENCH_SQLITE
struct SqliteStore : Store {
    SqliteStore(const std::string& path, bool sync) {
        sqlite3_open(path.c_str(), &db);
        exec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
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
    sqlite3* db = nullptr;
    sqlite3_stmt* insert_statement = nullptr;
    sqlite3_stmt* select_statement = nullptr;
    sqlite3_stmt* update_statement = nullptr;
    sqlite3_stmt* delete_statement = nullptr;
};
#endif

// ---- Measurement ----------------------------------------------------------

enum Op { INSERT, READ, REPLACE, DELETE, OP_COUNT };
const char* const op_names[OP_COUNT] = {"insert", "read", "replace", "delete"};

struct Rates {
    double ops_per_second[OP_COUNT] = {};
    double peak_rss_mib = -1;  // above the resident size before the store was made; < 0: unknown
    // vesk only: a fresh handle's first read, which builds its key index
    // from the files of N keys, and the index's heap bytes per key.
    double index_build_ms = -1;
    double index_bytes_per_key = -1;
};

// measure_index_build: opens the database at `path` afresh and times its
// first read, which builds the key index, into `rates`.
void measure_index_build(const std::string& path, const std::string& key, size_t n, Rates* rates) {
    vesk_t db = nullptr;
    if (vesk_open(&db, path.c_str()).code != VESK_OK) return;
    char buffer[65];
    const auto start = Clock::now();
    const vesk_status_t status = vesk_read(db, key.c_str(), buffer, sizeof buffer);
    const auto elapsed = Clock::now() - start;
    vesk_store::KeyIndex* keys = vesk_store::key_index_of(static_cast<vesk_int_t*>(db));
    if (status.code == VESK_OK && keys != nullptr && keys->ready()) {
        rates->index_build_ms = std::chrono::duration<double, std::milli>(elapsed).count();
        rates->index_bytes_per_key =
            static_cast<double>(keys->heap_bytes()) / static_cast<double>(n);
    }
    vesk_close(db);
}

struct StoreKind {
    std::string name;
    bool is_vesk;
    // Makes a fresh store under `path` (a path prefix inside the bench directory).
    std::function<std::unique_ptr<Store>(const std::string& path)> make;
};

double rate(size_t n, Clock::duration elapsed) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0 ? static_cast<double>(n) / seconds : 0;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_vesk: %s\n", what.c_str());
    std::exit(1);
}

// Insert cost as the data file grows: per tenth of the inserts, the mean
// microseconds per insert and the data file's size at its end.
struct GrowthStep {
    size_t keys;
    uint64_t data_bytes;
    double micros_per_insert;
};

Rates run_once(const StoreKind& kind, const Workload& w, size_t sample, const std::string& path,
               std::vector<GrowthStep>* growth) {
    const bool peak_known = reset_peak_rss();
    const uint64_t rss_before = status_kib("VmRSS");
    std::unique_ptr<Store> store = kind.make(path);
    const size_t n = w.keys.size();
    Rates rates;
    std::string value;

    auto start = Clock::now();
    auto step_start = start;
    for (size_t i = 0; i < n; ++i) {
        if (!store->insert(w.keys[i], w.values[i])) die(kind.name + ": insert failed");
        if (growth != nullptr && (i + 1) % (n / 10) == 0) {
            auto now = Clock::now();
            auto* db = static_cast<vesk_int_t*>(static_cast<VeskStore*>(store.get())->db);
            growth->push_back({i + 1, vesk_data_size(reinterpret_cast<vesk_t*>(db)),
                               std::chrono::duration<double, std::micro>(now - step_start).count() /
                                   static_cast<double>(n / 10)});
            step_start = Clock::now();
        }
    }
    rates.ops_per_second[INSERT] = rate(n, Clock::now() - start);
    if (kind.is_vesk) measure_index_build(path, w.keys[0], n, &rates);
    const std::vector<size_t> visited(w.read_order.begin(),
                                      w.read_order.begin() + static_cast<std::ptrdiff_t>(sample));

    start = Clock::now();
    for (size_t i : visited) {
        if (!store->read(w.keys[i], &value) || value != w.values[i])
            die(kind.name + ": read failed");
    }
    rates.ops_per_second[READ] = rate(sample, Clock::now() - start);

    start = Clock::now();
    for (size_t i : visited) {
        if (!store->replace(w.keys[i], w.new_values[i])) die(kind.name + ": replace failed");
    }
    rates.ops_per_second[REPLACE] = rate(sample, Clock::now() - start);

    start = Clock::now();
    for (size_t i : visited) {
        if (!store->remove(w.keys[i])) die(kind.name + ": delete failed");
    }
    rates.ops_per_second[DELETE] = rate(sample, Clock::now() - start);
    if (peak_known) {
        const uint64_t peak = status_kib("VmHWM");
        rates.peak_rss_mib = peak > rss_before ? static_cast<double>(peak - rss_before) / 1024 : 0;
    }
    return rates;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Chains of a vesk database holding the workload's keys, from the store's
// own hash: the mean length of a non-empty chain and the mean number of
// records a successful read walks (position in its chain, counting from 1).
struct ChainStats {
    double mean_chain = 0;
    double mean_walked = 0;
    size_t used_buckets = 0;
};

ChainStats chain_stats(const Workload& w, uint32_t buckets) {
    std::map<uint32_t, size_t> chain_lengths;
    for (const std::string& key : w.keys) ++chain_lengths[vesk_hash(key.c_str()) % buckets];
    ChainStats stats;
    double walked = 0;
    for (const auto& [bucket, length] : chain_lengths) {
        walked += static_cast<double>(length) * static_cast<double>(length + 1) / 2;
    }
    stats.used_buckets = chain_lengths.size();
    stats.mean_chain = static_cast<double>(w.keys.size()) / static_cast<double>(stats.used_buckets);
    stats.mean_walked = walked / static_cast<double>(w.keys.size());
    return stats;
}

// ---- Placement --------------------------------------------------------------

// Time vesk spends finding a data run, apart from the chain walk: the data
// file of N packed values (as N inserts leave it), opened as a database,
// then timed vesk_data_alloc calls, each followed by an untimed write of
// the value. "packed": no zero run fits, so every placement ends at the
// file's end; "holes": after every tenth value was freed, placements fill
// the holes first-fit from the start of the file.
struct PlacementFigures {
    uint64_t data_bytes = 0;
    double first_use_us = 0;  // the first allocation after open
    double packed_us = 0;     // median
    double holes_us = 0;      // median
};

constexpr size_t PLACEMENTS = 2000;

PlacementFigures measure_placement(const fs::path& directory, const Workload& w) {
    const std::string path = (directory / "placement").string();
    vesk_t handle = nullptr;
    vesk_options_t options{path.c_str(), 8, 64, 1, 1000000};
    if (vesk_create(&handle, options).code != VESK_OK) die("vesk: create failed");
    vesk_close(handle);
    std::vector<uint64_t> offsets;
    {
        std::string packed;
        for (const std::string& value : w.values) {
            offsets.push_back(packed.size());
            packed += value;
        }
        FILE* data = std::fopen((path + ".db.data").c_str(), "wb");
        if (data == nullptr || std::fwrite(packed.data(), 1, packed.size(), data) != packed.size())
            die("cannot write the data file");
        std::fclose(data);
    }
    if (vesk_open(&handle, path.c_str()).code != VESK_OK) die("vesk: open failed");
    auto* db = static_cast<vesk_int_t*>(handle);

    PlacementFigures figures;
    figures.data_bytes = vesk_data_size(reinterpret_cast<vesk_t*>(db));
    auto place = [&](const std::string& value) {
        const auto length = static_cast<vesk_size_t>(value.size());
        vesk_ptr_t ptr = 0;
        auto start = Clock::now();
        if (vesk_data_alloc(db, length, &ptr).code != VESK_OK) die("vesk: placement failed");
        auto elapsed = Clock::now() - start;
        if (vesk_write_data(db, ptr, value.data(), length).code != VESK_OK)
            die("vesk: write failed");
        return std::chrono::duration<double, std::micro>(elapsed).count();
    };
    const size_t n = w.values.size();
    figures.first_use_us = place(w.new_values[0]);
    std::vector<double> samples;
    for (size_t i = 1; i <= PLACEMENTS; ++i) samples.push_back(place(w.new_values[i % n]));
    figures.packed_us = median(samples);

    for (size_t i = 0; i < n; i += 10) {
        const auto length = static_cast<vesk_size_t>(w.values[i].size());
        if (vesk_data_free(db, static_cast<vesk_ptr_t>(offsets[i]), length).code != VESK_OK)
            die("vesk: free failed");
    }
    samples.clear();
    for (size_t i = 1; i <= PLACEMENTS; ++i) samples.push_back(place(w.values[(i * 7) % n]));
    figures.holes_us = median(samples);
    vesk_close(handle);
    fs::remove(path + ".db.super");
    fs::remove(path + ".db.index");
    fs::remove(path + ".db.data");
    return figures;
}

// ---- Command line -----------------------------------------------------------

struct Settings {
    bool quick = false;
    bool placement_only = false;
    int repetitions = 5;
    size_t sample = 0;  // 0: every key
    std::vector<size_t> sizes;
    std::vector<KeySet> key_sets{KeySet::short_keys, KeySet::numeric_ids};
    fs::path directory = "bench_vesk_files";
};

std::vector<size_t> parse_sizes(const char* text) {
    std::vector<size_t> sizes;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(p, &end, 10);
        if (end == p || n < 10) die(std::string("bad size list: ") + text);
        sizes.push_back(static_cast<size_t>(n));
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') die(std::string("bad size list: ") + text);
    }
    return sizes;
}

Settings parse_settings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            settings.quick = true;
        } else if (arg == "--placement-only") {
            settings.placement_only = true;
        } else if (arg.rfind("--sizes=", 0) == 0) {
            settings.sizes = parse_sizes(argv[i] + 8);
        } else if (arg.rfind("--sample=", 0) == 0) {
            settings.sample = static_cast<size_t>(std::strtoull(argv[i] + 9, nullptr, 10));
        } else if (arg.rfind("--repetitions=", 0) == 0) {
            settings.repetitions = std::max(1, std::atoi(argv[i] + 14));
        } else if (arg == "--keys=short") {
            settings.key_sets = {KeySet::short_keys};
        } else if (arg == "--keys=numeric") {
            settings.key_sets = {KeySet::numeric_ids};
        } else if (arg == "--keys=both") {
            settings.key_sets = {KeySet::short_keys, KeySet::numeric_ids};
        } else if (!arg.empty() && arg[0] == '-') {
            die("unknown option " + arg);
        } else {
            settings.directory = arg;
        }
    }
    if (settings.sizes.empty()) {
        settings.sizes = settings.quick ? std::vector<size_t>{1000, 10000}
                                        : std::vector<size_t>{1000, 10000, 100000, 1000000};
    }
    if (settings.quick) settings.repetitions = std::min(settings.repetitions, 3);
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse_settings(argc, argv);
    const fs::path& directory = settings.directory;
    fs::remove_all(directory);
    fs::create_directories(directory);
    // Short keys spread well over 4096 buckets; numeric ids get N/2 + 1, as
    // a user sizing the table for the keys would give them.
    uint32_t buckets = 4096;
    const auto buckets_for = [](KeySet set, size_t n) {
        return set == KeySet::numeric_ids ? static_cast<uint32_t>(n / 2 + 1) : uint32_t{4096};
    };

    std::vector<StoreKind> kinds;
    kinds.push_back({"vesk", true, [&](const std::string& p) {
                         auto store = std::make_unique<VeskStore>(p, buckets);
                         if (store->db == nullptr) die("vesk: create failed");
                         return std::unique_ptr<Store>(std::move(store));
                     }});
#ifdef VESK_BENCH_GDBM
    kinds.push_back({"gdbm", false, [](const std::string& p) {
                         auto store = std::make_unique<GdbmStore>(p + ".gdbm", false);
                         if (store->db == nullptr) die("gdbm: open failed");
                         return std::unique_ptr<Store>(std::move(store));
                     }});
#endif
#ifdef VESK_BENCH_LMDB
    kinds.push_back({"lmdb", false, [](const std::string& p) {
                         auto store = std::make_unique<LmdbStore>(p + ".lmdb", false);
                         if (!store->ok) die("lmdb: open failed");
                         return std::unique_ptr<Store>(std::move(store));
                     }});
#endif
#ifdef VESK_BENCH_SQLITE
    kinds.push_back({"sqlite", false, [](const std::string& p) {
                         return std::unique_ptr<Store>(
                             std::make_unique<SqliteStore>(p + ".sqlite", false));
                     }});
#endif
    std::vector<StoreKind> sync_kinds;
#ifdef VESK_BENCH_GDBM
    sync_kinds.push_back({"gdbm sync", false, [](const std::string& p) {
                              auto store = std::make_unique<GdbmStore>(p + ".gdbm", true);
                              if (store->db == nullptr) die("gdbm: open failed");
                              return std::unique_ptr<Store>(std::move(store));
                          }});
#endif
#ifdef VESK_BENCH_LMDB
    sync_kinds.push_back({"lmdb sync", false, [](const std::string& p) {
                              auto store = std::make_unique<LmdbStore>(p + ".lmdb", true);
                              if (!store->ok) die("lmdb: open failed");
                              return std::unique_ptr<Store>(std::move(store));
                          }});
#endif
#ifdef VESK_BENCH_SQLITE
    sync_kinds.push_back({"sqlite sync", false, [](const std::string& p) {
                              return std::unique_ptr<Store>(
                                  std::make_unique<SqliteStore>(p + ".sqlite", true));
                          }});
#endif

    std::printf(
        "bench_vesk: %u cores, vesk with 4096 buckets for short keys and N/2 + 1 for numeric "
        "ids, keys of up to 8 bytes\n",
        std::thread::hardware_concurrency());
    std::printf(
        "rates in operations per second (median of the repetitions); ratio = vesk / peer;\n"
        "peak RSS = the process's peak resident memory during the run above what it held "
        "before\n\n");

    for (KeySet set : settings.key_sets) {
        if (settings.placement_only) break;
        std::vector<GrowthStep> growth;
        size_t growth_n = 0;
        for (size_t n : settings.sizes) {
            const Workload w = make_workload(set, n);
            buckets = buckets_for(set, n);
            const int repetitions = n >= 1000000 ? 1 : settings.repetitions;
            const size_t sample = settings.sample == 0 ? n : std::min(n, settings.sample);
            std::vector<StoreKind> measured = kinds;
            if (n == settings.sizes.front() && !settings.quick)
                measured.insert(measured.end(), sync_kinds.begin(), sync_kinds.end());

            std::vector<Rates> medians;
            for (const StoreKind& kind : measured) {
                std::vector<double> samples[OP_COUNT];
                std::vector<double> peaks;
                std::vector<double> builds;
                std::vector<double> index_bytes;
                for (int r = 0; r < repetitions; ++r) {
                    std::string path =
                        (directory / (kind.name.substr(0, kind.name.find(' ')) + "_" +
                                      std::to_string(n) + "_" + std::to_string(r)))
                            .string();
                    bool record_growth = kind.is_vesk && n == settings.sizes.back() && r == 0;
                    Rates rates =
                        run_once(kind, w, sample, path, record_growth ? &growth : nullptr);
                    if (record_growth) growth_n = n;
                    for (int op = 0; op < OP_COUNT; ++op)
                        samples[op].push_back(rates.ops_per_second[op]);
                    peaks.push_back(rates.peak_rss_mib);
                    builds.push_back(rates.index_build_ms);
                    index_bytes.push_back(rates.index_bytes_per_key);
                    for (auto& entry : fs::directory_iterator(directory))
                        fs::remove_all(entry.path());
                }
                Rates m;
                for (int op = 0; op < OP_COUNT; ++op) m.ops_per_second[op] = median(samples[op]);
                m.peak_rss_mib = median(peaks);
                m.index_build_ms = median(builds);
                m.index_bytes_per_key = median(index_bytes);
                medians.push_back(m);
                // Long runs show each store's figures as soon as they are in.
                std::fprintf(stderr, "%s keys, N = %zu, %s: %.0f %.0f %.0f %.0f ops/s\n",
                             key_set_name(set), n, kind.name.c_str(), m.ops_per_second[INSERT],
                             m.ops_per_second[READ], m.ops_per_second[REPLACE],
                             m.ops_per_second[DELETE]);
            }

            ChainStats chains = chain_stats(w, buckets);
            std::printf(
                "%s keys, N = %zu (%d repetition%s, %zu keys read, replaced and deleted); vesk "
                "chains: %zu buckets used, mean chain %.1f, mean records walked per hit %.1f\n",
                key_set_name(set), n, repetitions, repetitions == 1 ? "" : "s", sample,
                chains.used_buckets, chains.mean_chain, chains.mean_walked);
            std::printf("  %-8s %-12s %14s %10s\n", "op", "store", "ops/s", "vesk/peer");
            for (int op = 0; op < OP_COUNT; ++op) {
                for (size_t k = 0; k < measured.size(); ++k) {
                    double ours = medians[0].ops_per_second[op];
                    double theirs = medians[k].ops_per_second[op];
                    std::printf("  %-8s %-12s %14.0f %10.2f\n", op_names[op],
                                measured[k].name.c_str(), theirs, theirs > 0 ? ours / theirs : 0);
                }
            }
            std::printf("  %-8s", "peak RSS");
            for (size_t k = 0; k < measured.size(); ++k) {
                if (medians[k].peak_rss_mib < 0) {
                    std::printf("  %s n/a", measured[k].name.c_str());
                } else {
                    std::printf("  %s %.1f MiB (%.0f B/key)", measured[k].name.c_str(),
                                medians[k].peak_rss_mib,
                                medians[k].peak_rss_mib * 1048576 / static_cast<double>(n));
                }
            }
            std::printf("\n");
            if (medians[0].index_build_ms >= 0) {
                std::printf("  vesk key index: built in %.1f ms at open, %.1f bytes per key\n",
                            medians[0].index_build_ms, medians[0].index_bytes_per_key);
            }
            std::printf("\n");
        }

        if (!growth.empty()) {
            std::printf("vesk insert cost as the data file grows (%s keys, N = %zu):\n",
                        key_set_name(set), growth_n);
            std::printf("  %10s %14s %16s\n", "keys", "data bytes", "us per insert");
            for (const GrowthStep& step : growth) {
                std::printf("  %10zu %14llu %16.2f\n", step.keys,
                            static_cast<unsigned long long>(step.data_bytes),
                            step.micros_per_insert);
            }
            std::printf("\n");
        }
    }

    std::printf(
        "vesk placement apart from the chain walk: microseconds per vesk_data_alloc on a data "
        "file of N packed values (median of %zu)\n",
        PLACEMENTS);
    std::printf("  %10s %14s %14s %14s %14s\n", "N", "data bytes", "first use", "packed", "holes");
    for (size_t n : settings.sizes) {
        const PlacementFigures figures =
            measure_placement(directory, make_workload(KeySet::numeric_ids, n));
        std::printf("  %10zu %14llu %14.2f %14.2f %14.2f\n", n,
                    static_cast<unsigned long long>(figures.data_bytes), figures.first_use_us,
                    figures.packed_us, figures.holes_us);
    }
    fs::remove_all(directory);
    return 0;
}
