// Document and Checker: the recommendation's productions and constraints,
// one table of cases each (every document goes through both readers, which
// must agree), then the tree a document gives, its encodings, files, limits
// and pieces.
#include <plumex/document.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// One row of a grammar table: a document and the verdict that both readers must give for it.
struct Case {
    std::string_view text;
    // Empty when the document is well-formed; else the error's message,
    // then its line and column.
    std::string_view message = {};
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// Renders a verdict as one comparable string, "line:column: message" for an error, such as "1:11:
// attribute "id" appears twice", so a wrong line, column or message all show in one failure.
std::string show(const std::expected<void, plumex::ParseError>& result) {
    if (result) return "well-formed";
    return std::to_string(result.error().line) + ":" + std::to_string(result.error().column) +
           ": " + result.error().message;
}

// Each text goes through both readers, the tree-building Document::parse and Checker::check, and
// both must produce the same expected string. When the row's message is empty, its line and column
// are ignored and "well-formed" is expected.
void check_cases(std::span<const Case> cases) {
    for (const Case& c : cases) {
        const auto document = plumex::Document::parse(c.text);
        const auto checked = plumex::Checker::check(c.text);
        const std::string expected = c.message.empty()
                                         ? "well-formed"
                                         : std::to_string(c.line) + ":" + std::to_string(c.column) +
                                               ": " + std::string(c.message);
        EXPECT_EQ(show(checked), expected) << c.text;
        // The document's error is rewrapped as an expected<void>, so that the same show() renders
        // both readers' verdicts.
        const std::expected<void, plumex::ParseError> from_document =
            document ? std::expected<void, plumex::ParseError>()
                     : std::unexpected(document.error());
        EXPECT_EQ(show(from_document), expected) << c.text;
    }
}

TEST(DocumentGrammar, XmlDeclaration) {
    // Errors in the declaration itself are placed at its start, 1:1. The exceptions are a missing
    // space, placed at the ">" (column 20 after the 19 bytes of `<?xml version="1.0"`), and the
    // reserved target "XML", placed at column 3 where the name begins. A declaration that follows
    // a leading space or the element is placed where it begins. "xml-stylesheet" is an ordinary
    // processing instruction target.
    static constexpr Case CASES[] = {
        {"<?xml version=\"1.0\"?><a/>"},
        {"<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<a/>"},
        {"<?xml version=\"1.1\"?><a/>"},
        {"<?xml version=\"2.0\"?><a/>", "the XML version \"2.0\" is not 1.x", 1, 1},
        {"<?xml encoding=\"UTF-8\"?><a/>", "the XML declaration must start with its version", 1, 1},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", "standalone must be \"yes\" or \"no\"",
         1, 1},
        {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>",
         "\"encoding\" is not allowed in the XML declaration here", 1, 1},
        {"<?xml version=\"1.0\"><a/>", "expected a space in the XML declaration before \">\"", 1,
         20},
        {" <?xml version=\"1.0\"?><a/>",
         "the XML declaration is only allowed at the very start of the document", 1, 2},
        {"<a/><?xml version=\"1.0\"?>",
         "the XML declaration is only allowed at the very start of the document", 1, 5},
        {"<?xml-stylesheet href='s'?><a/>"},
        {"<?XML version=\"1.0\"?><a/>", "the processing instruction target \"XML\" is reserved", 1,
         3},
    };
    check_cases(CASES);
}

