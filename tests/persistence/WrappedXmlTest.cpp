#include "persistence/WrappedXml.h"

#include "persistence/StateTreeCodec.h"
#include "persistence/presets/PresetReader.h"
#include "support/ScopedWatchdog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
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


TEST (WrappedXml, ReadsReferencesAsTheFrameworksParserReadsThem)
{
    struct Row
    {
        const char* text; // just past the '&'
        juce::juce_wchar character;
        size_t length; // 0: refused
    };

    const Row rows[] {
        { "amp;x", '&', 4 }, { "lt;", '<', 3 }, { "gt;", '>', 3 }, { "quot;", '"', 5 }, { "apos;", '\'', 5 },
        { "AmP;", '&', 4 }, { "LT;", '<', 3 },
        { "#65;", 'A', 4 }, { "#233;", 0xe9, 5 }, { "#x41;", 'A', 5 }, { "#X1F3B5;", 0x1f3b5, 8 },
        { "#9;", '\t', 3 }, { "#55296;", 0xd800, 7 }, { "#1114111;", 0x10ffff, 9 },
        { "#000000000065;", 'A', 14 }, { "#x00000041;", 'A', 11 },
        // What the parser reads on past, to the next ';' wherever it is.
        { "", 0, 0 }, { "amp", 0, 0 }, { "amp\x1b", 0, 0 }, { "am;", 0, 0 }, { "x;", 0, 0 }, { ";", 0, 0 },
        { "#", 0, 0 }, { "#;", 0, 0 }, { "#x;", 0, 0 }, { "#65", 0, 0 }, { "#x41", 0, 0 }, { "#12a;", 0, 0 },
        { "#xg;", 0, 0 }, { "#0000000000065;", 0, 0 }, { "#x000000041;", 0, 0 },
        { "#0;", 0, 0 }, { "#x0;", 0, 0 }, { "#1114112;", 0, 0 }, { "#xFFFFFFFF;", 0, 0 }, { "# 65;", 0, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        const auto reference = WrappedXml::readReference (row.text, std::strlen (row.text));
        ASSERT_EQ (reference.has_value(), row.length > 0);

        if (reference.has_value())
        {
            EXPECT_EQ (reference->character, row.character);
            EXPECT_EQ (reference->length, row.length);
        }
    }
}

TEST (WrappedXml, EveryReaderRefusesWhatTheFrameworksParserLoopsOn)
{
    // Each '&' the parser does not read whole sends it on to the next ';',
    // out of the attribute and into what the checks took for a comment;
    // there a processing instruction before text makes it loop for ever.
    struct Row
    {
        const char* name;
        std::string text;
    };

    const Row rows[] {
        { "the fuzz target's input", "<?xml?><VoicePreset e=\"\"><s y=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></VoicePreset>" },
        { "an unknown entity", "<VoicePreset><s y=\"&x\" e=\"\"/>;<!--\"n F<?" "?>--></VoicePreset>" },
        { "a control byte for the ';'", "<VoicePreset><s y=\"&amp\x1b\"/><!--;\"/><?" "?>t--></VoicePreset>" },
        { "a decimal reference without its ';'", "<VoicePreset><s y=\"&#1\"/><!--;\"/><?" "?>t--></VoicePreset>" },
        { "a hexadecimal reference without digits", "<VoicePreset><s y=\"&#x\"/><!--\"/><?" "?>t--></VoicePreset>" },
        { "an unterminated entity in text", "<VoicePreset>&x<!--;<?" "?>t--></VoicePreset>" },
        { "a processing instruction in content", "<VoicePreset><?p?>t</VoicePreset>" },
        { "a song preset", "<Parameters><Sequencer><Track trackId=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></Sequencer></Parameters>" },
        { "a reference past the code points", "<VoicePreset a=\"&#1114112;\"/>" },
        { "a reference to nothing", "<VoicePreset a=\"&#0;\"/>" },
        { "too many digits", "<VoicePreset a=\"&#x000000041;\"/>" },
        { "an entity without its ';' in text", "<VoicePreset>&amp</VoicePreset>" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const quaro::test::ScopedWatchdog watchdog (row.name);
        const auto section = wrap (row.text);
        const auto* text = row.text.data();
        const auto size = row.text.size();

        EXPECT_EQ (WrappedXml::read (section.data(), section.size()), nullptr);
        EXPECT_EQ (WrappedXml::parseText (text, size), nullptr);
        EXPECT_FALSE (StateTreeCodec::readWrappedDocument (section.data(), section.size()).isValid());
        EXPECT_FALSE (StateTreeCodec::readXmlText (juce::String::fromUTF8 (text, (int) size)).isValid());
        EXPECT_EQ (PresetReader::readVoicePreset (text, size).outcome, PresetReader::VoicePresetReading::Outcome::invalidFormat);
        EXPECT_FALSE (PresetReader::readSongPreset (text, size).has_value());
    }
}

TEST (WrappedXml, ReadsEveryReferenceTheWriterMakes)
{
    // The framework's writer escapes '&', '"', '<' and '>' by name and every
    // other character outside printable ASCII by its decimal number.
    const auto value = juce::String::fromUTF8 ("a&b\"c<d>e'f\tg\nh\x01i \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5");
    juce::XmlElement written ("VoicePreset");
    written.setAttribute ("name", value);
    written.createNewChildElement ("Track")->addTextElement (value);
    const auto text = written.toString();

    // And what a person may write by hand, read as the parser reads it.
    const std::string byHand = "<VoicePreset name=\"&AMP;&#x41;&#X42;&#0067;\">x &lt; y<!-- c --><![CDATA[&]]></VoicePreset>";

    const quaro::test::ScopedWatchdog watchdog ("the writer's references");
    const auto utf8 = text.toStdString();
    const auto xml = WrappedXml::parseText (utf8.data(), utf8.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), value);
    ASSERT_NE (xml->getChildByName ("Track"), nullptr);
    EXPECT_EQ (xml->getChildByName ("Track")->getAllSubText(), value);
    EXPECT_EQ (StateTreeCodec::readXmlText (text)["name"].toString(), value);

    const auto hand = WrappedXml::parseText (byHand.data(), byHand.size());
    ASSERT_NE (hand, nullptr);
    EXPECT_EQ (hand->getStringAttribute ("name"), "&ABC");
    EXPECT_EQ (hand->getAllSubText(), "x < y&");
}
