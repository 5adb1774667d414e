// The exclusive handle: its lock keeps a second exclusive handle and
// creates out for the handle's life, and its operations answer and write
// as a handle that caches nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store_support.h"

using namespace vesk_test;

namespace {

void walk_only(vesk_t db) {
    vesk::internal::fast_path_destroy(internal(db)->fast_path);
    internal(db)->fast_path = nullptr;
}

// open_new_exclusive: a new database of `buckets` buckets at `name`, made
// and then opened exclusively into `*db`; the first status that is not
// VESK_OK, or VESK_OK.
int open_new_exclusive(vesk_t* db, const std::string& name, uint32_t buckets) {
    const vesk_status_t created = vesk_create(db, options(name.c_str(), 8, 64, buckets));
    if (created.code != VESK_OK) return created.code;
    vesk_close(*db);
    return vesk_open_exclusive(db, name.c_str(), 0).code;
}

std::string text(const char* desc) {
    return desc == nullptr ? "" : desc;
}

TEST(ExclusiveHandle, KeepsASecondExclusiveHandleAndCreatesOut) {
    ScratchDir dir;
    const std::string name = dir.db();
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 64, 16)).code, VESK_OK);
    ASSERT_EQ(vesk_write(db, "kept", "value").code, VESK_OK);
    vesk_close(db);

    vesk_t first = nullptr;
    ASSERT_EQ(vesk_open_exclusive(&first, name.c_str(), 0).code, VESK_OK);
    vesk_t second = reinterpret_cast<vesk_t>(0x1);
    vesk_status_t status = vesk_open_exclusive(&second, name.c_str(), 0);
    EXPECT_EQ(status.code, VESK_ERR_LOCKED);
    EXPECT_EQ(text(status.desc), "database is locked by an exclusive handle");
    EXPECT_EQ(second, reinterpret_cast<vesk_t>(0x1));

    const Bytes index = read_file(name + ".db.index");
    const std::string superblock = read_text(name + ".db.super");
    vesk_t created = nullptr;
    status = vesk_create(&created, options(name.c_str(), 8, 64, 16));
    EXPECT_EQ(status.code, VESK_ERR_LOCKED);
    EXPECT_EQ(text(status.desc), "database is locked by an exclusive handle");
    EXPECT_EQ(read_file(name + ".db.index"), index);
    EXPECT_EQ(read_text(name + ".db.super"), superblock);

    // A handle of vesk_open takes no lock: it opens, and reads.
    vesk_t plain = nullptr;
    ASSERT_EQ(vesk_open(&plain, name.c_str()).code, VESK_OK);
    EXPECT_EQ(read_value(plain, "kept", &status), "value");
    vesk_close(plain);

    vesk_close(first);
    ASSERT_EQ(vesk_open_exclusive(&second, name.c_str(), 0).code, VESK_OK);
    vesk_close(second);
    ASSERT_EQ(vesk_create(&created, options(name.c_str(), 8, 64, 16)).code, VESK_OK);
    vesk_close(created);
}

TEST(ExclusiveHandle, WaitsForTheHolderWhenAsked) {
    ScratchDir dir;
    const std::string name = dir.db();
    vesk_t holder = nullptr;
    ASSERT_EQ(open_new_exclusive(&holder, name, 16), VESK_OK);
    ASSERT_EQ(vesk_write(holder, "from", "holder").code, VESK_OK);
    vesk_status_t waited{VESK_ERR_CRITICAL, nullptr};
    vesk_t waiter = nullptr;
    std::thread thread(
        [&] { waited = vesk_open_exclusive(&waiter, name.c_str(), VESK_EXCLUSIVE_WAIT); });
    vesk_close(holder);
    thread.join();
    ASSERT_EQ(waited.code, VESK_OK);
    vesk_status_t status;
    EXPECT_EQ(read_value(waiter, "from", &status), "holder");
    vesk_close(waiter);
}

// A program started while an exclusive handle is open must not keep its
// lock, nor its files, once the handle is closed.
TEST(ExclusiveHandle, AProgramItStartsKeepsNoLock) {
    ScratchDir dir;
    const std::string name = dir.db();
    vesk_t db = nullptr;
    ASSERT_EQ(open_new_exclusive(&db, name, 16), VESK_OK);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Tells the parent it is about to run the program, which outlives
        // the handle by far.
        close(ready[0]);
        fcntl(ready[1], F_SETFD, FD_CLOEXEC);
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char byte = 0;
    // The write end closes when the child's exec succeeds.
    EXPECT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    vesk_close(db);
    vesk_t again = nullptr;
    const vesk_status_t status = vesk_open_exclusive(&again, name.c_str(), 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(status.code, VESK_OK) << text(status.desc);
    vesk_close(again);
}

// Random operations through an exclusive handle against a handle that
// caches nothing on a twin database: the same statuses, values and bytes.
TEST(ExclusiveHandle, AnswersAndWritesAsAWalk) {
    ScratchDir dir;
    const std::string mine = dir.db("mine");
    const std::string walked_name = dir.db("walked");
    vesk_t db = nullptr;
    vesk_t walked = nullptr;
    ASSERT_EQ(open_new_exclusive(&db, mine, 5), VESK_OK);
    ASSERT_EQ(vesk_create(&walked, options(walked_name.c_str(), 8, 64, 5)).code, VESK_OK);
    walk_only(walked);
    std::mt19937 random(99);
    for (int step = 0; step < 3000; ++step) {
        const std::string key = "k" + std::to_string(random() % 60);
        const std::string value(1 + random() % 60, static_cast<char>('a' + step % 26));
        const uint32_t pick = random() % 10;
        vesk_status_t a;
        vesk_status_t b;
        std::string va;
        std::string vb;
        if (pick < 5) {
            a = vesk_write(db, key.c_str(), value.c_str());
            b = vesk_write(walked, key.c_str(), value.c_str());
        } else if (pick < 8) {
            a = vesk_delete(db, key.c_str());
            b = vesk_delete(walked, key.c_str());
        } else {
            va = read_value(db, key.c_str(), &a);
            vb = read_value(walked, key.c_str(), &b);
        }
        ASSERT_EQ(a.code, b.code) << step;
        ASSERT_EQ(text(a.desc), text(b.desc)) << step;
        ASSERT_EQ(va, vb) << step;
        ASSERT_EQ(read_file(mine + ".db.index"), read_file(walked_name + ".db.index")) << step;
        ASSERT_EQ(read_file(mine + ".db.data"), read_file(walked_name + ".db.data")) << step;
    }
    vesk_close(walked);
    vesk_close(db);
}

TEST(ExclusiveHandle, OpenFailuresAreOpensOwn) {
    ScratchDir dir;
    vesk_t db = reinterpret_cast<vesk_t>(0x1);
    const vesk_status_t status = vesk_open_exclusive(&db, dir.db("missing").c_str(), 0);
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    EXPECT_EQ(text(status.desc), "cannot open superblock file as read");
    EXPECT_EQ(db, reinterpret_cast<vesk_t>(0x1));
}

}  // namespace