TEST(DocumentGrammar, ElementsAndAttributes) {
    // Columns count from 1 and point at the offending byte. In "<a id='1' id='2'/>" the second id
    // starts at column 11. A mismatched closing tag is placed at its "<", and its message names
    // where the open element began. An unclosed construct is placed one past the last byte: "<a
    // b='1" gives column 8. A "\r\n" pair counts as one line end. U+00B7 may continue a name but
    // not start one, and U+037E ends a name.
    static constexpr Case CASES[] = {
        {"<a/>"},
        {"<a></a>"},
        {"<a >x</a >"},
        {"<a b='1' c=\"2\" d = '3'/>"},
        {"<a b='\"' c=\"'\"/>"},
        {"", "the document has no element", 1, 1},
        {"  \n ", "the document has no element", 2, 2},
        {"<a id='1' id='2'/>", "attribute \"id\" appears twice", 1, 11},
        {"<a b='<'/>", "\"<\" is not allowed in an attribute value", 1, 7},
        {"<a b=1/>", "the value of attribute \"b\" must be quoted", 1, 6},
        {"<a b/>", "expected \"=\" after the attribute name \"b\"", 1, 5},
        {"<a b='1'c='2'/>", "expected a space, \">\" or \"/>\" before \"c\"", 1, 9},
        {"<a b='1></a>", "\"<\" is not allowed in an attribute value", 1, 9},
        {"<a b='1", "the attribute value is never closed", 1, 8},
        {"<a>\n  <b>\n</a>", "the closing tag </a> does not match the element <b> opened at 2:3", 3,
         1},
        {"<r>\n\n  <a>text", "the element <a> opened at 3:3 is never closed", 3, 10},
        {"<a></a><b/>",
         "only one document element is allowed; comments and processing instructions may follow it",
         1, 8},
        {"<a/>text", "text is not allowed after the document element", 1, 5},
        // Line ends inside values and after names still count as lines.
        {"<a b='x\r\ny'\n>\n<c\n>", "the element <c> opened at 4:1 is never closed", 5, 2},
        // The tree's text is rewritten in place as it is read (line ends,
        // references, spaces in values); an error's place, and the place
        // its message names, are still those of the text as written.
        {"<a>\r\n&#10;x\r\r\n<b c='&#10;\n\t'\n\n/>\n<![CDATA[\r\n\r]]>&amp;\n<d>\n</e>",
         "the closing tag </e> does not match the element <d> opened at 9:1", 10, 1},
        {"<!DOCTYPE a [<!ENTITY e 'x&#10;y'>]>\n<a>&e;\r\n<b\n>&e;\n",
         "the element <b> opened at 3:1 is never closed", 5, 1},
        {"text<a/>", "text is not allowed before the document element", 1, 1},
        {"<a/></a>", "a closing tag is not allowed after the document element", 1, 5},
        {"<1a/>", "\"1\" cannot start an element name", 1, 2},
        {"<a></a b>", "expected \">\" to end the closing tag, found \"b\"", 1, 8},
        {"<a/ >", "expected \">\" after \"/\" in a tag", 1, 4},
        {"<a <b/>", "\"<\" is not allowed in a tag; is a \">\" missing?", 1, 4},
        {"<a", "the tag <a> is never closed", 1, 3},
        {"<a>x</a", "the closing tag is never closed", 1, 8},
        {"<:a _b='' c:d.e-f='' \xC3\xA9=''/>"},
        {"<a\xC2\xB7/>"},
        {"<\xC2\xB7/>", "U+00B7 cannot start an element name", 1, 2},
        {"<a\xCD\xBE/>", "expected a space, \">\" or \"/>\" before U+037E", 1, 3},
    };
    check_cases(CASES);
}

