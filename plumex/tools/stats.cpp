#include "stats.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

namespace plumex::tool {

namespace {

// An element whose children are being visited, and the next one to visit.
struct Frame {
    const XMLElement* element;
    std::size_t next_child;
};

// The `[N]` of `children[index]` among its same-named siblings, or 0 when
// its name is unique among them.
std::uint64_t sibling_index(const std::vector<XMLElement>& children, std::size_t index) {
    const std::string& name = children[index].tag_name;
    std::uint64_t before = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].tag_name != name) continue;
        ++total;
        if (i < index) ++before;
    }
    return total > 1 ? before + 1 : 0;
}

}  // namespace

// Pre-order over an explicit stack of frames, one per open level: constant
// machine stack at any depth. Loop invariant: `open` is the chain from the
// root to the element visited last, and each of its elements has been
// counted.
TreeStats measure(const XMLElement& root) {
    TreeStats stats;
    const auto visit = [&stats](const XMLElement& element, std::uint64_t depth) {
        ++stats.elements;
        stats.text_bytes += element.value.size();
        if (depth > stats.max_depth) stats.max_depth = depth;
        const std::uint64_t width = element.children.data.size();
        if (stats.widest == nullptr || width > stats.widest_children) {
            stats.widest = &element;
            stats.widest_children = width;
        }
    };
    visit(root, 1);
    std::vector<Frame> open{Frame{&root, 0}};
    while (!open.empty()) {
        Frame& frame = open.back();
        const auto& children = frame.element->children.data;
        if (frame.next_child == children.size()) {
            open.pop_back();
            continue;
        }
        const XMLElement& child = children[frame.next_child++];
        visit(child, open.size() + 1);
        if (!child.children.data.empty()) open.push_back(Frame{&child, 0});
    }
    return stats;
}

// The same walk, stopped at `target`: the frames then spell its path.
std::string path_to(const XMLElement& root, const XMLElement* target) {
    std::vector<Frame> open{Frame{&root, 0}};
    const XMLElement* current = &root;
    while (current != target) {
        if (open.empty()) return {};
        Frame& frame = open.back();
        const auto& children = frame.element->children.data;
        if (frame.next_child == children.size()) {
            open.pop_back();
            continue;
        }
        current = &children[frame.next_child++];
        open.push_back(Frame{current, 0});
    }
    // open[i + 1].element is child next_child - 1 of open[i].element.
    std::string path = root.tag_name;
    for (std::size_t i = 0; i + 1 < open.size(); ++i) {
        const auto& siblings = open[i].element->children.data;
        const std::size_t index = open[i].next_child - 1;
        path += '/';
        path += siblings[index].tag_name;
        if (const std::uint64_t n = sibling_index(siblings, index); n != 0) {
            path += '[' + std::to_string(n) + ']';
        }
    }
    return path;
}

std::string stats_text(const StatsReport& report) {
    const double seconds = std::chrono::duration<double>(report.parse_time).count();
    // A parse too short for the clock to see still gets a finite speed.
    const double speed = static_cast<double>(report.bytes) / 1e6 / std::max(seconds, 1e-9);
    const auto line = [](std::string_view name, const std::string& value) {
        return std::string(name) + ": " + value + "\n";
    };
    const auto number = [](std::uint64_t value) { return std::to_string(value); };
    char timing[96];
    // Microseconds below a millisecond, so that small documents show digits.
    const bool short_parse = seconds < 1e-3;
    std::snprintf(timing, sizeof timing, "%.3f %s (median of %zu parse%s)",
                  short_parse ? seconds * 1e6 : seconds * 1e3, short_parse ? "us" : "ms",
                  report.parses, report.parses == 1 ? "" : "s");
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f MB/s", speed);
    const char* const noun = report.widest_children == 1 ? " child)" : " children)";
    return line("bytes", number(report.bytes)) + line("elements", number(report.elements)) +
           line("max depth", number(report.max_depth)) +
           line("text bytes", number(report.text_bytes)) +
           line("widest element",
                report.widest_path + " (" + number(report.widest_children) + noun) +
           line("parse time", timing) + line("parse speed", rate);
}

std::chrono::steady_clock::duration median_time(
    std::vector<std::chrono::steady_clock::duration>& times) {
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    return *middle;
}

}  // namespace plumex::tool
