// Output paths written through: what the path names stays what it was (a
// file, a symlink, a FIFO, a device) and only the bytes behind it change.
#include <console/output.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A path that cannot be opened yields an empty string, because both
// iterators then compare equal at once.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file with the given bytes, bypassing Output, so each test can lay out
// its starting contents. The temporary stream closes at the end of the statement.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class OutputTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX inside the string's own buffer, so afterwards pattern names the
    // folder it made. Each test starts in a fresh, empty folder, which the exact lists from
    // names() rely on.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "console-output.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes symlinks themselves, not their targets, so cleanup stays inside the
    // folder.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // write: `text` through an Output on `name`, committed.
    void write(const std::string& name, const std::string& text) {
        // Assertions here end only this helper, not the calling test, so a failed open is reported
        // and the test's later checks still run.
        auto output = console::Output::open(path(name).string());
        ASSERT_TRUE(output) << output.error();
        ASSERT_TRUE(output->write(text));
        ASSERT_TRUE(output->commit());
    }

    // Names in the folder, so that a stray temporary file shows.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        // The iterator does not follow directory symlinks by default. Each link is therefore
        // listed once under its own name, and the files in sub/ appear as "sub/...".
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            found.push_back(entry.path().lexically_relative(dir_).string());
        }
        // Directory order is unspecified, so the names are sorted to make them comparable with a
        // fixed list.
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir_;
};

TEST_F(OutputTest, RegularFileIsReplacedWithItsPermissions) {
    // The old contents are longer than "new", so a leftover tail would show if the file were
    // rewritten in place without truncating.
    write_file(path("out"), "old contents, longer than the new");
    chmod(path("out").c_str(), 0640);
    write("out", "new");
    EXPECT_EQ(read_file(path("out")), "new");
    struct stat info{};
    ASSERT_EQ(stat(path("out").c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits and leaves the permission bits, which must
    // survive the replacement.
    EXPECT_EQ(info.st_mode & 07777, 0640U);

    write("fresh", "made");
    EXPECT_EQ(read_file(path("fresh")), "made");
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh", "out"}));
}

TEST_F(OutputTest, SymlinkTargetIsWrittenAndTheLinkStays) {
    fs::create_directory(path("sub"));
    write_file(path("sub/target"), "old");
    chmod(path("sub/target").c_str(), 0600);
    // A symlink's relative target counts from the link's own folder: "link" reaches sub/target
    // from dir_, while "sub/relative" names just "target".
    fs::create_symlink("sub/target", path("link"));
    fs::create_symlink("target", path("sub/relative"));  // counted from sub/
    // chain resolves through two links: chain, then link, then sub/target.
    fs::create_symlink("link", path("chain"));
    fs::create_symlink("missing", path("dangling"));

    const struct {
        const char* written;
        const char* text;
    } cases[] = {{"link", "through link"}, {"sub/relative", "relative"}, {"chain", "two links"}};
    // Every case must land its text in sub/target and leave the name it wrote through still a
    // symlink, not a regular file put in its place.
    for (const auto& c : cases) {
        write(c.written, c.text);
        EXPECT_EQ(read_file(path("sub/target")), c.text) << c.written;
        EXPECT_TRUE(fs::is_symlink(path(c.written))) << c.written;
    }
    struct stat info{};
    ASSERT_EQ(stat(path("sub/target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);

    // Writing through a link whose target does not exist creates the file at the target's name,
    // "missing", and keeps the link.
    write("dangling", "made at the target");
    EXPECT_TRUE(fs::is_symlink(path("dangling")));
    EXPECT_EQ(read_file(path("missing")), "made at the target");
    EXPECT_EQ(names(), (std::vector<std::string>{"chain", "dangling", "link", "missing", "sub",
                                                 "sub/relative", "sub/target"}));
}

TEST_F(OutputTest, FifoIsWrittenToItsReader) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer opens it, so the reader runs on its own
    // thread. It returns once the writer closes, holding everything written.
    auto reader = std::async(std::launch::async, [this] { return read_file(path("fifo")); });
    write("fifo", "through the pipe");
    EXPECT_EQ(reader.get(), "through the pipe");
    struct stat info{};
    // lstat, not stat, so the check sees the name itself and confirms it is still a FIFO.
    ASSERT_EQ(lstat(path("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo"}));
}

TEST_F(OutputTest, DeviceIsWrittenInPlace) {
    // The null device under a name of the test's own, where it may make one.
    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    write("null", "gone");
    struct stat info{};
    ASSERT_EQ(lstat(path("null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(names(), (std::vector<std::string>{"null"}));
}

TEST_F(OutputTest, UncommittedOutputLeavesThePathAsItWas) {
    write_file(path("out"), "kept");
    {
        auto output = console::Output::open(path("out").string());
        ASSERT_TRUE(output);
        // 1 << 17 is 131072 bytes, flushed before the Output is dropped without commit. Bytes have
        // left the buffer, yet "out" must still read "kept" and no temporary may remain.
        ASSERT_TRUE(output->write(std::string(1 << 17, 'x')));
        ASSERT_TRUE(output->flush());
    }
    EXPECT_EQ(read_file(path("out")), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"out"}));
}

TEST_F(OutputTest, PathsThatCannotBeWrittenAreNamed) {
    fs::create_directory(path("folder"));
    // The link points at itself, so resolving it runs into the system's limit on symlink levels.
    fs::create_symlink("loop", path("loop"));
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"folder", "{}folder: cannot write: Is a directory"},
        {"no-folder/out", "{}no-folder/out: cannot write: No such file or directory"},
        {"loop", "{}loop: cannot write: Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        auto output = console::Output::open(path(c.name).string());
        ASSERT_FALSE(output) << c.name;
        std::string expected = c.message;
        // "{}" becomes the folder's path plus "/", so "{}folder" turns into the full path of
        // dir_/folder.
        expected.replace(expected.find("{}"), 2, dir_.string() + "/");
        EXPECT_EQ(output.error(), expected);
    }
    // Failed opens leave nothing behind, not even a temporary file.
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "loop"}));
}

}  // namespace
