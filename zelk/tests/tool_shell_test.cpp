// Console tests of zelk-tool as a shell program: usage errors, help, refused
// input, unwritable output, a closed pipe and an interrupt.
#include "tool_contract.h"
#include "tool_runner.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <string>

namespace {

using namespace zelk_test;
using console_test::ToolContract;

// Runs the built zelk-tool as a child process through the ToolTest fixture and checks what a shell
// user sees: status 2 with a usage line for bad arguments, status 0 for help, and status 1 with a
// named reason for refused payloads and outputs that cannot be written. It also checks that
// outputs are written through links, FIFOs and devices, and that the tool ends by SIGPIPE or
// SIGINT when its reader leaves or it is interrupted. Each test works in the fixture's own
// temporary directory, preparing inputs with write_file and inspecting results with read_file,
// std::filesystem and lstat. The two long runs drive a testkit::Process directly, so the test can
// close its output or signal it while it is still working. The shared ToolContract suite is
// instantiated at the end with this tool's cases.
struct UsageError {
    // The arguments after the program name; an empty list means no command at all.
    std::vector<std::string> args;
    // A fragment that standard error must contain, also printed as the label when the status check
    // fails.
    const char* named;
};

// Every case must meet the same four rules: status 2, nothing on standard output, the named
// fragment, and the usage line with its pointer to --help. In the "frobnicate --help" case an
// unknown command is still an error even though --help is present.
TEST_F(ToolTest, UsageErrorsExitTwoWithAUsageLine) {
    const std::array<UsageError, 9> errors{{
        {{}, "no command given"},
        {{"transmit"}, "unknown command 'transmit'"},
        {{"frobnicate", "--help"}, "unknown command 'frobnicate'"},
        {{"emit", "--src", "A", "--dst", "B", "--stream", "x", "--frames", "0"}, "--frames"},
        {{"emit", "--src", "A", "--dst", "B", "--frames", "2"},
         "--frames needs --stream or --packet"},
        {{"emit", "--src", "A", "--dst", "B", "--stream", "x", "--packet", "x"}, "excludes"},
        {{"emit", "--src", "A"}, "--dst"},
        {{"emit", "--src", "A", "--dst", "B", "--sps", "4", "--rolloff", "0"}, "roll-off"},
        {{"crc"}, "crc needs a FILE"},
    }};
    for (const auto& error : errors) {
        const Result result = run(error.args);
        EXPECT_EQ(result.status, 2) << error.named;
        EXPECT_EQ(result.out, "");
        // The check uses find rather than equality, so the message may carry more text around the
        // fragment.
        EXPECT_NE(result.err.find(error.named), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("usage: zelk-tool"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("--help' for more."), std::string::npos) << result.err;
    }
}

// Help goes to standard output with status 0. The second run sends it to /dev/full, where every
// write fails with ENOSPC, so the tool must report the failure and exit 1 instead of 0.
TEST_F(ToolTest, HelpForTheToolAndEachCommand) {
    const std::array<std::pair<std::vector<std::string>, const char*>, 6> helps{{
        {{"--help"}, "encode"},
        {{"encode", "--help"}, "6-byte form"},
        {{"decode", "--help"}, "reserved range"},
        {{"crc", "--help"}, "123456789 give 0x772B"},
        {{"emit", "--help"}, "spanning 8 symbols"},
        {{"info", "--help"}, "--svg"},
    }};
    for (const auto& [args, mentioned] : helps) {
        const Result result = run(args);
        EXPECT_EQ(result.status, 0) << mentioned;
        EXPECT_NE(result.out.find(mentioned), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Exit status: 0 when the work is done"), std::string::npos)
            << result.out;
        // Help that cannot be written is a failure too.
        const Result full = run_into(args, "/dev/full");
        EXPECT_EQ(full.status, 1) << mentioned;
        // The whole of standard error is compared, so this one line is all the tool may print
        // there.
        EXPECT_EQ(full.err, "zelk-tool: standard output: cannot write: No space left on device\n");
    }
}

TEST_F(ToolTest, EmitRefusesPayloadsItCannotCarry) {
    write_file(path("empty"), "");
    // This is 524289 bytes, one byte more than the 524288 that 32768 frames of 16 bytes carry. The
    // "forty" case is likewise 40 bytes against the 2 × 16 = 32 bytes of two frames.
    write_file(path("huge"), std::string(32768 * 16 + 1, 'x'));
    write_file(path("forty"), std::string(40, 'x'));
    const std::array<std::pair<std::vector<std::string>, const char*>, 4> refusals{{
        {{"--stream", "empty"}, "the stream payload is empty"},
        {{"--stream", "huge"}, "larger than the 524288 bytes that 32768 stream frames carry"},
        {{"--stream", "forty", "--frames", "2"},
         "larger than the 32 bytes that 2 stream frames carry"},
        {{"--packet", "missing"}, "zelk-tool: missing: cannot read: No such file"},
    }};
    for (const auto& [options, named] : refusals) {
        std::vector<std::string> args{"emit", "--src", "A", "--dst", "B", "-o", "out.f32"};
        args.insert(args.end(), options.begin(), options.end());
        const Result result = run(args);
        EXPECT_EQ(result.status, 1) << named;
        EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
        // A refused emission must leave no output file behind, not even an empty one.
        EXPECT_FALSE(fs::exists(path("out.f32"))) << named;
    }
}

TEST_F(ToolTest, UnwritableOutputIsAClearError) {
    write_file(path("locked.f32"), "keep");
    // Only owner read is left, so opening the file for writing fails with EACCES for any user
    // except root.
    fs::permissions(path("locked.f32"), fs::perms::owner_read);
    const std::array<std::pair<const char*, const char*>, 2> outputs{{
        {"no-such-dir/out.f32",
         "zelk-tool: no-such-dir/out.f32: cannot write: No such file or directory"},
        {"locked.f32", "zelk-tool: locked.f32: cannot write: Permission denied"},
    }};
    for (const auto& [output, named] : outputs) {
        // Permissions do not stop root; the read-only case then shows nothing.
        if (geteuid() == 0 && std::string(output) == "locked.f32") {
            continue;
        }
        const Result result = run({"emit", "--src", "A", "--dst", "B", "-o", output});
        EXPECT_EQ(result.status, 1) << output;
        EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
    }
    // The file still holds "keep", so the failed run did not truncate it before giving up.
    if (geteuid() != 0) {
        EXPECT_EQ(read_file(path("locked.f32")), "keep");
    }

    const Result full = run_into({"emit", "--src", "A", "--dst", "B"}, "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("zelk-tool: standard output: cannot write: No space left on device"),
              std::string::npos)
        << full.err;
}

// An output path is written through, never replaced: a symlink's target, a
// FIFO's reader and a device get the bytes, and each path stays what it was.
TEST_F(ToolTest, OutputPathsAreWrittenThroughNeverReplaced) {
    // Each part is PART float32 values. An emission with no payload is three parts, so the
    // expected size is 3 × PART × 4 bytes.
    const size_t lsf_bytes = 3 * PART * sizeof(float);  // preamble, setup frame, end
    auto emit_to = [&](const std::string& output) {
        return run({"emit", "--src", "N0CALL", "--dst", "@ALL", "-o", output});
    };

    write_file(path("target"), "old");
    fs::create_symlink("target", path("link"));
    Result linked = emit_to("link");
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(read_file(path("target")).size(), lsf_bytes);

    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Opening a FIFO blocks until both ends are open. The reader therefore starts on its own
    // thread first, so the tool's open for writing finds a reader and run can return.
    auto reader = std::async(std::launch::async, [&] { return read_file(path("fifo")); });
    Result piped = emit_to("fifo");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(reader.get().size(), lsf_bytes);
    struct stat info{};
    ASSERT_EQ(lstat(path("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // The picture of info goes through the same door.
    fs::create_symlink("picture.svg", path("picture-link"));
    // This reads "target", which holds the symbols the symlink case wrote, so the step must come
    // after that case.
    Result drawn = run({"info", "target", "--svg", "picture-link"});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(fs::is_symlink(path("picture-link")));
    EXPECT_NE(read_file(path("picture.svg")).find("<svg"), std::string::npos);

    // The null device under a name of the test's own, where it may make one.
    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    Result discarded = emit_to("null");
    EXPECT_EQ(discarded.status, 0) << discarded.err;
    ASSERT_EQ(lstat(path("null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A reader that stops early ends the tool by SIGPIPE, with nothing on
// standard error, as the shell's own tools end.
TEST_F(ToolTest, ClosedStandardOutputEndsQuietly) {
    // The payload is 524288 bytes, the most a stream can carry. The output is then long enough
    // that the tool is still writing when the pipe closes.
    write_file(path("payload"), std::string(32768 * 16, 'x'));
    testkit::Process tool(command({"emit", "--src", "A", "--dst", "B", "--stream", "payload"}));
    ASSERT_TRUE(tool.started());
    // Reading 16 bytes first shows that output has started before the read end is closed.
    EXPECT_TRUE(tool.read_output(16));
    tool.close_output();
    const Result result = tool.finish();
    EXPECT_EQ(result.signal, SIGPIPE) << result.describe();
    EXPECT_EQ(result.err, "");
}

// An interrupted emission leaves neither the output file nor its temporary.
TEST_F(ToolTest, InterruptedEmissionLeavesNoFile) {
    write_file(path("payload"), std::string(32768 * 16, 'x'));
    // With 64 samples per symbol the emission is large and slow, which leaves time to interrupt
    // it.
    testkit::Process tool(command({"emit", "--src", "A", "--dst", "B", "--stream", "payload",
                                   "--sps", "64", "-o", "out.f32"}));
    ASSERT_TRUE(tool.started());

    // Any name starting with "out.f32" is counted, so the final file and a temporary named after
    // it both show up.
    auto output_files = [&] {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            count += entry.path().filename().string().starts_with("out.f32") ? 1 : 0;
        }
        return count;
    };
    // Waits until the emission is under way, that is, writing its temporary file.
    bool running = true;
    // The last running state is kept, so the assertion below can tell a tool that finished too
    // early apart from one that started writing.
    while ((running = tool.running()) && output_files() == 0) {
        usleep(1000);
    }
    ASSERT_TRUE(running) << "the emission ended before it could be interrupted";
    tool.signal(SIGINT);
    const Result result = tool.finish();
    // The tool must end by the signal itself, not by an ordinary exit status, and leave no file
    // starting with out.f32.
    EXPECT_EQ(result.signal, SIGINT) << result.describe();
    EXPECT_EQ(output_files(), 0U);
}

// The table every tool passes.
INSTANTIATE_TEST_SUITE_P(Tool, ToolContract,
                         ::testing::Values(console_test::ToolCases{
                             .program = ZELK_TOOL_PATH,
                             .name = "zelk-tool",
                             .library = "zelk",
                             .usage_error = {"emit", "--src", "A", "--dst", "B", "--frames", "0"},
                             .missing_input = {"crc", "missing"},
                             .writes_output = {"emit", "--src", "A", "--dst", "B", "--format",
                                               "text"},
                             .commands = {"encode", "decode", "crc", "emit", "receive", "info"},
                         }),
                         console_test::contract_case_name);

}  // namespace