TEST(DocumentGrammar, CharactersAndReferences) {
    // References are placed at their "&", column 4 here, and must name a character XML allows: 0,
    // a surrogate, U+FFFE and anything past U+10FFFF fail, while U+10FFFF passes. A missing ";" is
    // placed where it was expected, which is column 8 in "<a>&amp</a>". Raw bytes that are not
    // UTF-8 are named by their first byte, including an overlong form (C0 80), an encoded
    // surrogate (ED A0 80) and a lead byte followed by "<". "]]>" fails in text, but "]] ]>" does
    // not.
    static constexpr Case CASES[] = {
        {"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x41;&#x10FFFF;</a>"},
        {"<a>\xF0\x9F\x99\x82 \xEF\xBF\xBD</a>"},
        {"<a>&#0;</a>", "the character reference &#0; is not a character allowed in XML", 1, 4},
        {"<a>&#xD800;</a>", "the character reference &#xD800; is not a character allowed in XML", 1,
         4},
        {"<a>&#xFFFE;</a>", "the character reference &#xFFFE; is not a character allowed in XML", 1,
         4},
        {"<a>&#x110000;</a>",
         "the character reference &#x110000; is not a character allowed in XML", 1, 4},
        {"<a>&#x;</a>",
         "a character reference must be \"&#\" digits \";\" or \"&#x\" hex digits \";\"", 1, 4},
        {"<a>&#12a;</a>",
         "a character reference must be \"&#\" digits \";\" or \"&#x\" hex digits \";\"", 1, 4},
        {"<a>a & b</a>", "\"&\" must start a reference (write \"&amp;\" for the character)", 1, 6},
        {"<a>&amp</a>", "the reference \"&amp\" must end with \";\"", 1, 8},
        {"<a>&nbsp;</a>", "the entity \"nbsp\" is not declared", 1, 4},
        {"<a>\x01</a>", "the character U+0001 is not allowed in XML", 1, 4},
        {"<a>\xEF\xBF\xBE</a>", "the character U+FFFE is not allowed in XML", 1, 4},
        {"<a>\xFF</a>", "the byte 0xff is not valid UTF-8", 1, 4},
        {"<a>\xC0\x80</a>", "the byte 0xc0 is not valid UTF-8", 1, 4},
        {"<a>\xED\xA0\x80</a>", "the byte 0xed is not valid UTF-8", 1, 4},
        {"<a>\xC3</a>", "the byte 0xc3 is not valid UTF-8", 1, 4},
        {"<a>]]></a>", "\"]]>\" is not allowed in text", 1, 4},
        {"<a>]] ]></a>"},
        {"<a b='&#60;'/>"},
        {"<a b='&lt;'/>"},
    };
    check_cases(CASES);
}

TEST(DocumentGrammar, CommentsPisAndCdata) {
    // "--" fails anywhere inside a comment, even as the start of "--->", and it is placed at its
    // first "-" (column 11). After "<!", the prolog accepts only a comment or a document type
    // declaration, and element content accepts only a comment or CDATA. A target must be followed
    // by a space unless "?>" follows at once, and a leading space is placed at column 6.
    static constexpr Case CASES[] = {
        {"<!-- a - b --><a><!----><?p?><?p data ? >?></a><!-- c -->"},
        {"<a><![CDATA[<&]]]]></a>"},
        {"<a><!-- a -- b --></a>", "\"--\" is not allowed inside a comment", 1, 11},
        {"<a><!-- a ---></a>", "\"--\" is not allowed inside a comment", 1, 11},
        {"<a><!-- a </a>", "the comment is never closed", 1, 15},
        {"<a><![CDATA[x</a>", "the CDATA section is never closed", 1, 18},
        {"<![CDATA[x]]><a/>", "expected a comment or a document type declaration after \"<!\"", 1,
         1},
        {"<a><!ELEMENT a ANY></a>", "expected a comment or a CDATA section after \"<!\"", 1, 4},
        {"<a><?p", "the processing instruction is never closed", 1, 7},
        {"<a><?pi?x?></a>", "expected a space after the processing instruction's target", 1, 8},
        {"<a><? p?></a>", "a processing instruction must start with a name", 1, 6},
        {"<a><!--\x01--></a>", "the character U+0001 is not allowed in XML", 1, 8},
    };
    check_cases(CASES);
}

