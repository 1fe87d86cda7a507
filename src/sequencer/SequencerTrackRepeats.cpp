/*
 * Builds and runs the extra processors a track needs when its effect order names an effect more
 * than once. addRepeatedStages counts the repeats in the packed order, and addRepeatedStage makes
 * the missing ones, warms them up and publishes each through an atomic slot the audio thread can
 * read without a lock. The other methods carry triggers, resets, tempo and parameter changes to
 * these instances, most of them together with the first one.
 */
#include "SequencerTrackRepeats.h"

#include "../effects/DCBlockerProcessor.h"

#include <cmath>

// The further instances of the effects a track's order names more than once:
// how they are made, and what reaches them besides the chain's walk.

namespace
{
// The instances run on silence before they join a chain, so that their glides
// from the defaults have arrived: the compressor's are the longest, 50 ms.
constexpr double repeatWarmUpSeconds = 0.06;
// The warm-up runs in whole blocks: at 44100 Hz, 0.06 s is 2646 samples, which takes 83 blocks of
// 32.
constexpr int repeatWarmUpBlock = 32;
} // namespace

// The lowest four bits of codes hold the number of entries, and each entry takes the next four:
// entry 0 starts at bit 4, entry 1 at bit 8. With at most 15 entries the last starts at bit 60, so
// the shift stays within 64 bits. Entries with repeatFlag are counted by their low three bits; two
// flagged delays ask for two further delays.
void SequencerTrack::addRepeatedStages (std::uint64_t codes)
{
    std::array<int, 8> needed {};
    for (int i = 0; i < (int) (codes & 0xf); ++i)
        if (const auto code = (codes >> (4 + 4 * i)) & 0xf; (code & repeatFlag) != 0)
            ++needed[code & 7];

    const auto repeatsOf = [&needed] (EffectCode effect) { return needed[(size_t) effect]; };

    if (filterProcessor != nullptr)      addRepeatedStage (*filterProcessor, Receiver::filter, repeatsOf (EffectCode::filter));
    // The EQ is counted by the filter's code, so each further filter brings a further EQ.
    if (eqProcessor != nullptr)          addRepeatedStage (*eqProcessor, Receiver::eq, repeatsOf (EffectCode::filter));
    if (amplifierProcessor != nullptr)   addRepeatedStage (*amplifierProcessor, Receiver::amplifier, repeatsOf (EffectCode::amplifier));
    if (delayProcessor != nullptr)       addRepeatedStage (*delayProcessor, Receiver::delay, repeatsOf (EffectCode::delay));
    if (reverbProcessor != nullptr)      addRepeatedStage (*reverbProcessor, Receiver::reverb, repeatsOf (EffectCode::reverb));
    if (distortionProcessor != nullptr)  addRepeatedStage (*distortionProcessor, Receiver::distortion, repeatsOf (EffectCode::distortion));
    if (compressorProcessor != nullptr)  addRepeatedStage (*compressorProcessor, Receiver::compressor, repeatsOf (EffectCode::compressor));
}

// Makes only what is missing: with one instance there and a count of 3, slots 1 and 2 are filled.
// A smaller count removes nothing, so an instance the audio thread may be running stays alive. The
// count must not exceed maxRepeats, the size of the slot arrays.
template <typename Processor>
void SequencerTrack::addRepeatedStage (Processor& first, Receiver receiver, int count)
{
    auto& repeats = repeated->of<Processor>();
    const auto had = repeats.count();
    const auto rate = sampleRate.load (std::memory_order_relaxed);

    for (int slot = had; slot < count; ++slot)
    {
        auto further = std::make_unique<Processor>();
        further->readParametersOf (first);

        // The hooks the first has heard, before the rate (which seats the
        // glides at what they set) and after it (which some of them need).
        const auto replayHooks = [this, receiver, &further]
        {
            for (const auto& [id, route] : routing.routes)
                if (route.receiver == receiver && route.trackEntry != nullptr)
                    further->parameterChanged (id, route.trackEntry->getValue());
        };
        replayHooks();
        further->setSampleRate (rate);
        replayHooks();

        // Tempo is not among the replayed hooks, so the new delay takes it from the first one,
        // before the warm-up.
        if constexpr (std::is_same_v<Processor, DelayProcessor>)
            further->setTempo (first.getLeftLine().tempo);

        juce::AudioBuffer<float> silence (2, repeatWarmUpBlock);
        for (int done = 0; done < (int) std::ceil (repeatWarmUpSeconds * rate); done += repeatWarmUpBlock)
        {
            // process works in place, so the buffer is cleared again before each block to keep the
            // input silent.
            silence.clear();
            further->process (silence);
        }

        // Connected after the warm-up, so that the silent run does not read the sidechain.
        if constexpr (std::is_same_v<Processor, CompressorProcessor>)
            further->setSidechainSource (sidechain);

        // The release store pairs with the acquire load in at(): a thread that sees the pointer
        // also sees the finished, warmed-up processor. Publishing must therefore come last. Moving
        // the unique_ptr afterwards does not change the address.
        repeats.live[(size_t) slot].store (further.get(), std::memory_order_release);
        repeats.owned[(size_t) slot] = std::move (further);
    }

    // A hook the renderer ran on the first while the new ones were being
    // made: it runs again, on all of them, at the next block.
    if (count > had && ! mayRunHooksNow())
    {
        for (const auto& [id, route] : routing.routes)
            if (route.receiver == receiver && route.trackEntry != nullptr)
                route.pending.raised.store (true, std::memory_order_release);
        // Raised after the routes' own flags, so that a reader that acquires this one finds them
        // already set.
        valuesPending.store (true, std::memory_order_release);
    }
}

