#pragma once

/** Audio files compiled into the plug-in for the sample voices. */
namespace sample_files
{
/** The dub-siren recording: a 16-bit stereo 44100 Hz WAV of 38,360 frames. */
extern const char* const dubsiren_wav;
extern const int dubsiren_wavSize;
} // namespace sample_files
