// Uses the installed tree map as a program outside this repository would.
#include <trelm/lib.h>

#include <cstdio>
#include <string_view>
#include <vector>

int main() {
    auto bytes = [](std::string_view text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    trelm::BTree map = trelm::BTree::new_btree();
    // Both lengths match their seven-byte buffers, so keys and values are stored whole.
    map.add_entry(bytes("entry_1"), 7, bytes("value_1"), 7);
    map.add_entry(bytes("entry_2"), 7, bytes("value_2"), 7);
    map.remove_entry(bytes("entry_2"), 7);
    std::optional<trelm::Value> found = map.find_entry(bytes("entry_1"), 7);
    // Exactly one entry must remain after the removal, holding value_1. A nonzero exit status
    // reports any difference.
    if (!found || found->value != bytes("value_1") || map.list_entries().len != 1) {
        std::puts("consumer: unexpected map contents");
        return 1;
    }
    std::puts("consumer: ok");
    return 0;
}
