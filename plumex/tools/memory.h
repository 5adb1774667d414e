// Whether a document's tree fits in memory, judged before it is built: with
// the system overcommitting memory, running out during the parse ends in the
// process being killed rather than in an error the tool could report.
#ifndef PLUMEX_TOOLS_MEMORY_H
#define PLUMEX_TOOLS_MEMORY_H
#include <cstdint>
#include <optional>
#include <string_view>

namespace plumex::tool {

/// Documents smaller than this are parsed without looking at the memory.
inline constexpr std::uint64_t MEMORY_CHECK_FROM_BYTES = std::uint64_t{16} << 20;

/// tree_bytes_estimate: about how much memory parsing `text` takes at its
/// peak: a share for each element (two `<` bytes each), room for copies of
/// all texts, and the document itself.
std::uint64_t tree_bytes_estimate(std::string_view text) noexcept;

/// available_memory: the memory the system can still give (available memory
/// and free swap), or the address-space limit when that is lower; absent
/// when neither is known.
std::optional<std::uint64_t> available_memory() noexcept;

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_MEMORY_H
