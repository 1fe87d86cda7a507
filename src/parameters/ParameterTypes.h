#pragma once

#include <cstdint>

/** The value kinds, hint flags, curves and group numbers that parameter
    definitions are made of. Kept apart from ParameterDefinition so that the
    modulated value and the voices' headers can name them cheaply.

    The numbers are stored in saved states and sent to the page: never
    renumber them.
*/
namespace ParameterRegistry
{
enum class ParameterType : std::int32_t
{
    Float = 0,
    Integer = 1,
    Boolean = 2,
    Bool = 3, // handled exactly like Boolean
    Choice = 4,
    FrequencyPitch = 5 // a Float that the page can show as a pitch
};

/** Hints for the page, combined as a bit set. */
enum class ParameterFlags : std::int32_t
{
    None = 0,
    SemitonesEnabled = 1,
    ScaleLockEnabled = 2,
    HiddenFromUI = 4, // also left alone by the randomiser
    MidiNote = 8
};

constexpr ParameterFlags operator| (ParameterFlags a, ParameterFlags b) noexcept
{
    return static_cast<ParameterFlags> (static_cast<std::int32_t> (a) | static_cast<std::int32_t> (b));
}

constexpr ParameterFlags operator& (ParameterFlags a, ParameterFlags b) noexcept
{
    return static_cast<ParameterFlags> (static_cast<std::int32_t> (a) & static_cast<std::int32_t> (b));
}

constexpr bool hasFlag (ParameterFlags set, ParameterFlags flag) noexcept
{
    return (set & flag) == flag && flag != ParameterFlags::None;
}

/** How a value maps onto the normalised 0..1 position that modulation and
    the page's controls work on. Any other stored number acts as Linear. */
enum class ScalingCurve : std::int32_t
{
    Linear = 0,
    Logarithmic = 1,
    Parabolic = 2,
    Exponential = 3
};

/** A note length the engine plays at the current tempo: its name and how
    many beats it lasts there. Tables of them are static, so a name is never
    freed; the audio thread may walk them. */
struct TempoDivision
{
    const char* name;
    double beats;
};

/** Group numbers of a definition's category and subcategory; the page shows
    them through getGroupName(). */
namespace ParameterGroup
{
    inline constexpr int Trigger = 0;
    inline constexpr int Voice = 1;
    inline constexpr int Filter = 2;
    inline constexpr int Amplifier = 3;
    inline constexpr int Envelope = 4;
    inline constexpr int Granular = 5;
    inline constexpr int Polyphony = 6;
    inline constexpr int Delay = 7;
    inline constexpr int Reverb = 8;
    inline constexpr int Distortion = 9;
    inline constexpr int Compressor = 10;
    inline constexpr int EQ = 11;
    inline constexpr int Mixer = 12;
    inline constexpr int Bits = 13;
    inline constexpr int SRR = 14;
    inline constexpr int Wavefolder = 15;
    inline constexpr int Clipper = 16;
    inline constexpr int Unison = 17;
    inline constexpr int FilterStereo = 18;
    inline constexpr int Click = 19;
    inline constexpr int AuxBus = 20;
    inline constexpr int Vibrato = 21;
    inline constexpr int ToneGenerator = 22;
    inline constexpr int Sample1 = 23;
    inline constexpr int Sample2 = 24;
    inline constexpr int Frequency = 25;
    inline constexpr int Feedback = 26;
    inline constexpr int Volume = 27;
    inline constexpr int Comb1 = 28;
    inline constexpr int Comb2 = 29;
    inline constexpr int Comb3 = 30;
    inline constexpr int Comb4 = 31;
    inline constexpr int OutputFilter = 32;
    inline constexpr int FM = 33;
    inline constexpr int Chord = 34;
    inline constexpr int CC = 35;
} // namespace ParameterGroup
} // namespace ParameterRegistry
