#pragma once

#include "ChordTable.h"
#include "ChordWavetableOscillator.h"
#include "DivideDownOscillator.h"
#include "Engine.h"

namespace plaits
{
/** Plays a four-note chord over five voices, each a crossfade between a
    divide-down organ oscillator and a wavetable oscillator, at a fixed
    internal rate.

    Owned by the chord machine voice, which feeds it chunks of at most 24
    samples and resamples the output to the host rate. Allocates nothing: its
    ratio table comes from the owner's buffer through init(). No locks; only
    the thread that renders the owning voice uses it. The chord index, the
    smoothed controls and every oscillator phase carry on from call to call;
    notes are shaped by the owner's envelope.
*/
class ChordEngine : public Engine
{
public:
    static constexpr double internalSampleRate = 47872.33984375;
    static constexpr int registrationSize = DivideDownOscillator::registrationSize;
    static constexpr int numPresetLevels = 6;

    void init (BufferAllocator& allocator) noexcept override;
    void reset() noexcept override;

    /** out carries all five voices; aux three times the voices holding the root. */
    void render (const EngineParameters& parameters, float* out, float* aux, int size) noexcept override;

    /** The six registration levels a position 0..1 blends from the presets. */
    static void computeRegistration (float position, float* levels) noexcept;

    const ChordTable& getChordTable() const noexcept    { return chords; }

private:
    DivideDownOscillator divideDown[ChordTable::numVoices];
    ChordWavetableOscillator wavetable[ChordTable::numVoices];
    ChordTable chords;
    float smoothedMorph = 0.0f;
    float smoothedInversion = 0.0f;
};
} // namespace plaits
