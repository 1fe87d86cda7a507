#pragma once

#include "ParamInput.h"
#include "ParameterTypes.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

namespace vurn
{
/** The live value of one sounding parameter: a range, a scaling curve and 64
    float inputs that combine into the current value.

    Input 0 is the base value and input 1 an override value (both in the
    parameter's own units); the override wins while input 2 is above 0.5.
    Inputs 3..10 carry the macros and 11..18 the LFOs, as offsets on the
    normalised 0..1 position of the curve; 19..63 exist but stay 0.

    The current value is computed lazily and cached until an input changes.
    A NaN input reads as the bottom of the range, so it never reaches the DSP.

    Threads: the message thread and the audio thread both write inputs, and
    the audio thread reads the value once per block. Every input is its own
    atomic and every write bumps a version number after storing its input;
    the cached value is published together with the version it was computed
    for, and only over an older one. So a write is never lost to a reader
    that was computing at the same time, a reader never sees half a write,
    and nothing locks or allocates after construction. Construction, copying
    and assignment allocate and belong on the message thread, away from any
    reader of the same object.
*/
class ModulatedParameter
{
public:
    static constexpr int numInputSlots = 64;
    static constexpr int baseSlot = 0;
    static constexpr int overrideValueSlot = 1;
    static constexpr int overrideFlagSlot = 2;
    static constexpr int firstMacroSlot = 3;
    static constexpr int firstLfoSlot = 11;

    //==============================================================================
    // Message thread: these allocate.

    /** A Linear parameter; note that the maximum comes first. */
    ModulatedParameter (float maxValue, float minValue);
    ModulatedParameter (ParameterRegistry::ScalingCurve curve, float maxValue, float minValue);
    /** For callers holding the curve as its stored number; unknown numbers act as Linear. */
    ModulatedParameter (int scalingCurve, float maxValue, float minValue);

    /** Copies get inputs of their own holding the source's values. */
    ModulatedParameter (const ModulatedParameter&);
    ModulatedParameter& operator= (const ModulatedParameter&);
    /** The source gives up its inputs and keeps none. */
    ModulatedParameter (ModulatedParameter&&) noexcept;
    ModulatedParameter& operator= (ModulatedParameter&&) noexcept;
    ~ModulatedParameter();

    //==============================================================================
    // Any thread, lock-free, no allocation.

    /** Stores the value; a slot outside the inputs is ignored. */
    void setInput (int slot, float value) noexcept;
    void clearInput (int slot) noexcept;
    void setOverride (float value) noexcept;
    void clearOverride() noexcept;
    bool isOverrideActive() const noexcept;

    /** Input 0 as stored: no curve, no override, no modulation. */
    float getBaseValue() const noexcept;

    /** The current value: base or override, plus modulation along the curve,
        clamped to the range. Recomputes only after a write. */
    float getValue() const noexcept
    {
        // Inline for the common case, the engine's reads of many parameters
        // every sub-block: the cached value, no write having come since.
        const auto version = writeVersion.load (std::memory_order_acquire);
        const auto cached = cache.load (std::memory_order_acquire);

        if (static_cast<std::uint32_t> (cached >> 32) == version)
            return std::bit_cast<float> (static_cast<std::uint32_t> (cached));

        return refreshValue (version, cached);
    }

    /** 0 outside the inputs. */
    float getInputValue (int slot) const noexcept;
    int getNumInputs() const noexcept { return numInputs; }

    bool isDirty() const noexcept;
    /** True while any modulation input (slot 3 or above) is non-zero. */
    bool hasModulation() const noexcept;
    /** The highest non-zero modulation slot, or 2 when there is none. */
    int getHighestActiveSlot() const noexcept;

    /** Message thread. A reference to one input that stays valid after this
        parameter is gone; null outside the inputs. */
    std::shared_ptr<ParamInput> getInput (int slot) const;

    //==============================================================================
    // Any thread: fixed after construction.

    float getMinValue() const noexcept { return minValue; }
    float getMaxValue() const noexcept { return maxValue; }
    ParameterRegistry::ScalingCurve getScalingCurve() const noexcept { return scalingCurve; }

    /** The curve's position of a value. A Logarithmic curve works on the
        unclamped value, so its position can lie outside 0..1. */
    float normalise (float value) const noexcept;
    /** The value at a position, which is clamped to 0..1 first. */
    float denormalise (float position) const noexcept;

private:
    /** getValue() after a write: computes and publishes the value for the version read. */
    float refreshValue (std::uint32_t version, std::uint64_t cached) const noexcept;
    float computeValue() const noexcept;
    void noteModulationWrite (int slot, float value) noexcept;
    void markDirty() noexcept;
    void copyFrom (const ModulatedParameter&);
    void setRange (float max, float min, ParameterRegistry::ScalingCurve curve) noexcept;

    float maxValue;
    float minValue;
    ParameterRegistry::ScalingCurve scalingCurve;
    // The logarithms of the range ends, taken once for the logarithmic curve.
    float logMin = 0.0f;
    float logMax = 0.0f;

    // One block holds the 64 inputs; getInput() hands out aliasing pointers
    // into it, so each input can still be referenced on its own.
    std::shared_ptr<ParamInput[]> inputs;
    int numInputs = 0;

    // Bit i is set while modulation slot i holds a non-zero value.
    std::atomic<std::uint64_t> activeSlots { 0 };
    std::atomic<std::uint32_t> writeVersion { 1 };
    // The cached value's float bits, and in the high half the version it was computed for.
    mutable std::atomic<std::uint64_t> cache { 0 };
};
} // namespace vurn
