/*
 * Checks that StateTreeCodec gives the same numbers, text, XML and trees as JUCE's own var,
 * XmlElement and ValueTree code, with hand-written tables where a result is fixed. Locale checks
 * make the same call twice, once plainly and once through underCommaLocale(). The document tests
 * build a byte section with wrap(), read it through readWrappedDocument() and again through
 * WrappedXml::read() plus fromXml(), and hand both trees to sameTree(). That second path is the
 * reference, so a text which both paths refuse also counts as a match.
 */
#include "persistence/StateTreeCodec.h"
#include "persistence/WrappedXml.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <random>
#include <cstring>

TEST (StateTreeCodec, ReadsIntsLikeTheFrameworkButSaturates)
{
    struct Row
    {
        juce::var value;
        int expected;
    };

    // Text is read as a leading integer: "  -7x" skips the blanks and stops at x, giving -7, and
    // "abc" or "" gives 0. Numbers beyond the int range stop at its ends, so 99999999999 becomes
    // 2147483647 instead of wrapping.
    const Row rows[] {
        { "12", 12 }, { "  -7x", -7 }, { "+3", 3 }, { "abc", 0 }, { "", 0 }, { "8.0", 8 },
        { "2147483647", std::numeric_limits<int>::max() }, { "99999999999", std::numeric_limits<int>::max() },
        { "-2147483648", std::numeric_limits<int>::min() }, { "-99999999999", std::numeric_limits<int>::min() },
        { 42, 42 }, { 3.9, 3 }, { 1.0e300, std::numeric_limits<int>::max() }, { true, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value.toString());
        const juce::ValueTree tree ("T", { { "n", row.value } });
        // The default of -5 is none of the expected values, so a row that wrongly fell back to it
        // would fail. Unreadable text counts as 0 and not as a missing property.
        EXPECT_EQ (StateTreeCodec::readIntProperty (tree, "n", -5), row.expected);
    }

    // The default is for a missing property or an invalid tree.
    EXPECT_EQ (StateTreeCodec::readIntProperty (juce::ValueTree ("T"), "n", -5), -5);
    EXPECT_EQ (StateTreeCodec::readIntProperty ({}, "n", 4), 4);
}

TEST (StateTreeCodec, WritesAllSixtyFourStepsInOrder)
{
    std::array<bool, 64> steps {};
    // Both ends and one step between them are on, so a shifted or reversed order shows up.
    steps[0] = steps[17] = steps[63] = true;
    const auto element = StateTreeCodec::writeStepsElement (steps);

    EXPECT_TRUE (element.hasType ("Steps"));
    // Has to stop the test on a wrong count, because the loop asks for properties by index.
    ASSERT_EQ (element.getNumProperties(), 64);

    for (int s = 0; s < 64; ++s)
    {
        SCOPED_TRACE (s);
        EXPECT_EQ (element.getPropertyName (s).toString(), "step" + juce::String (s));
        EXPECT_EQ (element["step" + juce::String (s)].toString(), steps[(size_t) s] ? "1" : "0");
    }
}

namespace
{
// The grouping string "\3" holds the number three, not the digit: it asks for groups of three
// digits, so 2000.5 printed through this facet becomes 2.000,5.
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
    char do_thousands_sep() const override { return '.'; }
};

// Runs the function with the process's global locale set to one that writes
// 1.234,5 and puts the previous one back.
template <typename Function>
auto underCommaLocale (Function&& function)
{
    // The locale object takes ownership of the facet and deletes it with its last reference, so
    // the bare new needs no matching delete.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));
    // The result is stored before the old locale returns, so the function must finish its
    // formatting inside the call and must return a value; a void function would not compile here.
    auto result = function();
    std::locale::global (previous);
    return result;
}
} // namespace

