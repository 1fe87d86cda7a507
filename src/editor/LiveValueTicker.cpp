#include "LiveValueTicker.h"

#include "../effects/CompressorProcessor.h"
#include "../host/LfoHostParameters.h"
#include "../host/ParameterRouteTable.h"
#include "../host/TrackOptionParameters.h"
#include "../sequencer/Sequencer.h"
#include "../sequencer/SequencerTrack.h"
#include "../shell/RI909Processor.h"
#include "../state/SequencerStateManager.h"
#include "PageEvents.h"
#include "PageObject.h"

namespace
{
using PageObject::makeArray;
using PageObject::number;
constexpr auto makeObject = PageObject::make;

// The sequencer keeps RMS records for this many tracks; later ones read as silent.
constexpr int meteredTracks = 32;

// Levels this far down show on no meter: a tail fading below them, or one
// that never quite rests, reads as silence and so stops being sent.
constexpr float quietestLevel = 1.0e-4f; // -80 dBFS
constexpr float quietestDb = -80.0f;

float audibleLevel (float level) noexcept { return level >= quietestLevel ? level : 0.0f; }
double audibleDb (float dB) noexcept { return dB >= quietestDb ? (double) dB : LiveValueTicker::meterFloorDb; }
} // namespace

LiveValueTicker::LiveValueTicker (RI909Processor& p, std::function<void (int)> emitMetadata)
    : processor (p), emitTrackMetadata (std::move (emitMetadata))
{
}

void LiveValueTicker::tick (const EmitEvent& emitLiveValue)
{
    int hostEdits = 0;
    if (auto* stateManager = processor.getStateManager())
    {
        hostEdits += processor.getParameterRouteTable().drainToStateManager (*stateManager);
        hostEdits += processor.getLfoHostParameters().drainToStateManager (*stateManager);
        stateManager->followPlayingTempo();
    }

    // One exchange: several host changes of a track between two ticks give one report.
    const auto dirty = processor.getTrackOptionParameters().takeDirtyTrackMask();
    // A change the host made to the song is an edit as one from the page is.
    if (hostEdits > 0 || dirty != 0)
        processor.markPresetModified();
    for (int track = 0; track < Sequencer::maxTracks; ++track)
        if ((dirty & (1u << track)) != 0 && emitTrackMetadata)
            emitTrackMetadata (track);

    if (! emitLiveValue)
        return;

    const bool resend = ++ticksSinceResend >= resendTicks;
    if (resend)
        ticksSinceResend = 0;

    const juce::Identifier* ids[] = { &PageEvents::lfoPositionUpdate, &PageEvents::rmsMeterUpdate,
                                      &PageEvents::compressorMeterUpdate, &PageEvents::wtPositionUpdate };
    const std::function<juce::var()> builders[] = { [this] { return buildLfoPositions(); }, [this] { return buildRmsLevels(); },
                                                    [this] { return buildCompressorLevels(); },
                                                    [this] { return buildWavetablePositions(); } };
    for (size_t i = 0; i < std::size (builders); ++i)
    {
        if (! shown[i])
            continue;
        const auto payload = builders[i]();
        auto text = juce::JSON::toString (payload, true);
        if (! resend && text == lastSent[i])
            continue;
        lastSent[i] = std::move (text);
        emitLiveValue (*ids[i], payload);
    }
}

void LiveValueTicker::showOnly (const juce::StringArray& topics)
{
    // In the order of the events tick() sends.
    const char* names[] = { "lfo", "meters", "compressor", "wavetable" };
    for (size_t i = 0; i < std::size (names); ++i)
    {
        const bool show = topics.contains (names[i]);
        // Sent at the next tick even if unchanged since it was hidden.
        if (show && ! shown[i])
            lastSent[i].clear();
        shown[i] = show;
    }
}

//==============================================================================
juce::var LiveValueTicker::buildLfoPositions() const
{
    float phases[LfoManager::numLfos] {}, values[LfoManager::numLfos] {};
    const auto& lfos = processor.getSequencer().lfoManager;
    lfos.getPhases (phases);
    lfos.getValues (values);

    return makeObject ({ { "phases", makeArray (LfoManager::numLfos, [&] (int i) { return number (phases[i]); }) },
                         { "values", makeArray (LfoManager::numLfos, [&] (int i) { return number (values[i]); }) } });
}

juce::var LiveValueTicker::buildRmsLevels() const
{
    const auto& sequencer = processor.getSequencer();
    return makeObject ({ { "levels", makeArray (sequencer.getNumTracks(), [&] (int track)
    {
        const auto meter = track < meteredTracks ? sequencer.getMeter (track) : Sequencer::RmsMeterData {};
        return makeObject ({ { "left", number (audibleLevel (meter.left)) }, { "right", number (audibleLevel (meter.right)) },
                             { "mono", number (audibleLevel (meter.average)) } });
    }) } });
}

juce::var LiveValueTicker::buildCompressorLevels() const
{
    const auto& sequencer = processor.getSequencer();
    return makeObject ({ { "levels", makeArray (sequencer.getNumTracks(), [&] (int track)
    {
        // The count is read again for each entry, so a track removed meanwhile gets the floor.
        const auto* entry = track < sequencer.getNumTracks() ? sequencer.getTrack (track) : nullptr;
        // A compressor switched off runs no more blocks: its meters would hold the last one's.
        if (entry == nullptr || entry->compressorProcessor == nullptr || ! entry->isSwitchedOn (SequencerTrack::compressorSwitch))
            return makeObject ({ { "gr", 0.0 }, { "in", meterFloorDb }, { "out", meterFloorDb }, { "on", false } });

        const auto& compressor = *entry->compressorProcessor;
        return makeObject ({ { "gr", number (compressor.getGainReductionDb()) },
                             { "in", audibleDb (compressor.getInputLevelDb()) },
                             { "out", audibleDb (compressor.getOutputLevelDb()) }, { "on", true } });
    }) } });
}

juce::var LiveValueTicker::buildWavetablePositions() const
{
    const auto& sequencer = processor.getSequencer();
    return makeObject ({ { "positions", makeArray (sequencer.getNumTracks(), [&] (int track)
    {
        return number (sequencer.getWavetablePosition (track));
    }) } });
}
