/*
 * Exercises XmlDocument end to end: parsing and its result messages, the table of ElementPosition
 * records it builds, cursor navigation through current, parent and child positions, reading
 * attributes and data, escaping, edits that rewrite the text, and loading and saving files in
 * UTF-8 or UTF-16LE. Record 0 stands for the whole document, and records are linked by parent,
 * first-child and sibling numbers in which 0 means none. Helper checks assert that after any parse
 * or edit each record lies inside the text and its parent, the sibling chains end, and an edited
 * table matches a fresh parse of the same text.
 */
#include "core/xml_document.h"

#include "core/crt_random.h"
#include "support/ordinary_user.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Every element lies inside the text and its parent, and the sibling chains are consistent
// in both directions: what a malformed document must still guarantee.
void ExpectConsistentTable(const XmlDocument& document) {
    // Record 0 must span the whole text; every other record is reached from it.
    const auto textLength = static_cast<std::int64_t>(document.Text().size());
    ASSERT_EQ(document.Element(0)->length, textLength);
    // The walk keeps its own stack of records whose children are still to be checked, so deep
    // nesting does not deepen the call stack.
    std::vector<std::int32_t> pending = {0};
    std::size_t visited = 0;
    while (!pending.empty()) {
        const std::int32_t parent = pending.back();
        pending.pop_back();
        const ElementPosition* p = document.Element(parent);
        ASSERT_NE(p, nullptr);
        std::int32_t previous = 0;
        // Children of the document may start at offset 0; children of an element must start after
        // its start tag, which is the first child's lower bound.
        std::int64_t previousEnd = parent == 0 ? 0 : p->start + p->startTagLength;
        // Chains end at 0, which is never a child's number since record 0 is the document.
        for (std::int32_t c = p->firstChild; c != 0; c = document.Element(c)->nextSibling) {
            const ElementPosition* e = document.Element(c);
            ASSERT_NE(e, nullptr);
            ++visited;
            // Each element starts at a '<' byte of the text, so more visits than bytes means a
            // chain loops; the assertion also stops the walk there.
            ASSERT_LE(visited, document.Text().size()) << "sibling chain loops";
            EXPECT_EQ(e->parent, parent);
            // Siblings must follow one another without overlap, each starting at or after the end
            // of the one before.
            EXPECT_GE(e->start, previousEnd);
            EXPECT_GE(e->length, e->startTagLength);
            // An element must end within its parent, or within the text for a top-level element.
            EXPECT_LE(e->start + e->length, parent == 0 ? textLength : p->start + p->length);
            EXPECT_EQ(document.Text()[static_cast<std::size_t>(e->start)], '<');
            if (previous != 0) {
                EXPECT_EQ(e->previousSibling, previous);
            }
            previous = c;
            previousEnd = e->start + e->length;
            pending.push_back(c);
        }
        // The first child's previousSibling wraps round to the last child: for children 3, 5 and
        // 7, record 3 must name 7.
        if (p->firstChild != 0) {
            EXPECT_EQ(document.Element(p->firstChild)->previousSibling, previous);
        }
    }
}

