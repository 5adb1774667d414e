// The commands. Each opens the database for as long as it runs, reports a
// failure with the store's own message and writes to standard output only
// what it was asked for.
#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <console/output.h>
#include <console/progress.h>
#include <console/tool.h>

#include "console.h"
#include "database.h"
#include "escape.h"
#include "fresh_load.h"
#include "vesk_integrity.h"

namespace vesk::tool {

namespace {

// After a command that noted Ctrl-C: the interruption ends the program,
// except at the shell's prompt, where it has ended only the command.
void end_command_if_interrupted(const Invocation& invocation) {
    if (!invocation.in_shell) end_if_interrupted();
}

constexpr size_t READ_CHUNK = 1 << 16;

// read_some: read(2) of up to `size` bytes, tried again when a signal that
// does not end the program cut it short.
ssize_t read_some(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool is_standard_stream(const std::string& file) {
    return file.empty() || file == "-";
}

// database_exists: whether any of the three files is there (a symbolic
// link counts, whether or not it leads anywhere).
bool database_exists(const std::string& name) {
    struct stat info;
    for (const char* suffix : DATABASE_SUFFIXES) {
        if (lstat((name + suffix).c_str(), &info) == 0) return true;
    }
    return false;
}

// remove_database: removes the three files, as far as they exist.
void remove_database(const std::string& name) {
    for (const char* suffix : DATABASE_SUFFIXES) unlink((name + suffix).c_str());
}

int stdout_error() {
    return report_error(std::string(console::STANDARD_OUTPUT),
                        "cannot write: " + console::reason());
}

// count_text: "1 key", "3 keys".
std::string count_text(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

int write_stdout(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        return stdout_error();
    }
    return EXIT_OK;
}

std::string size_detail(const char* what, size_t length, uint64_t limit) {
    return std::string(what) + " has " + std::to_string(length) + " bytes; the database allows " +
           std::to_string(limit);
}

// ---- create ---------------------------------------------------------------

// create_database: a new database with `options`, refusing to replace one
// that exists unless `force`. A create that fails removes what it made.
int create_database(const std::string& name, const CreateOptions& options, bool force) {
    bool existed = database_exists(name);
    if (existed && !force) {
        return report_error(name, "a database of this name exists (--force replaces it)");
    }
    // The store opens each file for writing from its start: through a
    // symbolic link it would empty whatever the link leads to.
    if (std::string odd = irregular_file(name, Links::REFUSE); !odd.empty()) {
        return report_error(name, odd);
    }
    vesk_options_t store_options{name.c_str(), options.key_size_max, options.data_size_max,
                                 options.hash_buckets, options.items_max};
    vesk_t handle = nullptr;
    errno = 0;
    vesk_status_t status = vesk_create(&handle, store_options);
    const int error = errno;
    if (status.code != VESK_OK) {
        // The reason is learnt before the files go, which may be what it is about.
        std::string failure = status.code == VESK_ERR_OPEN_FILE ? create_failure(name, status)
                                                                : status_text(status, error);
        if (!existed) remove_database(name);
        return report_error(name, failure);
    }
    vesk_close(handle);
    return EXIT_OK;
}

}  // namespace

int run_create(const Invocation& invocation) {
    catch_interrupts();
    int result = create_database(invocation.name, invocation.options, invocation.force);
    end_command_if_interrupted(invocation);
    return result;
}

// ---- get, put, del ----------------------------------------------------------

int run_get(const Invocation& invocation) {
    Database database;
    if (std::string failure = database.open(invocation.name, Access::READ); !failure.empty()) {
        return report_error(invocation.name, failure);
    }
    // No value is longer than the data file or than the database allows.
    uint64_t data_bytes = 0;
    vesk::internal::file_size(database.internal()->fp_data, &data_bytes);
    uint64_t capacity = std::min<uint64_t>(data_bytes, database.options().data_size_max) + 1;
    std::string value(capacity, '\0');
    vesk_status_t status =
        vesk_read(database.handle(), invocation.key.c_str(), value.data(), capacity);
    if (status.code == VESK_NO_KEY)
        return report_key_status(invocation.name, invocation.key, status);
    if (status.code != VESK_OK) {
        return report_error(invocation.name, value_failure(database.internal(), invocation.name,
                                                           invocation.key, status));
    }
    value.resize(std::strlen(value.c_str()));
    if (!invocation.raw) value += '\n';
    return write_stdout(value);
}

namespace {

// read_value: standard input, as the value of a put into a database that
// allows `limit` bytes. It stops at the first zero byte and at the first
// byte past the limit, so that it never holds more than the limit allows;
// the message to report then, or when the input cannot be read; empty on
// success.
std::string read_value(uint32_t limit, std::string* value) {
    value->clear();
    const uint64_t most = uint64_t{limit} + 1;
    for (;;) {
        const size_t before = value->size();
        const size_t room = static_cast<size_t>(std::min<uint64_t>(READ_CHUNK, most - before));
        value->resize(before + room);
        const ssize_t got = read_some(STDIN_FILENO, value->data() + before, room);
        if (got < 0) return "cannot read standard input: " + console::reason();
        value->resize(before + static_cast<size_t>(got));
        if (const void* zero = std::memchr(value->data() + before, '\0', value->size() - before)) {
            return "the value holds a zero byte at offset " +
                   std::to_string(static_cast<const char*>(zero) - value->data()) +
                   "; the store keeps text, which has none";
        }
        if (value->size() > limit) {
            return std::string(vesk::internal::MSG_VALUE_SIZE) +
                   " (standard input holds more than " + std::to_string(limit) +
                   " bytes; the database allows " + std::to_string(limit) + ")";
        }
        if (got == 0) return std::string();
    }
}

}  // namespace

int run_put(const Invocation& invocation) {
    const bool from_input = invocation.value == "-";
    if (from_input && invocation.in_shell) {
        return report_error("put", "'-' reads standard input, which the shell reads commands from");
    }
    // A value given as an argument holds no zero byte: neither the command
    // line nor the shell's words can.
    std::string value = invocation.value;
    catch_interrupts();
    Database database;
    if (std::string failure = database.open(invocation.name, Access::EXCLUSIVE, invocation.wait);
        !failure.empty()) {
        report_error(invocation.name, failure);
        end_command_if_interrupted(invocation);
        return EXIT_FAILED;
    }
    // The database's limit bounds what is read of standard input.
    if (from_input) {
        if (std::string failure = read_value(database.options().data_size_max, &value);
            !failure.empty()) {
            database.close();
            report_error(invocation.name, failure);
            end_command_if_interrupted(invocation);
            return EXIT_FAILED;
        }
    }
    errno = 0;
    vesk_status_t status = vesk_write(database.handle(), invocation.key.c_str(), value.c_str());
    const int error = errno;
    int result = EXIT_OK;
    if (status.code == VESK_ERR_KEY_SIZE) {
        result = report_error(invocation.name, std::string(status.desc) + " (" +
                                                   size_detail("the key", invocation.key.size(),
                                                               database.options().key_size_max) +
                                                   ")");
    } else if (status.code == VESK_ERR_VALUE_SIZE) {
        result = report_error(
            invocation.name,
            std::string(status.desc) + " (" +
                size_detail("the value", value.size(), database.options().data_size_max) + ")");
    } else if (status.code != VESK_OK) {
        result = report_status(invocation.name, status, error);
    }
    database.close();
    end_command_if_interrupted(invocation);
    return result;
}

int run_del(const Invocation& invocation) {
    catch_interrupts();
    Database database;
    int result = EXIT_OK;
    if (std::string failure = database.open(invocation.name, Access::EXCLUSIVE, invocation.wait);
        !failure.empty()) {
        result = report_error(invocation.name, failure);
    } else {
        errno = 0;
        vesk_status_t status = vesk_delete(database.handle(), invocation.key.c_str());
        if (status.code != VESK_OK) {
            result = report_key_status(invocation.name, invocation.key, status, errno);
        }
    }
    database.close();
    end_command_if_interrupted(invocation);
    return result;
}

// ---- list, dump, options ------------------------------------------------------

int run_list(const Invocation& invocation) {
    Database database;
    if (std::string failure = database.open(invocation.name, Access::READ); !failure.empty()) {
        return report_error(invocation.name, failure);
    }
    ChainWalker walker(database.internal());
    std::string line;
    while (walker.next()) {
        line.clear();
        escape_text(walker.record().key, &line);
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
            return stdout_error();
        }
    }
    if (walker.failed()) return report_error(invocation.name, walker.failure(invocation.name));
    return std::fflush(stdout) == 0 ? EXIT_OK : stdout_error();
}

namespace {

int dump_database(const Invocation& invocation) {
    Database database;
    if (std::string failure = database.open(invocation.name, Access::READ); !failure.empty()) {
        return report_error(invocation.name, failure);
    }
    auto output =
        console::Output::open(is_standard_stream(invocation.file) ? "-" : invocation.file);
    if (!output) return report_error("", output.error());
    ChainWalker walker(database.internal());
    std::string value;
    std::string line;
    while (walker.next()) {
        if (interrupted()) return report_error(invocation.name, "dump interrupted");
        std::string failure =
            read_dump_value(database.internal(), invocation.name, walker.record(), &value);
        if (!failure.empty()) return report_error(invocation.name, failure);
        line.clear();
        escape_text(walker.record().key, &line);
        line += '\t';
        escape_text(value, &line);
        line += '\n';
        if (auto written = output->write(line); !written) return report_error("", written.error());
    }
    if (walker.failed()) return report_error(invocation.name, walker.failure(invocation.name));
    if (auto committed = output->commit(); !committed) return report_error("", committed.error());
    return EXIT_OK;
}

}  // namespace

int run_dump(const Invocation& invocation) {
    // Ctrl-C is noted and acted on between lines, so that a dump to a file
    // does not leave its temporary file behind.
    catch_interrupts();
    int result = dump_database(invocation);
    end_command_if_interrupted(invocation);
    return result;
}

int run_options(const Invocation& invocation) {
    Database database;
    if (std::string failure = database.open(invocation.name, Access::READ); !failure.empty()) {
        return report_error(invocation.name, failure);
    }
    vesk_options_t options = vesk_get_options(database.handle());
    std::string text = "name           " + escape_text(options.db_name) + "\n";
    text += "key-size-max   " + std::to_string(options.key_size_max) + "\n";
    text += "data-size-max  " + std::to_string(options.data_size_max) + "\n";
    text += "hash-buckets   " + std::to_string(options.hash_buckets) + "\n";
    text += "items-max      " + std::to_string(options.items_max) + "\n";
    return write_stdout(text);
}

// ---- check ---------------------------------------------------------------

int run_check(const Invocation& invocation) {
    if (std::string odd = irregular_file(invocation.name); !odd.empty()) {
        return report_error(invocation.name, odd);
    }
    vesk_integrity_report_t report;
    vesk_status_t status = vesk_check_integrity_path(invocation.name.c_str(), &report);
    std::string text;
    for (const vesk_problem_t& problem : report.problems) {
        text += problem.kind == VESK_PROBLEM_CORRUPT ? "damaged: " : "lost space: ";
        text += problem.text;
        text += '\n';
    }
    if (status.code == VESK_OK && report.problems.empty()) {
        text = "ok: " + count_text(report.live.size(), "key") + ", " +
               count_text(report.free_records, "free index record") + ", no problems\n";
    }
    if (write_stdout(text) != EXIT_OK) return EXIT_FAILED;
    if (status.code != VESK_OK) {
        return report_error(invocation.name, check_open_failure(invocation.name, status));
    }
    return report.problems.empty() ? EXIT_OK : EXIT_FAILED;
}

// ---- load ---------------------------------------------------------------

namespace {

// Records gathered before they go in one by one: enough that reading and
// writing take turns seldom, few enough that a malformed line soon after
// the last good one costs little memory. A batch for FreshLoad holds what it
// asks for.
constexpr size_t ONE_BY_ONE_BATCH = 4096;
// Bytes of keys and values a batch gathers at most (or one record, when a
// record alone is larger).
constexpr size_t BATCH_TEXT_BYTES = FreshLoad::BATCH_BYTES;

// count_lines: the line feeds from the file's current offset to its end,
// for the progress line's total; false when the file cannot be read so.
bool count_lines(int fd, uint64_t* lines) {
    const off_t start = lseek(fd, 0, SEEK_CUR);
    if (start < 0) return false;
    std::vector<char> block(size_t{1} << 20);
    *lines = 0;
    for (off_t at = start;;) {
        const ssize_t got = pread(fd, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        *lines += static_cast<uint64_t>(std::count(block.data(), block.data() + got, '\n'));
        at += got;
    }
}

// The input of a load: a file it opens, or standard input.
class LoadInput {
public:
    LoadInput() = default;
    ~LoadInput() {
        if (fd_ != STDIN_FILENO) ::close(fd_);
    }
    LoadInput(const LoadInput&) = delete;
    LoadInput& operator=(const LoadInput&) = delete;

    /// open: `source`, "-" for standard input; false with errno set.
    bool open(const std::string& source) {
        if (source == "-") return true;
        fd_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    int fd() const { return fd_; }

private:
    int fd_ = STDIN_FILENO;
};

// end_interrupted_load: after an interrupted load; from the shell's prompt the
// interruption ends only the command.
int end_interrupted_load(const Invocation& invocation, uint64_t done) {
    report_error(invocation.name, "load interrupted after " + count_text(done, "key") +
                                      "; the database holds the keys loaded so far");
    end_command_if_interrupted(invocation);
    return EXIT_FAILED;
}

// before_it: "3 keys before it were loaded", for a load that stopped at a line.
std::string before_it(uint64_t done) {
    return count_text(done, "key") +
           (done == 1 ? " before it was loaded" : " before it were loaded");
}

// what_was_loaded: after a load stopped at line `line` of its input.
std::string what_was_loaded(uint64_t done, uint64_t line) {
    if (done == 0) return "nothing was loaded";
    return "stopped at line " + std::to_string(line) + "; the " + before_it(done);
}

}  // namespace

int run_load(const Invocation& invocation) {
    catch_interrupts();
    const std::string& source = is_standard_stream(invocation.file) ? "-" : invocation.file;
    const std::string source_name = console::input_name(source);
    if (source == "-" && invocation.in_shell) {
        return report_error("load",
                            "give a file: the shell reads its commands from standard input");
    }
    LoadInput input;
    if (!input.open(source)) return report_error(source_name, "cannot read: " + console::reason());

    // A load that creates its database runs under the tool's own lock (see
    // the command table); one into a database that exists opens the store's
    // exclusive handle, which holds the lock itself.
    const Access writing = invocation.create ? Access::READ_WRITE : Access::EXCLUSIVE;
    Database database;
    DumpLimits limits;
    if (invocation.create) {
        if (!invocation.force && database_exists(invocation.name)) {
            return report_error(invocation.name,
                                "a database of this name exists (--force replaces it)");
        }
        limits = {invocation.options.key_size_max, invocation.options.data_size_max};
    } else {
        if (std::string failure = database.open(invocation.name, writing, invocation.wait);
            !failure.empty()) {
            return report_error(invocation.name, failure);
        }
        limits = {database.options().key_size_max, database.options().data_size_max};
    }

    // The dump is read as it is loaded, so the total for the progress line
    // is counted first, where it can be: from a file, on a terminal.
    // It starts once the files are read, so that its rate and time left are
    // those of the loading alone.
    std::optional<console::Progress> progress;
    struct stat input_info;
    uint64_t total = 0;
    const bool counted = isatty(STDERR_FILENO) == 1 && fstat(input.fd(), &input_info) == 0 &&
                         S_ISREG(input_info.st_mode) && count_lines(input.fd(), &total);
    auto show = [&](uint64_t done) {
        if (!progress && counted) progress.emplace("loaded", total, "keys");
        if (progress) progress->update(done);
    };

    uint64_t size_hint = 0;
    if (fstat(input.fd(), &input_info) == 0 && S_ISREG(input_info.st_mode)) {
        size_hint = static_cast<uint64_t>(input_info.st_size);
    }
    DumpReader reader(
        [fd = input.fd()](char* buffer, size_t size) { return read_some(fd, buffer, size); },
        limits, size_hint);
    ParsedDump batch;
    // The records go in batches while they can (see FreshLoad), then one by
    // one. A database that this load creates is created once the input has
    // a first whole line, or has none at all.
    std::optional<FreshLoad> fresh;
    bool made = !invocation.create;
    if (made) {
        fresh.emplace(database.internal());
        fresh->prepare();
        show(0);
    }
    uint64_t done = 0;
    // `error` is errno as the failed write left it, cleared before the write.
    auto write_failed = [&](vesk_status_t status, int error, uint64_t line) {
        if (progress) progress->finish(done);
        database.close();
        return report_error(invocation.name, status_text(status, error) + " (at line " +
                                                 std::to_string(line) + "; " + before_it(done) +
                                                 ")");
    };
    DumpReader::Result result = DumpReader::Result::MORE;
    while (result == DumpReader::Result::MORE && !interrupted()) {
        batch.clear();
        result =
            reader.next_batch(&batch, fresh ? fresh->wanted() : ONE_BY_ONE_BATCH, BATCH_TEXT_BYTES);
        if (!made) {
            if (batch.records.empty() && result != DumpReader::Result::END) break;
            int created = create_database(invocation.name, invocation.options, invocation.force);
            if (created != EXIT_OK) return created;
            if (std::string failure = database.open(invocation.name, writing); !failure.empty()) {
                return report_error(invocation.name, failure);
            }
            made = true;
            fresh.emplace(database.internal());
            fresh->prepare();
            show(0);
        }
        size_t next = 0;
        if (fresh) {
            errno = 0;
            next = fresh->write(batch, 0, batch.records.size());
            done += next;
            show(done);
            if (next < batch.records.size()) {
                if (fresh->status().code != VESK_OK) {
                    return write_failed(fresh->status(), errno, batch.records[next].line);
                }
                // What is left goes through a handle that has seen the files
                // as they are now: an exclusive handle trusts its caches,
                // which know nothing of the batches' writes. Another writer
                // that gets the database between the close and the open is
                // waited for; the batches' knowledge of the files goes with
                // them, so its writes are taken as they are.
                const bool wrote_around_handle = fresh->done() > 0;
                fresh.reset();
                if (wrote_around_handle) {
                    database.close();
                    if (std::string failure = database.open(invocation.name, writing, true);
                        !failure.empty()) {
                        return report_error(invocation.name, failure);
                    }
                }
            }
        }
        for (; next < batch.records.size() && !interrupted(); ++next) {
            const DumpRecord& record = batch.records[next];
            errno = 0;
            vesk_status_t status =
                vesk_write(database.handle(), batch.key(record), batch.value(record));
            if (status.code != VESK_OK) return write_failed(status, errno, record.line);
            show(++done);
        }
    }
    if (progress) progress->finish(done);
    database.close();
    if (interrupted()) return end_interrupted_load(invocation, done);
    if (result == DumpReader::Result::MALFORMED) {
        const ParseError& error = reader.error();
        report_error(
            source_name + ":" + std::to_string(error.line) + ":" + std::to_string(error.column),
            error.message);
        return report_error(invocation.name, what_was_loaded(done, error.line));
    }
    if (result == DumpReader::Result::READ_FAILED) {
        report_error(source_name, console::reason(reader.read_error()));
        return report_error(invocation.name, what_was_loaded(done, reader.lines() + 1));
    }
    return EXIT_OK;
}

// ---- stats ---------------------------------------------------------------

namespace {

std::string percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(
        text, sizeof text, "%.1f%%",
        whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

void add_row(std::string* text, const std::string& label, const std::string& value) {
    char line[64];
    std::snprintf(line, sizeof line, "%-22s ", label.c_str());
    *text += line;
    *text += value;
    *text += '\n';
}

// The chain-length histogram: each length when there are few, otherwise
// lengths grouped 0, 1, 2, 3-4, 5-8, 9-16, ...
void add_histogram(std::string* text, const Statistics& stats) {
    constexpr size_t EXACT_LENGTHS_MAX = 16;
    if (stats.chain_lengths.size() <= EXACT_LENGTHS_MAX) {
        for (const auto& [length, buckets] : stats.chain_lengths) {
            add_row(text, "chain length " + std::to_string(length), count_text(buckets, "bucket"));
        }
        return;
    }
    std::map<uint64_t, uint64_t> groups;  // upper end of the group -> buckets
    for (const auto& [length, buckets] : stats.chain_lengths) {
        uint64_t upper = length <= 2 ? length : std::bit_ceil(length);
        groups[upper] += buckets;
    }
    for (const auto& [upper, buckets] : groups) {
        std::string label = upper <= 2
                                ? std::to_string(upper)
                                : std::to_string(upper / 2 + 1) + "-" + std::to_string(upper);
        add_row(text, "chain length " + label, count_text(buckets, "bucket"));
    }
}

}  // namespace

int run_stats(const Invocation& invocation) {
    Database database;
    if (std::string failure = database.open(invocation.name, Access::READ); !failure.empty()) {
        return report_error(invocation.name, failure);
    }
    Statistics stats;
    std::string failure = collect_statistics(database.internal(), invocation.name, &stats);
    if (!failure.empty()) return report_error(invocation.name, failure);

    const double buckets = database.options().hash_buckets;
    const double keys = static_cast<double>(stats.keys);
    std::string text;
    add_row(&text, "keys", std::to_string(stats.keys));
    std::string bucket_text = std::to_string(database.options().hash_buckets) + ", " +
                              std::to_string(stats.buckets_used) + " used (" +
                              percent(stats.buckets_used, database.options().hash_buckets) + ")";
    if (buckets > 0 && stats.keys > 0) {
        // Buckets that keys spread evenly at random would use.
        double even = buckets * -std::expm1(keys * std::log1p(-1.0 / buckets));
        bucket_text += "; an even spread would use " + std::to_string(std::llround(even));
    }
    add_row(&text, "buckets", bucket_text);
    add_histogram(&text, stats);
    uint64_t longest = stats.chain_lengths.empty() ? 0 : stats.chain_lengths.rbegin()->first;
    add_row(&text, "longest chain", std::to_string(longest));
    if (stats.keys > 0 && buckets > 0) {
        double mean = static_cast<double>(stats.records_read_for_all_keys) / keys;
        double even = 1.0 + (keys - 1.0) / (2.0 * buckets);
        add_row(&text, "records read per key",
                decimal(mean) + " on average; " + decimal(even) + " with an even spread");
        add_row(&text, "distinct hash values",
                std::to_string(stats.distinct_hashes) + " for " + count_text(stats.keys, "key") +
                    " (keys with one hash value share a chain)");
    }
    std::string records = std::to_string(stats.record_count) + ": " + std::to_string(stats.keys) +
                          " live, " + std::to_string(stats.free_records) + " free";
    uint64_t reached = stats.keys + stats.free_records;
    if (stats.record_count > reached) {
        records += ", " + std::to_string(stats.record_count - reached) + " in no chain";
    }
    add_row(&text, "index records", records);
    add_row(&text, "index file", std::to_string(stats.index_bytes) + " bytes");
    add_row(&text, "data file",
            std::to_string(stats.data_bytes) + " bytes: " + std::to_string(stats.value_bytes) +
                " in values, " + std::to_string(stats.zero_bytes) + " free in " +
                count_text(stats.zero_runs, "zero run"));
    std::string largest = count_text(stats.longest_zero_run, "byte");
    if (stats.any_fit && stats.largest_fit == 0) {
        largest += "; only an empty value fits in free space without growing the file";
    } else if (stats.any_fit) {
        largest += "; a value of up to " + count_text(stats.largest_fit, "byte") +
                   " fits in free space without growing the file";
    }
    add_row(&text, "largest free run", largest);
    return write_stdout(text);
}

}  // namespace vesk::tool
