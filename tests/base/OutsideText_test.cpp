// The one reader of outside XML: it builds the tree JUCE's parser would build for every
// well-formed document, refuses every form that JUCE would nest differently or follow outside
// the text, and never recurses, whatever the depth of the input.
#include "base/OutsideText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
/** In time linear in its length: every append to a juce::String measures it first. */
juce::String repeated(const juce::String& text, int times)
{
    return juce::String::repeatedString(text, times);
}

/** Depth of the deepest element, counted without recursion. */
int depthOf(const juce::XmlElement& root)
{
    int deepest = 0;
    // Holds the elements still to be visited, each with its depth, the root counting as 1. The
    // memory is on the heap, so a deep tree cannot exhaust the call stack.
    std::vector<std::pair<const juce::XmlElement*, int>> stack { { &root, 1 } };
    while (!stack.empty())
    {
        const auto [e, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto* child : e->getChildIterator())
            stack.push_back({ child, depth + 1 });
    }
    return deepest;
}

// Looks for a text element at any level. It recurses, which suits the shallow trees it is given
// here.
bool holdsText(const juce::XmlElement& root)
{
    if (root.isTextElement())
        return true;
    for (const auto* child : root.getChildIterator())
        if (holdsText(*child))
            return true;
    return false;
}

/** JUCE's tree without its text elements, which the reader leaves out. */
std::unique_ptr<juce::XmlElement> withoutText(const juce::XmlElement& e)
{
    auto copy = std::make_unique<juce::XmlElement>(e.getTagName());
    // Attributes are copied in their order, because the comparison below does not ignore it.
    for (int i = 0; i < e.getNumAttributes(); ++i)
        copy->setAttribute(juce::Identifier(e.getAttributeName(i)), e.getAttributeValue(i));
    for (const auto* child : e.getChildIterator())
        if (!child->isTextElement())
            copy->addChildElement(withoutText(*child).release());
    // addChildElement above takes ownership of its argument, hence the release() of each copied
    // child.
    return copy;
}

TEST(OutsideText, WellFormedDocumentsGiveJucesTreeWithoutText)
{
    // Documents that both parsers accept: declarations, comments, CDATA, references, prefixes,
    // either kind of quote, and text after the document element.
    const char* const documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Tonquader a=\"1\"><Chain/></Tonquader>\r\n",
        "<!-- saved --><?pi x?>\n<a x='single' y=\"dou'ble\"><b/><!-- c --><c z = \"3\" ></c></a>",
        "<a t=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#xe4;&#x1F3B8;&#10;&#1;\" raw=\"a<b>c\"/>",
        "<Tonquader>x<Chain><Block/></Chain></Tonquader>",
        "<a> text &amp; more <![CDATA[ <not> an element ]]><b/> tail </a>",
        "<ns:a xmlns:ns=\"u\" _x.y-z=\"1\"><ns:b/></ns:a>",
        "<a/><trailing> is not read",
        "<PROPERTIES><VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"JACK\"/></VALUE><VALUE name=\"k\" "
        "val=\"v\"/></PROPERTIES>",
    };
    for (const char* text : documents)
    {
        SCOPED_TRACE(text);
        const auto ours = tq::outside::parseXml(juce::String::fromUTF8(text));
        const auto juces = juce::parseXML(juce::String::fromUTF8(text));
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(juces, nullptr);
        EXPECT_FALSE(holdsText(*ours));
        // The second argument false makes the order of the attributes count too.
        EXPECT_TRUE(ours->isEquivalentTo(withoutText(*juces).get(), false)) << ours->toString().toStdString() << "\n"
                                                                            << juces->toString().toStdString();
        // isSafeXml has to give the same verdict as parseXml, here and for the refused forms
        // below.
        EXPECT_TRUE(tq::outside::isSafeXml(juce::String::fromUTF8(text)));
    }
}

