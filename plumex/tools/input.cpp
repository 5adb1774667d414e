/*
 * Turns the tool's input failures into messages, and reads one input (a named file or standard
 * input) whole into a Document. load opens the input through open_input, so a keyboard interrupt
 * during a read ends the program. It then reads at most MAX_DOCUMENT_BYTES with read_whole. Each
 * failure comes back as the text input_reason gives it.
 */
#include "input.h"

#include <console/tool.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <console/signals.h>

namespace plumex::tool {

std::string input_reason(const internal::InputFailure& failure) {
    switch (failure.kind) {
        case internal::InputFailure::Kind::CHANGED:
            return "changed while being read";
        case internal::InputFailure::Kind::TOO_LARGE:
            return std::string(TOO_LARGE_REASON);
        case internal::InputFailure::Kind::READ_FAILED:
            // A failed read falls through to the system's text for the errno value saved in the
            // failure.
            break;
    }
    return std::strerror(failure.error);
}

std::expected<internal::FileInput, internal::InputFailure> open_input(const std::string& path) {
    std::expected<internal::FileInput, internal::InputFailure> input =
        path == STDIN_NAME ? internal::FileInput::adopt(STDIN_FILENO)
                           : internal::FileInput::open(path);
    if (input) input->on_interrupt = console::end_if_interrupted;
    return input;
}

std::expected<Document, std::string> Document::load(const std::string& path) {
    std::expected<internal::FileInput, internal::InputFailure> input = open_input(path);
    if (!input) return std::unexpected(input_reason(input.error()));
    std::expected<internal::Bytes, internal::InputFailure> bytes;
    try {
        bytes = internal::read_whole(*input, MAX_DOCUMENT_BYTES);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(std::strerror(ENOMEM)));
    }
    if (!bytes) return std::unexpected(input_reason(bytes.error()));
    Document document;
    document.name_ = console::input_name(path);
    document.bytes_ = std::move(*bytes);
    return document;
}

}  // namespace plumex::tool
