// Slash paths of tag names, e.g. `catalog/book[2]/title` or `*/item`.
#ifndef PLUMEX_TOOLS_PATH_H
#define PLUMEX_TOOLS_PATH_H
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <plumex/xml.h>

namespace plumex::tool {

/// PathStep: one step of a path: a tag name (or any tag) and an optional
/// 1-based index among the siblings that match it.
struct PathStep {
    std::string name;
    bool any_name = false;    ///< the step was `*`
    std::uint64_t index = 0;  ///< 0: every match; n: only the n-th
};

/// parse_path: the steps of `path`, separated by `/`; one leading `/` is
/// allowed. A step is a tag name or `*`, optionally followed by `[N]`, N >= 1.
/// Returns why the path is malformed (an empty step, a bad index, a bracket
/// that does not enclose an index).
std::expected<std::vector<PathStep>, std::string> parse_path(std::string_view path);

/// select: the elements that `steps` reach, in document order. The first
/// step matches the root itself; each further step matches among the
/// children of what the previous step reached, and `[N]` picks the N-th
/// match below each of those elements.
std::vector<const XMLElement*> select(const XMLElement& root, const std::vector<PathStep>& steps);

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_PATH_H