TEST(OutsideText, FormsJuceReadsDifferentlyOrOutsideTheTextAreRefused)
{
    struct Case
    {
        const char* name;
        juce::String text;
    };
    // Well formed at any depth, so that nothing but the depth can be the reason for a refusal.
    const auto nested = [](int depth) { return repeated("<a>", depth) + repeated("</a>", depth); };
    // Most of the texts break one rule each, so a failing name points to the rule. The last
    // character references lie just outside the allowed values: D800 is the first surrogate and
    // 110000 follows directly on the last Unicode character, 10FFFF.
    const Case cases[] = {
        { "an unquoted value hiding 200,000 elements",
          "<Tonquader><Chain><a x=y\"" + repeated("<b>", 200000) + "\"/></Chain></Tonquader>" },
        { "an unquoted value", "<a x=y/>" },
        { "an attribute without a value", "<a x/>" },
        { "no space between attributes", "<a x=\"1\"y=\"2\"/>" },
        { "a duplicate attribute", "<a x=\"1\" x=\"2\"/>" },
        { "257 attributes", "<a" +
                                [] {
                                    // The names a0 to a256 all differ, so the number of attributes
                                    // is refused and not a duplicate.
                                    juce::String s;
                                    for (int i = 0; i < 257; ++i)
                                        s << " a" << i << "=\"\"";
                                    return s;
                                }()
                                + "/>" },
        { "a comment inside a tag", "<a <!-- x --> y=\"1\"/>" },
        { "a tag name with other characters", juce::String::fromUTF8("<a\xc2\xa0x=\"1\"/>") },
        { "a gap after '<'", "< a/>" },
        { "a mismatched end tag", "<a><b></a></b>" },
        { "an end tag first", "</a>" },
        { "an unclosed element", "<a><b/>" },
        { "an unclosed value", "<a x=\"1/>" },
        { "an unclosed comment", "<a><!-- x</a>" },
        { "an unclosed CDATA section", "<a><![CDATA[ x</a>" },
        { "text before the document element", "x<a/>" },
        { "a DOCTYPE", "<!DOCTYPE a SYSTEM \"/dev/zero\"><a/>" },
        { "a DOCTYPE with an entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"/dev/zero\">]><a v=\"&x;\"/>" },
        { "a declaration inside", "<a><!ENTITY x \"y\"></a>" },
        { "a processing instruction before text inside (JUCE loops on it)", "<a>x<?pi?>y</a>" },
        { "a processing instruction inside", "<a><?pi?><b/></a>" },
        { "an unknown entity", "<a v=\"&x;\"/>" },
        { "an unknown entity in text", "<a>&nbsp;</a>" },
        { "an entity in capitals", "<a v=\"&AMP;\"/>" },
        { "a character zero", "<a v=\"&#0;\"/>" },
        { "a surrogate", "<a v=\"&#xD800;\"/>" },
        { "a character past Unicode", "<a v=\"&#x110000;\"/>" },
        { "too many digits", "<a v=\"&#000000065;\"/>" },
        { "17 levels", nested(17) },
        { "200,000 levels", nested(200000) },
        { "nothing", "" },
        { "white space only", " \r\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tq::outside::parseXml(c.text), nullptr);
        EXPECT_FALSE(tq::outside::isSafeXml(c.text));
    }
}

// The counterpart of the refused depths: exactly the cap must still be read, and the finished tree
// must really have that depth.
TEST(OutsideText, DepthUpToTheCapAndWideDocumentsAreRead)
{
    const auto deepest =
        tq::outside::parseXml(repeated("<a>", tq::outside::kMaxDepth) + repeated("</a>", tq::outside::kMaxDepth));
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(depthOf(*deepest), tq::outside::kMaxDepth);

    // Siblings keep their order; as many as the element cap allows parse in time linear in
    // their number.
    const int siblings = tq::outside::kMaxElements - 1;
    std::string wide("<list>");
    for (int i = 0; i < siblings; ++i)
        wide += "<item n=\"" + std::to_string(i) + "\"/>";
    wide += "</list>";
    const auto list = tq::outside::parseXml(juce::String(wide));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getNumChildElements(), siblings);
    int expected = 0;
    // Walks the list once. Fetching the children by index would start from the first child every
    // time and take quadratic time. The default -1 never equals an expected number, so a lost
    // attribute is noticed.
    for (const auto* item : list->getChildIterator())
        ASSERT_EQ(item->getIntAttribute("n", -1), expected++);
}

/** A document of `count` elements: a root and empty children. */
std::string elements(int count)
{
    std::string text("<r>");
    // The text has 3 + 4 * (count - 1) + 4 = 4 * count + 3 bytes, so one allocation is enough.
    text.reserve(4 * static_cast<std::size_t>(count) + 4);
    // Starts at 1 because the root is the first of the counted elements.
    for (int i = 1; i < count; ++i)
        text += "<e/>";
    return text + "</r>";
}

