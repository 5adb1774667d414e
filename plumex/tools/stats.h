// Measuring an element tree: size, depth, text and the widest element.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace plumex::tool
