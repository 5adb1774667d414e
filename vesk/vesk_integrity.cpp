// The integrity checker: walks every chain of the index file once, then
// reads every live value and scans the data file, collecting problems
// instead of stopping at the first one. Every chain is walked by the
// format layer's cursor, which ends it at a loop; the checker also notes
// which chain reached each record, which tells a record reached from two
// chains (or twice from one, before the cursor's guard comes round).
#include "vesk_integrity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "vesk_format.h"

namespace {

using namespace vesk::internal;

constexpr uint64_t OFFSET_LIMIT = VESK_OFFSET_MAX;
constexpr size_t PROBLEMS_LISTED_MAX = 200;   // further problems are only counted
constexpr size_t SUPERBLOCK_READ_MAX = 4096;  // a valid superblock is far shorter
constexpr size_t NAME_MAX_BYTES = VESK_NAME_BUFFER_SIZE - 1;

std::string num(uint64_t value) {
    return std::to_string(value);
}

// The files and options one check runs on.
struct Files {
    FILE* index;
    FILE* data;
    uint32_t key_size_max;
    uint32_t hash_buckets;
};

// Runs one check over one report. Findings become problems in the report, while status_ keeps the
// I/O failure that stops the check. The steps share report_->live: walk_index fills it, and
// check_values and scan_free_space read it, so run must keep that order.
class Checker {
public:
    // layout_ is declared before record_size_ and records_start_, so it is built first and both
    // copies read a finished layout.
    Checker(const Files& files, vesk_integrity_report_t* report)
        : files_(files),
          report_(report),
          layout_(files.key_size_max, files.hash_buckets),
          record_size_(layout_.record_size),
          records_start_(layout_.records_start) {}

    vesk_status_t run();

private:
    // Stores the failure and returns false, so a step can end with `return fail(...)` and run
    // returns status_.
    bool fail(uint8_t code, const char* message) {
        status_ = vesk_status(code, message);
        return false;
    }
    void problem(vesk_problem_kind_t kind, std::string text);
    void corrupt(std::string text) { problem(VESK_PROBLEM_CORRUPT, std::move(text)); }

    bool measure(FILE* fp, uint64_t* size, const char* seek_message);
    bool read_exact(FILE* fp, uint64_t offset, void* buf, size_t size, const char* seek_message,
                    const char* read_message);
    bool walk_index(uint64_t slots_present);
    void check_live(const vesk::internal::WalkStep& step, const vesk::internal::IndexWalk& walk);
    void check_free(const vesk::internal::WalkStep& step);
    void check_record_area();
    bool check_values();
    bool scan_free_space();