/** A document of `count` attributes on as few elements as their cap per element allows. */
std::string attributes(int count)
{
    std::string text("<r>");
    for (int left = count; left > 0;)
    {
        // With a cap of 100, for example, 250 attributes would be spread as 100, 100 and 50. The
        // names start again at a0 on each element, so the document reaches the cap on attributes
        // without using many distinct names.
        const int here = std::min(left, tq::outside::kMaxAttributesPerElement);
        text += "<e";
        for (int i = 0; i < here; ++i)
            text += " a" + std::to_string(i) + "=\"\"";
        text += "/>";
        left -= here;
    }
    return text + "</r>";
}

/** A document with `count` distinct names: the root and children named in descending order,
    the slow order for a sorted pool, half of them as tags and half as attributes. */
std::string distinctNames(int count)
{
    std::string text("<r>");
    // For a count of 4 this gives n3 with m2 and then n1 alone, which makes four names with the
    // root r. The test for i > 1 leaves out m0, which would be one name too many for an even
    // count.
    for (int i = count - 1; i > 0; i -= 2)
        text += "<n" + std::to_string(i) + (i > 1 ? " m" + std::to_string(i - 1) + "=\"\"" : std::string()) + "/>";
    return text + "</r>";
}

// In each pair the second document exceeds the first by one unit, so a cap that is off by one
// fails on one side or the other.
TEST(OutsideText, ElementsAttributesNamesAndTheirLengthAreReadUpToTheirCapsAndRefusedPast)
{
    struct Case
    {
        const char* name;
        std::string atCap, pastCap;
    };
    const Case cases[] = {
        { "elements", elements(tq::outside::kMaxElements), elements(tq::outside::kMaxElements + 1) },
        { "distinct names", distinctNames(tq::outside::kMaxNames), distinctNames(tq::outside::kMaxNames + 1) },
        { "attributes", attributes(tq::outside::kMaxAttributes), attributes(tq::outside::kMaxAttributes + 1) },
        { "name length", "<" + std::string(static_cast<std::size_t>(tq::outside::kMaxNameLength), 'n') + "/>",
          "<" + std::string(static_cast<std::size_t>(tq::outside::kMaxNameLength) + 1, 'n') + "/>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Passes the bytes with their length, so no juce::String has to be made of the large
        // documents first.
        EXPECT_NE(tq::outside::parseXml(c.atCap.data(), c.atCap.size()), nullptr);
        EXPECT_EQ(tq::outside::parseXml(c.pastCap.data(), c.pastCap.size()), nullptr);
    }

    // Far past the caps: 6 million elements in 24 MB, 200,000 distinct names in descending
    // order, refused before anything of them is built or pooled.
    std::string many("<r>");
    for (int i = 0; i < 6000000; ++i)
        many += "<a/>";
    many += "</r>";
    EXPECT_EQ(tq::outside::parseXml(many.data(), many.size()), nullptr);
    const auto names = distinctNames(200000);
    EXPECT_EQ(tq::outside::parseXml(names.data(), names.size()), nullptr);
}

/** `<a v="X"/>` with the given bytes for X. */
std::string inValue(const std::string& bytes)
{
    // The bytes are put in as they are, without escaping, so that the reader meets them raw.
    return "<a v=\"" + bytes + "\"/>";
}

TEST(OutsideText, OnlyStrictUtf8IsRead)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool strict;
    };
    // The strict cases are the first and last characters of the encoded lengths and the neighbours
    // of the surrogates. The others lie one step outside these bounds, use a longer form than
    // needed, or are cut short.
    const Case cases[] = {
        { "ASCII", "abc", true },
        { "the smallest two-byte form", "\xc2\x80", true },
        { "the largest two-byte form", "\xdf\xbf", true },
        { "the smallest three-byte form", "\xe0\xa0\x80", true },
        { "the last character before the surrogates", "\xed\x9f\xbf", true },
        { "the first character after the surrogates", "\xee\x80\x80", true },
        { "the smallest four-byte form", "\xf0\x90\x80\x80", true },
        { "U+10FFFF", "\xf4\x8f\xbf\xbf", true },
        { "an overlong '<'", "\xc0\xbc", false },
        { "an overlong '>'", "\xc0\xbe", false },
        { "an overlong two-byte form", "\xc1\xbf", false },
        { "an overlong '<' in three bytes", "\xe0\x80\xbc", false },
        { "an overlong three-byte form", "\xe0\x9f\xbf", false },
        { "an overlong '<' in four bytes", "\xf0\x80\x80\xbc", false },
        { "an overlong four-byte form", "\xf0\x8f\xbf\xbf", false },
        { "the first surrogate", "\xed\xa0\x80", false },
        { "the last surrogate", "\xed\xbf\xbf", false },
        { "U+110000", "\xf4\x90\x80\x80", false },
        { "a leading byte F5", "\xf5\x80\x80\x80", false },
        { "a byte FF", "\xff", false },
        { "a lone continuation byte", "\x80", false },
        { "a sequence cut short", "\xe2\x82", false },
        { "a sequence cut by ASCII", "\xe2\x82\x41", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tq::outside::isStrictUtf8(c.bytes.data(), c.bytes.size()), c.strict);
        // ASCII is passed eight bytes at a time: the case at every place in and across those.
        for (std::size_t before = 0; before < 10; ++before)
            for (std::size_t after = 0; after < 10; ++after)
            {
                // With seven bytes in front, for example, a two-byte form lies on places 7 and 8
                // and so crosses the border between two groups of eight. Letters behind a sequence
                // that was cut short must not complete it.
                const auto padded = std::string(before, 'a') + c.bytes + std::string(after, 'b');
                ASSERT_EQ(tq::outside::isStrictUtf8(padded.data(), padded.size()), c.strict) << before << " " << after;
            }
        const auto document = inValue(c.bytes);
        const auto xml = tq::outside::parseXml(document.data(), document.size());
        EXPECT_EQ(xml != nullptr, c.strict);
        if (xml != nullptr)
        {
            // Acceptance alone is not enough: the value must come out with the same characters.
            EXPECT_EQ(xml->getStringAttribute("v"),
                      juce::String::fromUTF8(c.bytes.data(), static_cast<int>(c.bytes.size())));
        }
        // A string that holds the same bytes (JUCE copies them unchecked) is read the same way.
        const juce::String text(juce::CharPointer_UTF8(document.data()),
                                juce::CharPointer_UTF8(document.data() + document.size()));
        EXPECT_EQ(tq::outside::parseXml(text) != nullptr, c.strict);
    }
}

