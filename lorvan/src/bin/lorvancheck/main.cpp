// lorvancheck: the checks of the red-black tree's contract, run by the check
// runner. Each check builds its own trees and drops them on the way out, so
// the runner may run the checks in any order or at the same time.
#include <checkrun/checkrun.h>
#include <lorvan.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

using lorvan::Lorvan;

constexpr std::array<std::int32_t, 14> MANY_KEYS{10, 5, 8,  34, 67, 23,  156,
                                                 24, 2, 12, 24, 36, 990, 25};
constexpr std::array<std::int32_t, 5> FEW_KEYS{4, 8, 10, 5, 3};

// Where a check's name stands: each check is defined as `void NAME() {` on
// the line after its location, so the name spans columns 6 to 5 + its length.
consteval checkrun::Location name_at(unsigned line, std::string_view name) {
    return {__FILE__, line, 6, line, static_cast<unsigned>(5 + name.size())};
}

// insert_arr: inserts the keys of `arr` into `t` in order, dropping each
// returned handle at once.
void insert_arr(Lorvan& t, std::span<const std::int32_t> arr) {
    for (std::int32_t key : arr) t.lorvan_insert(key);
}

std::vector<std::int32_t> sorted_copy(std::span<const std::int32_t> arr) {
    std::vector<std::int32_t> sorted(arr.begin(), arr.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

constexpr checkrun::Location TEST_INIT_AT = name_at(__LINE__ + 1, "test_init");
void test_init() {
    Lorvan t = Lorvan::new_lorvan();
    CHECK_ASSERT(t.root == nullptr);
}

constexpr checkrun::Location TEST_INSERT_SINGLE_AT = name_at(__LINE__ + 1, "test_insert_single");
void test_insert_single() {
    const std::int32_t key = 1024;
    Lorvan t = Lorvan::new_lorvan();
    lorvan::NodeHandle p = t.lorvan_insert(key);
    CHECK_ASSERT(p != nullptr);
    const lorvan::Node& node = *p;
    CHECK_ASSERT_EQ(CHECK_PRESENT(t.root).key, key);
    CHECK_ASSERT_EQ(node.key, key);
    CHECK_ASSERT(node.left == nullptr);
    CHECK_ASSERT(node.right == nullptr);
    CHECK_ASSERT(node.parent == nullptr);
}

constexpr checkrun::Location TEST_FIND_SINGLE_AT = name_at(__LINE__ + 1, "test_find_single");
void test_find_single() {
    const std::int32_t key = 512;
    const std::int32_t wrong_key = 1024;
    Lorvan t = Lorvan::new_lorvan();
    lorvan::NodeHandle p = t.lorvan_insert(key);
    lorvan::NodeHandle q = t.lorvan_find(key);
    CHECK_ASSERT(q != nullptr);
    CHECK_ASSERT_EQ(q->key, key);
    CHECK_ASSERT_EQ(q->key, CHECK_PRESENT(p).key);
    q = t.lorvan_find(wrong_key);
    CHECK_ASSERT(q == nullptr);
}

constexpr checkrun::Location TEST_ERASE_ROOT_AT = name_at(__LINE__ + 1, "test_erase_root");
void test_erase_root() {
    const std::int32_t key = 128;
    Lorvan t = Lorvan::new_lorvan();
    lorvan::NodeHandle p = t.lorvan_insert(key);
    CHECK_ASSERT(p != nullptr);
    CHECK_ASSERT_EQ(CHECK_PRESENT(t.root).key, key);
    t.erase(p);  // a second handle: the check keeps `p` until it ends
    CHECK_ASSERT(t.root == nullptr);
}

constexpr checkrun::Location TEST_TO_ARRAY_AT = name_at(__LINE__ + 1, "test_to_array");
void test_to_array() {
    Lorvan t = Lorvan::new_lorvan();
    std::span<const std::int32_t> arr = MANY_KEYS;
    const std::uint64_t n = arr.size();
    insert_arr(t, arr);
    std::vector<std::int32_t> sorted_arr = sorted_copy(arr);
    std::vector<std::int32_t> res = t.to_array(n);
    for (std::size_t i = 0; i < n; ++i) CHECK_ASSERT_EQ(sorted_arr.at(i), res.at(i));
}

constexpr checkrun::Location TEST_MULTI_INSTANCE_AT = name_at(__LINE__ + 1, "test_multi_instance");
void test_multi_instance() {
    Lorvan t1 = Lorvan::new_lorvan();
    Lorvan t2 = Lorvan::new_lorvan();

    std::span<const std::int32_t> arr1 = MANY_KEYS;
    const std::uint64_t n1 = arr1.size();
    insert_arr(t1, arr1);
    std::vector<std::int32_t> sorted_arr1 = sorted_copy(arr1);

    std::span<const std::int32_t> arr2 = FEW_KEYS;
    const std::uint64_t n2 = arr2.size();
    insert_arr(t2, arr2);
    std::vector<std::int32_t> sorted_arr2 = sorted_copy(arr2);

    std::vector<std::int32_t> res1 = t1.to_array(n1);
    for (std::size_t i = 0; i < n1; ++i) CHECK_ASSERT_EQ(sorted_arr1.at(i), res1.at(i));
    std::vector<std::int32_t> res2 = t2.to_array(n2);
    for (std::size_t i = 0; i < n2; ++i) CHECK_ASSERT_EQ(sorted_arr2.at(i), res2.at(i));
}

// In ascending order of name; every check runs and is expected to finish.
constexpr std::array CHECKS{
    checkrun::Check{"test_erase_root", TEST_ERASE_ROOT_AT, true, true, test_erase_root},
    checkrun::Check{"test_find_single", TEST_FIND_SINGLE_AT, true, true, test_find_single},
    checkrun::Check{"test_init", TEST_INIT_AT, true, true, test_init},
    checkrun::Check{"test_insert_single", TEST_INSERT_SINGLE_AT, true, true, test_insert_single},
    checkrun::Check{"test_multi_instance", TEST_MULTI_INSTANCE_AT, true, true, test_multi_instance},
    checkrun::Check{"test_to_array", TEST_TO_ARRAY_AT, true, true, test_to_array},
};

}  // namespace

int main(int argc, char** argv) {
    return checkrun::run(CHECKS, argc, argv);
}