    Files files_;
    vesk_integrity_report_t* report_;
    vesk::internal::IndexLayout layout_;
    uint32_t record_size_;
    uint64_t records_start_;
    uint64_t index_size_ = 0;
    uint64_t data_size_ = 0;
    size_t problems_unlisted_ = 0;
    bool unlisted_corrupt_ = false;
    vesk_status_t status_ = vesk_status(VESK_OK, nullptr);
    uint64_t records_reached_ = 0;
};

// After PROBLEMS_LISTED_MAX entries, problems are only counted. unlisted_corrupt_ remembers
// whether any of them was corruption, so the closing tally line in run gets the right kind.
void Checker::problem(vesk_problem_kind_t kind, std::string text) {
    if (report_->problems.size() >= PROBLEMS_LISTED_MAX) {
        ++problems_unlisted_;
        unlisted_corrupt_ = unlisted_corrupt_ || kind == VESK_PROBLEM_CORRUPT;
        return;
    }
    report_->problems.push_back({kind, std::move(text)});
}

bool Checker::measure(FILE* fp, uint64_t* size, const char* seek_message) {
    fflush(fp);  // a stream of an open handle never holds output between calls
    if (!vesk::internal::seek_to_end(fp, size)) return fail(VESK_ERR_SEEK, seek_message);
    return true;
}

// A failed seek and a short read give different codes. Any read of fewer than size bytes counts as
// a failure, not as a problem.
bool Checker::read_exact(FILE* fp, uint64_t offset, void* buf, size_t size,
                         const char* seek_message, const char* read_message) {
    vesk::internal::ReadOutcome outcome = read_at(fp, offset, buf, size);
    if (!outcome.positioned) return fail(VESK_ERR_SEEK, seek_message);
    if (outcome.got != size) return fail(VESK_ERR_READ, read_message);
    return true;
}

// Oversized files are reported and checked anyway. A slot area past 32-bit offsets, or a file
// without a whole free-list head, ends the check with only that problem and status_ still OK.
vesk_status_t Checker::run() {
    if (!measure(files_.index, &index_size_, MSG_CHECK_INDEX_SEEK)) return status_;
    if (!measure(files_.data, &data_size_, MSG_CHECK_DATA_SEEK)) return status_;
    // The limit is one past the largest offset, so a file whose last byte sits at VESK_OFFSET_MAX
    // still passes.
    if (index_size_ > OFFSET_LIMIT + 1) {
        corrupt("the index file is " + num(index_size_) + " bytes, past 32-bit offsets");
    }
    if (data_size_ > OFFSET_LIMIT + 1) {
        corrupt("the data file is " + num(data_size_) + " bytes, past 32-bit offsets");
    }
    if (records_start_ > OFFSET_LIMIT) {
        corrupt("the " + num(files_.hash_buckets) + " bucket slots reach past 32-bit offsets");
        return status_;
    }
    if (index_size_ < VESK_PTR_SIZE) {
        corrupt("the index file is " + num(index_size_) +
                " bytes, too short for the free-list head");
        return status_;
    }
    // slots_in counts the bucket slots the file actually holds. When the file is cut inside the
    // slot area, the walk still runs over the surviving slots.
    const uint64_t slots_present = layout_.slots_in(index_size_);
    if (index_size_ < records_start_) {
        corrupt("the index file ends after " + num(slots_present) + " of its " +
                num(files_.hash_buckets) + " bucket slots");
    }
    if (!walk_index(slots_present)) return status_;
    check_record_area();
    if (!check_values()) return status_;
    // The return value is not needed here: a read failure inside scan_free_space has already set
    // status_, which run returns below.
    scan_free_space();
    // The tally line is added after the cap, so the list can hold PROBLEMS_LISTED_MAX + 1 entries.
    if (problems_unlisted_ > 0) {
        report_->problems.push_back({unlisted_corrupt_ ? VESK_PROBLEM_CORRUPT : VESK_PROBLEM_LEAK,
                                     "... and " + num(problems_unlisted_) + " more problems"});
    }
    return status_;
}

// Every bucket chain, then the free list; a fault ends its chain only.
bool Checker::walk_index(uint64_t slots_present) {
    // The cursor steps through every bucket chain and the free list. Each step is either a record
    // or a fault that ended its chain.
    vesk::internal::IndexWalk walk(files_.index, layout_, index_size_, slots_present,
                                   {MSG_CHECK_INDEX_SEEK, MSG_CHECK_INDEX_READ});
    vesk::internal::WalkStep step;
    while (walk.next(&step)) {
        if (step.kind != vesk::internal::WalkStep::RECORD) {
            corrupt(walk.problem_text(step));
        } else if (step.chain == vesk::internal::FREE_LIST_CHAIN) {
            check_free(step);
        } else {
            check_live(step, walk);
        }
    }
    // This count covers free and live records alike. check_record_area compares it with the number
    // of whole records to find orphans.
    records_reached_ = walk.records_reached();
    if (walk.status().code != VESK_OK) return fail(walk.status().code, walk.status().desc);
    return true;
}

// Each live record is checked for stray key-field bytes, its home bucket, a second record with the
// same key, and a value past the data file's end. It is added to the live list even when some
// check fails.
void Checker::check_live(const vesk::internal::WalkStep& step,
                         const vesk::internal::IndexWalk& walk) {
    const vesk::internal::RecordBytes& record = step.record;
    const unsigned char* field = record.key_field();
    std::string key(record.key());
    const vesk_ptr_t ptr = step.ptr;
    const vesk_ptr_t value_ptr = record.value_ptr();
    const vesk_size_t value_size = record.value_size();

    // key stops at the first zero byte of the field, so every byte from there up to key_size_max
    // must be zero. Only the first stray byte is reported.
    for (size_t i = key.size(); i < files_.key_size_max; ++i) {
        if (field[i] != 0) {
            corrupt("record " + num(ptr) + " (key " + vesk::internal::key_text(key) +
                    ") holds non-zero bytes after its key");
            break;
        }
    }
    // For example, with 8 buckets a key hashing to 21 belongs to bucket 5. Met in chain 3, it is
    // reported as misplaced.
    uint32_t home = vesk_hash(key.c_str()) % files_.hash_buckets;
    if (home != step.chain) {
        corrupt("record " + num(ptr) + " (key " + vesk::internal::key_text(key) +
                ") is in bucket " + num(step.chain) + " but its key belongs to bucket " +
                num(home));
    }
    if (step.same_key_record != 0) corrupt(walk.problem_text(step));
    // Widening to 64 bits keeps the sum from wrapping. In 32 bits, an offset of 4294967290 plus a
    // length of 10 would wrap to 4 and slip past the test.
    if (uint64_t{value_ptr} + value_size > data_size_) {
        corrupt("the value of key " + vesk::internal::key_text(key) + " (offset " + num(value_ptr) +
                ", length " + num(value_size) + ") reaches past the data file's end at " +
                num(data_size_));
    }
    report_->live.push_back({std::move(key), ptr, value_ptr, value_size});
}

// Counts every free record reached. The key field must be all zero, as push_free_record leaves it,
// and only the first non-zero byte is reported.
void Checker::check_free(const vesk::internal::WalkStep& step) {
    ++report_->free_records;
    const unsigned char* field = step.record.key_field();
    for (uint32_t i = 0; i < files_.key_size_max; ++i) {
        if (field[i] != 0) {
            corrupt("the free list reaches record " + num(step.ptr) + ", which still holds key " +
                    vesk::internal::key_text(step.record.key()));
            return;
        }
    }
}

// A file that ends inside its slots was already reported by run. Here a partial tail and unreached
// records both count as leaks, not corruption. For example, with a 40-byte record and a 130-byte
// area, there are 3 whole records and 10 leaked bytes.
void Checker::check_record_area() {
    if (index_size_ < records_start_) return;
    uint64_t area = index_size_ - records_start_;
    uint64_t whole_records = area / record_size_;
    if (area % record_size_ != 0) {
        // An append cut short; the next append starts at the next boundary.
        report_->leaked_index_bytes += area % record_size_;
        problem(VESK_PROBLEM_LEAK, "the index file ends " + num(area % record_size_) +
                                       " bytes into an unfinished record");
    }
    uint64_t orphans = whole_records - records_reached_;
    if (orphans > 0) {
        report_->leaked_index_bytes += orphans * record_size_;
        problem(VESK_PROBLEM_LEAK,
                num(orphans) + " index records are in no chain (lost, never handed out again)");
    }
}

// Every live value must be non-zero bytes of its recorded length, and no two
// values may share a byte.
bool Checker::check_values() {
    // Only non-empty values lying wholly inside the data file are read, because check_live has
    // already reported the others.
    std::vector<const vesk_live_record_t*> order;
    order.reserve(report_->live.size());
    for (const vesk_live_record_t& record : report_->live) {
        if (record.value_size > 0 && uint64_t{record.value_ptr} + record.value_size <= data_size_) {
            order.push_back(&record);
        }
    }
    std::sort(order.begin(), order.end(),
              [](const auto* a, const auto* b) { return a->value_ptr < b->value_ptr; });

    // The interval kept is the one with the greatest end, not the last one seen. Take A [10,30), B
    // [20,25) and C [28,40): B overlaps A, furthest stays A because 25 < 30, and C at 28 is then
    // caught overlapping A.
    const vesk_live_record_t* furthest = nullptr;  // the value reaching furthest so far
    // One buffer is reused for every value, read in SCAN_BLOCK_SIZE pieces. A failed read ends the
    // whole check with its status.
    std::vector<unsigned char> block(SCAN_BLOCK_SIZE);
    for (const vesk_live_record_t* record : order) {
        uint64_t start = record->value_ptr;
        uint64_t end = start + record->value_size;
        if (furthest != nullptr && start < uint64_t{furthest->value_ptr} + furthest->value_size) {
            corrupt("the values of keys " + vesk::internal::key_text(furthest->key) + " and " +
                    vesk::internal::key_text(record->key) + " overlap at offset " + num(start));
        }
        if (furthest == nullptr || end > uint64_t{furthest->value_ptr} + furthest->value_size) {
            furthest = record;
        }
        uint64_t zeros = 0;
        for (uint64_t at = start; at < end;) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(SCAN_BLOCK_SIZE, end - at));
            if (!read_exact(files_.data, at, block.data(), chunk, MSG_CHECK_DATA_SEEK,
                            MSG_CHECK_DATA_READ)) {
                return false;
            }
            zeros += static_cast<uint64_t>(std::count(block.begin(), block.begin() + chunk, 0));
            at += chunk;
        }
        if (zeros > 0) {
            corrupt("the value of key " + vesk::internal::key_text(record->key) + " (offset " +
                    num(start) + ", length " + num(record->value_size) + ") holds " + num(zeros) +
                    " zero bytes: it reads back short and its space may be handed out again");
        }
    }
    return true;
}

