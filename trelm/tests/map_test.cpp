// The map operations: the contract the check program relies on, and the
// behaviour it leaves open (long keys, re-adding, absent keys, collisions,
// lengths that differ from their buffers, release).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

#include "tree_shape.h"

namespace {

using trelm::BTree;
using trelm_test::ByteArray;
using trelm_test::bytes;
using trelm_test::inspect;
using trelm_test::text;

// Adds a text key and value with lengths equal to their byte counts.
void add(BTree& map, std::string_view key, std::string_view value) {
    map.add_entry(bytes(key), key.size(), bytes(value), value.size());
}

// Looks a key up and returns its value as text, checking that the returned len matches the copied
// bytes.
std::optional<std::string> find(const BTree& map, std::string_view key) {
    std::optional<trelm::Value> found = map.find_entry(bytes(key), key.size());
    if (!found) return std::nullopt;
    EXPECT_EQ(found->len, found->value.size());
    return text(found->value);
}

// Lists the map as text pairs, checking along the way that every len agrees with its vector and
// that cap covers len.
std::vector<std::pair<std::string, std::string>> listing(const BTree& map) {
    trelm::EntryList list = map.list_entries();
    EXPECT_EQ(list.len, list.entries.size());
    EXPECT_GE(list.cap, list.len);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const trelm::Entry& entry : list.entries) {
        EXPECT_EQ(entry.key.len, entry.key.key.size());
        EXPECT_EQ(entry.value.len, entry.value.value.size());
        pairs.emplace_back(text(entry.key.key), text(entry.value.value));
    }
    return pairs;
}

TEST(MapTest, NewMapIsEmpty) {
    BTree map = BTree::new_btree();
    EXPECT_EQ(map.node, nullptr);
    EXPECT_EQ(map.get_entry_count(), 0u);
    trelm::EntryList list = map.list_entries();
    EXPECT_EQ(list.len, 0u);
    EXPECT_TRUE(list.entries.empty());
    // On an empty map a lookup gives an absent result and a removal does nothing, and no root
    // appears.
    EXPECT_EQ(find(map, "entry_1"), std::nullopt);
    map.remove_entry(bytes("entry_1"), 7);
    EXPECT_EQ(map.node, nullptr);
}

// The five test keys hash in strictly ascending order. Hash order therefore equals insertion
// order, which the FiveEntries listings rely on.
TEST(MapTest, EntryKeysRankInInsertionOrder) {
    std::array<std::uint32_t, 5> hashes{};
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        ByteArray key = bytes("entry_" + std::to_string(i + 1));
        hashes[i] = trelm::calc_key_hash(key, key.size());
    }
    EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
}

// A map holding entry_1 to entry_5 with value_1 to value_5, added in that order.
class FiveEntries : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 5; ++i) {
            add(map, "entry_" + std::to_string(i), "value_" + std::to_string(i));
        }
    }
    BTree map = BTree::new_btree();
};

TEST_F(FiveEntries, ListsInInsertionOrder) {
    EXPECT_EQ(listing(map),
              (std::vector<std::pair<std::string, std::string>>{{"entry_1", "value_1"},
                                                                {"entry_2", "value_2"},
                                                                {"entry_3", "value_3"},
                                                                {"entry_4", "value_4"},
                                                                {"entry_5", "value_5"}}));
    EXPECT_EQ(map.get_entry_count(), 5u);
}

// Removes the middle entry, then checks that inspect still finds the tree's invariants intact.
TEST_F(FiveEntries, RemovingTheMiddleKeepsTheOthersInOrder) {
    map.remove_entry(bytes("entry_3"), 7);
    EXPECT_EQ(listing(map),
              (std::vector<std::pair<std::string, std::string>>{{"entry_1", "value_1"},
                                                                {"entry_2", "value_2"},
                                                                {"entry_4", "value_4"},
                                                                {"entry_5", "value_5"}}));
    EXPECT_EQ(find(map, "entry_3"), std::nullopt);
    EXPECT_TRUE(inspect(map.node).problem.empty());
}

