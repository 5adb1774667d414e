// The integrity checker against hand-made damage: each case changes a few
// bytes of a small, healthy database and expects one problem of a given
// kind. Corruptions are what later operations trip over; leaks are space
// lost to an interrupted operation, which the crash tests allow.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "crash_support.h"
#include "vesk_int.h"
#include "vesk_integrity.h"

namespace {

using namespace vesk_test;

// The offsets in the damage cases assume each index record has a 4-byte link cell, then KEY_SIZE
// key bytes, a 4-byte value pointer and a 4-byte value size, so RECORD_SIZE is 4 + 8 + 4 + 4 = 20.
constexpr uint32_t KEY_SIZE = 8;
constexpr uint32_t RECORD_SIZE = KEY_SIZE + 12;
constexpr uint32_t BUCKETS = 2;

// Writes value little-endian over four existing bytes. The caller must keep offset + 4 within the
// string, since operator[] does no bounds check.
void put_u32(std::string* bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<char>(value >> (8 * i));
}

// Where the healthy database keeps things, read from its own report.
struct Layout {
    // Keyed by key text, so record() and value() throw std::out_of_range for any key that is not
    // live.
    std::map<std::string, vesk_live_record_t> live;
    vesk_ptr_t free_record = 0;  // the record of the deleted key
    vesk_ptr_t record(const std::string& key) const { return live.at(key).record; }
    vesk_ptr_t value(const std::string& key) const { return live.at(key).value_ptr; }
};

// A case passes when any reported problem has this kind and contains phrase as a substring; other
// problems may be reported too.
struct DamageCase {
    const char* name;
    std::function<void(FileImage*, const Layout&)> damage;
    vesk_problem_kind_t kind;
    const char* phrase;  // part of the problem's text
};

// Bucket 0 holds "ab", "bb", "cb" and "zz" in that order (all hash to even
// values); bucket 1 holds "ac"; "ae" (bucket 1) was deleted, so its record
// is the free list's only one.
const std::array<DamageCase, 16> damage_cases{{
    {"chain_loops",
     [](FileImage* f, const Layout& l) { put_u32(&f->index, l.record("zz"), l.record("bb")); },
     VESK_PROBLEM_CORRUPT, "loops"},
    {"record_in_two_chains",
     [](FileImage* f, const Layout& l) { put_u32(&f->index, 4 * 2, l.record("cb")); },
     VESK_PROBLEM_CORRUPT, "is reached from bucket 0 and from bucket 1"},
    {"free_list_into_live_record",
     [](FileImage* f, const Layout& l) { put_u32(&f->index, 0, l.record("bb")); },
     VESK_PROBLEM_CORRUPT, "is reached from bucket 0 and from the free list"},
    {"free_record_with_key",
     [](FileImage* f, const Layout& l) { f->index[l.free_record + 4] = 'q'; }, VESK_PROBLEM_CORRUPT,
     "still holds key \"q\""},
    {"link_past_the_end",
     [](FileImage* f, const Layout& l) {
         // The index's size is one byte past its last byte, so "ab"'s link points just beyond the
         // record area.
         put_u32(&f->index, l.record("ab"), static_cast<uint32_t>(f->index.size()));
     },
     VESK_PROBLEM_CORRUPT, "outside the record area"},
    {"link_into_bucket_slots", [](FileImage* f, const Layout&) { put_u32(&f->index, 0, 4); },
     VESK_PROBLEM_CORRUPT, "outside the record area"},
    {"link_off_record_boundary",
     [](FileImage* f, const Layout& l) { put_u32(&f->index, l.record("ab"), l.record("cb") + 3); },
     VESK_PROBLEM_CORRUPT, "not on a record boundary"},
    {"key_in_wrong_bucket",
     [](FileImage* f, const Layout& l) { f->index[l.record("zz") + 5] = 'y'; },  // "zy": 121, odd
     VESK_PROBLEM_CORRUPT, "belongs to bucket 1"},
    {"key_stored_twice", [](FileImage* f, const Layout& l) { f->index[l.record("cb") + 4] = 'b'; },
     VESK_PROBLEM_CORRUPT, "stored twice"},
    {"bytes_after_key",
     [](FileImage* f, const Layout& l) { f->index[l.record("ac") + 4 + 5] = 'x'; },
     VESK_PROBLEM_CORRUPT, "after its key"},
    {"value_past_the_end",
     [](FileImage* f, const Layout& l) {
         // Offset 4 + KEY_SIZE + 4 is the value-size field, so "ab"'s value claims 1000 bytes, far
         // more than the data file holds.
         put_u32(&f->index, l.record("ab") + 4 + KEY_SIZE + 4, 1000);
     },
     VESK_PROBLEM_CORRUPT, "reaches past the data file's end"},
    {"zero_inside_value", [](FileImage* f, const Layout& l) { f->data[l.value("cb") + 1] = '\0'; },
     VESK_PROBLEM_CORRUPT, "holds 1 zero bytes"},
    {"values_overlap",
     [](FileImage* f, const Layout& l) {
         // Offset 4 + KEY_SIZE is the value pointer, so "bb"'s value now starts one byte into
         // "ab"'s value.
         put_u32(&f->index, l.record("bb") + 4 + KEY_SIZE, l.value("ab") + 1);
     },
     VESK_PROBLEM_CORRUPT, "overlap"},
    {"bucket_slots_cut_off", [](FileImage* f, const Layout&) { f->index.resize(8); },
     VESK_PROBLEM_CORRUPT, "ends after 1 of its 2 bucket slots"},
    {"bytes_of_no_value", [](FileImage* f, const Layout&) { f->data.append("\0\0zz\0", 5); },
     VESK_PROBLEM_LEAK, "2 non-zero bytes of the data file belong to no value"},
    {"record_in_no_chain",
     [](FileImage* f, const Layout&) { f->index.append(RECORD_SIZE * 2 + 5, '\0'); },
     VESK_PROBLEM_LEAK, "2 index records are in no chain"},
}};

class IntegrityCheck : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_.path() + "/t";
        vesk_options_t options = test_options(path_.c_str());
        // With two buckets, the existing comment's parity rule decides the chains: even hashes go
        // to bucket 0 and odd hashes to bucket 1.
        options.hash_buckets = BUCKETS;
        vesk_t handle = nullptr;
        ASSERT_EQ(vesk_create(&handle, options).code, VESK_OK);
        const std::pair<const char*, const char*> entries[] = {{"ab", "alpha"},   {"bb", "bravo"},
                                                               {"cb", "charlie"}, {"ac", "delta"},
                                                               {"ae", "echo"},    {"zz", "zulu"}};
        for (const auto& [key, value] : entries) {
            ASSERT_EQ(vesk_write(handle, key, value).code, VESK_OK);
        }
        // Deleting "ae" puts its record on the free list, so the cases have a free record to
        // damage.
        ASSERT_EQ(vesk_delete(handle, "ae").code, VESK_OK);
        vesk_close(handle);
        // Each damage case starts from a copy of this image, so the damage never accumulates from
        // one case to the next.
        healthy_ = read_image(path_);

