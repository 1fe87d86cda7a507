#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

/** Brings audio into the one in-memory form the program keeps samples in:
    interleaved signed 16-bit PCM at 44100 Hz, with a channel count, a frame
    count and a name.

    Two stateless operations: one reads all of an audio format reader, one
    converts a float buffer at any rate, resampling (5-point Lagrange) when the
    rate differs from 44100 Hz by more than 0.1 Hz. Any thread, several at once;
    never the audio thread, since both allocate.

    The limits of what is kept are the ones saved state is read back with, so
    whatever is imported can be restored: at most maxFrames frames after
    resampling, at most maxChannels channels (a wider source keeps its first
    ones), and a rate within isPlausibleRate. Sizes are checked in 64-bit
    arithmetic before anything is allocated.
*/
class AudioSampleImporter
{
public:
    /** The imported sample. */
    struct ImportedSample
    {
        /** numSamples x numChannels signed 16-bit values, little-endian,
            interleaved frame by frame. */
        juce::MemoryBlock data;
        int numChannels = 0;
        /** Frames per channel. */
        int numSamples = 0;
        double sampleRate = targetSampleRate;
        juce::String name;
    };

    static constexpr double targetSampleRate = 44100.0;
    static constexpr double rateTolerance = 0.1;
    static constexpr juce::int64 maxFrames = 2880000; // 60 s at 48 kHz
    static constexpr float pcmScale = 32767.0f;

    /** Most channels a sample keeps. A sample voice plays only its first two,
        so the channels past these are left out on the way in: what is heard
        stays the same, and every sample fits saved state. */
    static constexpr int maxChannels = 8;

    /** Whether a sample may carry this rate: one a voice can step through.
        A rate outside is taken as targetSampleRate, the rate every import
        gives. */
    static constexpr bool isPlausibleRate (double rate) noexcept { return rate >= 1000.0 && rate <= 768000.0; }

    /** Upper bound on any one float or PCM buffer the importer allocates, so a
        forged header cannot make it ask for gigabytes. */
    static constexpr juce::int64 maxBufferBytes = (juce::int64) 1 << 30;

    /** Most bytes the samples of all of a song's tracks may hold together, as
        the voices keep them and a saved song stores them: what a restore of
        saved state reads back at most. Loads that would pass it are refused,
        so whatever a song holds, a reopen brings back whole. */
    static constexpr juce::int64 maxSongSampleBytes = (juce::int64) 256 << 20;

    static constexpr const char* tooLongMessage = "Sample exceeds 2,880,000 samples (60s @ 48kHz)";

    //==============================================================================
    /** Reads every frame of the reader, which stays with the caller. An empty
        reader gives an empty result and leaves the error text alone. A source
        that would keep more than maxFrames frames after resampling is refused
        with tooLongMessage; a source that cannot be read (no channels, a bad
        rate, too large, a failed read) is refused with its own message. */
    static std::unique_ptr<ImportedSample> importFromReader (const std::unique_ptr<juce::AudioFormatReader>& reader,
                                                             const juce::String& name,
                                                             juce::String* errorText);

    /** Opens the file with the basic formats and reads it as importFromReader
        does; a missing file or an unknown format is refused with "File does
        not exist" or "Unsupported audio format". */
    static std::unique_ptr<ImportedSample> importFromFile (const juce::File& file, juce::String* errorText);

    /** Reads encoded audio-file bytes (which stay with the caller) with the
        basic formats as importFromReader does; an unknown format is refused
        with "Unsupported audio format". */
    static std::unique_ptr<ImportedSample> importFromMemory (const void* data, size_t size, const juce::String& name,
                                                             juce::String* errorText);

    /** Converts the buffer. When it is converted as it is, the buffer is taken
        out of the caller's pointer and freed; when it is resampled, the caller
        keeps it. An empty buffer, no frames, a rate that is not positive and
        finite, or more than maxFrames frames after resampling give an empty
        result. */
    static std::unique_ptr<ImportedSample> toImportedSample (std::unique_ptr<juce::AudioBuffer<float>>& buffer,
                                                             const juce::String& name,
                                                             double sourceSampleRate);

    /** The frame count a source of the given length keeps at 44100 Hz. */
    static juce::int64 getResampledLength (juce::int64 numFrames, double sourceSampleRate) noexcept;

    /** A sample made of stored 16-bit PCM, which holds numChannels x
        numSamples values: taken as it is, but for the channels past
        maxChannels, which are left out, and a rate that is not plausible,
        which becomes targetSampleRate. */
    static std::unique_ptr<ImportedSample> fromPcm16 (juce::MemoryBlock pcm, int numChannels, int numSamples,
                                                      double sampleRate, const juce::String& name);

    /** The buffer as 16-bit PCM at its own rate (targetSampleRate for a rate
        that is not plausible), without resampling: each value clamped to
        -1..1, scaled by 32767 and truncated toward zero; at most maxChannels
        channels. Empty for no frames, no channels or more than maxFrames frames. */
    static std::unique_ptr<ImportedSample> fromFloatBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                            const juce::String& name);

    /** The byte count that a text in the memory-block base-64 form announces
        before its full stop, parsed strictly, so a caller can refuse a forged
        size before JUCE allocates whatever it asks for. */
    static std::optional<juce::int64> getAnnouncedByteCount (const juce::String& text);

private:
    AudioSampleImporter() = delete;
};
