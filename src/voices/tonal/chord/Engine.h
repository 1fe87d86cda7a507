#pragma once

namespace plaits
{
class BufferAllocator;

/** What an engine reads for one render call; the caller fills it in. */
struct EngineParameters
{
    float note = 69.0f;           // semitones on the MIDI scale, 69 = A 440 Hz
    float inversion = 0.0f;       // 0..1
    float morph = 0.0f;           // 0..1, timbre
    float chordPosition = 0.0f;   // 0..1, quantised by the engine
};

/** A synthesis engine running at a fixed internal rate, owned by one voice and
    used only by the thread that renders it. */
class Engine
{
public:
    virtual ~Engine() = default;

    /** Sets the engine up, taking its storage from the allocator. */
    virtual void init (BufferAllocator& allocator) noexcept = 0;

    /** Recomputes the derived tables. */
    virtual void reset() noexcept = 0;

    /** Writes size samples to out and aux, overwriting both. */
    virtual void render (const EngineParameters& parameters, float* out, float* aux, int size) noexcept = 0;
};
} // namespace plaits
