// Reading a whole document into one buffer, from a file, a pipe, a terminal
// or standard input.
#ifndef PLUMEX_TOOLS_INPUT_H
#define PLUMEX_TOOLS_INPUT_H
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace plumex::tool {

/// The name "-" stands for standard input.
inline constexpr std::string_view STDIN_NAME = "-";

/// Document: the bytes of one input, held whole in a buffer it owns.
class Document {
public:
    /// load: the whole content of `path` ("-" for standard input). Returns
    /// the system's reason (e.g. "No such file or directory", "Is a
    /// directory") when the input cannot be opened or read, or "changed
    /// while being read" when a regular file changed meanwhile.
    static std::expected<Document, std::string> load(const std::string& path);

    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    /// text: the document's bytes; valid while the Document lives.
    std::string_view text() const noexcept { return {bytes_, size_}; }

    /// display_name: the name to show in messages: the path, or "standard input".
    const std::string& display_name() const noexcept { return name_; }

private:
    Document() = default;
    void reset() noexcept;

    std::string name_;
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_INPUT_H
