// The XML 1.0 well-formedness reader that Document and Checker share. It
// reads UTF-8 text one construct at a time (a run of text, a tag, a comment,
// a declaration...) with an explicit stack of open elements and of entity
// expansions, so the machine stack stays flat whatever the input, and tells
// a Builder what it finds as events. Its body is xml_reader.cpp, compiled
// there for the two builders: CheckOnly (the Checker) and TreeBuilder
// (Document, tree_builder.h).
#ifndef PLUMEX_INTERNAL_XML_READER_H
#define PLUMEX_INTERNAL_XML_READER_H
#include <plumex/document.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plumex::internal {

/// CheckOnly: the Builder of a reader that builds nothing and only checks:
/// it never writes to the text, which may come in pieces.
struct CheckOnly {
    static constexpr bool BUILDS = false;
    void start_element(const char*, std::size_t, bool) {}
    void attribute(const char*, std::size_t, bool, const char*, std::size_t, bool) {}
    void text(const char*, std::size_t, bool) {}
    void end_element() {}
};

class TreeBuilder;

/// Outcome: how a call to Reader::read ended.
enum class Outcome { DONE, MORE, FAILED };

/// Position: where a byte is, 1-based.
struct Position {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

template <class Builder>
class ReaderBody;

/// Reader: reads one document for `Builder` (CheckOnly or TreeBuilder).
template <class Builder>
class Reader {
public:
    /// The reader tells `builder`, which must outlive it, what it finds.
    /// Throws std::bad_alloc when the heap is exhausted.
    Reader(Builder& builder, const Limits& limits);
    ~Reader();

    /// read: reads [begin, end). `final` says the document ends there; when
    /// it does not, MORE asks for more text and consumed() tells how much
    /// of this piece is done with (the rest must be passed again, followed
    /// by the new text).
    Outcome read(char* begin, char* end, bool final);

    /// consumed: the first byte of the last piece that must be read again.
    char* consumed() const;

    /// discard: the bytes before `upto` of the current piece go away; the
    /// reader counts their lines first. The rest must then be passed again
    /// from its new place, through read or rebase.
    void discard(const char* upto);

    /// rebase: the current piece now starts at `begin`.
    void rebase(char* begin);

    /// offset_in_piece: the document offset of the byte `bytes` into the piece.
    std::uint64_t offset_in_piece(std::size_t bytes) const;

    /// error: the first failure, with its position.
    ParseError error();

    /// fail_with: records a failure found outside the reader (the heap ran
    /// out, an encoding it cannot read).
    void fail_with(ParseError::Kind kind, std::uint64_t offset, std::string message);

    /// declared_encoding: the encoding the XML declaration names, or empty.
    const std::string& declared_encoding() const;

private:
    std::unique_ptr<ReaderBody<Builder>> body_;
};

extern template class Reader<CheckOnly>;
extern template class Reader<TreeBuilder>;

}  // namespace plumex::internal

#endif  // PLUMEX_INTERNAL_XML_READER_H
