/*
 * Combines a base or override value with modulation inputs into one number inside the parameter's
 * range, and caches the result. Writers store an input, update the bit mask of non-zero modulation
 * slots and then raise a version counter. A reader whose cached version differs from the counter
 * recalculates: the source value is mapped to a 0..1 position, the modulation is added there, and
 * the sum is mapped back through the curve. Version and value share one 64-bit atomic, so they
 * can't be read as a mismatched pair.
 */
#include "ModulatedParameter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace vurn
{
namespace
{
using ParameterRegistry::ScalingCurve;

// Dividing a natural logarithm by this gives base 10, which makes the exponential curve in
// denormalise() the inverse of the power of 10 in normalise().
constexpr float ln10 = 2.3025851f;

// The version fills the upper 32 bits and the float's bit pattern the lower: version 5 with value
// 1.0 packs to 0x000000053F800000.
std::uint64_t packCache (std::uint32_t version, float value) noexcept
{
    return (static_cast<std::uint64_t> (version) << 32) | std::bit_cast<std::uint32_t> (value);
}

std::uint32_t versionOf (std::uint64_t word) noexcept { return static_cast<std::uint32_t> (word >> 32); }

bool isOlder (std::uint32_t version, std::uint32_t than) noexcept
{
    // The signed difference keeps the order right when the counter wraps: 0xFFFFFFFF is older than
    // 1, because the subtraction gives -2.
    return static_cast<std::int32_t> (version - than) < 0;
}

// A NaN position reads as 0, so a broken input can never carry NaN into the DSP.
float clampUnit (float position) noexcept
{
    if (! (position >= 0.0f))
        return 0.0f;

    return position > 1.0f ? 1.0f : position;
}

ScalingCurve curveFromNumber (int number) noexcept
{
    // A number that matches no curve ends in the default branches of both switches and so acts as
    // linear.
    return static_cast<ScalingCurve> (number);
}

std::shared_ptr<ParamInput[]> makeInputs()
{
    return std::shared_ptr<ParamInput[]> (new ParamInput[ModulatedParameter::numInputSlots]);
}
} // namespace

//==============================================================================
ModulatedParameter::ModulatedParameter (float max, float min)
    : ModulatedParameter (ScalingCurve::Linear, max, min)
{
}

ModulatedParameter::ModulatedParameter (int curve, float max, float min)
    : ModulatedParameter (curveFromNumber (curve), max, min)
{
}

ModulatedParameter::ModulatedParameter (ScalingCurve curve, float max, float min)
    : inputs (makeInputs()), numInputs (numInputSlots)
{
    // The logarithms are taken for every curve but used only by the logarithmic one, which needs
    // both limits above 0 for finite results.
    setRange (max, min, curve);
}

ModulatedParameter::ModulatedParameter (const ModulatedParameter& other)
{
    setRange (other.maxValue, other.minValue, other.scalingCurve);
    copyFrom (other);
}

ModulatedParameter& ModulatedParameter::operator= (const ModulatedParameter& other)
{
    if (this != &other)
    {
        // Handles from getInput() share ownership of the old array. They stay valid after the
        // assignment but no longer reach this parameter.
        inputs.reset();
        setRange (other.maxValue, other.minValue, other.scalingCurve);
        copyFrom (other);
    }

    return *this;
}

ModulatedParameter::ModulatedParameter (ModulatedParameter&& other) noexcept
    : maxValue (other.maxValue),
      minValue (other.minValue),
      scalingCurve (other.scalingCurve),
      logMin (other.logMin),
      logMax (other.logMax),
      inputs (std::move (other.inputs)),
      numInputs (std::exchange (other.numInputs, 0)),
      activeSlots (other.activeSlots.load()),
      writeVersion (other.writeVersion.load()),
      cache (other.cache.load())
{
}

ModulatedParameter& ModulatedParameter::operator= (ModulatedParameter&& other) noexcept
{
    if (this != &other)
    {
        setRange (other.maxValue, other.minValue, other.scalingCurve);
        inputs = std::move (other.inputs);
        numInputs = std::exchange (other.numInputs, 0);
        activeSlots.store (other.activeSlots.load());
        writeVersion.store (other.writeVersion.load());
        cache.store (other.cache.load());
    }

    return *this;
}

ModulatedParameter::~ModulatedParameter() = default;

void ModulatedParameter::setRange (float max, float min, ScalingCurve curve) noexcept
{
    maxValue = max;
    minValue = min;
    scalingCurve = curve;
    logMin = std::log (min);
    logMax = std::log (max);
}

void ModulatedParameter::copyFrom (const ModulatedParameter& other)
{
    numInputs = other.numInputs;
    inputs = numInputs > 0 ? makeInputs() : nullptr;

    // Copies the input values into an array of its own, so later writes to one parameter don't
    // show in the other.
    for (int i = 0; i < numInputs; ++i)
        inputs[i].set (other.inputs[i].get());

    activeSlots.store (other.activeSlots.load());
    // A fresh copy is dirty with a cached value of 0.
    writeVersion.store (1);
    // Version 0 here against a write version of 1 is what makes isDirty() true.
    cache.store (packCache (0, 0.0f));
}

//==============================================================================
void ModulatedParameter::setInput (int slot, float value) noexcept
{
    if (slot < 0 || slot >= numInputs)
        return;

    // The order matters: value, then active bit, then version. Raising the version first would let
    // a reader cache the old input under the new version.
    inputs[slot].value.store (value, std::memory_order_release);

    // The base and override slots stay out of the mask, which tracks modulation only.
    if (slot > overrideFlagSlot)
        noteModulationWrite (slot, value);

    markDirty();
}

void ModulatedParameter::clearInput (int slot) noexcept
{
    setInput (slot, 0.0f);
}

void ModulatedParameter::setOverride (float value) noexcept
{
    if (numInputs <= overrideFlagSlot)
        return;

    // Value before flag: a reader in between still sees either the old or the new state.
    inputs[overrideValueSlot].set (value);
    inputs[overrideFlagSlot].set (1.0f);
    markDirty();
}

void ModulatedParameter::clearOverride() noexcept
{
    if (numInputs <= overrideFlagSlot)
        return;

    // Flag first, the reverse of setOverride(). Were the value zeroed first, a reader in that gap
    // would take 0 as the override.
    inputs[overrideFlagSlot].set (0.0f);
    inputs[overrideValueSlot].set (0.0f);
    markDirty();
}

bool ModulatedParameter::isOverrideActive() const noexcept
{
    return getInputValue (overrideFlagSlot) > 0.5f;
}

float ModulatedParameter::getBaseValue() const noexcept
{
    return getInputValue (baseSlot);
}

float ModulatedParameter::getInputValue (int slot) const noexcept
{
    return slot >= 0 && slot < numInputs ? inputs[slot].get() : 0.0f;
}

std::shared_ptr<ParamInput> ModulatedParameter::getInput (int slot) const
{
    if (slot < 0 || slot >= numInputs)
        return {};

    // Points at one input but shares ownership of the whole array, so the handle can outlive this
    // parameter.
    return std::shared_ptr<ParamInput> (inputs, &inputs[slot]);
}

void ModulatedParameter::markDirty() noexcept
{
    writeVersion.fetch_add (1, std::memory_order_release);
}

void ModulatedParameter::noteModulationWrite (int slot, float value) noexcept
{
    // The one is 64 bits wide to match the mask; the shift needs a slot below 64.
    const auto bit = std::uint64_t { 1 } << slot;

    // NaN compares unequal to 0 and so counts as active.
    if (value != 0.0f)
    {
        activeSlots.fetch_or (bit, std::memory_order_acq_rel);
        return;
    }

    activeSlots.fetch_and (~bit, std::memory_order_acq_rel);

    // Another thread may have written this slot meanwhile. Its bit was set
    // after its value was stored, so reading the value after clearing the
    // bit sees that write whenever the clear came after its bit.
    if (inputs[slot].value.load (std::memory_order_acquire) != 0.0f)
        activeSlots.fetch_or (bit, std::memory_order_acq_rel);
}

bool ModulatedParameter::isDirty() const noexcept
{
    return versionOf (cache.load (std::memory_order_acquire)) != writeVersion.load (std::memory_order_acquire);
}

bool ModulatedParameter::hasModulation() const noexcept
{
    return activeSlots.load (std::memory_order_relaxed) != 0;
}

int ModulatedParameter::getHighestActiveSlot() const noexcept
{
    const auto slots = activeSlots.load (std::memory_order_relaxed);
    // With bits 3 and 11 set there are 52 leading zeros, and 63 - 52 gives slot 11. An empty mask
    // would give -1, hence the separate case.
    return slots == 0 ? overrideFlagSlot : 63 - std::countl_zero (slots);
}

//==============================================================================
float ModulatedParameter::refreshValue (std::uint32_t version, std::uint64_t cached) const noexcept
{
    // A moved-from parameter has no array for computeValue() to read.
    if (numInputs == 0)
        return minValue;

    const auto value = computeValue();

    // Publish only over an older result: a reader that saw a later write keeps its value.
    const auto word = packCache (version, value);
    // A failed exchange reloads cached, so the age test runs again and the loop ends once another
    // reader has stored this version or a later one.
    while (isOlder (versionOf (cached), version)
           && ! cache.compare_exchange_weak (cached, word, std::memory_order_acq_rel, std::memory_order_acquire))
    {
    }

    return value;
}

float ModulatedParameter::computeValue() const noexcept
{
    // The override replaces only the base; modulation is still added on top of it.
    const auto source = inputs[overrideFlagSlot].get() > 0.5f ? inputs[overrideValueSlot].get()
                                                               : inputs[baseSlot].get();
    auto position = normalise (source);

    const auto slots = activeSlots.load (std::memory_order_relaxed);
    if (slots != 0)
    {
        // Slots above the highest active one hold nothing to add, so the loop stops there. The
        // second bound keeps the index inside the array.
        const auto highest = std::min (63 - std::countl_zero (slots), numInputs - 1);

        for (int slot = firstMacroSlot; slot <= highest; ++slot)
            position += inputs[slot].get();
    }

    // Only the finished sum is clamped, so offsets can cancel out: 0.9 + 0.5 - 0.6 gives 0.8,
    // where clamping at each step would give 0.4.
    const auto value = denormalise (clampUnit (position));

    // Written as a negation so that NaN also ends at the minimum.
    if (! (value >= minValue))
        return minValue;

    return value < maxValue ? value : maxValue;
}

// On a logarithmic range of 20 to 20000, 200 sits at 1/3; a modulation of 1/3 moves it to 2/3,
// which denormalise() turns into 2000. This branch does not clamp, so a source outside the range
// gives a position outside 0..1 until computeValue() clamps the sum.
float ModulatedParameter::normalise (float value) const noexcept
{
    if (scalingCurve == ScalingCurve::Logarithmic)
        return (std::log (value) - logMin) / (logMax - logMin);

    const auto t = clampUnit ((value - minValue) / (maxValue - minValue));

    switch (scalingCurve)
    {
        case ScalingCurve::Parabolic:   return t * t;
        case ScalingCurve::Exponential: return (std::pow (10.0f, t) - 1.0f) / 9.0f;
        case ScalingCurve::Linear:
        case ScalingCurve::Logarithmic:
        default:                        return t;
    }
}

// Each case inverts its counterpart in normalise(), so an unmodulated value inside the range comes
// back unchanged apart from rounding. For the parabolic curve, halfway becomes 0.25 and the square
// root returns 0.5.
float ModulatedParameter::denormalise (float position) const noexcept
{
    const auto n = clampUnit (position);
    const auto span = maxValue - minValue;

    switch (scalingCurve)
    {
        case ScalingCurve::Logarithmic:
            return std::exp (logMin + n * (logMax - logMin));
        case ScalingCurve::Parabolic:
            return minValue + span * std::sqrt (n);
        case ScalingCurve::Exponential:
            return minValue + span * std::log (9.0f * n + 1.0f) / ln10;
        case ScalingCurve::Linear:
        default:
            return minValue + span * n;
    }
}
} // namespace vurn