// The EQ has no case of its own, as it has no code in the order. A value outside the cases gives
// 0.
int SequencerTrack::getRepeatCount (EffectCode effect) const noexcept
{
    switch (effect)
    {
        case EffectCode::filter:      return repeated->filters.count();
        case EffectCode::amplifier:   return repeated->amplifiers.count();
        case EffectCode::delay:       return repeated->delays.count();
        case EffectCode::reverb:      return repeated->reverbs.count();
        case EffectCode::distortion:  return repeated->distortions.count();
        case EffectCode::compressor:  return repeated->compressors.count();
    }
    return 0;
}

void SequencerTrack::triggerEnvelopes() noexcept
{
    if (filterProcessor != nullptr)
        filterProcessor->triggerEnvelope();

    if (amplifierProcessor != nullptr)
        amplifierProcessor->triggerEnvelope();

    // The further instances start on the same hit as the first, so every filter and amplifier in
    // the chain opens together.
    repeated->filters.forEach ([] (FilterProcessorStereo& filter) { filter.triggerEnvelope(); });
    repeated->amplifiers.forEach ([] (AmplifierProcessor& amplifier) { amplifier.triggerEnvelope(); });
}

// Visits the first instances, skipping null ones, and then the repeats kind by kind. That is not
// the order of the chain, so visit must not depend on it, and it must accept every processor type.
// The DC blocker has no repeats.
template <typename Visit>
void SequencerTrack::forEachStage (Visit&& visit) noexcept
{
    const auto first = [&visit] (auto* processor)
    {
        if (processor != nullptr)
            visit (*processor);
    };

    first (filterProcessor.get());
    first (eqProcessor.get());
    first (amplifierProcessor.get());
    first (delayProcessor.get());
    first (reverbProcessor.get());
    first (distortionProcessor.get());
    first (compressorProcessor.get());
    first (dcBlockerProcessor.get());

    repeated->forEachKind ([&visit] (auto& repeats)
    {
        repeats.forEach ([&visit] (auto& processor) { visit (processor); });
    });
}

void SequencerTrack::resetEffectChain() noexcept
{
    forEachStage ([] (auto& processor) { processor.reset(); });
}

void SequencerTrack::clearEffectChain() noexcept
{
    // A reset keeps some memories a reset is not meant to clear (the
    // amplifier's shelves, the delay's band); settling clears the rest.
    forEachStage ([] (auto& processor)
    {
        processor.reset();
        processor.settleAtRest();
    });

    settledStages = 0;
}

// Sequencer::pushTempoToDelays sets the tempo on the first delay alone; this passes it on to the
// others.
void SequencerTrack::followFirstDelayTempo() noexcept
{
    if (delayProcessor == nullptr)
        return;

    const auto tempo = delayProcessor->getLeftLine().tempo;
    repeated->delays.forEach ([tempo] (DelayProcessor& delay)
    {
        // Compared first, so that a delay already at this tempo is left undisturbed.
        if (delay.getLeftLine().tempo != tempo)
            delay.setTempo (tempo);
    });
}

// Reaches the further instances only; the first one must get its call elsewhere.
void SequencerTrack::notifyRepeatedStages (Receiver receiver, const juce::String& id, float value) noexcept
{
    const auto notify = [&id, value] (const auto& repeats)
    {
        repeats.forEach ([&id, value] (auto& processor) { processor.parameterChanged (id, value); });
    };

    switch (receiver)
    {
        case Receiver::delay:       notify (repeated->delays); break;
        case Receiver::filter:      notify (repeated->filters); break;
        case Receiver::eq:          notify (repeated->eqs); break;
        case Receiver::reverb:      notify (repeated->reverbs); break;
        case Receiver::distortion:  notify (repeated->distortions); break;
        case Receiver::compressor:  notify (repeated->compressors); break;
        case Receiver::amplifier:   notify (repeated->amplifiers); break;
        // Neither has repeated instances, so there is nothing to pass on.
        case Receiver::voice:
        case Receiver::none:        break;
    }
}
