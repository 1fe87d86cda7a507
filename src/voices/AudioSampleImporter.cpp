/*
 * Turns audio from files, memory or ready buffers into interleaved 16-bit little-endian samples
 * with a bounded number of channels. Files and memory blocks both become a reader, whose header
 * values are checked before anything is allocated; the audio is then read as float, resampled to
 * the target rate if needed and converted. Ready PCM and float buffers skip the resampling and
 * keep a plausible rate as a label. Failure is an empty pointer, with a message only where the
 * caller passed a string and the case deserves one.
 */
#include "AudioSampleImporter.h"

#include <charconv>
#include <cstring>

namespace
{
// A rate within the tolerance counts as equal, which spares a pointless interpolation. NaN
// compares false and would pass as needing no resampling, so the import paths test isUsableRate
// first.
bool needsResampling (double sourceRate) noexcept
{
    return std::abs (sourceRate - AudioSampleImporter::targetSampleRate) > AudioSampleImporter::rateTolerance;
}

// NaN fails the first comparison and infinity the second test, so what passes can be divided by.
bool isUsableRate (double rate) noexcept
{
    return rate > 0.0 && std::isfinite (rate);
}

bool fitsBudget (juce::int64 channels, juce::int64 frames, juce::int64 bytesPerValue) noexcept
{
    // Each factor is bounded first, so the products cannot overflow 64 bits.
    if (channels < 1 || frames < 0 || channels > AudioSampleImporter::maxBufferBytes
        || frames > AudioSampleImporter::maxBufferBytes)
        return false;

    // Dividing the limit avoids a third multiplication that could overflow. With a limit of 1000
    // bytes and 4 bytes per value, 250 values fit: 2 channels of 125 frames pass, 126 frames do
    // not.
    return channels * frames <= AudioSampleImporter::maxBufferBytes / bytesPerValue;
}

void setError (juce::String* errorText, const juce::String& message)
{
    if (errorText != nullptr)
        *errorText = message;
}

// Caps the count but does not raise it, so zero or a negative count comes through and callers have
// to reject it. It is a template because jmin needs both arguments of one type, and callers hold
// int as well as 64-bit counts.
template <typename Count>
Count keptChannels (Count numChannels) noexcept
{
    return juce::jmin (numChannels, (Count) AudioSampleImporter::maxChannels);
}

// Only chooses the rate to write on the sample; the audio itself is not converted.
double keptRate (double rate) noexcept
{
    return AudioSampleImporter::isPlausibleRate (rate) ? rate : AudioSampleImporter::targetSampleRate;
}

// Expects a buffer whose size the caller has already bounded. The sample rate is only recorded, so
// the buffer must already be at that rate.
std::unique_ptr<AudioSampleImporter::ImportedSample> convertToPcm (const juce::AudioBuffer<float>& source,
                                                                   const juce::String& name,
                                                                   double sampleRate = AudioSampleImporter::targetSampleRate)
{
    const auto numChannels = keptChannels (source.getNumChannels());
    const auto numFrames = source.getNumSamples();

    auto sample = std::make_unique<AudioSampleImporter::ImportedSample>();
    // Widening each factor first keeps the product out of int range trouble. The memory is not
    // zeroed, because the loops below write every value.
    sample->data.setSize ((size_t) numChannels * (size_t) numFrames * sizeof (juce::int16), false);
    sample->numChannels = numChannels;
    sample->numSamples = numFrames;
    sample->sampleRate = sampleRate;
    sample->name = name;

    auto* pcm = static_cast<juce::int16*> (sample->data.getData());

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* in = source.getReadPointer (channel);

        for (int frame = 0; frame < numFrames; ++frame)
        {
            const auto v = in[frame];
            juce::int16 value;

            // Limits come before the cast, since casting a float outside the range of the integer
            // type is undefined. Infinities are caught by the first two tests, and NaN fails all
            // three comparisons and becomes silence. The cast itself drops the fraction, rounding
            // toward zero.
            if (v < -1.0f)
                value = -32767;
            else if (v > 1.0f)
                value = 32767;
            else if (v == v)
                value = (juce::int16) (v * AudioSampleImporter::pcmScale);
            else
                value = 0; // NaN

            const auto littleEndian = (juce::int16) juce::ByteOrder::swapIfBigEndian ((juce::uint16) value);
            // Channels are interleaved by frame: in stereo, frame 3 of channel 1 lands at 3 * 2 +
            // 1 = 7.
            pcm[(size_t) frame * (size_t) numChannels + (size_t) channel] = littleEndian;
        }
    }

