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

    emitLiveValue (PageEvents::lfoPositionUpdate, buildLfoPositions());
    emitLiveValue (PageEvents::rmsMeterUpdate, buildRmsLevels());
    emitLiveValue (PageEvents::compressorMeterUpdate, buildCompressorLevels());
    emitLiveValue (PageEvents::wtPositionUpdate, buildWavetablePositions());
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
        return makeObject ({ { "left", number (meter.left) }, { "right", number (meter.right) }, { "mono", number (meter.average) } });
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
                             { "in", number (compressor.getInputLevelDb()) },
                             { "out", number (compressor.getOutputLevelDb()) }, { "on", true } });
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