// Positions in document order; element 0 (the document) first.
std::vector<std::int32_t> DocumentOrder(const XmlDocument& document) {
    // Preorder walk: each record is listed before its children, and children in sibling order.
    std::vector<std::int32_t> order;
    std::vector<std::int32_t> pending = {0};
    while (!pending.empty()) {
        const std::int32_t n = pending.back();
        pending.pop_back();
        order.push_back(n);
        std::vector<std::int32_t> children;
        for (std::int32_t c = document.Element(n)->firstChild; c != 0;
             c = document.Element(c)->nextSibling) {
            children.push_back(c);
        }
        // Children are pushed last-first so the first is popped next: children 2 and 4 go on as 4,
        // 2, and 2 comes off first.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return order;
}

// The table an edited document holds must describe its text as a fresh parse does. Records
// are compared in document order, since an edit numbers new records at the end.
void ExpectTableMatchesReparse(const XmlDocument& document) {
    // Parsing the edited text afresh gives the reference table.
    const XmlDocument reparsed(document.Text());
    const std::vector<std::int32_t> order = DocumentOrder(document);
    const std::vector<std::int32_t> reorder = DocumentOrder(reparsed);
    // Both tables must hold the same number of records before their ranks can be paired.
    ASSERT_EQ(order.size(), reorder.size());
    // rank maps a record number to its place in document order; each number is asserted to fit
    // before it indexes these vectors.
    std::vector<std::size_t> rank(order.size() * 4 + 8, 0);
    std::vector<std::size_t> rerank(reorder.size() * 4 + 8, 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_LT(static_cast<std::size_t>(order[i]), rank.size());
        ASSERT_LT(static_cast<std::size_t>(reorder[i]), rerank.size());
        rank[static_cast<std::size_t>(order[i])] = i;
        rerank[static_cast<std::size_t>(reorder[i])] = i;
    }
    // Two links agree when both are 0 or both point to records at the same place in document
    // order, whatever numbers those records carry.
    auto same = [&](std::int32_t a, std::int32_t b) {
        return (a == 0 && b == 0) ||
               (a != 0 && b != 0 &&
                rank[static_cast<std::size_t>(a)] == rerank[static_cast<std::size_t>(b)]);
    };
    // Starts at 1, past the document record, which both orders list first.
    for (std::size_t i = 1; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        const ElementPosition* a = document.Element(order[i]);
        const ElementPosition* b = reparsed.Element(reorder[i]);
        EXPECT_EQ(a->start, b->start);
        EXPECT_EQ(a->length, b->length);
        EXPECT_EQ(a->startTagLength, b->startTagLength);
        EXPECT_EQ(a->endTagLength, b->endTagLength);
        EXPECT_TRUE(same(a->parent, b->parent));
        EXPECT_TRUE(same(a->firstChild, b->firstChild));
        EXPECT_TRUE(same(a->nextSibling, b->nextSibling));
        EXPECT_TRUE(same(a->previousSibling, b->previousSibling));
    }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // Binary mode, so the bytes, including any \r\n or byte-order mark, reach the file unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// With no text there is no element to find, enter or leave, and data reads as empty.
TEST(XmlDocument, DefaultDocumentIsEmpty) {
    XmlDocument document;
    EXPECT_EQ(document.ResultText(), "Empty document");
    EXPECT_FALSE(document.FindElement("a"));
    EXPECT_FALSE(document.EnterElement());
    EXPECT_FALSE(document.LeaveElement());
    EXPECT_EQ(document.GetData(), "");
    // A null C string is taken as no text.
    EXPECT_EQ(XmlDocument(static_cast<const char*>(nullptr)).ResultText(), "Empty document");
}

TEST(XmlDocument, ParseResultsAndMessages) {
    // Each case gives the text, whether Parse() reports it well formed, and the message. Offsets
    // are byte offsets of a tag's '<', except that the end tag in a mismatch message is counted
    // from the byte after it: in "<a><b></a>" the end tag begins at 6 and is reported at 7.
    const struct {
        std::string text;
        bool wellFormed;
        std::string message;
    } cases[] = {
        {"", false, "Empty document"},
        {"<a/>", true, ""},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a x='1'>t</a>\r\n", true, ""},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)> <!ATTLIST a x CDATA '>'>]><a/>", true, ""},
        {"<a b=\"x>y\" c='/>'></a>", true, ""},
        {"<a></a> trailing text <!-- c -->", true, ""},
        {"<a>&</a>", true, ""},
        {"hello", false, "No root element"},
        {"<!-- only a comment -->", false, "No root element"},
        {"<a/><b/>", false, "Root element has sibling"},
        {"<a>", false, "Element 'a' at offset 0 not ended"},
        {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
        {"<r><a><b></r>", false,
         "End tag 'r' at offset 10 does not match start tag 'b' at offset 6"},
        {"<a><b x=1/></a>", false,
         "End tag 'a' at offset 12 does not match start tag 'b' at offset 3"},
        {"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
        {"<a></a></a>", false, "No start tag for end tag 'a' at offset 7"},
        {"<a></></a>", false, "No start tag for end tag '' at offset 3"},
        {"<ab></a></ab>", false, "No start tag for end tag 'a' at offset 4"},
        {"<a>< b</a>", false, "Incorrect tag name character at offset 3"},
        {"<a><1/></a>", false, "Incorrect tag name character at offset 3"},
        {"<a><!x></a>", false, "Incorrect ! tag at offset 3"},
        {"<a><!-x--></a>", false, "Incorrect comment tag at offset 3"},
        {"<a><![X[y]]></a>", false, "Incorrect tag at offset 3"},
        {"<a><!-- c </a>", false, "Comment at offset 3 unterminated"},
        {"<a><![CDATA[x</a>", false, "CDATA Section at offset 3 unterminated"},
        {"<a><?pi </a>", false, "Processing instruction at offset 3 unterminated"},
        {"<a><!DOCTYPE x </a>", false, "Doctype at offset 3 unterminated"},
        {"<a x='>", false, "No root element"},
        {"<r><a x='></r>", false, "Element tag at offset 3 unterminated"},
        {"<a></a", false, "Element end tag at offset 3 unterminated"},
        {"<a><", false, "tag at offset 3 unterminated"},
        {"<a><!", false, "tag at offset 3 unterminated"},
        // Only the first message of a parse survives...
        {"<a>< b<!x></a>", false, "Incorrect tag name character at offset 3"},
        // ...unless the root check replaces it.
        {"<a></a><c>", false, "Root element has sibling"},
        // A root left open by a text cut short is told as such.
        {"<a><b>", false, "ends before the root element closes"},
        {"<a><b/><c x='1'", false, "ends before the root element closes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XmlDocument document(c.text);
        // The message is checked before Parse() runs again, because a second parse adds its
        // message after this one.
        EXPECT_EQ(document.ResultText(), c.message);
        EXPECT_EQ(document.Parse(), c.wellFormed);
        // Even a malformed text must leave a table that passes the structural checks.
        ExpectConsistentTable(document);
    }
}

// Construction parses once; calling Parse() again repeats the parse and joins its message to the
// first with a comma.
TEST(XmlDocument, ParseAgainJoinsMessagesAfterThePreviousResult) {
    XmlDocument document("<a>");
    EXPECT_FALSE(document.Parse());
    EXPECT_EQ(document.ResultText(),
              "Element 'a' at offset 0 not ended, Element 'a' at offset 0 not ended");
}

TEST(XmlDocument, UnendedElementsGiveUpTheirChildren) {
    // "a" is never ended: "b" and "c" move up to follow it as children of "r".
    XmlDocument document("<r><a><b/><c>t</c></r>");
    EXPECT_EQ(document.ResultText(),
              "End tag 'r' at offset 19 does not match start tag 'a' at offset 3");
    ASSERT_TRUE(document.FindElement("r"));
    ASSERT_TRUE(document.EnterElement());
    ASSERT_TRUE(document.FindElement("a"));
    const std::int32_t a = document.CurrentPosition();
    EXPECT_NE(document.Element(a)->flags & ElementNotEnded, 0u);
    // Length 3 covers only the start tag "<a>": an unended element ends where its start tag does
    // and keeps no children.
    EXPECT_EQ(document.Element(a)->length, 3);
    EXPECT_EQ(document.Element(a)->firstChild, 0);
    EXPECT_EQ(document.GetData(), "");
    // FindElement moves forward from a among r's children, past b, to c, whose parent is r as
    // ParentPosition reports.
    ASSERT_TRUE(document.FindElement("c"));
    EXPECT_EQ(document.GetData(), "t");
    EXPECT_EQ(document.Element(document.CurrentPosition())->parent, document.ParentPosition());
    ExpectConsistentTable(document);
}

TEST(XmlDocument, EndTagsMatchTheRightElementBeforeAndAfterAMismatch) {
    // Each mismatched end tag closes the open element it names; elements opened after the
    // first mismatch are matched as well as those before it.
    XmlDocument document("<r><a><b></a><c><d><e></e></c><f x=1></f><g></r>");
    EXPECT_EQ(document.ResultText(),
              "End tag 'a' at offset 10 does not match start tag 'b' at offset 6");
    // "</a>" closes a and leaves b unended; "</c>" does the same to d, so e, opened inside d, ends
    // up as c's child; g is still open when "</r>" closes r.
    const struct {
        const char* name;
        const char* parent;
        bool isEnded;
    } expected[] = {{"r", "", true},   {"a", "r", true}, {"b", "a", false}, {"c", "r", true},
                    {"d", "c", false}, {"e", "c", true}, {"f", "r", true},  {"g", "r", false}};
    // Records 1 to 8 follow the order of the start tags in the text; GetElementName(0) gives the
    // empty name expected as r's parent.
    for (std::int32_t position = 1; position <= 8; ++position) {
        const auto& e = expected[position - 1];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(document.GetElementName(position), e.name);
        EXPECT_EQ(document.GetElementName(document.Element(position)->parent), e.parent);
        EXPECT_EQ((document.Element(position)->flags & ElementNotEnded) == 0, e.isEnded);
    }
    ExpectConsistentTable(document);
}

TEST(XmlDocument, Navigation) {
    XmlDocument document("<r><a id='1'/><ab id='x'/><b>t</b><a id=\"2\">x</a></r>");
    ASSERT_TRUE(document.Parse());
    // FindElement searches only the current level, where the sole element is r.
    EXPECT_FALSE(document.FindElement("a"));  // only "r" is at the top level
    ASSERT_TRUE(document.FindElement("r"));
    // NodeType is 1 while an element is current and 0 when none is.
    EXPECT_EQ(document.NodeType(), 1);
    const std::int32_t r = document.CurrentPosition();
    EXPECT_TRUE(document.EnterElement());
    EXPECT_EQ(document.ParentPosition(), r);
    // Entering leaves no current child until one is found, and an attribute read then gives an
    // empty string.
    EXPECT_EQ(document.CurrentPosition(), 0);
    EXPECT_EQ(document.NodeType(), 0);
    EXPECT_EQ(document.GetAttribute("id"), "");

    ASSERT_TRUE(document.FindElement("a"));
    EXPECT_EQ(document.GetAttribute("id"), "1");
    // Each find continues after the current element, and a name must match whole, so ab is passed
    // over.
    ASSERT_TRUE(document.FindElement("a"));  // "ab" is skipped: names match whole
    EXPECT_EQ(document.GetAttribute("id"), "2");
    const std::int32_t second = document.CurrentPosition();
    // A failed find keeps the current element.
    EXPECT_FALSE(document.FindElement("a"));
    EXPECT_EQ(document.CurrentPosition(), second);
    EXPECT_EQ(document.GetData(), "x");

    // Leaving remembers the child; entering again resumes there.
    EXPECT_TRUE(document.LeaveElement());
    EXPECT_EQ(document.CurrentPosition(), r);
    EXPECT_EQ(document.ParentPosition(), 0);
    // Leaving makes the parent current and remembers the child it left, which the next
    // EnterElement returns to.
    EXPECT_EQ(document.ChildPosition(), second);
    // There is no level above r's, so a second leave fails.
    EXPECT_FALSE(document.LeaveElement());
    EXPECT_TRUE(document.EnterElement());
    EXPECT_EQ(document.CurrentPosition(), second);
    EXPECT_EQ(document.GetElementName(second), "a");

    // Lookups by position, and positions that name nothing.
    const std::int32_t b = document.FindElementPath(r, 0, "b");
    EXPECT_EQ(document.GetDataAt(b), "t");
    EXPECT_EQ(document.GetAttributeAt(b, "id"), "");
    EXPECT_EQ(document.FindElementPath(r, b, "b"), 0);
    EXPECT_EQ(document.FindElementPath(r, 0, "ab"), document.FindElementPath(r, 0, "ab"));
    EXPECT_NE(document.FindElementPath(r, 0, "ab"), 0);
    // Positions outside the table give 0, empty strings or nullptr.
    EXPECT_EQ(document.FindElementPath(1000, 0, "a"), 0);
    EXPECT_EQ(document.GetDataAt(-3), "");
    EXPECT_EQ(document.GetDataAt(1000), "");
    EXPECT_EQ(document.GetElementName(1000), "");
    EXPECT_EQ(document.Element(1000), nullptr);
}

TEST(XmlDocument, Attributes) {
    // Values may be double-quoted, single-quoted or bare, with spaces around =; references are
    // decoded, a character reference becomes UTF-8, a name with no value reads as empty, and aa
    // does not match the attribute a.
    XmlDocument document(
        "<e a=\"1\" b='two' c=bare d = \"sp aced\" q=\"&lt;&amp;&quot;&apos;&gt;\" flag\t"
        "u=\"&#x263A;\"/>");
    ASSERT_TRUE(document.FindElement("e"));
    const struct {
        const char* name;
        const char* value;
    } cases[] = {{"a", "1"},      {"b", "two"}, {"c", "bare"},         {"d", "sp aced"},
                 {"q", "<&\"'>"}, {"flag", ""}, {"u", "\xE2\x98\xBA"}, {"missing", ""},
                 {"aa", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(document.GetAttribute(c.name), c.value);
    }
}

// The data read as a copy or as a view; the view is into the document's text only where the
// data is that text as it stands.
TEST(XmlDocument, TextContent) {
    // Each case gives the text, the expected data, and whether the view should point into the
    // document's text. References are decoded, CDATA is kept literally, comments, processing
    // instructions and a stray end tag are dropped, and the view lies in the text only when none
    // of that changes the bytes and the data is not empty.
    const struct {
        const char* text;
        const char* data;
        bool isInText;
    } cases[] = {
        {"<a>x &amp; y</a>", "x & y", false},
        {"<a><![CDATA[<&amp;>]]></a>", "<&amp;>", false},
        {"<a>p<!-- c -->q<?pi?> <![CDATA[r]]>\r\n</a>", "pqr", false},
        {"<a>  </a>", "  ", true},
        {"<a>AAB6xA==\r\nAAAAPw==</a>", "AAB6xA==\r\nAAAAPw==", true},
        {"<a></a>", "", false},
        {"<a/>", "", false},
        {"<a><b/></a>", "", false},
        {"<a>x</b>y</a>", "xy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XmlDocument document(c.text);
        ASSERT_TRUE(document.FindElement("a"));
        EXPECT_EQ(document.GetData(), c.data);
        std::string scratch;
        // scratch gives the view somewhere to live when the data has to be built, so it stays in
        // scope while the view is read.
        const std::string_view view = document.GetDataViewAt(document.CurrentPosition(), scratch);
        EXPECT_EQ(view, c.data);
        const std::string& text = document.Text();
        // Whether the view points into Text() is decided by its first byte's address lying within
        // the text.
        EXPECT_EQ(view.data() >= text.data() && view.data() < text.data() + text.size(),
                  c.isInText);
    }
}

TEST(XmlDocument, EscapeAndUnescape) {
    // With flags 0 only <, & and > are escaped; XmlEscapeQuotes adds both quote marks.
    EXPECT_EQ(XmlDocument::EscapeText("<a & 'b' \"c\">", 0), "&lt;a &amp; 'b' \"c\"&gt;");
    EXPECT_EQ(XmlDocument::EscapeText("<a & 'b' \"c\">", XmlEscapeQuotes),
              "&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt;");
    // Unescaping decodes the five named references and decimal or lowercase-x hexadecimal
    // references up to 0x10FFFF, outside the surrogate range, into UTF-8; uppercase X, zero, a
    // missing semicolon, empty digits and "&#00000065;" are copied unchanged, and decoding is a
    // single pass, so "&amp;lt;" gives "&lt;".
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {
        {"&lt;&amp;&gt;&apos;&quot;", "<&>'\""},
        {"&#65;", "A"},
        {"&#x41;", "A"},
        {"&#xe9;&#233;", "\xC3\xA9\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        // Characters beyond 0xFFFF keep all their bits, up to the last one.
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        // Anything that is not a reference to a character stays as it is.
        {"&#x110000;", "&#x110000;"},
        {"&#xD800;", "&#xD800;"},
        {"&#X41;", "&#X41;"},
        {"&foo;", "&foo;"},
        {"&#0;", "&#0;"},
        {"&#65", "&#65"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"a & b &", "a & b &"},
        {"&amp;lt;", "&lt;"},
        {"&#00000065;", "&#00000065;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XmlDocument::UnescapeText(c.text), c.plain);
    }
}

TEST(XmlDocument, EditsWriteTheExpectedText) {
    // Each case names an edit, the starting text or null for a default document, the edit, and the
    // text it must produce.
    const struct {
        const char* name;
        const char* initial;  // null: a default-constructed document
        std::function<void(XmlDocument&)> edit;
        const char* expected;
    } cases[] = {
        {"root on empty document", nullptr, [](XmlDocument& d) { d.AddElement("R"); }, "<R/>\r\n"},
        {"child opens an empty parent", nullptr,
         [](XmlDocument& d) {
             // AddElement writes the new element followed by \r\n; adding into an empty element
             // such as "<R/>" first opens it into a start and end tag.
             d.AddElement("R");
             d.EnterElement();
             d.AddElement("C", "x<y");
         },
         "<R>\r\n<C>x&lt;y</C>\r\n</R>\r\n"},
        {"siblings follow the current element", nullptr,
         [](XmlDocument& d) {
             d.AddElement("R");
             d.EnterElement();
             d.AddElement("C", "1");
             // Each added element becomes current, so the next one follows it as a sibling.
             d.AddElement("D");
             d.AddElement("E", "a&b");
             d.LeaveElement();
             // After leaving, R is current, so S is added after R at the top level.
             d.AddElement("S");
         },
         "<R>\r\n<C>1</C>\r\n<D/>\r\n<E>a&amp;b</E>\r\n</R>\r\n<S/>\r\n"},
        {"after a prologue", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n",
         [](XmlDocument& d) { d.AddElement("KVXMLFile"); },
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<KVXMLFile/>\r\n"},
        {"into a parent without content", "<p></p>",
         [](XmlDocument& d) {
             d.FindElement("p");
             d.EnterElement();
             // With no child current, the element goes in as the last child, after a line break
             // that opens the empty content.
             d.AddElement("c");
         },
         "<p>\r\n<c/>\r\n</p>"},
        {"last child of a parent with children", "<p>\r\n<a/>\r\n</p>",
         [](XmlDocument& d) {
             d.FindElement("p");
             d.EnterElement();
             d.AddElement("c");
         },
         "<p>\r\n<a/>\r\n<c/>\r\n</p>"},
        {"between siblings", "<p><a/>\r\n<b/></p>",
         [](XmlDocument& d) {
             d.FindElement("p");
             d.EnterElement();
             d.FindElement("a");
             // With a current, c is placed after a and its line break, before b.
             d.AddElement("c");
         },
         "<p><a/>\r\n<c/>\r\n<b/></p>"},
        {"into an element that was not ended", "<r><p></r>",
         [](XmlDocument& d) {
             d.FindElement("r");
             d.EnterElement();
             d.FindElement("p");
             d.EnterElement();
             // p was never ended, so adding into it writes its end tag before r's.
             d.AddElement("c");
         },
         "<r><p>\r\n<c/>\r\n</p></r>"},
        {"new attribute on an empty element", "<e/>",
         [](XmlDocument& d) {
             d.FindElement("e");
             // SetAttribute takes the position of the element to edit and writes new values in
             // double quotes.
             d.SetAttribute(d.CurrentPosition(), "x", "1");
         },
         "<e x=\"1\"/>"},
        {"new attribute goes after the last one", "<e a='1' ></e>",
         [](XmlDocument& d) {
             d.FindElement("e");
             // A new attribute follows the last existing one and keeps the spacing that came after
             // it.
             d.SetAttribute(d.CurrentPosition(), "b", "2");
         },
         "<e a='1' b=\"2\" ></e>"},
        {"existing values are replaced in place", "<e x=1 y='2' z=\"3\"/>",
         [](XmlDocument& d) {
             d.FindElement("e");
             // Existing values are rewritten in double quotes, whatever their old quoting, with
             // quotes and markup escaped.
             d.SetAttribute(d.CurrentPosition(), "x", "a\"b");
             d.SetAttribute(d.CurrentPosition(), "y", "<'>");
             d.SetAttribute(d.CurrentPosition(), "z", "");
         },
         "<e x=\"a&quot;b\" y=\"&lt;&apos;&gt;\" z=\"\"/>"},
        {"a name without a value gets one", "<e flag/>",
         [](XmlDocument& d) {
             d.FindElement("e");
             // A bare name gains an = and a value.
             d.SetAttribute(d.CurrentPosition(), "flag", "on");
         },
         "<e flag=\"on\"/>"},
        {"attributes on an earlier element shift what follows", "<r><a/><b>t</b></r>",
         [](XmlDocument& d) {
             d.FindElement("r");
             // Editing r first shifts every later offset; a's new attribute and the n element must
             // land where the shifted table says.
             d.SetAttribute(d.CurrentPosition(), "v", "1");
             d.EnterElement();
             d.FindElement("a");
             d.SetAttribute(d.CurrentPosition(), "w", "22");
             d.AddElement("n", "d");
         },
         "<r v=\"1\"><a w=\"22\"/><n>d</n>\r\n<b>t</b></r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument document = c.initial ? XmlDocument(c.initial) : XmlDocument();
        c.edit(document);
        EXPECT_EQ(document.Text(), c.expected);
        // The edited table must match both a fresh parse of the text and the structural checks.
        ExpectTableMatchesReparse(document);
        ExpectConsistentTable(document);
    }
}

TEST(XmlDocument, AddedElementsCanBeReadBack) {
    XmlDocument document;
    document.AddElement("R");
    document.EnterElement();
    document.AddElement("A", "one");
    document.AddElement("B", "two & <three>");
    // GetData returns the value AddElement escaped, decoded again.
    EXPECT_EQ(document.GetData(), "two & <three>");
    document.LeaveElement();
    EXPECT_EQ(document.GetElementName(document.CurrentPosition()), "R");
    // Re-entering returns to B, the child that was current when R was left.
    document.EnterElement();
    EXPECT_EQ(document.GetElementName(document.CurrentPosition()), "B");

    // The written text must parse as well formed on its own.
    XmlDocument reread(document.Text());
    EXPECT_TRUE(reread.Parse());
    ASSERT_TRUE(reread.FindElement("R"));
    ASSERT_TRUE(reread.EnterElement());
    ASSERT_TRUE(reread.FindElement("B"));
    EXPECT_EQ(reread.GetData(), "two & <three>");
}

TEST(XmlDocument, SetAttributeNeedsAnElement) {
    XmlDocument document("<e/>");
    // The document record 0 and a position past the table are refused, and nothing is written when
    // SetAttribute fails.
    EXPECT_FALSE(document.SetAttribute(0, "x", "1"));
    EXPECT_FALSE(document.SetAttribute(1, "x", "1"));  // no current element yet
    ASSERT_TRUE(document.FindElement("e"));
    EXPECT_FALSE(document.SetAttribute(0, "x", "1"));
    EXPECT_FALSE(document.SetAttribute(99, "x", "1"));
    EXPECT_EQ(document.Text(), "<e/>");
}

TEST(XmlDocument, LongTagsAndDataKeepTheirLengths) {
    // A start tag past a megabyte and an end tag past 511 bytes are recorded whole.
    const std::string value(2 * 1024 * 1024, 'v');
    const std::string longName(600, 'n');
    const std::string text =
        "<r><a x=\"" + value + "\"/><" + longName + ">d</" + longName + "><z>last</z></r>";
    XmlDocument document(text);
    ASSERT_TRUE(document.Parse());
    ASSERT_TRUE(document.FindElement("r"));
    ASSERT_TRUE(document.EnterElement());
    ASSERT_TRUE(document.FindElement("a"));
    // The 2 MiB value comes back whole.
    EXPECT_EQ(document.GetAttribute("x"), value);
    ASSERT_TRUE(document.FindElement(longName));
    EXPECT_EQ(document.GetData(), "d");
    ASSERT_TRUE(document.FindElement("z"));
    EXPECT_EQ(document.GetData(), "last");
    // An element added after the long tags must leave a table that matches a reparse.
    document.AddElement("after");
    ExpectTableMatchesReparse(document);
}

TEST(XmlDocument, HostileDocumentsStayLinear) {
    // 200000 start tags of three bytes make 600000 bytes; after "<r>" the first stray "</b>"
    // begins at 600003 and the last "<a>" at 600000, and the mismatch message counts "</r>" from
    // the byte after its '<', giving 600004.
    const int depth = 200000;
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "<a>";
    std::string strays = "<r>" + deep;
    for (int i = 0; i < depth; ++i) strays += "</b>";
    strays += "</r>";
    std::string closedOnce = "<r>" + deep + "</r>";
    const struct {
        const char* name;
        const std::string& text;
        const char* message;
    } cases[] = {
        // Every unended element moves up beside the outermost one.
        {"deep unended nesting", deep, "ends before the root element closes"},
        {"stray end tags inside deep nesting", strays,
         "No start tag for end tag 'b' at offset 600003"},
        {"one end tag closes deep nesting", closedOnce,
         "End tag 'r' at offset 600004 does not match start tag 'a' at offset 600000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument document(c.text);
        // Only the message's opening is compared, since more text may follow it.
        EXPECT_EQ(document.ResultText().substr(0, std::string(c.message).size()), c.message);
        EXPECT_FALSE(document.Parse());
    }

    // 50 MiB of data under one element is read back whole.
    const std::string data(50 * 1024 * 1024, 'A');
    XmlDocument big("<d>" + data + "</d>");
    ASSERT_TRUE(big.FindElement("d"));
    EXPECT_EQ(big.GetData().size(), data.size());
}

TEST(XmlDocument, MutatedDocumentsNeverBreakTheTable) {
    const std::string seed =
        "<?xml version=\"1.0\"?>\r\n<!DOCTYPE s>\r\n<s a=\"1\" b='x>y'>\r\n<o n=\"&lt;1&gt;\">"
        "<![CDATA[c<d]]><!-- note --><p/></o>\r\n<o n=2>text &amp; more<q x=\"/\"/></o>\r\n"
        "<?pi data?>\r\n</s>\r\n";
    const char alphabet[] = "<>/!?-[]\"'= \r\nabCD&;#x";
    // A fixed seed makes every round's mutations repeat from run to run, so a failing round can be
    // traced again.
    CrtSrand(20240601);
    for (int round = 0; round < 3000; ++round) {
        std::string text = seed;
        // One to six edits per round, each a replacement, insertion, erasure or cut at a random
        // byte.
        const int edits = 1 + CrtRand() % 6;
        // Edits stop once the text is empty, since the offset is taken modulo its size.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const auto at = static_cast<std::size_t>(CrtRand()) % text.size();
            // The minus one leaves the alphabet's terminating NUL out of the draw.
            const char c = alphabet[CrtRand() % (sizeof(alphabet) - 1)];
            switch (CrtRand() % 4) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(at, 1, c);
                    break;
                case 2:
                    text.erase(at, 1);
                    break;
                default:
                    // Cuts the text at the chosen byte, giving truncated documents.
                    text.resize(at);
                    break;
            }
        }
        // The round number and text go into the trace so a failure can be rebuilt.
        SCOPED_TRACE("round " + std::to_string(round) + ": " + text);
        XmlDocument document(text);
        // The parse result is not checked; only the table must hold.
        document.Parse();
        ExpectConsistentTable(document);
        // Walk every element through the public interface.
        std::vector<std::int32_t> stack;
        int steps = 0;
        // The step cap keeps the walk finite whatever the table holds; it ends earlier once
        // leaving fails at the top level.
        while (steps++ < 1000) {
            // Finds any of o, s or p at the current level, reads from it and goes inside; when
            // none is left it climbs out.
            if (document.FindElement("o") || document.FindElement("s") ||
                document.FindElement("p")) {
                document.GetData();
                document.GetAttribute("n");
                document.GetAttribute("a");
                document.EnterElement();
            } else if (!document.LeaveElement()) {
                break;
            }
        }
        // An edit on the mutated document must also keep the table consistent.
        document.AddElement("added", "v");
        document.SetAttribute(document.CurrentPosition(), "k", "v");
        ExpectConsistentTable(document);
        // One failing round is enough; stopping keeps the output to it.
        if (HasFailure()) break;
    }
}

TEST(XmlDocument, LoadAndSaveRoundTrips) {
    TempFolder folder;
    // body is 33 bytes of UTF-8; in UTF-16 its two-byte character takes one unit and its four-byte
    // one two, so 33 - 1 - 2 = 30 wide chars.
    const std::string body = "<r a=\"\xC3\xA9\">\r\n<c>\xF0\x9F\x98\x80 x</c>\r\n</r>\r\n";
    std::string utf16 = "\xFF\xFE";
    for (const char16_t unit :
         std::u16string(u"<r a=\"\u00E9\">\r\n<c>\U0001F600 x</c>\r\n</r>\r\n")) {
        // Low byte first: little-endian units after the FF FE mark.
        utf16.push_back(static_cast<char>(unit & 0xFF));
        utf16.push_back(static_cast<char>(unit >> 8));
    }
    const struct {
        const char* name;
        std::string bytes;
        std::uint32_t flags;
        std::string loadLine;
        std::string saveLine;
    } cases[] = {
        {"plain", body, 0, "33 bytes", "33 bytes"},
        {"UTF-8 mark", "\xEF\xBB\xBF" + body, XmlUtf8MarkFlag, "UTF-8 BOM + 33 bytes",
         "UTF-8 BOM + 33 bytes"},
        {"UTF-16LE", utf16, XmlUtf16Flag, "UTF-16LE BOM + 30 wide chars to 33 bytes",
         "33 bytes to UTF-16LE BOM + 30 wide chars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = folder.File(std::string(c.name) + ".xml");
        const std::string out = folder.File(std::string(c.name) + "-out.xml");
        WriteBytes(in, c.bytes);
        XmlDocument document;
        // Loading reports what it read and sets flags for the mark it found, while the text comes
        // out as the UTF-8 body in every case.
        EXPECT_TRUE(document.Load(in));
        EXPECT_EQ(document.ResultText(), c.loadLine);
        EXPECT_EQ(document.Flags(), c.flags);
        EXPECT_EQ(document.Text(), body);
        ASSERT_TRUE(document.FindElement("r"));
        EXPECT_EQ(document.GetAttribute("a"), "\xC3\xA9");
        // Saving must write back the bytes as they were loaded, mark and encoding included.
        EXPECT_TRUE(document.Save(out));
        EXPECT_EQ(document.ResultText(), c.saveLine);
        EXPECT_EQ(ReadBytes(out), c.bytes);
    }
}

// Bytes handed over whole become the document's text in the same block (a UTF-8 mark is moved
// out in place), so a large file is held once; UTF-16 is converted.
TEST(XmlDocument, HandedBytesBecomeTheTextWithoutACopy) {
    const std::string body = "<r a=\"x\">" + std::string(10000, 'y') + "</r>";
    const struct {
        const char* name;
        std::string bytes;
        std::uint32_t flags;
        bool isSameBlock;
    } cases[] = {
        {"plain", body, 0, true},
        {"UTF-8 mark", "\xEF\xBB\xBF" + body, XmlUtf8MarkFlag, true},
        {"UTF-16LE",
         [&] {
             std::string utf16 = "\xFF\xFE";
             // Each ASCII byte followed by a zero byte is its UTF-16LE unit.
             for (const char c : body) utf16 += {c, '\0'};
             return utf16;
         }(),
         XmlUtf16Flag, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        // The buffer's address is taken before the move, to compare with where the text ends up.
        const char* block = bytes.data();
        XmlDocument document;
        EXPECT_TRUE(document.LoadBytes(std::move(bytes)));
        EXPECT_EQ(document.Text(), body);
        EXPECT_EQ(document.Flags(), c.flags);
        // Plain and marked UTF-8 keep the handed buffer; UTF-16 needs a new one.
        EXPECT_EQ(document.Text().data() == block, c.isSameBlock);
        ASSERT_TRUE(document.FindElement("r"));
        EXPECT_EQ(document.GetAttribute("a"), "x");
    }
}

TEST(XmlDocument, LoadReportsProblemsAfterTheReadLine) {
    TempFolder folder;
    const std::string path = folder.File("Broken.XML");
    WriteBytes(path, "\xEF\xBB\xBF<a/><b/>");
    XmlDocument document;
    // The name is found whatever its case and separators.
    EXPECT_FALSE(document.Load(folder.File("broken.xml")));
    // The read line comes first, then the parse message after a comma.
    EXPECT_EQ(document.ResultText(), "UTF-8 BOM + 8 bytes, Root element has sibling");
    // A failed parse still leaves the table readable: b is found despite the error.
    EXPECT_TRUE(document.FindElement("b"));

    WriteBytes(path, "");
    EXPECT_FALSE(document.Load(path));
    // An empty file reads as 0 bytes and then fails as an empty document.
    EXPECT_EQ(document.ResultText(), "0 bytes, Empty document");

    EXPECT_FALSE(document.Load(folder.File("missing.xml")));
    // When the file cannot be opened only the system's error text is given, with no read line.
    EXPECT_EQ(document.ResultText(), "No such file or directory");
    // folder.File("") names the folder itself, which cannot be read as a file.
    EXPECT_FALSE(document.Load(folder.File("")));
    EXPECT_EQ(document.ResultText(), "Is a directory");
    // A failed open leaves no text from the earlier load.
    EXPECT_EQ(document.Text(), "");
    EXPECT_FALSE(document.FindElement("a"));
}

TEST(XmlDocument, MalformedUtf16IsReplacedNotJoined) {
    TempFolder folder;
    // Each unpaired surrogate becomes '?', and an odd last byte is dropped; when two high
    // surrogates precede a low one, the first becomes '?' and the second pairs with the low into
    // one four-byte UTF-8 sequence.
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        // A high surrogate before an ordinary character leaves the character alone.
        {"lone high", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "?A"},
        {"lone low", std::string("\xFF\xFE\x00\xDC\x41\x00", 6), "?A"},
        {"high at the end", std::string("\xFF\xFE\x41\x00\x00\xD8", 6), "A?"},
        {"two highs then a low", std::string("\xFF\xFE\x00\xD8\x00\xD8\x00\xDC", 8),
         "?\xF0\x90\x80\x80"},
        {"odd trailing byte", std::string("\xFF\xFE\x41\x00\x42", 5), "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        std::string result;
        std::uint32_t flags = 0;
        const std::string path = folder.File("u16.xml");
        WriteBytes(path, c.bytes);
        ASSERT_TRUE(XmlDocument::ReadTextFile(path, text, flags, result));
        EXPECT_EQ(text, c.text);
        // The flag follows the mark even when units had to be replaced.
        EXPECT_EQ(flags, XmlUtf16Flag);
    }
}

TEST(XmlDocument, WritingUtf16ReplacesMalformedUtf8) {
    TempFolder folder;
    const std::string path = folder.File("w.xml");
    std::string result;
    std::uint32_t flags = XmlUtf16Flag;
    // 0xFF is not a UTF-8 lead byte and 0xC3 is a lead with nothing after it, so each becomes '?'
    // (0x3F), giving three wide chars for three bytes.
    ASSERT_TRUE(XmlDocument::WriteTextFile("A\xFF\xC3", result, path, flags));
    EXPECT_EQ(ReadBytes(path), std::string("\xFF\xFE\x41\x00\x3F\x00\x3F\x00", 8));
    EXPECT_EQ(result, "3 bytes to UTF-16LE BOM + 3 wide chars");
}

TEST(XmlDocument, Utf16FlagWinsOverUtf8Mark) {
    TempFolder folder;
    const std::string path = folder.File("both.xml");
    std::string result;
    // With both flags set, UTF-16LE is written without a UTF-8 mark, and the flags are left as
    // given.
    std::uint32_t flags = XmlUtf16Flag | XmlUtf8MarkFlag;
    ASSERT_TRUE(XmlDocument::WriteTextFile("<a/>", result, path, flags));
    EXPECT_EQ(ReadBytes(path), std::string("\xFF\xFE<\0a\0/\0>\0", 10));
    EXPECT_EQ(result, "4 bytes to UTF-16LE BOM + 4 wide chars");
    EXPECT_EQ(flags, XmlUtf16Flag | XmlUtf8MarkFlag);

    // A file without a mark is read as it is and drops both encoding flags.
    WriteBytes(path, "<a/>");
    std::string text;
    // Reading a file with no mark clears the encoding flags passed in.
    ASSERT_TRUE(XmlDocument::ReadTextFile(path, text, flags, result));
    EXPECT_EQ(text, "<a/>");
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(result, "4 bytes");
}

TEST(XmlDocument, FailedSaveReportsAndKeepsTheOldFile) {
    TempFolder folder;
    XmlDocument document("<a/>");
    // A missing folder fails with the system's error text.
    EXPECT_FALSE(document.Save(folder.File("no/such/folder/x.xml")));
    EXPECT_EQ(document.ResultText(), "No such file or directory");

    EXPECT_FALSE(document.Save(folder.File("")));
    EXPECT_EQ(document.ResultText(), "Is a directory");

    // The target is replaced only by a complete write, through a file beside it that does
    // not stay, and keeps its permission bits.
    namespace fs = std::filesystem;
    const std::string path = folder.File("keep.xml");
    WriteBytes(path, "old");
    // Owner read and write plus group read; the replaced file must carry the same bits.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(document.Save(path));
    EXPECT_EQ(ReadBytes(path), "<a/>");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only keep.xml remains, so nothing written beside it stays.
    const auto entries = fs::directory_iterator(fs::path(path).parent_path());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
}

TEST(XmlDocument, SaveKeepsAPrivateModeAndAnotherSavesTemporary) {
    namespace fs = std::filesystem;
    TempFolder folder;
    const std::string path = folder.File("private.xml");
    WriteBytes(path, "old");
    // Only the owner may read and write, and the replaced file must keep that mode.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // A file of the temporary's old fixed name belongs to someone else: a save must neither
    // write into it nor remove it.
    const std::string foreign = path + ".~tmp";
    WriteBytes(foreign, "not ours");

    XmlDocument document("<a/>");
    ASSERT_TRUE(document.Save(path));
    EXPECT_EQ(ReadBytes(path), "<a/>");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(foreign), "not ours");
    const auto entries = fs::directory_iterator(folder.File(""));
    // Two entries: the target and the untouched foreign file.
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 2);
}

TEST(XmlDocument, SaveOverAReadOnlyFileFailsAndKeepsIt) {
    namespace fs = std::filesystem;
    TempFolder folder;
    const std::string path = folder.File("locked.xml");
    WriteBytes(path, "old");
    // Owner read only, so the file may not be written.
    fs::permissions(path, fs::perms::owner_read);
    const auto run = RunAsOrdinaryUser(folder.Path(), [&] {
        XmlDocument document("<a/>");
        EXPECT_FALSE(document.Save(path));
        EXPECT_EQ(document.ResultText(), "Permission denied");
        EXPECT_EQ(ReadBytes(path), "old");
        const auto entries = fs::directory_iterator(folder.File(""));
        // No temporary is left beside the file after the refusal.
        EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
    });
    if (run == OrdinaryUserRun::Unavailable) GTEST_SKIP() << "no ordinary user can be had here";
}

// The names a parse message quotes come from the text: bytes a terminal obeys show as escapes,
// and a name as long as the file is cut.
TEST(XmlDocument, MessagesQuoteNamesSafely) {
    // 1 << 20 is 1,048,576, the byte count the message prints after the name's first 64
    // characters.
    const std::string longName(1 << 20, 'n');
    // Escape and bell bytes show as \x1b and \x07; in the second case "<a\x1b[2J>" is seven bytes,
    // so "<b>" starts at offset 7.
    const struct {
        std::string text;
        std::string result;
    } cases[] = {
        {"<a></b\x1b]0;title\x07\x1b[2J></a>",
         "No start tag for end tag 'b\\x1b]0;title\\x07\\x1b[2J' at offset 3"},
        {"<a\x1b[2J><b></a\x1b[2J>",
         "End tag 'a\\x1b[2J' at offset 11 does not match start tag 'b' at offset 7"},
        {"<r><" + longName + "></r>", "does not match start tag '" + std::string(64, 'n') +
                                          "... (1,048,576 bytes)' at offset 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        XmlDocument document;
        // LoadBytes also accepts a span of bytes, and this parse must fail.
        EXPECT_FALSE(document.LoadBytes(
            std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size())));
        EXPECT_NE(document.ResultText().find(c.result), std::string::npos)
            << document.ResultText().substr(0, 300);
        // The whole message stays short even for a megabyte name.
        EXPECT_LT(document.ResultText().size(), 400u);
    }
}

TEST(XmlDocument, CorruptFilesFailCleanly) {
    // Each file's load must fail with its read line followed by the parse message, compared by
    // prefix, and leave a consistent table.
    const struct {
        const char* file;
        std::string result;
    } cases[] = {
        {"unclosed.xml", "105 bytes, ends before the root element closes"},
        {"mismatched.xml",
         "47 bytes, End tag 'KVXMLFile' at offset 34 does not match start tag 'Group' at offset "
         "13"},
        {"bad-comment.xml", "61 bytes, Incorrect comment tag at offset 13"},
        {"truncated-utf16.xml",
         "UTF-16LE BOM + 33 wide chars to 34 bytes, ends before the root element closes"},
        {"not-xml.bin", "273 bytes, No start tag for end tag '\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        XmlDocument document;
        EXPECT_FALSE(document.Load(std::string(ORBELLE_TEST_DATA_DIR) + "/xml/" + c.file));
        EXPECT_EQ(document.ResultText().substr(0, c.result.size()), c.result);
        ExpectConsistentTable(document);
    }
}
