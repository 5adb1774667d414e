// The element tree: building, copying, comparing and destroying elements.
// Every walk over a tree uses an explicit work list, so depth costs heap,
// never stack.
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "plumex/xml.h"

namespace plumex {

namespace {

// Room for the children of a new element before its first regrowth.
constexpr std::uint64_t INITIAL_CHILD_CAPACITY = 4;

}  // namespace

XMLElement::XMLElement(std::string&& tag_name, std::string&& value, std::uint64_t child_capacity)
    : tag_name(std::move(tag_name)),
      value(std::move(value)),
      children(Vector<XMLElement>::create(child_capacity)) {}

XMLElement XMLElement::create(std::string tag_name, std::string value) {
    return XMLElement(std::move(tag_name), std::move(value), INITIAL_CHILD_CAPACITY);
}

// Copies level by level. Loop invariant: every pair on `pending` is a source
// node and its copy, the copy holding the source's texts but no children yet.
// A copy's children vector is sized before its children are made, so the
// addresses pushed for them stay valid.
XMLElement::XMLElement(const XMLElement& other)
    : tag_name(other.tag_name), value(other.value), children(Vector<XMLElement>::create(0)) {
    std::vector<std::pair<const XMLElement*, XMLElement*>> pending;
    pending.emplace_back(&other, this);
    while (!pending.empty()) {
        auto [source, copy] = pending.back();
        pending.pop_back();
        const auto& from = source->children.data;
        copy->children.reserve(from.size());
        for (const XMLElement& child : from) {
            copy->children.push_back(
                XMLElement(std::string(child.tag_name), std::string(child.value), 0));
        }
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (!from[i].children.data.empty()) {
                pending.emplace_back(&from[i], &copy->children.data[i]);
            }
        }
    }
}

void XMLElement::swap(XMLElement& other) noexcept {
    tag_name.swap(other.tag_name);
    value.swap(other.value);
    std::swap(children, other.children);
}

// Both assignments build the new content first and drop the old content last,
// so assigning from a node inside this element's own subtree is safe.
XMLElement& XMLElement::operator=(const XMLElement& other) {
    XMLElement copy(other);
    swap(copy);
    return *this;
}

XMLElement& XMLElement::operator=(XMLElement&& other) noexcept {
    XMLElement taken(std::move(other));
    swap(taken);
    return *this;
}

// Destroys the subtree below this element without recursion. The children
// arrays of elements that have children go on a work list, so that those
// elements die childless, one level deep; each array taken off the list in
// turn hands over the children arrays of its own elements the same way.
// Loop invariant: every element not yet destroyed is in an array on
// `pending` or below one that is. Only arrays (not elements) are moved, and
// a tree whose children are all leaves needs no work list at all.
void XMLElement::destroy_descendants() noexcept {
    std::vector<Vector<XMLElement>> pending;
    // Takes the children arrays of `elements` onto the work list. Without
    // memory for the list, the rest is left to ordinary destruction, which
    // starts a work list of its own one level further down.
    const auto detach_children = [&pending](Vector<XMLElement>& elements) noexcept {
        for (XMLElement& element : elements.data) {
            if (element.children.data.empty()) continue;
            try {
                pending.push_back(std::move(element.children));
            } catch (const std::bad_alloc&) {
                return;
            }
        }
    };
    detach_children(children);
    while (!pending.empty()) {
        Vector<XMLElement> elements = std::move(pending.back());
        pending.pop_back();
        detach_children(elements);
    }
}

bool operator==(const XMLElement& left, const XMLElement& right) {
    std::vector<std::pair<const XMLElement*, const XMLElement*>> pending;
    pending.emplace_back(&left, &right);
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (a->tag_name != b->tag_name || a->value != b->value ||
            a->children.data.size() != b->children.data.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a->children.data.size(); ++i) {
            pending.emplace_back(&a->children.data[i], &b->children.data[i]);
        }
    }
    return true;
}

StackElement StackElement::create(XMLElement element, std::uint64_t depth) {
    return StackElement{std::move(element), depth};
}

}  // namespace plumex
