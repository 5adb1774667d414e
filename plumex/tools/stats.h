// Measuring an element tree: size, depth, text and the widest element.
#ifndef PLUMEX_TOOLS_STATS_H
#define PLUMEX_TOOLS_STATS_H
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <plumex/xml.h>

namespace plumex::tool {

/// TreeStats: what one walk over a tree counts.
struct TreeStats {
    std::uint64_t elements = 0;
    std::uint64_t max_depth = 0;   ///< levels; a lone root has depth 1
    std::uint64_t text_bytes = 0;  ///< bytes of all elements' values
    /// The element with the most children; the first in document order on a tie.
    const XMLElement* widest = nullptr;
    std::uint64_t widest_children = 0;
};

/// measure: counts `root`'s tree in one walk with an explicit stack.
TreeStats measure(const XMLElement& root);

/// path_to: the path of `target` inside `root` as `get` reads it: tag names
/// joined by `/`, with `[N]` after a name that several siblings share.
/// Empty when `target` is not in the tree.
std::string path_to(const XMLElement& root, const XMLElement* target);

/// StatsReport: the figures `stats` prints, whichever parser gave them.
struct StatsReport {
    std::uint64_t bytes = 0;
    std::uint64_t elements = 0;
    std::uint64_t max_depth = 0;
    std::uint64_t text_bytes = 0;
    std::string widest_path;
    std::uint64_t widest_children = 0;
    std::chrono::steady_clock::duration parse_time{};  ///< the median of the timed parses
    std::size_t parses = 0;
};

/// stats_text: the report's lines, each "name: value" and a line feed.
std::string stats_text(const StatsReport& report);

/// median_time: the median of `times`, which must not be empty; reorders it.
std::chrono::steady_clock::duration median_time(
    std::vector<std::chrono::steady_clock::duration>& times);

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_STATS_H
