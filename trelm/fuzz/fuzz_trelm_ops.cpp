// fuzz_trelm_ops: reads the input as a list of map operations, applies them
// to the tree map and to a std::map beside it, and stops the program when
// the two answer differently or the tree breaks one of its invariants.
//
// Each operation: one byte (operation in its low 2 bits), one byte of key
// length (up to 31), the key bytes, and for add one byte of value length
// (up to 15) and the value bytes. Input that runs out ends the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "../tests/tree_shape.h"

namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool byte(std::uint8_t& out) {
        if (at_ >= size_) return false;
        out = data_[at_++];
        return true;
    }
    bool text(std::size_t length, std::string& out) {
        if (size_ - at_ < length) return false;
        out.assign(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using trelm_test::bytes;
    Reader input(data, size);
    trelm::BTree map = trelm::BTree::new_btree();
    std::map<std::string, std::string> model;
    std::uint8_t operation;
    std::uint8_t length;
    std::string key;
    std::string value;
    while (input.byte(operation) && input.byte(length) && input.text(length & 31, key)) {
        switch (operation & 3) {
            case 0:
            case 1:
                if (!input.byte(length) || !input.text(length & 15, value)) break;
                map.add_entry(bytes(key), key.size(), bytes(value), value.size());
                model[key] = value;
                break;
            case 2:
                map.remove_entry(bytes(key), key.size());
                model.erase(key);
                break;
            default:
                break;
        }
        std::optional<trelm::Value> found = map.find_entry(bytes(key), key.size());
        auto expected = model.find(key);
        require(found.has_value() == (expected != model.end()));
        if (found) require(trelm_test::text(found->value) == expected->second);
    }

    trelm_test::Shape shape = trelm_test::inspect(map.node);
    require(shape.problem.empty() && shape.count == model.size());
    require(shape.depth <= trelm_test::balanced_depth_bound(model.size()));
    trelm::EntryList list = map.list_entries();
    require(list.len == model.size());
    for (const trelm::Entry& entry : list.entries) {
        auto at = model.find(trelm_test::text(entry.key.key));
        require(at != model.end() && at->second == trelm_test::text(entry.value.value));
    }
    return 0;
}
