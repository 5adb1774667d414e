#include "path.h"

#include <charconv>

namespace plumex::tool {

namespace {

std::expected<PathStep, std::string> parse_step(std::string_view text) {
    PathStep step;
    if (text.ends_with(']')) {
        const std::size_t open = text.rfind('[');
        if (open == std::string_view::npos)
            return std::unexpected("unbalanced ']' in step '" + std::string(text) + "'");
        const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), step.index);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            step.index == 0) {
            return std::unexpected("index in step '" + std::string(text) +
                                   "' is not a number from 1 up");
        }
        text = text.substr(0, open);
    }
    // Brackets only ever enclose a step's index: a name holding one is a
    // mistyped index, never a tag to look for.
    if (text.find_first_of("[]") != std::string_view::npos) {
        const char bracket = text.find('[') != std::string_view::npos ? '[' : ']';
        return std::unexpected(std::string("unbalanced '") + bracket + "' in step '" +
                               std::string(text) + "'");
    }
    if (text.empty()) return std::unexpected(std::string("empty step in path"));
    step.any_name = text == "*";
    step.name = text;
    return step;
}

bool matches(const PathStep& step, const XMLElement& element) {
    return step.any_name || element.tag_name == step.name;
}

}  // namespace

std::expected<std::vector<PathStep>, std::string> parse_path(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    std::vector<PathStep> steps;
    for (;;) {
        const std::size_t slash = path.find('/');
        std::expected<PathStep, std::string> step = parse_step(path.substr(0, slash));
        if (!step) return std::unexpected(std::move(step.error()));
        steps.push_back(std::move(*step));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return steps;
}

// Level by level: the elements one step reaches are all at the same depth and
// in document order, so their matching children, taken parent by parent, are
// in document order too. No recursion, whatever the depth.
std::vector<const XMLElement*> select(const XMLElement& root, const std::vector<PathStep>& steps) {
    std::vector<const XMLElement*> reached;
    if (steps.empty()) return reached;
    if (matches(steps.front(), root) && steps.front().index <= 1) reached.push_back(&root);

    std::vector<const XMLElement*> next;
    for (std::size_t s = 1; s < steps.size() && !reached.empty(); ++s) {
        const PathStep& step = steps[s];
        next.clear();
        for (const XMLElement* parent : reached) {
            std::uint64_t seen = 0;
            for (const XMLElement& child : parent->children.data) {
                if (!matches(step, child)) continue;
                ++seen;
                if (step.index == 0) {
                    next.push_back(&child);
                } else if (seen == step.index) {
                    next.push_back(&child);
                    break;
                }
            }
        }
        reached.swap(next);
    }
    return reached;
}

}  // namespace plumex::tool
