/*
 * Runs a voice's declick gain and keeps its parameter values. A hit goes through trigger() to
 * beginFadeOut(): a silent voice starts at once in onTrigger(), while a sounding one ramps down in
 * stepDeclickFade() until finishDeferredTrigger() starts it again. Parameter values live in one
 * map, which setParameter() reaches by id and setParameterAt() through the pointers and limits
 * that buildParameterCache() lays out in the order of getParameterInfos(). The map therefore has
 * to be filled before the cache is built. Both setters finish by handing the value to
 * parameterChanged().
 */
#include "DrumVoice.h"

#include "parameters/ParameterRegistry.h"

namespace
{
constexpr const char* commonTypeName = "DrumVoice";
constexpr const char* triggerProbabilityId = "trigger_probability";
constexpr float audibleGain = 0.01f;

juce::String groupForCategory (int category)
{
    switch (category)
    {
        case 0:  return "Trigger";
        case 1:  return "Voice";
        case 2:  return "Filter";
        case 3:  return "Amplifier";
        case 7:  return "Delay";
        case 9:  return "Distortion";
        case 12: return "Mixer";
        default: return "Unknown";
    }
}

// Steps count from the minimum, not from zero: with a range of 1..9 and step 2, 4.2 gives 3.2 / 2
// = 1.6, rounded to 2, hence 5. A step of 0 or less leaves the clamped value unrounded.
float limitToRange (float value, float minimum, float maximum, float step) noexcept
{
    auto v = minimum > value ? minimum : juce::jmin (maximum, value);

    if (step > 0.0f)
        v = minimum + step * std::round ((v - minimum) / step);

    return v;
}

vurn::ModulatedParameter makeParameter (const ParameterRegistry::ParameterDefinition& definition, float baseValue)
{
    vurn::ModulatedParameter parameter ((int) definition.scalingCurve, definition.maxValue, definition.minValue);
    parameter.setInput (vurn::ModulatedParameter::baseSlot, baseValue);
    return parameter;
}
} // namespace

//==============================================================================
void DrumVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto rate = newSampleRate > 0.0 ? (float) newSampleRate : 44100.0f;

    // The gain change per sample: 0.01 s at 44100 Hz is 441 samples, so about 0.00227. A time of 0
    // gives step 0, which stepDeclickFade() takes as a jump, not as a ramp that stands still.
    declickFadeInStep = declickFadeInSeconds > 0.0f ? 1.0f / (declickFadeInSeconds * rate) : 0.0f;
    declickFadeOutStep = declickFadeOutSeconds > 0.0f ? 1.0f / (declickFadeOutSeconds * rate) : 0.0f;

    fadingIn = fadingOut = retriggerPending = false;
    declickGain = 1.0f;
}

// The steps are derived in prepare(), so new times shape the ramps from the next prepare() on,
// while trigger() and beginFadeOut() read the seconds directly.
void DrumVoice::setDeclickFadeTimes (float fadeInSeconds, float fadeOutSeconds) noexcept
{
    declickFadeInSeconds = fadeInSeconds;
    declickFadeOutSeconds = fadeOutSeconds;
}

void DrumVoice::reset() noexcept
{
    active = resting = false;
    resetDeclick();
    restartSampleCounter();
    restartNoise();
}

void DrumVoice::rest() noexcept
{
    // The resetDeclick() below would drop a pending restart, and the hit behind it would be lost.
    jassert (! fadingOut && ! retriggerPending);
    active = false;
    resting = true;
    resetDeclick();
}

void DrumVoice::wakeFromRest() noexcept
{
    if (resting)
    {
        resting = false;
        active = true;
    }
}

//==============================================================================
void DrumVoice::trigger() noexcept
{
    // Also clears the resting flag of a voice without a fade-out, for which beginFadeOut() returns
    // before its own wake-up.
    wakeFromRest();

    if (declickFadeInSeconds <= 0.0f && declickFadeOutSeconds <= 0.0f)
    {
        active = true;
        onTrigger();
        return;
    }

    // A fade-out left standing while the voice went silent is stale.
    if (! active && (fadingOut || retriggerPending))
        resetDeclick();

    // Does nothing if the voice is silent or a fade-out is already running, so the flags tested
    // next say whether this hit has to wait.
    beginFadeOut (0);

    if (fadingOut || retriggerPending)
    {
        // Counted even when this same call began the fade-out. The size of the count does not
        // matter: one hit or five lead to a single extra restart.
        ++queuedRetriggers;
        return;
    }

    active = true;
    onTrigger();
}

