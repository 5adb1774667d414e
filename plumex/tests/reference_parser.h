// A plain model of the parser for differential checks: the state machine
// driven by the public tokenizer and transition table, with standard
// containers for its stacks and each child inserted at the front of its
// parent, exactly as the algorithm reads. Slow (quadratic in the number of
// children) and only meant for small documents.
#ifndef PLUMEX_TESTS_REFERENCE_PARSER_H
#define PLUMEX_TESTS_REFERENCE_PARSER_H
#include <plumex/lib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumex_test {

// What a parse leaves in the parser besides its result.
struct Leftovers {
    plumex::ParseState state = plumex::ParseState::State1;
    std::uint64_t position = 0;
    std::uint64_t depth = 0;
    std::vector<std::string> tags;
    std::vector<std::string> values;
    // Completed elements paired with the depth at which they closed; entries deeper than a closing
    // parent become its children.
    std::vector<std::pair<plumex::XMLElement, std::uint64_t>> completed;
};

// The result of parsing `text`; with `leftovers`, also what the parser holds
// afterwards.
inline plumex::ParseResult reference_parse(std::string_view text, Leftovers* leftovers = nullptr) {
    using plumex::ParseState;
    using plumex::XMLElement;
    using plumex::XMLTokenType;

    // A real parser serves only as the tokenizer: its input is assigned directly, and its own
    // state and stacks are not read by this model.
    plumex::XMLParser tokenizer = plumex::XMLParser::create();
    tokenizer.input = std::string(text);
    ParseState state = ParseState::State1;
    std::uint64_t depth = 0;
    std::vector<std::string> tags;
    std::vector<std::string> values;
    std::vector<std::pair<XMLElement, std::uint64_t>> completed;
    // Moves the stacks into *leftovers once run returns, on success and failure alike; with a null
    // pointer nothing is kept.
    const auto keep_leftovers = [&] {
        if (!leftovers) return;
        *leftovers = Leftovers{state,           tokenizer.position, depth,
                               std::move(tags), std::move(values),  std::move(completed)};
    };
    const auto run = [&]() -> plumex::ParseResult {
        while (std::optional<plumex::XMLToken> token = tokenizer.get_next_token()) {
            const XMLTokenType type = token->token_type;
            // Text tokens carrying no data are skipped before the transition, so they never reach
            // the table.
            if (type == XMLTokenType::Text && !token->data) continue;
            const ParseState next = plumex::XMLParser::translate(state, type);
            // On error the state stays unchanged, and the reported position is the tokenizer's,
            // already past the offending token.
            if (next == ParseState::StateError) {
                return std::unexpected("Parser error at byte position " +
                                       std::to_string(tokenizer.position) + " (state " +
                                       std::string(plumex::to_string(state)) + ", token " +
                                       std::string(plumex::to_string(type)) + ")");
            }
            // Each action keys on the state before the transition and uses the token that leaves
            // it: the tag name in State2, the text or a child's open tag in State4, the closing
            // name in State6, and the final `>` in State7.
            switch (state) {
                case ParseState::State2:
                    tags.push_back(*token->data);
                    ++depth;
                    break;
                case ParseState::State4:
                    // A token without data pushes an empty value, which keeps exactly one value
                    // per open tag.
                    values.push_back(token->data ? *token->data : std::string());
                    break;
                case ParseState::State6:
                    // With no tag open the name is not compared; State7 then reports the underflow
                    // instead.
                    if (!tags.empty() && tags.back() != *token->data) {
                        return std::unexpected("Mismatched closing tag: expected </" + tags.back() +
                                               "> got </" + *token->data + ">");
                    }
                    break;
                case ParseState::State7: {
                    if (tags.empty())
                        return std::unexpected(
                            std::string("tag stack underflow while finishing element"));
                    --depth;
                    std::string tag = std::move(tags.back());
                    tags.pop_back();
                    std::string value;
                    if (!values.empty()) {
                        value = std::move(values.back());
                        values.pop_back();
                    }
                    XMLElement current = XMLElement::create(std::move(tag), std::move(value));
                    // For `<r><p>1</p><q>2</q></r>`, p and q complete at depth 1. Closing r drops
                    // depth to 0, then pops q and then p from the back, pushing each to the front,
                    // so r's children read p, q.
                    while (!completed.empty() && completed.back().second > depth) {
                        current.children.push_front(std::move(completed.back().first));
                        completed.pop_back();
                    }
                    completed.emplace_back(std::move(current), depth);
                    break;
                }
                default:
                    break;
            }
            state = next;
        }
        // Only the last completed entry is returned and removed; earlier top-level elements stay
        // in completed for the leftovers.
        if (completed.empty()) return std::unexpected(std::string("No root element found"));
        XMLElement last = std::move(completed.back().first);
        completed.pop_back();
        return last;
    };
    plumex::ParseResult result = run();
    keep_leftovers();
    return result;
}

}  // namespace plumex_test

#endif  // PLUMEX_TESTS_REFERENCE_PARSER_H
