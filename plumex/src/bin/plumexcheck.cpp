// plumexcheck: exercises the vector with references to integers and with
// 100000 elements, and parses a fixed sample document.
#include <checkrun/checkrun.h>
#include <plumex/lib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace {

using plumex::Vector;
using plumex::XMLElement;
using IntRef = std::reference_wrapper<const std::int32_t>;

// The integer a present reference points at; stops the check when absent.
std::int32_t at(const Vector<IntRef>& v, std::uint64_t index) {
    // CHECK_PRESENT unwraps what get_element_at returns, and .get() then follows the
    // reference_wrapper to the integer it refers to.
    return CHECK_PRESENT(v.get_element_at(index)).get();
}

// Only the first expected.size() positions are compared, from index 0 on, so elements past them go
// unchecked; the callers rely on this to check only the head of a longer vector.
void expect_elements(const Vector<IntRef>& v, std::initializer_list<std::int32_t> expected) {
    std::uint64_t index = 0;
    for (std::int32_t value : expected) {
        CHECK_ASSERT_EQ(at(v, index), value);
        ++index;
    }
}

// Holds the line number of the function's declaration just below; name_at uses it, so nothing may
// be inserted between these two lines.
constexpr unsigned TEST_VECTOR_LINE = __LINE__ + 1;
void test_vector() {
    const std::int32_t a = 10;
    const std::int32_t b = 20;
    const std::int32_t c = 30;

    // The 8 is a capacity request: the vector starts empty, with room for at least 8 elements.
    auto v = Vector<IntRef>::create(8);
    CHECK_ASSERT_EQ(v.size(), 0u, "create size FAILED");
    CHECK_ASSERT_EQ(v.data.capacity() >= 8, true, "create capacity FAILED");

    v.push_back(a);
    v.push_back(b);
    CHECK_ASSERT_EQ(v.size(), 2u, "insert element FAILED");
    CHECK_ASSERT_EQ(at(v, 0), a, "insert element FAILED");
    CHECK_ASSERT_EQ(at(v, 1), b, "insert element FAILED");

    // Each push_front puts its value before all others, so [a, b] becomes [a, a, b], then [b, a,
    // a, b], then [c, b, a, a, b].
    v.push_front(a);
    v.push_front(b);
    v.push_front(c);
    CHECK_ASSERT_EQ(v.size(), 5u);
    expect_elements(v, {c, b, a, a, b});

    // Inserting at index 2 shifts the elements from there one place right: [c, b, c, a, a, b].
    v.insert_at_index(c, 2);
    CHECK_ASSERT_EQ(v.size(), 6u);
    expect_elements(v, {c, b, c, a, a, b});

    (void)v.remove_at_index(2);
    CHECK_ASSERT_EQ(v.size(), 5u);
    expect_elements(v, {c, b, a, a, b});

    // These 100 appends take the size from 5 to 105, past the initial capacity of 8, so the vector
    // must grow while keeping its first five elements in order.
    for (int i = 0; i < 100; ++i) v.push_back(a);
    CHECK_ASSERT_EQ(v.size(), 105u);
    expect_elements(v, {c, b, a, a, b});
    for (std::uint64_t i = 5; i < 105; ++i) CHECK_ASSERT_EQ(at(v, i), a);

    // top_back and top_front only read the ends, which the unchanged size of 105 on the following
    // check confirms.
    CHECK_ASSERT_EQ(CHECK_PRESENT(v.top_back()).get(), a);
    CHECK_ASSERT_EQ(CHECK_PRESENT(v.top_front()).get(), c);
    CHECK_ASSERT_EQ(v.size(), 105u);

    std::fputs("PASSED Test vector1\n", stdout);
}