TEST (StateTreeCodec, WritesDoublesAsTheFrameworkDoesInTheCLocale)
{
    struct Row
    {
        double value;
        const char* expected;
    };

    // The rows sit on both sides of the switch to exponent form: 123456.789 stays plain while
    // 1234567.0 becomes 1.234567e6. Whole numbers keep a ".0", and 0.707f widened to double shows
    // the digits the float really holds.
    const Row rows[] {
        { 140.0, "140.0" }, { 0.0, "0.0" }, { -3.0, "-3.0" }, { (double) 0.707f, "0.7070000171661377" },
        { 1.0e-5, "1.0e-5" }, { 1234567.0, "1.234567e6" }, { -2.5e-7, "-2.5e-7" }, { 2000.0, "2000.0" },
        { 0.1, "0.1" }, { 123456.789, "123456.789" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        EXPECT_EQ (StateTreeCodec::doubleToText (row.value), row.expected);
        EXPECT_EQ (underCommaLocale ([&] { return StateTreeCodec::doubleToText (row.value); }), row.expected);
    }

    // Across magnitudes the text is the framework's own under "C", and reads
    // back as the same double.
    std::mt19937 random (20261115);
    std::uniform_real_distribution<double> mantissa (-10.0, 10.0);
    std::uniform_int_distribution<int> exponent (-12, 12);

    for (int i = 0; i < 2000; ++i)
    {
        // Each third value is rounded to float and widened again, which gives doubles with long
        // decimal tails like the 0.707f row. The others are scaled by powers from -12 to 12, so
        // both the plain and the exponent form come up.
        const auto value = i % 3 == 0 ? (double) (float) mantissa (random) : mantissa (random) * std::pow (10.0, exponent (random));
        SCOPED_TRACE (juce::String (value, 17));
        const auto text = StateTreeCodec::doubleToText (value);
        ASSERT_EQ (text, juce::var (value).toString());
        ASSERT_EQ (text.getDoubleValue(), (double) juce::var (value).toString().getDoubleValue());
    }
}

TEST (StateTreeCodec, CreatesTheFrameworksXmlWhateverTheLocale)
{
    juce::MemoryBlock binary ("\x01\x02", 2);
    // Holds one property of each kind: int, double, bool, text that needs escaping, a 64-bit
    // integer and a binary block. The cast in "big" applies before the shift, so 1 << 40 is
    // computed in 64 bits; in a plain int it would not fit. The tempo has four digits before the
    // point so that a grouping mark would show as well as a comma.
    juce::ValueTree tree ("Sequencer", { { "stateVersion", 8 }, { "tempo", 2000.5 }, { "playing", true }, { "name", "a \"b\" & c" },
                                         { "big", (juce::int64) 1 << 40 }, { "blob", binary } },
                          { juce::ValueTree ("Track", { { "swing", (double) 0.55f } }, { juce::ValueTree ("Steps") }), juce::ValueTree ("Macros") });

    const auto format = juce::XmlElement::TextFormat().singleLine();
    // The reference text is made before the comma locale is set, so both later results are held
    // against the same string.
    const auto expected = tree.createXml()->toString (format);
    EXPECT_EQ (StateTreeCodec::createXml (tree)->toString (format), expected);
    EXPECT_EQ (underCommaLocale ([&] { return StateTreeCodec::createXml (tree)->toString (format); }), expected);
    // Checks the reference itself: without this, two texts with the same wrong decimal mark would
    // still compare equal.
    EXPECT_TRUE (expected.contains ("tempo=\"2000.5\""));
    EXPECT_EQ (StateTreeCodec::createXml ({}), nullptr);
}

TEST (StateTreeCodec, ReadsXmlLikeTheFrameworkWithoutTrustingDeclaredSizes)
{
    const juce::MemoryBlock bytes ("\x01\x02\x03\x04\x05", 5);
    const auto encoded = bytes.toBase64Encoding();

    // The loose text beside the Track element makes the comparison cover mixed content too.
    const auto xml = juce::parseXML ("<Sequencer stateVersion=\"8\" tempo=\"120.5\">text<Track trackId=\"a\"><Steps step0=\"1\"/></Track><Macros/></Sequencer>");
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (StateTreeCodec::fromXml (*xml).isEquivalentTo (juce::ValueTree::fromXml (*xml)));

    struct Row
    {
        juce::String value;
        bool binary;
    };

    // A value counts as binary when its declared size fits the characters behind the dot. "4.AA"
    // promises 4 bytes, or 32 bits, but two characters of six bits carry 12. "2000000000.AAAA"
    // must be refused before a block of that size is allocated. "0." is a valid empty block, while
    // a missing size or dot is not valid.
    const Row rows[] {
        { encoded, true },
        { "0.", true },
        { "2000000000.AAAA", false },
        { "-1.AAAA", false },
        { "4.AA", false },
        { "99999999999999999999.A", false },
        { "AAAA", false },
        { ".AAAA", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        juce::XmlElement element ("T");
        element.setAttribute ("base64:blob", row.value);
        const auto tree = StateTreeCodec::fromXml (element);

        if (row.binary)
        {
            juce::MemoryBlock expected;
            ASSERT_TRUE (expected.fromBase64Encoding (row.value));
            const auto* decoded = tree["blob"].getBinaryData();
            // Must stop here on null, since the next checks dereference the pointer.
            ASSERT_NE (decoded, nullptr);
            ASSERT_EQ (decoded->getSize(), expected.getSize());
            // The sizes already match, so an empty expected block means both are empty and the
            // byte comparison is skipped.
            EXPECT_TRUE (expected.isEmpty() || *decoded == expected);
        }
        else
        {
            // A refused value is not lost: it stays as plain text under its full name, prefix
            // included.
            EXPECT_FALSE (tree.hasProperty ("blob"));
            EXPECT_EQ (tree["base64:blob"].toString(), row.value);
        }
    }

    juce::XmlElement element ("T");
    element.setAttribute ("base64:blob", encoded);
    // Compares with the original bytes, so this check does not depend on the framework's decoder
    // as the table does.
    EXPECT_EQ (*StateTreeCodec::fromXml (element)["blob"].getBinaryData(), bytes);
}

namespace
{
/** var's own compare of two empty blocks hands memcmp a null pointer. */
bool sameValue (const juce::var& a, const juce::var& b)
{
    // Unless both sides are binary, the type has to match as well as the value: the text "1" and
    // the number 1 count as different.
    if (! a.isBinaryData() || ! b.isBinaryData())
        return a.equalsWithSameType (b);

    const auto& x = *a.getBinaryData();
    const auto& y = *b.getBinaryData();
    return x.getSize() == y.getSize() && (x.getSize() == 0 || std::memcmp (x.getData(), y.getData(), x.getSize()) == 0);
}

/** The same types, properties in the same order with values of the same
    type, and the same children. */
::testing::AssertionResult sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    // Two invalid trees pass this test and go on to succeed, as both have no properties and no
    // children. The callers rely on that for documents that neither path accepts.
    if (a.isValid() != b.isValid() || (a.isValid() && a.getType() != b.getType()))
        return ::testing::AssertionFailure() << "type " << a.getType().toString() << " against " << b.getType().toString();
    // With equal counts, the loops below can use the indexes of one tree on the other.
    if (a.getNumProperties() != b.getNumProperties() || a.getNumChildren() != b.getNumChildren())
        return ::testing::AssertionFailure() << "counts differ in " << a.getType().toString();

    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        if (name != b.getPropertyName (i) || ! sameValue (a[name], b[name]))
            return ::testing::AssertionFailure() << "property " << name.toString() << " \"" << a[name].toString()
                                                 << "\" against \"" << b[b.getPropertyName (i)].toString() << "\"";
    }

    // Recurses child by child and returns the first difference, so the message names the innermost
    // mismatch.
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (auto result = sameTree (a.getChild (i), b.getChild (i)); ! result)
            return result;

    return ::testing::AssertionSuccess();
}

// Builds a section as two 4-byte integers, the UTF-8 text and one zero byte. The stored length
// leaves out the zero: "<A/>" is stored with length 4 and takes 13 bytes in all.
juce::MemoryBlock wrap (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace

TEST (StateTreeCodec, AWrappedDocumentReadsAsTheFrameworksParserReadsIt)
{
    // What the writer makes of awkward values, then text written by hand:
    // the tree must be the one the framework's parse and fromXml() give.
    juce::ValueTree written ("Sequencer");
    // The literal is split after \xbc because a hex escape takes in all hex digits that follow,
    // and the "c" of "ck" is one. The text mixes two-, three- and four-byte characters with
    // quotes, markup signs, line breaks and a control character.
    written.setProperty ("name", juce::String::fromUTF8 ("K\xc3\xbc" "ck \"&\" <\'x\'>\t\n\r\x01 \xe2\x82\xac \xf0\x9f\x8e\xb5"), nullptr);
    written.setProperty ("empty", "", nullptr);
    written.setProperty ("tempo", 123.456, nullptr);
    // The size is passed explicitly, as the first byte is zero and would end a C string.
    written.setProperty ("blob", juce::var (juce::MemoryBlock ("\x00\x01\xfe\xff", 4)), nullptr);
    written.appendChild (juce::ValueTree ("Track", { { "trackId", "a&b" }, { "step0", "1" } }), nullptr);
    // A ValueTree is a handle to shared data, so adding to the result of getChild() changes the
    // tree in place.
    written.getChild (0).appendChild (juce::ValueTree ("Steps"), nullptr);
    juce::MemoryBlock writerSection;
    WrappedXml::write (*StateTreeCodec::createXml (written), writerSection);
    // Skips the 8 header bytes and drops those plus the closing zero from the length, 9 in all.
    // The loop below wraps the text again.
    const auto writerText = juce::String::fromUTF8 (static_cast<const char*> (writerSection.getData()) + 8,
                                                    (int) writerSection.getSize() - 9);

    // No result is listed per text; the reference path decides. The number references probe the
    // edges: 0, the surrogate D800 and 1114112, which is one past the last Unicode code point
    // 1114111.
    const juce::String texts[] = {
        writerText,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A x = 'single' y=\"1\">\n  <B/>\r\n\t<C z=\"\"></C>\n</A>\n",
        "<A a=\"&#65;&#x42;&#X43;&#233;&#x1F3B5;&#8364;\"/>",
        "<A a=\"1\" a=\"2\" b=\"3\"/>",
        "<A base64:blob=\"4.AAECAw\" base64:bad=\"oops\" base64:=\"1.AA\"/>",
        "<A><!-- a comment --><B/></A>",
        "<A>text<B/></A>",
        "<A><![CDATA[<x>]]><B/></A>",
        "<A a=\"&AMP;&Lt;\"/>",
        "<A a=\"&unknown;\"/>",
        "<A a=\"&#0;\"/>",
        "<A a=\"&#xD800;\"/>",
        "<A a=\"&#1114112;\"/>",
        "<A a=\"&#12a;\"/>",
        "<A a=\"&#;\"/>",
        "<A a=\"&#x;\"/>",
        "<A a=\"&#0000065;\"/>",
        "<A a=\"&amp\"/>",
        "<?xml version=\"1.0\"?><?other?><A/>",
        "<A/><!-- after -->",
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        const auto section = wrap (text);
        const auto read = StateTreeCodec::readWrappedDocument (section.getData(), section.getSize());

        const auto xml = WrappedXml::read (static_cast<const juce::uint8*> (section.getData()), section.getSize());
        // A failed parse becomes an invalid tree, so the reader under test must refuse the same
        // texts.
        const auto expected = xml != nullptr ? StateTreeCodec::fromXml (*xml) : juce::ValueTree();
        EXPECT_TRUE (sameTree (read, expected));
    }

    // And the writer's own values come back whole.
    const auto read = StateTreeCodec::readWrappedDocument (writerSection.getData(), writerSection.getSize());
    EXPECT_EQ (read["name"].toString(), written["name"].toString());
    EXPECT_EQ (read.getChild (0)["trackId"].toString(), "a&b");
    ASSERT_NE (read["blob"].getBinaryData(), nullptr);
    EXPECT_EQ (*read["blob"].getBinaryData(), *written["blob"].getBinaryData());
}

TEST (StateTreeCodec, AMutatedDocumentReadsAsTheFrameworksParserReadsIt)
{
    // Seeded edits of a small document, toward what hand-edited or damaged
    // files hold: whatever the checks let through reads as the framework reads it.
    const std::string original = "<?xml version=\"1.0\"?><A n=\"a&amp;b&#233;&#x41;\" m='&lt;q&gt;'>"
                                 "<B s0=\"1\" s1=\"0\" base64:d=\"2.AAE\"/><C t=\"&quot;&apos;\"></C></A>";
    const std::string alphabet = "<>&#xX;\"'/=! ?-a09\n:.";
    // The raw generator output is used with a remainder instead of a distribution, whose results
    // differ between standard libraries, so the same edits are made everywhere.
    std::mt19937 random (20261217);
    int compared = 0;

    for (int round = 0; round < 4000; ++round)
    {
        auto text = original;
        const int edits = 1 + (int) (random() % 3);
        for (int e = 0; e < edits; ++e)
        {
            // The size is read again for each edit because the text grows and shrinks. It cannot
            // reach zero: a round erases at most three characters of a much longer text.
            const auto at = (size_t) (random() % text.size());
            const auto c = alphabet[(size_t) (random() % alphabet.size())];
            switch (random() % 3)
            {
                case 0:  text[at] = c; break;
                case 1:  text.insert (at, 1, c); break;
                default: text.erase (at, 1); break;
            }
        }

        SCOPED_TRACE (text);
        // Original and alphabet are plain ASCII, so no edit can leave a broken UTF-8 sequence.
        const auto section = wrap (juce::String::fromUTF8 (text.data(), (int) text.size()));
        const auto read = StateTreeCodec::readWrappedDocument (section.getData(), section.getSize());
        const auto xml = WrappedXml::read (static_cast<const juce::uint8*> (section.getData()), section.getSize());
        const auto expected = xml != nullptr ? StateTreeCodec::fromXml (*xml) : juce::ValueTree();
        ASSERT_TRUE (sameTree (read, expected));
        compared += read.isValid() ? 1 : 0;
    }

    // Two refused documents also compare equal, so this shows that more than 400 of the 4000
    // rounds compared real trees.
    EXPECT_GT (compared, 400) << "enough of the edits still read";
}
