// The body of the XML 1.0 well-formedness reader that Document and Checker
// share (xml_reader.h), compiled here for each of its two builders. It reads
// UTF-8 text one construct at a time (a run of text, a tag, a comment,
// a declaration...) with an explicit stack of open elements and of entity
// expansions, so the machine stack stays flat whatever the input.
//
// A Builder is told what the reader finds, as events: an element starts
// (its name), an attribute, a run of text, the element ends. The reader
// keeps the stack of open elements itself. When Builder::BUILDS, the reader
// decodes text and attribute values in place (the text is the document's
// own copy) and ends each name, value and text run with a zero byte, which
// XML text can never contain; it counts the lines of what it rewrites first,
// so that an error's line and column are those of the text as it was.
// Otherwise it only checks, never writes, and may be fed the document in
// pieces: a construct cut by the end of a piece is read again, whole, once
// more text has come (comments, processing instructions and CDATA sections
// are read as far as they go instead).
#include "xml_reader.h"

#include "tree_builder.h"
#include "xml_chars.h"

#include <plumex/document.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plumex::internal {

template <class Builder>
class ReaderBody {
    static constexpr bool BUILDS = Builder::BUILDS;

public:
    ReaderBody(Builder& builder, const Limits& limits) : builder_(builder), limits_(limits) {}

    /// read: reads [begin, end). `final` says the document ends there; when
    /// it does not, MORE asks for more text and consumed() tells how much
    /// of this piece is done with (the rest must be passed again, followed
    /// by the new text).
    Outcome read(char* begin, char* end, bool final) {
        buffer_ = begin;
        p_ = begin;
        end_ = end;
        final_ = final;
        consumed_ = begin;
        for (;;) {
            Outcome outcome = Outcome::DONE;
            switch (state_) {
                case State::START:
                    outcome = read_start();
                    break;
                case State::PROLOG:
                case State::AFTER_DOCTYPE:
                case State::EPILOG:
                    outcome = read_misc();
                    break;
                case State::CONTENT:
                    outcome = read_content();
                    break;
                case State::COMMENT:
                    outcome = comment_body(nullptr, p_, true);
                    break;
                case State::PI:
                    outcome = pi_body(nullptr, p_, true);
                    break;
                case State::CDATA:
                    outcome = cdata_body(nullptr, p_);
                    break;
                case State::DONE:
                    return Outcome::DONE;
            }
            if (outcome != Outcome::DONE) return outcome;
        }
    }

    /// consumed: the first byte of the last piece that must be read again.
    char* consumed() const { return consumed_; }

    /// discard: the bytes before `upto` of the current piece go away; the
    /// reader counts their lines first. The rest must then be passed again
    /// from its new place, through read or rebase.
    void discard(const char* upto) {
        count_lines(upto);
        base_offset_ += static_cast<std::uint64_t>(upto - buffer_);
        counted_ = 0;
        buffer_ = const_cast<char*>(upto);
    }

    /// rebase: the current piece now starts at `begin`.
    void rebase(char* begin) { buffer_ = begin; }

    /// offset_in_piece: the document offset of the byte `bytes` into the piece.
    std::uint64_t offset_in_piece(std::size_t bytes) const { return base_offset_ + bytes; }

    /// error: the first failure, with its position.
    ParseError error() {
        ParseError result = failure_;
        if (result.kind == ParseError::Kind::OUT_OF_MEMORY || result.line != 0) return result;
        const Position where = position_of(result.offset);
        result.line = where.line;
        result.column = where.column;
        return result;
    }

    /// fail_with: records a failure found outside the reader (the heap ran
    /// out, an encoding it cannot read).
    void fail_with(ParseError::Kind kind, std::uint64_t offset, std::string message) {
        failure_.kind = kind;
        failure_.offset = offset;
        failure_.message = std::move(message);
    }

    /// declared_encoding: the encoding the XML declaration names, or empty.
    const std::string& declared_encoding() const { return declared_encoding_; }

private:
    // COMMENT, PI and CDATA: inside the body of one that began in a piece
    // already done with; resume_ is where the reader goes on after it.
    enum class State { START, PROLOG, AFTER_DOCTYPE, CONTENT, EPILOG, COMMENT, PI, CDATA, DONE };

    // An open element: its name (when building, where it stands in the
    // text, which stays; when checking, where it ends in names_, since the
    // text goes piece by piece), the offset of its "<" (of the entity
    // reference, for one opened inside an entity), and its line and column
    // once the line count has passed it (see placed_).
    struct Open {
        const char* name;
        std::uint32_t name_length;
        std::uint32_t name_end;
        std::uint64_t offset;
        Position where;
    };

    struct Entity {
        std::string text;  // replacement text, character references replaced
        bool external = false;
        bool unparsed = false;
        bool parameter = false;
        bool has_lt = false;  // a "<" in the replacement text
        std::string name;
    };

    // One entity being read: the reader's position in its replacement text
    // (a copy, decoded in place when building) and where to come back to.
    struct Source {
        std::unique_ptr<char[]> text;
        char* resume;
        char* resume_end;
        const Entity* entity;
        std::size_t depth;  // open elements when it started
        std::uint64_t offset;
    };

    // ---- positions and failures ----

    bool in_entity() const { return !sources_.empty(); }
    bool can_wait() const { return !final_ && sources_.empty(); }

    std::uint64_t offset_of(const char* at) const {
        if (in_entity()) return sources_.front().offset;
        return base_offset_ + static_cast<std::uint64_t>(at - buffer_);
    }

    // Counts the lines of the current piece up to `upto`, from where the
    // count stopped, placing the open elements it passes on the way.
    void count_lines(const char* upto) {
        const std::uint64_t upto_offset = base_offset_ + static_cast<std::uint64_t>(upto - buffer_);
        while (placed_ < open_.size() && open_[placed_].offset < upto_offset) {
            Open& open = open_[placed_++];
            open.where = count_to_offset(open.offset);
        }
        // The start tag being read, not yet on the stack.
        if (tag_pending_ && tag_offset_ < upto_offset) {
            tag_where_ = count_to_offset(tag_offset_);
            tag_pending_ = false;
        }
        count_to(upto);
    }

    Position count_to_offset(std::uint64_t offset) {
        count_to(buffer_ + (offset - base_offset_));
        return Position{line_, offset - line_start_ + 1};
    }

    // Counts the line feeds of [counted, upto) 16 bytes a step where it
    // can: lines are short, so a search per line would cost more.
    void count_to(const char* upto) {
        if (upto <= buffer_ + counted_) return;
        const char* q = buffer_ + counted_;
        std::uint64_t lines = 0;
        const char* last = nullptr;
#if defined(__SSE2__)
        const __m128i line_feed = _mm_set1_epi8('\n');
        for (; q + 16 <= upto; q += 16) {
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), line_feed)));
            if (mask == 0) continue;
            lines += static_cast<unsigned>(__builtin_popcount(mask));
            last = q + (31 - __builtin_clz(mask));
        }