        vesk_integrity_report_t report;
        // The layout comes from the checker's own report, and the assertions pin five live records
        // and one free record before any case relies on them.
        ASSERT_EQ(vesk_check_integrity_path(path_.c_str(), &report).code, VESK_OK);
        ASSERT_TRUE(report.problems.empty()) << report.summary();
        for (const vesk_live_record_t& record : report.live) layout_.live[record.key] = record;
        ASSERT_EQ(layout_.live.size(), 5u);
        ASSERT_EQ(report.free_records, 1u);
        // Only the low byte of the little-endian free-list head at offset 0 is read. That is
        // enough while the free record's offset stays below 256, as it does in this six-record
        // index.
        layout_.free_record = static_cast<vesk_ptr_t>(healthy_.index[0] & 0xff);
    }

    // EXPECT rather than ASSERT, because this helper returns a value; a failed status is recorded
    // and the report is still returned.
    vesk_integrity_report_t check() {
        vesk_integrity_report_t report;
        EXPECT_EQ(vesk_check_integrity_path(path_.c_str(), &report).code, VESK_OK);
        return report;
    }

    TempDir dir_;
    std::string path_;
    FileImage healthy_;
    Layout layout_;
};

TEST_F(IntegrityCheck, HealthyDatabaseHasNoProblems) {
    vesk_integrity_report_t report = check();
    EXPECT_TRUE(report.problems.empty()) << report.summary();
    EXPECT_EQ(report.leaked_index_bytes, 0u);
    EXPECT_EQ(report.leaked_data_bytes, 0u);
}

TEST_F(IntegrityCheck, FindsEachDamage) {
    for (const DamageCase& c : damage_cases) {
        SCOPED_TRACE(c.name);
        FileImage damaged = healthy_;
        c.damage(&damaged, layout_);
        // The damaged image overwrites the files at path_ each time; the next case restores from
        // healthy_, so no separate reset is needed.
        ASSERT_TRUE(write_image(path_, damaged));
        vesk_integrity_report_t report = check();
        bool found = false;
        for (const vesk_problem_t& problem : report.problems) {
            found = found ||
                    (problem.kind == c.kind && problem.text.find(c.phrase) != std::string::npos);
        }
        EXPECT_TRUE(found) << "expected \"" << c.phrase << "\", found:\n" << report.summary();
        // Leak cases must not count as corruption, and corrupt cases must, so the two kinds stay
        // apart.
        EXPECT_EQ(report.corrupt(), c.kind == VESK_PROBLEM_CORRUPT) << report.summary();
    }
}

