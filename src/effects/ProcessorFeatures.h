#pragma once

/** What the processor we run on offers beyond the build's baseline, read once
    when the library loads, never on the audio thread. Kernels built for wider
    registers choose by it and keep their baseline loop for the rest. */
namespace ProcessorFeatures
{
#if (defined (__GNUC__) || defined (__clang__)) && (defined (__x86_64__) || defined (__i386__))
inline const bool hasAvx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx") != 0);
inline const bool hasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2") != 0);
#else
inline constexpr bool hasAvx = false, hasAvx2 = false;
#endif
} // namespace ProcessorFeatures
