// trelmcheck: the checks of the tree map, handed to the check runner.
//
// Each check builds its own map, fills it, reads it back and asserts what it
// reads; the checks share nothing, so the runner may run them in any order.
#include <checkrun/checkrun.h>
#include <trelm/lib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ByteArray = std::vector<std::uint8_t>;

// A byte array as the checks compare and report it: equal when length and
// content are, shown as text with other bytes escaped.
struct Bytes {
    ByteArray data;

    friend bool operator==(const Bytes&, const Bytes&) = default;

    friend std::ostream& operator<<(std::ostream& out, const Bytes& bytes) {
        static constexpr char HEX[] = "0123456789abcdef";
        out << '"';
        for (std::uint8_t byte : bytes.data) {
            if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
                out << static_cast<char>(byte);
            } else {
                out << "\\x" << HEX[byte >> 4] << HEX[byte & 0xf];
            }
        }
        return out << "\" (" << bytes.data.size() << " bytes)";
    }
};

// A new byte array holding the bytes of `text`, without terminator.
ByteArray text(std::string_view text) {
    return ByteArray(text.begin(), text.end());
}

// Raw-byte records: two little-endian 32-bit fields with no gap between them.
struct CustomKey {
    std::uint32_t key;
    std::uint32_t key2;
};
struct CustomValue {
    std::uint32_t value;
    std::uint32_t value2;
};
static_assert(sizeof(CustomKey) == 8 && sizeof(CustomValue) == 8);

template <class Record>
ByteArray raw_bytes(const Record& record) {
    ByteArray bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

constexpr std::array<std::string_view, 5> ENTRY_KEYS{"entry_1", "entry_2", "entry_3", "entry_4",
                                                     "entry_5"};
constexpr std::array<std::string_view, 5> ENTRY_VALUES{"value_1", "value_2", "value_3", "value_4",
                                                       "value_5"};

// A map holding "entry_1" → "value_1" to "entry_5" → "value_5", added in that order.
trelm::BTree five_entries() {
    trelm::BTree map = trelm::BTree::new_btree();
    for (std::size_t i = 0; i < ENTRY_KEYS.size(); ++i) {
        map.add_entry(text(ENTRY_KEYS[i]), ENTRY_KEYS[i].size(), text(ENTRY_VALUES[i]),
                      ENTRY_VALUES[i].size());
    }
    return map;
}

// Each check's definition line, recorded just above it for the check table.
#define CHECK_DEFINED_BELOW(name) constexpr unsigned name##_line = __LINE__ + 1

CHECK_DEFINED_BELOW(test_add_entry);
void test_add_entry() {
    trelm::BTree map = trelm::BTree::new_btree();
    map.add_entry(text("entry_1"), 7, text("value_1"), 7);
    std::optional<trelm::Value> found = map.find_entry(text("entry_1"), 7);
    CHECK_ASSERT(found.has_value());
    CHECK_ASSERT_EQ(Bytes{found->value}, Bytes{text("value_1")});
}

CHECK_DEFINED_BELOW(test_entry_list);
void test_entry_list() {
    trelm::BTree map = five_entries();
    trelm::EntryList list = map.list_entries();
    CHECK_ASSERT_EQ(list.len, std::uint64_t{5});
    for (std::size_t i = 0; i < ENTRY_KEYS.size(); ++i) {
        const trelm::Entry& entry = list.entries.at(i);
        CHECK_ASSERT_EQ(Bytes{entry.key.key}, Bytes{text(ENTRY_KEYS[i])});
        CHECK_ASSERT_EQ(Bytes{entry.value.value}, Bytes{text(ENTRY_VALUES[i])});
    }
}

CHECK_DEFINED_BELOW(test_remove_entry);
void test_remove_entry() {
    trelm::BTree map = five_entries();
    map.remove_entry(text("entry_3"), 7);
    trelm::EntryList list = map.list_entries();
    CHECK_ASSERT_EQ(list.len, std::uint64_t{4});
    constexpr std::array<std::size_t, 4> KEPT{0, 1, 3, 4};
    for (std::size_t position = 0; position < KEPT.size(); ++position) {
        const trelm::Entry& entry = list.entries.at(position);
        CHECK_ASSERT_EQ(Bytes{entry.key.key}, Bytes{text(ENTRY_KEYS[KEPT[position]])});
        CHECK_ASSERT_EQ(Bytes{entry.value.value}, Bytes{text(ENTRY_VALUES[KEPT[position]])});
    }
}

CHECK_DEFINED_BELOW(test_multiple_key_types);
void test_multiple_key_types() {
    const std::uint32_t int_key = 1;
    const std::uint64_t long_key = 10;
    const std::uint8_t byte_key = 9;

    trelm::BTree map = trelm::BTree::new_btree();
    map.add_entry(text("entry_1"), 7, text("value_1"), 7);
    map.add_entry(raw_bytes(int_key), 4, text("value_2"), 7);
    map.add_entry(raw_bytes(long_key), 8, text("value_3"), 7);
    map.add_entry(raw_bytes(byte_key), 1, text("value_4"), 7);

    const std::array<ByteArray, 4> keys{text("entry_1"), raw_bytes(int_key), raw_bytes(long_key),
                                        raw_bytes(byte_key)};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ByteArray lookup = keys[i];
        std::optional<trelm::Value> found = map.find_entry(lookup, lookup.size());
        CHECK_ASSERT(found.has_value());
        CHECK_ASSERT_EQ(Bytes{found->value}, Bytes{text(ENTRY_VALUES[i])});
    }
}