TEST(DocumentGrammar, DocumentTypeDeclaration) {
    // With a SYSTEM identifier, an undeclared entity reference passes. A parameter entity may
    // carry whole declarations between others, but may not be referenced inside one (placed at
    // "%", column 26). Mixing "," and "|" is placed at the "|" (column 30). A mixed group with
    // names that lacks ")*" is placed at the ">" (column 37). An unclosed declaration is placed
    // past the text's end.
    static constexpr Case CASES[] = {
        {"<!DOCTYPE a><a/>"},
        {"<!DOCTYPE a SYSTEM 'a.dtd'><a>&undeclared;</a>"},
        {"<!DOCTYPE a PUBLIC '-//A//B' \"a.dtd\"><a/>"},
        {"<!DOCTYPE a [\n"
         "  <!ELEMENT a (b, (c | d)*, e?)+>\n"
         "  <!ELEMENT b (#PCDATA)>\n"
         "  <!ELEMENT c (#PCDATA | b)*>\n"
         "  <!ELEMENT d EMPTY>\n"
         "  <!ELEMENT e ANY>\n"
         "  <!ATTLIST a x CDATA #IMPLIED y (p|q) 'p' z NOTATION (n) #REQUIRED w ID #FIXED 'i'>\n"
         "  <!NOTATION n PUBLIC 'x'>\n"
         "  <!NOTATION m SYSTEM 'y'>\n"
         "  <!ENTITY e 'text'>\n"
         "  <!ENTITY % p 'x'>\n"
         "  <!ENTITY u SYSTEM 'u.bin' NDATA n>\n"
         "  <?pi?><!-- c -->\n"
         "]>\n<a/>"},
        {"<!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"v\">'> %p;]><a>&e;</a>"},
        {"<!DOCTYPE a [<!ELEMENT a (b,c|d)>]><a/>", "\",\" and \"|\" cannot be mixed in one group",
         1, 30},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)>]><a/>",
         "mixed content with element names must end with \")*\"", 1, 37},
        {"<!DOCTYPE a [<!ENTITY e '%p;'>]><a/>",
         "a parameter entity reference is not allowed inside a declaration in the internal subset",
         1, 26},
        {"<!DOCTYPE a [<!ATTLIST a b CDATA '<'>]><a/>",
         "\"<\" is not allowed in an attribute value", 1, 34},
        {"<!DOCTYPE a [<!ELEMENT a ANY>", "the document type declaration is never closed", 1, 30},
        {"<!DOCTYPE a [<!FOO a>]><a/>",
         "expected a markup declaration (ELEMENT, ATTLIST, ENTITY or NOTATION)", 1, 14},
        {"<!DOCTYPE a PUBLIC 'a{' 'b'><a/>", "\"{\" is not allowed in a public identifier", 1, 22},
        {"<a/><!DOCTYPE a>",
         "a document type declaration is not allowed after the document element", 1, 5},
        {"<!DOCTYPE a><!DOCTYPE a><a/>", "only one document type declaration is allowed", 1, 13},
        {"<!DOCTYPEa><a/>", "expected a space after \"<!DOCTYPE\"", 1, 10},
    };
    check_cases(CASES);
}

TEST(DocumentGrammar, EntityConstraints) {
    // Errors inside replacement text are placed at the reference that pulled it in, and their
    // message names the entity. In "<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</b></a>", "&e;" starts
    // at column 36. Referencing the same entity twice in sequence is fine, but one referring to
    // itself is not. With standalone='yes', neither an external subset nor a parameter reference
    // excuses an undeclared entity. Without it, any parameter reference excuses one, even a
    // reference to a declared, empty one.
    static constexpr Case CASES[] = {
        {"<!DOCTYPE a [<!ENTITY e '<b>x</b>'>]><a>&e;&e;</a>"},
        {"<!DOCTYPE a [<!ENTITY e '&#60;b>x&#60;/b>'>]><a>&e;</a>"},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a b='&e;'/>"},
        {"<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</b></a>",
         "the element <b> is not closed before the end of the entity (in the replacement text of "
         "entity \"e\")",
         1, 36},
        {"<!DOCTYPE a [<!ENTITY e '</a>'>]><a>&e;",
         "the closing tag </a> closes an element opened outside the entity (in the replacement "
         "text of entity \"e\")",
         1, 37},
        {"<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>",
         "the entity \"e\" refers to itself (in the replacement text of entity \"e\")", 1, 36},
        {"<!DOCTYPE a [<!ENTITY e 'a<b'>]><a b='&e;'/>",
         "\"<\" is not allowed in an attribute value (it comes from entity \"e\")", 1, 39},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x'>]><a b='&e;'/>",
         "the external entity \"e\" cannot be referenced in an attribute value", 1, 44},
        {"<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY e SYSTEM 'x' NDATA n>]><a>&e;</a>",
         "the unparsed entity \"e\" cannot be referenced", 1, 73},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x'>]><a>&e;</a>"},
        {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'x'><a>&u;</a>",
         "the entity \"u\" is not declared", 1, 65},
        // A reference to a parameter entity that is never read leaves any
        // entity possibly declared: undeclared ones are no fault then.
        {"<!DOCTYPE a [%p;]><a>&u;</a>"},
        {"<!DOCTYPE a [<!ENTITY e '<b>&u;</b>'> %p;]><a>&e;</a>"},
        {"<!DOCTYPE a [<!ENTITY % p ''> %p;]><a>&u;</a>"},
        {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a [%p;]><a>&u;</a>",
         "the entity \"u\" is not declared", 1, 60},
    };
    check_cases(CASES);
}

