/*
 * Declares two groups of embedded audio data, five entries in the first namespace and six in the
 * second. Each entry is a pointer with its byte count, and the two belong together because binary
 * data has no usable terminator. The definitions need these extern declarations in view, since a
 * const object at namespace scope otherwise has internal linkage.
 */
#pragma once

// The two embedded hi-hat impulse sets, made by tools/make_impulse_sets.py.

namespace hihat_samples_1
{
extern const char* const hihat1_1_wav;   extern const int hihat1_1_wavSize;
extern const char* const hihat1_2_wav;   extern const int hihat1_2_wavSize;
extern const char* const hihat1_3_wav;   extern const int hihat1_3_wavSize;
extern const char* const hihat1_4_wav;   extern const int hihat1_4_wavSize;
extern const char* const hihat1_5_wav;   extern const int hihat1_5_wavSize;
} // namespace hihat_samples_1

namespace hihat_samples_2
{
extern const char* const hihat2_808_wav;            extern const int hihat2_808_wavSize;
extern const char* const hihat2_909_wav;            extern const int hihat2_909_wavSize;
extern const char* const hihat2_acoustic_wav;       extern const int hihat2_acoustic_wavSize;
extern const char* const hihat2_fingercymbal_wav;   extern const int hihat2_fingercymbal_wavSize;
extern const char* const hihat2_impulse_wav;        extern const int hihat2_impulse_wavSize;
extern const char* const hihat2_trap_wav;           extern const int hihat2_trap_wavSize;
} // namespace hihat_samples_2