    return sample;
}
} // namespace

// Counts only whole frames. At a source rate twice the target, 5 frames give 2.5 and so 2, and a
// single frame gives 0, which callers treat as nothing to import.
juce::int64 AudioSampleImporter::getResampledLength (juce::int64 numFrames, double sourceSampleRate) noexcept
{
    if (! needsResampling (sourceSampleRate))
        return numFrames;

    if (! isUsableRate (sourceSampleRate))
        return 0;

    const auto length = (double) numFrames * (targetSampleRate / sourceSampleRate);
    // The bound lies just below the largest 64-bit integer, so the cast is always in range;
    // anything longer is reported as the maximum and fails the length limits.
    return length < 9.0e18 ? (juce::int64) length : std::numeric_limits<juce::int64>::max();
}

std::unique_ptr<AudioSampleImporter::ImportedSample> AudioSampleImporter::importFromFile (const juce::File& file,
                                                                                       juce::String* errorText)
{
    const auto fail = [errorText] (const char* message)
    {
        if (errorText != nullptr)
            *errorText = message;

        return std::unique_ptr<ImportedSample>();
    };

    if (! file.existsAsFile())
        return fail ("File does not exist");

    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));

    // No registered format recognised the content.
    if (reader == nullptr)
        return fail ("Unsupported audio format");

    return importFromReader (reader, file.getFileName(), errorText);
}

std::unique_ptr<AudioSampleImporter::ImportedSample> AudioSampleImporter::importFromMemory (const void* data, size_t size,
                                                                                         const juce::String& name,
                                                                                         juce::String* errorText)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    // Null or empty data gives no reader and so the same message as an unknown format. The stream
    // does not copy the data, which must stay alive during the call; the reader is gone when the
    // call returns.
    const std::unique_ptr<juce::AudioFormatReader> reader (
        data != nullptr && size > 0 ? manager.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false))
                                    : nullptr);

    if (reader == nullptr)
    {
        if (errorText != nullptr)
            *errorText = "Unsupported audio format";

        return {};
    }

    return importFromReader (reader, name, errorText);
}

std::unique_ptr<AudioSampleImporter::ImportedSample> AudioSampleImporter::importFromReader (
    const std::unique_ptr<juce::AudioFormatReader>& reader,
    const juce::String& name,
    juce::String* errorText)
{
    if (reader == nullptr)
        return {};

    const auto numChannels = (juce::int64) reader->numChannels;
    const auto numFrames = reader->lengthInSamples;
    const auto rate = reader->sampleRate;

    // Checked before the other header values, so an empty file returns nothing and leaves the
    // error text untouched.
    if (numFrames <= 0)
        return {};

    if (numChannels < 1)
    {
        setError (errorText, "The file has no audio channels");
        return {};
    }

    // Must come before the length check, which cannot judge a NaN or zero rate properly.
    if (! isUsableRate (rate))
    {
        setError (errorText, "The file has an invalid sample rate");
        return {};
    }

    // The limit applies to the length after resampling, so a source at twice the target rate may
    // hold about twice as many frames.
    if (getResampledLength (numFrames, rate) > maxFrames)
    {
        setError (errorText, tooLongMessage);
        return {};
    }

    // Only the channels that are kept are read.
    const auto channels = keptChannels (numChannels);

    // The buffer below takes int sizes, so a larger frame count would be cut by the cast. The
    // budget is measured in floats because that is what the source buffer holds.
    if (numFrames > std::numeric_limits<int>::max() || ! fitsBudget (channels, numFrames, (juce::int64) sizeof (float)))
    {
        setError (errorText, "The file is too large to import");
        return {};
    }

    auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) channels, (int) numFrames);

    // Cleared first: a short read must leave silence, never uninitialised memory.
    buffer->clear();

    if (! reader->read (buffer->getArrayOfWritePointers(), (int) channels, 0, (int) numFrames))
    {
        setError (errorText, "The audio data could not be read");
        return {};
    }

    // Empty only when resampling leaves no whole frame, which, like a file of
    // no frames, is not worth a message.
    return toImportedSample (buffer, name, rate);
}