#endif
        for (; q < upto; ++q) {
            if (*q != '\n') continue;
            ++lines;
            last = q;
        }
        if (lines != 0) {
            line_ += lines;
            line_start_ = base_offset_ + static_cast<std::uint64_t>(last + 1 - buffer_);
        }
        counted_ = static_cast<std::size_t>(upto - buffer_);
    }

    // The line and column of `offset`, which the count has not passed.
    Position position_of(std::uint64_t offset) {
        if (offset >= base_offset_) {
            const std::uint64_t in_piece = offset - base_offset_;
            if (in_piece >= counted_) count_lines(buffer_ + in_piece);
        }
        Position where;
        where.line = line_;
        where.column = offset >= line_start_ ? offset - line_start_ + 1 : 1;
        return where;
    }

    // The bytes before `upto` of the document are about to be rewritten in
    // place: their lines are counted while they are still as read. The
    // count runs on to the next "<" or "&", so that the rest of a run of
    // text or of a tag, rewritten next, costs no count of its own, and so
    // that it never passes an entity reference that is still to be read:
    // an element opened inside the entity is placed at the reference, which
    // the count must reach later.
    void keep_lines(const char* upto) {
        if constexpr (BUILDS) {
            if (upto <= buffer_ + counted_ || in_entity() || reading_copy_) return;
            const char* stop = end_;
            if (const void* lt = std::memchr(upto, '<', static_cast<std::size_t>(stop - upto)))
                stop = static_cast<const char*>(lt);
            if (const void* amp = std::memchr(upto, '&', static_cast<std::size_t>(stop - upto)))
                stop = static_cast<const char*>(amp);
            count_lines(stop);
        } else {
            (void)upto;
        }
    }

    // ---- the open elements ----
    // A stack of their names, end to end, and of where they were opened.
    // Their lines and columns are filled in only when the line count passes
    // them (on an error, or when a checker lets a piece go), so reading an
    // element costs no line counting.

    // Opens the element whose start tag was just read, from tag_offset_.
    void push_open(const char* name, std::size_t length) {
        ++depth_;
        Open open;
        open.name = name;
        open.name_length = static_cast<std::uint32_t>(length);
        if constexpr (!BUILDS) {
            names_.append(name, length);
            open.name_end = static_cast<std::uint32_t>(names_.size());
        }
        open.offset = tag_offset_;
        // A line count that passed the tag while it was read has placed it,
        // and every element below it.
        if (!tag_pending_) {
            open.where = tag_where_;
            ++placed_;
        }
        tag_pending_ = false;
        open_.push_back(open);
    }

    void pop_open() {
        --depth_;
        if constexpr (!BUILDS)
            names_.resize(open_.size() == 1 ? 0 : open_[open_.size() - 2].name_end);
        open_.pop_back();
        placed_ = std::min(placed_, open_.size());
        builder_.end_element();
    }

    std::string_view top_name() const {
        if constexpr (BUILDS) {
            return std::string_view(open_.back().name, open_.back().name_length);
        } else {
            const std::uint32_t begin = open_.size() == 1 ? 0 : open_[open_.size() - 2].name_end;
            return std::string_view(names_).substr(begin, open_.back().name_end - begin);
        }
    }

    // "LINE:COLUMN" of the innermost open element's "<". One opened inside
    // an entity is placed at the entity's reference.
    std::string top_place() {
        if (placed_ < open_.size()) position_of(open_.back().offset + 1);
        const Position where = open_.back().where;
        return std::to_string(where.line) + ":" + std::to_string(where.column);
    }

    Outcome fail(const char* at, std::string message) {
        failure_.kind = ParseError::Kind::NOT_WELL_FORMED;
        failure_.offset = offset_of(at);
        if (in_entity())
            message +=
                " (in the replacement text of entity \"" + sources_.back().entity->name + "\")";
        failure_.message = std::move(message);
        return Outcome::FAILED;
    }

    Outcome fail_limit(const char* at, std::string message) {
        fail(at, std::move(message));
        failure_.kind = ParseError::Kind::LIMIT;
        return Outcome::FAILED;
    }

    Outcome more(const char* restart) {
        consumed_ = const_cast<char*>(restart);
        return Outcome::MORE;
    }

    // A construct that starts at `start` runs past the end of the text.
    Outcome cut(const char* start, const char* at, std::string message) {
        if (can_wait()) return more(start);
        return fail(at, std::move(message));
    }

    static std::string quoted(std::string_view text) {
        std::string out = "\"";
        for (char c : text.substr(0, 200)) {
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char HEX[] = "0123456789abcdef";
                out += "\\x";
                out += HEX[(c >> 4) & 0xF];
                out += HEX[c & 0xF];
            } else {
                out += c;
            }
        }
        if (text.size() > 200) out += "...";
        return out + "\"";
    }

    // Names the character at `at` for a message: "x" or U+HHHH.
    std::string describe(const char* at) const {
        char32_t code = 0;
        std::size_t length = 0;
        if (decode_utf8(at, end_, code, length) != Utf8::OK) {
            static const char HEX[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(*at);
            return std::string("the byte 0x") + HEX[byte >> 4] + HEX[byte & 0xF];
        }
        if (code > 0x20 && code < 0x7F)
            return "\"" + std::string(1, static_cast<char>(code)) + "\"";
        char text[16];
        std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
        return text;
    }

    // A byte that is not plain ASCII text: checks it starts a Char. Returns
    // its length, 0 after a failure or when cut (`outcome` says which).
    std::size_t check_char(const char* q, const char* start, Outcome& outcome) {
        char32_t code = 0;
        std::size_t length = 0;
        const Utf8 found = decode_utf8(q, end_, code, length);
        if (found == Utf8::CUT) {
            outcome = cut(start, q, "the text ends inside a UTF-8 sequence");
            return 0;
        }
        if (found == Utf8::BROKEN) {
            outcome = fail(q, describe(q) + " is not valid UTF-8");
            return 0;
        }
        if (!is_char(code)) {
            outcome = fail(q, "the character " + describe(q) + " is not allowed in XML");
            return 0;
        }
        return length;
    }

    // Checks that [q, stop) holds only Chars. With `cut_at`, a UTF-8
    // sequence that the end of the piece cuts short, when more text may
    // come, is no failure: `*cut_at` is left at its first byte, for the
    // caller to wait there for the rest.
    Outcome check_chars(const char* q, const char* stop, char** cut_at = nullptr) {
        while (q < stop) {
            const auto byte = static_cast<unsigned char>(*q);
            if (byte >= 0x20 && byte < 0x80) {
                ++q;
                continue;
            }
            if (byte == '\t' || byte == '\n' || byte == '\r') {
                ++q;
                continue;
            }
            Outcome outcome = Outcome::DONE;
            const std::size_t length = check_char(q, q, outcome);
            if (!length && outcome == Outcome::MORE && cut_at != nullptr) {
                *cut_at = const_cast<char*>(q);
                return Outcome::DONE;
            }
            if (!length)
                return outcome == Outcome::MORE ? fail(q, "the text ends inside a UTF-8 sequence")
                                                : outcome;
            q += length;
        }
        return Outcome::DONE;
    }

    // ---- names ----

    // Scans a Name at `q`. Returns its end, or `q` when there is none (or a
    // failure or cut, told by `outcome`). A name that runs to the end of a
    // piece is cut when more may come.
    char* scan_name(char* q, const char* start, Outcome& outcome, bool first_must_start = true) {
        char* s = q;
        bool first = first_must_start;
        while (q < end_) {
            const auto byte = static_cast<unsigned char>(*q);
            if (byte < 0x80) {
                if (!has_class(static_cast<char>(byte), first ? NAME_START : NAME_CHAR)) return q;
                ++q;
                first = false;
                continue;
            }
            char32_t code = 0;
            std::size_t length = 0;
            const Utf8 found = decode_utf8(q, end_, code, length);
            if (found == Utf8::CUT) {
                outcome = cut(start, q, "the text ends inside a UTF-8 sequence");
                return s;
            }
            if (found == Utf8::BROKEN) {
                outcome = fail(q, describe(q) + " is not valid UTF-8");
                return s;
            }
            if (!(first ? is_name_start(code) : is_name_char(code))) return q;
            q += length;
            first = false;
        }
        if (can_wait()) {
            outcome = more(start);
            return s;
        }
        return q;
    }

    char* skip_space(char* q) const {
        while (q < end_ && has_class(*q, SPACE)) ++q;
        return q;
    }

    // ---- the prolog and the epilog ----

    Outcome read_start() {
        // "<?xml" followed by a space starts the XML declaration; any other
        // start leaves the prolog to read_misc.
        static constexpr std::string_view OPEN = "<?xml";
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        const std::size_t have = std::min(left, OPEN.size() + 1);
        if (std::string_view(p_, std::min(have, OPEN.size())) !=
            OPEN.substr(0, std::min(have, OPEN.size()))) {
            state_ = State::PROLOG;
            return Outcome::DONE;
        }
        if (have < OPEN.size() + 1) {
            if (can_wait()) return more(p_);
            state_ = State::PROLOG;
            return Outcome::DONE;
        }
        if (!has_class(p_[OPEN.size()], SPACE)) {
            state_ = State::PROLOG;
            return Outcome::DONE;
        }
        const Outcome outcome = read_xml_declaration();
        if (outcome == Outcome::DONE) state_ = State::PROLOG;
        return outcome;
    }

    // VersionInfo EncodingDecl? SDDecl? S? '?>', after "<?xml".
    Outcome read_xml_declaration() {
        char* start = p_;
        char* q = p_ + 5;
        const char* end_message = "the XML declaration is never closed";
        struct Pseudo {
            std::string_view name;
            std::string_view value;
        };
        Pseudo found[3];
        int count = 0;
        for (;;) {
            char* before = q;
            q = skip_space(q);
            if (q == end_) return cut(start, q, end_message);
            if (*q == '?') {
                if (q + 1 == end_) return cut(start, q, end_message);
                if (q[1] != '>') return fail(q, "expected \"?>\" to end the XML declaration");
                q += 2;
                break;
            }
            if (q == before)
                return fail(q, "expected a space in the XML declaration before " + describe(q));
            if (count == 3) return fail(q, "unexpected " + describe(q) + " in the XML declaration");
            Outcome outcome = Outcome::DONE;
            char* name_end = scan_name(q, start, outcome);
            if (outcome != Outcome::DONE) return outcome;
            if (name_end == q)
                return fail(q, "unexpected " + describe(q) + " in the XML declaration");
            const std::string_view name(q, static_cast<std::size_t>(name_end - q));
            q = skip_space(name_end);
            if (q == end_) return cut(start, q, end_message);
            if (*q != '=')
                return fail(q, "expected \"=\" after " + quoted(name) + " in the XML declaration");
            q = skip_space(q + 1);
            if (q == end_) return cut(start, q, end_message);
            if (*q != '"' && *q != '\'')
                return fail(q, "the value of " + quoted(name) + " must be quoted");
            const char quote = *q;
            char* value_start = q + 1;
            char* close = static_cast<char*>(
                std::memchr(value_start, quote, static_cast<std::size_t>(end_ - value_start)));
            if (!close) return cut(start, end_, end_message);
            found[count++] = {
                name, std::string_view(value_start, static_cast<std::size_t>(close - value_start))};
            q = close + 1;
        }
        // The pseudo-attributes come in this order, version first.
        int at = 0;
        if (count == 0 || found[0].name != "version")
            return fail(start, "the XML declaration must start with its version");
        const std::string_view version = found[at++].value;
        bool version_ok = version.size() >= 2 && version.substr(0, 2) == "1.";
        for (char c : version.substr(std::min<std::size_t>(2, version.size())))
            if (c < '0' || c > '9') version_ok = false;
        if (!version_ok) return fail(start, "the XML version " + quoted(version) + " is not 1.x");
        if (at < count && found[at].name == "encoding") {
            const std::string_view name = found[at++].value;
            bool name_ok = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') ||
                                             (name[0] >= 'a' && name[0] <= 'z'));
            for (char c : name)
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-'))
                    name_ok = false;
            if (!name_ok)
                return fail(start, "the encoding name " + quoted(name) + " is not a valid name");
            declared_encoding_ = name;
        }
        if (at < count && found[at].name == "standalone") {
            const std::string_view value = found[at++].value;
            if (value != "yes" && value != "no")
                return fail(start, "standalone must be \"yes\" or \"no\"");
            standalone_ = value == "yes";
        }
        if (at < count)
            return fail(start,
                        quoted(found[at].name) + " is not allowed in the XML declaration here");
        p_ = q;
        return Outcome::DONE;
    }

    Outcome read_misc() {
        char* q = skip_space(p_);
        p_ = q;
        if (q == end_) {
            if (can_wait()) return more(q);
            if (state_ == State::EPILOG) {
                state_ = State::DONE;
                return Outcome::DONE;
            }
            return fail(q, "the document has no element");
        }
        if (*q != '<') {
            if (*q == '\0') return fail(q, "the character U+0000 is not allowed in XML");
            if (state_ == State::EPILOG)
                return fail(q, "text is not allowed after the document element");
            return fail(q, "text is not allowed before the document element");
        }
        if (q + 1 == end_) return cut(q, q, "the document ends inside markup");
        const char next = q[1];
        if (next == '?') return read_pi(q, true);
        if (next == '!') {
            if (end_ - q < 4) {
                if (can_wait()) return more(q);
            } else if (q[2] == '-' && q[3] == '-') {
                return read_comment(q, true);
            }
            if (end_ - q < 9 && can_wait()) return more(q);
            if (std::string_view(q, static_cast<std::size_t>(
                                        std::min<std::ptrdiff_t>(end_ - q, 9))) == "<!DOCTYPE") {
                if (state_ != State::PROLOG) {
                    return fail(q, state_ == State::EPILOG
                                       ? "a document type declaration is not allowed after the "
                                         "document element"
                                       : "only one document type declaration is allowed");
                }
                const Outcome outcome = read_doctype(q);
                if (outcome == Outcome::DONE) state_ = State::AFTER_DOCTYPE;
                return outcome;
            }
            return fail(q, "expected a comment or a document type declaration after \"<!\"");
        }
        if (state_ == State::EPILOG) {
            if (next == '/')
                return fail(q, "a closing tag is not allowed after the document element");
            return fail(q,
                        "only one document element is allowed; comments and processing "
                        "instructions may follow it");
        }
        Outcome outcome = read_start_tag(q);
        if (outcome != Outcome::DONE) return outcome;
        state_ = depth_ == 0 ? State::EPILOG : State::CONTENT;
        return Outcome::DONE;
    }

    // '<!--' ((Char - '-') | ('-' (Char - '-')))* '-->'. With `stream`,
    // a comment longer than the text at hand is checked as far as it goes
    // and left behind, so that its length costs no memory.
    Outcome read_comment(char* start, bool stream) {
        return comment_body(start, start + 4, stream);
    }

    // The body of a comment from `q` on; `start` is its "<!--", or null
    // when that is in a piece already done with. The first error in the
    // body is reported, whatever follows it.
    Outcome comment_body(char* start, char* q, bool stream) {
        for (;;) {
            char* dash =
                static_cast<char*>(std::memchr(q, '-', static_cast<std::size_t>(end_ - q)));
            char* cut_at = nullptr;
            const Outcome chars = check_chars(q, dash ? dash : end_, &cut_at);
            if (chars != Outcome::DONE) return chars;
            if (cut_at != nullptr)
                return cut_body(start, cut_at, stream, State::COMMENT,
                                "the comment is never closed");
            if (!dash || dash + 1 == end_ || (dash[1] == '-' && dash + 2 == end_))
                return cut_body(start, dash ? dash : end_, stream, State::COMMENT,
                                "the comment is never closed");
            if (dash[1] != '-') {
                q = dash + 1;
                continue;
            }
            if (dash[2] != '>') return fail(dash, "\"--\" is not allowed inside a comment");
            return end_body(dash + 3);
        }
    }

    // A comment, processing instruction or CDATA section that runs past the
    // end of the text. Streamed, the bytes before `keep` are done with and
    // the reader waits in `body` for the rest; otherwise the construct is
    // read again, whole, once more text has come.
    Outcome cut_body(char* start, char* keep, bool stream, State body, const char* message) {
        if (!can_wait()) return fail(end_, message);
        if (!stream) return more(start);
        if (state_ != body) {
            resume_ = state_;
            state_ = body;
        }
        return more(keep);
    }

    // The end of a streamed body: the reader goes on where it began.
    Outcome end_body(char* after) {
        p_ = after;
        if (state_ == State::COMMENT || state_ == State::PI || state_ == State::CDATA)
            state_ = resume_;
        return Outcome::DONE;
    }

    // '<?' PITarget (S (Char* - (Char* '?>' Char*)))? '?>'
    Outcome read_pi(char* start, bool stream) {
        Outcome outcome = Outcome::DONE;
        char* q = start + 2;
        char* name_end = scan_name(q, start, outcome);
        if (outcome != Outcome::DONE) return outcome;
        if (name_end == q) return fail(q, "a processing instruction must start with a name");
        const std::string_view target(q, static_cast<std::size_t>(name_end - q));
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
            (target[2] | 0x20) == 'l') {
            if (target == "xml")
                return fail(
                    start, "the XML declaration is only allowed at the very start of the document");
            return fail(q, "the processing instruction target " + quoted(target) + " is reserved");
        }
        q = name_end;
        if (q == end_) return cut(start, q, "the processing instruction is never closed");
        char* body = q;
        if (*q == '?') {
            if (q + 1 == end_) return cut(start, q, "the processing instruction is never closed");
            if (q[1] == '>') {
                p_ = q + 2;
                return Outcome::DONE;
            }
        }
        if (!has_class(*q, SPACE))
            return fail(q, "expected a space after the processing instruction's target");
        return pi_body(start, body, stream);
    }

    // The rest of a processing instruction from `q` on, as comment_body.
    Outcome pi_body(char* start, char* q, bool stream) {
        for (;;) {
            char* mark =
                static_cast<char*>(std::memchr(q, '?', static_cast<std::size_t>(end_ - q)));
            char* cut_at = nullptr;
            const Outcome chars = check_chars(q, mark ? mark : end_, &cut_at);
            if (chars != Outcome::DONE) return chars;
            if (cut_at != nullptr)
                return cut_body(start, cut_at, stream, State::PI,
                                "the processing instruction is never closed");
            if (!mark || mark + 1 == end_)
                return cut_body(start, mark ? mark : end_, stream, State::PI,
                                "the processing instruction is never closed");
            if (mark[1] != '>') {
                q = mark + 1;
                continue;
            }
            return end_body(mark + 2);
        }
    }

    // ---- elements ----

    // Reads a start tag or an empty-element tag at `lt` ("<" then a name).
    Outcome read_start_tag(char* lt) {
        Outcome outcome = Outcome::DONE;
        char* name = lt + 1;
        char* name_end = scan_name(name, lt, outcome);
        if (outcome != Outcome::DONE) return outcome;
        if (name_end == name) {
            if (name == end_) return cut(lt, name, "the document ends inside markup");
            return fail(name, describe(name) + " cannot start an element name");
        }
        const std::size_t name_length = static_cast<std::size_t>(name_end - name);
        builder_.start_element(name, name_length, !in_entity());
        // Where the element opens, for a line count that passes it while
        // its tag is read (the tag may rewrite line ends in place).
        tag_offset_ = offset_of(lt);
        tag_pending_ = true;
        return read_tag_rest(lt, name, name_end);
    }

    // The attributes and the end of the start tag whose name is [name,
    // name_end); an empty-element tag closes the element again.
    Outcome read_tag_rest(char* lt, char* name, char* name_end) {
        const std::string_view element(name, static_cast<std::size_t>(name_end - name));
        seen_.clear();
        seen_set_.clear();
        char* q = name_end;
        bool empty = false;
        for (;;) {
            char* before = q;
            q = skip_space(q);
            if (q == end_)
                return cut(lt, q, "the tag <" + std::string(element) + "> is never closed");
            if (*q == '>') {
                ++q;
                break;
            }
            if (*q == '/') {
                if (q + 1 == end_)
                    return cut(lt, q, "the tag <" + std::string(element) + "> is never closed");
                if (q[1] != '>') return fail(q + 1, "expected \">\" after \"/\" in a tag");
                q += 2;
                empty = true;
                break;
            }
            if (*q == '<') return fail(q, "\"<\" is not allowed in a tag; is a \">\" missing?");
            if (q == before)
                return fail(q, "expected a space, \">\" or \"/>\" before " + describe(q));
            const Outcome outcome = read_attribute(lt, q, element);
            if (outcome != Outcome::DONE) return outcome;
        }
        if constexpr (BUILDS) {
            if (!in_entity()) {
                // A line feed after a name is counted before it goes.
                if (*name_end == '\n') keep_lines(name_end + 1);
                *name_end = '\0';
                for (std::string_view seen : seen_) {
                    char* after = const_cast<char*>(seen.data()) + seen.size();
                    if (*after == '\n') keep_lines(after + 1);
                    *after = '\0';
                }
            }
        }
        if (empty) {
            tag_pending_ = false;
            builder_.end_element();
        } else {
            push_open(name, static_cast<std::size_t>(name_end - name));
        }
        p_ = q;
        return Outcome::DONE;
    }

    // Attribute ::= Name Eq AttValue, at `q`; leaves `q` after the value.
    Outcome read_attribute(char* lt, char*& q, std::string_view element) {
        Outcome outcome = Outcome::DONE;
        char* name = q;
        char* name_end = scan_name(name, lt, outcome);
        if (outcome != Outcome::DONE) return outcome;
        if (name_end == name) return fail(name, describe(name) + " cannot start an attribute name");
        const std::string_view attribute(name, static_cast<std::size_t>(name_end - name));
        q = skip_space(name_end);
        if (q == end_) return cut(lt, q, "the tag <" + std::string(element) + "> is never closed");
        if (*q != '=')
            return fail(q, "expected \"=\" after the attribute name " + quoted(attribute));
        q = skip_space(q + 1);
        if (q == end_) return cut(lt, q, "the tag <" + std::string(element) + "> is never closed");
        if (*q != '"' && *q != '\'')
            return fail(q, "the value of attribute " + quoted(attribute) + " must be quoted");
        if (is_duplicate(attribute))
            return fail(name, "attribute " + quoted(attribute) + " appears twice");
        seen_.push_back(attribute);
        const char quote = *q;
        char* value = q + 1;
        char* value_end = nullptr;
        outcome = read_value(lt, value, quote, value_end, q);
        if (outcome != Outcome::DONE) return outcome;
        if constexpr (BUILDS) {
            if (!non_cdata_.empty() && is_declared_non_cdata(element, attribute)) {
                if (value_in_place_)
                    value_end = collapse_spaces(value, value_end);
                else
                    value_buffer_.resize(static_cast<std::size_t>(
                        collapse_spaces(value_buffer_.data(),
                                        value_buffer_.data() + value_buffer_.size()) -
                        value_buffer_.data()));
            }
            if (value_in_place_) {
                const bool here = !in_entity();
                if (here) *value_end = '\0';
                builder_.attribute(name, attribute.size(), here, value,
                                   static_cast<std::size_t>(value_end - value), here);
            } else {
                builder_.attribute(name, attribute.size(), !in_entity(), value_buffer_.data(),
                                   value_buffer_.size(), false);
            }
        }
        return Outcome::DONE;
    }

    bool is_duplicate(std::string_view attribute) {
        if (seen_.size() < 32) {
            for (std::string_view seen : seen_)
                if (seen == attribute) return true;
            return false;
        }
        // Many attributes: a set instead of a quadratic scan.
        // The set holds exactly the names in seen_ once it is in use; the
        // caller adds `attribute` to seen_ next.
        if (seen_set_.size() != seen_.size()) seen_set_.insert(seen_.begin(), seen_.end());
        return !seen_set_.insert(attribute).second;
    }

    bool is_declared_non_cdata(std::string_view element, std::string_view attribute) const {
        std::string key(element);
        key += '\0';
        key += attribute;
        return non_cdata_.count(key) != 0;
    }

    // Drops leading and trailing spaces and folds runs of spaces into one,
    // in place; returns the new end.
    static char* collapse_spaces(char* begin, char* end) {
        char* w = begin;
        bool space = true;  // drops leading spaces
        for (char* r = begin; r < end; ++r) {
            if (*r == ' ') {
                if (!space) *w++ = ' ';
                space = true;
            } else {
                *w++ = *r;
                space = false;
            }
        }
        if (w > begin && w[-1] == ' ') --w;
        return w;
    }

    // Where decoded text or a decoded attribute value goes, when building: in
    // place over its own bytes (for a value, until an entity is expanded into
    // it, then value_buffer_). `read_to` is how far the text has been read:
    // what goes in place is written over bytes before it.
    struct Sink {
        char* w;
        bool in_place = true;
    };

    void put(Sink& sink, const char* from, std::size_t length, const char* read_to) {
        if constexpr (BUILDS) {
            if (!sink.in_place) {
                value_buffer_.append(from, length);
                return;
            }
            if (sink.w != from) {
                keep_lines(read_to);
                std::memmove(sink.w, from, length);
            }
            sink.w += length;
        } else {
            (void)sink, (void)from, (void)length, (void)read_to;
        }
    }

    void put(Sink& sink, char32_t code, const char* read_to) {
        if constexpr (BUILDS) {
            if (!sink.in_place) {
                append_utf8(value_buffer_, code);
                return;
            }
            keep_lines(read_to);
            sink.w += encode_utf8(code, sink.w);
        } else {
            (void)sink, (void)code, (void)read_to;
        }
    }

    // AttValue after its opening quote. When building, the decoded value is
    // left in place at [value, value_end) or, once an entity was expanded
    // into it, in value_buffer_ (value_in_place_ tells which).
    Outcome read_value(char* lt, char* value, char quote, char*& value_end, char*& q) {
        char* r = value;
        Sink sink{value};
        for (;;) {
            char* s = r;
            while (r < end_ && has_class(*r, VALUE_PLAIN)) ++r;
            put(sink, s, static_cast<std::size_t>(r - s), r);
            if (r == end_) return cut(lt, r, "the attribute value is never closed");
            const char c = *r;
            if (c == quote) {
                value_in_place_ = sink.in_place;
                value_end = sink.w;
                q = r + 1;
                return Outcome::DONE;
            }
            if (c == '"' || c == '\'') {
                ++r;
                put(sink, static_cast<char32_t>(c), r);
                continue;
            }
            if (c == '<') return fail(r, "\"<\" is not allowed in an attribute value");
            if (c == '\t' || c == '\n' || c == '\r') {
                // Line ends are normalised first, so CR LF is one space.
                if (c == '\r' && r + 1 == end_ && can_wait()) return more(lt);
                if (c == '\r' && r + 1 < end_ && r[1] == '\n') ++r;
                ++r;
                put(sink, U' ', r);
                continue;
            }
            if (c == '&') {
                char* amp = r;
                char32_t code = 0;
                std::string_view entity;
                Outcome outcome = read_reference(lt, r, code, entity);
                if (outcome != Outcome::DONE) return outcome;
                if (entity.empty()) {
                    put(sink, code, r);
                    continue;
                }
                // An entity: the rest of the value goes through the buffer.
                if (sink.in_place) {
                    if constexpr (BUILDS)
                        value_buffer_.assign(value, static_cast<std::size_t>(sink.w - value));
                    else
                        value_buffer_.clear();
                    sink.in_place = false;
                }
                outcome = expand_in_value(amp, entity);
                if (outcome != Outcome::DONE) return outcome;
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                Outcome outcome = Outcome::DONE;
                const std::size_t length = check_char(r, lt, outcome);
                if (!length) return outcome;
                put(sink, r, length, r + length);
                r += length;
                continue;
            }
            return fail(r, "the character " + describe(r) + " is not allowed in XML");
        }
    }

    static void append_utf8(std::string& out, char32_t code) {
        char bytes[4];
        out.append(bytes, encode_utf8(code, bytes));
    }

    // Expands the entity `name` inside an attribute value, its references
    // too, into value_buffer_, with an explicit stack of the texts open.
    Outcome expand_in_value(const char* amp, std::string_view name) {
        struct Frame {
            const Entity* entity;
            const char* r;
            const char* end;
        };
        std::vector<Frame> frames;
        const Entity* first = nullptr;
        Outcome outcome = enter_value_entity(amp, name, first, frames.size());
        if (outcome != Outcome::DONE) return outcome;
        if (!first) return Outcome::DONE;
        frames.push_back({first, first->text.data(), first->text.data() + first->text.size()});
        while (!frames.empty()) {
            Frame& top = frames.back();
            if (top.r == top.end) {
                frames.pop_back();
                continue;
            }
            const char c = *top.r;
            if (c == '<')
                return fail(amp,
                            "\"<\" is not allowed in an attribute value (it comes from entity \"" +
                                top.entity->name + "\")");
            if (c == '&') {
                const char* semicolon = static_cast<const char*>(
                    std::memchr(top.r, ';', static_cast<std::size_t>(top.end - top.r)));
                // Replacement texts were checked when declared: a "&" left
                // in one starts a well-formed reference.
                const std::string_view inner(top.r + 1,
                                             static_cast<std::size_t>(semicolon - top.r - 1));
                top.r = semicolon + 1;
                if (const char32_t predefined = predefined_entity(inner)) {
                    if constexpr (BUILDS) value_buffer_ += static_cast<char>(predefined);
                    continue;
                }
                if (!inner.empty() && inner[0] == '#') {
                    if constexpr (BUILDS) append_utf8(value_buffer_, char_reference_value(inner));
                    continue;
                }
                for (const Frame& frame : frames)
                    if (frame.entity->name == inner)
                        return fail(amp,
                                    "the entity \"" + std::string(inner) + "\" refers to itself");
                const Entity* next = nullptr;
                outcome = enter_value_entity(amp, inner, next, frames.size());
                if (outcome != Outcome::DONE) return outcome;
                if (next)
                    frames.push_back(
                        {next, next->text.data(), next->text.data() + next->text.size()});
                continue;
            }
            if (c == '\t' || c == '\n' || c == '\r') {
                if constexpr (BUILDS) value_buffer_ += ' ';
                ++top.r;
                continue;
            }
            if constexpr (BUILDS) value_buffer_ += c;
            ++top.r;
        }
        return Outcome::DONE;
    }

    // Looks up an entity referenced in an attribute value and counts its
    // expansion; `entity` stays null for one that is skipped.
    Outcome enter_value_entity(const char* amp, std::string_view name, const Entity*& entity,
                               std::size_t depth) {
        const Entity* found = find_entity(name);
        if (!found) {
            if (entity_must_be_declared())
                return fail(amp, "the entity \"" + std::string(name) + "\" is not declared");
            return Outcome::DONE;
        }
        if (found->unparsed)
            return fail(amp,
                        "the unparsed entity \"" + std::string(name) + "\" cannot be referenced");
        if (found->external)
            return fail(amp, "the external entity \"" + std::string(name) +
                                 "\" cannot be referenced in an attribute value");
        if (depth + sources_.size() >= limits_.max_entity_depth)
            return fail_limit(amp, "entities nest more than " +
                                       std::to_string(limits_.max_entity_depth) + " deep");
        expanded_ += found->text.size() + 1;
        if (expanded_ > limits_.max_entity_expansion)
            return fail_limit(amp, "entity expansion exceeds the limit of " +
                                       std::to_string(limits_.max_entity_expansion) + " bytes");
        entity = found;
        return Outcome::DONE;
    }

    static char32_t predefined_entity(std::string_view name) {
        if (name == "lt") return '<';
        if (name == "gt") return '>';
        if (name == "amp") return '&';
        if (name == "apos") return '\'';
        if (name == "quot") return '"';
        return 0;
    }

    // The value of a checked "#..." or "#x..." reference.
    static char32_t char_reference_value(std::string_view inner) {
        char32_t code = 0;
        if (inner.size() > 1 && inner[1] == 'x') {
            for (char c : inner.substr(2))
                code =
                    code * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        } else {
            for (char c : inner.substr(1)) code = code * 10 + static_cast<char32_t>(c - '0');
        }
        return code;
    }

    // Reference at `r` ("&"): a character reference or a predefined entity
    // sets `code`; any other entity leaves its name in `entity`. Moves `r`
    // past the ";".
    Outcome read_reference(const char* start, char*& r, char32_t& code, std::string_view& entity) {
        char* amp = r;
        char* q = r + 1;
        if (q == end_) return cut(start, q, "the text ends inside a reference");
        if (*q == '#') {
            ++q;
            const bool hex = q < end_ && *q == 'x';
            if (hex) ++q;
            char* digits = q;
            std::uint64_t value = 0;
            while (q < end_) {
                const char c = *q;
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                    digit = (c | 0x20) - 'a' + 10;
                if (digit < 0) break;
                value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
                if (value > 0x10FFFF) value = 0x110000;
                ++q;
            }
            if (q == end_) return cut(start, q, "the text ends inside a character reference");
            if (q == digits || *q != ';')
                return fail(amp,
                            "a character reference must be \"&#\" digits \";\" or \"&#x\" hex "
                            "digits \";\"");
            if (!is_char(static_cast<char32_t>(value)))
                return fail(amp, "the character reference " +
                                     std::string(amp, static_cast<std::size_t>(q + 1 - amp)) +
                                     " is not a character allowed in XML");
            code = static_cast<char32_t>(value);
            r = q + 1;
            return Outcome::DONE;
        }
        Outcome outcome = Outcome::DONE;
        char* name_end = scan_name(q, start, outcome);
        if (outcome != Outcome::DONE) return outcome;
        if (name_end == q)
            return fail(amp, "\"&\" must start a reference (write \"&amp;\" for the character)");
        if (name_end == end_) return cut(start, name_end, "the text ends inside a reference");
        if (*name_end != ';')
            return fail(name_end, "the reference \"&" +
                                      std::string(q, static_cast<std::size_t>(name_end - q)) +
                                      "\" must end with \";\"");
        const std::string_view name(q, static_cast<std::size_t>(name_end - q));
        r = name_end + 1;
        if (const char32_t predefined = predefined_entity(name)) {
            code = predefined;
            return Outcome::DONE;
        }
        entity = name;
        return Outcome::DONE;
    }

    const Entity* find_entity(std::string_view name) const {
        if (entities_.empty()) return nullptr;
        auto found = entities_.find(std::string(name));
        return found == entities_.end() ? nullptr : &found->second;
    }

    // Whether a reference to an undeclared entity breaks well-formedness:
    // yes unless declarations this reader does not read may declare it.
    bool entity_must_be_declared() const {
        return standalone_ || (!external_subset_ && !parameter_references_);
    }

    // ---- content ----

    Outcome read_content() {
        for (;;) {
            // A run of character data, up to markup or an entity.
            char* r = p_;
            char* start = r;
            Sink sink{r};
            for (;;) {
                char* s = r;
                r = skip_plain_text(r, end_);
                put(sink, s, static_cast<std::size_t>(r - s), r);
                if (r == end_) break;
                const char c = *r;
                if (c == '<') break;
                if (c == '&') {
                    char* amp = r;
                    char32_t code = 0;
                    std::string_view entity;
                    const Outcome outcome = read_reference(amp, r, code, entity);
                    if (outcome == Outcome::MORE) return more(amp);
                    if (outcome != Outcome::DONE) return outcome;
                    if (entity.empty()) {
                        put(sink, code, r);
                        continue;
                    }
                    // The run ends before the entity, which is then read
                    // as content of its own.
                    emit_text(start, sink.w);
                    const Outcome entered = enter_content_entity(amp, r, entity);
                    if (entered != Outcome::DONE) return entered;
                    start = r = sink.w = p_;
                    continue;
                }
                if (c == ']') {
                    if (end_ - r < 3 && can_wait()) {
                        if (end_ - r == 1 || r[1] == ']') return more(r);
                    }
                    if (end_ - r >= 3 && r[1] == ']' && r[2] == '>')
                        return fail(r, "\"]]>\" is not allowed in text");
                    ++r;
                    put(sink, U']', r);
                    continue;
                }
                if (c == '\r') {
                    if (r + 1 == end_ && can_wait()) return more(r);
                    if (r + 1 < end_ && r[1] == '\n') ++r;
                    ++r;
                    put(sink, U'\n', r);
                    continue;
                }
                if (static_cast<unsigned char>(c) >= 0x80) {
                    Outcome outcome = Outcome::DONE;
                    const std::size_t length = check_char(r, r, outcome);
                    if (!length) return outcome;
                    put(sink, r, length, r + length);
                    r += length;
                    continue;
                }
                return fail(r, "the character " + describe(r) + " is not allowed in XML");
            }
            emit_text(start, sink.w);
            if (r == end_) {
                if (in_entity()) {
                    const Outcome left = leave_content_entity(r);
                    if (left != Outcome::DONE) return left;
                    continue;
                }
                if (can_wait()) return more(r);
                return fail(r, "the element <" + std::string(top_name()) + "> opened at " +
                                   top_place() + " is never closed");
            }
            // Markup at r. When building, r may now hold the run's zero byte:
            // only the bytes after it are read.
            p_ = r;
            const Outcome outcome = read_markup(r);
            if (outcome != Outcome::DONE) return outcome;
            if (depth_ == 0) {
                state_ = State::EPILOG;
                return Outcome::DONE;
            }
        }
    }

    void emit_text(char* start, char* w) {
        if constexpr (BUILDS) {
            if (w == start) return;
            const bool here = !in_entity();
            if (here) *w = '\0';
            builder_.text(start, static_cast<std::size_t>(w - start), here);
        } else {
            (void)start;
            (void)w;
        }
    }

    Outcome read_markup(char* lt) {
        if (lt + 1 == end_) return cut(lt, lt, "the document ends inside markup");
        const char next = lt[1];
        if (next == '/') return read_end_tag(lt);
        if (next == '?') return read_pi(lt, true);
        if (next == '!') {
            if (end_ - lt < 4) return cut(lt, lt, "the document ends inside markup");
            if (lt[2] == '-' && lt[3] == '-') return read_comment(lt, true);
            if (end_ - lt < 9) return cut(lt, lt, "the document ends inside markup");
            if (std::memcmp(lt + 2, "[CDATA[", 7) == 0) return read_cdata(lt);
            return fail(lt, "expected a comment or a CDATA section after \"<!\"");
        }
        return read_start_tag(lt);
    }

    // ETag ::= '</' Name S? '>'
    Outcome read_end_tag(char* lt) {
        Outcome outcome = Outcome::DONE;
        char* name = lt + 2;
        char* name_end = scan_name(name, lt, outcome);
        if (outcome != Outcome::DONE) return outcome;
        if (name_end == name) {
            if (name == end_) return cut(lt, name, "the document ends inside markup");
            return fail(name, describe(name) + " cannot start an element name");
        }
        char* q = skip_space(name_end);
        if (q == end_) return cut(lt, q, "the closing tag is never closed");
        if (*q != '>')
            return fail(q, "expected \">\" to end the closing tag, found " + describe(q));
        const std::string_view closing(name, static_cast<std::size_t>(name_end - name));
        if (top_name() != closing)
            return fail(lt, "the closing tag </" + std::string(closing) +
                                "> does not match the element <" + std::string(top_name()) +
                                "> opened at " + top_place());
        if (in_entity() && depth_ <= sources_.back().depth)
            return fail(lt, "the closing tag </" + std::string(closing) +
                                "> closes an element opened outside the entity");
        pop_open();
        p_ = q + 1;
        return Outcome::DONE;
    }

    // CDSect ::= '<![CDATA[' (Char* - (Char* ']]>' Char*)) ']]>', streamed
    // as a comment is when only checking.
    Outcome read_cdata(char* lt) { return cdata_body(lt, lt + 9); }

    // The body of a CDATA section from `q` on; `lt` is its "<", or null when
    // that is in a piece already done with (never when building).
    Outcome cdata_body(char* lt, char* q) {
        for (;;) {
            char* bracket =
                static_cast<char*>(std::memchr(q, ']', static_cast<std::size_t>(end_ - q)));
            char* cut_at = nullptr;
            const Outcome chars = check_chars(q, bracket ? bracket : end_, &cut_at);
            if (chars != Outcome::DONE) return chars;
            if (cut_at != nullptr)
                return cut_body(lt, cut_at, true, State::CDATA,
                                "the CDATA section is never closed");
            if (!bracket)
                return cut_body(lt, end_, true, State::CDATA, "the CDATA section is never closed");
            if (end_ - bracket < 3 && (bracket + 1 == end_ || bracket[1] == ']'))
                return cut_body(lt, bracket, true, State::CDATA,
                                "the CDATA section is never closed");
            if (bracket[1] != ']' || bracket[2] != '>') {
                q = bracket + 1;
                continue;
            }
            if constexpr (BUILDS) {
                // Line ends normalised in place, then kept as text.
                keep_lines(bracket);
                char* body = lt + 9;
                char* w = body;
                for (char* r = body; r < bracket; ++r) {
                    if (*r == '\r') {
                        *w++ = '\n';
                        if (r + 1 < bracket && r[1] == '\n') ++r;
                    } else {
                        *w++ = *r;
                    }
                }
                emit_text(body, w);
            }
            return end_body(bracket + 3);
        }
    }

    // A reference to a general entity in content, the reader at `after`.
    Outcome enter_content_entity(const char* amp, char* after, std::string_view name) {
        const Entity* entity = find_entity(name);
        p_ = after;
        if (!entity) {
            if (entity_must_be_declared())
                return fail(amp, "the entity \"" + std::string(name) + "\" is not declared");
            return Outcome::DONE;
        }
        if (entity->unparsed)
            return fail(amp,
                        "the unparsed entity \"" + std::string(name) + "\" cannot be referenced");
        if (entity->external) return Outcome::DONE;  // never fetched
        for (const Source& source : sources_)
            if (source.entity == entity)
                return fail(amp, "the entity \"" + std::string(name) + "\" refers to itself");
        if (sources_.size() >= limits_.max_entity_depth)
            return fail_limit(amp, "entities nest more than " +
                                       std::to_string(limits_.max_entity_depth) + " deep");
        expanded_ += entity->text.size() + 1;
        if (expanded_ > limits_.max_entity_expansion)
            return fail_limit(amp, "entity expansion exceeds the limit of " +
                                       std::to_string(limits_.max_entity_expansion) + " bytes");
        Source source;
        source.text = std::make_unique<char[]>(entity->text.size() + 1);
        std::memcpy(source.text.get(), entity->text.data(), entity->text.size());
        source.text[entity->text.size()] = '\0';
        source.resume = after;
        source.resume_end = end_;
        source.entity = entity;
        source.depth = depth_;
        source.offset = offset_of(amp);
        char* text = source.text.get();
        sources_.push_back(std::move(source));
        p_ = text;
        end_ = text + entity->text.size();
        return Outcome::DONE;
    }

    Outcome leave_content_entity(const char* at) {
        if (depth_ != sources_.back().depth)
            return fail(at, "the element <" + std::string(top_name()) +
                                "> is not closed before the end of the entity");
        p_ = sources_.back().resume;
        end_ = sources_.back().resume_end;
        sources_.pop_back();
        return Outcome::DONE;
    }

    // ---- the document type declaration ----

    // A small cursor over the declaration; every step that runs off the end
    // sets `cut_`, every other failure goes through fail().
    struct DeclFailed {};

    Outcome read_doctype(char* lt) {
        entities_.clear();
        non_cdata_.clear();
        external_subset_ = false;
        parameter_references_ = false;
        decl_cut_ = false;
        decl_start_ = lt;
        char* q = lt + 9;
        if (!decl_more(q)) return decl_outcome(lt);
        if (!skip_decl_space(q)) return fail(q, "expected a space after \"<!DOCTYPE\"");
        std::string_view name;
        if (!decl_name(q, name)) return decl_outcome(lt);
        const bool spaced = skip_decl_space(q);
        if (!decl_more(q)) return decl_outcome(lt);
        if (*q != '[' && *q != '>') {
            if (!spaced) return fail(q, "expected a space after the document type's name");
            if (!external_id(q, false)) return decl_outcome(lt);
            external_subset_ = true;
            skip_decl_space(q);
            if (!decl_more(q)) return decl_outcome(lt);
        }
        if (*q == '[') {
            ++q;
            if (!internal_subset(q, 0)) return decl_outcome(lt);
            ++q;  // the "]"
            skip_decl_space(q);
            if (!decl_more(q)) return decl_outcome(lt);
        }
        if (*q != '>')
            return fail(
                q, "expected \">\" to end the document type declaration, found " + describe(q));
        p_ = q + 1;
        return Outcome::DONE;
    }

    Outcome decl_outcome(char* lt) {
        if (!decl_cut_) return Outcome::FAILED;
        return cut(lt, end_, "the document type declaration is never closed");
    }

    bool decl_more(char* q) {
        if (q < end_) return true;
        decl_cut_ = true;
        return false;
    }

    bool skip_decl_space(char*& q) {
        char* before = q;
        q = skip_space(q);
        return q != before;
    }

    bool require_space(char*& q) {
        if (!decl_more(q)) return false;
        if (!skip_decl_space(q)) {
            fail(q, "expected a space before " + describe(q));
            return false;
        }
        return decl_more(q);
    }

    bool decl_name(char*& q, std::string_view& name) {
        Outcome outcome = Outcome::DONE;
        char* name_end = scan_name(q, decl_start_, outcome);
        if (outcome == Outcome::MORE) {
            decl_cut_ = true;
            return false;
        }
        if (outcome != Outcome::DONE) return false;
        if (name_end == q) {
            if (!decl_more(q)) return false;
            fail(q, "expected a name, found " + describe(q));
            return false;
        }
        name = std::string_view(q, static_cast<std::size_t>(name_end - q));
        q = name_end;
        return true;
    }

    bool decl_nmtoken(char*& q) {
        Outcome outcome = Outcome::DONE;
        char* end = scan_name(q, decl_start_, outcome, false);
        if (outcome == Outcome::MORE) {
            decl_cut_ = true;
            return false;
        }
        if (outcome != Outcome::DONE) return false;
        if (end == q) {
            if (!decl_more(q)) return false;
            fail(q, "expected a name token, found " + describe(q));
            return false;
        }
        q = end;
        return true;
    }

    bool decl_keyword(char*& q, std::string_view word) {
        if (end_ - q < static_cast<std::ptrdiff_t>(word.size())) {
            if (std::string_view(q, static_cast<std::size_t>(end_ - q)) ==
                word.substr(0, static_cast<std::size_t>(end_ - q))) {
                decl_cut_ = true;
                return false;
            }
            return false;
        }
        if (std::string_view(q, word.size()) != word) return false;
        q += word.size();
        return true;
    }

    // A quoted literal; `pubid` checks PubidChar.
    bool literal(char*& q, bool pubid, std::string_view& value) {
        if (!decl_more(q)) return false;
        if (*q != '"' && *q != '\'') {
            fail(q, "expected a quoted literal, found " + describe(q));
            return false;
        }
        const char quote = *q;
        char* start = q + 1;
        char* close =
            static_cast<char*>(std::memchr(start, quote, static_cast<std::size_t>(end_ - start)));
        if (!close) {
            decl_cut_ = true;
            return false;
        }
        if (pubid) {
            for (char* r = start; r < close; ++r) {
                const char c = *r;
                const bool ok = c == ' ' || c == '\r' || c == '\n' || (c >= 'a' && c <= 'z') ||
                                (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr;
                if (!ok || c == '\0') {
                    fail(r, describe(r) + " is not allowed in a public identifier");
                    return false;
                }
            }
        } else if (check_chars(start, close) != Outcome::DONE) {
            return false;
        }
        value = std::string_view(start, static_cast<std::size_t>(close - start));
        q = close + 1;
        return true;
    }

    // ExternalID ::= 'SYSTEM' S SystemLiteral | 'PUBLIC' S PubidLiteral S SystemLiteral;
    // with `public_alone`, PublicID ('PUBLIC' S PubidLiteral) too.
    bool external_id(char*& q, bool public_alone) {
        std::string_view value;
        if (decl_keyword(q, "SYSTEM")) {
            return require_space(q) && literal(q, false, value);
        }
        if (decl_cut_) return false;
        if (decl_keyword(q, "PUBLIC")) {
            if (!require_space(q) || !literal(q, true, value)) return false;
            char* before = q;
            const bool spaced = skip_decl_space(q);
            if (!decl_more(q)) return false;
            if (public_alone && (*q == '>' || !spaced)) {
                q = before;
                return true;
            }
            if (!spaced) {
                fail(q, "expected a space before the system literal");
                return false;
            }
            if (public_alone && *q != '"' && *q != '\'') {
                q = before;
                return true;
            }
            return literal(q, false, value);
        }
        if (decl_cut_) return false;
        fail(q, "expected SYSTEM or PUBLIC, found " + describe(q));
        return false;
    }

    // intSubset ::= (markupdecl | DeclSep)*, up to its "]" (left at q), or
    // for a parameter entity's text (nesting > 0), up to its end.
    bool internal_subset(char*& q, int nesting) {
        for (;;) {
            skip_decl_space(q);
            if (q == end_) {
                if (nesting > 0) return true;
                decl_cut_ = true;
                return false;
            }
            const char c = *q;
            if (c == ']' && nesting == 0) return true;
            if (c == '%') {
                if (!parameter_reference(q, nesting)) return false;
                continue;
            }
            if (c != '<') {
                fail(q, "unexpected " + describe(q) + " in the document type declaration");
                return false;
            }
            if (end_ - q < 2) {
                decl_cut_ = true;
                return false;
            }
            if (q[1] == '?') {
                const Outcome outcome = read_pi(q, false);
                if (outcome == Outcome::MORE) decl_cut_ = true;
                if (outcome != Outcome::DONE) return false;
                q = p_;
                continue;
            }
            if (q[1] != '!' || end_ - q < 4) {
                if (end_ - q < 4 && q[1] == '!') {
                    decl_cut_ = true;
                    return false;
                }
                fail(q, "expected a markup declaration");
                return false;
            }
            if (q[2] == '-' && q[3] == '-') {
                const Outcome outcome = read_comment(q, false);
                if (outcome == Outcome::MORE) decl_cut_ = true;
                if (outcome != Outcome::DONE) return false;
                q = p_;
                continue;
            }
            char* keyword = q + 2;
            if (decl_keyword(keyword, "ELEMENT")) {
                q = keyword;
                if (!element_declaration(q)) return false;
            } else if (!decl_cut_ && decl_keyword(keyword, "ATTLIST")) {
                q = keyword;
                if (!attlist_declaration(q)) return false;
            } else if (!decl_cut_ && decl_keyword(keyword, "ENTITY")) {
                q = keyword;
                if (!entity_declaration(q)) return false;
            } else if (!decl_cut_ && decl_keyword(keyword, "NOTATION")) {
                q = keyword;
                if (!notation_declaration(q)) return false;
            } else {
                if (!decl_cut_)
                    fail(q, "expected a markup declaration (ELEMENT, ATTLIST, ENTITY or NOTATION)");
                return false;
            }
        }
    }

    bool end_declaration(char*& q) {
        skip_decl_space(q);
        if (!decl_more(q)) return false;
        if (*q != '>') {
            fail(q, "expected \">\" to end the declaration, found " + describe(q));
            return false;
        }
        ++q;
        return true;
    }

    // PEReference between declarations: an internal parameter entity's text
    // is read as declarations; an external one is not fetched.
    bool parameter_reference(char*& q, int nesting) {
        char* percent = q;
        ++q;
        std::string_view name;
        if (!decl_name(q, name)) return false;
        if (!decl_more(q)) return false;
        if (*q != ';') {
            fail(q, "a parameter entity reference must end with \";\"");
            return false;
        }
        ++q;
        parameter_references_ = true;
        const Entity* entity = find_entity("%" + std::string(name));
        if (!entity || entity->external) return true;
        if (nesting >= static_cast<int>(limits_.max_entity_depth)) {
            fail_limit(percent, "entities nest more than " +
                                    std::to_string(limits_.max_entity_depth) + " deep");
            return false;
        }
        for (const std::string& open : parameter_stack_)
            if (open == entity->name) {
                fail(percent,
                     "the parameter entity \"" + std::string(name) + "\" refers to itself");
                return false;
            }
        expanded_ += entity->text.size() + 1;
        if (expanded_ > limits_.max_entity_expansion) {
            fail_limit(percent, "entity expansion exceeds the limit of " +
                                    std::to_string(limits_.max_entity_expansion) + " bytes");
            return false;
        }
        // Read the text as a piece of its own; the nesting is bounded by the
        // depth limit above, so this recursion is too.
        std::string text = entity->text;
        char* saved_end = end_;
        char* saved_decl = decl_start_;
        const std::uint64_t saved_base = base_offset_;
        parameter_stack_.push_back(entity->name);
        end_ = text.data() + text.size();
        char* r = text.data();
        decl_start_ = r;
        const bool ok = internal_subset(r, nesting + 1);
        parameter_stack_.pop_back();
        end_ = saved_end;
        decl_start_ = saved_decl;
        (void)saved_base;
        if (!ok) {
            if (decl_cut_) {
                decl_cut_ = false;
                fail(percent, "a declaration in the parameter entity \"" + std::string(name) +
                                  "\" is not complete");
            } else {
                failure_.offset = offset_of(percent);
                failure_.message += " (in the parameter entity \"" + std::string(name) + "\")";
            }
            return false;
        }
        return true;
    }

    // elementdecl ::= '<!ELEMENT' S Name S contentspec S? '>'
    bool element_declaration(char*& q) {
        std::string_view name;
        if (!require_space(q) || !decl_name(q, name) || !require_space(q)) return false;
        if (decl_keyword(q, "EMPTY") || (!decl_cut_ && decl_keyword(q, "ANY")))
            return end_declaration(q);
        if (decl_cut_) return false;
        if (*q != '(') {
            fail(q, "expected EMPTY, ANY or \"(\" in the element declaration");
            return false;
        }
        char* open = q;
        ++q;
        skip_decl_space(q);
        if (!decl_more(q)) return false;
        if (decl_keyword(q, "#PCDATA")) return mixed_content(q);
        if (decl_cut_) return false;
        q = open;
        return children_content(q) && end_declaration(q);
    }

    // Mixed ::= '(' S? '#PCDATA' (S? '|' S? Name)* S? ')*' | '(' S? '#PCDATA' S? ')'
    bool mixed_content(char*& q) {
        bool names = false;
        for (;;) {
            skip_decl_space(q);
            if (!decl_more(q)) return false;
            if (*q == ')') {
                ++q;
                if (!decl_more(q)) return false;
                if (*q == '*')
                    ++q;
                else if (names) {
                    fail(q, "mixed content with element names must end with \")*\"");
                    return false;
                }
                return end_declaration(q);
            }
            if (*q != '|') {
                fail(q, "expected \"|\" or \")\" in mixed content");
                return false;
            }
            ++q;
            skip_decl_space(q);
            std::string_view name;
            if (!decl_name(q, name)) return false;
            names = true;
        }
    }

    // children ::= (choice | seq) ('?' | '*' | '+')?, nested groups kept on
    // an explicit stack of their separators.
    bool children_content(char*& q) {
        std::vector<char> separators;  // per open group: 0, ',' or '|'
        for (;;) {
            // A content particle: a group opening or a name.
            skip_decl_space(q);
            if (!decl_more(q)) return false;
            if (*q == '(') {
                separators.push_back(0);
                ++q;
                continue;
            }
            std::string_view name;
            if (!decl_name(q, name)) return false;
            if (!decl_more(q)) return false;
            if (*q == '?' || *q == '*' || *q == '+') ++q;
            // Separators and group ends after it.
            for (;;) {
                skip_decl_space(q);
                if (!decl_more(q)) return false;
                if (*q == ')') {
                    separators.pop_back();
                    ++q;
                    if (!decl_more(q)) return false;
                    if (*q == '?' || *q == '*' || *q == '+') ++q;
                    if (separators.empty()) return true;
                    continue;
                }
                if (*q == ',' || *q == '|') {
                    if (separators.back() && separators.back() != *q) {
                        fail(q, "\",\" and \"|\" cannot be mixed in one group");
                        return false;
                    }
                    separators.back() = *q;
                    ++q;
                    break;
                }
                fail(q,
                     "expected \",\", \"|\" or \")\" in the content model, found " + describe(q));
                return false;
            }
        }
    }

    // AttlistDecl ::= '<!ATTLIST' S Name AttDef* S? '>'
    bool attlist_declaration(char*& q) {
        std::string_view element;
        if (!require_space(q) || !decl_name(q, element)) return false;
        for (;;) {
            const bool spaced = skip_decl_space(q);
            if (!decl_more(q)) return false;
            if (*q == '>') {
                ++q;
                return true;
            }
            if (!spaced) {
                fail(q, "expected a space before the attribute definition");
                return false;
            }
            std::string_view attribute;
            if (!decl_name(q, attribute) || !require_space(q)) return false;
            bool cdata = false;
            if (decl_keyword(q, "CDATA")) {
                cdata = true;
            } else if (!decl_cut_ && (decl_keyword(q, "IDREFS") || decl_keyword(q, "IDREF") ||
                                      decl_keyword(q, "ID") || decl_keyword(q, "ENTITY") ||
                                      decl_keyword(q, "ENTITIES") || decl_keyword(q, "NMTOKENS") ||
                                      decl_keyword(q, "NMTOKEN"))) {
            } else if (!decl_cut_ && decl_keyword(q, "NOTATION")) {
                if (!require_space(q) || !enumeration(q, true)) return false;
            } else if (!decl_cut_ && decl_more(q) && *q == '(') {
                if (!enumeration(q, false)) return false;
            } else {
                if (!decl_cut_) fail(q, "expected an attribute type, found " + describe(q));
                return false;
            }
            if (decl_cut_) return false;
            if (!cdata) {
                std::string key(element);
                key += '\0';
                key += attribute;
                non_cdata_.insert(std::move(key));
            }
            if (!require_space(q)) return false;
            if (decl_keyword(q, "#REQUIRED") || (!decl_cut_ && decl_keyword(q, "#IMPLIED")))
                continue;
            if (decl_cut_) return false;
            if (decl_keyword(q, "#FIXED")) {
                if (!require_space(q)) return false;
            }
            if (decl_cut_) return false;
            if (!default_value(q)) return false;
        }
    }

    // A default attribute value: checked as a value in a tag is.
    bool default_value(char*& q) {
        if (!decl_more(q)) return false;
        if (*q != '"' && *q != '\'') {
            fail(q, "expected #REQUIRED, #IMPLIED, #FIXED or a quoted default value");
            return false;
        }
        const char quote = *q;
        char* close =
            static_cast<char*>(std::memchr(q + 1, quote, static_cast<std::size_t>(end_ - q - 1)));
        if (!close) {
            decl_cut_ = true;
            return false;
        }
        // Checked on a copy: the declaration's bytes stay as they are.
        std::string copy(q + 1, static_cast<std::size_t>(close - q));
        char* saved_end = end_;
        end_ = copy.data() + copy.size();
        char* value_end = nullptr;
        char* after = nullptr;
        const std::string saved_buffer = value_buffer_;
        reading_copy_ = true;
        const Outcome outcome = read_value(q, copy.data(), quote, value_end, after);
        reading_copy_ = false;
        value_buffer_ = saved_buffer;
        end_ = saved_end;
        if (outcome != Outcome::DONE) {
            failure_.offset = offset_of(q);
            return false;
        }
        q = close + 1;
        return true;
    }

    // Enumeration or NotationType's list.
    bool enumeration(char*& q, bool names) {
        if (!decl_more(q)) return false;
        if (*q != '(') {
            fail(q, "expected \"(\"");
            return false;
        }
        ++q;
        for (;;) {
            skip_decl_space(q);
            std::string_view name;
            if (names ? !decl_name(q, name) : !decl_nmtoken(q)) return false;
            skip_decl_space(q);
            if (!decl_more(q)) return false;
            if (*q == ')') {
                ++q;
                return true;
            }
            if (*q != '|') {
                fail(q, "expected \"|\" or \")\" in the list of values");
                return false;
            }
            ++q;
        }
    }

    // EntityDecl ::= '<!ENTITY' S Name S EntityDef S? '>' | '<!ENTITY' S '%' S Name S PEDef S? '>'
    bool entity_declaration(char*& q) {
        if (!require_space(q)) return false;
        bool parameter = false;
        if (*q == '%') {
            parameter = true;
            ++q;
            if (!require_space(q)) return false;
        }
        std::string_view name;
        if (!decl_name(q, name) || !require_space(q)) return false;
        Entity entity;
        entity.parameter = parameter;
        entity.name = parameter ? "%" + std::string(name) : std::string(name);
        if (*q == '"' || *q == '\'') {
            if (!entity_value(q, entity)) return false;
        } else {
            if (!external_id(q, false)) return false;
            entity.external = true;
            const bool spaced = skip_decl_space(q);
            if (!decl_more(q)) return false;
            if (*q != '>') {
                if (!spaced) {
                    fail(q, "expected a space before NDATA");
                    return false;
                }
                if (!decl_keyword(q, "NDATA")) {
                    if (!decl_cut_) fail(q, "expected NDATA or \">\", found " + describe(q));
                    return false;
                }
                if (parameter) {
                    fail(q, "a parameter entity cannot be unparsed (NDATA)");
                    return false;
                }
                std::string_view notation;
                if (!require_space(q) || !decl_name(q, notation)) return false;
                entity.unparsed = true;
            }
        }
        if (!end_declaration(q)) return false;
        // The first declaration binds; later ones are ignored.
        const std::string key = entity.name;
        if (!parameter && predefined_entity(name)) return true;
        entities_.emplace(key, std::move(entity));
        return true;
    }

    // EntityValue: character references replaced, general entity
    // references kept (checked for form), no parameter entity references
    // (they are not allowed inside declarations of the internal subset).
    bool entity_value(char*& q, Entity& entity) {
        const char quote = *q;
        char* r = q + 1;
        for (;;) {
            if (r == end_) {
                decl_cut_ = true;
                return false;
            }
            const char c = *r;
            if (c == quote) break;
            if (c == '%') {
                if (parameter_stack_.empty()) {
                    fail(r,
                         "a parameter entity reference is not allowed inside a declaration in the "
                         "internal subset");
                    return false;
                }
                fail(r,
                     "a parameter entity reference inside an entity value is not supported here");
                return false;
            }
            if (c == '&') {
                char* amp = r;
                char32_t code = 0;
                std::string_view name;
                const Outcome outcome = read_reference(decl_start_, r, code, name);
                if (outcome == Outcome::MORE) {
                    decl_cut_ = true;
                    return false;
                }
                if (outcome != Outcome::DONE) return false;
                if (name.empty() && amp[1] == '#') {
                    append_utf8(entity.text, code);
                    if (code == '<') entity.has_lt = true;
                } else {
                    entity.text.append(amp, static_cast<std::size_t>(r - amp));
                }
                continue;
            }
            if (c == '\r') {
                if (r + 1 < end_ && r[1] == '\n') ++r;
                entity.text += '\n';
                ++r;
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) {
                if (c != '\t' && c != '\n') {
                    Outcome outcome = Outcome::DONE;
                    const std::size_t length = check_char(r, decl_start_, outcome);
                    if (!length) {
                        if (outcome == Outcome::MORE) decl_cut_ = true;
                        return false;
                    }
                    entity.text.append(r, length);
                    r += length;
                    continue;
                }
            }
            if (c == '<') entity.has_lt = true;
            entity.text += c;
            ++r;
        }
        q = r + 1;
        return true;
    }

    // NotationDecl ::= '<!NOTATION' S Name S (ExternalID | PublicID) S? '>'
    bool notation_declaration(char*& q) {
        std::string_view name;
        if (!require_space(q) || !decl_name(q, name) || !require_space(q)) return false;
        return external_id(q, true) && end_declaration(q);
    }

    // ---- state ----

    Builder& builder_;
    Limits limits_;
    State state_ = State::START;
    State resume_ = State::START;  // where a streamed body began
    char* buffer_ = nullptr;       // start of the current piece
    char* p_ = nullptr;
    char* end_ = nullptr;
    char* consumed_ = nullptr;
    bool final_ = true;
    std::uint64_t base_offset_ = 0;  // of buffer_ in the document
    std::size_t counted_ = 0;        // bytes of the piece whose lines are counted
    std::uint64_t line_ = 1;
    std::uint64_t line_start_ = 0;
    ParseError failure_;

    std::size_t depth_ = 0;         // open elements
    std::vector<Open> open_;        // the open elements, innermost last
    std::size_t placed_ = 0;        // how many of them, from the outermost, have their place
    std::string names_;             // their names, end to end, when checking
    std::uint64_t tag_offset_ = 0;  // of the start tag being read
    bool tag_pending_ = false;      // whether the line count has not passed it yet
    Position tag_where_;            // its place, once the count passed it
    std::vector<Source> sources_;
    std::vector<std::string_view> seen_;
    std::unordered_set<std::string_view> seen_set_;
    std::string value_buffer_;
    bool value_in_place_ = true;

    std::unordered_map<std::string, Entity> entities_;
    std::unordered_set<std::string> non_cdata_;
    std::vector<std::string> parameter_stack_;
    std::uint64_t expanded_ = 0;
    bool standalone_ = false;
    bool external_subset_ = false;
    bool parameter_references_ = false;
    bool decl_cut_ = false;
    bool reading_copy_ = false;  // a default value, read on a copy of its own
    char* decl_start_ = nullptr;
    std::string declared_encoding_;
};

