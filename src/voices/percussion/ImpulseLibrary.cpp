/*
 * Supplies two sets of hi-hat impulses embedded in the program as audio file data. A table names
 * each set's entries, decode turns a table into samples, and getDecodedSet keeps each result for
 * the life of the program and shares it with its callers.
 */
#include "ImpulseLibrary.h"

#include "resources/impulses/HiHatImpulses.h"

const std::vector<ImpulseLibrary::TableEntry>& ImpulseLibrary::getImpulseTable (Set set)
{
    static const std::vector<TableEntry> bright {
        { hihat_samples_1::hihat1_1_wav, hihat_samples_1::hihat1_1_wavSize, "HiHat 1-1" },
        { hihat_samples_1::hihat1_2_wav, hihat_samples_1::hihat1_2_wavSize, "HiHat 1-2" },
        { hihat_samples_1::hihat1_3_wav, hihat_samples_1::hihat1_3_wavSize, "HiHat 1-3" },
        { hihat_samples_1::hihat1_4_wav, hihat_samples_1::hihat1_4_wavSize, "HiHat 1-4" },
        { hihat_samples_1::hihat1_5_wav, hihat_samples_1::hihat1_5_wavSize, "HiHat 1-5" },
    };

    static const std::vector<TableEntry> dark {
        { hihat_samples_2::hihat2_808_wav, hihat_samples_2::hihat2_808_wavSize, "808 Hat" },
        { hihat_samples_2::hihat2_909_wav, hihat_samples_2::hihat2_909_wavSize, "909 Hat" },
        { hihat_samples_2::hihat2_acoustic_wav, hihat_samples_2::hihat2_acoustic_wavSize, "Acoustic" },
        { hihat_samples_2::hihat2_fingercymbal_wav, hihat_samples_2::hihat2_fingercymbal_wavSize, "Fingercymbal" },
        { hihat_samples_2::hihat2_impulse_wav, hihat_samples_2::hihat2_impulse_wavSize, "Impulse" },
        { hihat_samples_2::hihat2_trap_wav, hihat_samples_2::hihat2_trap_wavSize, "Trap" },
    };

    // Any value other than bright selects the dark table.
    return set == Set::bright ? bright : dark;
}

std::shared_ptr<const ImpulseLibrary::DecodedSet> ImpulseLibrary::decode (const std::vector<TableEntry>& table)
{
    auto result = std::make_shared<DecodedSet>();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& entry : table)
    {
        std::unique_ptr<AudioSampleImporter::ImportedSample> sample;

        if (entry.data != nullptr && entry.size > 0)
        {
            // The false makes the stream read the embedded bytes in place instead of copying them.
            auto stream = std::make_unique<juce::MemoryInputStream> (entry.data, (size_t) entry.size, false);
            // Null when no registered format recognises the data.
            const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

            if (reader != nullptr)
                sample = AudioSampleImporter::importFromReader (reader, entry.name, nullptr);
        }

        // Pushed even when null, so that an impulse's index always equals its table row; users of
        // the set must check for null.
        result->impulses.push_back (std::move (sample));
    }

    return result;
}

std::shared_ptr<const ImpulseLibrary::DecodedSet> ImpulseLibrary::getDecodedSet (Set set)
{
    if (set == Set::bright)
    {
        // Decoded on the first request only, which bears the cost of decoding and allocation;
        // simultaneous first callers wait for it to finish.
        static const auto bright = decode (getImpulseTable (Set::bright));
        return bright;
    }

    // A separate static, so asking for one set does not decode the other.
    static const auto dark = decode (getImpulseTable (Set::dark));
    return dark;
}