// Flattens a tree for comparison: each attribute as name=[value], each text item in braces, child
// elements listed recursively, and every element closed by "</>". The recursion goes as deep as
// the tree.
std::string listing(const plumex::Element& element) {
    std::string out = "<" + std::string(element.name());
    for (const plumex::Attribute& attribute : element.attributes())
        out += " " + std::string(attribute.name) + "=[" + std::string(attribute.value) + "]";
    out += ">";
    for (const plumex::Content& item : element.content())
        out += item.is_text() ? "{" + std::string(item.text()) + "}" : listing(item.element());
    return out + "</>";
}

TEST(DocumentTree, NamesAttributesAndContent) {
    // The rows show the following. Comments and processing instructions vanish, and the text
    // around them, CDATA included, merges into one item. Line ends become "\n". Literal whitespace
    // in a value becomes spaces, while &#9; and &#10; keep a tab and a newline. Only the attribute
    // declared NMTOKENS is trimmed and collapsed. Entity markup becomes real child elements. The
    // entity value 'E&#38;amp;' is stored as "E&amp;", which expands to "E&" in both text and
    // attribute.
    struct TreeCase {
        std::string_view text;
        std::string_view tree;
    } static constexpr CASES[] = {
        {"<a/>", "<a></>"},
        {"<a x='1' y=\"two\"><b/>t<c>u</c></a>", "<a x=[1] y=[two]><b></>{t}<c>{u}</></>"},
        {"<a>one<!-- c -->two<?p?>three<![CDATA[<4>]]></a>", "<a>{onetwothree<4>}</>"},
        {"<a>&lt;&#x41;&amp;\r\nx\ry</a>", "<a>{<A&\nx\ny}</>"},
        {"<a v=' a\tb\r\nc&#9;&#10;d '/>", "<a v=[ a b c\t\nd ]></>"},
        {"<!DOCTYPE a [<!ATTLIST a t NMTOKENS #IMPLIED>]><a t='  x   y ' u='  x  '/>",
         "<a t=[x y] u=[  x  ]></>"},
        {"<!DOCTYPE a [<!ENTITY e 'E<b>&f;</b>'><!ENTITY f 'F'>]><a>1&e;2</a>",
         "<a>{1E}<b>{F}</>{2}</>"},
        {"<!DOCTYPE a [<!ENTITY e 'E&#38;amp;'>]><a x='[&e;]'>&e;</a>", "<a x=[[E&]]>{E&}</>"},
        {"<!DOCTYPE a [<!ENTITY e '<b x=\"&#38;lt;\"/>'>]><a>&e;</a>", "<a><b x=[<]></></>"},
    };
    for (const TreeCase& c : CASES) {
        const auto document = plumex::Document::parse(c.text);
        ASSERT_TRUE(document) << c.text << ": " << document.error().message;
        EXPECT_EQ(listing(document->root()), c.tree) << c.text;
    }
}

TEST(DocumentTree, ChildrenTextAndLookups) {
    auto document = plumex::Document::parse("<r k='v'>a<x>1</x>b<y/><x>2</x>c</r>");
    ASSERT_TRUE(document);
    const plumex::Element root = document->root();
    EXPECT_EQ(root.name(), "r");
    // text() joins only the element's own text items, a, b and c, and skips the 1 and 2 inside its
    // children.
    EXPECT_EQ(root.text(), "abc");
    EXPECT_EQ(root.attribute("k"), "v");
    // A missing attribute yields a result that tests false.
    EXPECT_FALSE(root.attribute("missing"));
    std::vector<std::string> names;
    for (plumex::Element child : root.children())
        names.push_back(std::string(child.name()) + "=" + child.text());
    EXPECT_EQ(names, (std::vector<std::string>{"x=1", "y=", "x=2"}));
    EXPECT_TRUE(root.has_children());
    // The first x holds only text, so its first_child() is absent, and an absent element tests
    // false.
    EXPECT_FALSE(root.first_child().first_child());
    EXPECT_EQ(root.first_child().name(), "x");
    // The count includes the root: r, two x elements and y.
    EXPECT_EQ(document->element_count(), 4u);
    std::string order;
    // elements() walks in document order, starting from the root.
    for (plumex::Element element : document->elements()) order += element.name();
    EXPECT_EQ(order, "rxyx");

    // The text it came from may go away; a moved document keeps its elements.
    std::string text = "<a><b>kept</b></a>";
    auto owned = plumex::Document::parse(text);
    // Had the document kept pointers into the source, its text would now read as "z" bytes.
    text.assign(text.size(), 'z');
    ASSERT_TRUE(owned);
    const plumex::Document moved = std::move(*owned);
    EXPECT_EQ(moved.root().first_child().text(), "kept");
}