void DrumVoice::beginFadeOut (int) noexcept
{
    // Without a fade-out there is nothing to fade ahead of the trigger, which
    // restarts such a voice at once; a fade-out of length 0 would end at the
    // next sample and restart the voice there, up to a block before its hit.
    if (declickFadeOutSeconds <= 0.0f)
        return;

    // A resting voice fades like a sounding one.
    wakeFromRest();

    // A gain of 0.01 or less counts as silent, so a hit just after a restart, with the gain still
    // near 0, starts over at once.
    if (active && declickGain > audibleGain && ! fadingOut && ! retriggerPending)
    {
        // A fade-in cut short ramps down from where it stands: gain 0.5 with step 0.25 takes two
        // steps, not four.
        fadingIn = false;
        fadingOut = true;
        retriggerPending = true;
    }
}

bool DrumVoice::stepDeclickFade() noexcept
{
    if (! fadingOut)
    {
        if (fadingIn)
        {
            if (declickFadeInStep <= 0.0f)
            {
                declickGain = 1.0f;
                fadingIn = false;
            }
            else
            {
                declickGain += declickFadeInStep;

                if (declickGain >= 1.0f)
                {
                    declickGain = 1.0f;
                    fadingIn = false;
                }
            }
        }

        return false;
    }

    // From gain 1 with step 0.25 the calls give 0.75, 0.5 and 0.25, and the fourth restarts the
    // sound. With step 0 the restart comes in this very call.
    if (declickFadeOutStep > 0.0f)
    {
        const auto g = declickGain - declickFadeOutStep;

        if (g > 0.0f)
        {
            declickGain = g;
            return false;
        }
    }

    finishDeferredTrigger();
    return true;
}

void DrumVoice::finishDeferredTrigger() noexcept
{
    // Set before the hook, so that a voice whose hook leaves the declick alone still rises from
    // silence.
    declickGain = 0.0f;
    fadingOut = false;
    fadingIn = true;
    retriggerPending = false;

    onDeferredTrigger();

    // Triggers that arrived during the fade-out are not replayed one by one:
    // one more fade-out, which ends at the next step since the gain is 0.
    if (queuedRetriggers > 0)
    {
        // Has to follow the hook, whose startDeclickFadeIn() clears both flags. With the count
        // back at 0, the next pass ends in a plain fade-in.
        queuedRetriggers = 0;
        fadingIn = false;
        fadingOut = true;
        retriggerPending = true;
    }
}

bool DrumVoice::startDeclickFadeIn() noexcept
{
    // Read before the gain is cleared. In a deferred restart finishDeferredTrigger() has already
    // set the gain to 0, so the answer there is false.
    const auto wasAudible = active && declickGain > audibleGain;
    declickGain = 0.0f;
    fadingIn = true;
    fadingOut = false;
    retriggerPending = false;
    return wasAudible;
}

void DrumVoice::resetDeclick() noexcept
{
    declickGain = 1.0f;
    fadingIn = fadingOut = retriggerPending = false;
    queuedRetriggers = 0;
}

//==============================================================================
std::vector<ParameterInfo> DrumVoice::getParameterInfos() const
{
    // The common definitions go in first, so their positions do not depend on what the voice adds.
    auto definitions = ParameterRegistry::Registry::getInstance().getDefinitionsForType (commonTypeName);
    const auto own = getParameterDefinitions();
    definitions.insert (definitions.end(), own.begin(), own.end());

    std::vector<ParameterInfo> infos;
    infos.reserve (definitions.size());

    for (const auto& d : definitions)
        infos.push_back ({ d.id, d.name, groupForCategory (d.category), d.minValue, d.maxValue, d.step,
                           d.defaultValue, (int) d.scalingCurve });

    return infos;
}

const std::vector<ParameterInfo>& DrumVoice::getCachedParameterInfos()
{
    if (! parameterInfosCached)
    {
        cachedParameterInfos = getParameterInfos();
        parameterInfosCached = true;
    }

    return cachedParameterInfos;
}

// The position also fits the positional cache, as both lists come from getParameterInfos(); this
// needs getParameterDefinitions() to return the same order each time. If an id is listed twice,
// the first one wins.
int DrumVoice::findParameterPosition (const juce::String& id)
{
    const auto& infos = getCachedParameterInfos();

    for (size_t i = 0; i < infos.size(); ++i)
        if (infos[i].id == id)
            return (int) i;

    return -1;
}

