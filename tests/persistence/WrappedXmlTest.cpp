#include "persistence/WrappedXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// "VC2!", the length, the text and its zero byte.
std::vector<juce::uint8> wrap (const std::string& utf8)
{
    std::vector<juce::uint8> section { 'V', 'C', '2', '!' };
    const auto length = (juce::uint32) utf8.size();

    for (int shift = 0; shift < 32; shift += 8)
        section.push_back ((juce::uint8) (length >> shift));

    section.insert (section.end(), utf8.begin(), utf8.end());
    section.push_back (0);
    return section;
}
} // namespace

TEST (WrappedXml, WritesWhatTheFrameworkWritesAndReadsIt)
{
    juce::XmlElement xml ("Parameters");
    xml.setAttribute ("path", juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e")));
    xml.createNewChildElement ("Sequencer")->setAttribute ("tempo", "120.5");

    juce::MemoryBlock ours, framework;
    WrappedXml::write (xml, ours);
    juce::AudioProcessor::copyXmlToBinary (xml, framework);
    EXPECT_EQ (ours, framework);

    const auto back = WrappedXml::read (static_cast<const juce::uint8*> (ours.getData()), ours.getSize());
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (&xml, false));
}

TEST (WrappedXml, ReadsNoFurtherThanTheDeclaredLengthOrTheData)
{
    const std::string text = "<a b=\"1\"/><!-- tail -->";
    const auto section = wrap (text);

    struct Row
    {
        const char* name;
        juce::uint32 declaredLength;
        size_t size;
        bool parses;
    };

    const Row rows[] {
        { "whole", (juce::uint32) text.size(), section.size(), true },
        { "declared shorter: first element only", 10, section.size(), true },
        { "declared zero", 0, section.size(), false },
        { "declared negative", 0x80000000u, section.size(), false },
        { "declared longer than the data", 0x7fffffffu, section.size(), true },
        { "data cut after the first byte", (juce::uint32) text.size(), 8 + 1, false },
        { "header only", (juce::uint32) text.size(), 8, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto copy = section;

        for (int i = 0; i < 4; ++i)
            copy[(size_t) (4 + i)] = (juce::uint8) (row.declaredLength >> (8 * i));

        // The data ends where the row says: a copy of exactly that size.
        const std::vector<juce::uint8> data (copy.begin(), copy.begin() + (std::ptrdiff_t) row.size);
        EXPECT_EQ (WrappedXml::read (data.data(), data.size()) != nullptr, row.parses);
    }

    auto wrongMagic = section;
    wrongMagic[3] = '?';
    EXPECT_EQ (WrappedXml::read (wrongMagic.data(), wrongMagic.size()), nullptr);
}

TEST (WrappedXml, RefusesTextTheParserShouldNotSee)
{

    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<a>";

    juce::String opening, closing;
    for (int i = 0; i < 32; ++i)
    {
        opening << "<a x=\"/>\">";
        closing << "</a>";
    }
    const auto nested32 = opening + closing;
    const auto nested33 = opening + "<a/>" + closing;

    struct Row
    {
        const char* name;
        std::string text;
        bool document;
    };

    const Row rows[] {
        { "plain", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters a=\"1\"><B/></Parameters>", true },
        { "garbage", "not xml at all \x01\x02", false },
        { "unclosed", "<Parameters a=\"1", false },
        { "deep nesting", deep.toStdString(), false },
        { "32 levels", nested32.toStdString(), true },
        { "33 levels", nested33.toStdString(), false },
        { "utf-8 text", "<a b=\"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\xf0\x9f\x8e\xb5\"/>", true },
        { "malformed utf-8", "<a b=\"\xff\xff\xff\xff\"/>", false },
        { "truncated sequence", "<a b=\"\xe2\x82\"/>", false },
        { "overlong encoding", "<a b=\"\xc0\xaf\"/>", false },
        { "surrogate", "<a b=\"\xed\xa0\x80\"/>", false },
        { "doctype with entities", "<!DOCTYPE a [<!ENTITY x \"xx\"><!ENTITY y \"&x;&x;\">]><a b=\"&y;\"/>", false },
        { "comment", "<a><!-- <b><b><b> --></a>", true },
        { "processing instruction inside", "<a><?p x?></a>", false },
        { "end tag of another element", "<a><b></a></b>", false },
        { "text after the root", "<a/>tail", false },
        { "attribute without quotes", "<a b=1/>", false },
        { "a shape the parser loops on", "<s b=\"\"><5\"<?" "?>r", false },
        { "written by the framework", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <P a=\"&lt;&amp;&quot;\" b='x'><!-- c --><Q>text<![CDATA[<raw>]]></Q></P>", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (WrappedXml::read (wrap (row.text).data(), wrap (row.text).size()) != nullptr, row.document);
    }
}