TEST(DocumentTree, DeepDocumentsUseNoMachineStack) {
    // A million nested levels: parsing, walking, checking and destroying must each cost no
    // machine-stack frame per level.
    constexpr int DEPTH = 1'000'000;
    std::string text;
    for (int i = 0; i < DEPTH; ++i) text += "<d>";
    for (int i = 0; i < DEPTH; ++i) text += "</d>";
    const auto document = plumex::Document::parse(text);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->element_count(), static_cast<std::size_t>(DEPTH));
    std::size_t visited = 0;
    for (plumex::Element element : document->elements()) visited += element.name() == "d";
    EXPECT_EQ(visited, static_cast<std::size_t>(DEPTH));
    EXPECT_TRUE(plumex::Checker::check(text));
    // Dropping the last "</d>" leaves the outermost element open, so the error names its place,
    // 1:1.
    text.resize(text.size() - 4);
    const auto open = plumex::Checker::check(text);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message, "the element <d> opened at 1:1 is never closed");
}

TEST(DocumentEncoding, Utf16AndDeclaredEncodings) {
    // Serializes UTF-16 code units as byte pairs in the chosen order, optionally behind the
    // matching byte-order mark, FF FE for little-endian or FE FF for big-endian.
    const auto utf16 = [](std::u16string_view text, bool little, bool mark) {
        std::string bytes;
        if (mark) bytes += little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += little ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    // All four combinations of byte order and mark must give the same UTF-8 tree; the character
    // past U+FFFF takes a surrogate pair in UTF-16.
    const std::u16string_view text =
        u"<?xml version='1.0' encoding='UTF-16'?><a b='\u00e9'>\U0001F642</a>";
    for (const bool little : {true, false}) {
        for (const bool mark : {true, false}) {
            const auto document = plumex::Document::parse(utf16(text, little, mark));
            ASSERT_TRUE(document) << little << mark << ": " << document.error().message;
            EXPECT_EQ(document->root().attribute("b"), "\xC3\xA9");
            EXPECT_EQ(document->root().text(), "\xF0\x9F\x99\x82");
        }
    }
    // One stray byte leaves an odd byte count, which is reported as text ending inside a
    // character.
    const auto cut = plumex::Document::parse(utf16(u"<a/>", true, true) + "x");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "the UTF-16 text ends inside a character");
    // An error before the bytes that do not convert comes first, in both.
    const std::string early = utf16(u"<a><1/></a>", true, true) + "x";
    const auto early_document = plumex::Document::parse(early);
    const auto early_check = plumex::Checker::check(early);
    ASSERT_FALSE(early_document);
    ASSERT_FALSE(early_check);
    EXPECT_EQ(early_document.error().message, "\"1\" cannot start an element name");
    EXPECT_EQ(early_check.error().message, early_document.error().message);

    // Under the declared ISO-8859-1, byte E9 is U+00E9, which the tree holds as the UTF-8 bytes C3
    // A9.
    const auto latin1 =
        plumex::Document::parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>");
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->root().text(), "\xC3\xA9");
    // A UTF-8 byte-order mark before the element is accepted.
    EXPECT_TRUE(plumex::Document::parse("\xEF\xBB\xBF<a/>"));
    // Byte E9 lies outside US-ASCII, so the declared encoding rejects it.
    const auto ascii =
        plumex::Document::parse("<?xml version='1.0' encoding='US-ASCII'?><a>\xE9</a>");
    ASSERT_FALSE(ascii);
    const auto unknown =
        plumex::Document::parse("<?xml version='1.0' encoding='no-such-thing'?><a/>");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, plumex::ParseError::Kind::UNSUPPORTED_ENCODING);
    EXPECT_EQ(unknown.error().message, "the encoding \"no-such-thing\" is not supported");
}

