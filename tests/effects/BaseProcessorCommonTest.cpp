/*
 * Tests what processors inherit from their common base: storing parameters, describing them,
 * reading them through a cache and counting samples between control-rate callbacks.
 * RecordingProcessor exposes the protected side of that base and notes what its hooks receive,
 * while DuplicateDefinitions feeds it a list with one id repeated. Parameters work straight after
 * construction, but cached reads need setSampleRate() first. The last test covers the ramp used
 * for smoothing on its own.
 */
#include "effects/BaseProcessorStereo.h"
#include "parameters/catalogue/AmplifierParameterDefinitionsClass.h"

#include <gtest/gtest.h>

namespace
{
/** The amplifier's definitions with its gain row repeated at the end, widened:
    the first one must win. */
struct DuplicateDefinitions
{
    static std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions()
    {
        auto list = AmplifierParameterDefinitionsClass::getParameterDefinitions();
        // Index 1 has to be the gain row. The copy's maximum of 50 and default of 7 differ from
        // the first row's 2 and 1, so a test can tell which one was used.
        auto copy = list[1];
        copy.maxValue = 50.0f;
        copy.defaultValue = 7.0f;
        list.push_back (copy);
        return list;
    }

    static juce::String getProcessorName() { return "AmplifierProcessor"; }
};

/** Records its hook calls and counts control-rate callbacks. */
class RecordingProcessor : public BaseProcessorStereo<DuplicateDefinitions>
{
public:
    void parameterChanged (const juce::String& id, float value) noexcept override
    {
        lastId = id;
        lastValue = value;
        ++hookCalls;
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        // Leaves the audio alone and steps the control-rate counter once per sample, so only the
        // number of samples matters.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            advanceControlRate();
    }

    void setSampleRate (double rate) override
    {
        BaseProcessorCommon::setSampleRate (rate);
        const auto infos = getParameterInfos();
        // Positions and cache are made from the same list, as a position is an index into that
        // order. With another list, readGain() could return some other parameter.
        resolvePositions (infos, std::array<const char*, 1> { "amplifier_gain" }, gainPosition);
        buildParameterCache (infos);
    }

    void everyNSamplesCallback() noexcept override   { ++callbacks; }

    float readGain() const noexcept                  { return readParameter (gainPosition[0]); }
    void setPeriod (int period) noexcept             { setCallbackInterval (period); }

    juce::String lastId;
    float lastValue = 0.0f;
    int hookCalls = 0;
    int callbacks = 0;
    // Starts at 1 rather than 0, yet the cache is empty until setSampleRate(), so an early
    // readGain() asks for an entry that is not there and must get 0.
    std::array<std::size_t, 1> gainPosition { 1 };
};
} // namespace

TEST (BaseProcessorCommon, SetParameterClampsAndSnapsButHookSeesValueAsPassed)
{
    RecordingProcessor processor;

    // The value stored and the value the hook gets differ: passing 5 stores 2, but
    // parameterChanged() still receives 5. An override that uses its argument has to limit it
    // itself, or read the stored value.
    struct Row { const char* id; float value; float stored; };
    const Row rows[] {
        { "amplifier_gain", 5.0f, 2.0f },         // above the maximum
        { "amplifier_gain", -1.0f, 0.0f },        // below the minimum
        { "amplifier_enabled", 0.5f, 1.0f },      // step 1: halves away from zero
        { "amplifier_gain", 0.234f, 0.23f },      // step 0.01
        { "amplifier_decay_time", 2.5f, 3.0f },   // minimum 1, step 1: 2.5 rounds up
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " " + juce::String (row.value));
        processor.setParameter (row.id, row.value);
        EXPECT_NEAR (processor.getParameter (row.id)->getBaseValue(), row.stored, 1.0e-5f);
        EXPECT_EQ (processor.lastId, row.id);
        EXPECT_EQ (processor.lastValue, row.value);
    }
}

TEST (BaseProcessorCommon, UnknownIdStoresNothingButStillCallsTheHookOnce)
{
    RecordingProcessor processor;
    const auto sizeBefore = processor.getParameterMap().size();

    // The hook runs even though nothing was stored, so an override cannot take its id to be one
    // that getParameter() knows.
    processor.setParameter ("no_such_parameter", 3.0f);

    EXPECT_EQ (processor.getParameterMap().size(), sizeBefore);
    EXPECT_EQ (processor.getParameter ("no_such_parameter"), nullptr);
    EXPECT_EQ (processor.hookCalls, 1);
}

