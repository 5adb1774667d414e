#include "memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace plumex::tool {

namespace {

// Peak bytes per element while parsing and once built (the element, its
// place on the parser's work stacks, its share of children arrays), measured
// on wide and on deep documents and rounded up.
constexpr std::uint64_t BYTES_PER_ELEMENT = 192;

// A value of /proc/meminfo in bytes ("MemAvailable:  123 kB"), or absent.
std::optional<std::uint64_t> meminfo_bytes(const char* key) noexcept {
    std::FILE* file = std::fopen("/proc/meminfo", "re");
    if (file == nullptr) return std::nullopt;
    std::optional<std::uint64_t> bytes;
    char line[256];
    const std::size_t key_length = std::strlen(key);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long kib = 0;
        if (std::strncmp(line, key, key_length) == 0 && line[key_length] == ':' &&
            std::sscanf(line + key_length + 1, "%llu", &kib) == 1) {
            bytes = std::uint64_t{kib} * 1024;
            break;
        }
    }
    std::fclose(file);
    return bytes;
}

}  // namespace

std::uint64_t tree_bytes_estimate(std::string_view text) noexcept {
    const auto opening_bytes =
        static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '<'));
    return opening_bytes / 2 * BYTES_PER_ELEMENT + 2 * std::uint64_t{text.size()};
}

std::optional<std::uint64_t> available_memory() noexcept {
    std::optional<std::uint64_t> available = meminfo_bytes("MemAvailable");
    if (available) *available += meminfo_bytes("SwapFree").value_or(0);
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto address_space = static_cast<std::uint64_t>(limit.rlim_cur);
        available = available ? std::min(*available, address_space) : address_space;
    }
    return available;
}

}  // namespace plumex::tool
