#include "persistence/StateTreeCodec.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <random>

TEST (StateTreeCodec, ReadsIntsLikeTheFrameworkButSaturates)
{
    struct Row
    {
        juce::var value;
        int expected;
    };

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
        EXPECT_EQ (StateTreeCodec::readIntProperty (tree, "n", -5), row.expected);
    }

    EXPECT_EQ (StateTreeCodec::readIntProperty (juce::ValueTree ("T"), "n", -5), -5);
    EXPECT_EQ (StateTreeCodec::readIntProperty ({}, "n", 4), 4);
}

TEST (StateTreeCodec, WritesAllSixtyFourStepsInOrder)
{
    std::array<bool, 64> steps {};
    steps[0] = steps[17] = steps[63] = true;
    const auto element = StateTreeCodec::writeStepsElement (steps);

    EXPECT_TRUE (element.hasType ("Steps"));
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
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));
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
    juce::ValueTree tree ("Sequencer", { { "stateVersion", 8 }, { "tempo", 2000.5 }, { "playing", true }, { "name", "a \"b\" & c" },
                                         { "big", (juce::int64) 1 << 40 }, { "blob", binary } },
                          { juce::ValueTree ("Track", { { "swing", (double) 0.55f } }, { juce::ValueTree ("Steps") }), juce::ValueTree ("Macros") });

    const auto format = juce::XmlElement::TextFormat().singleLine();
    const auto expected = tree.createXml()->toString (format);
    EXPECT_EQ (StateTreeCodec::createXml (tree)->toString (format), expected);
    EXPECT_EQ (underCommaLocale ([&] { return StateTreeCodec::createXml (tree)->toString (format); }), expected);
    EXPECT_TRUE (expected.contains ("tempo=\"2000.5\""));
    EXPECT_EQ (StateTreeCodec::createXml ({}), nullptr);
}

TEST (StateTreeCodec, ReadsXmlLikeTheFrameworkWithoutTrustingDeclaredSizes)
{
    const juce::MemoryBlock bytes ("\x01\x02\x03\x04\x05", 5);
    const auto encoded = bytes.toBase64Encoding();

    const auto xml = juce::parseXML ("<Sequencer stateVersion=\"8\" tempo=\"120.5\">text<Track trackId=\"a\"><Steps step0=\"1\"/></Track><Macros/></Sequencer>");
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (StateTreeCodec::fromXml (*xml).isEquivalentTo (juce::ValueTree::fromXml (*xml)));

    struct Row
    {
        juce::String value;
        bool binary;
    };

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
            ASSERT_NE (decoded, nullptr);
            ASSERT_EQ (decoded->getSize(), expected.getSize());
            EXPECT_TRUE (expected.isEmpty() || *decoded == expected);
        }
        else
        {
            EXPECT_FALSE (tree.hasProperty ("blob"));
            EXPECT_EQ (tree["base64:blob"].toString(), row.value);
        }
    }

    juce::XmlElement element ("T");
    element.setAttribute ("base64:blob", encoded);
    EXPECT_EQ (*StateTreeCodec::fromXml (element)["blob"].getBinaryData(), bytes);
}