TEST(OutsideText, OverlongMarkupThatOnlyJuceWouldSeeIsRefused)
{
    // Overlong '<' and '>' are character data to a byte reader and markup to JUCE's decoder: a
    // flat text to one, 58,000 nested elements (a stack overflow) to the other.
    std::string nested("<PROPERTIES><VALUE name=\"k\" val=\"v\"/>");
    // The literal is split because \xbca would be read as one hex escape: the letter a is itself a
    // hex digit.
    for (int i = 0; i < 58000; ++i)
        nested += "\xc0\xbc"
                  "a\xc0\xbe";
    // Padded past the document element: a reader that counted an overlong form as the one byte
    // it decodes to still found the document's end inside the text.
    nested += "</PROPERTIES>" + std::string(400000, ' ');
    // A processing instruction that ends early for JUCE only, hiding a DOCTYPE whose entity
    // reads /dev/zero.
    std::string hidden = "<?xml version=\"1.0\"?><?x ?\xc0\xbe<!DOCTYPE PROPERTIES [<!ENTITY z SYSTEM "
                         "\"/dev/zero\">]><PROPERTIES><VALUE name=\"language\" val=\"&z;\"/></PROPERTIES>?>"
                         "<PROPERTIES/>\n";
    // createTempFile only picks an unused name; the folder is made by the next line.
    const auto folder = juce::File::createTempFile("outside-text");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("Tonquader.settings");
    // Both documents go through four ways in: bytes in memory, a file parsed in pieces, a file
    // read as text, and a binary block. A check missing in one of them would show here.
    for (const auto* document : { &nested, &hidden })
    {
        EXPECT_EQ(tq::outside::parseXml(document->data(), document->size()), nullptr);
        ASSERT_TRUE(file.replaceWithData(document->data(), document->size()));
        EXPECT_EQ(tq::outside::parseXmlFile(file), nullptr);
        juce::String text;
        EXPECT_FALSE(tq::outside::readTextFile(file, tq::outside::kDocumentCap, text));
        juce::MemoryOutputStream wrapped;
        // The block consists of two 32-bit numbers, the document and a zero byte. The second
        // number is the length and includes that zero byte, hence size() + 1.
        wrapped.writeInt(0x21324356);
        wrapped.writeInt(static_cast<int>(document->size() + 1));
        wrapped.write(document->data(), document->size());
        wrapped.writeByte(0);
        EXPECT_EQ(tq::outside::unwrapBinary(wrapped.getData(), wrapped.getDataSize()), nullptr);
    }
    folder.deleteRecursively();
}