TEST(DocumentLimits, EntityExpansionIsBounded) {
    // Builds ten entities: e0 is ten bytes, and each e_i holds ten references to e_(i-1). So e1
    // expands to 100 bytes, and &e9; to 10^10 bytes.
    std::string bomb = "<!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxx'>";
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY e" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j) bomb += "&e" + std::to_string(i - 1) + ";";
        bomb += "'>";
    }
    // The default limit stops the bomb; reaching it takes 64 MiB of
    // expansion, so the text and attribute paths of both readers are run
    // against a small limit, which the same check enforces.
    const auto by_default = plumex::Document::parse(bomb + "]><a>&e9;</a>");
    ASSERT_FALSE(by_default);
    EXPECT_EQ(by_default.error().kind, plumex::ParseError::Kind::LIMIT);
    plumex::Limits small;
    // 1 << 20 is 1,048,576 bytes, far below the 10^10 bytes of &e9;, so the limit is reached
    // quickly on either path.
    small.max_entity_expansion = 1 << 20;
    for (const std::string& body : {std::string("<a>&e9;</a>"), std::string("<a b='&e9;'/>")}) {
        const auto document = plumex::Document::parse(bomb + "]>" + body, small);
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().kind, plumex::ParseError::Kind::LIMIT);
        const auto checked = plumex::Checker::check(bomb + "]>" + body, small);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, plumex::ParseError::Kind::LIMIT);
    }
}

// Gives each test its own directory under the system temp directory, named by process id and test
// name so that concurrent runs do not collide. TearDown removes the directory with everything
// written into it.
class DocumentFiles : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("plumex_document_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    // Writes in binary mode so line ends reach the file unchanged, and returns the full path. The
    // stream is a temporary, so the file is flushed and closed when the statement ends.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (directory_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path directory_;
};

TEST_F(DocumentFiles, LoadAndCheckFiles) {
    const std::string good = write("good.xml", "<a><b>1</b></a>");
    const auto document = plumex::Document::load(good);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->root().first_child().text(), "1");
    EXPECT_TRUE(plumex::Checker::check_file(good));

    const std::string bad = write("bad.xml", "<a>\n<b></a>");
    ASSERT_FALSE(plumex::Checker::check_file(bad));
    EXPECT_EQ(plumex::Checker::check_file(bad).error().line, 2u);

    const auto missing = plumex::Document::load((directory_ / "missing.xml").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, plumex::ParseError::Kind::READ_FAILED);
    // The message is the system's text for a missing file.
    EXPECT_EQ(missing.error().message, "No such file or directory");
    // A directory path also gives READ_FAILED; only the kind is checked.
    const auto folder = plumex::Checker::check_file(directory_.string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, plumex::ParseError::Kind::READ_FAILED);
}

TEST_F(DocumentFiles, PipesAreReadToTheirEnd) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // 100,004 bytes, more than a pipe buffer commonly holds, so the writer blocks until the
    // checker reads, and both must run at once.
    const std::string text = "<a>" + std::string(100000, 'x') + "</a>";
    // The loop resumes after partial writes. Closing the write end gives the reader end-of-file,
    // and check_fd needs that to return.
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < text.size()) {
            const ssize_t wrote = ::write(pipe_ends[1], text.data() + at, text.size() - at);
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
        }
        ::close(pipe_ends[1]);
    });
    const auto checked = plumex::Checker::check_fd(pipe_ends[0]);
    writer.join();
    ::close(pipe_ends[0]);
    EXPECT_TRUE(checked) << show(checked);
}

