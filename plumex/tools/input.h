// Opening the tool's inputs, and reading a whole document into one buffer,
// from a file, a pipe, a terminal or standard input.
#ifndef PLUMEX_TOOLS_INPUT_H
#define PLUMEX_TOOLS_INPUT_H
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "file_input.h"

namespace plumex::tool {

/// The name "-" stands for standard input.
inline constexpr std::string_view STDIN_NAME = "-";

/// MAX_DOCUMENT_BYTES: the largest document read whole, as large as the
/// largest plumex::Document; a longer stream (a device, a pipe that never
/// ends) is refused once it has given more.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = std::uint64_t{1} << 30;

/// TOO_LARGE_REASON: why a document over MAX_DOCUMENT_BYTES is not read.
inline constexpr std::string_view TOO_LARGE_REASON = "larger than the 1 GiB read whole";

/// input_reason: what to say of `failure`: the system's reason (e.g. "No
/// such file or directory"), "changed while being read" or
/// TOO_LARGE_REASON.
std::string input_reason(const internal::InputFailure& failure);

/// open_input: `path` ("-" for standard input) opened for reading, a read
/// that an interrupt from the keyboard breaks ending the program.
std::expected<internal::FileInput, internal::InputFailure> open_input(const std::string& path);

/// Document: the bytes of one input, held whole in a buffer it owns.
class Document {
public:
    /// load: the whole content of `path` ("-" for standard input), or what
    /// input_reason says when it cannot be opened or read whole.
    static std::expected<Document, std::string> load(const std::string& path);

    /// text: the document's bytes; valid while the Document lives.
    std::string_view text() const noexcept { return {bytes_.data.get(), bytes_.size}; }

    /// display_name: the name to show in messages: the path, or "standard input".
    const std::string& display_name() const noexcept { return name_; }

private:
    Document() = default;

    std::string name_;
    internal::Bytes bytes_;
};

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_INPUT_H