//==============================================================================
void DrumVoice::setTriggerProbability (float value) noexcept
{
    // Relaxed order is enough, since no other data is published along with this number.
    triggerProbability.store (juce::jlimit (0.0f, 100.0f, value), std::memory_order_relaxed);
}

void DrumVoice::setParameter (const juce::String& id, float value)
{
    if (const auto* definition = ParameterRegistry::Registry::getInstance().findDefinition (id))
    {
        // Only the stored value is limited: with a range of 0..100 and step 1, 150 is stored as
        // 100, yet parameterChanged() still receives 150.
        const auto v = limitToRange (value, definition->minValue, definition->maxValue, definition->step);
        const auto existing = parameters.find (id);

        if (existing != parameters.end())
            existing->second.setInput (vurn::ModulatedParameter::baseSlot, v);
        else
            parameters.emplace (id, makeParameter (*definition, v));
    }

    if (id == triggerProbabilityId)
        setTriggerProbability (value);

    parameterChanged (id, value);
}

void DrumVoice::setParameterAt (int position, float value) noexcept
{
    // Until buildParameterCache() has run the cache is empty and every position is turned away.
    // The check covers cachedIds too, which has the same length.
    if (position < 0 || position >= (int) parameterCache.size())
        return;

    storeParameterAt (position, value);
    parameterChanged (cachedIds[(size_t) position], value);
}

void DrumVoice::storeParameterAt (int position, float value) noexcept
{
    if (position < 0 || position >= (int) parameterCache.size())
        return;

    const auto index = (size_t) position;
    const auto& limits = cachedLimits[index];

    if (limits.registered && parameterCache[index].parameter != nullptr)
        parameterCache[index].parameter->setInput (vurn::ModulatedParameter::baseSlot,
                                                   limitToRange (value, limits.minimum, limits.maximum, limits.step));

    // Kept apart from the slot test, so the probability follows even when the voice holds no entry
    // for it.
    if (limits.isTriggerProbability)
        setTriggerProbability (value);
}

void DrumVoice::createModulatedParameters()
{
    const auto& registry = ParameterRegistry::Registry::getInstance();

    for (const auto& info : getParameterInfos())
    {
        // Entries already held keep their value and range, so preparing a voice again does not
        // undo its settings.
        if (parameters.find (info.id) != parameters.end())
            continue;

        if (const auto* definition = registry.findDefinition (info.id))
            parameters.emplace (info.id, makeParameter (*definition, definition->defaultValue));
    }
}

void DrumVoice::createParametersFromDefinitions (const std::vector<ParameterRegistry::ParameterDefinition>& definitions)
{
    for (const auto& d : definitions)
    {
        vurn::ModulatedParameter parameter (d.maxValue, d.minValue);
        parameter.setInput (vurn::ModulatedParameter::baseSlot, d.defaultValue);
        parameters.emplace (d.id, std::move (parameter));
    }
}

void DrumVoice::buildParameterCache()
{
    if (parameterCacheBuilt)
        return;

    const auto& registry = ParameterRegistry::Registry::getInstance();
    const auto infos = getParameterInfos();

    parameterCache.assign (infos.size(), {});
    cachedLimits.assign (infos.size(), {});
    cachedIds.clear();
    cachedIds.reserve (infos.size());

    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& id = infos[i].id;
        cachedIds.push_back (id);

        const auto entry = parameters.find (id);
        // The cache points straight into the map, so an entry must not be erased or replaced by
        // another object afterwards. An id without an entry now keeps an empty slot, even if one
        // is added later.
        if (entry != parameters.end())
            parameterCache[i].parameter = &entry->second;

        if (const auto* definition = registry.findDefinition (id))
            cachedLimits[i] = { definition->minValue, definition->maxValue, definition->step, true, false };

        // Comes after the assignment above, which overwrites the whole record and would clear the
        // flag.
        cachedLimits[i].isTriggerProbability = id == triggerProbabilityId;
    }

    parameterCacheBuilt = true;
}

// Looks values up in the map by id, so it does not depend on the positional cache having been
// built.
void DrumVoice::pushParameterValues()
{
    const auto& registry = ParameterRegistry::Registry::getInstance();

    for (const auto& info : getParameterInfos())
    {
        auto value = 0.0f;

        if (const auto* definition = registry.findDefinition (info.id))
        {
            const auto entry = parameters.find (info.id);
            value = entry != parameters.end() ? entry->second.getValue() : definition->defaultValue;
        }

        if (info.id == triggerProbabilityId)
            setTriggerProbability (value);

        parameterChanged (info.id, value);
    }
}