constexpr unsigned TEST_VECTOR2_LINE = __LINE__ + 1;
void test_vector2() {
    // Every tag and value carries its index, so an element that a growth lost, duplicated or moved
    // shows up as a mismatch at its position.
    constexpr int COUNT = 100000;
    auto v = Vector<XMLElement>::create(8);
    for (int i = 0; i < COUNT; ++i) {
        v.push_back(XMLElement::create("tag " + std::to_string(i), "value " + std::to_string(i)));
    }
    for (std::uint64_t i = 0; i < v.size(); ++i) {
        const XMLElement& element = CHECK_PRESENT(v.get_element_at(i));
        CHECK_ASSERT_EQ(element.tag_name, "tag " + std::to_string(i));
        CHECK_ASSERT_EQ(element.value, "value " + std::to_string(i));
    }

    std::fputs("PASSED Test vector2\n", stdout);
}

constexpr std::string_view SAMPLE_DOCUMENT =
    "<programmer>\n"
    "    <name>Tovan Merel</name>\n"
    "    <languages>\n"
    "    <language>C</language>\n"
    "    <language>C++</language>\n"
    "    <language>Python</language>\n"
    "    <language>Ruby</language>\n"
    "    <language>Objective C</language>\n"
    "    <language>Java</language>\n"
    "    <language>Javascript</language>\n"
    "    <language>Lua</language>\n"
    "    <language>C#</language>\n"
    "    <language>PHP</language>\n"
    "    </languages>\n"
    "    </programmer>";
// Pins the sample's length, so any edit to the text above has to update this number too.
static_assert(SAMPLE_DOCUMENT.size() == 399);

constexpr unsigned TEST_XML_LINE = __LINE__ + 1;
void test_xml() {
    plumex::ParseResult parsed = plumex::parse_xml_from_text(SAMPLE_DOCUMENT);
    if (!parsed) checkrun::fail("parse of the sample document failed: " + parsed.error());
    const XMLElement& elem = *parsed;

    CHECK_ASSERT_EQ(elem.tag_name, "programmer");
    // Only name and languages count as children of programmer; the whitespace between the tags
    // gives no child elements.
    CHECK_ASSERT_EQ(elem.children.size, 2);

    const XMLElement& child1 = CHECK_PRESENT(elem.children.get_element_at(0));
    CHECK_ASSERT_EQ(child1.tag_name, "name");
    CHECK_ASSERT_EQ(child1.children.size, 0);
    CHECK_ASSERT_EQ(child1.value, "Tovan Merel");

    const XMLElement& child2 = CHECK_PRESENT(elem.children.get_element_at(1));
    CHECK_ASSERT_EQ(child2.tag_name, "languages");
    CHECK_ASSERT_EQ(child2.children.size, 10);

    constexpr std::array<std::string_view, 10> list_languages{
        "C", "C++", "Python", "Ruby", "Objective C", "Java", "Javascript", "Lua", "C#", "PHP"};
    for (std::uint64_t i = 0; i < list_languages.size(); ++i) {
        const XMLElement& language = CHECK_PRESENT(child2.children.get_element_at(i));
        CHECK_ASSERT_EQ(language.value, list_languages[i]);
        CHECK_ASSERT_EQ(language.tag_name, "language");
    }

    std::fputs("PASSED Test parser xml\n", stdout);
}

// Where a check's name stands in this file: after "void " on its line.
constexpr checkrun::Location name_at(unsigned line, std::string_view name) {
    // Columns are 1-based and the name follows the five bytes of "void ", so it starts at column
    // 6; "test_vector" (11 bytes) spans columns 6 to 16.
    const auto first = static_cast<unsigned>(std::string_view("void ").size()) + 1;
    return {__FILE__, line, first, line, first + static_cast<unsigned>(name.size()) - 1};
}

// Each entry names a check, points at its function's name in this file and gives the function that
// checkrun calls.
constexpr std::array CHECKS{
    checkrun::Check{"test_vector", name_at(TEST_VECTOR_LINE, "test_vector"), true, true,
                    test_vector},
    checkrun::Check{"test_vector2", name_at(TEST_VECTOR2_LINE, "test_vector2"), true, true,
                    test_vector2},
    checkrun::Check{"test_xml", name_at(TEST_XML_LINE, "test_xml"), true, true, test_xml},
};

}  // namespace

// checkrun::run takes the command-line arguments, and its result is the process's exit status.
int main(int argc, char** argv) {
    return checkrun::run(CHECKS, argc, argv);
}
