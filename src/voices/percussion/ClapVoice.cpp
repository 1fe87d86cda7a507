/*
 * Makes a clap from noise under a linearly falling envelope, mixed with a short recirculating echo
 * whose length sets the pitch of the buzz. A hit fills the echo buffer with noise and sets the
 * envelope to 1; render() then reads, feeds back and rewrites one cell per sample until the
 * envelope runs out and the voice rests. Decay is read from its field when a hit starts, while
 * volume, feedback and pitch are read from the modulated parameters once per block and smoothed
 * per sample.
 */
#include "ClapVoice.h"

#include "PercussionCommon.h"

#include "parameters/catalogue/DefinitionRow.h"

#include "voices/dsp/AnchorRate.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ClapVoice::getStaticParameterDefinitions()
{
    // Whole percent, shown without decimals.
    return makeDefinitions ({
        { "voice_clap_volume", "Volume", 0, 100, 85, 1, "%", "%.0f", "Output level" },
        { "voice_clap_decay", "Decay", 0, 100, 45, 1, "%", "%.0f", "How long the clap rings out" },
        { "voice_clap_feedback", "Feedback", 0, 100, 15, 1, "%", "%.0f", "Echo amount" },
        { "voice_clap_feedback_pitch", "FB Pitch", 0, 100, 68, 1, "%", "%.0f", "Pitch of feedback echo - low to high" },
    });
}

//==============================================================================
ClapVoice::ClapVoice()
{
    createParametersFromDefinitions (getStaticParameterDefinitions());
    setDeclickFadeTimes (0.0f, 0.0f);
}

std::vector<ParameterDefinition> ClapVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

int ClapVoice::echoLengthForPitch (float pitchPercent, double sampleRate) noexcept
{
    // Held in float first: a huge raw percentage must not overflow the int.
    const auto cut = juce::jlimit (-2048.0f, 2048.0f, pitchPercent / 100.0f * 960.0f);
    // A higher percentage shortens the echo: 68 gives a cut of 652 and so 372 cells, 100 gives 64,
    // and a negative percentage is held at 1024.
    const auto atAnchor = juce::jlimit (64, longestEcho, longestEcho - (int) cut);
    const auto steps = anchor_rate::stepsPerSample (sampleRate);

    if (steps == 1.0)
        return atAnchor;

    // Scaled to last as long as at 48 kHz, so 372 cells become 744 at 96 kHz. The lower limit of 1
    // keeps the modulo in render() from dividing by zero.
    return juce::jlimit (1, echoBufferSize, (int) std::lround (anchor_rate::samples (atAnchor, sampleRate)));
}

//==============================================================================
void ClapVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    createModulatedParameters();
    // Pitch 0 gives the longest echo, so a hit that fills this many cells covers each length the
    // pitch can choose at this rate.
    echoCells = echoLengthForPitch (0.0f, getSampleRate());
    // NAN is unequal to every number, so the first sounding sample works the length out for the
    // new rate even if the pitch is unchanged.
    echoLengthPitch = NAN;
    noiseBand.prepare (getSampleRate());

    const auto rampLength = percussion::smootherRampLength (getSampleRate());
    // Seated within the ranges: a raw value far outside would ramp from there.
    volumeSmoother.reseat (juce::jlimit (0.0f, 100.0f, volume), rampLength);
    feedbackSmoother.reseat (juce::jlimit (0.0f, 100.0f, feedback), rampLength);
    pitchSmoother.reseat (juce::jlimit (0.0f, 100.0f, feedbackPitch), rampLength);

    percussion::lookUpPosition (*this, "voice_clap_volume", volumePosition);
    percussion::lookUpPosition (*this, "voice_clap_feedback", feedbackPosition);
    percussion::lookUpPosition (*this, "voice_clap_feedback_pitch", pitchPosition);

    buildParameterCache();
    pushParameterValues();
}