TEST(DocumentChecker, PiecesOfAnySizeGiveTheSameVerdict) {
    const std::string text =
        "<?xml version='1.0'?>\r\n<!DOCTYPE a [<!ENTITY e '<b>&#233;</b>'>]>\r\n"
        "<a x='1 &amp; 2'>t\xC3\xA9xt&e;<![CDATA[]]]><!-- c --><?p d?></a>\n";
    // Pieces of 1 to 11 bytes put piece ends inside the declaration, a "\r\n" pair, references,
    // the two-byte character, the CDATA end and the comment.
    for (std::size_t size = 1; size < 12; ++size) {
        plumex::Checker checker;
        for (std::size_t at = 0; at < text.size(); at += size)
            ASSERT_TRUE(checker.feed(std::string_view(text).substr(at, size))) << size;
        EXPECT_TRUE(checker.finish()) << size;
    }
    plumex::Checker checker;
    ASSERT_TRUE(checker.feed("<a>\n<b>"));
    const auto error = checker.feed("</c>");
    ASSERT_FALSE(error);
    EXPECT_EQ(show(error),
              "2:4: the closing tag </c> does not match the element <b> opened at 2:1");
    EXPECT_EQ(show(checker.finish()), show(error));
}

// Comments, processing instructions and CDATA sections are checked as they
// come, not held whole: whatever the pieces, the verdict and its place are
// those of the whole text, also where a piece ends inside "--", "?>" or
// "]]>".
TEST(DocumentChecker, BodiesReadInPiecesGiveTheWholeVerdict) {
    const std::string texts[] = {
        "<a><!-- one - two \xC3\xA9 --><?pi a ? b ?><![CDATA[x ] ]] ]>]]></a><!-- e -->",
        "<!-- before --><?p d?><a/><?q?>",
        "<a><!-- a -- b --></a>",
        "<a><!-- a ---></a>",
        "<a><!-- \x01 -- --></a>",
        "<a><!-- x \x01",
        "<a><?p x \xFF ?></a>",
        "<a><![CDATA[ ]]]]]] \x02 ]]></a>",
        "<a><![CDATA[ never",
        "<a><?p never ?",
        "<a><!-- never -",
        // A character cut between pieces, valid or not, inside each kind.
        "<a><!-- \xC3\xA9 \xE4\xA4\xBC \xD3\xC0 --></a>",
        "<?p d \xC3\xA9 \xD3\xC0 ?><a/>",
        "<a><![CDATA[ \xE4\xA4\xBC \xD3\xC0 ]]></a>",
        "<a><![CDATA[ \xF0\x9F\x98\x80 ]]></a>",
        // An element opened inside an entity is placed at the reference,
        // also after text rewritten in place before it.
        "<!DOCTYPE r [<!ENTITY e \"<b>x</c>\">]>\n<r>a&lt;b &e;</r>",
    };
    // The whole-text check and Document::parse must agree first. Feeding then stops at the first
    // failing piece, and finish() runs only if every piece passed.
    for (const std::string& text : texts) {
        const std::string whole = show(plumex::Checker::check(text));
        const auto document = plumex::Document::parse(text);
        EXPECT_EQ(
            document
                ? "well-formed"
                : show(std::expected<void, plumex::ParseError>(std::unexpected(document.error()))),
            whole)
            << text;
        for (std::size_t size = 1; size < 12; ++size) {
            plumex::Checker checker;
            std::expected<void, plumex::ParseError> fed;
            for (std::size_t at = 0; at < text.size() && fed; at += size)
                fed = checker.feed(std::string_view(text).substr(at, size));
            if (fed) fed = checker.finish();
            EXPECT_EQ(show(fed), whole) << text << " in pieces of " << size;
        }
    }
}

// A character that a piece's end cuts in two is named as it is when the
// whole text is read at once.
TEST(DocumentChecker, ErrorsNameACharacterCutBetweenPiecesWhole) {
    const std::string text = "<a x='1'\xE4\xA4\xBC/>";
    const auto whole = plumex::Checker::check(text);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message, "expected a space, \">\" or \"/>\" before U+493C");
    // Cuts 9 and 10 fall after the first and the second of the three bytes that follow the 8-byte
    // "<a x='1'".
    for (std::size_t cut = 9; cut < 11; ++cut) {
        plumex::Checker checker;
        auto fed = checker.feed(std::string_view(text).substr(0, cut));
        if (fed) fed = checker.feed(std::string_view(text).substr(cut));
        if (fed) fed = checker.finish();
        ASSERT_FALSE(fed) << cut;
        EXPECT_EQ(show(fed), show(whole)) << cut;
    }
}

}  // namespace