TEST(OutsideText, TheDocumentEndsAtAZeroByteAsJucesTextDoes)
{
    // The length is given because the constructor would otherwise stop at the zero byte: 10 bytes
    // of element, the zero and 2 more make 13.
    const std::string bytes("<a x=\"1\"/>\0<b", 13);
    const auto xml = tq::outside::parseXml(bytes.data(), bytes.size());
    ASSERT_NE(xml, nullptr);
    // The "<b" behind the zero byte would be an error if it were read.
    EXPECT_EQ(xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()), "<a x=\"1\"/>");
    // Here the zero byte comes while the element is still open, so the document ends unfinished
    // and the closing tag behind it does not help.
    const std::string cut("<a>\0</a>", 8);
    EXPECT_EQ(tq::outside::parseXml(cut.data(), cut.size()), nullptr);
}

TEST(OutsideText, LongValuesWithReferencesReadAsJuceReadsThem)
{
    // Long runs, references at the edges and in clusters, over several of the pieces a long
    // value is decoded in.
    std::string value;
    // The runs are 0 to 96 bytes long and change at a different pace from the references, so
    // references fall at many different places within the pieces.
    for (int i = 0; i < 10000; ++i)
        value += std::string(static_cast<std::size_t>(i % 97), 'x') + (i % 3 == 0 ? "&amp;&lt;" : "&#x1F3B8;")
                 + (i % 5 == 0 ? "&quot;&#10;" : "");
    const auto document = "<a v=\"&gt;" + value + std::string(100000, 'y') + "&apos;\"/>";
    const auto ours = tq::outside::parseXml(document.data(), document.size());
    const auto juces = juce::parseXML(juce::String(document));
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(juces, nullptr);
    // The decoded value has 479,604 bytes of x, 37,332 bytes from the references in the loop,
    // 100,000 of y and one byte for the reference at either end: 616,938 together. The bound shows
    // that neither parser has cut the value short.
    EXPECT_GT(ours->getStringAttribute("v").getNumBytesAsUTF8(), 600000u);
    // Compared inside EXPECT_TRUE, so a failure does not print both long texts.
    EXPECT_TRUE(ours->getStringAttribute("v") == juces->getStringAttribute("v"));
}

TEST(OutsideText, FilesReadInAnyPiecesGiveTheTreeOfTheWholeText)
{
    // A name of exactly the allowed length, which small pieces cut many times. One of the
    // documents below adds a single letter and must be refused in pieces as well as whole.
    const std::string name(static_cast<std::size_t>(tq::outside::kMaxNameLength), 'n');
    // Holds refused documents as well as accepted ones: a byte order mark that is cut short,
    // faulty bytes before and after a zero byte, a wrong end tag. The verdict must not depend on
    // where a piece ends.
    const std::string documents[] = {
        "<?xml version=\"1.0\"?>\n<r a=\"1\"><b c=\"&amp;&#x1F3B8;&#10;\"/><!-- c -- c --><![CDATA[ ]] ]]>t &lt; "
        "<d/></r>",
        "\xef\xbb\xbf<r/>",
        "\xef\xbb<r/>",
        "<r v=\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x8e\xb8\">\xe2\x82\xac\xf0\x9f\x8e\xb8</r>",
        "<" + name + " " + name + "=\"1\"/>",
        "<" + name + "x/>",
        std::string("<a/>\0\xff", 6),
        "<a/>\xff",
        "<a/>\xe2\x82",
        "<a>\xc0\xbc</a>",
        "<a><?pi?>x</a>",
        "<a b='&quot;&apos;' c=\"" + std::string(3000, 'v') + "&amp;" + std::string(3000, 'w') + "\"/>",
        "<a><!--" + std::string(5000, '-') + "--></a>",
        "<a></b>",
        "<a>",
    };
    const auto folder = juce::File::createTempFile("outside-text");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("document.xml");
    for (const auto& document : documents)
    {
        // Shortened, since some of the documents are thousands of bytes long.
        SCOPED_TRACE(document.substr(0, 40));
        ASSERT_TRUE(file.replaceWithData(document.data(), document.size()));
        const auto whole = tq::outside::parseXml(document.data(), document.size());
        // Pieces of one byte cut every tag, reference and multi-byte character; the largest size
        // takes the longest values here in one go.
        for (const std::size_t chunk : { 1, 2, 3, 4, 5, 7, 64, 1000, 1 << 20 })
        {
            SCOPED_TRACE(chunk);
            const auto pieces = tq::outside::detail::parseXmlFile(file, tq::outside::kDocumentCap, chunk);
            // Acceptance has to agree before the trees are compared, and ending the test here
            // keeps the next check from using an empty pointer.
            ASSERT_EQ(pieces != nullptr, whole != nullptr);
            if (whole != nullptr)
            {
                EXPECT_TRUE(pieces->isEquivalentTo(whole.get(), false));
            }
        }
    }
    folder.deleteRecursively();
}