// Every byte outside the live values must be zero; non-zero bytes there are
// lost space (the allocator never hands them out, no record reads them).
bool Checker::scan_free_space() {
    // Live values merged into sorted, disjoint covered intervals.
    std::vector<std::pair<uint64_t, uint64_t>> values;
    // Ends are clamped to the data file's size, so a value reaching past the end still covers the
    // part that exists.
    for (const vesk_live_record_t& record : report_->live) {
        uint64_t start = record.value_ptr;
        uint64_t end = std::min<uint64_t>(start + record.value_size, data_size_);
        if (start < end) values.emplace_back(start, end);
    }
    std::sort(values.begin(), values.end());
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    for (const auto& [start, end] : values) {
        // Touching intervals merge too, because of <=. So [10,30), [20,25) and [30,40) become one
        // interval, [10,40).
        if (!covered.empty() && start <= covered.back().second) {
            covered.back().second = std::max(covered.back().second, end);
        } else {
            covered.emplace_back(start, end);
        }
    }
    // The non-zero bytes lie between the zero runs; those outside every
    // value are lost. Both lists are in file order.
    size_t next = 0;  // first covered interval that ends after the bytes looked at
    uint64_t leaked = 0;
    // Adds the whole non-zero span, then subtracts its overlap with every covered interval. A span
    // [5,50) with [10,40) covered leaves 45 − 30 = 15 lost bytes. Spans arrive in increasing
    // order, so next only moves forward.
    auto count_lost = [&](uint64_t from, uint64_t to) {
        leaked += to - from;
        while (next < covered.size() && covered[next].second <= from) ++next;
        for (size_t i = next; i < covered.size() && covered[i].first < to; ++i) {
            leaked -= std::min(to, covered[i].second) - std::max(from, covered[i].first);
        }
    };
    // Each zero run [start, end) closes the non-zero span that began where the previous run ended.
    // The first span starts at offset 0.
    uint64_t nonzero_from = 0;
    std::vector<unsigned char> scan_block(SCAN_BLOCK_SIZE);
    vesk_status_t status =
        scan_zero_runs(files_.data, data_size_, {MSG_CHECK_DATA_SEEK, MSG_CHECK_DATA_READ},
                       scan_block.data(), scan_block.size(), [&](uint64_t start, uint64_t end) {
                           count_lost(nonzero_from, start);
                           nonzero_from = end;
                           return true;
                       });
    if (status.code != VESK_OK) return fail(status.code, status.desc);
    // Counts the non-zero bytes after the last zero run, up to the file's end.
    count_lost(nonzero_from, data_size_);
    if (leaked > 0) {
        // leaked_data_bytes stays at its reset value when no byte is lost.
        report_->leaked_data_bytes = leaked;
        problem(VESK_PROBLEM_LEAK, num(leaked) +
                                       " non-zero bytes of the data file belong to no value "
                                       "(lost, never handed out again)");
    }
    return true;
}

