// Checker: the reader without a tree, fed in pieces.
#include <plumex/document.h>

#include "file_input.h"
#include "xml_encoding.h"
#include "xml_reader.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

namespace plumex {

namespace {

ParseError plain_error(ParseError::Kind kind, std::string message) {
    ParseError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
}

// The bytes of a UTF-8 sequence cut short at the end of `text`; 0 when the
// text ends on a whole character.
std::size_t cut_sequence_length(std::string_view text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// The failure of reading a file, as the reader's error.
ParseError input_error(const internal::InputFailure& failure) {
    if (failure.kind == internal::InputFailure::Kind::CHANGED)
        return plain_error(ParseError::Kind::CHANGED_WHILE_READ,
                           "the file changed while being read");
    return plain_error(ParseError::Kind::READ_FAILED, std::strerror(failure.error));
}

// Checks `input` in blocks, to its end.
std::expected<void, ParseError> check_input(internal::FileInput& input, const Limits& limits) {
    std::optional<Checker> checker;
    try {
        checker.emplace(limits);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            plain_error(ParseError::Kind::OUT_OF_MEMORY, "out of memory while checking"));
    }
    constexpr std::size_t BLOCK = std::size_t{256} << 10;
    auto block = std::make_unique_for_overwrite<char[]>(BLOCK);
    for (;;) {
        const std::expected<std::size_t, internal::InputFailure> got =
            input.read(block.get(), BLOCK);
        if (!got) return std::unexpected(input_error(got.error()));
        if (*got == 0) break;
        if (auto fed = checker->feed(std::string_view(block.get(), *got)); !fed) return fed;
    }
    if (!input.unchanged())
        return std::unexpected(input_error({internal::InputFailure::Kind::CHANGED, 0}));
    return checker->finish();
}

}  // namespace

struct Checker::State {
    explicit State(const Limits& limits) : reader(builder, limits) {}

    internal::CheckOnly builder;
    internal::Reader<internal::CheckOnly> reader;
    std::string prefix;  // bytes kept until the encoding is known
    std::optional<internal::Converter> converter;
    std::string text;          // UTF-8 text not yet read through
    std::size_t wait_for = 0;  // text to gather before reading again
    std::optional<ParseError> error;

    std::expected<void, ParseError> failed(ParseError found) {
        error = std::move(found);
        return std::unexpected(*error);
    }

    std::expected<void, ParseError> feed(std::string_view chunk, bool final) {
        if (error) return std::unexpected(*error);
        try {
            if (!converter) {
                prefix.append(chunk);
                const internal::Detection detection = internal::detect_encoding(prefix, final);
                if (detection.result == internal::Detection::Result::NEED_MORE) return {};
                if (detection.result == internal::Detection::Result::UNSUPPORTED)
                    return failed(
                        plain_error(ParseError::Kind::UNSUPPORTED_ENCODING, detection.message));
                converter.emplace(detection.encoding, detection.name);
                chunk = std::string_view(prefix).substr(detection.skip);
            }
            if (!converter->append(text, chunk, final)) return fail_at_end(converter->error());
            prefix.clear();
            prefix.shrink_to_fit();
            return read(final);
        } catch (const std::bad_alloc&) {
            return failed(
                plain_error(ParseError::Kind::OUT_OF_MEMORY, "out of memory while checking"));
        }
    }

    // Bytes that cannot be converted end the document: the text before
    // them is read first, so that an earlier error wins.
    std::expected<void, ParseError> fail_at_end(const std::string& message) {
        wait_for = 0;
        if (auto before = read(false); !before) return before;
        reader.fail_with(ParseError::Kind::NOT_WELL_FORMED, reader.offset_in_piece(text.size()),
                         message);
        return failed(reader.error());
    }

    std::expected<void, ParseError> read(bool final) {
        if (!final && text.size() < wait_for) return {};
        char* begin = text.data();
        // A character cut by the end of a piece waits for its other bytes,
        // so that a message naming it reads the same however the document
        // was cut into pieces.
        const std::size_t ready = final ? text.size() : text.size() - cut_sequence_length(text);
        const internal::Outcome outcome = reader.read(begin, begin + ready, final);
        if (outcome == internal::Outcome::FAILED) return failed(reader.error());
        if (outcome == internal::Outcome::DONE) return {};
        // MORE: keep the unfinished construct; when nothing was done with,
        // gather twice as much before trying again, so a long construct is
        // read a bounded number of times.
        char* kept = reader.consumed();
        const std::size_t done = static_cast<std::size_t>(kept - begin);
        reader.discard(kept);
        text.erase(0, done);
        reader.rebase(text.data());
        wait_for = done == 0 ? text.size() * 2 : 0;
        return {};
    }
};

Checker::Checker(const Limits& limits) : state_(std::make_unique<State>(limits)) {}
Checker::~Checker() = default;
Checker::Checker(Checker&&) noexcept = default;
Checker& Checker::operator=(Checker&&) noexcept = default;

std::expected<void, ParseError> Checker::feed(std::string_view chunk) {
    return state_->feed(chunk, false);
}

std::expected<void, ParseError> Checker::finish() {
    return state_->feed({}, true);
}

std::expected<void, ParseError> Checker::check(std::string_view text, const Limits& limits) {
    try {
        Checker checker(limits);
        return checker.state_->feed(text, true);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            plain_error(ParseError::Kind::OUT_OF_MEMORY, "out of memory while checking"));
    }
}

std::expected<void, ParseError> Checker::check_fd(int fd, const Limits& limits) {
    std::expected<internal::FileInput, internal::InputFailure> input =
        internal::FileInput::adopt(fd);
    if (!input) return std::unexpected(input_error(input.error()));
    return check_input(*input, limits);
}

std::expected<void, ParseError> Checker::check_file(const std::string& path, const Limits& limits) {
    std::expected<internal::FileInput, internal::InputFailure> input =
        internal::FileInput::open(path);
    if (!input) return std::unexpected(input_error(input.error()));
    return check_input(*input, limits);
}

}  // namespace plumex
