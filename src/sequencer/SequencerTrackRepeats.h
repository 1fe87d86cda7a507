#pragma once

#include "SequencerTrack.h"

#include "../effects/AmplifierProcessor.h"
#include "../effects/CompressorProcessor.h"
#include "../effects/DelayProcessor.h"
#include "../effects/DistortionProcessor.h"
#include "../effects/EQProcessor.h"
#include "../effects/FilterProcessorStereo.h"
#include "../effects/ReverbProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <type_traits>

/** The further instances of each effect, one array of them per kind. Owned
    by the track; the message thread fills them, the audio thread runs them. */
struct SequencerTrack::RepeatedStages
{
    /** The further instances of one effect: slot k runs its name's (k + 2)-th
        occurrence. A slot is published once it is ready and never cleared
        while the track may render, so the audio thread reads it without a lock. */
    template <typename Processor>
    struct Instances
    {
        std::array<std::atomic<Processor*>, SequencerTrack::maxRepeats> live {};
        std::array<std::unique_ptr<Processor>, SequencerTrack::maxRepeats> owned;

        Processor* at (int slot) const noexcept   { return live[(size_t) slot].load (std::memory_order_acquire); }

        int count() const noexcept
        {
            int n = 0;
            while (n < SequencerTrack::maxRepeats && at (n) != nullptr)
                ++n;
            return n;
        }

        template <typename Visit>
        void forEach (Visit&& visit) const
        {
            for (int slot = 0; slot < SequencerTrack::maxRepeats; ++slot)
            {
                auto* processor = at (slot);
                if (processor == nullptr)
                    return;
                visit (*processor);
            }
        }

        /** Message thread, with rendering excluded. */
        void clear() noexcept
        {
            for (auto& slot : live)
                slot.store (nullptr, std::memory_order_release);
            for (auto& processor : owned)
                processor.reset();
        }
    };

    Instances<FilterProcessorStereo> filters;
    Instances<EQProcessor> eqs;
    Instances<AmplifierProcessor> amplifiers;
    Instances<DelayProcessor> delays;
    Instances<ReverbProcessor> reverbs;
    Instances<DistortionProcessor> distortions;
    Instances<CompressorProcessor> compressors;

    template <typename Processor>
    Instances<Processor>& of() noexcept
    {
        if constexpr (std::is_same_v<Processor, FilterProcessorStereo>)     return filters;
        else if constexpr (std::is_same_v<Processor, EQProcessor>)          return eqs;
        else if constexpr (std::is_same_v<Processor, AmplifierProcessor>)   return amplifiers;
        else if constexpr (std::is_same_v<Processor, DelayProcessor>)       return delays;
        else if constexpr (std::is_same_v<Processor, ReverbProcessor>)      return reverbs;
        else if constexpr (std::is_same_v<Processor, DistortionProcessor>)  return distortions;
        else                                                                 return compressors;
    }

    /** visit (repeats) for each kind of effect. */
    template <typename Visit>
    void forEachKind (Visit&& visit)
    {
        visit (filters);
        visit (eqs);
        visit (amplifiers);
        visit (delays);
        visit (reverbs);
        visit (distortions);
        visit (compressors);
    }

    void clear() noexcept
    {
        forEachKind ([] (auto& repeats) { repeats.clear(); });
    }
};
