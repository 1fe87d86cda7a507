#pragma once

#include <cstring>

/** Whether two samples are the same to the bit (tells -0 from +0, matches NaNs). */
inline bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
