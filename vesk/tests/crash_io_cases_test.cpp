// I/O failures in the middle of a write or a delete. The handle's index and
// data streams are replaced by streams whose writes fail from the k-th one
// on (counted over both files); k moves forward one write at a time until
// the operation gets through. After each failure the database is opened
// again with ordinary streams: the key touched reads back its old or its new
// value, no other key changed, and the database takes new keys without
// disturbing any of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <testing/fault.h>

#include <array>
#include <cerrno>
#include <map>
#include <optional>

#include "store_support.h"

using namespace vesk_test;

namespace {

struct FaultCookie {
    int fd;
    off64_t position;
};

ssize_t cookie_read(void* cookie, char* buf, size_t size) {
    auto* c = static_cast<FaultCookie*>(cookie);
    ssize_t n = pread(c->fd, buf, size, c->position);
    if (n > 0) c->position += n;
    return n;
}

ssize_t cookie_write(void* cookie, const char* buf, size_t size) {
    auto* c = static_cast<FaultCookie*>(cookie);
    if (testkit::fault::step(testkit::fault::Kind::IO)) {
        errno = EIO;
        return -1;
    }
    ssize_t n = pwrite(c->fd, buf, size, c->position);
    if (n > 0) c->position += n;
    return n;
}

int cookie_seek(void* cookie, off64_t* offset, int whence) {
    auto* c = static_cast<FaultCookie*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) base = c->position;
    if (whence == SEEK_END) {
        struct stat st{};
        if (fstat(c->fd, &st) != 0) return -1;
        base = st.st_size;
    }
    if (base + *offset < 0) return -1;
    c->position = base + *offset;
    *offset = c->position;
    return 0;
}

int cookie_close(void* cookie) {
    auto* c = static_cast<FaultCookie*>(cookie);
    int result = close(c->fd);
    delete c;
    return result;
}

// A read-write stream over `path` whose writes step the I/O countdown; it
// has no descriptor, so the store reads it through the stream.
FILE* faulty_stream(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return nullptr;
    cookie_io_functions_t functions{cookie_read, cookie_write, cookie_seek, cookie_close};
    return fopencookie(new FaultCookie{fd, 0}, "r+", functions);
}

using Contents = std::map<std::string, std::string>;

enum class Operation { insert, replace_longer, replace_shorter, remove };

struct Scenario {
    const char* label;
    Operation operation;
    const char* key;
    const char* new_value;
    bool free_list_populated;  // whether a deleted key left a free record behind
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.label;
}

class FaultInjection : public ::testing::TestWithParam<Scenario> {
protected:
    // The database before the operation: three keys in one chain, one alone.
    static Contents base_contents() {
        return {{"ab", "old-ab-value"}, {"bb", "old-bb-value"}, {"cb", "old-cb"}, {"x", "x-value"}};
    }

    void build(const std::string& name, bool free_list_populated) {
        vesk_t db = nullptr;
        ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 64, 2)).code, VESK_OK);
        for (const auto& [key, value] : base_contents()) {
            ASSERT_EQ(vesk_write(db, key.c_str(), value.c_str()).code, VESK_OK);
        }
        if (free_list_populated) {
            ASSERT_EQ(vesk_write(db, "gone", "temporary").code, VESK_OK);
            ASSERT_EQ(vesk_delete(db, "gone").code, VESK_OK);
        }
        vesk_close(db);
    }

    // Runs the operation with writes failing from the k-th on; true once it
    // succeeded.
    bool run_with_failure_at(int k) {
        ScratchDir dir;
        const std::string name = dir.db();
        const Scenario& scenario = GetParam();
        build(name, scenario.free_list_populated);

        vesk_t db = nullptr;
        EXPECT_EQ(vesk_open(&db, name.c_str()).code, VESK_OK);
        // Write k and every later one fail.
        testkit::fault::Clear clear;
        testkit::fault::fail_at(testkit::fault::Kind::IO, k, true);
        vesk_int_t* record = internal(db);
        fclose(record->fp_index);
        fclose(record->fp_data);
        record->fp_index = faulty_stream(name + ".db.index");
        record->fp_data = faulty_stream(name + ".db.data");
        EXPECT_NE(record->fp_index, nullptr);
        EXPECT_NE(record->fp_data, nullptr);

        vesk_status_t status = scenario.operation == Operation::remove
                                   ? vesk_delete(db, scenario.key)
                                   : vesk_write(db, scenario.key, scenario.new_value);
        vesk_close(db);
        bool succeeded = status.code == VESK_OK;
        if (!succeeded) {
            EXPECT_NE(status.desc, nullptr);
        }
        check_after(name, succeeded);
        return succeeded;
    }

    void check_after(const std::string& name, bool succeeded) {
        const Scenario& scenario = GetParam();
        Contents before = base_contents();
        std::optional<std::string> old_value;
        if (before.count(scenario.key)) old_value = before[scenario.key];
        std::optional<std::string> new_value;
        if (scenario.operation != Operation::remove) new_value = scenario.new_value;

        vesk_t db = nullptr;
        ASSERT_EQ(vesk_open(&db, name.c_str()).code, VESK_OK);
        char buffer[128];
        vesk_status_t status = vesk_read(db, scenario.key, buffer, sizeof buffer);
        std::optional<std::string> now;
        if (status.code == VESK_OK) {
            now = buffer;
        } else {
            ASSERT_EQ(status.code, VESK_NO_KEY) << status.desc;
        }
        EXPECT_TRUE(now == old_value || now == new_value) << (now ? *now : "(absent)");
        if (succeeded) {
            EXPECT_EQ(now, new_value);
        }

        Contents expected = before;
        expected.erase(scenario.key);
        if (now) expected[scenario.key] = *now;
        // New keys must land in free records and free space only.
        for (int i = 0; i < 20; ++i) {
            std::string key = "n" + std::to_string(i);
            std::string value = "fresh-" + std::to_string(i * 31);
            ASSERT_EQ(vesk_write(db, key.c_str(), value.c_str()).code, VESK_OK);
            expected[key] = value;
        }
        for (const auto& [key, value] : expected) {
            ASSERT_EQ(vesk_read(db, key.c_str(), buffer, sizeof buffer).code, VESK_OK) << key;
            EXPECT_EQ(std::string(buffer), value) << key;
        }
        vesk_close(db);
    }
};

TEST_P(FaultInjection, KeyReadsOldOrNewValueAtEveryFailurePoint) {
    int k = 0;
    while (!run_with_failure_at(k)) {
        ASSERT_LT(++k, 100) << "the operation never got through";
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(k, 0);  // at least one write was needed, so failures were seen
}

const std::array<Scenario, 7> scenarios{{
    {"insert_appending", Operation::insert, "db", "brand-new", false},
    {"insert_reusing_free_record", Operation::insert, "db", "brand-new", true},
    {"replace_longer", Operation::replace_longer, "bb", "new-bb-value-longer", false},
    {"replace_shorter", Operation::replace_shorter, "bb", "nb", true},
    {"replace_alone_in_bucket", Operation::replace_longer, "x", "x-value-two", false},
    {"delete_middle_of_chain", Operation::remove, "bb", nullptr, false},
    {"delete_head_of_chain", Operation::remove, "ab", nullptr, true},
}};

INSTANTIATE_TEST_SUITE_P(Store, FaultInjection, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
