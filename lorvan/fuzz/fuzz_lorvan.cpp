// Drives the tree with a byte string read as a program of operations and
// checks it against std::multiset<int32_t> after each one. Any difference,
// and any broken red-black property or link, stops the run.
//
// Each operation is one byte: its low two bits choose insert, erase of a
// held node, erase of a found key, or to_array; the other six bits give the
// key (so keys repeat often) or the index or length it needs.
#include <lorvan.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lorvan::Lorvan tree;
    std::multiset<std::int32_t> model;
    std::vector<lorvan::NodeHandle> held;

    for (std::size_t i = 0; i < size; ++i) {
        const unsigned operation = data[i] & 3u;
        const unsigned argument = data[i] >> 2;
        const std::int32_t key = static_cast<std::int32_t>(argument) - 32;
        switch (operation) {
            case 0: {
                lorvan::NodeHandle node = tree.lorvan_insert(key);
                require(node && node->key == key);
                model.insert(key);
                held.push_back(std::move(node));
                break;
            }
            case 1: {
                if (held.empty()) break;
                std::size_t index = argument % held.size();
                lorvan::NodeHandle node = std::move(held[index]);
                held[index] = std::move(held.back());
                held.pop_back();
                require(tree.erase(node));
                model.erase(model.find(node->key));
                require(!tree.erase(node));
                break;
            }
            case 2: {
                lorvan::NodeHandle node = tree.lorvan_find(key);
                require((node != nullptr) == model.contains(key));
                if (!node) break;
                for (std::size_t j = 0; j < held.size(); ++j) {
                    if (held[j] != node) continue;
                    held[j] = std::move(held.back());
                    held.pop_back();
                    break;
                }
                require(tree.erase(node));
                model.erase(model.find(key));
                break;
            }
            default: {
                std::vector<std::int32_t> keys = tree.to_array(argument);
                require(keys.size() == std::min<std::size_t>(argument, model.size()));
                auto expected = model.begin();
                for (std::int32_t got : keys) require(got == *expected++);
                break;
            }
        }
        require(!tree.find_violation());
        require(tree.size() == model.size());
        if (!model.empty()) {
            require(tree.lorvan_min()->key == *model.begin());
            require(tree.lorvan_max()->key == *model.rbegin());
        }
    }
    return 0;
}