void ClapVoice::reset() noexcept
{
    DrumVoice::reset();
    // With the envelope at 0 the echo stays unheard until startHit() refills it, so the old cells
    // need no clearing here.
    envelope = envelopeStep = 0.0f;
    echoPosition = 0;
    noiseBand.reset();
    // The ramps sit at the values given, as a prepare seats them.
    const auto rampLength = volumeSmoother.getRampLength();
    // prepare() gives the three ramps one length, so the volume's serves for each.
    volumeSmoother.reseatAfresh (juce::jlimit (0.0f, 100.0f, volume), rampLength);
    feedbackSmoother.reseatAfresh (juce::jlimit (0.0f, 100.0f, feedback), rampLength);
    pitchSmoother.reseatAfresh (juce::jlimit (0.0f, 100.0f, feedbackPitch), rampLength);
}

void ClapVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // A non-finite value leaves the last one in place. Finite ones are stored unlimited, so the
    // limits sit where the fields are read.
    if (! std::isfinite (value))
        return;

    if (id == "voice_clap_volume")                volume = value;
    else if (id == "voice_clap_decay")            decay = value;
    else if (id == "voice_clap_feedback")         feedback = value;
    else if (id == "voice_clap_feedback_pitch")   feedbackPitch = value;
}

//==============================================================================
void ClapVoice::onTrigger() noexcept
{
    // The hit is left to onDeferredTrigger(), so the echo is not refilled under a sound that is
    // still fading.
    if (isFadingOut() || isRetriggerPending())
        return;

    startHit();
}

void ClapVoice::onDeferredTrigger() noexcept
{
    startHit();
}

void ClapVoice::startHit() noexcept
{
    envelope = 1.0f;
    // Decay 45 gives 0.225 s, or 10800 samples at 48 kHz. The 1 ms floor keeps a decay of 0 from
    // dividing by zero.
    const auto seconds = juce::jmax (0.001, (double) decay / 100.0 * 0.5);
    envelopeStep = (float) (1.0 / (seconds * getSampleRate()));

    noiseBand.reset();

    // The first pass already has noise to echo. Filling echoCells, not just the current length,
    // leaves nothing of the last hit for a later pitch change to reach.
    for (int i = 0; i < echoCells; ++i)
        echoBuffer[(size_t) i] = noiseBand.process (nextNoise()) * 2.0f;

    echoPosition = 0;
    startDeclickFadeIn();
}

void ClapVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);
    const auto numSamples = buffer.getNumSamples();
    const auto blockVolume = getParameterValueAt (volumePosition, 0.0f);

    if (! percussion::beginActiveBlock (*this, buffer, volumeSmoother, blockVolume))
        return;

    percussion::OutputChannels outputs (buffer);
    const auto blockFeedback = getParameterValueAt (feedbackPosition, 0.0f);
    const auto blockPitch = getParameterValueAt (pitchPosition, 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        processDeclick();
        const auto g = getDeclickGain();
        auto out = 0.0f;

        if (envelope > 0.0f)
        {
            const auto v = volumeSmoother.advance (blockVolume);
            const auto f = feedbackSmoother.advance (blockFeedback);
            const auto p = pitchSmoother.advance (blockPitch);

            const auto e = 2.0f * noiseBand.process (nextNoise()) * envelope;
            auto& cell = echoBuffer[(size_t) echoPosition];
            // Taken before the cell is overwritten: it is heard at 0.3, and feedback 15 puts 0.15
            // of it back under the new noise.
            const auto old = cell;
            cell = f / 100.0f * old + e;
            out = v / 100.0f * (0.3f * old + e) * g;
            envelope -= envelopeStep;
            if (p != echoLengthPitch)
            {
                echoLengthPitch = p;
                echoLength = echoLengthForPitch (p, getSampleRate());
            }

            // The modulo also catches a position left beyond a shortened echo: 900 with a length
            // of 372 goes on at 157.
            echoPosition = (echoPosition + 1) % echoLength;
        }
        else
        {
            volumeSmoother.advance (blockVolume);
        }

        if (! std::isfinite (out))
        {
            out = 0.0f;
            // A non-finite cell would keep coming round through the feedback, so the whole buffer
            // is emptied.
            echoBuffer.fill (0.0f);
        }

        outputs.write (i, out);

        // The echo is cut with the excitation; until the next hit only the
        // volume ramp would move, which the resting path keeps stepping.
        if (envelope <= 0.0f)
        {
            rest();

            for (int j = i + 1; j < numSamples; ++j)
                volumeSmoother.advance (blockVolume);

            outputs.clearFrom (i + 1);
            return;
        }
    }
}