TEST_F(FiveEntries, LookupsLeaveTheMapUnchanged) {
    for (int round = 0; round < 3; ++round) {
        std::optional<trelm::Value> found = map.find_entry(bytes("entry_2"), 7);
        ASSERT_TRUE(found.has_value());
        found->value.assign(3, 0xff);  // the copy is the caller's own
    }
    EXPECT_EQ(find(map, "entry_2"), "value_2");
    EXPECT_EQ(map.get_entry_count(), 5u);
}

// entry_6 follows the stored keys, entry_ is a prefix of them, entry_10 extends one of them, the
// empty key has no bytes, and value_1 is a stored value rather than a key.
TEST_F(FiveEntries, RemovingAnAbsentKeyChangesNothing) {
    auto before = listing(map);
    const trelm::Node* root = map.node.get();
    for (std::string_view absent : {"entry_6", "entry_", "entry_10", "", "value_1"}) {
        map.remove_entry(bytes(absent), absent.size());
    }
    EXPECT_EQ(listing(map), before);
    // An unchanged root pointer shows that the tree was not rebalanced either.
    EXPECT_EQ(map.node.get(), root);
}

TEST_F(FiveEntries, ReAddingReplacesTheValue) {
    add(map, "entry_4", "changed");
    EXPECT_EQ(find(map, "entry_4"), "changed");
    EXPECT_EQ(map.get_entry_count(), 5u);
    const std::pair<std::string, std::string> changed{"entry_4", "changed"};
    // Index 3 is entry_4's place in the ascending listing, so the replaced value keeps the entry's
    // position.
    EXPECT_EQ(listing(map)[3], changed);
}

TEST_F(FiveEntries, FreeTreeEmptiesTheMap) {
    map.free_tree();
    EXPECT_EQ(map.node, nullptr);
    EXPECT_EQ(map.get_entry_count(), 0u);
    EXPECT_EQ(find(map, "entry_1"), std::nullopt);
    // The emptied map takes new entries like a fresh one.
    add(map, "entry_1", "again");
    EXPECT_EQ(find(map, "entry_1"), "again");
}

TEST_F(FiveEntries, HeldNodeOutlivesTheMap) {
    // The copied root handle shares ownership of the whole tree.
    std::shared_ptr<trelm::Node> root = map.node;
    std::uint64_t count = root->get_node_count();
    {
        // Moving the map into a scope that ends destroys the map's root handle. This test's copy
        // is left as the only owner.
        BTree dropped = std::move(map);
    }
    EXPECT_EQ(root->get_node_count(), count);
    // Seven bytes, since the root's value is one of value_1 to value_5.
    EXPECT_EQ(root->value.value.size(), 7u);
}

// Keys of different lengths and raw integer bytes never find each other's values.
TEST(MapTest, KeysOfDifferentLengthsCoexist) {
    // Keys that are prefixes of one another ({0x01}, {0x01, 0x00}, {0x01, 0, 0, 0}), the empty key
    // and a lone zero byte must remain eight distinct entries.
    const std::array<ByteArray, 8> keys{
        bytes("entry_1"),
        ByteArray{0x01, 0x00, 0x00, 0x00},
        ByteArray{0x0a, 0, 0, 0, 0, 0, 0, 0},
        ByteArray{0x09},
        ByteArray{0x01, 0x00},
        ByteArray{0x01},
        ByteArray{},
        ByteArray{0x00},
    };
    BTree map = BTree::new_btree();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Every value is "value_" followed by one digit, seven bytes in all.
        map.add_entry(keys[i], keys[i].size(), bytes("value_" + std::to_string(i)), 7);
    }
    EXPECT_EQ(map.get_entry_count(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::optional<trelm::Value> found = map.find_entry(ByteArray(keys[i]), keys[i].size());
        ASSERT_TRUE(found.has_value()) << i;
        EXPECT_EQ(text(found->value), "value_" + std::to_string(i));
    }
}

TEST(MapTest, ZeroBytesSurviveInKeysAndValues) {
    const ByteArray raw{0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    BTree map = BTree::new_btree();
    // The same buffer serves as key and value, and both keep their zero bytes and their full
    // length of 8.
    map.add_entry(raw, raw.size(), raw, raw.size());
    std::optional<trelm::Value> found = map.find_entry(raw, raw.size());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->value, raw);
    EXPECT_EQ(found->len, 8u);
    trelm::EntryList list = map.list_entries();
    ASSERT_EQ(list.len, 1u);
    EXPECT_EQ(list.entries[0].key.key, raw);
}

