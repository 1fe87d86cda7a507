/*
 * Tests the registry that maps stored voice names to functions creating voices. The checks cover
 * the keys, the start state of new voices, the identity of the registry across threads and the
 * concrete types behind four tonal keys. A last test renders the registered voices and compares
 * the thread's floating-point mode with the one found beforehand. Most tests walk the registry
 * itself, so a newly registered voice is covered without an edit, provided its key is also in
 * knownKeys.
 */
#include "voices/VoiceFactory.h"
#include "voices/tonal/BusVoice.h"
#include "voices/tonal/KarplusStringVoice.h"
#include "voices/tonal/SimpleShapesVoice.h"
#include "voices/tonal/TB303Voice.h"

#include <gtest/gtest.h>

#include "parameters/catalogue/BuiltInParameterDefinitions.h"

#include <set>
#include <thread>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
// The stored names of every voice type, letter for letter.
const std::set<juce::String> knownKeys {
    "ZibKick1Voice", "ZibNoiseMachine", "DaisySPAnalogKick", "DaisySPSnare", "DaisySPSynthKick", "DaisySPSynthSnare",
    "UserSampler", "RytmKick", "SnareVoice", "ClapVoice", "SimpleShapes", "BurstClapVoice", "ResonantClap2Voice",
    "DubSiren", "TB303", "DaisyFM", "FMKick", "KarplusString", "ModalHiHat1", "ModalHiHat2", "HiHatVoice",
    "PlaitsChords", "WavetableSynth", "BusVoice", "MidiMachine"
};
} // namespace

TEST (VoiceFactory, KeysThatAreNoStoredNameAreNotFound)
{
    // Near misses of real keys: wrong case, a shortened or lengthened name, an empty string, a
    // space before or after. Lookup must be exact, with no trimming or case folding.
    const char* keys[] { "zibkick1voice", "ZIBKICK1VOICE", "ZibKick1", "PlaitsChord", "UserSamplerVoice", "MasterFX",
                         "", " ZibKick1Voice", "ZibKick1Voice " };

    const auto& registry = getVoiceFactories();

    for (const auto* key : keys)
        EXPECT_EQ (registry.find (key), registry.end()) << "'" << key << "'";
}

TEST (VoiceFactory, EveryRegisteredKeyIsAStoredVoiceName)
{
    const auto& registry = getVoiceFactories();
    // At most, not equal: a registry that lacks some known names still passes, while an unknown
    // key fails in the loop.
    EXPECT_LE (registry.size(), knownKeys.size());

    for (const auto& [key, factory] : registry)
    {
        EXPECT_EQ (knownKeys.count (key), 1u) << key;
        EXPECT_TRUE (factory != nullptr) << key;
    }
}

TEST (VoiceFactory, FactoriesCreateDistinctVoicesInTheirStartState)
{
    const auto& registry = getVoiceFactories();

    // Without this an empty registry would pass with the loop body never run.
    if (registry.empty())
        GTEST_SKIP() << "no voice type is registered yet";

    for (const auto& [key, factory] : registry)
    {
        SCOPED_TRACE (key);
        // Two calls on one factory show that it builds a new voice per call and does not hand out
        // a shared one.
        const auto first = factory(), second = factory();
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
        EXPECT_NE (first.get(), second.get());
        EXPECT_FALSE (first->isActive());
        EXPECT_EQ (first->getDeclickGain(), 1.0f);
        EXPECT_EQ (first->getName(), second->getName());
        EXPECT_TRUE (first->getName().isNotEmpty());
        // A voice still carrying the base class's default name has not supplied its own.
        EXPECT_NE (first->getName(), DrumVoice::defaultVoiceName);
    }
}

TEST (VoiceFactory, EveryCallAndThreadSeesTheSameRegistry)
{
    const VoiceFactoryMap* seen[4] {};
    std::thread threads[4];

    // A thread writes only its own slot, with i captured by value, so the slots need no lock. The
    // joins below make the writes visible before they are read.
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread ([&seen, i] { seen[i] = &getVoiceFactories(); });

    for (auto& thread : threads)
        thread.join();

    for (auto* registry : seen)
        EXPECT_EQ (registry, &getVoiceFactories());

    EXPECT_EQ (seen[0]->size(), getVoiceFactories().size());
}

TEST (VoiceFactory, TonalKeysMakeTheirOwnVoiceTypes)
{
    struct Row
    {
        const char* key;
        const char* name;
        // A captureless lambda converts to this plain function pointer, which lets a table row
        // carry its own dynamic_cast.
        bool (*isOwnType) (const DrumVoice&);
    };

    const Row rows[] {
        { "TB303", "303", [] (const DrumVoice& v) { return dynamic_cast<const TB303Voice*> (&v) != nullptr; } },
        { "KarplusString", "Karplus String", [] (const DrumVoice& v) { return dynamic_cast<const KarplusStringVoice*> (&v) != nullptr; } },
        { "SimpleShapes", "Simple Shapes", [] (const DrumVoice& v) { return dynamic_cast<const SimpleShapesVoice*> (&v) != nullptr; } },
        { "BusVoice", "Send & Return Bus", [] (const DrumVoice& v) { return dynamic_cast<const BusVoice*> (&v) != nullptr; } },
    };

    const auto& registry = getVoiceFactories();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.key);
        const auto found = registry.find (row.key);
        ASSERT_NE (found, registry.end());
        const auto voice = found->second();
        ASSERT_NE (voice, nullptr);
        EXPECT_TRUE (row.isOwnType (*voice));
        EXPECT_EQ (voice->getName(), row.name);
    }
}

namespace
{
/** The floating-point control state the thread runs with: on x86 the
    MXCSR's control bits (flush-to-zero, denormals-are-zero, rounding,
    exception masks) without the sticky status flags any arithmetic sets. */
unsigned floatingPointMode() noexcept
{
#if defined(__SSE__) || defined(_M_X64)
    // The mask drops the low six bits, the sticky exception flags. If they stayed in, one inexact
    // result during a render would look like a changed mode.
    return _mm_getcsr() & 0xffc0u;
#else
    // Elsewhere only the denormal setting is compared, reduced to 1 or 0.
    return juce::FloatVectorOperations::areDenormalsDisabled() ? 1u : 0u;
#endif
}
} // namespace

// A voice renders on the host's thread: whatever mode it needs it sets for
// its own render and hands the thread back as it found it.
TEST (VoiceFactory, EveryVoiceRestoresTheThreadsFloatingPointMode)
{
    ensureBuiltInParameterDefinitions();
    // Taken once for the whole loop. A voice that leaks a changed mode can therefore make the
    // voices after it fail too, so the first key reported is the one to look at.
    const auto before = floatingPointMode();

    for (const auto& [key, factory] : getVoiceFactories())
    {
        auto voice = factory();
        voice->prepare (48000.0);
        voice->trigger();
        juce::AudioBuffer<float> buffer (2, 32);
        // Checking after each block, not just at the end, also catches a voice that changes the
        // mode in one block and puts it back in a later one.
        for (int block = 0; block < 8; ++block)
        {
            buffer.clear();
            voice->render (buffer);
            EXPECT_EQ (floatingPointMode(), before) << key;
        }
    }
}