CHECK_DEFINED_BELOW(test_add_custom_struct);
void test_add_custom_struct() {
    trelm::BTree map = trelm::BTree::new_btree();
    CustomKey custom_key{1, 2};
    std::optional<ByteArray> first_copy = raw_bytes(custom_key);
    map.add_entry(ByteArray(*first_copy), 8, text("value_1"), 7);
    first_copy.reset();

    std::optional<trelm::Value> found = map.find_entry(raw_bytes(custom_key), 8);
    CHECK_ASSERT(found.has_value());
    CHECK_ASSERT_EQ(Bytes{found->value}, Bytes{text("value_1")});
}

CHECK_DEFINED_BELOW(test_add_custom_struct_to_value);
void test_add_custom_struct_to_value() {
    trelm::BTree map = trelm::BTree::new_btree();
    CustomValue custom_value{1, 2};
    map.add_entry(text("key_1"), 5, raw_bytes(custom_value), 8);

    std::optional<trelm::Value> found = map.find_entry(text("key_1"), 5);
    CHECK_ASSERT(found.has_value());
    CHECK_ASSERT_EQ(Bytes{found->value}, Bytes{raw_bytes(custom_value)});
}

// A descriptor for a check defined as "void name() {" at column 1 of `line`:
// its name spans columns 6 to 5 + the name's length.
consteval checkrun::Check check(const char* name, unsigned line, void (*function)()) {
    const unsigned length = static_cast<unsigned>(std::char_traits<char>::length(name));
    return checkrun::Check{name, {__FILE__, line, 6, line, 5 + length}, true, true, function};
}

// In ascending order of name.
constexpr std::array CHECKS{
    check("test_add_custom_struct", test_add_custom_struct_line, test_add_custom_struct),
    check("test_add_custom_struct_to_value", test_add_custom_struct_to_value_line,
          test_add_custom_struct_to_value),
    check("test_add_entry", test_add_entry_line, test_add_entry),
    check("test_entry_list", test_entry_list_line, test_entry_list),
    check("test_multiple_key_types", test_multiple_key_types_line, test_multiple_key_types),
    check("test_remove_entry", test_remove_entry_line, test_remove_entry),
};

}  // namespace

int main(int argc, char** argv) {
    return checkrun::run(CHECKS, argc, argv);
}