// Keys longer than the inline room are kept whole: keys that share their
// first bytes stay apart, and listings return every byte.
TEST(MapTest, LongKeysAreStoredWhole) {
    // Lengths just around the 10-byte inline key size (9 to 12) and far beyond it (255, 4096),
    // plus the empty key.
    const std::array<std::size_t, 9> lengths{0, 1, 9, 10, 11, 12, 16, 255, 4096};
    BTree map = BTree::new_btree();
    // Keys of equal length differ only in their last byte. Length 0 gives the empty key whatever
    // the last character.
    auto key_of = [](std::size_t length, char last) {
        std::string key(length, 'k');
        if (length != 0) key.back() = last;
        return key;
    };
    for (std::size_t length : lengths) {
        add(map, key_of(length, 'a'), "a" + std::to_string(length));
        add(map, key_of(length, 'b'), "b" + std::to_string(length));
    }
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        // The two empty keys are one key, so the later add of b0 replaced a0.
        const std::string first = (length == 0 ? "b" : "a") + std::to_string(length);
        EXPECT_EQ(find(map, key_of(length, 'a')), first);
        EXPECT_EQ(find(map, key_of(length, 'b')), "b" + std::to_string(length));
        if (length != 0) {
            EXPECT_EQ(find(map, key_of(length, 'c')), std::nullopt);
        }
    }
    // The empty key is one entry; every other length gives two.
    EXPECT_EQ(map.get_entry_count(), 2 * lengths.size() - 1);
    for (const auto& [key, value] : listing(map)) {
        // Each value ends in its key's length, so this confirms that listings return every key
        // byte. For example, the 4096-byte keys carry a4096 and b4096.
        EXPECT_EQ(std::to_string(key.size()), value.substr(1));
    }
    add(map, key_of(4096, 'a'), "replaced");
    EXPECT_EQ(find(map, key_of(4096, 'a')), "replaced");
    // Removes one of two 255-byte keys that share their first 254 bytes, leaving the other.
    map.remove_entry(bytes(key_of(255, 'b')), 255);
    EXPECT_EQ(find(map, key_of(255, 'b')), std::nullopt);
    EXPECT_EQ(find(map, key_of(255, 'a')), "a255");
    EXPECT_TRUE(inspect(map.node).problem.empty());
}

// A length beyond its buffer is cut to the buffer; a shorter one takes a prefix.
TEST(MapTest, LengthsThatDifferFromTheirBuffers) {
    BTree map = BTree::new_btree();
    // key_len 3 keeps "abc". value_len 100 exceeds the 5-byte buffer and is cut to 5, so the
    // stored value is "value".
    map.add_entry(bytes("abcdef"), 3, bytes("value"), 100);
    EXPECT_EQ(find(map, "abc"), "value");
    EXPECT_EQ(find(map, "abcdef"), std::nullopt);
    // key_len 1000 is cut to the 2 bytes of "xy", while value_len 4 keeps only "long".
    map.add_entry(bytes("xy"), 1000, bytes("long value"), 4);
    EXPECT_EQ(find(map, "xy"), "long");
    // Lookups are cut the same way. The first 2 bytes of "xyz" are "xy". key_len 99 on "ab" keeps
    // "ab", which was never stored.
    EXPECT_TRUE(map.find_entry(bytes("xyz"), 2).has_value());
    EXPECT_TRUE(map.find_entry(bytes("ab"), 99).has_value() == false);
    // Removal keys are cut too: the first 3 bytes of "abcz" remove "abc".
    map.remove_entry(bytes("abcz"), 3);
    EXPECT_EQ(find(map, "abc"), std::nullopt);
}

