// The one reader of outside XML: it builds the tree JUCE's parser would build for every
// well-formed document, refuses every form that JUCE would nest differently or follow outside
// the text, and never recurses, whatever the depth of the input.
#include "base/OutsideText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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
    for (int i = 0; i < e.getNumAttributes(); ++i)
        copy->setAttribute(juce::Identifier(e.getAttributeName(i)), e.getAttributeValue(i));
    for (const auto* child : e.getChildIterator())
        if (!child->isTextElement())
            copy->addChildElement(withoutText(*child).release());
    return copy;
}

TEST(OutsideText, WellFormedDocumentsGiveJucesTreeWithoutText)
{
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
        EXPECT_TRUE(ours->isEquivalentTo(withoutText(*juces).get(), false)) << ours->toString().toStdString() << "\n"
                                                                            << juces->toString().toStdString();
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
    const auto nested = [](int depth) { return repeated("<a>", depth) + repeated("</a>", depth); };
    const Case cases[] = {
        { "an unquoted value hiding 200,000 elements",
          "<Tonquader><Chain><a x=y\"" + repeated("<b>", 200000) + "\"/></Chain></Tonquader>" },
        { "an unquoted value", "<a x=y/>" },
        { "an attribute without a value", "<a x/>" },
        { "no space between attributes", "<a x=\"1\"y=\"2\"/>" },
        { "a duplicate attribute", "<a x=\"1\" x=\"2\"/>" },
        { "257 attributes", "<a" +
                                [] {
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

TEST(OutsideText, DepthUpToTheCapAndWideDocumentsAreRead)
{
    const auto deepest =
        tq::outside::parseXml(repeated("<a>", tq::outside::kMaxDepth) + repeated("</a>", tq::outside::kMaxDepth));
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(depthOf(*deepest), tq::outside::kMaxDepth);

    // Siblings keep their order; 200,000 of them parse in time linear in their number.
    std::string wide("<list>");
    for (int i = 0; i < 200000; ++i)
        wide += "<item n=\"" + std::to_string(i) + "\"/>";
    wide += "</list>";
    const auto list = tq::outside::parseXml(juce::String(wide));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getNumChildElements(), 200000);
    int expected = 0;
    for (const auto* item : list->getChildIterator())
        ASSERT_EQ(item->getIntAttribute("n", -1), expected++);
}

TEST(OutsideText, FilesOverTheirCapAreRefusedUnread)
{
    const auto folder = juce::File::createTempFile("outside-text");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("result.xml");
    const juce::String head("<PLUGINS>"), tail("</PLUGINS>");
    const auto sized = [&](juce::int64 size) {
        const auto padding = static_cast<int>(size) - head.length() - tail.length();
        ASSERT_TRUE(
            file.replaceWithText(head + juce::String::repeatedString(" ", padding) + tail, false, false, nullptr));
        ASSERT_EQ(file.getSize(), size);
    };
    sized(tq::outside::kCheckerResultCap);
    EXPECT_NE(tq::outside::parseXmlFile(file, tq::outside::kCheckerResultCap), nullptr);
    sized(tq::outside::kCheckerResultCap + 1);
    EXPECT_EQ(tq::outside::parseXmlFile(file, tq::outside::kCheckerResultCap), nullptr);
    EXPECT_EQ(tq::outside::parseXmlFile(juce::File("/dev/zero"), tq::outside::kCheckerResultCap), nullptr);
    EXPECT_EQ(tq::outside::parseXmlFile(folder, tq::outside::kCheckerResultCap), nullptr);
    folder.deleteRecursively();
}
} // namespace