// Reads the superblock behind `fp` into options, as create writes it: each
// number alone on its line. False with a problem reported when it is not.
bool parse_superblock(FILE* fp, vesk_integrity_report_t* report, Files* files) {
    // Reading one byte past SUPERBLOCK_READ_MAX is what lets bytes_seen show a superblock that is
    // too long.
    vesk::internal::SuperblockText text;
    vesk::internal::read_superblock_text(fp, &text, SUPERBLOCK_READ_MAX + 1);
    // Each refusal adds one corrupt problem and makes the caller skip the file checks. The
    // returned status then stays OK, with the report holding the reason.
    auto refuse = [report](std::string why) {
        report->problems.push_back({VESK_PROBLEM_CORRUPT, "the superblock " + why});
        return false;
    };
    if (text.bytes_seen > SUPERBLOCK_READ_MAX) return refuse("is longer than any valid superblock");
    if (!text.name_ended) return refuse("has no line feed after the name");
    if (text.name_length > NAME_MAX_BYTES) return refuse("names a database longer than 255 bytes");
    if (text.name_has_zero) return refuse("holds a zero byte in the name");
    // Every number line must be valid before either option is taken, and the first bad line is the
    // one named.
    for (size_t i = 0; i < vesk::internal::SUPERBLOCK_NUMBERS; ++i) {
        if (!vesk::internal::superblock_lines_valid(text, i + 1)) {
            return refuse(std::string("has no valid ") + vesk::internal::superblock_number_name(i) +
                          " line");
        }
    }
    files->key_size_max =
        static_cast<uint32_t>(text.numbers[vesk::internal::SUPERBLOCK_KEY_SIZE_MAX]);
    files->hash_buckets =
        static_cast<uint32_t>(text.numbers[vesk::internal::SUPERBLOCK_HASH_BUCKETS]);
    return true;
}