// Two different keys with one hash: each keeps and finds its own value.
TEST(MapTest, KeysWithEqualHashesCoexist) {
    // Random 8-byte keys until two share a hash (about 77 000 draws on average).
    std::unordered_map<std::uint32_t, std::string> seen;
    std::mt19937_64 random(7);
    std::string first;
    std::string second;
    // Stops at the first colliding pair or after 4 194 304 draws. Drawing the same key twice is
    // not a collision, and the key comparison skips it.
    for (std::uint32_t i = 0; i < (1u << 22) && first.empty(); ++i) {
        std::uint64_t draw = random();
        std::string key(reinterpret_cast<const char*>(&draw), sizeof draw);
        auto [at, inserted] = seen.emplace(trelm::calc_key_hash(bytes(key), key.size()), key);
        if (!inserted && at->second != key) {
            first = at->second;
            second = key;
        }
    }
    ASSERT_FALSE(first.empty()) << "no two keys with one hash found";
    ASSERT_EQ(trelm::calc_key_hash(bytes(first), first.size()),
              trelm::calc_key_hash(bytes(second), second.size()));

    BTree map = BTree::new_btree();
    add(map, first, "first");
    // Removing the not-yet-stored key of equal hash has to compare key bytes and leave first in
    // place.
    map.remove_entry(bytes(second), second.size());  // absent, equal hash
    EXPECT_EQ(find(map, first), "first");
    EXPECT_EQ(find(map, second), std::nullopt);

    add(map, second, "second");
    // Fifty fillers make the tree larger before the equal-hash keys are looked up again.
    for (int i = 0; i < 50; ++i) add(map, "filler" + std::to_string(i), "x");
    EXPECT_EQ(find(map, first), "first");
    EXPECT_EQ(find(map, second), "second");
    add(map, second, "second again");
    EXPECT_EQ(find(map, first), "first");
    EXPECT_EQ(find(map, second), "second again");
    // first, second and fifty fillers. Replacing second's value added no entry.
    EXPECT_EQ(map.get_entry_count(), 52u);
    EXPECT_TRUE(inspect(map.node).problem.empty());

    // Removing one of the equal-hash keys must leave the other findable.
    map.remove_entry(bytes(first), first.size());
    EXPECT_EQ(find(map, first), std::nullopt);
    EXPECT_EQ(find(map, second), "second again");
}

// Read-only operations may run together on one map.
TEST(MapTest, ConcurrentLookups) {
    BTree map = BTree::new_btree();
    constexpr int KEYS = 2000;
    for (int i = 0; i < KEYS; ++i) add(map, "key" + std::to_string(i), std::to_string(i));
    // One counter per reader thread, each written only by its own thread.
    std::array<int, 4> found{};
    std::vector<std::thread> readers;
    for (int& count : found) {
        readers.emplace_back([&map, &count] {
            for (int i = 0; i < KEYS; ++i) {
                if (find(map, "key" + std::to_string(i)) == std::to_string(i)) ++count;
            }
            // Adds zero when the listing holds all KEYS entries, so with every lookup successful
            // the count ends at KEYS.
            count += static_cast<int>(map.list_entries().len) - KEYS;
        });
    }
    for (std::thread& reader : readers) reader.join();
    for (int count : found) EXPECT_EQ(count, KEYS);
}

// Node handles may be held and released on several threads while the map
// that held the nodes goes away: every node is released once, none leaks.
TEST(MapTest, HandlesReleasedAcrossThreads) {
    BTree map = BTree::new_btree();
    for (int i = 0; i < 5000; ++i) add(map, "key" + std::to_string(i), "v");
    std::vector<std::shared_ptr<trelm::Node>> handles;
    // Collects a handle to every node below the root, using an explicit stack. The root itself is
    // held only by map.node.
    std::vector<trelm::Node*> walk{map.node.get()};
    while (!walk.empty()) {
        trelm::Node* at = walk.back();
        walk.pop_back();
        if (at->child_left) {
            handles.push_back(at->child_left);
            walk.push_back(at->child_left.get());
        }
        if (at->child_right) {
            handles.push_back(at->child_right);
            walk.push_back(at->child_right.get());
        }
    }
    std::vector<std::thread> threads;
    for (std::size_t part = 0; part < 4; ++part) {
        std::vector<std::shared_ptr<trelm::Node>> mine;
        // Thread number part takes every fourth handle, starting at index part, so each node below
        // the root goes to exactly one thread.
        for (std::size_t i = part; i < handles.size(); i += 4) mine.push_back(handles[i]);
        threads.emplace_back([held = std::move(mine)]() mutable {
            while (!held.empty()) held.pop_back();
        });
    }
    // The test drops its own handles and the root while the threads may still hold nodes, so each
    // node's last release can happen on any thread.
    handles.clear();
    map.free_tree();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(map.node, nullptr);
}

}  // namespace