TEST (BaseProcessorCommon, RegisteredIdOutsideTheListGetsItsOwnEntry)
{
    RecordingProcessor processor;
    // This id is not among the amplifier's definitions, so its range must come from elsewhere:
    // 5000 is limited to 2000 even though the list has no row for it.
    processor.setParameter ("delay_time", 5000.0f);

    auto* parameter = processor.getParameter ("delay_time");
    ASSERT_NE (parameter, nullptr);
    EXPECT_FLOAT_EQ (parameter->getBaseValue(), 2000.0f);
}

TEST (BaseProcessorCommon, FirstDefinitionOfAnIdWins)
{
    RecordingProcessor processor;
    auto* gain = processor.getParameter ("amplifier_gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_FLOAT_EQ (gain->getMaxValue(), 2.0f);
    EXPECT_FLOAT_EQ (gain->getBaseValue(), 1.0f);
    // Twelve rows make eleven entries, since the map holds each id once.
    EXPECT_EQ (processor.getParameterMap().size(), 11u);
}

TEST (BaseProcessorCommon, InfosFollowDefinitionOrderWithGroupNames)
{
    RecordingProcessor processor;
    const auto infos = processor.getParameterInfos();
    // Unlike the map, the infos keep the repeated row, so they count 12. Positions in the cache
    // follow this count.
    ASSERT_EQ (infos.size(), 12u);
    EXPECT_EQ (infos[0].id, "amplifier_enabled");
    EXPECT_EQ (infos[7].id, "amplifier_attack_time");
    EXPECT_FLOAT_EQ (infos[7].minValue, 0.5f);
    EXPECT_FLOAT_EQ (infos[7].defaultValue, 2.0f);

    for (const auto& info : infos)
        EXPECT_EQ (info.group, "Amplifier");

    struct Row { int category; const char* group; };
    // Category 8 has no name of its own and shows the fallback, "Unknown".
    for (const auto& row : { Row { 1, "Voice" }, Row { 2, "Filter" }, Row { 7, "Delay" }, Row { 9, "Distortion" },
                             Row { 10, "Compressor" }, Row { 11, "EQ" }, Row { 12, "Mixer" }, Row { 8, "Unknown" } })
        EXPECT_EQ (RecordingProcessor::getGroupName (row.category), row.group) << row.category;
}

TEST (BaseProcessorCommon, CacheReadsModulatedValueAndZeroBeforeItIsBuilt)
{
    RecordingProcessor processor;
    EXPECT_EQ (processor.readGain(), 0.0f);

    processor.setSampleRate (48000.0);
    EXPECT_EQ (processor.getParameterCacheSize(), 12u);
    EXPECT_FLOAT_EQ (processor.readGain(), 1.0f);

    processor.setParameter ("amplifier_gain", 1.5f);
    // The cache is not rebuilt after the change: it leads to the live parameter and holds no copy
    // of its value.
    EXPECT_FLOAT_EQ (processor.readGain(), 1.5f);

    // The input is a share of the range, added to the base: 1.5 + 0.25 * 2 = 2, exactly the
    // maximum, so the sum needs no limiting.
    processor.getParameter ("amplifier_gain")->setInput (vurn::ModulatedParameter::firstMacroSlot, 0.25f);
    EXPECT_FLOAT_EQ (processor.readGain(), 2.0f); // 0.75 + 0.25 of the 0..2 range
}

TEST (BaseProcessorCommon, CallbackRunsEveryPeriodAcrossBlocks)
{
    RecordingProcessor processor;
    processor.setSampleRate (48000.0);
    // 500 is not a multiple of the block's 32 samples, so periods end inside blocks and the count
    // must carry over from one to the next. 1504 samples hold three periods, with 4 left over.
    processor.setPeriod (500);

    juce::AudioBuffer<float> block (2, 32);
    for (int b = 0; b < 47; ++b) // 1504 samples
        processor.process (block);

    EXPECT_EQ (processor.callbacks, 3);
}

TEST (BaseProcessorCommon, RampOfLength220ReachesTargetOnThe220thSample)
{
    ParameterSmoother ramp;
    // Starts at 0 with 220 steps to go, so each step towards 1 adds 1/220, about 0.0045.
    ramp.reseat (0.0f, 220);

    EXPECT_NEAR (ramp.advance (1.0f), 1.0f / 220.0f, 1.0e-7f);

    for (int i = 2; i < 220; ++i)
        ramp.advance (1.0f);

    // The loop made calls 2 to 219, so this is the 220th. It must equal the target exactly, with
    // no rounding error left from adding 220 small steps.
    EXPECT_EQ (ramp.advance (1.0f), 1.0f);
    EXPECT_FALSE (ramp.isActive());
}