// Without bucket slots only the free list is walked and no record is live.
vesk_status_t check_files(const Files& files, vesk_integrity_report_t* report) {
    Checker checker(files, report);
    return checker.run();
}

// Opens path followed by suffix for binary reading, giving nullptr when that fails.
FILE* open_part(const char* path, const char* suffix) {
    std::string name = std::string(path) + suffix;
    return std::fopen(name.c_str(), "rb");
}

}  // namespace

// Leaks alone never make a report corrupt; only a problem of kind VESK_PROBLEM_CORRUPT does.
bool vesk_integrity_report_t::corrupt() const {
    return std::any_of(problems.begin(), problems.end(), [](const vesk_problem_t& problem) {
        return problem.kind == VESK_PROBLEM_CORRUPT;
    });
}

// Gives one line per problem, each starting with its kind. An empty report gives an empty string.
std::string vesk_integrity_report_t::summary() const {
    std::string text;
    for (const vesk_problem_t& problem : problems) {
        text += problem.kind == VESK_PROBLEM_CORRUPT ? "corrupt: " : "leak: ";
        text += problem.text;
        text += '\n';
    }
    return text;
}

// The report is cleared first, so nothing from an earlier check remains in it. Any exception, not
// only bad_alloc, comes back as an allocation status, as noexcept requires.
vesk_status_t vesk_check_integrity(vesk_int_t* db, vesk_integrity_report_t* report) noexcept {
    try {
        *report = vesk_integrity_report_t{};
        Files files{db->fp_index, db->fp_data, db->options.key_size_max, db->options.hash_buckets};
        return check_files(files, report);
    } catch (const std::bad_alloc&) {
        return vesk_status(VESK_ERR_ALLOC, MSG_CHECK_NO_MEMORY);
    } catch (...) {
        return vesk_status(VESK_ERR_ALLOC, MSG_CHECK_NO_MEMORY);
    }
}

// The three files are opened separately, and the check runs only if all three opened. A superblock
// that fails to parse leaves status OK, with the reason in the report.
vesk_status_t vesk_check_integrity_path(const char* path,
                                        vesk_integrity_report_t* report) noexcept {
    FILE* superblock = nullptr;
    FILE* index = nullptr;
    FILE* data = nullptr;
    vesk_status_t status = vesk_status(VESK_OK, nullptr);
    try {
        *report = vesk_integrity_report_t{};
        superblock = open_part(path, vesk::internal::SUFFIX_SUPERBLOCK);
        index = open_part(path, vesk::internal::SUFFIX_INDEX);
        data = open_part(path, vesk::internal::SUFFIX_DATA);
        if (superblock == nullptr || index == nullptr || data == nullptr) {
            status = vesk_status(VESK_ERR_OPEN_FILE, MSG_CHECK_OPEN);
        } else {
            Files files{index, data, 0, 0};
            if (parse_superblock(superblock, report, &files)) {
                status = check_files(files, report);
            }
        }
    } catch (...) {
        status = vesk_status(VESK_ERR_ALLOC, MSG_CHECK_NO_MEMORY);
    }
    // The close loop sits after the try block, so files opened before a failure or an exception
    // are closed on every path.
    for (FILE* fp : {superblock, index, data}) {
        if (fp != nullptr) std::fclose(fp);
    }
    return status;
}