TEST(OutsideText, AFileReplacedWhileItIsReadGivesTheOldTreeOrTheNew)
{
    // The second document has names and values the first has not: a census of one and a build
    // of the other refuse the file.
    std::string versions[2];
    for (int v = 0; v < 2; ++v)
    {
        versions[v] = "<PLUGINS>";
        for (int i = 0; i < 2000; ++i)
            versions[v] += "<PLUGIN name=\"p" + std::to_string(i) + "\"" + (v == 1 ? " extra=\"1\"" : "") + "/>";
        versions[v] += "</PLUGINS>";
    }
    const auto folder = juce::File::createTempFile("outside-text");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("Plugins.xml");
    // The first version must be in place before the writer starts, or the first reading could find
    // no file.
    ASSERT_TRUE(file.replaceWithData(versions[0].data(), versions[0].size()));
    std::atomic<bool> stop { false };
    // Replaced as every writer of the program replaces a file: a new file renamed over it.
    std::thread writer([&] {
        // Starts at 1, so the first replacement already differs from the file on disk, and then
        // the two versions alternate.
        for (int i = 1; !stop.load(); ++i)
            (void) file.replaceWithData(versions[i % 2].data(), versions[i % 2].size());
    });
    // The loop counts instead of asserting. A fatal assertion would leave the function while the
    // writer thread is still joinable, and that ends the whole process.
    int reads = 0, refused = 0, wrong = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until)
    {
        const auto xml = tq::outside::parseXmlFile(file);
        ++reads;
        // Either version is valid by itself, so a refusal can only come from a reading that mixed
        // the two or found no complete file.
        if (xml == nullptr)
            ++refused;
        else if (xml->getNumChildElements() != 2000
                 || xml->getChildElement(1999)->hasAttribute("extra") != xml->getChildElement(0)->hasAttribute("extra"))
            ++wrong;
    }
    // The writer tests the flag between two replacements, so it must be set before the join, which
    // would wait forever otherwise.
    stop = true;
    writer.join();
    // Makes sure that the two zero counts below rest on a fair number of readings.
    EXPECT_GT(reads, 10);
    EXPECT_EQ(refused, 0) << "of " << reads << " readings";
    EXPECT_EQ(wrong, 0) << "of " << reads << " readings";
    folder.deleteRecursively();
}

TEST(OutsideText, FilesOverTheirCapAreRefusedUnread)
{
    const auto folder = juce::File::createTempFile("outside-text");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("result.xml");
    const juce::String head("<PLUGINS>"), tail("</PLUGINS>");
    // Fills a document with spaces up to an exact size, so that nothing but the size decides. Its
    // assertions leave only the lambda, not the test.
    const auto sized = [&](juce::int64 size) {
        // head, tail and the spaces are ASCII, so characters and bytes are the same number.
        const auto padding = static_cast<int>(size) - head.length() - tail.length();
        ASSERT_TRUE(
            file.replaceWithText(head + juce::String::repeatedString(" ", padding) + tail, false, false, nullptr));
        // Guards against added header bytes or changed line ends, which would shift the size away
        // from the cap.
        ASSERT_EQ(file.getSize(), size);
    };
    sized(tq::outside::kCheckerResultCap);
    // The cap itself is still allowed; one byte more is refused below.
    EXPECT_NE(tq::outside::parseXmlFile(file, tq::outside::kCheckerResultCap), nullptr);
    sized(tq::outside::kCheckerResultCap + 1);
    EXPECT_EQ(tq::outside::parseXmlFile(file, tq::outside::kCheckerResultCap), nullptr);
    // A device has no end, so the cap has to hold even where a file size tells nothing about the
    // content.
    EXPECT_EQ(tq::outside::parseXmlFile(juce::File("/dev/zero"), tq::outside::kCheckerResultCap), nullptr);
    // A folder can be named like a file but has no text to read, and the answer is the same empty
    // result.
    EXPECT_EQ(tq::outside::parseXmlFile(folder, tq::outside::kCheckerResultCap), nullptr);
    folder.deleteRecursively();
}
} // namespace
