#include "printer.h"

#include <algorithm>
#include <vector>

namespace plumex::tool {

namespace {

void write_indent(Output& out, std::size_t level, std::size_t indent) {
    out.repeat(' ', std::min(level, MAX_INDENTED_LEVELS) * indent);
}

void write_open_tag(Output& out, const XMLElement& element) {
    out.write(element.tag_name.starts_with('/') ? "< " : "<");
    out.write(element.tag_name);
    out.write(">");
}

void write_close_tag(Output& out, const XMLElement& element) {
    out.write("</");
    out.write(element.tag_name);
    out.write(">\n");
}

// A leaf on one line; an element with children opens its own line and is
// closed by the walk once its children are written.
void write_element_start(Output& out, const XMLElement& element, std::size_t level,
                         std::size_t indent) {
    write_indent(out, level, indent);
    write_open_tag(out, element);
    if (element.children.data.empty()) {
        out.write(element.value);
        write_close_tag(out, element);
    } else {
        out.write("\n");
    }
}

// An element with children whose children are being written.
struct Frame {
    const XMLElement* element;
    std::size_t next_child;
};

}  // namespace

// Depth-first over an explicit stack, so any depth prints in constant
// machine stack. Loop invariant: `open` holds, outermost first, the elements
// whose open tag is written and whose closing tag is not; the element at
// index i is at level i, and each frame's children before `next_child` are
// written completely.
void print_tree(const XMLElement& root, std::size_t indent, Output& out) {
    write_element_start(out, root, 0, indent);
    if (root.children.data.empty()) return;
    std::vector<Frame> open{Frame{&root, 0}};
    while (!open.empty() && !out.failed()) {
        Frame& frame = open.back();
        const auto& children = frame.element->children.data;
        if (frame.next_child < children.size()) {
            const XMLElement& child = children[frame.next_child++];
            write_element_start(out, child, open.size(), indent);
            if (!child.children.data.empty()) open.push_back(Frame{&child, 0});
            continue;
        }
        const XMLElement& done = *frame.element;
        open.pop_back();
        write_indent(out, open.size(), indent);
        write_close_tag(out, done);
    }
}

}  // namespace plumex::tool