template <class Builder>
Reader<Builder>::Reader(Builder& builder, const Limits& limits)
    : body_(std::make_unique<ReaderBody<Builder>>(builder, limits)) {}

template <class Builder>
Reader<Builder>::~Reader() = default;

template <class Builder>
Outcome Reader<Builder>::read(char* begin, char* end, bool final) {
    return body_->read(begin, end, final);
}

template <class Builder>
char* Reader<Builder>::consumed() const {
    return body_->consumed();
}

template <class Builder>
void Reader<Builder>::discard(const char* upto) {
    body_->discard(upto);
}

template <class Builder>
void Reader<Builder>::rebase(char* begin) {
    body_->rebase(begin);
}

template <class Builder>
std::uint64_t Reader<Builder>::offset_in_piece(std::size_t bytes) const {
    return body_->offset_in_piece(bytes);
}

template <class Builder>
ParseError Reader<Builder>::error() {
    return body_->error();
}

template <class Builder>
void Reader<Builder>::fail_with(ParseError::Kind kind, std::uint64_t offset, std::string message) {
    body_->fail_with(kind, offset, std::move(message));
}

template <class Builder>
const std::string& Reader<Builder>::declared_encoding() const {
    return body_->declared_encoding();
}

template class Reader<CheckOnly>;
template class Reader<TreeBuilder>;

}  // namespace plumex::internal
