// File operations: creating missing directories, writing, closing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lambda/io.h"

namespace {

// Each test gets a fresh directory under /tmp. SetUp makes it and TearDown removes it with
// everything inside, so files written by one test are never seen by another.
class IoTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lambda_io_XXXXXX";
        // mkdtemp fills in the trailing XXXXXX in place and returns null on failure. The ASSERT
        // stops the test before directory_ is ever set from a failed pattern.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    // Joins a relative name onto the test's directory. The name may span several components and
    // may contain doubled slashes.
    std::string path(const char* relative) const { return (directory_ / relative).string(); }
    static std::string read(const std::string& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path directory_;
};

TEST_F(IoTest, CreateFileMakesMissingDirectoriesAndWritesTextAsItIs) {
    // Neither tmp nor deeper exists yet. The doubled slash gives an empty path component that
    // creation must get past.
    const std::string file = path("tmp/deeper//expr.lambda");
    FILE* stream = create_file(file.c_str());
    ASSERT_NE(stream, nullptr);
    write_to_file(stream, "(\\x. x) y");
    close_file(stream);
    EXPECT_EQ(read(file), "(\\x. x) y");
    // Creating it again empties it.
    stream = create_file(file.c_str());
    close_file(stream);
    EXPECT_EQ(read(file), "");
    // A null stream is passed to close_file, which is expected to return without doing anything.
    close_file(nullptr);
}

TEST_F(IoTest, GetFileGivesNoStreamForAMissingFile) {
    EXPECT_EQ(get_file(path("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(get_file(nullptr, "r"), nullptr);
    FILE* stream = get_file(directory_.c_str(), "r");  // a directory opens, but reading it fails
    if (stream != nullptr) {
        std::fclose(stream);
    }
}

TEST_F(IoTest, MakeParentDirectoriesReportsAFileInTheWay) {
    // A regular file named tmp now sits where a directory would be needed.
    std::ofstream(path("tmp")) << "not a directory";
    EXPECT_EQ(make_parent_directories(path("tmp/expr.lambda").c_str()),
              0);  // tmp exists, as a file
    // The parent of expr.lambda is the file tmp itself, which already exists and gives 0. One
    // level further down, a directory has to be made inside that file, and that gives ENOTDIR.
    EXPECT_EQ(make_parent_directories(path("tmp/inner/expr.lambda").c_str()), ENOTDIR);
    // A name with no directory part has no parent to make, so the result is 0.
    EXPECT_EQ(make_parent_directories("relative-name-only"), 0);
}

TEST_F(IoTest, CreateFileEndsTheProgramWhenItCannotCreate) {
    std::ofstream(path("tmp")) << "not a directory";
    const std::string file = path("tmp/expr.lambda");
    // EXPECT_EXIT runs the call in a child process and matches its stderr against a regular
    // expression, in which .* covers the temporary directory.
    EXPECT_EXIT(create_file(file.c_str()), testing::ExitedWithCode(LAMBDA_ERROR_STATUS),
                "ERROR: cannot create .*tmp/expr.lambda: Not a directory");
}

}  // namespace