// The buffer is passed by reference to its owner. Without resampling it is taken over and the
// caller's pointer becomes null; on the other paths the caller keeps it.
std::unique_ptr<AudioSampleImporter::ImportedSample> AudioSampleImporter::toImportedSample (
    std::unique_ptr<juce::AudioBuffer<float>>& buffer,
    const juce::String& name,
    double sourceSampleRate)
{
    if (buffer == nullptr || buffer->getNumSamples() <= 0 || buffer->getNumChannels() <= 0)
        return {};

    if (! isUsableRate (sourceSampleRate))
        return {};

    const auto numChannels = keptChannels (buffer->getNumChannels());
    const auto newLength = getResampledLength (buffer->getNumSamples(), sourceSampleRate);

    // Settles the size before the cast to int and the allocation. A length below 1 covers a source
    // too short to leave one whole frame.
    if (newLength < 1 || newLength > maxFrames || ! fitsBudget (numChannels, newLength, (juce::int64) sizeof (float)))
        return {};

    if (! needsResampling (sourceSampleRate))
    {
        std::unique_ptr<juce::AudioBuffer<float>> taken (std::move (buffer));
        return convertToPcm (*taken, name);
    }

    juce::AudioBuffer<float> resampled (numChannels, (int) newLength);
    // The number of source frames consumed per output frame: 2.0 when the source runs at twice the
    // target rate.
    const auto speedRatio = sourceSampleRate / targetSampleRate;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // The interpolator remembers recent input, so each channel gets its own; a shared one
        // would carry the end of one channel into the start of the next.
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        // Past the end of the source the interpolator is fed zeros, never stray memory.
        interpolator.process (speedRatio, buffer->getReadPointer (channel), resampled.getWritePointer (channel),
                              (int) newLength, buffer->getNumSamples(), 0);
    }

    return convertToPcm (resampled, name);
}

std::unique_ptr<AudioSampleImporter::ImportedSample> AudioSampleImporter::fromPcm16 (juce::MemoryBlock pcm, int numChannels,
                                                                                     int numSamples, double sampleRate,
                                                                                     const juce::String& name)
{
    const auto channels = keptChannels (numChannels);

    // The block must hold all the frames it claims before any are moved, or the copies would read
    // past its end.
    if (channels < numChannels && numSamples > 0
        && (juce::int64) pcm.getSize() >= (juce::int64) numChannels * numSamples * (juce::int64) sizeof (juce::int16))
    {
        // Each frame's first channels move forward over the ones left out.
        auto* values = static_cast<juce::int16*> (pcm.getData());
        // Frames go front to back, so each target lies at or before its source and no unread frame
        // is overwritten. From 3 channels to 2, frame 1 moves from values 3 and 4 to values 2 and
        // 3; that overlap is why memmove is needed.
        for (size_t frame = 0; frame < (size_t) numSamples; ++frame)
            std::memmove (values + frame * (size_t) channels, values + frame * (size_t) numChannels,
                          (size_t) channels * sizeof (juce::int16));
        // Cuts off the leftover tail, so the block's size matches the kept channels.
        pcm.setSize ((size_t) channels * (size_t) numSamples * sizeof (juce::int16));
    }

    auto sample = std::make_unique<ImportedSample>();
    sample->data = std::move (pcm);
    sample->numChannels = channels;
    sample->numSamples = numSamples;
    sample->sampleRate = keptRate (sampleRate);
    sample->name = name;
    return sample;
}

std::unique_ptr<AudioSampleImporter::ImportedSample> AudioSampleImporter::fromFloatBuffer (const juce::AudioBuffer<float>& buffer,
                                                                                          double sampleRate,
                                                                                          const juce::String& name)
{
    const auto numChannels = keptChannels (buffer.getNumChannels());
    const auto numFrames = buffer.getNumSamples();
    // Also rejects a buffer without channels, through fitsBudget. Only 16-bit output is allocated
    // here, so the budget is counted in that size.
    if (numFrames < 1 || numFrames > maxFrames || ! fitsBudget (numChannels, numFrames, (juce::int64) sizeof (juce::int16)))
        return {};
    return convertToPcm (buffer, name, keptRate (sampleRate));
}

// Reads the decimal number before the first dot, so "4096.abc" gives 4096. The text after the dot
// is not looked at.
std::optional<juce::int64> AudioSampleImporter::getAnnouncedByteCount (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    // A missing dot gives -1 and a leading dot 0, and both mean no number. Eighteen digits always
    // fit in 64 bits.
    if (dot <= 0 || dot > 18)
        return std::nullopt;

    const auto digits = text.substring (0, dot).toStdString();
    juce::int64 value = 0;
    const auto [end, error] = std::from_chars (digits.data(), digits.data() + digits.size(), value);

    // The parser stops at the first character that is not a digit, so "12a." is caught by the end
    // test. It does accept a minus sign, hence the test for negative values.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 0)
        return std::nullopt;

    return value;
}