// Stray bytes anywhere in the data file, some inside values and some
// outside, with one value moved onto its neighbour: the lost bytes are
// exactly the non-zero bytes that no live value covers.
TEST_F(IntegrityCheck, CountsEveryLostDataByte) {
    // A fixed seed makes all 40 rounds repeat exactly.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        FileImage damaged = healthy_;
        // Appends 0 to 299 zero bytes, so strays can land past every value as well as inside one.
        damaged.data.append(random() % 300, '\0');
        // Up to 19 strays at random positions. They may overwrite value bytes or hit the same byte
        // twice, which is why the expected count is recomputed from the files instead of counted
        // as strays are placed.
        for (int i = 0, strays = static_cast<int>(random() % 20); i < strays; ++i) {
            damaged.data[random() % damaged.data.size()] = static_cast<char>('a' + random() % 26);
        }
        // On odd rounds "bb"'s value pointer moves two bytes into "ab"'s value, so "bb"'s former
        // bytes are no longer covered by any live value.
        if (round % 2 == 1) {
            put_u32(&damaged.index, layout_.record("bb") + 4 + KEY_SIZE, layout_.value("ab") + 2);
        }
        ASSERT_TRUE(write_image(path_, damaged));
        vesk_integrity_report_t report = check();
        std::vector<bool> covered(damaged.data.size(), false);
        for (const vesk_live_record_t& record : report.live) {
            // The sum is widened to 64 bits so pointer plus size cannot wrap, and positions past
            // the data file's end are skipped.
            for (uint64_t at = record.value_ptr;
                 at < uint64_t{record.value_ptr} + record.value_size && at < covered.size(); ++at) {
                covered[at] = true;
            }
        }
        uint64_t lost = 0;
        for (size_t at = 0; at < damaged.data.size(); ++at) {
            // Only non-zero bytes count as lost; zero bytes outside values are never leaks.
            lost += !covered[at] && damaged.data[at] != '\0';
        }
        EXPECT_EQ(report.leaked_data_bytes, lost) << report.summary();
    }
}

TEST_F(IntegrityCheck, ChecksAnOpenHandle) {
    vesk_t handle = nullptr;
    ASSERT_EQ(vesk_open(&handle, path_.c_str()).code, VESK_OK);
    vesk_integrity_report_t report;
    // Checks through an open handle rather than a path; the handle is cast to the internal type
    // the checker takes.
    ASSERT_EQ(vesk_check_integrity(static_cast<vesk_int_t*>(handle), &report).code, VESK_OK);
    EXPECT_TRUE(report.problems.empty()) << report.summary();
    EXPECT_EQ(report.live.size(), 5u);
    // The handle goes on working after the checker has read through its streams.
    char buffer[16];
    EXPECT_EQ(vesk_read(handle, "cb", buffer, sizeof buffer).code, VESK_OK);
    EXPECT_STREQ(buffer, "charlie");
    vesk_close(handle);
}

TEST_F(IntegrityCheck, RefusesSuperblocksThatDoNotParse) {
    // Each text replaces the whole superblock: a name line, then four number lines. 65536 is one
    // past the 16-bit range, and 4294967296 is one past the 32-bit range.
    const std::pair<const char*, std::string> superblocks[] = {
        {"no line feed after the name", "t"},
        {"no valid key_size_max line", "t\n8x\n256\n2\n100\n"},
        {"no valid key_size_max line", "t\n65536\n256\n2\n100\n"},
        {"no valid hash_buckets line", "t\n8\n256\n\n100\n"},
        {"no valid items_max line", "t\n8\n256\n2\n4294967296\n"},
        {"longer than 255 bytes", std::string(300, 'n').append("\n8\n256\n2\n100\n")},
    };
    for (const auto& [phrase, text] : superblocks) {
        SCOPED_TRACE(text);
        // Opened with "wb" so each text fully replaces the previous one, with no leftover tail.
        FILE* file = std::fopen((path_ + ".db.super").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        vesk_integrity_report_t report = check();
        // Exactly one problem is required, so a superblock that does not parse yields that one
        // problem and nothing more.
        ASSERT_EQ(report.problems.size(), 1u) << report.summary();
        EXPECT_EQ(report.problems[0].kind, VESK_PROBLEM_CORRUPT);
        EXPECT_NE(report.problems[0].text.find(phrase), std::string::npos) << report.summary();
    }
}

TEST_F(IntegrityCheck, MissingFileIsAStatus) {
    // A missing data file is reported through the returned status code, not as a problem in the
    // report.
    std::remove((path_ + ".db.data").c_str());
    vesk_integrity_report_t report;
    EXPECT_EQ(vesk_check_integrity_path(path_.c_str(), &report).code, VESK_ERR_OPEN_FILE);
}

}  // namespace
